// Standalone starts of the real DLL in the stand-in game process, each in a
// directory of its own with the settings file beside the executable.
#include <gtest/gtest.h>

#include <string>

#include "win_test_util.h"

namespace {

class StandaloneGame : public ::testing::Test {
protected:
    std::wstring dir;
    std::string output;

    void SetUp() override {
        dir = MakeTempDirectory();
        const std::wstring bin = ExeDirectory();
        ASSERT_TRUE(CopyStandinGameInto(dir));
        CreateDirectoryW((dir + L"\\extra").c_str(), nullptr);
        ASSERT_TRUE(CopyInto(bin + L"\\extra\\coreclr.dll", dir + L"\\extra", L"coreclr.dll"));
    }
    void TearDown() override { RemoveTree(dir); }

    void Ini(const std::string& text) { ASSERT_TRUE(WriteTextFile(dir + L"\\quenvar_perf_fix.ini", text)); }
    int Run(const std::wstring& args) {
        output.clear();
        DeleteFileW((dir + L"\\quenvar_perf_fix.log").c_str());  // never wait on an earlier run's lines
        return RunProcess(L"\"" + dir + L"\\StandinGame.exe\" " + args, dir, 120000, output);
    }
    std::string Log() const { return ReadTextFile(dir + L"\\quenvar_perf_fix.log"); }
    size_t Count(const std::string& fragment) const {
        const std::string log = Log();
        size_t n = 0;
        for (size_t at = log.find(fragment); at != std::string::npos; at = log.find(fragment, at + 1)) ++n;
        return n;
    }
    // True when `first` appears in the log before `second`.
    bool Before(const std::string& first, const std::string& second) const {
        const std::string log = Log();
        const size_t a = log.find(first), b = log.find(second);
        return a != std::string::npos && b != std::string::npos && a < b;
    }
};

TEST_F(StandaloneGame, ReachesReadyAndRunsFramesThroughTheHook) {
    Ini("il2cpp_init_grace_ms=0\nbepinex_compat_mode=off\nlog_hitch_ms=1\n");
    ASSERT_EQ(Run(L"--start=standalone --wait-text=[READY] --frames=5 --shutdown"), 0) << output << Log();
    EXPECT_EQ(Count("[READY] Installed and activated 35 optimization hooks. Init thread exiting (0 background "
                    "threads)."),
              1u)
        << Log();
    EXPECT_NE(output.find("FRAMES 5"), std::string::npos) << output;
    EXPECT_TRUE(Before("[OK] GameAssembly.dll @ 0x", "[OK] Resolved qvapp.Game.Input.InputManager::Update(0)"));
    EXPECT_TRUE(Before("[INFO] Reflected IL2CPP ABI", "[READY]"));
}

// A standalone start creates a Layer's hooks only when its switch is on.
TEST_F(StandaloneGame, LayerSwitchesDecideWhichHooksAreCreated) {
    struct Case { const char* ini; const char* ready; };
    const Case cases[] = {
        {"fix_physics_raycast=0\nfix_cursor_spam=0\nbatch_gameplay_visuals=0\n"
         "cache_display_metrics=0\noptimize_video_player=0\n",
         "[READY] Installed and activated 14 optimization hooks."},
        {"fix_physics_raycast=0\nfix_cursor_spam=0\nbatch_gameplay_visuals=0\n"
         "cache_display_metrics=0\noptimize_video_player=0\ncoalesce_menu_mouse=0\n",
         "[READY] Installed and activated 13 optimization hooks."},
        // Frame timing wants the input system's time, Layer or not.
        {"fix_physics_raycast=0\nfix_cursor_spam=0\nbatch_gameplay_visuals=0\n"
         "cache_display_metrics=0\noptimize_video_player=0\ncoalesce_menu_mouse=0\nlog_hitch_ms=5\n",
         "[READY] Installed and activated 14 optimization hooks."},
        {"fix_physics_raycast=0\n", "[READY] Installed and activated 32 optimization hooks."},
        {"fix_cursor_spam=0\n", "[READY] Installed and activated 33 optimization hooks."},
        {"batch_gameplay_visuals=0\n", "[READY] Installed and activated 28 optimization hooks."},
        {"cache_display_metrics=0\n", "[READY] Installed and activated 29 optimization hooks."},
        {"optimize_video_player=0\n", "[READY] Installed and activated 32 optimization hooks."},
        {"reduce_post_process_blur=1\n", "[READY] Installed and activated 36 optimization hooks."},
        // The scene's teardown hook serves the audio reaper too.
        {"fix_boss_vfx_keyword_thrash=0\n", "[READY] Installed and activated 29 optimization hooks."},
        {"fix_boss_vfx_keyword_thrash=0\nfix_audio_thread_leak=0\n",
         "[READY] Installed and activated 28 optimization hooks."},
    };
    for (const Case& c : cases) {
        Ini(std::string("il2cpp_init_grace_ms=0\nbepinex_compat_mode=off\n") + c.ini);
        ASSERT_EQ(Run(L"--start=standalone --wait-text=[READY] --shutdown"), 0) << output << Log();
        EXPECT_EQ(Count(c.ready), 1u) << c.ini << Log();
    }
}

// With Layer 3 off its getters are not hooked; Layer 7 still reads the
// screen size through the plain methods.
TEST_F(StandaloneGame, VideoTargetsAreCappedWithTheDisplayCacheOff) {
    Ini("il2cpp_init_grace_ms=0\nbepinex_compat_mode=off\ncache_display_metrics=0\n");
    ASSERT_EQ(Run(L"--start=standalone --wait-text=[READY] --script=\"video_target 0\" --frames=1 --shutdown"), 0)
        << output << Log();
    EXPECT_EQ(Count("[INFO] Layer 7A: capped VideoPlayer RenderTexture 2560x1440 -> 1920x1080 (screen=1920x1080, "
                    "maxH=0)"),
              1u)
        << Log();
}

// The text as a UTF-16 file with its byte-order mark: Notepad's "Unicode"
// save (LE), or its big-endian twin.
std::string Utf16File(const std::string& utf8, bool big_endian) {
    std::wstring wide(utf8.size(), L'\0');
    wide.resize(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                                    static_cast<int>(wide.size())));
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const wchar_t unit : wide) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += big_endian ? high : low;
        bytes += big_endian ? low : high;
    }
    return bytes;
}

// A UTF-16 settings file is read like UTF-8 (the Layer 2 switch shows in the
// configuration line and the hook count), and lines the start does not apply
// as written get one warning at start, before the hooks; a clean file none.
TEST_F(StandaloneGame, Utf16SettingsAreReadAndLinesNotAppliedGetOneWarning) {
    struct Case {
        const char* name;
        const wchar_t* file;
        std::string bytes;
        const char* config;  // a piece of the configuration line
        const char* ready;
        const char* warning;  // the one settings warning, or null
    };
    const std::string start = "il2cpp_init_grace_ms=0\r\nbepinex_compat_mode=off\r\n";
    const Case cases[] = {
        {"clean, UTF-16 LE", L"quenvar_perf_fix.ini", Utf16File(start + "fix_cursor_spam=0 ; off\r\n", false),
         "L2_cursor=0,", "[READY] Installed and activated 33 optimization hooks.", nullptr},
        {"three lines not applied, UTF-16 LE", L"quenvar_perf_fix.ini",
         Utf16File(start + "fix_cursor_spm=0\r\n[Other]\r\nenabled=0\r\n[General]\r\ninit_timeout_sec=1\r\n", false),
         "L2_cursor=1,", "[READY] Installed and activated 35 optimization hooks.",
         "[WARN] Settings: 3 line(s) in quenvar_perf_fix.ini not applied as written; run tools\\quenvar-check.exe "
         "for details"},
        {"one line not applied, UTF-16 BE, legacy name", L"quenvar_mouse_fix.ini",
         Utf16File(start + "fix_cursor_spam=0\r\nlog_hitch_ms=-5\r\n", true), "L2_cursor=0,",
         "[READY] Installed and activated 33 optimization hooks.",
         "[WARN] Settings: 1 line(s) in quenvar_mouse_fix.ini not applied as written; run tools\\quenvar-check.exe "
         "for details"},
        {"one line not applied, UTF-8", L"quenvar_perf_fix.ini", start + "fix_rt_leak=Off\r\n", "L8_rt_leak=1,",
         "[READY] Installed and activated 35 optimization hooks.",
         "[WARN] Settings: 1 line(s) in quenvar_perf_fix.ini not applied as written; run tools\\quenvar-check.exe "
         "for details"},
    };
    for (const Case& c : cases) {
        DeleteFileW((dir + L"\\quenvar_perf_fix.ini").c_str());
        DeleteFileW((dir + L"\\quenvar_mouse_fix.ini").c_str());
        ASSERT_TRUE(WriteTextFile(dir + L"\\" + c.file, c.bytes));
        ASSERT_EQ(Run(L"--start=standalone --wait-text=[READY] --shutdown"), 0) << c.name << output << Log();
        EXPECT_EQ(Count(c.config), 1u) << c.name << Log();
        EXPECT_EQ(Count(c.ready), 1u) << c.name << Log();
        EXPECT_EQ(Count("[WARN] Settings:"), c.warning ? 1u : 0u) << c.name << Log();
        if (c.warning) {
            EXPECT_EQ(Count(c.warning), 1u) << c.name << Log();
            EXPECT_TRUE(Before(c.warning, "[OK] GameAssembly.dll @ 0x")) << c.name << Log();
        }
    }
}

TEST_F(StandaloneGame, TimeOutLinesOfTheRuntimeAndImageWaits) {
    struct Case { const wchar_t* init; const char* line; };
    const Case cases[] = {
        {L"hold_main_thread=1", "[ERROR] Timed out waiting for IL2CPP runtime initialization (timeout=5s)"},
        {L"hide=Game.Input.dll", "[ERROR] Timed out waiting for Unity/Game.Input IL2CPP images"},
    };
    Ini("init_timeout_sec=1\nil2cpp_init_grace_ms=0\nbepinex_compat_mode=off\n");  // clamped to 5 s
    for (const Case& c : cases) {
        Run(std::wstring(L"--start=standalone --wait-text=Timed --wait-ms=30000 --standin-init=") + c.init);
        EXPECT_EQ(Count(c.line), 1u) << Log();
        EXPECT_EQ(Count("[READY]"), 0u);
    }
}

TEST_F(StandaloneGame, MissingRequiredExportEndsTheStart) {
    ASSERT_TRUE(CopyInto(ExeDirectory() + L"\\GameAssembly_no_method_from_name.dll", dir, L"GameAssembly.dll"));
    Ini("il2cpp_init_grace_ms=0\n");
    Run(L"--start=standalone --wait-text=[ERROR]");
    EXPECT_EQ(Count("[ERROR] Failed to resolve il2cpp_* APIs from GameAssembly.dll"), 1u) << Log();
    EXPECT_EQ(Count("[OK] GameAssembly.dll"), 0u);
}

// A CoreCLR host that turns up after the game module switches to the
// framework timing: the longer time-out carries the runtime wait past the
// plain one, and the engine window is awaited.
TEST_F(StandaloneGame, LateCoreClrSwitchesToFrameworkTiming) {
    Ini("init_timeout_sec=5\nbepinex_init_timeout_sec=30\nbepinex_post_window_grace_ms=0\n");
    ASSERT_EQ(Run(L"--start=standalone --standin-init=hold_main_thread=1 --extra-module=extra\\coreclr.dll "
                  L"--extra-delay-ms=200 --release-main-ms=6500 --window --wait-text=[READY] --wait-ms=60000"),
              0)
        << output << Log();
    EXPECT_EQ(Count("bepinex_compat=auto (detected=0,"), 1u) << Log();
    EXPECT_EQ(Count("[INFO] CoreCLR detected dynamically during startup; switching to BepInEx-safe timing "
                    "(timeout=30s, post_window_grace=0ms)."),
              1u)
        << Log();
    EXPECT_EQ(Count("[INFO] BepInEx compat: UnityWndClass detected; waiting 0ms for IL2CPPChainloader & HarmonyX "
                    "plugins."),
              1u);
    EXPECT_EQ(Count("Timed out"), 0u);
    EXPECT_EQ(Count("[READY]"), 1u);
}

TEST_F(StandaloneGame, HostStartWithoutAWindowProceedsAfterTheWindowBound) {
    ASSERT_EQ(Run(L"--start=host --cfg:bepinex_post_window_grace_ms=0 --cfg:log_callback=0 --wait-text=[READY] "
                  L"--wait-ms=60000 --shutdown"),
              0)
        << output << Log();
    EXPECT_EQ(Count("[INFO] BepInEx compat: UnityWndClass not observed within 15000ms (batchmode?); proceeding "
                    "after 0ms grace."),
              1u)
        << Log();
}

}  // namespace
