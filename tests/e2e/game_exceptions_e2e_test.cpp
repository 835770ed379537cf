// The game's own exceptions through the detours. A game built by MSVC throws
// its managed exceptions as SEH exceptions with code 0xE06D7363 and turns
// null reads (access violations) into exceptions too; the engine's player
// loop catches both in native code outside every detour and unwinds the
// frames in between. The stand-in raises them that way (RaiseException, a
// real null read) and its standin_run_frames catches them like the player
// loop. Afterwards, on the same thread, every Layer must act as if the
// aborted call had returned: no depth, manager or queue may stay behind.
#include <cstdlib>
#include <string>

#include "e2e_fixture.h"

namespace {

constexpr int64_t kManagedException = 0xE06D7363;
constexpr int64_t kAccessViolation = 0xC0000005;

struct Case {
    const char* name;
    // Frame 1 of the script; it always writes a position in locked
    // gameplay first, which the aborted frame must drop.
    const char* script;
    int64_t raise_in_event;  // the stand-in's switch: 1 managed, 2 access violation
    int64_t code;
    bool queued_disable;  // the aborted scene update had queued a keyword disable
};

const Case kCases[] = {
    {"ManagedExceptionInInputUpdate", "set_local_position 9 9 9, raise", 0, kManagedException, false},
    {"AccessViolationInInputUpdate", "set_local_position 9 9 9, raise av", 0, kAccessViolation, false},
    {"ManagedExceptionInSceneUpdate",
     "set_local_position 9 9 9, scene_update, scene: enable_keyword, scene: disable_keyword, scene: raise", 0,
     kManagedException, true},
    {"ManagedExceptionInInputEvent", "set_local_position 9 9 9, mouse 1 2, input_system_update", 1,
     kManagedException, false},
    {"AccessViolationInInputEvent", "set_local_position 9 9 9, mouse 1 2, input_system_update", 2,
     kAccessViolation, false},
};

class GameExceptions : public E2e, public ::testing::WithParamInterface<Case> {
protected:
    HostConfig LayersOn() const {
        HostConfig r = Record();
        r.fix_physics_raycast = 1;
        r.cache_display_metrics = 1;
        r.batch_gameplay_visuals = 1;
        r.fix_boss_vfx_keyword_thrash = 1;
        r.log_hitch_ms = 200;
        return r;
    }

    // Runs `frames` frames of `script`, which counts frames from the next one.
    void RunScript(const std::string& script, int frames) {
        const int64_t first = game.standin_counter("frames") + 1;
        std::string text;
        size_t start = 0;
        // "@+K" in the script means the K-th frame of this run.
        while (start < script.size()) {
            const size_t at = script.find("@+", start);
            if (at == std::string::npos) {
                text += script.substr(start);
                break;
            }
            text += script.substr(start, at - start) + "@";
            char* end = nullptr;
            const long k = std::strtol(script.c_str() + at + 2, &end, 10);
            text += std::to_string(first + k - 1);
            start = static_cast<size_t>(end - script.c_str());
        }
        ASSERT_EQ(game.standin_set_frame_script(text.c_str()), 0) << text;
        ASSERT_EQ(game.standin_run_frames(frames), frames);
    }

    template <class Fn>
    Fn Compiled(int id) {
        return reinterpret_cast<Fn>(game.standin_compiled(id));
    }

    const float* LocalPosition() {
        return reinterpret_cast<const float*>(static_cast<char*>(game.standin_object("Transform")) + 0x40);
    }

    // The frame length of each "[HITCH]" line.
    static std::vector<double> HitchFrames() {
        std::vector<double> out;
        const std::string tag = "[HITCH] frame=";
        for (const std::string& line : Lines())
            if (line.rfind(tag, 0) == 0) out.push_back(std::atof(line.c_str() + tag.size()));
        return out;
    }
};

TEST_P(GameExceptions, EveryLayerActsAsIfTheAbortedCallHadReturned) {
    const Case& c = GetParam();
    StartHost(LayersOn());
    const int locked = LockedValue();
    game.standin_set("cursor_lock_mode", locked);

    // The aborted frame: the player loop caught the game's exception.
    game.standin_clear_calls();
    game.standin_set("raise_in_event", c.raise_in_event);
    RunScript(c.script, 1);
    ASSERT_EQ(game.standin_counter("exceptions_caught"), 1);
    EXPECT_EQ(game.standin_counter("last_exception_code"), c.code);
    // Its batched write is dropped, not applied later.
    EXPECT_EQ(Calls(SM_Transform_set_localPosition), 0u);
    // A disable queued in the aborted scene update still reaches the engine.
    EXPECT_EQ(Calls(SM_Material_DisableKeyword_Local), c.queued_disable ? 1u : 0u);

    // Outside every update, on the same thread, the engine answers.
    game.standin_clear_calls();
    float ray[6] = {0, 1, 0, 0, 0, 1};
    using Raycast = int32_t (*)(void*, void*, float, int32_t, const void*);
    EXPECT_EQ(Compiled<Raycast>(SM_Physics_RaycastNonAlloc_Ray)(ray, game.standin_object("EventArray"), 100.0f, -1,
                                                                 nullptr),
              game.standin_get("raycast_hits"));
    EXPECT_EQ(Calls(SM_Physics_RaycastNonAlloc_Ray), 1u);
    game.standin_set("screen_width", 1234);
    EXPECT_EQ(Compiled<int32_t (*)(const void*)>(SM_Screen_get_width)(nullptr), 1234);
    EXPECT_EQ(Calls(SM_Screen_get_width), 1u);
    using Keyword = void (*)(void*, void*, const void*);
    Compiled<Keyword>(SM_Material_EnableKeyword_Local)(game.standin_object("Material"),
                                                       game.standin_object("LocalKeyword"), nullptr);
    Compiled<Keyword>(SM_Material_DisableKeyword_Local)(game.standin_object("Material"),
                                                        game.standin_object("LocalKeyword"), nullptr);
    EXPECT_EQ(Calls(SM_Material_DisableKeyword_Local), 1u) << "a disable outside the scene update was held back";
    EXPECT_EQ(game.standin_get("keyword_enabled"), 0);

    // The next updates are outermost frames again: in menus the first sync
    // of each reaches the engine, in locked gameplay the write lands at the
    // frame's end.
    game.standin_set("cursor_lock_mode", locked + 1);
    game.standin_clear_calls();
    RunScript("2*sync_transforms", 2);
    EXPECT_EQ(Calls(SM_Physics_SyncTransforms), 2u);
    game.standin_set("cursor_lock_mode", locked);
    game.standin_clear_calls();
    RunScript("set_local_position 4 5 6, set_local_position 1 2 3", 1);
    EXPECT_EQ(Calls(SM_Transform_set_localPosition), 1u);
    EXPECT_EQ(LocalPosition()[0], 1.0f);
    EXPECT_EQ(LocalPosition()[2], 3.0f);

    // A slow frame is still reported, with its own length only.
    RunScript("@+2 sleep 250", 3);
    const std::vector<double> hitches = HitchFrames();
    bool slow_frame_seen = false;
    for (double ms : hitches) slow_frame_seen |= ms >= 250.0;
    EXPECT_TRUE(slow_frame_seen) << Dump();
    EXPECT_EQ(game.standin_counter("exceptions_caught"), 1);
}

// Engine exceptions raised by work the patch does outside the game's own
// update: the batched writes reach the engine after the update returned, and
// an aborted scene update's queued keyword disables run while its exception
// unwinds the thread.
class OutsideTheUpdate : public GameExceptions {};

TEST_F(OutsideTheUpdate, AnEngineExceptionInTheFramesWritesAbortsThatFrameOnly) {
    StartHost(LayersOn());
    game.standin_set("cursor_lock_mode", LockedValue());
    // Frame 2 is slow and its batched write raises when it reaches the
    // engine at the frame's end.
    game.standin_clear_calls();
    RunScript("@+2 set_local_position 9 9 9, @+2 set raise_in_set_position 1, @+2 sleep 300", 4);
    ASSERT_EQ(game.standin_counter("exceptions_caught"), 1);
    EXPECT_EQ(game.standin_counter("last_exception_code"), kManagedException);
    EXPECT_EQ(Calls(SM_Transform_set_localPosition), 1u);
    // The aborted frame is not recorded: no later "[HITCH]" spans it and the
    // frame before it.
    for (double ms : HitchFrames()) EXPECT_LT(ms, 290.0) << Dump();

    // The next frames batch and measure as before.
    game.standin_clear_calls();
    RunScript("set_local_position 4 5 6, set_local_position 1 2 3", 1);
    EXPECT_EQ(Calls(SM_Transform_set_localPosition), 1u);
    EXPECT_EQ(LocalPosition()[0], 1.0f);
    RunScript("@+2 sleep 250", 3);
    bool slow_frame_seen = false;
    for (double ms : HitchFrames()) slow_frame_seen |= ms >= 250.0 && ms < 290.0;
    EXPECT_TRUE(slow_frame_seen) << Dump();
    EXPECT_EQ(game.standin_counter("exceptions_caught"), 1);
}

TEST_F(OutsideTheUpdate, AnEngineExceptionInTheUnwindingKeywordQueueStaysInside) {
    StartHost(LayersOn());
    game.standin_clear_calls();
    // The scene update queues a disable and raises; the disable, run while
    // that exception unwinds, raises again.
    game.standin_set("raise_in_disable_keyword", 1);
    RunScript("scene_update, scene: enable_keyword, scene: disable_keyword, scene: raise", 1);
    // Only the game's own exception reached its player loop.
    EXPECT_EQ(game.standin_counter("exceptions_caught"), 1);
    EXPECT_EQ(game.standin_counter("last_exception_code"), kManagedException);
    EXPECT_EQ(Calls(SM_Material_DisableKeyword_Local), 1u);
    EXPECT_EQ(Count("[WARN] Material.DisableKeyword raised 0xE06D7363 while an aborted scene update was unwinding; "
                    "0 queued keyword disable(s) dropped"),
              1u)
        << Dump();

    // The Layer goes on: a scene update's disable is queued and lands at its end.
    game.standin_clear_calls();
    RunScript("scene_update, scene: enable_keyword, scene: disable_keyword", 1);
    EXPECT_EQ(Calls(SM_Material_DisableKeyword_Local), 1u);
    EXPECT_EQ(game.standin_get("keyword_enabled"), 0);
    EXPECT_EQ(game.standin_counter("exceptions_caught"), 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, GameExceptions, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
