// Layer 7 in the stand-in game: the game assigns video targets, prepares and
// plays its video player and sets its blur through the hooked methods.
#include "e2e_fixture.h"

namespace {

class VideoLayer : public E2e {
protected:
    HostConfig LayerOn() const {
        HostConfig r = Record();
        r.optimize_video_player = 1;
        r.video_rt_cap_to_screen = 1;
        r.reduce_post_process_blur = 1;
        return r;
    }
    const StandinCallRecord& Calls(int id) { return *game.standin_calls(id); }
    void RunScript(const char* script) {
        ASSERT_EQ(game.standin_set_frame_script(script), 0) << script;
        game.standin_clear_calls();
        ASSERT_EQ(game.standin_run_frames(1), 1);
    }
};

TEST_F(VideoLayer, VideoTargetsAreShrunkToTheScreenAndTheHeightLimit) {
    HostConfig r = LayerOn();
    StartHost(r);
    EXPECT_EQ(Count("[READY] Installed and activated 37 optimization hooks."), 1u) << Dump();
    EXPECT_EQ(Count("already hooked externally"), 0u) << Dump();

    struct Step {
        const char* name;
        int32_t max_height;
        const char* script;
        int64_t width, height;  // what the game's set_targetTexture saw
        const char* line;       // null: nothing capped
    };
    const Step steps[] = {
        {"larger than the 1920x1080 screen", 0, "video_target 0", 1920, 1080,
         "[INFO] Layer 7A: capped VideoPlayer RenderTexture 2560x1440 -> 1920x1080 (screen=1920x1080, maxH=0)"},
        {"fits the screen", 0, "video_target 1", 1920, 1080, nullptr},
        {"height limit", 720, "video_target 1", 1280, 720,
         "[INFO] Layer 7A: capped VideoPlayer RenderTexture 1920x1080 -> 1280x720 (screen=1920x1080, maxH=720)"},
        {"no target", 720, "video_target 9", 0, 0, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        r.video_rt_max_height = step.max_height;
        ASSERT_EQ(patch.update(&r), 0);
        ClearLines();
        RunScript(step.script);
        const StandinCallRecord& target = Calls(SM_VideoPlayer_set_targetTexture);
        EXPECT_EQ(target.count, 1u);
        EXPECT_EQ(target.extra[0], step.width);
        EXPECT_EQ(target.extra[1], step.height);
        EXPECT_EQ(Calls(SM_RenderTexture_Release).count, step.line ? 1u : 0u);
        EXPECT_EQ(Count("Layer 7A"), step.line ? 1u : 0u) << Dump();
        if (step.line) {
            EXPECT_EQ(Count(step.line), 1u) << Dump();
        }
    }
}

TEST_F(VideoLayer, FrameDroppingIsSwitchedOnBeforePrepareAndPlay) {
    StartHost(LayerOn());
    RunScript("video_prepare");
    EXPECT_EQ(Calls(SM_VideoPlayer_set_skipOnDrop).count, 1u);
    EXPECT_EQ(Calls(SM_VideoPlayer_set_skipOnDrop).args[1], 1u);
    EXPECT_EQ(Calls(SM_VideoPlayer_Prepare).count, 1u);
    EXPECT_EQ(game.standin_get("skip_on_drop"), 1);

    RunScript("video_play");  // already on: no second write
    EXPECT_EQ(Calls(SM_VideoPlayer_get_skipOnDrop).count, 1u);
    EXPECT_EQ(Calls(SM_VideoPlayer_set_skipOnDrop).count, 0u);
    EXPECT_EQ(Calls(SM_VideoPlayer_Play).count, 1u);
}

// The blur request reaches the game's method with the ordinary variant while
// the downgrade is on; a host switches it at run time.
TEST_F(VideoLayer, HighQualityBlurIsDowngradedWhileSwitchedOn) {
    HostConfig r = Record();  // every Layer off: the hooks exist all the same
    StartHost(r);
    EXPECT_EQ(Count("already hooked externally"), 0u) << Dump();
    struct Step {
        const char* name;
        int32_t blur;
        const char* script;
        int64_t high_quality;  // what the game's SetBlur saw
    };
    const Step steps[] = {
        {"downgrade off", 0, "set_blur 1", 1},
        {"downgrade on", 1, "set_blur 1", 0},
        {"ordinary request", 1, "set_blur 0", 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        r.reduce_post_process_blur = step.blur;
        ASSERT_EQ(patch.update(&r), 0);
        RunScript(step.script);
        const StandinCallRecord& blur = Calls(SM_RuntimeRendererFeaturesAccess_SetBlur);
        EXPECT_EQ(blur.count, 1u);
        EXPECT_EQ(blur.extra[0], step.high_quality);
        EXPECT_EQ(blur.args[1], 1u) << "the other arguments pass unchanged";
        EXPECT_EQ(blur.args[2], 0x3F800000u);  // 1.0f
    }
}

// Without the video module the video rows are neither created nor counted.
TEST_F(VideoLayer, NoVideoModuleNoVideoHooks) {
    game.standin_set_image_present("UnityEngine.VideoModule.dll", 0);
    StartHost(LayerOn());
    EXPECT_EQ(Count("[READY] Installed and activated 34 optimization hooks."), 1u) << Dump();
    RunScript("video_target 0, set_blur 1");
    EXPECT_EQ(Calls(SM_VideoPlayer_set_targetTexture).extra[0], 2560);
    EXPECT_EQ(Calls(SM_RuntimeRendererFeaturesAccess_SetBlur).extra[0], 0);
}

}  // namespace
