// Every shipped binary carries a version resource, so that a player can tell
// in Explorer's Details tab whose version.dll or winmm.dll lies in the game's
// directory: the product, what the file is, and the project's version.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win_test_util.h"

#include <winver.h>

namespace {

std::wstring Widen(const char* text) {
    std::wstring out;
    while (*text) out += static_cast<wchar_t>(*text++);
    return out;
}

struct VersionInfo {
    std::vector<BYTE> data;
    bool Read(const std::wstring& path) {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
        if (size == 0) return false;
        data.resize(size);
        return GetFileVersionInfoW(path.c_str(), 0, size, data.data()) != 0;
    }
    std::wstring String(const wchar_t* name) {
        void* value = nullptr;
        UINT length = 0;
        const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
        if (!VerQueryValueW(data.data(), key.c_str(), &value, &length) || length == 0) return L"<none>";
        return std::wstring(static_cast<const wchar_t*>(value));
    }
    const VS_FIXEDFILEINFO* Fixed() {
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(data.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) return nullptr;
        return static_cast<const VS_FIXEDFILEINFO*>(value);
    }
};

TEST(VersionInfo, EveryShippedBinaryNamesProductFileAndVersion) {
    struct Case {
        const wchar_t* path;  // under bin
        const wchar_t* original_name;
        const wchar_t* description;
        DWORD type;
    };
    const Case cases[] = {
        {L"QuenvarPerfPatch.dll", L"QuenvarPerfPatch.dll", L"Quenvar Performance Patch", VFT_DLL},
        {L"loader\\version.dll", L"quenvar_loader.dll",
         L"Quenvar Performance Patch loader (stands in for version.dll or winmm.dll)", VFT_DLL},
        {L"loader\\winmm.dll", L"quenvar_loader.dll",
         L"Quenvar Performance Patch loader (stands in for version.dll or winmm.dll)", VFT_DLL},
        {L"quenvar-check.exe", L"quenvar-check.exe", L"Quenvar Performance Patch settings checker", VFT_APP},
    };
    const std::wstring version = Widen(QUENVAR_TEST_PROJECT_VERSION);
    // Wine reads a file named like one of its own DLLs (version.dll,
    // winmm.dll) from its builtin copy; a copy under another name is read
    // from the file, as Windows always does.
    const std::wstring copies = MakeTempDirectory();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bin\\" << std::string(c.path, c.path + wcslen(c.path)));
        const std::wstring name = L"copy_" + std::to_wstring(&c - cases) + (c.type == VFT_APP ? L".exe" : L".dll");
        ASSERT_TRUE(CopyInto(ExeDirectory() + L"\\" + c.path, copies, name));
        VersionInfo info;
        ASSERT_TRUE(info.Read(copies + L"\\" + name));
        EXPECT_EQ(info.String(L"ProductName"), L"Quenvar Performance Patch");
        EXPECT_EQ(info.String(L"FileDescription"), c.description);
        EXPECT_EQ(info.String(L"OriginalFilename"), c.original_name);
        EXPECT_EQ(info.String(L"FileVersion"), version);
        EXPECT_EQ(info.String(L"ProductVersion"), version);
        const VS_FIXEDFILEINFO* fixed = info.Fixed();
        ASSERT_NE(fixed, nullptr);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(QUENVAR_TEST_VERSION_MAJOR << 16 | QUENVAR_TEST_VERSION_MINOR));
        EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(QUENVAR_TEST_VERSION_PATCH << 16));
        EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
        EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
        EXPECT_EQ(fixed->dwFileType, c.type);
    }
    RemoveTree(copies);
}

}  // namespace
