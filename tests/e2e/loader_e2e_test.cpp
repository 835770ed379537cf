// The drop-in loader: the proxy version.dll in the game's directory starts
// the patch in a game that imports version.dll, with no loader of its own,
// and the game's own version.dll calls still reach the system's functions.
// Under Wine the game's directory copy is used only with the DLL override
// "version=n,b". A player sets it in the launch options (WINEDLLOVERRIDES)
// or with winecfg; Wine does not pass the variable on to a process started
// from a Windows one, so the suite sets winecfg's per-program key instead.
// (On Windows the key means nothing and the game's directory wins anyway.)
#include <gtest/gtest.h>

#include <cstdlib>

#include "win_test_util.h"

namespace {

class DropInLoader : public ::testing::Test {
protected:
    std::wstring dir;
    std::string output;

    static constexpr const wchar_t* kOverrides = L"Software\\Wine\\AppDefaults\\StandinGame.exe\\DllOverrides";

    static void SetUpTestSuite() {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kOverrides, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const wchar_t value[] = L"native,builtin";
        RegSetValueExW(key, L"version", 0, REG_SZ, reinterpret_cast<const BYTE*>(value), sizeof value);
        RegCloseKey(key);
    }
    static void TearDownTestSuite() { RegDeleteKeyW(HKEY_CURRENT_USER, kOverrides); }

    void SetUp() override {
        dir = MakeTempDirectory();
        const std::wstring bin = ExeDirectory();
        ASSERT_TRUE(CopyStandinGameInto(dir));
        ASSERT_TRUE(CopyInto(bin + L"\\loader\\version.dll", dir, L"version.dll"));
        ASSERT_TRUE(WriteTextFile(dir + L"\\quenvar_perf_fix.ini", "il2cpp_init_grace_ms=0\n"));
    }
    void TearDown() override { RemoveTree(dir); }

    int Run(const std::wstring& args) {
        output.clear();
        return RunProcess(L"\"" + dir + L"\\StandinGame.exe\" --version-check " + args, dir, 120000, output);
    }
    std::string Log() const { return ReadTextFile(dir + L"\\quenvar_perf_fix.log"); }
};

// The game does nothing to start the patch (--start=none): the loader does.
TEST_F(DropInLoader, StartsThePatchAndForwardsTheGamesCalls) {
    ASSERT_EQ(Run(L"--wait-text=[READY] --wait-ms=60000 --frames=3 --print-module=QuenvarPerfPatch.dll "
                  L"--print-module=version.dll"),
              0)
        << output << Log();
    EXPECT_NE(Log().find("[READY] Installed and activated"), std::string::npos) << Log();
    EXPECT_NE(output.find("FRAMES 3"), std::string::npos) << output;
    EXPECT_NE(output.find("MODULE QuenvarPerfPatch.dll loaded"), std::string::npos) << output;
    // The system's answers, through the proxy: a language name and the size
    // of kernel32.dll's version information.
    const size_t at = output.find("VERSION English");
    ASSERT_NE(at, std::string::npos) << output;
    const std::string line = output.substr(at, output.find('\n', at) - at);
    EXPECT_GT(std::atol(line.c_str() + line.find_last_of(' ') + 1), 0) << line;
}

// With the mod framework's loader enabled, the framework's plug-in hosts the
// patch: the loader only forwards. (A negative check, bounded by the wait:
// a wrong start could only make it pass late, never fail at random.)
TEST_F(DropInLoader, OnlyForwardsWhenTheFrameworksLoaderIsEnabled) {
    ASSERT_TRUE(WriteTextFile(dir + L"\\doorstop_config.ini", "[General]\nenabled=true\n"));
    EXPECT_EQ(Run(L"--wait-text=[INFO] --wait-ms=3000 --print-module=QuenvarPerfPatch.dll"), 4) << output << Log();
    EXPECT_NE(output.find("MODULE QuenvarPerfPatch.dll absent"), std::string::npos) << output;
    EXPECT_EQ(Log(), "");
    EXPECT_NE(output.find("VERSION English"), std::string::npos) << output;
}

}  // namespace
