// Layer 11: target-name classes and the scaled descriptor copy, over a fake
// render pipeline that records what it was asked to create.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "fake_game.h"
#include "il2cpp/method_slots.h"
#include "il2cpp/abi.h"
#include "frame/patch_stats.h"
#include "layers/vfx_rt_scale.h"
#include "stats_reset.h"

namespace {

constexpr int32_t kHeader = 16;

// A managed string as the runtime lays it out.
struct ManagedString {
    std::vector<unsigned char> bytes;
    explicit ManagedString(const std::u16string& text) : bytes(kHeader + 4 + 2 * text.size()) {
        const auto length = static_cast<int32_t>(text.size());
        std::memcpy(bytes.data() + kHeader, &length, 4);
        std::memcpy(bytes.data() + kHeader + 4, text.data(), 2 * text.size());
    }
    void* get() { return bytes.data(); }
};

// The stand-in descriptor: 40 bytes, width at 8, height at 12.
struct Descriptor {
    int32_t lead[2] = {7, 7};
    int32_t width = 0, height = 0;
    int32_t tail[6] = {1, 2, 3, 4, 5, 6};
};

struct Pipeline {
    int calls = 0;
    const void* descriptor = nullptr;
    Descriptor seen{};
    void* result = nullptr;
    void* graph = nullptr;
    void* name = nullptr;
    uint8_t clear = 0;
    int32_t filter = 0, wrap = 0;
    const void* method = nullptr;
};
Pipeline g_pipeline;
int g_graph, g_method_info;

void* FakeCreate(void* result, void* graph, void* descriptor, void* name, uint8_t clear, int32_t filter,
                 int32_t wrap, const void* method) {
    ++g_pipeline.calls;
    g_pipeline.descriptor = descriptor;
    if (descriptor) std::memcpy(&g_pipeline.seen, descriptor, sizeof(Descriptor));
    g_pipeline.result = result;
    g_pipeline.graph = graph;
    g_pipeline.name = name;
    g_pipeline.clear = clear;
    g_pipeline.filter = filter;
    g_pipeline.wrap = wrap;
    g_pipeline.method = method;
    return result;
}

TEST(VfxTargetNames, ClassesByPrefixOrExactNameCaseSensitive) {
    struct Case {
        std::u16string name;
        int32_t expected;
    };
    const Case cases[] = {
        {u"_SpecialScene_", 1},          {u"_SpecialScene_Bloom", 1},   {u"_SpecialScene", 0},
        {u"_specialScene_X", 0},         {u"_BlurHighQualityTemp", 1},  {u"_BlurHighQualityTemp2", 0},
        {u"_blurHighQualityTemp", 0},    {u"_JudgementLine_Glow", 2},   {u"_BackgroundDiamond_0", 2},
        {u"_BackgroundDiamond", 0},      {u"Camera_Color", 0},          {u"x_SpecialScene_", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(classify_vfx_target_name(c.name.data(), static_cast<int32_t>(c.name.size())), c.expected)
            << std::string(c.name.begin(), c.name.end());
    }
    EXPECT_EQ(classify_vfx_target_name(nullptr, 14), 0);
    EXPECT_EQ(classify_vfx_target_name(u"_SpecialScene_", 0), 0);
    EXPECT_EQ(classify_vfx_target_name(u"_SpecialScene_", -1), 0);
}

class VfxScaling : public ::testing::Test {
protected:
    void SetUp() override {
        g_settings.enabled.store(true);
        g_settings.boss_vfx_rt_scale.store(100);
        g_settings.judgement_vfx_rt_scale.store(100);
        g_abi.object_header_size = kHeader;
        g_rt_descriptor = {static_cast<int32_t>(sizeof(Descriptor)), 8, 12};
        ClearReportedCounters();
        g_slots[HookRow::UniversalRenderer_CreateRenderGraphTexture] = reinterpret_cast<void*>(&FakeCreate);
        g_pipeline = Pipeline{};
    }
    // Creates a target; returns the size the pipeline was asked for.
    std::pair<int32_t, int32_t> Create(const std::u16string& name, int32_t width, int32_t height) {
        ManagedString text(name);
        Descriptor d;
        d.width = width;
        d.height = height;
        const Descriptor before = d;
        char handle[16];
        void* returned = UniversalRenderer_CreateRenderGraphTexture_Detour(handle, &g_graph, &d, text.get(), 1, 2, 3,
                                                                           &g_method_info);
        EXPECT_EQ(returned, static_cast<void*>(handle));
        EXPECT_EQ(g_pipeline.calls, 1);
        EXPECT_EQ(std::memcmp(&d, &before, sizeof d), 0) << "the caller's descriptor is never written";
        // Everything but the two sides reaches the engine unchanged.
        EXPECT_EQ(std::memcmp(g_pipeline.seen.lead, d.lead, sizeof d.lead), 0);
        EXPECT_EQ(std::memcmp(g_pipeline.seen.tail, d.tail, sizeof d.tail), 0);
        EXPECT_EQ(g_pipeline.graph, &g_graph);
        EXPECT_EQ(g_pipeline.name, text.get());
        EXPECT_EQ(g_pipeline.clear, 1);
        EXPECT_EQ(g_pipeline.filter, 2);
        EXPECT_EQ(g_pipeline.wrap, 3);
        EXPECT_EQ(g_pipeline.method, &g_method_info);
        const bool copied = g_pipeline.descriptor != &d;
        EXPECT_EQ(copied, g_pipeline.seen.width != width || g_pipeline.seen.height != height);
        return {g_pipeline.seen.width, g_pipeline.seen.height};
    }
};

TEST_F(VfxScaling, ScaledSizesOfClassifiedTargets) {
    struct Case {
        const char16_t* name;
        int32_t boss, judgement;
        int32_t width, height;
        int32_t out_width, out_height;
    };
    const Case cases[] = {
        {u"_SpecialScene_Bloom", 50, 100, 1920, 1080, 960, 540},
        {u"_JudgementLine_Glow", 100, 75, 2560, 1440, 1920, 1080},
        {u"_BlurHighQualityTemp", 50, 100, 1920, 1080, 960, 540},
        {u"_BlurHighQualityTempX", 50, 50, 1920, 1080, 1920, 1080},
        {u"_SpecialScene", 50, 50, 1920, 1080, 1920, 1080},
        {u"_SpecialScene_A", 50, 50, 100, 100, 64, 64},        // raised to 64
        {u"_SpecialScene_A", 75, 100, 1001, 601, 750, 450},    // truncated
        {u"_SpecialScene_A", 99, 100, 1001, 601, 990, 594},    // truncated, low bit cleared
        {u"_SpecialScene_A", 20, 100, 1000, 800, 500, 400},    // below 50 counts as 50
        {u"_SpecialScene_A", 50, 100, 64, 1080, 64, 1080},     // 64 wide: unchanged
        {u"_SpecialScene_A", 50, 100, 1080, 64, 1080, 64},
        {u"_SpecialScene_A", 99, 100, 66, 2000, 64, 1980},     // 65.34 -> 64
        {u"_SpecialScene_A", 100, 60, 1920, 1080, 1920, 1080}, // boss unscaled
        {u"_BackgroundDiamond_1", 100, 60, 1920, 1080, 1152, 648},
        {u"_SpecialScene_A", 0, 60, 1920, 1080, 1920, 1080},   // an unusable stored scale
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        SetUp();
        g_settings.boss_vfx_rt_scale.store(c.boss);
        g_settings.judgement_vfx_rt_scale.store(c.judgement);
        const auto [w, h] = Create(c.name, c.width, c.height);
        EXPECT_EQ(w, c.out_width);
        EXPECT_EQ(h, c.out_height);
        const bool scaled = w != c.width || h != c.height;
        EXPECT_EQ(stat_pending(Stat::boss_vfx_rts_scaled), scaled ? 1u : 0u);
    }
}

TEST_F(VfxScaling, PassesThroughWhenTheCallCannotBeScaledSafely) {
    struct Case {
        const char* name;
        void (*arrange)();
    };
    const Case cases[] = {
        {"patch off", [] { g_settings.enabled.store(false); }},
        {"no header size", [] { g_abi.object_header_size = -1; }},
        {"no layout", [] { g_rt_descriptor = RenderTextureDescriptorLayout{}; }},
        {"width outside the value", [] { g_rt_descriptor.width_offset = 37; }},
        {"value too large", [] { g_rt_descriptor.value_size = 257; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_settings.boss_vfx_rt_scale.store(50);
        c.arrange();
        EXPECT_EQ(Create(u"_SpecialScene_A", 1920, 1080), std::make_pair(1920, 1080));
        EXPECT_EQ(stat_pending(Stat::boss_vfx_rts_scaled), 0u);
    }
    // Names of 256 units or more, and null names or descriptors.
    SetUp();
    g_settings.boss_vfx_rt_scale.store(50);
    EXPECT_EQ(Create(u"_SpecialScene_" + std::u16string(242, u'x'), 1920, 1080), std::make_pair(1920, 1080));
    SetUp();
    g_settings.boss_vfx_rt_scale.store(50);
    EXPECT_EQ(Create(u"_SpecialScene_" + std::u16string(241, u'x'), 1920, 1080), std::make_pair(960, 540));
    SetUp();
    g_settings.boss_vfx_rt_scale.store(50);
    Descriptor d;
    d.width = 1920;
    d.height = 1080;
    UniversalRenderer_CreateRenderGraphTexture_Detour(nullptr, &g_graph, &d, nullptr, 0, 0, 0, nullptr);
    EXPECT_EQ(g_pipeline.descriptor, &d);
    UniversalRenderer_CreateRenderGraphTexture_Detour(nullptr, &g_graph, nullptr, ManagedString(u"_SpecialScene_").get(),
                                                      0, 0, 0, nullptr);
    EXPECT_EQ(g_pipeline.descriptor, nullptr);
    EXPECT_EQ(stat_pending(Stat::boss_vfx_rts_scaled), 0u);
}


// The first parameter's type and the result's are the engine's. Each shape
// gets a detour that passes both on bit for bit and still scales.
uint64_t g_typed_first = 0;

template <class First, class Result>
Result TypedCreate(void* lead, First first, void* descriptor, void* name, uint8_t clear, int32_t filter, int32_t wrap,
                   const void* method) {
    FakeCreate(lead, nullptr, descriptor, name, clear, filter, wrap, method);
    g_typed_first = ArgBits(first);
    return ArgPattern<Result>(3);
}

template <class First, class Result>
void ExpectShapePassedOn() {
    MethodShape shape;
    shape.param_count = 6;
    shape.params[0] = ArgClassOf<First>();
    shape.result = ArgClassOf<Result>();
    void* const detour = UniversalRenderer_CreateRenderGraphTexture_DetourFor(shape);
    ASSERT_NE(detour, nullptr);
    g_slots[HookRow::UniversalRenderer_CreateRenderGraphTexture] = reinterpret_cast<void*>(&TypedCreate<First, Result>);
    for (const int32_t scale : {50, 100}) {
        SCOPED_TRACE(scale);
        g_settings.boss_vfx_rt_scale.store(scale);
        g_pipeline = Pipeline{};
        g_typed_first = 0;
        ManagedString name(u"_SpecialScene_A");
        Descriptor d;
        d.width = 1920;
        d.height = 1080;
        char lead[16];
        using Fn = Result (*)(void*, First, void*, void*, uint8_t, int32_t, int32_t, const void*);
        const Result result =
            reinterpret_cast<Fn>(detour)(lead, ArgPattern<First>(1), &d, name.get(), 1, 2, 3, &g_method_info);
        EXPECT_EQ(ArgBits(result), ArgBits(ArgPattern<Result>(3)));
        EXPECT_EQ(g_typed_first, ArgBits(ArgPattern<First>(1)));
        EXPECT_EQ(g_pipeline.calls, 1);
        EXPECT_EQ(g_pipeline.result, static_cast<void*>(lead));
        EXPECT_EQ(g_pipeline.name, name.get());
        EXPECT_EQ(g_pipeline.clear, 1);
        EXPECT_EQ(g_pipeline.filter, 2);
        EXPECT_EQ(g_pipeline.wrap, 3);
        EXPECT_EQ(g_pipeline.method, &g_method_info);
        EXPECT_EQ(g_pipeline.seen.width, scale == 50 ? 960 : 1920);
        EXPECT_EQ(g_pipeline.seen.height, scale == 50 ? 540 : 1080);
    }
}

TEST_F(VfxScaling, EveryShapeOfTheFirstParameterAndResultPassesBitForBit) {
    const std::pair<const char*, void (*)()> shapes[] = {
        {"general first, general result", &ExpectShapePassedOn<void*, void*>},
        {"general first, float result", &ExpectShapePassedOn<void*, float>},
        {"general first, double result", &ExpectShapePassedOn<void*, double>},
        {"float first, general result", &ExpectShapePassedOn<float, void*>},
        {"float first, float result", &ExpectShapePassedOn<float, float>},
        {"float first, double result", &ExpectShapePassedOn<float, double>},
        {"double first, general result", &ExpectShapePassedOn<double, void*>},
        {"double first, float result", &ExpectShapePassedOn<double, float>},
        {"double first, double result", &ExpectShapePassedOn<double, double>},
    };
    for (const auto& [name, check] : shapes) {
        SCOPED_TRACE(name);
        check();
    }
    for (const uint32_t count : {5u, 7u}) {
        MethodShape shape;
        shape.param_count = count;
        EXPECT_EQ(UniversalRenderer_CreateRenderGraphTexture_DetourFor(shape), nullptr) << count << " parameters";
    }
}

}  // namespace
