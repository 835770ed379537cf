// The real DLL loaded into this process: export return codes, the host
// callback, the log file, the single-instance guard, shutdown and unload.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <regex>
#include <thread>

#include "host_record.h"
#include "patch_module.h"
#include "quenvar/host_api.h"
#include "win_test_util.h"

namespace {

struct Received {
    std::mutex lock;
    std::vector<std::pair<int, std::string>> lines;
    void Add(int level, const char* message) {
        std::lock_guard<std::mutex> hold(lock);
        lines.emplace_back(level, message);
    }
    size_t Count(const std::string& fragment) {
        std::lock_guard<std::mutex> hold(lock);
        size_t n = 0;
        for (auto& l : lines) n += l.second.find(fragment) != std::string::npos;
        return n;
    }
    int LevelOf(const std::string& fragment) {
        std::lock_guard<std::mutex> hold(lock);
        for (auto& l : lines)
            if (l.second.find(fragment) != std::string::npos) return l.first;
        return -1;
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(lock);
        lines.clear();
    }
};

Received g_received;
void Callback(int32_t level, const char* message) { g_received.Add(level, message); }

struct Lifecycle : ::testing::Test {
    std::wstring dir;
    std::unique_ptr<Patch> patch;

    void SetUp() override {
        dir = MakeTempDirectory();
        patch = std::make_unique<Patch>(ExeDirectory() + L"\\QuenvarPerfPatch.dll");
        ASSERT_NE(patch->module, nullptr);
        g_received.Clear();
    }
    void TearDown() override {
        patch.reset();
        RemoveTree(dir);
    }
    HostConfig Record(uint32_t version = 3, uint32_t size = HOSTCONFIG_V3_SIZE) {
        HostConfig r = HostRecord(version, size);
        r.bepinex_init_timeout_sec = 60;
        r.log_directory = dir.c_str();
        r.log_callback = Callback;
        return r;
    }
    std::string LogText() { return ReadTextFile(dir + L"\\quenvar_perf_fix.log"); }
};

TEST_F(Lifecycle, ExportReturnCodes) {
    EXPECT_EQ(patch->initialize_ex(nullptr), -1);
    for (auto [version, size] : {std::pair{2u, 128u}, {3u, 112u}, {1u, 112u}, {4u, 128u}}) {
        HostConfig bad = Record(version, size);
        EXPECT_EQ(patch->initialize_ex(&bad), -1) << version << "/" << size;
        EXPECT_EQ(patch->update(&bad), -1);
    }
    EXPECT_EQ(patch->update(nullptr), -1);

    HostConfig r = Record();
    EXPECT_EQ(patch->initialize_ex(&r), 0);
    EXPECT_EQ(patch->initialize_ex(&r), 1);
    EXPECT_EQ(patch->initialize(), 0);
    EXPECT_EQ(patch->shutdown(), 0);
    EXPECT_EQ(patch->initialize_ex(&r), 0);
    EXPECT_EQ(patch->shutdown(), 0);
    EXPECT_EQ(patch->shutdown(), 0);
}

TEST_F(Lifecycle, UpdateBeforeAnyStartOnlyChangesSettings) {
    const int baseline = ThreadCount();
    // The callback and the directory in the record are start-only: ignored.
    HostConfig update = Record();
    update.optimize_video_player = 1;
    update.video_rt_max_height = 720;
    update.fix_rt_leak = 0;
    update.fmod_dsp_num_buffers = 4;
    update.boss_vfx_rt_scale = 60;
    update.judgement_vfx_rt_scale = 70;
    EXPECT_EQ(patch->update(&update), 0);
    EXPECT_EQ(g_received.Count(""), 0u);
    EXPECT_FALSE(FileExists(dir + L"\\quenvar_perf_fix.log"));
    EXPECT_EQ(ThreadCount(), baseline);

    // The settings did change: a version-1 start leaves the later fields as
    // the update set them (the defaults would be 0, 1, 0 and 100%/100%).
    HostConfig start = Record(1, HOSTCONFIG_V1_SIZE);
    ASSERT_EQ(patch->initialize_ex(&start), 0);
    ASSERT_TRUE(WaitUntil([] { return g_received.Count("Config: ") > 0; }, 10000));
    EXPECT_EQ(g_received.Count("L7_video=1 (cap_screen=0, max_h=720, reduce_blur=0), L8_rt_leak=0, L9_fmod_dsp=0x4, "
                               "L10_boss_kw=0, L11_vfx_rt_scale=60%/70%"),
              1u);
}

TEST_F(Lifecycle, HostReceivesEveryLineWithItsLevelAndTheFileMatches) {
    HostConfig r = Record();
    r.log_hitch_ms = 20;
    ASSERT_EQ(patch->initialize_ex(&r), 0);
    ASSERT_TRUE(WaitUntil([] { return g_received.Count("deferring hooks") > 0; }, 10000));
    EXPECT_EQ(
        g_received.LevelOf("Quenvar Performance Patch v" QUENVAR_VERSION " starting (standalone QuenvarPerfPatch.dll)"),
        0);
    EXPECT_EQ(g_received.Count("bepinex_compat=1 (detected=1, bepinex_timeout=60s"), 1u);
    EXPECT_EQ(g_received.Count("extending init timeout to 60s"), 1u);

    r.fix_cursor_spam = 0;
    r.log_directory = nullptr;  // start-only: ignored by an update
    EXPECT_EQ(patch->update(&r), 0);
    EXPECT_EQ(g_received.Count("[INFO] Live runtime config updated from host: enabled=1, L1=0, L2=0,"), 1u);
    EXPECT_EQ(g_received.LevelOf("Live runtime config"), 0);
    EXPECT_EQ(patch->shutdown(), 0);

    // The file holds the same messages, each behind a time stamp.
    const auto lines = SplitLines(LogText());
    ASSERT_GE(lines.size(), 5u);
    const std::regex stamp(R"(^\[\d\d:\d\d:\d\d\.\d\d\d\] .+)");
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, stamp)) << line;
    EXPECT_NE(LogText().find("Live runtime config updated from host"), std::string::npos);

    // After shutdown the callback is gone and the file is closed.
    const size_t before = g_received.Count("");
    EXPECT_EQ(patch->update(&r), 0);
    EXPECT_EQ(g_received.Count(""), before);
}

// Threads keep logging (each runtime update writes a line) while the host
// shuts down, round after round. Once Kinetra_Shutdown has returned no call
// may begin, and none that began before may still be running.
namespace late {
std::atomic<bool> shutdown_returned{false};
std::atomic<int> late_calls{0};
std::atomic<uint64_t> calls{0};
void Callback(int32_t, const char*) {
    if (shutdown_returned) ++late_calls;
    ++calls;
    // Stay a moment, as a host that formats and queues the line would.
    for (int i = 0; i < 3; ++i) SwitchToThread();
    if (shutdown_returned) ++late_calls;
}
}  // namespace late

TEST_F(Lifecycle, NoCallbackRunsOnceShutdownHasReturned) {
    HostConfig r = Record();
    r.log_callback = late::Callback;
    r.log_to_file = 0;
    r.enabled = 0;  // the start-up thread ends at once; the writers are the updates
    late::late_calls = 0;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> updates{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < 3; ++i)
        writers.emplace_back([&] {
            while (!stop) {
                patch->update(&r);
                ++updates;
            }
        });
    for (int round = 0; round < 40; ++round) {
        late::shutdown_returned = false;
        const uint64_t called = late::calls;
        ASSERT_EQ(patch->initialize_ex(&r), 0);
        ASSERT_TRUE(WaitUntil([&] { return late::calls > called + 30; }, 10000));
        ASSERT_EQ(patch->shutdown(), 0);
        late::shutdown_returned = true;
        // The writers go on after the return.
        const uint64_t seen = updates;
        ASSERT_TRUE(WaitUntil([&] { return updates > seen + 30; }, 10000));
    }
    stop = true;
    for (auto& t : writers) t.join();
    EXPECT_EQ(late::late_calls, 0);
}

// A callback may call back into the library on the thread it runs on: an
// update from inside it is logged (a nested call), and a shutdown from inside
// it neither waits for itself nor deadlocks. The start-up thread that shut
// itself down keeps new starts out until it has ended.
namespace reentry {
Kinetra_UpdateRuntimeConfig_fn update = nullptr;
Kinetra_Shutdown_fn shutdown = nullptr;
Kinetra_InitializeEx_fn start = nullptr;
HostConfig record{};
std::atomic<int> start_inside{-99};
std::atomic<int> nested_updates{0};
std::atomic<int> calls_after_shutdown{0};
std::atomic<bool> shut_down{false};
void Callback(int32_t, const char* message) {
    if (shut_down) ++calls_after_shutdown;
    if (std::strstr(message, "Live runtime config updated from host")) ++nested_updates;
    if (std::strncmp(message, "Config: ", 8) != 0) return;
    update(&record);
    shutdown();
    start_inside = start(&record);  // this very thread still runs
    shut_down = true;
}
}  // namespace reentry

TEST_F(Lifecycle, ACallbackMayUpdateAndShutDownFromInside) {
    const int baseline = ThreadCount();
    reentry::update = patch->update;
    reentry::shutdown = patch->shutdown;
    reentry::start = patch->initialize_ex;
    reentry::record = Record();
    reentry::record.log_callback = reentry::Callback;
    reentry::nested_updates = 0;
    reentry::calls_after_shutdown = 0;
    reentry::shut_down = false;
    ASSERT_EQ(patch->initialize_ex(&reentry::record), 0);
    ASSERT_TRUE(WaitUntil([] { return reentry::shut_down.load(); }, 10000));
    EXPECT_EQ(reentry::nested_updates, 1);
    EXPECT_EQ(reentry::start_inside, 1);
    // The thread goes on to its first stop check and ends, calling nobody.
    ASSERT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline; }, 10000));
    EXPECT_EQ(reentry::calls_after_shutdown, 0);
    HostConfig r = Record();
    ASSERT_EQ(patch->initialize_ex(&r), 0);
    EXPECT_TRUE(WaitUntil([] { return g_received.Count("deferring hooks") > 0; }, 10000));
    EXPECT_EQ(patch->shutdown(), 0);
}

TEST_F(Lifecycle, ASecondStartTruncatesTheLog) {
    HostConfig r = Record();
    for (int run = 0; run < 2; ++run) {
        g_received.Clear();
        ASSERT_EQ(patch->initialize_ex(&r), 0);
        ASSERT_TRUE(WaitUntil([] { return g_received.Count("deferring hooks") > 0; }, 10000));
        patch->shutdown();
    }
    const std::string text = LogText();
    size_t banners = 0;
    for (size_t at = text.find("starting ("); at != std::string::npos; at = text.find("starting (", at + 1)) ++banners;
    EXPECT_EQ(banners, 1u);
}

TEST_F(Lifecycle, DisabledHostStartEndsTheThreadAndAnUpdateInstallsNothing) {
    const int baseline = ThreadCount();
    HostConfig r = Record();
    r.enabled = 0;
    ASSERT_EQ(patch->initialize_ex(&r), 0);
    ASSERT_TRUE(WaitUntil([] { return g_received.Count("Exiting init.") > 0; }, 10000));
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline; }, 10000));
    r.enabled = 1;
    EXPECT_EQ(patch->update(&r), 0);
    EXPECT_EQ(g_received.Count("Live runtime config updated from host: enabled=1"), 1u);
    EXPECT_EQ(ThreadCount(), baseline);
    EXPECT_EQ(patch->initialize_ex(&r), 1);  // the start stays in effect until shutdown
}

TEST_F(Lifecycle, ShutdownDuringTheModuleWaitEndsTheThread) {
    const int baseline = ThreadCount();
    HostConfig r = Record();
    ASSERT_EQ(patch->initialize_ex(&r), 0);
    ASSERT_TRUE(WaitUntil([] { return g_received.Count("deferring hooks") > 0; }, 10000));
    EXPECT_GT(ThreadCount(), baseline);
    EXPECT_EQ(patch->shutdown(), 0);
    // Shutdown returned after the thread ended, well inside its 2 s bound.
    EXPECT_EQ(ThreadCount(), baseline);
    EXPECT_EQ(g_received.Count("[ERROR]"), 0u);
}

TEST_F(Lifecycle, ASecondCopyIsRefusedWhileTheFirstRuns) {
    ASSERT_TRUE(CopyInto(ExeDirectory() + L"\\QuenvarPerfPatch.dll", dir, L"QuenvarPerfPatch_copy.dll"));
    {
        Patch copy(dir + L"\\QuenvarPerfPatch_copy.dll");
        ASSERT_NE(copy.module, nullptr);
        ASSERT_NE(copy.module, patch->module);
        HostConfig r = Record();
        r.log_callback = nullptr;
        EXPECT_EQ(patch->initialize_ex(&r), 0);
        EXPECT_EQ(copy.initialize_ex(&r), 1);
        EXPECT_EQ(copy.initialize_ex(&r), 1);  // refused, and `started` stayed false
        EXPECT_EQ(patch->shutdown(), 0);
        EXPECT_EQ(copy.initialize_ex(&r), 0);
        EXPECT_EQ(patch->initialize_ex(&r), 1);
        EXPECT_EQ(copy.shutdown(), 0);
    }
}

TEST_F(Lifecycle, FreeLibraryWhileTheThreadWaitsKeepsTheModuleUntilTheThreadEnds) {
    const std::wstring path = dir + L"\\QuenvarPerfPatch_unload.dll";
    ASSERT_TRUE(CopyInto(ExeDirectory() + L"\\QuenvarPerfPatch.dll", dir, L"QuenvarPerfPatch_unload.dll"));
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_NE(module, nullptr);
    auto start = reinterpret_cast<Kinetra_InitializeEx_fn>(GetProcAddress(module, "Kinetra_InitializeEx"));
    HostConfig r = Record();
    r.log_callback = nullptr;
    r.log_to_file = 0;
    ASSERT_EQ(start(&r), 0);
    ASSERT_TRUE(FreeLibrary(module));
    // The start-up thread holds its own reference: the module stays mapped
    // while the thread may still run its code.
    ASSERT_EQ(GetModuleHandleW(path.c_str()), module);
    // A host that wants it gone takes a reference again, stops it and lets go:
    // the last release unloads the module and runs the detach sequence.
    HMODULE again = LoadLibraryW(path.c_str());
    ASSERT_EQ(again, module);
    auto stop = reinterpret_cast<Kinetra_Shutdown_fn>(GetProcAddress(again, "Kinetra_Shutdown"));
    EXPECT_EQ(stop(), 0);
    ASSERT_TRUE(FreeLibrary(again));
    EXPECT_TRUE(WaitUntil([&] { return GetModuleHandleW(path.c_str()) == nullptr; }, 10000));
}

}  // namespace
