// The SDK's import library: a host plug-in written in C (tests/sdk) that
// links against it, built once by the project's toolchain (clang, lld) and
// once by MinGW-w64's GCC and GNU ld, starts the patch in the stand-in game,
// gets its log through the callback, and shuts it down. The game itself never
// loads the patch: the plug-in's import table does.
#include <gtest/gtest.h>

#include "win_test_util.h"

namespace {

class LinkedHost : public ::testing::TestWithParam<const wchar_t*> {
protected:
    std::wstring dir;
    std::string output;

    void SetUp() override {
        dir = MakeTempDirectory();
        ASSERT_TRUE(CopyStandinGameInto(dir));
        ASSERT_TRUE(CopyInto(ExeDirectory() + L"\\plugins\\" + GetParam(), dir, GetParam()));
    }
    void TearDown() override { RemoveTree(dir); }
};

TEST_P(LinkedHost, StartsThePatchThroughTheImportLibrary) {
    const std::wstring args = std::wstring(L"--window --start=plugin --plugin=") + GetParam() +
                              L" --wait-text=[READY] --wait-ms=60000 --frames=3 --shutdown "
                              L"--print-module=QuenvarPerfPatch.dll";
    ASSERT_EQ(RunProcess(L"\"" + dir + L"\\StandinGame.exe\" " + args, dir, 120000, output), 0) << output;
    EXPECT_NE(output.find("START 0"), std::string::npos) << output;
    EXPECT_NE(output.find("PLUGIN 0 [OK] GameAssembly.dll @"), std::string::npos) << output;
    EXPECT_NE(output.find("PLUGIN 0 [READY] Installed and activated"), std::string::npos) << output;
    EXPECT_NE(output.find("FRAMES 3"), std::string::npos) << output;
    EXPECT_NE(output.find("SHUTDOWN 0"), std::string::npos) << output;
    EXPECT_NE(output.find("MODULE QuenvarPerfPatch.dll loaded"), std::string::npos) << output;
    EXPECT_NE(ReadTextFile(dir + L"\\quenvar_perf_fix.log").find("[READY] Installed and activated"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(EachLinker, LinkedHost, ::testing::Values(L"linked_plugin.dll", L"linked_plugin_gcc.dll"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                             return std::string(info.index == 0 ? "lld" : "gnu_ld");
                         });

}  // namespace
