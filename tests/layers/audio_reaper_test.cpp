// Layer 6: the scene-teardown detour over fake managed objects and fake
// core-library methods, and the layout inference over a small fake runtime
// whose classes and fields are written as data.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "log/log.h"
#include "config/settings.h"
#include "fake_game.h"
#include "il2cpp/method_slots.h"
#include "il2cpp/il2cpp_api.h"
#include "layers/audio_reaper.h"
#include "frame/patch_stats.h"
#include "stats_reset.h"

namespace {

// ---- the detour ----------------------------------------------------------

// The stand-in game's layout: scene.tracker at 0x20; tracker.thread 0x10,
// .event 0x18, .running 0x20, .source 0x28; source.handle 0x10.
constexpr AudioTrackerLayout kLayout{0x20, 0x10, 0x18, 0x20, 0x28, 0x10, nullptr};

struct Objects {
    alignas(8) unsigned char scene[0x40] = {};
    alignas(8) unsigned char tracker[0x40] = {};
    alignas(8) unsigned char source[0x20] = {};
    alignas(8) unsigned char handle[0x20] = {};
    alignas(8) unsigned char thread[0x20] = {};
    alignas(8) unsigned char event[0x20] = {};
};
Objects g_obj;

void*& Ref(unsigned char* object, int offset) { return *reinterpret_cast<void**>(object + offset); }

// A scene that has just played a song: thread running, resource attached.
void StartSong() {
    Ref(g_obj.scene, 0x20) = g_obj.tracker;
    Ref(g_obj.tracker, 0x10) = g_obj.thread;
    Ref(g_obj.tracker, 0x18) = g_obj.event;
    g_obj.tracker[0x20] = 1;
    Ref(g_obj.tracker, 0x28) = g_obj.source;
    Ref(g_obj.source, 0x10) = g_obj.handle;
}

std::string g_trace;
uint8_t g_join_result = 1;
std::vector<std::string> g_lines;
int g_method_info;

void Step(const std::string& step) { g_trace += (g_trace.empty() ? "" : " ") + step; }
void GameOnDestroy(void* self, const void* method) {
    EXPECT_EQ(self, g_obj.scene);
    EXPECT_EQ(method, &g_method_info);
    Step("X");
}
void EventSet(void* event, const void* method) {
    EXPECT_EQ(event, g_obj.event);
    EXPECT_EQ(method, nullptr);
    Step(g_obj.tracker[0x20] == 0 ? "S" : "S(running)");
}
uint8_t ThreadJoin(void* thread, int32_t milliseconds, const void* method) {
    EXPECT_EQ(thread, g_obj.thread);
    EXPECT_EQ(method, nullptr);
    Step("J" + std::to_string(milliseconds));
    return g_join_result;
}
void Dispose(void* self, const void* method) {
    EXPECT_EQ(method, nullptr);
    Step(self == g_obj.handle ? "D" : "D(?)");
}
void Capture(int32_t, const char* message) { g_lines.emplace_back(message); }

size_t LinesWith(const std::string& fragment) {
    size_t n = 0;
    for (const std::string& line : g_lines) n += line.find(fragment) != std::string::npos;
    return n;
}

constexpr const char* kStopped = "[OK] Layer 6 active: cleanly stopped leaked GameScene audio clock thread";
constexpr const char* kTimedOut =
    "[WARN] Layer 6: leaked GameScene audio clock thread did not exit within 500ms; skipped inner dispose";

class AudioReaper : public ::testing::Test {
protected:
    void SetUp() override {
        ResetFakeWorld();
        g_settings.fix_audio_thread_leak.store(true);
        g_settings.log_enabled.store(true);
        g_settings.log_to_file.store(false);
        PatchLog::SetHostCallback(&Capture);
        g_lines.clear();
        g_trace.clear();
        g_join_result = 1;
        g_obj = Objects{};
        StartSong();
        g_audio_threads_reaped_lifetime.store(0);
        g_slots[HookRow::GameScene_OnDestroy] = reinterpret_cast<void*>(&GameOnDestroy);
        g_methods.ManualResetEventSlim_Set = reinterpret_cast<void*>(&EventSet);
        g_methods.Thread_Join = reinterpret_cast<void*>(&ThreadJoin);
        g_audio_tracker = kLayout;
        g_audio_tracker.dispose_method = reinterpret_cast<void*>(&Dispose);
        g_audio_tracker_reflected = true;
    }
    void TearDown() override {
        PatchLog::ClearHostCallback();
        ResetAudioTracker();
    }
    static void Destroy() { GameScene_OnDestroy_Detour(g_obj.scene, &g_method_info); }
    static uint64_t Reaped() { return stat_pending(Stat::audio_threads_reaped); }
    static uint64_t Handles() { return stat_pending(Stat::audio_reap_handles); }
};

TEST_F(AudioReaper, AfterTheGamesTeardownTheThreadIsStoppedJoinedAndItsResourceDisposed) {
    Destroy();
    EXPECT_EQ(g_trace, "X S J500 D");
    EXPECT_EQ(Ref(g_obj.tracker, 0x10), nullptr);  // thread unlinked
    EXPECT_EQ(Ref(g_obj.tracker, 0x18), g_obj.event);
    EXPECT_EQ(Ref(g_obj.tracker, 0x28), nullptr);  // resource unlinked
    EXPECT_EQ(Ref(g_obj.source, 0x10), nullptr);
    EXPECT_EQ(Reaped(), 1u);
    EXPECT_EQ(Handles(), 1u);
    EXPECT_EQ(LinesWith(std::string(kStopped) + " (inner_disposed=1)"), 1u);

    // The next songs: counted each, announced once.
    for (int song = 0; song < 2; ++song) {
        StartSong();
        Destroy();
    }
    EXPECT_EQ(Reaped(), 3u);
    EXPECT_EQ(Handles(), 3u);
    EXPECT_EQ(g_lines.size(), 1u);

    // Nothing left: the game's teardown only.
    g_trace.clear();
    Destroy();
    EXPECT_EQ(g_trace, "X");
    EXPECT_EQ(Reaped(), 3u);
}

TEST_F(AudioReaper, AThreadThatDoesNotEndKeepsEverythingButItsFlagAndEvent) {
    g_join_result = 0;
    Destroy();
    Destroy();
    EXPECT_EQ(g_trace, "X S J500 X S J500");
    EXPECT_EQ(LinesWith(kTimedOut), 2u);
    EXPECT_EQ(g_obj.tracker[0x20], 0);
    EXPECT_EQ(Ref(g_obj.tracker, 0x10), g_obj.thread);
    EXPECT_EQ(Ref(g_obj.tracker, 0x28), g_obj.source);
    EXPECT_EQ(Ref(g_obj.source, 0x10), g_obj.handle);
    EXPECT_EQ(Reaped() + Handles() + g_audio_threads_reaped_lifetime.load(), 0u);

    g_join_result = 1;  // it ends in time at the next teardown
    Destroy();
    EXPECT_EQ(LinesWith(std::string(kStopped) + " (inner_disposed=1)"), 1u);
}

// What is attached decides what is disposed and counted.
TEST_F(AudioReaper, WhatIsAttachedDecidesWhatIsDisposedAndCounted) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* trace;
        uint64_t reaped, handles;
        const char* line;  // null: none
        bool inner_linked_after;
    };
    const Case cases[] = {
        {"no thread, live resource", [] { Ref(g_obj.tracker, 0x10) = nullptr; }, "X D", 0, 1, nullptr, false},
        {"no thread, resource already gone",
         [] {
             Ref(g_obj.tracker, 0x10) = nullptr;
             Ref(g_obj.source, 0x10) = nullptr;
         },
         "X", 0, 0, nullptr, false},
        {"thread, resource already gone", [] { Ref(g_obj.source, 0x10) = nullptr; }, "X S J500", 1, 0,
         "(inner_disposed=0)", false},
        {"thread, no inner object", [] { Ref(g_obj.tracker, 0x28) = nullptr; }, "X S J500", 1, 0,
         "(inner_disposed=0)", false},
        {"layout without an inner object",
         [] {
             g_audio_tracker.inner_offset = -1;
             g_audio_tracker.disposable_offset = -1;
             g_audio_tracker.dispose_method = nullptr;
         },
         "X S J500", 1, 0, "(inner_disposed=0)", true},
        {"no event to set", [] { Ref(g_obj.tracker, 0x18) = nullptr; }, "X J500 D", 1, 1, "(inner_disposed=1)", false},
        {"no tracker", [] { Ref(g_obj.scene, 0x20) = nullptr; }, "X", 0, 0, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.arrange();
        Destroy();
        EXPECT_EQ(g_trace, c.trace);
        EXPECT_EQ(Reaped(), c.reaped);
        EXPECT_EQ(Handles(), c.handles);
        EXPECT_EQ(g_lines.size(), c.line ? 1u : 0u);
        if (c.line) {
            EXPECT_EQ(LinesWith(std::string(kStopped) + " " + c.line), 1u);
        }
        EXPECT_EQ(Ref(g_obj.tracker, 0x28) != nullptr, c.inner_linked_after);
    }
}

TEST_F(AudioReaper, WithoutTheLayerOrAUsableLayoutOnlyTheGamesTeardownRuns) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"layer off", [] { g_settings.fix_audio_thread_leak.store(false); }},
        {"patch off", [] { g_settings.enabled.store(false); }},
        {"not reflected", [] { g_audio_tracker_reflected = false; }},
        {"no Set", [] { g_methods.ManualResetEventSlim_Set = nullptr; }},
        {"no Join", [] { g_methods.Thread_Join = nullptr; }},
        {"negative tracker offset", [] { g_audio_tracker.tracker_offset = -1; }},
        {"negative running offset", [] { g_audio_tracker.running_offset = -1; }},
        {"thread and event at one offset", [] { g_audio_tracker.event_offset = 0x10; }},
        {"running flag on the event", [] { g_audio_tracker.running_offset = 0x18; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.arrange();
        Destroy();
        EXPECT_EQ(g_trace, "X");
        EXPECT_EQ(g_obj.tracker[0x20], 1);
        EXPECT_EQ(Ref(g_obj.tracker, 0x10), g_obj.thread);
        EXPECT_EQ(Reaped() + Handles(), 0u);
        EXPECT_TRUE(g_lines.empty());
    }
    // A null scene is passed on as it came.
    SetUp();
    g_slots[HookRow::GameScene_OnDestroy] = nullptr;
    GameScene_OnDestroy_Detour(nullptr, &g_method_info);
    EXPECT_EQ(g_trace, "");
}

// ---- the inference -------------------------------------------------------

struct FakeClass;
struct FakeType {
    int32_t code;
    FakeClass* klass;
};
struct FakeField {
    const char* name;
    int32_t flags;
    const FakeType* type;  // null: the runtime reports none
    int32_t offset;
};
struct FakeClass {
    const char* name;
    std::vector<FakeField> fields;
    void* dispose = nullptr;  // compiled address of a parameterless Dispose
    void* dispose_record[1] = {};
};

// A runtime: classes by name, types made on demand.
struct FakeRuntime {
    FakeClass scene{"GameScene", {}}, tracker{"Tracker", {}}, source{"Source", {}}, handle{"Handle", {}},
        camera{"Camera", {}}, thread{"Thread", {}}, event{"Event", {}}, other{"OtherTracker", {}};
    std::vector<FakeType*> types;
    ~FakeRuntime() {
        for (FakeType* t : types) delete t;
    }
    const FakeType* Class(FakeClass& k) { return types.emplace_back(new FakeType{0x12, &k}); }
    const FakeType* Code(int32_t code) { return types.emplace_back(new FakeType{code, nullptr}); }
};

constexpr int32_t kStatic = 0x10, kPrivate = 0x01;

void HandleDispose(void*, const void*) {}

// The stand-in game's shape, as the layout above.
void BuildGame(FakeRuntime& rt) {
    rt.scene.fields = {{"Current", kPrivate | kStatic, rt.Class(rt.scene), 0},
                       {"sceneCamera", kPrivate, rt.Class(rt.camera), 0x18},
                       {"audioClock", kPrivate, rt.Class(rt.tracker), 0x20},
                       {"isPaused", kPrivate, rt.Code(0x02), 0x28}};
    rt.tracker.fields = {{"clockThread", kPrivate, rt.Class(rt.thread), 0x10},
                         {"wakeEvent", kPrivate, rt.Class(rt.event), 0x18},
                         {"isRunning", kPrivate, rt.Code(0x02), 0x20},
                         {"source", kPrivate, rt.Class(rt.source), 0x28},
                         {"owner", kPrivate, rt.Class(rt.scene), 0x30},
                         {"startTime", kPrivate, rt.Code(0x0D), 0x38}};
    rt.source.fields = {{"handle", kPrivate, rt.Class(rt.handle), 0x10}, {"sampleRate", kPrivate, rt.Code(0x08), 0x18}};
    rt.handle.fields = {{"nativeHandle", kPrivate, rt.Code(0x18), 0x10}};
    rt.handle.dispose = reinterpret_cast<void*>(&HandleDispose);
    rt.thread.fields = {{"m_ManagedThreadId", kPrivate, rt.Code(0x08), 0x10}};
}

FakeClass* K(Il2CppClass* c) { return reinterpret_cast<FakeClass*>(c); }
Il2CppClass* C(FakeClass& c) { return reinterpret_cast<Il2CppClass*>(&c); }
const FakeField* F(Il2CppField* f) { return reinterpret_cast<const FakeField*>(f); }
const FakeType* T(Il2CppType* t) { return reinterpret_cast<const FakeType*>(t); }

Il2CppField* GetFields(Il2CppClass* klass, void** iterator) {
    auto& index = *reinterpret_cast<uintptr_t*>(iterator);
    std::vector<FakeField>& fields = K(klass)->fields;
    if (index >= fields.size()) return nullptr;
    return reinterpret_cast<Il2CppField*>(&fields[index++]);
}
int32_t GetFlags(Il2CppField* f) { return F(f)->flags; }
Il2CppType* GetType(Il2CppField* f) { return reinterpret_cast<Il2CppType*>(const_cast<FakeType*>(F(f)->type)); }
size_t GetOffset(Il2CppField* f) { return static_cast<size_t>(static_cast<int64_t>(F(f)->offset)); }
int32_t TypeCode(Il2CppType* t) { return T(t)->code; }
Il2CppClass* ClassOf(Il2CppType* t) { return reinterpret_cast<Il2CppClass*>(T(t)->klass); }
Il2CppMethod* MethodFromName(Il2CppClass* klass, const char* name, int32_t params) {
    FakeClass* k = K(klass);
    if (std::strcmp(name, "Dispose") != 0 || params != 0 || !k->dispose) return nullptr;
    k->dispose_record[0] = k->dispose;
    return reinterpret_cast<Il2CppMethod*>(k->dispose_record);
}

Il2CppApi FakeApi() {
    Il2CppApi api;
    api.class_get_fields = &GetFields;
    api.field_get_flags = &GetFlags;
    api.field_get_type = &GetType;
    api.field_get_offset = &GetOffset;
    api.type_get_type = &TypeCode;
    api.class_from_type = &ClassOf;
    api.class_get_method_from_name = &MethodFromName;
    return api;  // module_size 0: every Dispose address counts as compiled code
}

char g_data_word;  // an address that is not code

TEST(AudioTrackerInference, FindsTheOneTrackerFieldOfTheScene) {
    struct Case {
        const char* name;
        std::function<void(FakeRuntime&, Il2CppApi&)> change;
        bool found;
        AudioTrackerLayout layout;  // when found; the Dispose address is checked apart
    };
    const AudioTrackerLayout full{0x20, 0x10, 0x18, 0x20, 0x28, 0x10, nullptr};
    const AudioTrackerLayout no_inner{0x20, 0x10, 0x18, 0x20, -1, -1, nullptr};
    auto add = [](FakeClass& k, FakeField f) { k.fields.push_back(f); };
    const Case cases[] = {
        {"the game's layout", [](FakeRuntime&, Il2CppApi&) {}, true, full},
        {"a second tracker class in the scene",
         [&](FakeRuntime& rt, Il2CppApi&) {
             rt.other.fields = {{"t", kPrivate, rt.Class(rt.thread), 0x10},
                                {"e", kPrivate, rt.Class(rt.event), 0x18},
                                {"r", kPrivate, rt.Code(0x02), 0x20}};
             add(rt.scene, {"other", kPrivate, rt.Class(rt.other), 0x30});
         },
         false, {}},
        {"the tracker class in two fields",
         [&](FakeRuntime& rt, Il2CppApi&) { add(rt.scene, {"again", kPrivate, rt.Class(rt.tracker), 0x30}); }, false,
         {}},
        {"two booleans in the tracker",
         [&](FakeRuntime& rt, Il2CppApi&) { add(rt.tracker, {"paused", kPrivate, rt.Code(0x02), 0x21}); }, false, {}},
        {"a static boolean does not count",
         [&](FakeRuntime& rt, Il2CppApi&) { add(rt.tracker, {"s_any", kPrivate | kStatic, rt.Code(0x02), 0}); }, true,
         full},
        {"... unless the runtime cannot tell static fields",
         [&](FakeRuntime& rt, Il2CppApi& api) {
             add(rt.tracker, {"s_any", kPrivate | kStatic, rt.Code(0x02), 0x22});
             api.field_get_flags = nullptr;
         },
         false, {}},
        {"two threads", [&](FakeRuntime& rt, Il2CppApi&) { add(rt.tracker, {"t2", kPrivate, rt.Class(rt.thread), 0x40}); },
         false, {}},
        {"no event",
         [&](FakeRuntime& rt, Il2CppApi&) { rt.tracker.fields.erase(rt.tracker.fields.begin() + 1); }, false, {}},
        {"a field without a type is passed over",
         [&](FakeRuntime& rt, Il2CppApi&) { add(rt.tracker, {"odd", kPrivate, nullptr, 0x40}); }, true, full},
        {"thread and event at one offset",
         [&](FakeRuntime& rt, Il2CppApi&) { rt.tracker.fields[1].offset = 0x10; }, false, {}},
        {"a negative running offset", [&](FakeRuntime& rt, Il2CppApi&) { rt.tracker.fields[2].offset = -4; }, false,
         {}},
        {"a negative tracker offset", [&](FakeRuntime& rt, Il2CppApi&) { rt.scene.fields[2].offset = -8; }, false, {}},
        {"the thread's type a value type",
         [&](FakeRuntime& rt, Il2CppApi&) { rt.tracker.fields[0].type = rt.Code(0x11); }, false, {}},
        {"the resource holder with two disposables",
         [&](FakeRuntime& rt, Il2CppApi&) { add(rt.source, {"handle2", kPrivate, rt.Class(rt.handle), 0x20}); }, true,
         no_inner},
        {"a disposable tracker referenced back from the holder is no resource",
         [&](FakeRuntime& rt, Il2CppApi&) {
             rt.tracker.dispose = reinterpret_cast<void*>(&HandleDispose);
             add(rt.source, {"tracker", kPrivate, rt.Class(rt.tracker), 0x20});
             add(rt.source, {"self", kPrivate, rt.Class(rt.source), 0x28});
             rt.source.dispose = reinterpret_cast<void*>(&HandleDispose);
         },
         true, full},
        {"two resource holders",
         [&](FakeRuntime& rt, Il2CppApi&) { add(rt.tracker, {"source2", kPrivate, rt.Class(rt.source), 0x40}); },
         true, no_inner},
        {"no resource holder",
         [&](FakeRuntime& rt, Il2CppApi&) { rt.tracker.fields.erase(rt.tracker.fields.begin() + 3); }, true,
         no_inner},
        {"a Dispose without code", [&](FakeRuntime& rt, Il2CppApi&) { rt.handle.dispose = nullptr; }, true, no_inner},
        {"a Dispose outside the module and not code",
         [&](FakeRuntime& rt, Il2CppApi& api) {
             api.module_base = reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(&g_data_word) + 0x100000);
             api.module_size = 0x1000;
             rt.handle.dispose = &g_data_word;
         },
         true, no_inner},
        {"a Dispose outside the module in executable memory",
         [&](FakeRuntime&, Il2CppApi& api) {
             api.module_base = &g_data_word;
             api.module_size = 1;
         },
         true, full},
        {"a Dispose inside the module",
         [&](FakeRuntime& rt, Il2CppApi& api) {
             rt.handle.dispose = &g_data_word;
             api.module_base = &g_data_word;
             api.module_size = 1;
         },
         true, full},
        {"no method lookup: no resource holder",
         [&](FakeRuntime&, Il2CppApi& api) { api.class_get_method_from_name = nullptr; }, true, no_inner},
        {"no type-to-class export", [&](FakeRuntime&, Il2CppApi& api) { api.class_from_type = nullptr; }, false, {}},
        {"no offsets export", [&](FakeRuntime&, Il2CppApi& api) { api.field_get_offset = nullptr; }, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRuntime rt;
        BuildGame(rt);
        Il2CppApi api = FakeApi();
        c.change(rt, api);
        AudioTrackerLayout out{1, 2, 3, 4, 5, 6, &g_data_word};  // overwritten in every case
        EXPECT_EQ(infer_audio_tracker(api, C(rt.scene), C(rt.thread), C(rt.event), &out), c.found);
        EXPECT_EQ(out.tracker_offset, c.layout.tracker_offset);
        EXPECT_EQ(out.thread_offset, c.layout.thread_offset);
        EXPECT_EQ(out.event_offset, c.layout.event_offset);
        EXPECT_EQ(out.running_offset, c.layout.running_offset);
        EXPECT_EQ(out.inner_offset, c.layout.inner_offset);
        EXPECT_EQ(out.disposable_offset, c.layout.disposable_offset);
        EXPECT_EQ(out.dispose_method, c.layout.inner_offset >= 0 ? rt.handle.dispose : nullptr);
    }
}

TEST(AudioTrackerInference, NeedsAllThreeClasses) {
    FakeRuntime rt;
    BuildGame(rt);
    const Il2CppApi api = FakeApi();
    AudioTrackerLayout out;
    EXPECT_FALSE(infer_audio_tracker(api, nullptr, C(rt.thread), C(rt.event), &out));
    EXPECT_FALSE(infer_audio_tracker(api, C(rt.scene), nullptr, C(rt.event), &out));
    EXPECT_FALSE(infer_audio_tracker(api, C(rt.scene), C(rt.thread), nullptr, &out));
    // Thread and event swapped: the tracker still has one of each.
    EXPECT_TRUE(infer_audio_tracker(api, C(rt.scene), C(rt.event), C(rt.thread), &out));
    EXPECT_EQ(out.thread_offset, 0x18);
    EXPECT_EQ(out.event_offset, 0x10);
}

}  // namespace
