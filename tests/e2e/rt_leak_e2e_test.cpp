// Layer 8 in the stand-in game: the three components' teardowns, with the
// texture fields learnt from the runtime's field types.
#include "e2e_fixture.h"

namespace {

class RtLeakLayer : public E2e {
protected:
    HostConfig LayerOn() const {
        HostConfig r = Record();
        r.fix_rt_leak = 1;
        return r;
    }
    uint32_t Destroys() { return game.standin_calls(SM_Object_Destroy)->count; }
    // Runs one frame whose only step is `op`; returns Object.Destroy calls.
    uint32_t Teardown(const char* op, int64_t mode) {
        game.standin_set("rt_teardown", mode);
        EXPECT_EQ(game.standin_set_frame_script(op), 0);
        game.standin_clear_calls();
        EXPECT_EQ(game.standin_run_frames(1), 1);
        return Destroys();
    }
};

TEST_F(RtLeakLayer, DroppedTexturesAreDestroyedOnceAndKeptOrDestroyedOnesAreLeftAlone) {
    StartHost(LayerOn());
    EXPECT_EQ(Count("[OK] Reflected C2DVideoPlayer RenderTexture fields: count=2 (first=+0x20)"), 1u) << Dump();
    EXPECT_EQ(Count("[OK] Reflected GenericMeshVideoPlayer RenderTexture fields: count=1 (first=+0x20)"), 1u);
    EXPECT_EQ(Count("[OK] Reflected JudgementLineMeshEffect RenderTexture fields: count=2 (first=+0x18)"), 1u);

    // The game keeps its textures: nothing to do.
    EXPECT_EQ(Teardown("c2d_destroy", 1), 0u);
    // The game destroys them itself: the Layer adds no second destroy.
    EXPECT_EQ(Teardown("mesh_destroy", 2), 1u);
    // The game drops them: the Layer destroys both.
    EXPECT_EQ(Teardown("c2d_destroy", 0), 2u);
    const void* rt0 = game.standin_object("RenderTexture0");
    const void* rt1 = game.standin_object("RenderTexture1");
    const uint64_t last = game.standin_calls(SM_Object_Destroy)->args[0];
    EXPECT_TRUE(last == reinterpret_cast<uint64_t>(rt0) || last == reinterpret_cast<uint64_t>(rt1));
    EXPECT_EQ(Count("[OK] Layer 8 active: destroyed 2 leaked native RenderTexture(s) in C2DVideoPlayer.OnDestroy"),
              1u)
        << Dump();
    EXPECT_EQ(Teardown("judgement_disable", 0), 2u);
    EXPECT_EQ(Count("[OK] Layer 8 active"), 1u);
}

TEST_F(RtLeakLayer, WithoutObjectDestroyNoTeardownIsHooked) {
    ASSERT_EQ(game.standin_remove_method("UnityEngine", "Object", "Destroy", 1), 0);
    StartHost(LayerOn());
    EXPECT_EQ(Count("[READY] Installed and activated 34 optimization hooks."), 1u) << Dump();
    EXPECT_EQ(Teardown("c2d_destroy", 0), 0u);
    EXPECT_EQ(Count("Layer 8"), 0u);
}

}  // namespace
