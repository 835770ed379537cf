#include "standin_fixture.h"

#include <cstdio>
#include <map>

namespace {

std::mutex g_lines_mutex;
std::vector<std::string> g_lines;

void Capture(int32_t, const char* message) {
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    g_lines.emplace_back(message);
}

std::wstring BinDirectory() {
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path, length);
    return directory.substr(0, directory.find_last_of(L"\\/") + 1);
}

std::map<std::wstring, StandinControl> g_modules;

}  // namespace

std::string Hex(const void* address) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(address)));
    return text;
}

void StandinTest::SetUp() {
    ClearLines();
    PatchLog::SetHostCallback(&Capture);
    g_abi = Il2CppAbi{};
    g_cursor_mode_locked = -1;
    g_cursor_mode_locked_known = false;
}

void StandinTest::TearDown() {
    PatchLog::ClearHostCallback();
    g_il2cpp = Il2CppApi{};
}

StandinControl& StandinTest::Use(const wchar_t* file) {
    StandinControl& control = g_modules[file];
    if (!control.module) {
        const bool loaded = control.Load(BinDirectory() + file);
        EXPECT_TRUE(loaded) << "cannot load the stand-in module";
        if (!loaded) std::abort();
    }
    control.standin_reset();
    g_il2cpp = Il2CppApi{};
    g_il2cpp.Resolve(control.module);
    ClearLines();
    control_ = &control;
    return control;
}

std::vector<std::string> StandinTest::Lines() {
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    return g_lines;
}

void StandinTest::ClearLines() {
    std::lock_guard<std::mutex> lock(g_lines_mutex);
    g_lines.clear();
}

bool StandinTest::HasLine(const std::string& text) {
    for (const std::string& line : Lines()) {
        if (line == text) return true;
    }
    return false;
}

bool StandinTest::HasLineStartingWith(const std::string& prefix) {
    for (const std::string& line : Lines()) {
        if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

std::string StandinTest::Dump() {
    std::string all;
    for (const std::string& line : Lines()) all += "  | " + line + "\n";
    return all.empty() ? "  (no lines)\n" : all;
}
