// Layers 1 and 2 in the stand-in game: the game's own input update casts
// rays, syncs physics and writes the cursor through the hooked methods.
#include <cstdlib>

#include "e2e_fixture.h"

namespace {

// One frame of a game that does more physics and cursor work than it needs.
constexpr const char* kBusyFrame =
    "3*sync_transforms, raycast, screen_ray 3 4, set_visible 1, set_lock_state 0";

class InputLayers : public E2e {
protected:
    HostConfig LayersOn() const {
        HostConfig r = Record();
        r.fix_physics_raycast = 1;
        r.fix_cursor_spam = 1;
        return r;
    }
    // Engine calls of the busy frame's methods during `frames` frames.
    struct Seen {
        uint32_t syncs, raycasts, screen_rays, visible, lock_state;
    };
    Seen RunFrames(int frames) {
        game.standin_clear_calls();
        EXPECT_EQ(game.standin_run_frames(frames), frames);
        return {Calls(SM_Physics_SyncTransforms), Calls(SM_Physics_RaycastNonAlloc_Ray),
                Calls(SM_Camera_ScreenPointToRay), Calls(SM_Cursor_set_visible), Calls(SM_Cursor_set_lockState)};
    }
};

TEST_F(InputLayers, LockedGameplaySkipsPhysicsAndMenusSyncOncePerFrame) {
    StartHost(LayersOn());
    EXPECT_EQ(Count("[READY] Installed and activated 37 optimization hooks."), 1u) << Dump();
    const int locked = LockedValue();
    ASSERT_EQ(game.standin_set_frame_script(kBusyFrame), 0);

    game.standin_set("cursor_lock_mode", locked);
    Seen s = RunFrames(4);
    EXPECT_EQ(s.syncs, 0u);
    EXPECT_EQ(s.raycasts, 0u);
    EXPECT_EQ(s.screen_rays, 0u);
    // The cursor is already visible and unlocked: every write is redundant.
    EXPECT_EQ(s.visible, 0u);
    EXPECT_EQ(s.lock_state, 0u);

    game.standin_set("cursor_lock_mode", locked + 1);
    s = RunFrames(4);
    EXPECT_EQ(s.syncs, 4u);
    EXPECT_EQ(s.raycasts, 4u);
    EXPECT_EQ(s.screen_rays, 4u);

    // A real change reaches the engine.
    game.standin_set("cursor_visible", 0);
    s = RunFrames(2);
    EXPECT_EQ(s.visible, 1u);
    EXPECT_EQ(game.standin_get("cursor_visible"), 1);
}

// In a host start the hooks exist with the Layers off, so the host can turn
// them on (and the patch off) while the game runs.
TEST_F(InputLayers, HostSwitchesTheLayersWhileTheGameRuns) {
    HostConfig r = Record();  // every Layer off
    StartHost(r);
    EXPECT_EQ(Count("[READY] Installed and activated 37 optimization hooks."), 1u) << Dump();
    game.standin_set("cursor_lock_mode", LockedValue());
    ASSERT_EQ(game.standin_set_frame_script(kBusyFrame), 0);

    struct Step {
        const char* name;
        int32_t enabled, physics, cursor;
        uint32_t syncs, raycasts, visible;  // over 2 frames
    };
    const Step steps[] = {
        {"layers off", 1, 0, 0, 6, 2, 2},
        {"layers on", 1, 1, 1, 0, 0, 0},
        {"physics only", 1, 1, 0, 0, 0, 2},
        {"patch off", 0, 1, 1, 6, 2, 2},
    };
    for (const Step& step : steps) {
        r.enabled = step.enabled;
        r.fix_physics_raycast = step.physics;
        r.fix_cursor_spam = step.cursor;
        ASSERT_EQ(patch.update(&r), 0) << step.name;
        const Seen s = RunFrames(2);
        EXPECT_EQ(s.syncs, step.syncs) << step.name;
        EXPECT_EQ(s.raycasts, step.raycasts) << step.name;
        EXPECT_EQ(s.visible, step.visible) << step.name;
    }
}

// Cursor writes from outside the input update (a UI thread, say) sample the
// focus themselves: after a change the next redundant write of each setter
// reaches the engine once.
TEST_F(InputLayers, CursorWritesOutsideTheUpdateFollowFocusChanges) {
    StartHost(LayersOn());
    using SetVisible = void (*)(bool, const void*);
    using SetLockState = void (*)(int32_t, const void*);
    const auto set_visible = reinterpret_cast<SetVisible>(game.standin_compiled(SM_Cursor_set_visible));
    const auto set_lock_state = reinterpret_cast<SetLockState>(game.standin_compiled(SM_Cursor_set_lockState));
    game.standin_clear_calls();

    set_visible(true, nullptr);  // first focus sample only records
    set_lock_state(0, nullptr);
    EXPECT_EQ(Calls(SM_Cursor_set_visible) + Calls(SM_Cursor_set_lockState), 0u);

    game.standin_set("focused", 0);
    set_visible(true, nullptr);
    set_visible(true, nullptr);
    set_lock_state(0, nullptr);
    set_lock_state(0, nullptr);
    EXPECT_EQ(Calls(SM_Cursor_set_visible), 1u);
    EXPECT_EQ(Calls(SM_Cursor_set_lockState), 1u);
}

}  // namespace
