// Layer 4 in the stand-in game: its input system hands mouse events to the
// game's hooked enqueue handler, and the game works through its ring at the
// end of each input update, as the real one does.
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "e2e_fixture.h"
#include "win_test_util.h"

namespace {

// The stand-in's unboxed InputEvent, as the game keeps it.
struct GameEvent {
    void* device;
    double time;
    int32_t type;
    float x, y, dx, dy;
    uint8_t replayed;
    uint8_t pad[3];
};
static_assert(sizeof(GameEvent) == 40);

// Three moves of the mouse, then the input system runs.
constexpr const char* kMenuMoves = "mouse 10 10 1 1, mouse 11 12 0.5 2, mouse 13 15 2 -1, input_system_update";

class MenuMouse : public E2e {
protected:
    HostConfig LayerOn() const {
        HostConfig r = Record();
        r.coalesce_menu_mouse = 1;
        return r;
    }
    // Events the game took from its ring during `frames` frames.
    int64_t Consumed(int frames) {
        const int64_t before = game.standin_counter("events_consumed");
        EXPECT_EQ(game.standin_run_frames(frames), frames);
        return game.standin_counter("events_consumed") - before;
    }
    GameEvent LastConsumed() {
        GameEvent e;
        std::memcpy(&e, game.standin_object("LastConsumedEvent"), sizeof e);
        return e;
    }
};

TEST_F(MenuMouse, MenuMovesReachTheGameAsOneEventAndLockedGameplayIsLeftAlone) {
    StartHost(LayerOn());
    EXPECT_EQ(Count("[READY] Installed and activated 37 optimization hooks."), 1u) << Dump();
    EXPECT_EQ(Count("[OK] Reflected RingBuffer layout: field=+0x18, array=+0x10, write=+0x18, read=+0x1C -> Layer 4 "
                    "active"),
              1u);
    EXPECT_EQ(Count("[WARN]"), 0u) << Dump();
    const int locked = LockedValue();
    ASSERT_EQ(game.standin_set_frame_script(kMenuMoves), 0);

    game.standin_set("cursor_lock_mode", locked + 1);
    EXPECT_EQ(Consumed(2), 2);
    GameEvent e = LastConsumed();
    EXPECT_EQ(e.device, game.standin_object("Mouse"));
    EXPECT_EQ(e.x, 13.0f);
    EXPECT_EQ(e.y, 15.0f);
    EXPECT_EQ(e.dx, 3.5f);
    EXPECT_EQ(e.dy, 2.0f);

    game.standin_set("cursor_lock_mode", locked);
    EXPECT_EQ(Consumed(2), 6);
    e = LastConsumed();
    EXPECT_EQ(e.x, 13.0f);
    EXPECT_EQ(e.dx, 2.0f);
    EXPECT_EQ(e.dy, -1.0f);
}

// Only runs of one device's moves merge.
TEST_F(MenuMouse, OtherEventsDevicesAndReplaysEndARun) {
    StartHost(LayerOn());
    struct Case {
        const char* name;
        const char* script;
        int64_t consumed;  // per frame
    };
    const Case cases[] = {
        {"two runs around a key", "mouse 1 1, mouse 2 2, key, mouse 3 3, mouse 4 4, input_system_update", 3},
        {"mouse and pen take turns", "mouse 1 1 1 1 0, mouse 2 2 1 1 1, mouse 3 3 1 1 0, input_system_update", 3},
        {"a replayed move between", "mouse 1 1, replayed_mouse 2 2, mouse 3 3, input_system_update", 3},
        {"a pen run after a mouse run", "2*mouse 1 1 1 1 0, 3*mouse 2 2 1 1 1, input_system_update", 2},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(game.standin_set_frame_script(c.script), 0) << c.name;
        EXPECT_EQ(Consumed(2), 2 * c.consumed) << c.name;
    }
}

// A host can switch the Layer (and the patch) while the game runs.
TEST_F(MenuMouse, HostSwitchesTheLayerWhileTheGameRuns) {
    HostConfig r = Record();  // Layer off: a host start installs the hooks anyway
    StartHost(r);
    EXPECT_EQ(Count("[READY] Installed and activated 37 optimization hooks."), 1u) << Dump();
    ASSERT_EQ(game.standin_set_frame_script(kMenuMoves), 0);
    struct Step {
        const char* name;
        int32_t enabled, layer;
        int64_t consumed;  // over 2 frames
    };
    const Step steps[] = {
        {"layer off", 1, 0, 6},
        {"layer on", 1, 1, 2},
        {"patch off", 0, 1, 6},
        {"patch on again", 1, 1, 2},
    };
    for (const Step& step : steps) {
        r.enabled = step.enabled;
        r.coalesce_menu_mouse = step.layer;
        ASSERT_EQ(patch.update(&r), 0) << step.name;
        EXPECT_EQ(Consumed(2), step.consumed) << step.name;
    }
}

// Cursors with names that tell nothing: the first enqueue shows which one is
// written, and that frame's moves are merged already.
TEST_F(MenuMouse, UnnamedCursorsAreLearntFromTheFirstEnqueue) {
    ASSERT_EQ(game.standin_rename_field("qvapp.Game.Input", "RingBuffer`1", "writeIndex", "head"), 0);
    ASSERT_EQ(game.standin_rename_field("qvapp.Game.Input", "RingBuffer`1", "readIndex", "tail"), 0);
    StartHost(LayerOn());
    EXPECT_EQ(Count("[INFO] Reflected RingBuffer structure (field=+0x18, array=+0x10, cursors=+0x18/+0x1C); will "
                    "auto-confirm write/read cursors on first input enqueue"),
              1u)
        << Dump();
    EXPECT_EQ(Count("[OK] RingBuffer cursors"), 0u);
    ASSERT_EQ(game.standin_set_frame_script(kMenuMoves), 0);
    EXPECT_EQ(Consumed(1), 1);
    EXPECT_EQ(Count("[OK] RingBuffer cursors dynamically confirmed on enqueue: array=+0x10, write=+0x18, "
                    "read=+0x1C -> Layer 4 active"),
              1u)
        << Dump();
    EXPECT_EQ(Consumed(3), 3);
    EXPECT_EQ(Count("[OK] RingBuffer cursors"), 1u);
}

// A start whose reflection fails keeps nothing of the previous start's
// layout: with the input system hooked for timing, the moves stay apart.
TEST_F(MenuMouse, FailedReflectionInALaterStartKeepsTheLayerOff) {
    HostConfig r = LayerOn();
    r.log_hitch_ms = 100000;  // InputSystem.Update hooked whatever the layout
    StartHost(r);
    ASSERT_EQ(game.standin_set_frame_script(kMenuMoves), 0);
    EXPECT_EQ(Consumed(1), 1);
    ASSERT_EQ(patch.shutdown(), 0);

    ASSERT_EQ(game.standin_rename_field("qvapp.Game.Input", "InputManager", "inputEventRingBuffer", "events"), 0);
    ClearLines();
    StartHost(r);
    EXPECT_EQ(Count("[READY] Installed and activated 37 optimization hooks."), 1u) << Dump();
    EXPECT_EQ(LevelOf("[WARN] Could not inspect inputEventRingBuffer field; Layer 4 disabled"), 1) << Dump();
    EXPECT_EQ(Consumed(2), 6);
}

// The frame's events and input-system time feed the "[HITCH]" line.
TEST_F(MenuMouse, HitchLineCountsTheFramesEvents) {
    HostConfig r = LayerOn();
    r.log_hitch_ms = 50;
    StartHost(r);
    // This thread's frame record may still hold an earlier test's last frame.
    ASSERT_EQ(game.standin_run_frames(1), 1);
    ClearLines();
    // Frame 3 is slow; the next frame's start reports it.
    ASSERT_EQ(game.standin_set_frame_script("@3 3*mouse 1 1 1 1, input_system_update, @3 sleep 60"), 0);
    ASSERT_EQ(game.standin_run_frames(3), 3);
    EXPECT_EQ(Count("| pkts=3, locked=0"), 1u) << Dump();
}

// The report line adds up what was merged.
TEST_F(MenuMouse, StatsLineShowsTheMergedMoves) {
    HostConfig r = LayerOn();
    r.log_stats_interval_sec = 1;
    r.log_hitch_ms = 100000;  // a report every interval, even with nothing counted
    StartHost(r);
    const std::string tag = "coalesced menu=";
    auto reported = [&] {
        uint64_t sum = 0;
        size_t lines = 0;
        for (const std::string& line : Lines()) {
            if (line.rfind("[STATS 1s]", 0) != 0) continue;
            ++lines;
            const size_t at = line.find(tag);
            if (at != std::string::npos) sum += std::strtoull(line.c_str() + at + tag.size(), nullptr, 10);
        }
        return std::make_pair(lines, sum);
    };
    // Frames keep the report clock going. The first report also takes what
    // earlier tests in this process left in the counters.
    ASSERT_EQ(game.standin_set_frame_script("input_system_update"), 0);
    ASSERT_TRUE(WaitUntil([&] { return game.standin_run_frames(1) == 1 && reported().first > 0; }, 20000)) << Dump();
    ClearLines();

    ASSERT_EQ(game.standin_set_frame_script(kMenuMoves), 0);
    ASSERT_EQ(game.standin_run_frames(5), 5);  // 2 merged in each
    ASSERT_EQ(game.standin_set_frame_script("input_system_update"), 0);
    WaitUntil([&] { return game.standin_run_frames(1) == 1 && reported().second >= 10; }, 20000);
    EXPECT_EQ(reported().second, 10u) << Dump();
}


// The game types the handler's two parameters. A float and a double reach
// the handler bit for bit through the hook, the patch on or off.
TEST_F(MenuMouse, AHandlerOfOtherParameterTypesGetsThemBitForBit) {
    const char* const ns = "qvapp.Game.Input";
    const int id = SM_InputManager_OnInputSystemEvent_FloatDouble;
    ASSERT_EQ(game.standin_remove_method(ns, "InputManager", "OnInputSystemEvent", 2), 0);
    void* const code = game.standin_compiled(id);
    ASSERT_NE(game.standin_add_method(ns, "InputManager", "OnInputSystemEvent", "System.Single,System.Double",
                                      "System.Void", code),
              nullptr);
    HostConfig r = LayerOn();
    StartHost(r);
    EXPECT_EQ(Count("[READY] Installed and activated 37 optimization hooks."), 1u) << Dump();
    EXPECT_EQ(Count("not hooked"), 0u) << Dump();

    constexpr uint32_t kFloatBits = 0x7FA00001;  // signalling NaNs: a conversion would quiet them
    constexpr uint64_t kDoubleBits = 0x7FF4000000000001;
    float first;
    double second;
    std::memcpy(&first, &kFloatBits, sizeof first);
    std::memcpy(&second, &kDoubleBits, sizeof second);
    void* const manager = game.standin_object("InputManager");
    const auto method = reinterpret_cast<const void*>(uintptr_t{0x0000123456789ABC});
    for (const int32_t enabled : {1, 0}) {
        SCOPED_TRACE(enabled ? "patch on" : "patch off");
        r.enabled = enabled;
        ASSERT_EQ(patch.update(&r), 0);
        game.standin_clear_calls();
        reinterpret_cast<void (*)(void*, float, double, const void*)>(code)(manager, first, second, method);
        const StandinCallRecord& seen = *game.standin_calls(id);
        ASSERT_EQ(seen.count, 1u);
        EXPECT_EQ(seen.args[0], reinterpret_cast<uintptr_t>(manager));
        EXPECT_EQ(seen.args[1], kFloatBits);
        EXPECT_EQ(seen.args[2], kDoubleBits);
        EXPECT_EQ(seen.args[3], reinterpret_cast<uintptr_t>(method));
    }
}

}  // namespace
