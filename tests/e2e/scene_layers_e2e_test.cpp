// Layers 10 and 6 in the stand-in game: the scene's update switches material
// keywords through the hooked engine methods, and its teardown goes through
// the hooked OnDestroy.
#include <cstdlib>
#include <string>

#include "e2e_fixture.h"
#include "win_test_util.h"

namespace {

class SceneLayers : public E2e {
protected:
    HostConfig KeywordLayerOn() const {
        HostConfig r = Record();
        r.fix_boss_vfx_keyword_thrash = 1;
        return r;
    }
    uint32_t Calls(int id) { return game.standin_calls(id)->count; }
    int64_t Extra(int id) { return game.standin_calls(id)->extra[0]; }

    struct Keywords {
        uint32_t enables, disables, queries;
    };
    Keywords RunFrames(int frames) {
        game.standin_clear_calls();
        EXPECT_EQ(game.standin_run_frames(frames), frames);
        return {Calls(SM_Material_EnableKeyword_Local), Calls(SM_Material_DisableKeyword_Local),
                Calls(SM_Material_IsKeywordEnabled_Local)};
    }

    // The sum over every "[STATS" line of the number after `label` (e.g.
    // "handles="), or of the second number of a pair ("MatKwSkipped=%llu/%llu").
    static uint64_t StatsSum(const std::string& label, bool second = false) {
        uint64_t sum = 0;
        for (const std::string& line : Lines()) {
            if (line.rfind("[STATS", 0) != 0) continue;
            const size_t at = line.find(label);
            if (at == std::string::npos) continue;
            char* end = nullptr;
            const uint64_t first = std::strtoull(line.c_str() + at + label.size(), &end, 10);
            sum += second ? (*end == '/' ? std::strtoull(end + 1, nullptr, 10) : 0) : first;
        }
        return sum;
    }
    // Runs idle frames until a report is written after everything counted so
    // far, so the sums over the report lines are complete.
    static bool FlushStats() {
        const size_t reports = Count("[STATS");
        return WaitUntil(
            [&] {
                game.standin_run_frames(1);
                return Count("[STATS") > reports;
            },
            20000);
    }
};

// A boss effect that thrashes one keyword of one material every frame: it
// enables it, disables it three times, asks for it, disables it twice more
// and enables it again.
constexpr const char* kThrash =
    "scene_update, scene: enable_keyword, scene: 3*disable_keyword, scene: is_keyword_enabled,"
    "scene: 2*disable_keyword, scene: enable_keyword";

TEST_F(SceneLayers, KeywordThrashReachesTheEngineOnlyWhereTheStateChanges) {
    HostConfig r = KeywordLayerOn();
    r.log_stats_interval_sec = 1;
    StartHost(r);
    EXPECT_EQ(Count("[READY] Installed and activated 13 optimization hooks."), 1u) << Dump();
    ASSERT_EQ(game.standin_set_frame_script(kThrash), 0);

    const Keywords seen = RunFrames(4);
    // Frame 1 enables twice; later frames find it enabled already. Each frame
    // one disable is left, and the query makes it land before it answers.
    EXPECT_EQ(seen.enables, 5u);
    EXPECT_EQ(seen.disables, 4u);
    EXPECT_EQ(seen.queries, 4u);
    EXPECT_EQ(Extra(SM_Material_IsKeywordEnabled_Local), 0) << "the query ran before the disable";
    EXPECT_EQ(game.standin_get("keyword_enabled"), 1);

    ASSERT_EQ(game.standin_set_frame_script(""), 0);
    ASSERT_TRUE(FlushStats()) << Dump();
    EXPECT_EQ(StatsSum("MatKwSkipped="), 16u) << Dump();
    EXPECT_EQ(StatsSum("MatKwSkipped=", true), 3u) << Dump();  // the enables skipped
}

TEST_F(SceneLayers, HostSwitchesTheKeywordFilterWhileTheGameRuns) {
    HostConfig r = Record();  // every Layer off; a host start installs the hooks anyway
    StartHost(r);
    EXPECT_EQ(Count("[READY] Installed and activated 13 optimization hooks."), 1u) << Dump();
    ASSERT_EQ(game.standin_set_frame_script(kThrash), 0);
    struct Step {
        const char* name;
        int32_t enabled, layer;
        Keywords seen;  // over 2 frames
    };
    const Step steps[] = {
        {"layer off", 1, 0, {4, 10, 2}},
        {"layer on", 1, 1, {3, 2, 2}},
        {"layer on, later frames", 1, 1, {2, 2, 2}},
        {"patch off", 0, 1, {4, 10, 2}},
        {"on again: the state was forgotten", 1, 1, {3, 2, 2}},
    };
    for (const Step& step : steps) {
        r.enabled = step.enabled;
        r.fix_boss_vfx_keyword_thrash = step.layer;
        ASSERT_EQ(patch.update(&r), 0) << step.name;
        const Keywords seen = RunFrames(2);
        EXPECT_EQ(seen.enables, step.seen.enables) << step.name;
        EXPECT_EQ(seen.disables, step.seen.disables) << step.name;
        EXPECT_EQ(seen.queries, step.seen.queries) << step.name;
    }
}

// A shader change lands the material's queued disables first and forgets
// the material; the scene's teardown forgets everything.
TEST_F(SceneLayers, ShaderChangesAndSceneTeardownResetWhatTheFilterRemembers) {
    StartHost(KeywordLayerOn());
    struct Case {
        const char* name;
        const char* script;
        Keywords seen;  // over 3 frames
    };
    // "@2" is the second of the case's frames.
    const Case cases[] = {
        {"disabled once, then remembered", "scene_update, scene: 2*disable_keyword", {0, 1, 0}},
        {"a shader change in between", "scene_update, scene: disable_keyword, @2 scene: set_shader, scene: disable_keyword",
         {0, 2, 0}},
        {"a scene teardown in between", "scene_update, scene: disable_keyword, @2 scene_destroy", {0, 2, 0}},
    };
    for (const Case& c : cases) {
        std::string script = c.script;
        const size_t at = script.find("@2");
        if (at != std::string::npos) script.replace(at, 2, "@" + std::to_string(game.standin_counter("frames") + 2));
        ASSERT_EQ(game.standin_set_frame_script(script.c_str()), 0) << c.name;
        const Keywords seen = RunFrames(3);
        EXPECT_EQ(seen.disables, c.seen.disables) << c.name;
        // The next scene starts from scratch.
        game.standin_clear_calls();
        ASSERT_EQ(game.standin_set_frame_script("scene_destroy"), 0);
        game.standin_run_frames(1);
    }

    ASSERT_EQ(game.standin_set_frame_script(
                  "scene_update, scene: enable_keyword, scene: disable_keyword, scene: set_shader"),
              0);
    RunFrames(1);
    EXPECT_EQ(Calls(SM_Material_set_shader), 1u);
    EXPECT_EQ(Extra(SM_Material_set_shader), 0) << "the queued disable lands before the shader changes";
}

}  // namespace
