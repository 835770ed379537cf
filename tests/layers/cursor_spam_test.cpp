// Layer 2 through the real frame monitor and sample_focus: the fake engine's
// cursor getters report the current value, its setters record each write.
#include <gtest/gtest.h>

#include <vector>

#include "config/settings.h"
#include "fake_game.h"
#include "il2cpp/method_slots.h"
#include "layers/cursor_spam.h"
#include "frame/frame_state.h"
#include "frame/patch_stats.h"
#include "stats_reset.h"

namespace {

struct Cursor {
    uint8_t visible = 1;
    int32_t lock_state = 0;
    std::vector<uint8_t> visible_writes;
    std::vector<int32_t> lock_writes;
    const void* method = nullptr;
};
Cursor g_cursor;
int g_method_info;

uint8_t EngineGetVisible(const void*) { return g_cursor.visible; }
int32_t EngineGetLockState(const void*) { return g_cursor.lock_state; }
void EngineSetVisible(uint8_t value, const void* method) {
    g_cursor.visible_writes.push_back(value);
    g_cursor.method = method;
    g_cursor.visible = value != 0;
    g_perf_now += 25;  // the engine's work, seen by the timing
}
void EngineSetLockState(int32_t value, const void* method) {
    g_cursor.lock_writes.push_back(value);
    g_cursor.method = method;
    g_cursor.lock_state = value;
    g_perf_now += 25;
}

void SetVisible(uint8_t value) { Cursor_set_visible_Detour(value, &g_method_info); }
void SetLockState(int32_t value) { Cursor_set_lockState_Detour(value, &g_method_info); }

class CursorLayer : public ::testing::Test {
protected:
    void SetUp() override {
        ResetFakeWorld();
        g_cursor = Cursor{};
        g_slots[HookRow::Cursor_set_visible] = reinterpret_cast<void*>(&EngineSetVisible);
        g_slots[HookRow::Cursor_set_lockState] = reinterpret_cast<void*>(&EngineSetLockState);
        g_methods.Cursor_get_visible = reinterpret_cast<void*>(&EngineGetVisible);
        g_methods.Cursor_get_lockState = reinterpret_cast<void*>(&EngineGetLockState);
    }
};

TEST_F(CursorLayer, WritesOfTheCurrentValueAreDroppedOthersPassUnchanged) {
    SetVisible(1);       // already visible
    SetVisible(2);       // any non-zero byte is true
    SetVisible(0);       // a change
    SetLockState(0);     // already 0
    SetLockState(2);     // a change
    SetLockState(2);
    EXPECT_EQ(g_cursor.visible_writes, (std::vector<uint8_t>{0}));
    EXPECT_EQ(g_cursor.lock_writes, (std::vector<int32_t>{2}));
    EXPECT_EQ(g_cursor.method, &g_method_info);
    EXPECT_EQ(stat_pending(Stat::cursor_visible_skipped), 2u);
    EXPECT_EQ(stat_pending(Stat::cursor_lock_skipped), 2u);

    // A non-canonical true reaches the engine as it was passed.
    g_cursor.visible = 0;
    SetVisible(2);
    EXPECT_EQ(g_cursor.visible_writes.back(), 2);
}

// The first focus sample only records; each later change lets the next write
// of each setter through once, even when it repeats the current value.
TEST_F(CursorLayer, AFocusChangeLetsTheNextWriteOfEachSetterThroughOnce) {
    SetVisible(1);  // first sample: no force
    SetLockState(0);
    EXPECT_TRUE(g_cursor.visible_writes.empty());
    EXPECT_TRUE(g_cursor.lock_writes.empty());

    g_game.focused = 0;
    SetVisible(1);  // samples the change and consumes its own flag
    SetVisible(1);
    SetLockState(0);  // its flag is still armed
    SetLockState(0);
    EXPECT_EQ(g_cursor.visible_writes, (std::vector<uint8_t>{1}));
    EXPECT_EQ(g_cursor.lock_writes, (std::vector<int32_t>{0}));
    EXPECT_EQ(stat_pending(Stat::cursor_visible_skipped), 2u);
    EXPECT_EQ(stat_pending(Stat::cursor_lock_skipped), 2u);
}

// Inside the input update the frame monitor samples focus; the setters do
// not ask again, and still see the flags it raised.
TEST_F(CursorLayer, InsideTheInputUpdateTheFrameMonitorsFocusSampleCounts) {
    RunInputUpdate([] {});
    g_game.focused = 0;
    int focus_calls_in_setters = -1;
    RunInputUpdate([&] {
        const int before = g_game.focus_calls;
        SetVisible(1);
        SetVisible(1);
        focus_calls_in_setters = g_game.focus_calls - before;
    });
    EXPECT_EQ(focus_calls_in_setters, 0);
    EXPECT_EQ(g_cursor.visible_writes, (std::vector<uint8_t>{1}));
    EXPECT_EQ(stat_pending(Stat::cursor_visible_skipped), 1u);
}

TEST_F(CursorLayer, MissingGetterAlwaysPassesAndLeavesItsFlagArmed) {
    g_methods.Cursor_get_visible = nullptr;
    SetLockState(0);  // first focus sample
    g_game.focus_calls = 0;
    g_game.focused = 0;
    SetVisible(1);
    SetVisible(1);
    EXPECT_EQ(g_cursor.visible_writes.size(), 2u);
    EXPECT_EQ(g_game.focus_calls, 0) << "without its getter the setter does not sample focus";
    EXPECT_EQ(stat_pending(Stat::cursor_visible_skipped), 0u);
    // The other setter still filters, and samples the change itself.
    SetLockState(0);
    EXPECT_EQ(g_cursor.lock_writes.size(), 1u);
    EXPECT_FALSE(t_frame_state.focus_watch.force_cursor_lock_state);
    EXPECT_TRUE(t_frame_state.focus_watch.force_cursor_visible);
}

// Passed-through writes are timed into the frame record whenever hitch
// logging is on, also with the Layer or the whole patch off.
TEST_F(CursorLayer, PassedThroughWritesAreTimedWhileHitchLoggingIsOn) {
    struct Case {
        const char* name;
        bool enabled, layer;
        int32_t hitch_ms;
        uint32_t calls;  // timed writes: both setters pass unless filtered
    };
    const Case cases[] = {
        {"layer on", true, true, 1000, 1},
        {"layer off", true, false, 1000, 2},
        {"patch off", false, true, 1000, 2},
        {"hitch logging off", true, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_settings.enabled.store(c.enabled);
        g_settings.fix_cursor_spam.store(c.layer);
        g_settings.log_hitch_ms.store(c.hitch_ms);
        SetVisible(1);    // redundant
        SetLockState(1);  // a change
        EXPECT_EQ(t_frame_state.frame_cursor_calls, c.calls);
        EXPECT_EQ(t_frame_state.frame_cursor_ticks, int64_t{25} * c.calls);
        if (c.hitch_ms == 0) {
            EXPECT_EQ(g_perf_reads, 0);
        }
    }
}

}  // namespace
