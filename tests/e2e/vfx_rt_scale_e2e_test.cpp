// Layer 11 in the stand-in game: the render pipeline's target creation
// through the hooked method, with the descriptor layout from the runtime.
#include <cstdint>

#include "e2e_fixture.h"

namespace {

class VfxRtLayer : public E2e {
protected:
    // Creates one target by the game's own code; returns the size the
    // engine's method was asked for.
    std::pair<int64_t, int64_t> CreateTarget(const std::string& name, int width, int height) {
        const std::string step = "create_rt " + name + " " + std::to_string(width) + " " + std::to_string(height);
        EXPECT_EQ(game.standin_set_frame_script(step.c_str()), 0);
        game.standin_clear_calls();
        EXPECT_EQ(game.standin_run_frames(1), 1);
        const StandinCallRecord* r = game.standin_calls(SM_UniversalRenderer_CreateRenderGraphTexture_Descriptor);
        EXPECT_EQ(r->count, 1u);
        return {r->extra[0], r->extra[1]};
    }
};

TEST_F(VfxRtLayer, EffectTargetsAreCreatedSmallerAndOthersUnchanged) {
    HostConfig r = Record();
    r.boss_vfx_rt_scale = 50;
    r.judgement_vfx_rt_scale = 75;
    StartHost(r);
    EXPECT_EQ(Count("[OK] Reflected RenderTextureDescriptor layout: size=52, width=+0x0, height=+0x4"), 1u)
        << Dump();
    EXPECT_EQ(CreateTarget("_SpecialScene_Bloom", 1920, 1080), std::make_pair(int64_t{960}, int64_t{540}));
    EXPECT_EQ(CreateTarget("_JudgementLine_Glow", 2560, 1440), std::make_pair(int64_t{1920}, int64_t{1080}));
    EXPECT_EQ(CreateTarget("_CameraColorAttachment", 1920, 1080), std::make_pair(int64_t{1920}, int64_t{1080}));
    // The game's own descriptor object is left as it was.
    const int32_t* descriptor = static_cast<const int32_t*>(game.standin_object("Descriptor"));
    EXPECT_EQ(descriptor[0], 1920);
    EXPECT_EQ(descriptor[1], 1080);

    // A host's runtime update applies to the next target.
    r.boss_vfx_rt_scale = 100;
    ASSERT_EQ(patch.update(&r), 0);
    EXPECT_EQ(CreateTarget("_SpecialScene_Bloom", 1920, 1080), std::make_pair(int64_t{1920}, int64_t{1080}));
}

// Without the descriptor layout the hook is not installed at all.
TEST_F(VfxRtLayer, NoLayoutNoHook) {
    ASSERT_EQ(game.standin_remove_class("UnityEngine", "RenderTextureDescriptor"), 0);
    HostConfig r = Record();
    r.boss_vfx_rt_scale = 50;
    StartHost(r);
    EXPECT_EQ(Count("Reflected RenderTextureDescriptor"), 0u);
    EXPECT_EQ(Count("[READY] Installed and activated 36 optimization hooks."), 1u) << Dump();
    EXPECT_EQ(CreateTarget("_SpecialScene_Bloom", 1920, 1080), std::make_pair(int64_t{1920}, int64_t{1080}));
}


// The engine's method could take another first parameter and give another
// result: a float first parameter and a float result reach the game and the
// caller bit for bit, and the target is still scaled.
TEST_F(VfxRtLayer, AFloatFirstParameterAndResultPassBitForBit) {
    const char* const ns = "UnityEngine.Rendering.Universal";
    const int id = SM_UniversalRenderer_CreateRenderGraphTexture_SingleFirst;
    // Both six-parameter overloads make way for the other shape.
    ASSERT_EQ(game.standin_remove_method(ns, "UniversalRenderer", "CreateRenderGraphTexture", 6), 0);
    ASSERT_EQ(game.standin_remove_method(ns, "UniversalRenderer", "CreateRenderGraphTexture", 6), 0);
    ASSERT_NE(game.standin_add_method(ns, "UniversalRenderer", "CreateRenderGraphTexture",
                                      "System.Single,UnityEngine.RenderTextureDescriptor,System.String,"
                                      "System.Boolean,UnityEngine.FilterMode,UnityEngine.TextureWrapMode",
                                      "System.Single", game.standin_compiled(id)),
              nullptr);
    HostConfig r = Record();
    r.boss_vfx_rt_scale = 50;
    StartHost(r);
    EXPECT_EQ(Count("[READY] Installed and activated 37 optimization hooks."), 1u) << Dump();
    EXPECT_EQ(Count("not hooked"), 0u) << Dump();

    for (const int32_t scale : {50, 100}) {
        SCOPED_TRACE(scale);
        r.boss_vfx_rt_scale = scale;
        ASSERT_EQ(patch.update(&r), 0);
        ASSERT_EQ(game.standin_set_frame_script("create_rt_single _SpecialScene_Bloom 1920 1080"), 0);
        game.standin_clear_calls();
        ASSERT_EQ(game.standin_run_frames(1), 1);
        const StandinCallRecord& seen = *game.standin_calls(id);
        ASSERT_EQ(seen.count, 1u);
        EXPECT_EQ(seen.args[0], reinterpret_cast<uintptr_t>(game.standin_object("UniversalRenderer")));
        EXPECT_EQ(seen.args[1], 0x7FA0BEEFu) << "the first parameter, as the game passed it";
        EXPECT_EQ(seen.extra[0], scale == 50 ? 960 : 1920);
        EXPECT_EQ(seen.extra[1], scale == 50 ? 540 : 1080);
        EXPECT_EQ(seen.extra[2], 0x7FA00001) << "the result, as the caller got it";
    }
}

}  // namespace
