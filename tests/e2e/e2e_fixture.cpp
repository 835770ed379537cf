#include "e2e_fixture.h"

#include <cstdlib>
#include <mutex>

#include "engine_window.h"
#include "host_record.h"
#include "win_test_util.h"

namespace {
std::mutex g_lock;
std::vector<std::pair<int, std::string>> g_lines;

void Callback(int32_t level, const char* message) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_lines.emplace_back(level, message);
}
}  // namespace

Standin E2e::game;
PatchDll E2e::patch;

bool Standin::Load() { return StandinExports::Load(ExeDirectory() + L"\\GameAssembly.dll").empty(); }

bool PatchDll::Load() {
    module = LoadLibraryW((ExeDirectory() + L"\\QuenvarPerfPatch.dll").c_str());
    if (!module) return false;
    initialize_ex = reinterpret_cast<Kinetra_InitializeEx_fn>(GetProcAddress(module, "Kinetra_InitializeEx"));
    update = reinterpret_cast<Kinetra_UpdateRuntimeConfig_fn>(GetProcAddress(module, "Kinetra_UpdateRuntimeConfig"));
    shutdown = reinterpret_cast<Kinetra_Shutdown_fn>(GetProcAddress(module, "Kinetra_Shutdown"));
    return initialize_ex && update && shutdown;
}

void E2e::SetUpTestSuite() {
    if (!game.module) {
        ASSERT_TRUE(game.Load());
        CreateEngineWindow();
    }
    if (!patch.module) ASSERT_TRUE(patch.Load());
}

void E2e::SetUp() {
    ASSERT_NE(game.module, nullptr);
    ASSERT_NE(patch.module, nullptr);
    game.standin_reset();
    ClearLines();
    log_dir = MakeTempDirectory();
}

void E2e::TearDown() {
    patch.shutdown();
    RemoveTree(log_dir);
}

HostConfig E2e::Record() const {
    HostConfig r = HostRecord();
    r.bepinex_init_timeout_sec = 30;
    r.bepinex_post_window_grace_ms = 0;
    r.log_stats_interval_sec = 0;
    r.log_directory = log_dir.c_str();
    r.log_callback = Callback;
    return r;
}

void E2e::StartHost(const HostConfig& record, const std::string& until) {
    ASSERT_EQ(patch.initialize_ex(&record), 0);
    ASSERT_TRUE(WaitForLine(until)) << Dump();
}

std::vector<std::string> E2e::Lines() {
    std::lock_guard<std::mutex> hold(g_lock);
    std::vector<std::string> out;
    for (auto& l : g_lines) out.push_back(l.second);
    return out;
}

size_t E2e::Count(const std::string& fragment) {
    std::lock_guard<std::mutex> hold(g_lock);
    size_t n = 0;
    for (auto& l : g_lines) n += l.second.find(fragment) != std::string::npos;
    return n;
}

int E2e::LevelOf(const std::string& fragment) {
    std::lock_guard<std::mutex> hold(g_lock);
    for (auto& l : g_lines)
        if (l.second.find(fragment) != std::string::npos) return l.first;
    return -1;
}

bool E2e::WaitForLine(const std::string& fragment, DWORD timeout_ms) {
    return WaitUntil([&] { return Count(fragment) > 0; }, timeout_ms);
}

void E2e::ClearLines() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_lines.clear();
}

std::string E2e::Dump() {
    std::string out;
    for (const std::string& line : Lines()) out += line + "\n";
    return out;
}

int E2e::LockedValue() {
    const std::string tag = "[OK] Reflected enum CursorMode.Locked = ";
    for (const std::string& line : Lines())
        if (line.rfind(tag, 0) == 0) return std::atoi(line.c_str() + tag.size());
    ADD_FAILURE() << "no cursor-mode line\n" << Dump();
    return -1;
}
