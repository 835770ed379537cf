// Layer 8 over fake components, textures and a fake runtime field list.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "log/log.h"
#include "config/settings.h"
#include "il2cpp/method_slots.h"
#include "il2cpp/abi.h"
#include "il2cpp/il2cpp_api.h"
#include "frame/patch_stats.h"
#include "layers/rt_leak_reaper.h"
#include "stats_reset.h"

namespace {

// ---- A component with texture fields, and the engine's Object.Destroy ----

constexpr int32_t kCachedPtr = 0x10;

struct Texture {
    char header[kCachedPtr] = {};
    void* native = this;  // the engine object; null once destroyed
};

struct FakeComponent {
    char header[16] = {};
    void* field[4] = {};  // at 0x10, 0x18, 0x20, 0x28
};
constexpr uint32_t Field(int i) { return 0x10 + 8 * static_cast<uint32_t>(i); }

std::vector<void*> g_destroyed;
std::function<void(FakeComponent&)> g_teardown;
int g_teardowns = 0;
std::vector<std::string> g_lines;
int g_method_info;

void EngineDestroy(void* object, const void* method) {
    EXPECT_EQ(method, nullptr);
    g_destroyed.push_back(object);
    static_cast<Texture*>(object)->native = nullptr;
}
void GameTeardown(void* self, const void* method) {
    EXPECT_EQ(method, &g_method_info);
    ++g_teardowns;
    if (g_teardown) g_teardown(*static_cast<FakeComponent*>(self));
}
void Capture(int32_t, const char* message) { g_lines.emplace_back(message); }

class RtLeakReaper : public ::testing::Test {
protected:
    void SetUp() override {
        g_settings.enabled.store(true);
        g_settings.fix_rt_leak.store(true);
        g_settings.log_enabled.store(true);
        g_abi.cached_ptr_offset = kCachedPtr;
        ClearReportedCounters();
        g_leaked_rts_destroyed_lifetime.store(0);
        g_methods.Object_Destroy = reinterpret_cast<void*>(&EngineDestroy);
        for (HookRow row : {HookRow::C2DVideoPlayer_OnDestroy, HookRow::GenericMeshVideoPlayer_OnDestroy,
                            HookRow::JudgementLineMeshEffect_OnDisable})
            g_slots[row] = reinterpret_cast<void*>(&GameTeardown);
        // Fields 0 and 1 of each component hold textures.
        for (RenderTextureFieldSet& set : g_rt_fields) set = {{Field(0), Field(1)}, 2};
        g_destroyed.clear();
        g_teardown = nullptr;
        g_teardowns = 0;
        g_lines.clear();
        PatchLog::SetHostCallback(&Capture);
    }
    void TearDown() override { PatchLog::ClearHostCallback(); }
};

void Destroy(FakeComponent& c) { C2DVideoPlayer_OnDestroy_Detour(&c, &g_method_info); }

TEST_F(RtLeakReaper, OnlyTexturesTheTeardownDroppedWhileAliveAreDestroyed) {
    Texture a, b, c;
    struct Case {
        const char* name;
        std::function<void(FakeComponent&)> before;    // the component's state
        std::function<void(FakeComponent&)> teardown;  // what the game's method does
        std::vector<void*> destroyed;
    };
    const Case cases[] = {
        {"drops both", [&](FakeComponent& x) { x.field[0] = &a; x.field[1] = &b; },
         [](FakeComponent& x) { x.field[0] = x.field[1] = nullptr; }, {&a, &b}},
        {"keeps both", [&](FakeComponent& x) { x.field[0] = &a; x.field[1] = &b; }, [](FakeComponent&) {}, {}},
        {"destroys and clears itself", [&](FakeComponent& x) { x.field[0] = &a; },
         [](FakeComponent& x) {
             static_cast<Texture*>(x.field[0])->native = nullptr;
             x.field[0] = nullptr;
         },
         {}},
        {"swaps in another texture", [&](FakeComponent& x) { x.field[0] = &a; },
         [&](FakeComponent& x) { x.field[0] = &c; }, {&a}},
        {"field empty before, filled by the teardown", [](FakeComponent&) {},
         [&](FakeComponent& x) { x.field[0] = &c; x.field[1] = nullptr; }, {}},
        {"one texture in two fields", [&](FakeComponent& x) { x.field[0] = x.field[1] = &a; },
         [](FakeComponent& x) { x.field[0] = x.field[1] = nullptr; }, {&a}},
        {"a field that is not a texture field", [&](FakeComponent& x) { x.field[2] = &a; },
         [](FakeComponent& x) { x.field[2] = nullptr; }, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        a = b = c = Texture{};
        FakeComponent component;
        k.before(component);
        g_teardown = k.teardown;
        Destroy(component);
        EXPECT_EQ(g_teardowns, 1);
        EXPECT_EQ(g_destroyed, k.destroyed);
        EXPECT_EQ(stat_pending(Stat::leaked_rts_destroyed), k.destroyed.size());
    }
}

TEST_F(RtLeakReaper, ActivationLineOnceNamingTheFirstHookAndCountsEveryTime) {
    Texture a, b, c;
    FakeComponent judgement;
    g_teardown = [](FakeComponent& x) { x.field[0] = x.field[1] = nullptr; };
    for (int i = 0; i < 3; ++i) {  // disabled and enabled again
        a = b = Texture{};
        judgement.field[0] = &a;
        judgement.field[1] = &b;
        JudgementLineMeshEffect_OnDisable_Detour(&judgement, &g_method_info);
    }
    FakeComponent c2d;
    c2d.field[0] = &c;
    Destroy(c2d);
    EXPECT_EQ(stat_pending(Stat::leaked_rts_destroyed), 7u);
    EXPECT_EQ(g_leaked_rts_destroyed_lifetime.load(), 7u);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "[OK] Layer 8 active: destroyed 2 leaked native RenderTexture(s) in "
                          "JudgementLineMeshEffect.OnDisable");
}

TEST_F(RtLeakReaper, WithoutTheNativePointerOffsetEveryDroppedTextureIsDestroyed) {
    g_abi.cached_ptr_offset = -1;
    Texture a;
    a.native = nullptr;  // would say "already destroyed" if it could be read
    FakeComponent component;
    component.field[0] = &a;
    g_teardown = [](FakeComponent& x) { x.field[0] = nullptr; };
    Destroy(component);
    EXPECT_EQ(g_destroyed, std::vector<void*>{&a});
}

TEST_F(RtLeakReaper, PassesStraightThroughWhenItCannotOrMayNotWork) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        bool null_instance = false;
    };
    const Case cases[] = {
        {"layer off", [] { g_settings.fix_rt_leak.store(false); }},
        {"patch off", [] { g_settings.enabled.store(false); }},
        {"no Object.Destroy", [] { g_methods.Object_Destroy = nullptr; }},
        {"no texture fields", [] { g_rt_fields[0] = RenderTextureFieldSet{}; }},
        {"null instance", [] {}, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        SetUp();
        k.arrange();
        Texture a;
        FakeComponent component;
        component.field[0] = &a;
        g_teardown = [](FakeComponent& x) { x.field[0] = nullptr; };
        if (k.null_instance) {
            g_teardown = nullptr;
            C2DVideoPlayer_OnDestroy_Detour(nullptr, &g_method_info);
        } else {
            Destroy(component);
        }
        EXPECT_EQ(g_teardowns, 1);
        EXPECT_TRUE(g_destroyed.empty());
        EXPECT_TRUE(g_lines.empty());
    }
}

// ---- The field reflection over a fake runtime field list ----------------

struct FakeType {
    int32_t code;
    Il2CppClass* klass;
};
struct FakeField {
    int32_t flags;
    FakeType* type;
    size_t offset;
};

std::vector<FakeField> g_fields;
int g_rt_class, g_sub_class, g_other_class;
Il2CppClass* const kRenderTexture = reinterpret_cast<Il2CppClass*>(&g_rt_class);
Il2CppClass* const kCustomRenderTexture = reinterpret_cast<Il2CppClass*>(&g_sub_class);
Il2CppClass* const kTexture2D = reinterpret_cast<Il2CppClass*>(&g_other_class);
FakeType kRtType{kTypeClass, kRenderTexture};
FakeType kSubType{kTypeClass, kCustomRenderTexture};
FakeType kOtherType{kTypeClass, kTexture2D};
FakeType kRtArrayType{kTypeSzArray, kRenderTexture};

Il2CppField* FakeGetFields(Il2CppClass*, void** iter) {
    auto index = reinterpret_cast<size_t>(*iter);
    if (index >= g_fields.size()) return nullptr;
    *iter = reinterpret_cast<void*>(index + 1);
    return reinterpret_cast<Il2CppField*>(&g_fields[index]);
}
FakeField& F(Il2CppField* f) { return *reinterpret_cast<FakeField*>(f); }
Il2CppType* FakeFieldType(Il2CppField* f) { return reinterpret_cast<Il2CppType*>(F(f).type); }
int32_t FakeFieldFlags(Il2CppField* f) { return F(f).flags; }
size_t FakeFieldOffset(Il2CppField* f) { return F(f).offset; }
int32_t FakeTypeCode(Il2CppType* t) { return reinterpret_cast<FakeType*>(t)->code; }
Il2CppClass* FakeClassFromType(Il2CppType* t) { return reinterpret_cast<FakeType*>(t)->klass; }

Il2CppApi FakeApi() {
    Il2CppApi api;
    api.class_get_fields = &FakeGetFields;
    api.field_get_type = &FakeFieldType;
    api.field_get_flags = &FakeFieldFlags;
    api.field_get_offset = &FakeFieldOffset;
    api.type_get_type = &FakeTypeCode;
    api.class_from_type = &FakeClassFromType;
    return api;
}

int g_component;
Il2CppClass* const kComponent = reinterpret_cast<Il2CppClass*>(&g_component);

std::vector<uint32_t> Collect(const Il2CppApi& api, bool* found = nullptr) {
    RenderTextureFieldSet set;
    set.count = 5;  // stale values must go
    set.offsets[0] = 0x99;
    const bool result = collect_render_texture_fields(api, kComponent, kRenderTexture, set);
    if (found) *found = result;
    return {set.offsets, set.offsets + set.count};
}

TEST(RenderTextureFields, OnlyInstanceFieldsOfExactlyRenderTextureInFieldOrder) {
    g_fields = {
        {0, &kOtherType, 0x18},  {0, &kRtType, 0x20},      {0x10, &kRtType, 0x0},      // static
        {0, &kSubType, 0x28},    {0, &kRtArrayType, 0x30}, {0, nullptr, 0x38},          // subclass, array, no type
        {0, &kRtType, 0x40},     {0, &kRtType, 0x20},      {0, &kRtType, size_t(-8)},  // duplicate, negative
    };
    bool found = false;
    EXPECT_EQ(Collect(FakeApi(), &found), (std::vector<uint32_t>{0x20, 0x40}));
    EXPECT_TRUE(found);

    // Without the flags export a static field cannot be told apart.
    Il2CppApi no_flags = FakeApi();
    no_flags.field_get_flags = nullptr;
    EXPECT_EQ(Collect(no_flags), (std::vector<uint32_t>{0x20, 0x0, 0x40}));
}

TEST(RenderTextureFields, AtMostEightFieldsAndNothingWithoutTheExports) {
    g_fields.clear();
    for (size_t i = 0; i < 10; ++i) g_fields.push_back({0, &kRtType, 0x10 + 8 * i});
    const std::vector<uint32_t> got = Collect(FakeApi());
    ASSERT_EQ(got.size(), 8u);
    EXPECT_EQ(got.back(), 0x48u);

    g_fields = {{0, &kOtherType, 0x18}};
    bool found = true;
    EXPECT_TRUE(Collect(FakeApi(), &found).empty());
    EXPECT_FALSE(found);

    g_fields = {{0, &kRtType, 0x18}};
    using Drop = void (*)(Il2CppApi&);
    const Drop required[] = {
        [](Il2CppApi& a) { a.class_get_fields = nullptr; }, [](Il2CppApi& a) { a.field_get_type = nullptr; },
        [](Il2CppApi& a) { a.field_get_offset = nullptr; }, [](Il2CppApi& a) { a.type_get_type = nullptr; },
        [](Il2CppApi& a) { a.class_from_type = nullptr; },
    };
    for (Drop drop : required) {
        Il2CppApi api = FakeApi();
        drop(api);
        found = true;
        EXPECT_TRUE(Collect(api, &found).empty());
        EXPECT_FALSE(found);
    }
    RenderTextureFieldSet set;
    EXPECT_FALSE(collect_render_texture_fields(FakeApi(), kComponent, nullptr, set));
    EXPECT_FALSE(collect_render_texture_fields(FakeApi(), nullptr, kRenderTexture, set));
}

}  // namespace
