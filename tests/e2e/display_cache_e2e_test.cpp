// Layer 3 in the stand-in game: the game reads the display, the screen and
// the platform inside its input update through the hooked getters; the
// engine's methods record every call that reaches them.
#include "e2e_fixture.h"

namespace {

// Each frame the game asks three times for everything.
constexpr const char* kReadingFrame = "3*display, 3*screen, 3*platform";

class DisplayCacheLayer : public E2e {
protected:
    HostConfig LayerOn() const {
        HostConfig r = Record();
        r.cache_display_metrics = 1;
        r.display_cache_refresh_ms = 10000;
        return r;
    }
    void RunFrames(int frames) {
        game.standin_clear_calls();
        ASSERT_EQ(game.standin_run_frames(frames), frames);
    }
};

TEST_F(DisplayCacheLayer, ReadsInsideTheUpdateAreServedFromTheCache) {
    StartHost(LayerOn());
    EXPECT_EQ(Count("[READY] Installed and activated 37 optimization hooks."), 1u) << Dump();
    ASSERT_EQ(game.standin_set_frame_script(kReadingFrame), 0);

    RunFrames(5);
    // The refresh samples the screen once per frame; the game's own reads
    // never reach the engine. The native size is read at the first frame and
    // at most once per frame after it.
    EXPECT_EQ(Calls(SM_Screen_get_width), 5u);
    EXPECT_EQ(Calls(SM_Screen_get_height), 5u);
    EXPECT_GE(Calls(SM_Display_get_main), 1u);
    EXPECT_LE(Calls(SM_Display_get_main), 5u);
    EXPECT_EQ(Calls(SM_Display_get_systemWidth), Calls(SM_Display_get_main));
    // The first platform read fills the cache.
    EXPECT_EQ(Calls(SM_Application_get_platform), 1u);

    // A resize re-reads the main display and its native size at the next
    // input update, however fresh the cached size is.
    game.standin_set("screen_width", 1280);
    RunFrames(1);
    EXPECT_EQ(Calls(SM_Display_get_main), 1u);
    EXPECT_EQ(Calls(SM_Display_get_systemWidth), 1u);
    EXPECT_EQ(Calls(SM_Display_get_systemHeight), 1u);
    EXPECT_EQ(Calls(SM_Application_get_platform), 0u);

    // A call from outside the input update reaches the engine.
    using StaticGetter = int32_t (*)(const void*);
    const auto screen_width = reinterpret_cast<StaticGetter>(game.standin_compiled(SM_Screen_get_width));
    const auto platform = reinterpret_cast<StaticGetter>(game.standin_compiled(SM_Application_get_platform));
    game.standin_set("screen_width", 1024);
    game.standin_set("platform", 7);
    game.standin_clear_calls();
    EXPECT_EQ(screen_width(nullptr), 1024);
    EXPECT_EQ(platform(nullptr), 7);
    EXPECT_EQ(Calls(SM_Screen_get_width), 1u);
    EXPECT_EQ(Calls(SM_Application_get_platform), 1u);
}

// In a host start the getters are hooked with the Layer off; switching it
// on and off at run time starts and stops the serving and the refresh.
TEST_F(DisplayCacheLayer, HostSwitchesTheLayerWhileTheGameRuns) {
    HostConfig r = Record();  // every Layer off
    StartHost(r);
    EXPECT_EQ(Count("[READY] Installed and activated 37 optimization hooks."), 1u) << Dump();
    ASSERT_EQ(game.standin_set_frame_script(kReadingFrame), 0);

    struct Step {
        const char* name;
        int32_t enabled, layer;
        uint32_t screen_width_calls, platform_calls;  // over 2 frames
    };
    const Step steps[] = {
        {"layer off", 1, 0, 6, 6},
        {"layer on", 1, 1, 2, 0},  // the platform was cached by the calls before
        {"patch off", 0, 1, 6, 6},
    };
    for (const Step& step : steps) {
        r.enabled = step.enabled;
        r.cache_display_metrics = step.layer;
        ASSERT_EQ(patch.update(&r), 0) << step.name;
        RunFrames(2);
        EXPECT_EQ(Calls(SM_Screen_get_width), step.screen_width_calls) << step.name;
        EXPECT_EQ(Calls(SM_Application_get_platform), step.platform_calls) << step.name;
    }
}

}  // namespace
