// Layer 9 in the stand-in game: the game's FMOD set-up call through the
// hooked wrapper method.
#include "e2e_fixture.h"

namespace {

class FmodDspLayer : public E2e {
protected:
    const StandinCallRecord& Mixer() { return *game.standin_calls(SM_FMOD_System_setDSPBufferSize); }
};

TEST_F(FmodDspLayer, TheGamesMixerGetsTheConfiguredBufferSizeUntilTheHostTurnsThePatchOff) {
    HostConfig r = Record();
    r.fmod_dsp_buffer_length = 512;
    StartHost(r);
    ASSERT_EQ(game.standin_set_frame_script("@1 fmod_dsp 1024 4"), 0);
    game.standin_set("fmod_result", 0);
    ASSERT_EQ(game.standin_run_frames(1), 1);
    ASSERT_EQ(Mixer().count, 1u);
    EXPECT_EQ(Mixer().args[0], reinterpret_cast<uint64_t>(game.standin_object("FMODSystem")));
    EXPECT_EQ(Mixer().args[1], 512u);
    EXPECT_EQ(Mixer().args[2], 4u);
    EXPECT_EQ(Count("[OK] Layer 9: FMOD.System.setDSPBufferSize overridden: 1024x4 -> 512x4"), 1u) << Dump();

    r.enabled = 0;
    ASSERT_EQ(patch.update(&r), 0);
    game.standin_clear_calls();
    ASSERT_EQ(game.standin_set_frame_script("fmod_dsp 1024 4"), 0);
    ASSERT_EQ(game.standin_run_frames(1), 1);
    ASSERT_EQ(Mixer().count, 1u);
    EXPECT_EQ(Mixer().args[1], 1024u);
    EXPECT_EQ(Count("[INFO] Layer 9: FMOD.System.setDSPBufferSize called (1024x4, vanilla preserved)"), 1u)
        << Dump();
}

// Without the audio wrapper's image there is no hook and no Layer 9 line.
TEST_F(FmodDspLayer, NoHookWithoutTheAudioImage) {
    game.standin_set_image_present("FMODUnity.dll", 0);
    HostConfig r = Record();
    r.fmod_dsp_buffer_length = 512;
    StartHost(r);
    ASSERT_EQ(game.standin_set_frame_script("fmod_dsp 1024 4"), 0);
    ASSERT_EQ(game.standin_run_frames(1), 1);
    EXPECT_EQ(Mixer().args[1], 1024u);
    EXPECT_EQ(Count("Layer 9: FMOD"), 0u) << Dump();
    EXPECT_EQ(Count("[READY] Installed and activated 36 optimization hooks."), 1u) << Dump();
}

}  // namespace
