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
    // Starts the counting afresh: the DLL stays loaded from test to test and
    // its counters are process-wide, so what an earlier test counted after
    // its last report would land in this test's first one.
    // Idle frames for longer than one 1 s interval: the report check of one
    // of them takes those counts (an empty report writes no line).
    static bool ForgetEarlierCounts() {
        const ULONGLONG until = GetTickCount64() + 1200;
        while (GetTickCount64() < until) game.standin_run_frames(1);
        ClearLines();
        return true;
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
    EXPECT_EQ(Count("[READY] Installed and activated 37 optimization hooks."), 1u) << Dump();
    ASSERT_TRUE(ForgetEarlierCounts()) << Dump();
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

// A run that counts after its last report and is shut down: the next run's
// reports carry those counts, once.
TEST_F(SceneLayers, ARestartReportsWhatTheRunBeforeCountedAfterItsLastReport) {
    HostConfig r = KeywordLayerOn();
    r.log_stats_interval_sec = 1;
    StartHost(r);
    ASSERT_TRUE(ForgetEarlierCounts()) << Dump();
    r.log_stats_interval_sec = 0;  // no report before the shutdown
    ASSERT_EQ(patch.update(&r), 0);
    ASSERT_EQ(game.standin_set_frame_script(kThrash), 0);
    RunFrames(4);
    ASSERT_EQ(game.standin_set_frame_script(""), 0);
    patch.shutdown();
    ASSERT_EQ(Count("[STATS"), 0u) << Dump();

    ClearLines();
    r.log_stats_interval_sec = 1;
    StartHost(r);
    ASSERT_TRUE(FlushStats()) << Dump();
    EXPECT_EQ(StatsSum("MatKwSkipped="), 16u) << Dump();
    EXPECT_EQ(StatsSum("MatKwSkipped=", true), 3u) << Dump();
    // Another interval of idle frames: the counts are not reported twice.
    const ULONGLONG until = GetTickCount64() + 1200;
    while (GetTickCount64() < until) game.standin_run_frames(1);
    EXPECT_EQ(StatsSum("MatKwSkipped="), 16u) << Dump();
}

TEST_F(SceneLayers, HostSwitchesTheKeywordFilterWhileTheGameRuns) {
    HostConfig r = Record();  // every Layer off; a host start installs the hooks anyway
    StartHost(r);
    EXPECT_EQ(Count("[READY] Installed and activated 37 optimization hooks."), 1u) << Dump();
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

// ---- Layer 6 --------------------------------------------------------------

constexpr const char* kReflected =
    "[OK] Reflected GameScene audio clock tracker: field=+0x20 (thread=+0x10, mre=+0x18, running=+0x20, "
    "inner=+0x28/+0x10) -> Layer 6 active";
constexpr const char* kNotReflected =
    "[WARN] Could not reflect GameScene audio clock tracker; Layer 6 safely disabled";
constexpr const char* kStopped =
    "[OK] Layer 6 active: cleanly stopped leaked GameScene audio clock thread (inner_disposed=";

class AudioReaper : public SceneLayers {
protected:
    HostConfig ReaperOn() const {
        HostConfig r = Record();
        r.fix_audio_thread_leak = 1;
        return r;
    }
    static void* Field(const char* object, int offset) {
        return *reinterpret_cast<void**>(static_cast<char*>(game.standin_object(object)) + offset);
    }
    static uint8_t Running() { return static_cast<uint8_t*>(game.standin_object("AudioClockTracker"))[0x20]; }
};

TEST_F(AudioReaper, EachEndedSceneStopsItsAudioClockThreadAndDisposesItsStream) {
    HostConfig r = ReaperOn();
    r.log_stats_interval_sec = 1;
    StartHost(r);
    EXPECT_EQ(Count(kReflected), 1u) << Dump();
    EXPECT_EQ(Count("[OK] Resolved System.Threading.ManualResetEventSlim::Set(0) -> 0x"), 1u);
    EXPECT_EQ(Count("[OK] Resolved System.Threading.Thread::Join(System.Int32, ...) -> 0x"), 1u);
    EXPECT_EQ(Count("[WARN]"), 0u) << Dump();

    // Three songs, each ended by a scene teardown; a last teardown finds
    // nothing left to stop.
    ASSERT_EQ(game.standin_set_frame_script("@1 scene_destroy, @2 audio_start, @3 scene_destroy, @4 audio_start,"
                                            "@5 scene_destroy, @6 scene_destroy"),
              0);
    EXPECT_EQ(game.standin_run_frames(6), 6);
    EXPECT_EQ(Calls(SM_GameScene_OnDestroy), 4u);
    EXPECT_EQ(Calls(SM_ManualResetEventSlim_Set), 3u);
    EXPECT_EQ(Calls(SM_Thread_Join_Int), 3u);
    EXPECT_EQ(game.standin_calls(SM_Thread_Join_Int)->args[1], 500u);
    EXPECT_EQ(Calls(SM_AudioStreamHandle_Dispose), 3u);
    EXPECT_EQ(Calls(SM_Thread_Join) + Calls(SM_Thread_Join_TimeSpan), 0u);
    EXPECT_EQ(Field("AudioClockTracker", 0x10), nullptr);  // clockThread
    EXPECT_EQ(Field("AudioClockTracker", 0x28), nullptr);  // source
    EXPECT_EQ(Field("AudioClockSource", 0x10), nullptr);   // handle
    EXPECT_EQ(Running(), 0);
    EXPECT_EQ(Count(kStopped), 1u) << Dump();
    EXPECT_EQ(Count(std::string(kStopped) + "1)"), 1u);

    ASSERT_EQ(game.standin_set_frame_script(""), 0);
    ASSERT_TRUE(FlushStats()) << Dump();
    EXPECT_EQ(StatsSum("reaped AudioThreads="), 3u) << Dump();
    EXPECT_EQ(StatsSum("handles="), 3u) << Dump();
}

TEST_F(AudioReaper, AThreadThatDoesNotEndIsLeftWithItsStream) {
    StartHost(ReaperOn());
    game.standin_set("join_result", 0);
    ASSERT_EQ(game.standin_set_frame_script("@1 scene_destroy"), 0);
    game.standin_run_frames(1);
    EXPECT_EQ(Count("[WARN] Layer 6: leaked GameScene audio clock thread did not exit within 500ms; skipped inner "
                    "dispose"),
              1u)
        << Dump();
    EXPECT_EQ(Calls(SM_ManualResetEventSlim_Set), 1u);
    EXPECT_EQ(Running(), 0);
    EXPECT_EQ(Field("AudioClockTracker", 0x10), game.standin_object("Thread"));
    EXPECT_EQ(Calls(SM_AudioStreamHandle_Dispose), 0u);
    EXPECT_EQ(Count(kStopped), 0u);
}

// A host turns the reaper off and on while the scenes come and go; the
// teardown hook stays, for the keyword filter too.
TEST_F(AudioReaper, HostSwitchesTheReaperWhileTheGameRuns) {
    HostConfig r = Record();
    StartHost(r);
    ASSERT_EQ(game.standin_set_frame_script("scene_destroy, audio_start"), 0);
    struct Step {
        const char* name;
        int32_t enabled, reaper;
        uint32_t joins;  // over 2 frames
    };
    const Step steps[] = {{"off", 1, 0, 0}, {"on", 1, 1, 2}, {"patch off", 0, 1, 0}, {"on again", 1, 1, 2}};
    for (const Step& step : steps) {
        r.enabled = step.enabled;
        r.fix_audio_thread_leak = step.reaper;
        ASSERT_EQ(patch.update(&r), 0) << step.name;
        game.standin_clear_calls();
        EXPECT_EQ(game.standin_run_frames(2), 2);
        EXPECT_EQ(Calls(SM_GameScene_OnDestroy), 2u) << step.name;
        EXPECT_EQ(Calls(SM_Thread_Join_Int), step.joins) << step.name;
        EXPECT_EQ(Calls(SM_AudioStreamHandle_Dispose), step.joins) << step.name;
    }
}

// The tracker is found by its field types alone; a second class of the same
// shape in the scene makes the match ambiguous, and a missing core-library
// method leaves nothing to stop the thread with.
TEST_F(AudioReaper, WithoutAnUnambiguousTrackerOrItsMethodsTheLayerStaysInert) {
    struct Case {
        const char* name;
        void (*change)();
        const char* also;  // a further line expected, or null
    };
    const Case cases[] = {
        {"a second tracker-shaped field",
         [] {
             const char* ns = "qvapp.Game.Audio";
             game.standin_add_field(ns, "AudioClockSource", "spareThread", 0x12, "System.Threading.Thread", 0x20, 1, 0);
             game.standin_add_field(ns, "AudioClockSource", "spareEvent", 0x12, "System.Threading.ManualResetEventSlim",
                                    0x28, 1, 0);
             game.standin_add_field(ns, "AudioClockSource", "spareRunning", 0x02, "System.Boolean", 0x30, 1, 0);
             game.standin_add_field("qvapp.Game.Scenes", "GameScene", "spareClock", 0x12,
                                    "qvapp.Game.Audio.AudioClockSource", 0x30, 1, 0);
         },
         nullptr},
        {"no ManualResetEventSlim.Set",
         [] { game.standin_remove_method("System.Threading", "ManualResetEventSlim", "Set", 0); },
         "[WARN] Method not found: System.Threading.ManualResetEventSlim::Set (params=0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        game.standin_reset();
        ClearLines();
        c.change();
        StartHost(ReaperOn());
        EXPECT_EQ(Count(kNotReflected), 1u) << Dump();
        EXPECT_EQ(LevelOf(kNotReflected), 1);
        if (c.also) EXPECT_EQ(Count(c.also), 1u) << Dump();
        EXPECT_EQ(Count("[READY] Installed and activated 37 optimization hooks."), 1u) << Dump();
        ASSERT_EQ(game.standin_set_frame_script("scene_destroy"), 0);
        game.standin_run_frames(1);
        EXPECT_EQ(Calls(SM_GameScene_OnDestroy), 1u);
        EXPECT_EQ(Calls(SM_Thread_Join_Int), 0u);
        EXPECT_EQ(Field("AudioClockTracker", 0x10), game.standin_object("Thread"));
        ASSERT_EQ(patch.shutdown(), 0);
    }
}

}  // namespace
