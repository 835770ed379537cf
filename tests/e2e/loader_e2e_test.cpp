// The drop-in loader: one binary that a game importing version.dll and
// winmm.dll (as Unity players do, and the stand-in game) loads from its own
// directory under either name. It starts the patch with no loader of the
// game's own, also with a mod framework's loader enabled, and the game's own
// calls of both DLLs still reach the system's functions. When it cannot
// start the patch, quenvar_loader.log beside it says why.
//
// Under Wine a DLL in the game's directory is used in place of a system DLL
// only with an override ("version=n,b", "winmm=n,b"). A player sets it in the
// launch options (WINEDLLOVERRIDES) or with winecfg; Wine does not pass the
// variable on to a process started from a Windows one, so the suite sets
// winecfg's per-program key instead. (On Windows the key means nothing and
// the game's directory wins anyway.)
#include <gtest/gtest.h>

#include <cstdlib>

#include "win_test_util.h"

namespace {

constexpr const wchar_t* kOverrides = L"Software\\Wine\\AppDefaults\\StandinGame.exe\\DllOverrides";

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += static_cast<char>(c);
    return out;
}

class LoaderGameDirectory {
public:
    std::wstring dir;
    std::string output;

    // The game directory with the loader copied in as `name`.
    bool Make(const std::wstring& name) {
        dir = MakeTempDirectory();
        return CopyStandinGameInto(dir) && CopyInto(ExeDirectory() + L"\\loader\\version.dll", dir, name) &&
               WriteTextFile(dir + L"\\quenvar_perf_fix.ini",
                             "il2cpp_init_grace_ms=0\nbepinex_post_window_grace_ms=0\n");
    }
    void Remove() {
        if (!dir.empty()) RemoveTree(dir);
    }
    int Run(const std::wstring& args) {
        output.clear();
        return RunProcess(L"\"" + dir + L"\\StandinGame.exe\" --version-check " + args, dir, 120000, output);
    }
    std::string Log() const { return ReadTextFile(dir + L"\\quenvar_perf_fix.log"); }
    std::string LoaderLog() const { return ReadTextFile(dir + L"\\quenvar_loader.log"); }
};

void SetOverrides() {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kOverrides, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const wchar_t value[] = L"native,builtin";
    for (const wchar_t* dll : {L"version", L"winmm"})
        RegSetValueExW(key, dll, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value);
    RegCloseKey(key);
}

// The game's calls of both DLLs got the system's answers through whichever
// copy of the loader it loaded: a language name, the size of kernel32.dll's
// version information, the FOURCC of "abcd" and a timer capability.
void ExpectSystemAnswers(const std::string& output) {
    const size_t at = output.find("VERSION English");
    ASSERT_NE(at, std::string::npos) << output;
    const std::string line = output.substr(at, output.find('\n', at) - at);
    EXPECT_GT(std::atol(line.c_str() + line.find_last_of(' ') + 1), 0) << line;
    EXPECT_NE(output.find("WINMM 64636261 0 "), std::string::npos) << output;
}

class DropInLoader : public ::testing::TestWithParam<const wchar_t*> {
protected:
    LoaderGameDirectory game;

    static void SetUpTestSuite() { SetOverrides(); }
    static void TearDownTestSuite() { RegDeleteKeyW(HKEY_CURRENT_USER, kOverrides); }

    void SetUp() override { ASSERT_TRUE(game.Make(GetParam())); }
    void TearDown() override { game.Remove(); }
};

// The game does nothing to start the patch (--start=none): the loader does.
// A quenvar_loader.log left by an earlier run is gone once it starts.
TEST_P(DropInLoader, StartsThePatchAndForwardsTheGamesCalls) {
    ASSERT_TRUE(WriteTextFile(game.dir + L"\\quenvar_loader.log", "[old] an earlier run's line\n"));
    ASSERT_EQ(game.Run(L"--wait-text=[READY] --wait-ms=60000 --frames=3 --print-module=QuenvarPerfPatch.dll"), 0)
        << game.output << game.Log();
    EXPECT_NE(game.Log().find("[READY] Installed and activated"), std::string::npos) << game.Log();
    EXPECT_NE(game.output.find("FRAMES 3"), std::string::npos) << game.output;
    EXPECT_NE(game.output.find("MODULE QuenvarPerfPatch.dll loaded"), std::string::npos) << game.output;
    ExpectSystemAnswers(game.output);
    EXPECT_FALSE(FileExists(game.dir + L"\\quenvar_loader.log")) << game.LoaderLog();
}

// With the mod framework's loader enabled the loader still starts the patch,
// which then runs in its framework mode (it waits for the engine's window);
// a plug-in that starts the patch afterwards (linked_plugin.dll, loaded once
// the patch's log has its first line) gets 1: already running.
TEST_P(DropInLoader, StartsThePatchInFrameworkModeAndAPluginGetsAlreadyRunning) {
    ASSERT_TRUE(WriteTextFile(game.dir + L"\\doorstop_config.ini", "[General]\nenabled=true\n"));
    ASSERT_TRUE(CopyInto(ExeDirectory() + L"\\plugins\\linked_plugin.dll", game.dir, L"linked_plugin.dll"));
    ASSERT_EQ(game.Run(L"--window --start=plugin --plugin=linked_plugin.dll --start-after=[ --wait-text=[READY] "
                       L"--wait-ms=60000 --frames=3"),
              0)
        << game.output << game.Log();
    EXPECT_NE(game.output.find("START-AFTER found"), std::string::npos) << game.output;
    EXPECT_NE(game.output.find("START 1"), std::string::npos) << game.output;
    EXPECT_EQ(game.output.find("PLUGIN "), std::string::npos) << game.output;
    EXPECT_NE(game.Log().find("[INFO] BepInEx compat: UnityWndClass detected"), std::string::npos) << game.Log();
    EXPECT_NE(game.Log().find("[READY] Installed and activated"), std::string::npos) << game.Log();
    ExpectSystemAnswers(game.output);
}

INSTANTIATE_TEST_SUITE_P(UnderEachName, DropInLoader, ::testing::Values(L"version.dll", L"winmm.dll"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                             return std::string(info.param[0] == L'v' ? "version" : "winmm");
                         });

// Every way the start can fail leaves one line in quenvar_loader.log with the
// reason and the patch's path, and the game's calls are still passed on.
TEST(DropInLoaderReport, EachFailedStartLeavesOneLineWithReasonAndPath) {
    SetOverrides();
    struct Case {
        const wchar_t* loader_name;
        const char* what;
        std::function<bool(const std::wstring& patch)> make_patch;
        const char* reason;
    };
    const std::wstring bin = ExeDirectory();
    const Case cases[] = {
        {L"winmm.dll", "missing", [](const std::wstring& patch) { return DeleteFileW(patch.c_str()) != 0; },
         " is missing. Copy QuenvarPerfPatch.dll into the folder of winmm.dll."},
        {L"version.dll", "not a DLL",
         [](const std::wstring& patch) { return WriteTextFile(patch, "not a DLL\n"); }, " does not load (error "},
        {L"winmm.dll", "no start export",
         [&](const std::wstring& patch) { return CopyFileW((bin + L"\\extra\\coreclr.dll").c_str(), patch.c_str(), FALSE) != 0; },
         " has no export Kinetra_Initialize"},
        {L"version.dll", "start refused",
         [&](const std::wstring& patch) {
             return CopyFileW((bin + L"\\extra\\refusing_patch.dll").c_str(), patch.c_str(), FALSE) != 0;
         },
         " returned 1."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoaderGameDirectory game;
        ASSERT_TRUE(game.Make(c.loader_name));
        const std::wstring patch = game.dir + L"\\QuenvarPerfPatch.dll";
        ASSERT_TRUE(c.make_patch(patch));
        EXPECT_EQ(game.Run(L"--log-file=quenvar_loader.log \"--wait-text=cannot start the patch\" --wait-ms=60000 "
                           L"--frames=1"),
                  0)
            << game.output;
        const std::vector<std::string> lines = SplitLines(game.LoaderLog());
        ASSERT_EQ(lines.size(), 1u) << game.LoaderLog();
        const std::string& line = lines[0];
        EXPECT_EQ(line.rfind("[", 0), 0u) << line;
        const std::string head = "[ERROR] " + Narrow(c.loader_name) + " (Quenvar loader): cannot start the patch: ";
        EXPECT_NE(line.find(head), std::string::npos) << line;
        EXPECT_NE(line.find(Narrow(patch)), std::string::npos) << line;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        EXPECT_FALSE(FileExists(game.dir + L"\\quenvar_perf_fix.log"));
        ExpectSystemAnswers(game.output);
        game.Remove();
    }
}

// Exports the system's DLL lacks: Wine's version.dll has no
// GetFileVersionInfoByHandle and its winmm.dll no mid32Message (Windows has
// both). A call gets the failure value of its kind and the loader log names
// the export; the unnamed ordinal 2 of winmm.dll is passed on like a name.
// The loader is loaded here under a name of its own, which no DLL override
// concerns, with no patch beside it.
TEST(DropInLoaderReport, ExportsTheSystemLacksFailAndAreReported) {
    const std::wstring dir = MakeTempDirectory();
    ASSERT_TRUE(CopyInto(ExeDirectory() + L"\\loader\\winmm.dll", dir, L"loader_probe.dll"));
    const std::wstring log_path = dir + L"\\quenvar_loader.log";
    HMODULE probe = LoadLibraryW((dir + L"\\loader_probe.dll").c_str());
    ASSERT_NE(probe, nullptr);
    // Its start thread reports the missing patch first; wait for that line so
    // that the lines below are appended after it.
    ASSERT_TRUE(WaitUntil([&] { return ReadTextFile(log_path).find("is missing") != std::string::npos; }, 30000));

    using ByHandle = BOOL(WINAPI*)(DWORD, HANDLE, void*, DWORD);
    auto by_handle = reinterpret_cast<ByHandle>(GetProcAddress(probe, "GetFileVersionInfoByHandle"));
    ASSERT_NE(by_handle, nullptr);
    SetLastError(0);
    EXPECT_EQ(by_handle(0, GetCurrentProcess(), nullptr, 0), FALSE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

    using Message32 = DWORD(WINAPI*)(UINT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);
    auto message32 = reinterpret_cast<Message32>(GetProcAddress(probe, "mid32Message"));
    ASSERT_NE(message32, nullptr);
    EXPECT_EQ(message32(0, 0, 0, 0, 0), 8u);  // MMSYSERR_NOTSUPPORTED

    // Present in the system: the system's answers.
    using Fourcc = DWORD(WINAPI*)(const char*, UINT);
    auto fourcc = reinterpret_cast<Fourcc>(GetProcAddress(probe, "mmioStringToFOURCCA"));
    ASSERT_NE(fourcc, nullptr);
    EXPECT_EQ(fourcc("abcd", 0), 0x64636261u);
    using PlaySoundFn = BOOL(WINAPI*)(const char*, HMODULE, DWORD);
    auto by_ordinal = reinterpret_cast<PlaySoundFn>(GetProcAddress(probe, MAKEINTRESOURCEA(2)));
    ASSERT_NE(by_ordinal, nullptr);
    HMODULE winmm = LoadLibraryW(L"winmm.dll");
    ASSERT_NE(winmm, nullptr);
    auto system_ordinal = reinterpret_cast<PlaySoundFn>(GetProcAddress(winmm, MAKEINTRESOURCEA(2)));
    ASSERT_NE(system_ordinal, nullptr);
    EXPECT_EQ(by_ordinal(nullptr, nullptr, 0), system_ordinal(nullptr, nullptr, 0));

    const std::vector<std::string> lines = SplitLines(ReadTextFile(log_path));
    ASSERT_EQ(lines.size(), 3u) << ReadTextFile(log_path);
    EXPECT_NE(lines[0].find("loader_probe.dll (Quenvar loader): cannot start the patch: "), std::string::npos);
    EXPECT_NE(lines[1].find("[ERROR] loader_probe.dll (Quenvar loader): the system's version.dll has no "
                            "GetFileVersionInfoByHandle; calls of it fail."),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("the system's winmm.dll has no mid32Message; calls of it fail."), std::string::npos)
        << lines[2];

    FreeLibrary(winmm);
    FreeLibrary(probe);
    // The start thread lets go of its own reference as it ends.
    EXPECT_TRUE(WaitUntil([&] { return GetModuleHandleW((dir + L"\\loader_probe.dll").c_str()) == nullptr; }, 30000));
    RemoveTree(dir);
}

}  // namespace
