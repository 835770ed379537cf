// The InputManager.Update frame monitor, driven directly with a fake game
// update (the trampoline), fake managed getters and a fake clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "log/log.h"
#include "config/settings.h"
#include "il2cpp/method_slots.h"
#include "il2cpp/abi.h"
#include "frame/ab_test.h"
#include "frame/clock.h"
#include "frame/frame_monitor.h"
#include "frame/frame_state.h"
#include "frame/patch_stats.h"
#include "stats_reset.h"

// ---- Fake clock -----------------------------------------------------------

namespace {
int64_t g_perf_now = 0;
int64_t g_perf_step = 0;  // added after every read
int g_perf_reads = 0;
uint64_t g_tick_now = 0;
int g_tick_reads = 0;
}  // namespace

int64_t PerfCounter() {
    ++g_perf_reads;
    const int64_t value = g_perf_now;
    g_perf_now += g_perf_step;
    return value;
}

uint64_t TickCount64() {
    ++g_tick_reads;
    return g_tick_now;
}

namespace {

// ---- Fake game --------------------------------------------------------------

constexpr int32_t kLocked = 1;  // the reflected CursorMode.Locked

struct FakeGame {
    uint8_t focus_value = 1;  // what Application.get_isFocused returns
    int32_t lock_mode = kLocked;
    int focus_calls = 0;
    int lock_calls = 0;
    int update_calls = 0;
    void* last_self = nullptr;
    const void* last_method = nullptr;
    std::function<void(void* self)> body;  // the game's update
};

FakeGame g_game;

void FakeUpdate(void* self, const void* method) {
    ++g_game.update_calls;
    g_game.last_self = self;
    g_game.last_method = method;
    if (g_game.body) g_game.body(self);
}

uint8_t FakeIsFocused(const void* method) {
    ++g_game.focus_calls;
    EXPECT_EQ(method, nullptr);
    return g_game.focus_value;
}

int32_t FakeCursorLockMode(const void* method) {
    ++g_game.lock_calls;
    EXPECT_EQ(method, nullptr);
    return g_game.lock_mode;
}

std::vector<std::string> g_lines;

void CaptureLog(int32_t /*level*/, const char* message) { g_lines.emplace_back(message); }

std::vector<std::string> LinesTagged(const char* tag) {
    std::vector<std::string> out;
    for (const auto& line : g_lines)
        if (line.rfind(tag, 0) == 0) out.push_back(line);
    return out;
}

int Manager;  // stands for an InputManager instance
int OtherManager;
int MethodInfo;

void Update(void* self = &Manager);

void ResetWorld() {
    AbTestCancel();
    g_settings.ab_test_sec.store(0);
    g_settings.log_frame_percentiles.store(false);
    g_settings.enabled.store(true);
    g_settings.log_enabled.store(true);
    g_settings.log_stats_interval_sec.store(0);
    g_settings.log_hitch_ms.store(0);
    ClearReportedCounters();
    g_stats.ms_per_tick = 1.0;
    g_stats.last_report_tick = 0;
    frame_state() = FrameThreadState{};
    g_slots[HookRow::InputManager_Update] = reinterpret_cast<void*>(&FakeUpdate);
    g_methods.Application_get_isFocused = reinterpret_cast<void*>(&FakeIsFocused);
    g_methods.InputManager_get_CursorLockMode = reinterpret_cast<void*>(&FakeCursorLockMode);
    g_cursor_mode_locked = kLocked;
    g_cursor_mode_locked_known = true;
    g_game = FakeGame{};
    g_perf_now = 1000;
    g_perf_step = 0;
    g_perf_reads = 0;
    // Any report takes the interval's frame times: none are left over from
    // an earlier test.
    g_stats.last_report_tick = 1;
    g_settings.log_stats_interval_sec.store(1);
    g_tick_now = 1000000;
    Update();
    g_settings.log_stats_interval_sec.store(0);
    g_stats.last_report_tick = 0;
    frame_state() = FrameThreadState{};
    g_game = FakeGame{};
    g_perf_now = 1000;
    g_perf_reads = 0;
    g_tick_now = 0;
    g_tick_reads = 0;
    g_lines.clear();
}

void Update(void* self) { InputManager_Update_Detour(self, &MethodInfo); }

// `count` outermost updates, each followed by `ticks` counter ticks outside.
void Frames(int count, int64_t ticks) {
    for (int i = 0; i < count; ++i) {
        Update();
        g_perf_now += ticks;
    }
}

void SetCountersOneToSeventeen() {
    for (size_t i = 0; i < kReportedCounterCount; ++i) stat_add(static_cast<Stat>(i), i + 1);
}

class FrameMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetWorld();
        PatchLog::SetHostCallback(&CaptureLog);
    }
    void TearDown() override { PatchLog::ClearHostCallback(); }
};

// ---- Pass-through and depth -----------------------------------------------

TEST_F(FrameMonitorTest, DisabledPassesStraightThroughAndTouchesNoState) {
    g_settings.enabled.store(false);
    g_settings.log_hitch_ms.store(1);
    g_settings.log_stats_interval_sec.store(1);
    g_stats.last_report_tick = 1000;
    g_tick_now = 10000;  // a report would be due
    stat_add(Stat::raycasts_skipped);
    frame_state().frame_serial = 5;

    int32_t depth_inside = -1;
    void* manager_inside = &OtherManager;
    g_game.body = [&](void*) {
        depth_inside = frame_state().input_update_depth;
        manager_inside = frame_state().current_input_manager;
    };
    Frames(3, 50);

    EXPECT_EQ(g_game.update_calls, 3);
    EXPECT_EQ(g_game.last_self, &Manager);
    EXPECT_EQ(g_game.last_method, &MethodInfo);
    EXPECT_EQ(depth_inside, 0);
    EXPECT_EQ(manager_inside, nullptr);
    EXPECT_EQ(frame_state().frame_serial, 5u) << "no frame began for the Layers";
    EXPECT_FALSE(frame_state().record.valid);
    EXPECT_EQ(frame_state().focus_watch.last_focused, -1);
    EXPECT_EQ(g_game.focus_calls + g_game.lock_calls, 0);
    EXPECT_EQ(g_perf_reads + g_tick_reads, 0);
    EXPECT_TRUE(g_lines.empty());
    EXPECT_EQ(stat_pending(Stat::raycasts_skipped), 1u);
}

// A nested update only raises the depth: it begins no new frame for the
// Layers (the physics Layer's one sync stays used), records no frame and
// takes no time, but does run the report check.
TEST_F(FrameMonitorTest, NestedUpdateOnlyRaisesDepthButRunsReportCheck) {
    for (int32_t hitch_ms : {0, 7}) {
        SCOPED_TRACE(testing::Message() << "log_hitch_ms=" << hitch_ms);
        ResetWorld();
        g_settings.log_hitch_ms.store(hitch_ms);
        g_settings.log_stats_interval_sec.store(1);
        g_stats.last_report_tick = 1000;
        g_tick_now = 2000;  // due at the first check
        stat_add(Stat::raycasts_skipped);
        g_perf_step = 3;
        frame_state().physics_synced_frame = frame_state().frame_serial;  // synced in an earlier frame

        struct Seen {
            int32_t depth;
            void* manager;
            bool physics_synced;
        };
        std::vector<Seen> seen;
        int perf_reads_before_nested = -1;
        int perf_reads_after_nested = -1;
        size_t stats_lines_after_nested = 0;
        g_game.body = [&](void* self) {
            const FrameThreadState& st = frame_state();
            seen.push_back({st.input_update_depth, st.current_input_manager,
                            st.physics_synced_frame == st.frame_serial});
            if (self == &Manager) {
                frame_state().physics_synced_frame = st.frame_serial;  // the physics layer synced once
                perf_reads_before_nested = g_perf_reads;
                Update(&OtherManager);
                perf_reads_after_nested = g_perf_reads;
                stats_lines_after_nested = LinesTagged("[STATS ").size();
                EXPECT_EQ(frame_state().input_update_depth, 1);
                EXPECT_EQ(frame_state().current_input_manager, &Manager) << "the outer update gets its manager back";
            }
        };
        Update(&Manager);

        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].depth, 1);
        EXPECT_EQ(seen[0].manager, &Manager);
        EXPECT_FALSE(seen[0].physics_synced) << "the outermost entry begins a new frame";
        EXPECT_EQ(seen[1].depth, 2);
        EXPECT_EQ(seen[1].manager, &OtherManager);
        EXPECT_TRUE(seen[1].physics_synced) << "a nested entry stays in the same frame";

        EXPECT_EQ(perf_reads_after_nested, perf_reads_before_nested) << "nested call is not timed";
        EXPECT_EQ(stats_lines_after_nested, 1u) << "nested call runs the report check";
        EXPECT_EQ(LinesTagged("[STATS ").size(), 1u);
        EXPECT_EQ(g_game.focus_calls, 1) << "focus is sampled by the outermost call only";
        EXPECT_EQ(g_game.lock_calls, hitch_ms > 0 ? 1 : 0);

        const FrameThreadState& st = frame_state();
        EXPECT_EQ(st.input_update_depth, 0);
        EXPECT_EQ(st.current_input_manager, nullptr);
        EXPECT_EQ(st.record.valid, hitch_ms > 0) << "one record, of the outer frame";
        if (hitch_ms > 0) {
            EXPECT_EQ(g_perf_reads, 4);
            EXPECT_EQ(st.record.frame_start, 1000);
            EXPECT_EQ(st.record.frame_end, 1009);
        } else {
            EXPECT_EQ(g_perf_reads, 0);
        }
    }
}

// ---- Exceptions from the game's update -------------------------------------

struct GameError {
    int code;
};

TEST_F(FrameMonitorTest, ExceptionRestoresDepthAndPropagatesUnchanged) {
    g_settings.log_hitch_ms.store(5);
    g_settings.log_stats_interval_sec.store(1);
    g_stats.last_report_tick = 1000;
    g_tick_now = 5000;  // a report would be due
    stat_add(Stat::raycasts_skipped);
    int outer_manager = 0;
    frame_state().current_input_manager = &outer_manager;
    g_game.body = [](void*) { throw GameError{42}; };

    int caught = 0;
    try {
        Update();
    } catch (const GameError& e) {
        caught = e.code;
    }
    EXPECT_EQ(caught, 42);

    const FrameThreadState& st = frame_state();
    EXPECT_EQ(st.input_update_depth, 0);
    EXPECT_EQ(st.current_input_manager, &outer_manager);
    EXPECT_FALSE(st.record.valid);
    EXPECT_EQ(g_perf_reads, 2) << "only the reads before the update";
    EXPECT_EQ(g_tick_reads, 0) << "no report check";
    EXPECT_TRUE(LinesTagged("[STATS ").empty());
    EXPECT_EQ(stat_pending(Stat::raycasts_skipped), 1u);

    // The next frame is an ordinary outermost one.
    g_game.body = nullptr;
    Update();
    EXPECT_TRUE(frame_state().record.valid);
    EXPECT_EQ(frame_state().input_update_depth, 0);
}

TEST_F(FrameMonitorTest, NestedExceptionCaughtByTheGameKeepsOuterFrame) {
    g_settings.log_hitch_ms.store(5);
    int32_t depth_after_catch = -1;
    g_game.body = [&](void* self) {
        if (self == &Manager) {
            try {
                Update(&OtherManager);
            } catch (const GameError&) {
                depth_after_catch = frame_state().input_update_depth;
            }
        } else {
            throw GameError{7};
        }
    };
    Update(&Manager);

    EXPECT_EQ(depth_after_catch, 1);
    EXPECT_EQ(frame_state().input_update_depth, 0);
    EXPECT_EQ(frame_state().current_input_manager, nullptr);
    EXPECT_TRUE(frame_state().record.valid);
}

// An aborted frame is neither recorded nor kept as the start of the next
// one: the next measured frame only starts a new record.
TEST_F(FrameMonitorTest, ExceptionDropsTheRecordAndTheFramesAccumulators) {
    g_settings.log_hitch_ms.store(5);
    Update();
    ASSERT_TRUE(frame_state().record.valid);
    g_game.body = [](void*) {
        frame_state().frame_input_events += 3;
        frame_state().frame_cursor_calls += 2;
        throw GameError{1};
    };
    EXPECT_THROW(Update(), GameError);
    const FrameThreadState& st = frame_state();
    EXPECT_FALSE(st.record.valid);
    EXPECT_EQ(st.frame_input_events, 0u);
    EXPECT_EQ(st.frame_cursor_calls, 0u);

    g_game.body = nullptr;
    g_perf_now += 1000;  // long after the last recorded frame
    Update();
    EXPECT_TRUE(LinesTagged("[HITCH]").empty()) << "the gap is not a frame";
    EXPECT_EQ(st.interval_frames, 1u) << "only the frame that ended when the aborted one began";
}

// Frames that were not measured (hitch logging or the patch switched off)
// break the chain: the first measured frame after them is not reported as
// one frame spanning the whole gap.
TEST_F(FrameMonitorTest, UnmeasuredFramesEndTheRecord) {
    struct Case {
        const char* name;
        void (*off)();
        void (*on)();
    };
    const Case cases[] = {
        {"hitch logging off", [] { g_settings.log_hitch_ms.store(0); }, [] { g_settings.log_hitch_ms.store(10); }},
        {"patch off", [] { g_settings.enabled.store(false); }, [] { g_settings.enabled.store(true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetWorld();
        g_settings.log_hitch_ms.store(10);
        Frames(2, 1);
        ASSERT_TRUE(frame_state().record.valid);
        c.off();
        Frames(3, 200000);
        c.on();
        Frames(1, 20);
        EXPECT_TRUE(LinesTagged("[HITCH]").empty()) << "the gap is not a frame";
        Update();  // reports the previous frame: 20 ticks, a hitch
        EXPECT_EQ(LinesTagged("[HITCH]").size(), 1u);
        EXPECT_EQ(frame_state().interval_max_frame_ms, 20.0);
    }
}

// ---- is_gameplay_locked and sample_focus -----------------------------------

TEST_F(FrameMonitorTest, IsGameplayLockedNeedsKnownValueGetterAndExactMatch) {
    struct Case {
        const char* name;
        bool known;
        bool getter;
        int32_t mode;
        bool expected;
    };
    const Case cases[] = {
        {"locked", true, true, kLocked, true},
        {"other mode", true, true, 2, false},
        {"mode 0", true, true, 0, false},
        {"value not reflected", false, true, kLocked, false},
        {"getter missing", true, false, kLocked, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetWorld();
        g_cursor_mode_locked_known = c.known;
        if (!c.getter) g_methods.InputManager_get_CursorLockMode = nullptr;
        g_game.lock_mode = c.mode;
        EXPECT_EQ(is_gameplay_locked(), c.expected);
    }

    // Asked afresh on every call.
    ResetWorld();
    EXPECT_TRUE(is_gameplay_locked());
    g_game.lock_mode = 0;
    EXPECT_FALSE(is_gameplay_locked());
    EXPECT_EQ(g_game.lock_calls, 2);
}

TEST_F(FrameMonitorTest, SampleFocusRaisesForceFlagsOnlyOnChange) {
    FocusWatch& watch = frame_state().focus_watch;

    g_game.focus_value = 0;
    EXPECT_EQ(sample_focus(), 0);
    EXPECT_EQ(watch.last_focused, 0);
    EXPECT_FALSE(watch.force_cursor_visible) << "first sample is no change";
    EXPECT_FALSE(watch.force_cursor_lock_state);

    EXPECT_EQ(sample_focus(), 0);
    EXPECT_FALSE(watch.force_cursor_visible);

    g_game.focus_value = 0x80;  // any non-zero byte means focused
    EXPECT_EQ(sample_focus(), 1);
    EXPECT_EQ(watch.last_focused, 1);
    EXPECT_TRUE(watch.force_cursor_visible);
    EXPECT_TRUE(watch.force_cursor_lock_state);

    // A missing getter does nothing at all.
    watch = FocusWatch{};
    g_methods.Application_get_isFocused = nullptr;
    const int calls = g_game.focus_calls;
    EXPECT_EQ(sample_focus(), -1);
    EXPECT_EQ(watch.last_focused, -1);
    EXPECT_FALSE(watch.force_cursor_visible);
    EXPECT_EQ(g_game.focus_calls, calls);
}

// ---- Focus and lock lines ---------------------------------------------------

TEST_F(FrameMonitorTest, FocusAndLockLinesOnChangesOnly) {
    g_settings.log_hitch_ms.store(1000);  // timing on, no frame is a hitch
    struct Step {
        uint8_t focus;
        int32_t mode;
        std::vector<std::string> lines;
    };
    const Step steps[] = {
        {1, kLocked, {}},  // first samples are silent
        {1, kLocked, {}},
        {0, kLocked, {"[FOCUS] Application.isFocused: 1 -> 0 (locked=1)"}},
        {0, 0, {"[LOCK] CursorLockMode.Locked: 1 -> 0 (focused=0)"}},
        {0, 2, {}},  // another unlocked mode is no change
        {3, kLocked,
         {"[FOCUS] Application.isFocused: 0 -> 1 (locked=1)", "[LOCK] CursorLockMode.Locked: 0 -> 1 (focused=1)"}},
        {1, kLocked, {}},
    };
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "frame " << ++n);
        g_lines.clear();
        g_game.focus_value = step.focus;
        g_game.lock_mode = step.mode;
        Frames(1, 10);
        EXPECT_EQ(g_lines, step.lines);
    }
}

TEST_F(FrameMonitorTest, FocusLinesAreNotWrittenWhileLoggingIsOffButStateFollows) {
    g_settings.log_hitch_ms.store(1000);
    Frames(1, 10);
    g_settings.log_enabled.store(false);
    g_game.focus_value = 0;
    Frames(1, 10);
    g_settings.log_enabled.store(true);
    Frames(1, 10);  // no change against what the last line would have said
    EXPECT_TRUE(g_lines.empty());
    EXPECT_EQ(frame_state().logged_focused, 0);
}

TEST_F(FrameMonitorTest, MissingFocusGetterAndUnreflectedLockValue) {
    g_settings.log_hitch_ms.store(1000);
    g_methods.Application_get_isFocused = nullptr;
    Frames(1, 10);  // locked, silently
    g_cursor_mode_locked_known = false;  // the getter still says Locked
    Frames(1, 10);
    EXPECT_EQ(g_lines, std::vector<std::string>{"[LOCK] CursorLockMode.Locked: 1 -> 0 (focused=-1)"});
    EXPECT_EQ(frame_state().focus_watch.last_focused, -1);
    EXPECT_EQ(frame_state().record.focused, -1);
    EXPECT_FALSE(frame_state().record.locked);
}

// With hitch logging off nothing is timed or logged, but focus is still
// sampled so that the cursor layer sees focus changes.
TEST_F(FrameMonitorTest, HitchOffSamplesFocusOnlyAndLogsNothing) {
    g_game.focus_value = 1;
    Frames(1, 1000);
    g_game.focus_value = 0;
    g_game.lock_mode = 0;
    Frames(5, 1000);

    EXPECT_TRUE(g_lines.empty());
    EXPECT_EQ(g_perf_reads, 0);
    EXPECT_EQ(g_game.focus_calls, 6);
    EXPECT_EQ(g_game.lock_calls, 0);
    const FrameThreadState& st = frame_state();
    EXPECT_TRUE(st.focus_watch.force_cursor_visible);
    EXPECT_TRUE(st.focus_watch.force_cursor_lock_state);
    EXPECT_FALSE(st.record.valid);
    EXPECT_EQ(st.interval_frames, 0u);
    EXPECT_EQ(st.logged_focused, -1);
}

// ---- Hitches -------------------------------------------------------------------

TEST_F(FrameMonitorTest, HitchThresholdIsInclusive) {
    struct Case {
        double ms_per_tick;
        int64_t frame_ticks;
        int32_t hitch_ms;
        bool hitch;
        double frame_ms;
    };
    const Case cases[] = {
        {1.0, 16, 16, true, 16.0},  // exactly log_hitch_ms
        {1.0, 15, 16, false, 15.0},
        {0.25, 63, 16, false, 15.75},
        {0.25, 64, 16, true, 16.0},
        {0.25, 65, 16, true, 16.25},
        {0.0, 1000000, 1, false, 0.0},  // unknown frequency: every duration is 0
        {1.0, 0, 1, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame_ticks << " ticks at " << c.ms_per_tick << " ms, hitch "
                                        << c.hitch_ms);
        ResetWorld();
        g_stats.ms_per_tick = c.ms_per_tick;
        g_settings.log_hitch_ms.store(c.hitch_ms);
        Frames(2, c.frame_ticks);  // the first frame only starts the record

        const FrameThreadState& st = frame_state();
        EXPECT_EQ(st.interval_frames, 1u);
        EXPECT_DOUBLE_EQ(st.interval_max_frame_ms, c.frame_ms);
        EXPECT_EQ(st.interval_hitches, c.hitch ? 1u : 0u);
        EXPECT_EQ(LinesTagged("[HITCH]").size(), c.hitch ? 1u : 0u);
    }
}

TEST_F(FrameMonitorTest, HitchLineDescribesThePreviousFrame) {
    g_stats.ms_per_tick = 0.25;
    g_settings.log_hitch_ms.store(19);
    g_perf_step = 2;  // 0.5 ms between two counter reads
    g_game.body = [](void*) {
        FrameThreadState& st = frame_state();
        g_perf_now += 40;  // 10 ms inside the game's update
        st.frame_input_system_ticks += 12;
        st.frame_cursor_ticks += 6;
        st.frame_cursor_calls += 2;
        st.frame_input_events += 5;
    };
    Update();  // starts at 1000, ends at 1046
    const FrameRecord& r = frame_state().record;
    EXPECT_EQ(r.frame_start, 1000);
    EXPECT_EQ(r.frame_end, 1046);
    EXPECT_EQ(r.refresh_ticks, 2);
    EXPECT_EQ(r.update_ticks, 42);
    EXPECT_EQ(r.flush_ticks, 2);
    EXPECT_EQ(r.input_system_ticks, 12);
    EXPECT_EQ(r.cursor_calls, 2u);
    EXPECT_EQ(frame_state().frame_input_events, 0u) << "accumulators restart with the next frame";
    EXPECT_EQ(frame_state().frame_cursor_ticks, 0);

    g_perf_now += 30;  // outside: 2 + 30 ticks = 8 ms
    g_game.focus_value = 0;
    g_game.body = nullptr;
    Update();  // starts at 1078: 19.5 ms after the previous start

    EXPECT_EQ(g_lines,
              (std::vector<std::string>{
                  "[HITCH] frame=19.5ms (imUpdate=10.50ms [inputSys=3.00ms], refresh=0.50ms, flush=0.50ms, "
                  "outside=8.0ms, cursor=1.50ms/2) | pkts=5, locked=1, focused=1",
                  "[FOCUS] Application.isFocused: 1 -> 0 (locked=1)",
              }));
}

// A counter that steps back (a failed read returns 0 on Windows) must not
// print negative durations.
TEST_F(FrameMonitorTest, NegativeTickDifferencesPrintAsZero) {
    g_settings.log_hitch_ms.store(10);
    g_game.body = [](void*) { g_perf_now += 50; };
    Update();          // 1000 .. 1050
    g_perf_now -= 20;  // next frame starts before the last one ended
    g_game.body = nullptr;
    Update();
    const auto hitches = LinesTagged("[HITCH]");
    ASSERT_EQ(hitches.size(), 1u);
    EXPECT_EQ(hitches[0].rfind("[HITCH] frame=30.0ms (imUpdate=50.00ms", 0), 0u) << hitches[0];
    EXPECT_NE(hitches[0].find("outside=0.0ms,"), std::string::npos) << hitches[0];
}

TEST_F(FrameMonitorTest, HitchLinesAreCappedAtSixtyPerInterval) {
    g_settings.log_hitch_ms.store(5);
    g_settings.log_stats_interval_sec.store(1);
    g_tick_now = 1000;
    Frames(70, 10);  // 69 hitches
    EXPECT_EQ(LinesTagged("[HITCH]").size(), 60u);
    EXPECT_EQ(frame_state().interval_hitches, 69u);

    g_tick_now = 2000;
    Frames(1, 10);  // the 70th hitch, then the report
    const auto stats = LinesTagged("[STATS 1s]");
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_NE(stats[0].find(" | frames=70, maxFrame=10.0ms (hitches>=5ms: 70)"), std::string::npos) << stats[0];
    EXPECT_EQ(frame_state().interval_hitch_lines, 0u);

    Frames(70, 10);
    EXPECT_EQ(LinesTagged("[HITCH]").size(), 120u) << "a new interval allows 60 more";
}

TEST_F(FrameMonitorTest, WithoutReportsHitchLinesAreCappedForTheThreadsLife) {
    g_settings.log_hitch_ms.store(5);
    g_settings.log_stats_interval_sec.store(0);
    g_tick_now = 1000;
    Frames(100, 10);
    g_tick_now = 1000000;
    Frames(100, 10);
    EXPECT_EQ(LinesTagged("[HITCH]").size(), 60u);
    EXPECT_EQ(frame_state().interval_hitches, 199u);
    EXPECT_EQ(g_tick_reads, 0);
}

TEST_F(FrameMonitorTest, HitchesWhileLoggingIsOffDoNotUseUpTheCap) {
    g_settings.log_hitch_ms.store(5);
    g_settings.log_enabled.store(false);
    Frames(100, 10);
    EXPECT_EQ(frame_state().interval_hitches, 99u);
    EXPECT_EQ(frame_state().interval_hitch_lines, 0u);
    g_settings.log_enabled.store(true);
    Frames(1, 10);
    EXPECT_EQ(LinesTagged("[HITCH]").size(), 1u);
}

// ---- Reports -------------------------------------------------------------------

TEST_F(FrameMonitorTest, FirstReportComesOneIntervalAfterTheFirstCheck) {
    g_settings.log_stats_interval_sec.store(10);
    stat_add(Stat::visual_batched, 3);
    g_tick_now = 5000;
    Update();
    EXPECT_EQ(g_stats.last_report_tick, 5000u);
    g_tick_now = 14999;
    Update();
    EXPECT_TRUE(g_lines.empty());

    g_tick_now = 15000;
    Update();
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].rfind("[STATS 10s] ", 0), 0u) << g_lines[0];
    EXPECT_NE(g_lines[0].find("batched Visual=3 |"), std::string::npos) << g_lines[0];
    EXPECT_EQ(g_stats.last_report_tick, 15000u);
    EXPECT_EQ(stat_pending(Stat::visual_batched), 0u) << "reported counters are per interval";

    // Nothing new happened: the next interval writes nothing.
    g_tick_now = 25000;
    Update();
    EXPECT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_stats.last_report_tick, 25000u);
}

TEST_F(FrameMonitorTest, ReportLinesListCountersInTableOrder) {
    const std::string counters =
        "[STATS 10s] skipped: SyncTransforms=1, Raycast=2, ScreenToRay=3, CursorVis=4, CursorLock=5 | cached: "
        "Display/Screen=6, Platform=7 | batched Visual=8 | coalesced menu=9 | reaped AudioThreads=10 (handles=11) | "
        "VideoRTsCapped=12, BlurHQDowngraded=13, LeakedRTsDestroyed=14 | MatKwSkipped=15/16, BossVfxRTsScaled=17";
    struct Case {
        int32_t hitch_ms;
        std::string expected;
    };
    const Case cases[] = {
        {0, counters},
        {4, counters + " | frames=3, maxFrame=4.5ms (hitches>=4ms: 2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "log_hitch_ms=" << c.hitch_ms);
        ResetWorld();
        g_settings.log_hitch_ms.store(c.hitch_ms);
        g_settings.log_stats_interval_sec.store(10);
        g_stats.ms_per_tick = 0.5;
        g_tick_now = 1000;
        Update();
        g_perf_now += 4;  // 2.0 ms
        Update();
        g_perf_now += 9;  // 4.5 ms
        Update();
        g_perf_now += 8;  // 4.0 ms
        SetCountersOneToSeventeen();
        g_tick_now = 11000;
        Update();
        EXPECT_EQ(LinesTagged("[STATS "), std::vector<std::string>{c.expected});
        for (size_t i = 0; i < kReportedCounterCount; ++i) EXPECT_EQ(stat_pending(static_cast<Stat>(i)), 0u);
    }
}

// When a line is written, and in which format.
TEST_F(FrameMonitorTest, ReportFormatAndSilence) {
    enum Kind { None, Short, Long };
    struct Case {
        const char* name;
        bool log_enabled;
        int32_t interval_sec;
        int32_t hitch_ms;
        bool counters;
        int frames;  // measured frames before the report
        Kind kind;
    };
    const Case cases[] = {
        {"hitch off, all zero", true, 10, 0, false, 3, None},
        {"hitch off, a counter", true, 10, 0, true, 3, Short},
        {"hitch on, all zero, frames", true, 10, 5, false, 3, Long},
        {"hitch on, all zero, no frame", true, 10, 5, false, 0, None},
        {"hitch on, a counter, no frame", true, 10, 5, true, 0, Long},
        {"logging off", false, 10, 5, true, 3, None},
        {"interval 0", true, 0, 5, true, 3, None},
        {"interval negative", true, -1, 0, true, 3, None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetWorld();
        g_settings.log_enabled.store(c.log_enabled);
        g_settings.log_stats_interval_sec.store(c.interval_sec);
        g_settings.log_hitch_ms.store(c.hitch_ms);
        g_stats.last_report_tick = 1000;
        g_tick_now = 1000;
        Frames(c.frames, 1);
        if (c.counters) stat_add(Stat::menu_coalesced, 4);
        g_tick_now = 1000000;
        Update();  // measures the last of the frames, then reports

        const auto stats = LinesTagged("[STATS ");
        switch (c.kind) {
        case None:
            EXPECT_TRUE(stats.empty());
            break;
        case Short:
            ASSERT_EQ(stats.size(), 1u);
            EXPECT_EQ(stats[0].find(" | frames="), std::string::npos) << stats[0];
            break;
        case Long:
            ASSERT_EQ(stats.size(), 1u);
            EXPECT_NE(stats[0].find(" | frames=" + std::to_string(c.frames) + ", "), std::string::npos) << stats[0];
            break;
        }
        const bool checked = c.log_enabled && c.interval_sec > 0;
        EXPECT_EQ(stat_pending(Stat::menu_coalesced), (c.counters && !checked) ? 4u : 0u)
            << "counters are cleared only by a report check that got past its switches";
        if (checked) {
            EXPECT_EQ(frame_state().interval_frames, 0u) << "interval values restart after every report";
        }
    }
}

TEST_F(FrameMonitorTest, ZeroMsPerTickMakesEveryDurationZero) {
    g_stats.ms_per_tick = 0.0;
    g_settings.log_hitch_ms.store(1);
    g_settings.log_stats_interval_sec.store(1);
    g_tick_now = 1000;
    g_perf_step = 500;
    Frames(5, 100000);
    g_tick_now = 2000;
    Update();

    EXPECT_TRUE(LinesTagged("[HITCH]").empty());
    const auto stats = LinesTagged("[STATS 1s]");
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_NE(stats[0].find(" | frames=5, maxFrame=0.0ms (hitches>=1ms: 0)"), std::string::npos) << stats[0];
    EXPECT_GT(frame_state().record.update_ticks, 0) << "raw ticks are still recorded";
}

// ---- Frame-time percentiles -----------------------------------------------------

// The numbers of a "[FRAMES]" line, in order; empty when it is not one.
std::vector<double> FramesFigures(const std::string& line) {
    double f[6];
    if (std::sscanf(line.c_str(),
                    "[FRAMES] frames=%lf, mean=%lfms, median=%lfms, p95=%lfms, p99=%lfms, 1%% low=%lffps", &f[0],
                    &f[1], &f[2], &f[3], &f[4], &f[5]) != 6)
        return {};
    return {f, f + 6};
}

TEST_F(FrameMonitorTest, FramesLineGivesTheIntervalsDistributionOnlyWhenAskedFor) {
    struct Case {
        bool percentiles;
        int32_t hitch_ms;
        std::vector<const char*> tags;  // report lines in order
    };
    const Case cases[] = {
        {false, 0, {}},
        {true, 0, {"[FRAMES] "}},
        {true, 50, {"[STATS 1s] ", "[FRAMES] "}},
        {false, 50, {"[STATS 1s] "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "percentiles=" << c.percentiles << " hitch=" << c.hitch_ms);
        ResetWorld();
        g_settings.log_frame_percentiles.store(c.percentiles);
        g_settings.log_hitch_ms.store(c.hitch_ms);
        g_settings.log_stats_interval_sec.store(1);
        g_tick_now = 1000;
        Update();  // starts the interval and the first frame
        for (int i = 0; i < 99; ++i) {
            g_perf_now += 10;  // ms, at one tick per ms
            Update();
        }
        g_perf_now += 100;  // one slow frame
        g_tick_now = 2000;
        Update();

        std::vector<std::string> report;
        for (const auto& line : g_lines)
            if (line.rfind("[STATS", 0) == 0 || line.rfind("[FRAMES]", 0) == 0) report.push_back(line);
        ASSERT_EQ(report.size(), c.tags.size());
        for (size_t i = 0; i < report.size(); ++i) EXPECT_EQ(report[i].rfind(c.tags[i], 0), 0u) << report[i];
        if (!c.percentiles) continue;
        const std::vector<double> f = FramesFigures(report.back());
        ASSERT_EQ(f.size(), 6u) << report.back();
        EXPECT_EQ(f[0], 100);
        EXPECT_NEAR(f[1], 10.90, 0.005);  // the mean is exact
        EXPECT_NEAR(f[2], 10.0, 10.0 * 0.037);
        EXPECT_NEAR(f[3], 10.0, 10.0 * 0.037);
        EXPECT_NEAR(f[4], 10.0, 10.0 * 0.037);
        EXPECT_NEAR(f[5], 10.0, 10.0 * 0.037);  // the slowest 1%: the 100 ms frame
        EXPECT_EQ(LinesTagged("[HITCH]").size(), c.hitch_ms == 50 ? 1u : 0u);
    }

    // An interval without frames writes no "[FRAMES]" line.
    g_lines.clear();
    g_tick_now = 3000;
    Update();
    EXPECT_TRUE(LinesTagged("[FRAMES]").empty());
}

TEST_F(FrameMonitorTest, AnnouncementSaysWhenPercentilesCannotBeWritten) {
    g_settings.log_frame_percentiles.store(true);
    g_settings.log_stats_interval_sec.store(0);
    frame_monitor_announce();
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].rfind("[WARN] log_frame_percentiles=1 has no effect", 0), 0u) << g_lines[0];
    g_lines.clear();
    g_settings.log_stats_interval_sec.store(10);
    frame_monitor_announce();
    g_settings.log_frame_percentiles.store(false);
    g_settings.log_stats_interval_sec.store(0);
    frame_monitor_announce();
    EXPECT_TRUE(g_lines.empty());
}

// ---- A/B comparison -----------------------------------------------------------

// Runs frames until the clock passes `until_ms`; each lasts `on_ms` while the
// patch is on and `off_ms` while it is off. Returns `enabled` per window, in
// the order the run set it.
std::vector<bool> AbFrames(uint64_t until_ms, int64_t on_ms, int64_t off_ms) {
    std::vector<bool> states;
    while (g_tick_now < until_ms) {
        const bool on = g_settings.enabled.load();
        if (states.empty() || states.back() != on) states.push_back(on);
        const int64_t ms = on ? on_ms : off_ms;
        Update();
        g_perf_now += ms;
        g_tick_now += static_cast<uint64_t>(ms);
    }
    return states;
}

class AbTest : public FrameMonitorTest {
protected:
    void SetUp() override {
        FrameMonitorTest::SetUp();
        g_settings.ab_test_sec.store(5);
        g_tick_now = 1000;
        frame_monitor_announce();
    }
    void TearDown() override {
        AbTestCancel();
        FrameMonitorTest::TearDown();
    }
    // The "[A/B] result" line after a shutdown's ending of the run.
    std::string ShutdownResult() {
        EXPECT_TRUE(AbTestCancel());
        AbTestRestore();
        AbTestWriteSummary("shutdown");
        const auto result = LinesTagged("[A/B] result");
        return result.empty() ? "" : result.back();
    }
};

TEST_F(AbTest, WindowsAlternateInPairsAndTheSavingIsFound) {
    ASSERT_EQ(LinesTagged("[A/B] on (ab_test_sec=5)").size(), 1u);
    // The patch saves 3 ms per frame; frame timing runs with hitch logging off.
    std::vector<int32_t> depth_while_off;
    g_game.body = [&](void*) {
        if (!g_settings.enabled.load()) depth_while_off.push_back(frame_state().input_update_depth);
    };
    const std::vector<bool> states = AbFrames(1000 + 5000 + 6 * 5000 + 500, 10, 13);
    // Warm-up on; then off, on | on, off | off, on.
    EXPECT_EQ(states, (std::vector<bool>{true, false, true, false, true}));
    ASSERT_FALSE(depth_while_off.empty());
    for (int32_t d : depth_while_off) EXPECT_EQ(d, 0) << "the patch is a pass-through while off";

    const auto pairs = LinesTagged("[A/B] windows=");
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_NE(pairs[0].find("95% interval needs 2 pairs (pairs=1)"), std::string::npos) << pairs[0];
    unsigned windows = 0, off_frames = 0, on_frames = 0;
    double off_median = 0, on_median = 0, diff = 0, lo = 0, hi = 0;
    ASSERT_EQ(std::sscanf(pairs[2].c_str(),
                          "[A/B] windows=%u, off: frames=%u, median=%lfms, p99=%*fms, 1%% low=%*ffps | on: "
                          "frames=%u, median=%lfms, p99=%*fms, 1%% low=%*ffps | on-off median=%lfms, 95%% "
                          "interval %lf..%lfms (pairs=3)",
                          &windows, &off_frames, &off_median, &on_frames, &on_median, &diff, &lo, &hi),
              8)
        << pairs[2];
    EXPECT_EQ(windows, 6u);
    // Three 5 s windows each, less the frame that spans each change.
    EXPECT_NEAR(off_frames, 3 * 5000 / 13, 6);
    EXPECT_NEAR(on_frames, 3 * 5000 / 10, 6);
    EXPECT_NEAR(off_median, 13.0, 13.0 * 0.037);
    EXPECT_NEAR(on_median, 10.0, 10.0 * 0.037);
    EXPECT_NEAR(diff, -3.0, 0.5);
    EXPECT_LT(hi, 0.0);
    EXPECT_LT(lo, diff);

    const std::string result = ShutdownResult();
    EXPECT_EQ(result.rfind("[A/B] result (shutdown): with the patch, median frame time was 2.", 0), 0u) << result;
    EXPECT_NE(result.find(" ms lower (95% interval "), std::string::npos) << result;
    EXPECT_EQ(LinesTagged("[A/B] summary: windows=6, ").size(), 1u);
    EXPECT_TRUE(g_settings.enabled.load()) << "a shutdown leaves the patch on, as before the run";
}

TEST_F(AbTest, NoSavingGivesNoDifference) {
    // Frames of 9, 10 and 11 ms in turn, whatever the state.
    int n = 0;
    while (g_tick_now < 1000 + 5000 + 8 * 5000 + 500) {
        const int64_t ms = 9 + (n++ % 3);
        Update();
        g_perf_now += ms;
        g_tick_now += static_cast<uint64_t>(ms);
    }
    EXPECT_EQ(LinesTagged("[A/B] windows=").size(), 4u);
    const std::string result = ShutdownResult();
    EXPECT_EQ(result.rfind("[A/B] result (shutdown): no difference detected (95% interval of on-off -", 0), 0u)
        << result;
}

TEST_F(AbTest, HostUpdateEndsTheRunAndItsValueStands) {
    for (bool host_value : {false, true}) {
        SCOPED_TRACE(host_value);
        ResetWorld();
        g_settings.ab_test_sec.store(5);
        g_tick_now = 1000;
        AbTestArm();
        AbFrames(1000 + 5000 + 2500, 10, 13);  // in the first, off window
        ASSERT_FALSE(g_settings.enabled.load());
        ASSERT_TRUE(AbTestCancel());
        g_settings.enabled.store(host_value);  // what ApplyHostConfig does next
        EXPECT_FALSE(AbTestActive());
        const std::vector<bool> states = AbFrames(1000 + 60000, 10, 13);
        EXPECT_EQ(states, std::vector<bool>{host_value});
        EXPECT_TRUE(LinesTagged("[A/B] windows=").empty());
        EXPECT_FALSE(AbTestCancel()) << "ended once";
    }
}

TEST_F(AbTest, HitchLinesPauseWhileTheRunLasts) {
    g_settings.log_hitch_ms.store(5);
    g_settings.log_stats_interval_sec.store(10);
    AbFrames(1000 + 5000 + 4 * 5000 + 500, 10, 13);
    EXPECT_TRUE(LinesTagged("[HITCH]").empty());
    const auto stats = LinesTagged("[STATS 10s]");
    ASSERT_FALSE(stats.empty());
    EXPECT_NE(stats[0].find("(hitches>=5ms: "), std::string::npos);
    EXPECT_EQ(stats[0].find("(hitches>=5ms: 0)"), std::string::npos) << "still counted: " << stats[0];
    AbTestCancel();
    AbTestRestore();
    AbFrames(g_tick_now + 100, 10, 13);
    EXPECT_FALSE(LinesTagged("[HITCH]").empty());
}

TEST_F(AbTest, FramesLinesDescribeThePatchAtWorkOnly) {
    g_settings.log_frame_percentiles.store(true);
    g_settings.log_stats_interval_sec.store(10);
    // Reports come from on-windows only: the 2nd and 6th window here.
    AbFrames(1000 + 5000 + 6 * 5000 + 500, 10, 13);
    const auto frames = LinesTagged("[FRAMES] ");
    ASSERT_GE(frames.size(), 2u);
    for (const std::string& line : frames) {
        const std::vector<double> f = FramesFigures(line);
        ASSERT_EQ(f.size(), 6u) << line;
        EXPECT_NEAR(f[1], 10.0, 0.01) << "no frame of the off-windows: " << line;
    }
}

TEST_F(AbTest, ShortRunsAndEmptyWindowsAreReportedAsSuch) {
    // Ended in the warm-up.
    AbFrames(1000 + 3000, 10, 13);
    EXPECT_EQ(ShutdownResult().rfind("[A/B] result: none; the run ended (shutdown) during its 5s warm-up.", 0), 0u);

    // One pair only.
    ResetWorld();
    g_settings.ab_test_sec.store(5);
    g_tick_now = 1000;
    AbTestArm();
    AbFrames(1000 + 5000 + 2 * 5000 + 500, 10, 13);
    EXPECT_EQ(ShutdownResult().rfind("[A/B] result: none; the run ended (shutdown) after 1 complete off/on pair(s)",
                                     0),
              0u);

    // The game stops calling its update for longer than a window: the
    // window without frames leaves its pair out.
    ResetWorld();
    g_settings.ab_test_sec.store(5);
    g_tick_now = 1000;
    AbTestArm();
    AbFrames(1000 + 5000 + 2500, 10, 13);  // in the first window, off
    while (!g_settings.enabled.load()) {   // up to the frame that begins the second
        Update();
        g_perf_now += 13;
        g_tick_now += 13;
    }
    g_tick_now += 6000;
    g_perf_now += 6000;
    Update();  // ends the second window, which counted no frame
    const auto left_out = LinesTagged("[A/B] pair 1 left out: a window had no frames (off=");
    EXPECT_EQ(left_out.size(), 1u);
    EXPECT_TRUE(LinesTagged("[A/B] windows=").empty());
}

TEST_F(AbTest, NotStartedWhenThePatchIsOff) {
    AbTestCancel();
    g_lines.clear();
    g_settings.enabled.store(false);
    AbTestArm();
    EXPECT_EQ(LinesTagged("[A/B] not started: the patch is switched off (enabled=0).").size(), 1u);
    EXPECT_FALSE(AbTestActive());
}

}  // namespace
