// Layer 7 in the stand-in game: the game assigns video targets, prepares and
// plays its video player and sets its blur through the hooked methods.
#include <cstring>
#include <string>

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

// The game types SetBlur's first two parameters as it likes. Whatever they
// are, they reach its method bit for bit through the hook, with the
// downgrade on or off; only a true third argument turns false, and only
// while the downgrade is on (switched at run time).
struct BlurShape {
    const char* name;
    int id;             // the stand-in's method of this shape
    const char* params;
    void (*call)(void* code, void* self, bool high_quality, const void* method);
    uint64_t first, second;  // as that method records them
};

constexpr uint64_t kPointerA = 0x00007FFE12345678, kPointerB = 0xFEDCBA9876543210;
constexpr uint32_t kFloatBits = 0x7FA00001;  // a signalling NaN: a conversion would quiet it
constexpr uint32_t kIntBits = 0x89ABCDEF;

float FloatOf(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

void CallPointers(void* code, void* self, bool high_quality, const void* method) {
    reinterpret_cast<void (*)(void*, void*, void*, bool, const void*)>(code)(
        self, reinterpret_cast<void*>(kPointerA), reinterpret_cast<void*>(kPointerB), high_quality, method);
}
void CallFloatInt(void* code, void* self, bool high_quality, const void* method) {
    reinterpret_cast<void (*)(void*, float, int32_t, bool, const void*)>(code)(
        self, FloatOf(kFloatBits), static_cast<int32_t>(kIntBits), high_quality, method);
}
void CallIntFloat(void* code, void* self, bool high_quality, const void* method) {
    reinterpret_cast<void (*)(void*, int32_t, float, bool, const void*)>(code)(
        self, static_cast<int32_t>(kIntBits), FloatOf(kFloatBits), high_quality, method);
}

const BlurShape kBlurShapes[] = {
    {"PointerPointerBool", SM_RuntimeRendererFeaturesAccess_SetBlur_Pointers,
     "qvapp.Game.Common.Rendering.RenderData,UnityEngine.Material,System.Boolean", &CallPointers, kPointerA,
     kPointerB},
    {"FloatIntBool", SM_RuntimeRendererFeaturesAccess_SetBlur_FloatInt, "System.Single,System.Int32,System.Boolean",
     &CallFloatInt, kFloatBits, kIntBits},
    {"IntFloatBool", SM_RuntimeRendererFeaturesAccess_SetBlur_IntFloat, "System.Int32,System.Single,System.Boolean",
     &CallIntFloat, kIntBits, kFloatBits},
};

class BlurShapes : public VideoLayer, public ::testing::WithParamInterface<BlurShape> {};

TEST_P(BlurShapes, EveryArgumentArrivesBitForBitAndOnlyTheBooleanChanges) {
    const BlurShape& shape = GetParam();
    const char* const ns = "qvapp.Game.Common.Rendering";
    ASSERT_EQ(game.standin_remove_method(ns, "RuntimeRendererFeaturesAccess", "SetBlur", 3), 0);
    void* const code = game.standin_compiled(shape.id);
    ASSERT_NE(game.standin_add_method(ns, "RuntimeRendererFeaturesAccess", "SetBlur", shape.params, "System.Void",
                                      code),
              nullptr);
    HostConfig r = Record();  // every Layer off: a host start installs the row all the same
    StartHost(r);
    EXPECT_EQ(Count("[READY] Installed and activated 37 optimization hooks."), 1u) << Dump();
    EXPECT_EQ(Count("not hooked"), 0u) << Dump();

    void* const self = game.standin_object("RuntimeRendererFeaturesAccess");
    const auto method = reinterpret_cast<const void*>(uintptr_t{0x0000123456789ABC});
    struct Step {
        const char* name;
        int32_t downgrade;
        bool high_quality;
        uint64_t passed;  // the boolean the game's method gets
    };
    const Step steps[] = {
        {"downgrade off, high quality", 0, true, 1},
        {"downgrade off, ordinary", 0, false, 0},
        {"downgrade on, high quality", 1, true, 0},
        {"downgrade on, ordinary", 1, false, 0},
        {"downgrade off again", 0, true, 1},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        r.reduce_post_process_blur = step.downgrade;
        ASSERT_EQ(patch.update(&r), 0);
        game.standin_clear_calls();
        shape.call(code, self, step.high_quality, method);
        const StandinCallRecord& seen = Calls(shape.id);
        ASSERT_EQ(seen.count, 1u);
        EXPECT_EQ(seen.args[0], reinterpret_cast<uintptr_t>(self));
        EXPECT_EQ(seen.args[1], shape.first);
        EXPECT_EQ(seen.args[2], shape.second);
        EXPECT_EQ(seen.args[3], step.passed);
        EXPECT_EQ(seen.args[4], reinterpret_cast<uintptr_t>(method));
    }
}

INSTANTIATE_TEST_SUITE_P(GameTypes, BlurShapes, ::testing::ValuesIn(kBlurShapes),
                         [](const ::testing::TestParamInfo<BlurShape>& info) { return std::string(info.param.name); });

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
