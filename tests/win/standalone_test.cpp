// Standalone starts, each in its own process and directory: the loader
// stand-in, the DLL, an ini file and (usually) a GameAssembly.dll file.
#include <gtest/gtest.h>

#include <regex>

#include "win_test_util.h"

namespace {

struct Standalone : ::testing::Test {
    std::wstring dir;
    std::string output;

    void SetUp() override {
        dir = MakeTempDirectory();
        ASSERT_TRUE(CopyInto(ExeDirectory() + L"\\standalone_host.exe", dir, L"standalone_host.exe"));
        ASSERT_TRUE(CopyInto(ExeDirectory() + L"\\QuenvarPerfPatch.dll", dir, L"QuenvarPerfPatch.dll"));
    }
    void TearDown() override { RemoveTree(dir); }

    void Ini(const std::string& text, const wchar_t* name = L"quenvar_perf_fix.ini") {
        ASSERT_TRUE(WriteTextFile(dir + L"\\" + name, text));
    }
    void GameAssemblyFile() { ASSERT_TRUE(WriteTextFile(dir + L"\\GameAssembly.dll", "not a module")); }
    void Run(const std::wstring& args) {
        output.clear();
        const int code = RunProcess(L"\"" + dir + L"\\standalone_host.exe\" " + args, dir, 60000, output);
        ASSERT_EQ(code, 0) << output;
        EXPECT_NE(output.find("THREADS_DONE"), std::string::npos) << output;
    }
    std::wstring LogPath() const { return dir + L"\\quenvar_perf_fix.log"; }
    std::vector<std::string> Log() const { return SplitLines(ReadTextFile(LogPath())); }
    // Messages without their time stamps.
    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (const std::string& line : Log()) out.push_back(line.size() > 15 ? line.substr(15) : line);
        return out;
    }
    size_t Count(const std::string& fragment) const {
        size_t n = 0;
        for (const std::string& m : Messages()) n += m.find(fragment) != std::string::npos;
        return n;
    }
};

TEST_F(Standalone, IniValuesReachTheConfigLineAndTheModuleWaitTimesOut) {
    GameAssemblyFile();
    Ini("\xEF\xBB\xBF; example\r\ninit_timeout_sec=5\r\nlog_hitch_ms=16\r\nfix_cursor_spam=off\r\n"
        "fmod_dsp_buffer_length=300\r\nboss_vfx_rt_scale=25\r\nbepinex_compat_mode=off\r\n");
    Run(L"--wait-text \"Timed out\"");
    const auto m = Messages();
    ASSERT_GE(m.size(), 4u) << ReadTextFile(LogPath());
    EXPECT_EQ(m[0], "========================================================");
    EXPECT_EQ(m[1], "Quenvar Performance Patch v" QUENVAR_VERSION " starting (standalone QuenvarPerfPatch.dll)");
    EXPECT_EQ(m[2],
              "Config: enabled=1, L1_physics=1, L2_cursor=0, L3_display=1 (refresh=500ms), L4_menu_coalesce=1, "
              "L5_visual_batch=1, L6_audio_leak=1, L7_video=1 (cap_screen=1, max_h=0, reduce_blur=0), "
              "L8_rt_leak=1, L9_fmod_dsp=320x0, L10_boss_kw=1, L11_vfx_rt_scale=50%/100% | hitch=16ms, "
              "grace=300ms, timeout=5s, bepinex_compat=0 (detected=0, bepinex_timeout=180s, "
              "post_window_grace=1500ms)");
    EXPECT_EQ(Count("[INFO] Layer 9: Wine/CrossOver runtime detected (wine="), 1u);
    EXPECT_EQ(m.back(), "[ERROR] Timed out waiting for GameAssembly.dll (timeout=5s)");
    const std::regex stamp(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] .*)");
    for (const std::string& line : Log()) EXPECT_TRUE(std::regex_match(line, stamp)) << line;
}

TEST_F(Standalone, ProcessCheckFailuresEndSilentlyWithoutALog) {
    struct Case { const char* name; std::string ini; bool directory; };
    const Case cases[] = {
        {"no GameAssembly.dll beside the exe", "", false},
        {"GameAssembly.dll is a directory", "", true},
        {"target_process of another length", "target_process=standalone_host\n", false},
    };
    for (const Case& c : cases) {
        Ini(c.ini);
        if (c.directory) CreateDirectoryW((dir + L"\\GameAssembly.dll").c_str(), nullptr);
        Run(L"");
        EXPECT_FALSE(FileExists(LogPath())) << c.name;
        if (c.directory) RemoveDirectoryW((dir + L"\\GameAssembly.dll").c_str());
    }
}

TEST_F(Standalone, TargetProcessMatchesWithoutRegardToCase) {
    Ini("target_process=STANDALONE_HOST.EXE\nenabled=0\n");
    Run(L"--wait-text \"Exiting init\"");
    EXPECT_EQ(Count("[INFO] Patch disabled via config (enabled=0). Exiting init."), 1u);
}

// Also when the file has lines the start does not apply as written: their
// warning belongs to a run that goes on to apply the rest.
TEST_F(Standalone, DisabledWritesBannerConfigEnvironmentAndTheDisabledLineOnly) {
    struct Case {
        const char* name;
        const char* ini;
    };
    const Case cases[] = {
        {"clean file", "enabled=0\n"},
        {"lines not applied as written", "enabled=0\nfix_cursor_spm=0\nlog_hitch_ms=-5\n[Other]\nenabled=1\n"},
    };
    GameAssemblyFile();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ini(c.ini);
        Run(L"--wait-text \"Exiting init\"");
        const auto m = Messages();
        ASSERT_EQ(m.size(), 5u) << ReadTextFile(LogPath());
        EXPECT_EQ(m[0].rfind("=====", 0), 0u);
        EXPECT_EQ(m[2].rfind("Config: enabled=0,", 0), 0u);
        EXPECT_EQ(m[3].rfind("[INFO] Layer 9: Wine/CrossOver runtime detected", 0), 0u);
        EXPECT_EQ(m[4], "[INFO] Patch disabled via config (enabled=0). Exiting init.");
    }
}

TEST_F(Standalone, LegacyFileAndKeyAreReported) {
    GameAssemblyFile();
    Ini("enabled=0\ngameplay_coalesce_ms=16\n", L"quenvar_mouse_fix.ini");
    Run(L"--wait-text \"Exiting init\"");
    EXPECT_EQ(Count("[INFO] Loaded legacy config 'quenvar_mouse_fix.ini' (consider migrating to "
                    "'quenvar_perf_fix.ini')."),
              1u);
    EXPECT_EQ(Count("[INFO] Legacy key 'gameplay_coalesce_ms' was ignored: gameplay mouse coalescing is "
                    "permanently removed to guarantee 100% vanilla judgment."),
              1u);

    // With both files only the current one is read.
    Ini("enabled=0\n");
    Run(L"--wait-text \"Exiting init\"");
    EXPECT_EQ(Count("Loaded legacy config"), 0u);
    EXPECT_EQ(Count("Legacy key"), 0u);
}

TEST_F(Standalone, FrameworkModeFromTheLoaderFileAndAStopDuringTheModuleWait) {
    GameAssemblyFile();
    Ini("init_timeout_sec=5\nbepinex_init_timeout_sec=45\n");
    ASSERT_TRUE(WriteTextFile(dir + L"\\doorstop_config.ini", "[ unitydoorstop ]\r\nENABLED = TRUE ; on\r\n"));
    Run(L"--wait-text \"deferring hooks\" --shutdown");
    EXPECT_NE(output.find("FOUND"), std::string::npos);
    EXPECT_EQ(Count("[INFO] BepInEx / CoreCLR environment active: extending init timeout to 45s and deferring "
                    "hooks until UnityWndClass + 1500ms grace."),
              1u);
    EXPECT_EQ(Count("bepinex_compat=auto (detected=1, bepinex_timeout=45s"), 1u);
    // The stop ended the wait silently.
    EXPECT_EQ(Count("[ERROR]"), 0u);
}

TEST_F(Standalone, ASecondCopyInTheProcessStaysSilent) {
    GameAssemblyFile();
    Ini("enabled=0\n");
    ASSERT_TRUE(CopyInto(dir + L"\\QuenvarPerfPatch.dll", dir, L"QuenvarPerfPatch_copy.dll"));
    Run(L"--second-copy QuenvarPerfPatch_copy.dll --wait-text \"Exiting init\"");
    EXPECT_EQ(Count("Quenvar Performance Patch v" QUENVAR_VERSION " starting"), 1u);
    EXPECT_EQ(Count("Exiting init"), 1u);
}

// A host plug-in's DllMain shuts the patch down (under the loader lock)
// while other threads start it and load and free it. Bounded by the child
// process's time limit: a lock-order deadlock between a start and that
// DllMain never ends. (A round whose DllMain meets a fresh start-up thread
// waits the shutdown's 2 s for it, hence the few rounds.)
TEST_F(Standalone, StartsRacingAShutdownFromAHostsDllMainNeverDeadlock) {
    ASSERT_TRUE(CopyInto(ExeDirectory() + L"\\shutdown_in_dllmain.dll", dir, L"shutdown_in_dllmain.dll"));
    Run(L"--race-host-unload 16");
    EXPECT_NE(output.find("RACED starts="), std::string::npos) << output;
}

TEST_F(Standalone, FreeLibraryDuringTheWaitUnloadsOnlyWhenTheThreadEnds) {
    GameAssemblyFile();
    Ini("init_timeout_sec=5\n");
    Run(L"--free-library");
    EXPECT_NE(output.find("MAPPED_AFTER_FREE"), std::string::npos) << output;
    EXPECT_NE(output.find("UNLOADED"), std::string::npos) << output;
    // The thread finished its wait normally before the module went away.
    EXPECT_EQ(Count("[ERROR] Timed out waiting for GameAssembly.dll (timeout=5s)"), 1u);
}

}  // namespace
