// A host lets go of the patch (FreeLibrary, with or without Kinetra_Shutdown)
// while a game thread is inside the hooked input update. Each case runs its
// own copy of the DLL, which stays in this process: once hooks were enabled
// the module is pinned until the process ends. Without the pin the game
// thread returns into an unmapped image and the test program crashes.
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "e2e_fixture.h"
#include "win_test_util.h"

namespace {

// The update gate of the stand-in (see standin_api.h).
struct Gate {
    decltype(&standin_gate_close) close = nullptr;
    decltype(&standin_gate_wait_arrival) wait_arrival = nullptr;
    decltype(&standin_gate_open) open = nullptr;
};

// Lines of the copy under test, the thread that wrote "[READY]", and an
// optional hold of that thread inside its "[READY]" callback.
struct ReadyWatch {
    std::mutex lock;
    std::string lines;
    std::atomic<DWORD> ready_thread{0};
    HANDLE reached = nullptr;  // set when "[READY]" arrived
    HANDLE release = nullptr;  // the writer of "[READY]" waits for it when hold is set
    bool hold = false;
};
ReadyWatch g_watch;

void WatchCallback(int32_t, const char* message) {
    {
        std::lock_guard<std::mutex> guard(g_watch.lock);
        g_watch.lines += message;
        g_watch.lines += '\n';
    }
    if (std::strncmp(message, "[READY]", 7) != 0) return;
    g_watch.ready_thread = GetCurrentThreadId();
    SetEvent(g_watch.reached);
    if (g_watch.hold) WaitForSingleObject(g_watch.release, 30000);
}

class Unload : public E2e {
protected:
    void SetUp() override {
        E2e::SetUp();
        gate.close = reinterpret_cast<decltype(gate.close)>(GetProcAddress(game.module, "standin_gate_close"));
        gate.wait_arrival =
            reinterpret_cast<decltype(gate.wait_arrival)>(GetProcAddress(game.module, "standin_gate_wait_arrival"));
        gate.open = reinterpret_cast<decltype(gate.open)>(GetProcAddress(game.module, "standin_gate_open"));
        ASSERT_TRUE(gate.close && gate.wait_arrival && gate.open);
        g_watch.lines.clear();
        g_watch.ready_thread = 0;
        g_watch.hold = false;
        g_watch.reached = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        g_watch.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    void TearDown() override {
        // Never leave a game thread behind at the gate or a callback held.
        gate.open();
        SetEvent(g_watch.release);
        if (game_thread.joinable()) game_thread.join();
        // A failed case may leave its copy running; stop it so later tests can start.
        if (HMODULE copy = path.empty() ? nullptr : GetModuleHandleW(path.c_str()))
            if (auto stop = Export<Kinetra_Shutdown_fn>(copy, "Kinetra_Shutdown")) stop();
        CloseHandle(g_watch.reached);
        CloseHandle(g_watch.release);
        E2e::TearDown();
    }

    // A copy of the DLL under a name of its own, loaded once.
    HMODULE LoadCopy(const wchar_t* name) {
        path = ExeDirectory() + L"\\" + name;
        if (!CopyInto(ExeDirectory() + L"\\QuenvarPerfPatch.dll", ExeDirectory(), name)) return nullptr;
        return LoadLibraryW(path.c_str());
    }
    template <class F>
    static F Export(HMODULE module, const char* name) {
        return reinterpret_cast<F>(GetProcAddress(module, name));
    }
    HostConfig WatchedRecord() const {
        HostConfig r = Record();
        r.log_callback = WatchCallback;
        r.log_to_file = 0;
        return r;
    }
    // Runs one frame on a game thread and waits until it stands at the gate
    // inside the hooked update.
    ::testing::AssertionResult GameThreadAtTheGate() {
        if (game.standin_set_frame_script("gate") != 0) return ::testing::AssertionFailure() << "script";
        gate.close();
        frames_run = -1;
        game_thread = std::thread([this] { frames_run = game.standin_run_frames(1); });
        if (gate.wait_arrival(10000) != 0) return ::testing::AssertionFailure() << "no thread at the gate";
        return ::testing::AssertionSuccess();
    }
    int LetTheGameThreadFinish() {
        gate.open();
        game_thread.join();
        return frames_run;
    }
    std::string WatchedLines() {
        std::lock_guard<std::mutex> guard(g_watch.lock);
        return g_watch.lines;
    }
    std::string UpdateBytes() {
        return std::string(static_cast<const char*>(game.standin_compiled(SM_InputManager_Update)), 16);
    }

    Gate gate;
    std::wstring path;
    std::thread game_thread;
    std::atomic<int> frames_run{-1};
};

// The host frees the library during start-up without a shutdown; the
// start-up thread goes on, enables the hooks and drops the last reference
// while a game thread is inside the hooked update.
TEST_F(Unload, FreeLibraryDuringStartUpLeavesTheModuleMappedOnceHooksAreLive) {
    const std::string original = UpdateBytes();
    HMODULE module = LoadCopy(L"QuenvarPerfPatch_unload_startup.dll");
    ASSERT_NE(module, nullptr);
    auto start = Export<Kinetra_InitializeEx_fn>(module, "Kinetra_InitializeEx");
    ASSERT_NE(start, nullptr);
    g_watch.hold = true;
    const HostConfig r = WatchedRecord();
    ASSERT_EQ(start(&r), 0);
    ASSERT_TRUE(FreeLibrary(module));
    ASSERT_EQ(GetModuleHandleW(path.c_str()), module);  // the start-up thread's own reference

    // The start-up thread stands in its "[READY]" callback: hooks enabled.
    ASSERT_EQ(WaitForSingleObject(g_watch.reached, 20000), WAIT_OBJECT_0) << WatchedLines();
    HANDLE init_thread = OpenThread(SYNCHRONIZE, FALSE, g_watch.ready_thread);
    ASSERT_NE(init_thread, nullptr);
    EXPECT_NE(UpdateBytes(), original);
    ASSERT_TRUE(GameThreadAtTheGate());

    // Let the start-up thread end: it drops the module's last reference.
    SetEvent(g_watch.release);
    ASSERT_EQ(WaitForSingleObject(init_thread, 10000), WAIT_OBJECT_0);
    CloseHandle(init_thread);
    EXPECT_EQ(GetModuleHandleW(path.c_str()), module);
    EXPECT_EQ(LetTheGameThreadFinish(), 1);

    // Still the copy's hooks, and the copy still answers: a host can shut it down.
    EXPECT_NE(UpdateBytes(), original);
    EXPECT_EQ(game.standin_run_frames(2), 2);
    HMODULE still = GetModuleHandleW(path.c_str());
    ASSERT_EQ(still, module);
    EXPECT_EQ(Export<Kinetra_Shutdown_fn>(still, "Kinetra_Shutdown")(), 0);
    EXPECT_EQ(UpdateBytes(), original);
}

// The start-up thread has ended; the host frees the library (after a
// shutdown, or without one) while a game thread is inside the hooked update.
TEST_F(Unload, FreeLibraryWhileAGameThreadIsInsideTheHookedUpdate) {
    struct Case {
        const wchar_t* name;
        bool shutdown_first;
    };
    const Case cases[] = {
        {L"QuenvarPerfPatch_unload_after_shutdown.dll", true},
        {L"QuenvarPerfPatch_unload_without_shutdown.dll", false},
    };
    const std::string original = UpdateBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shutdown_first ? "shutdown first" : "no shutdown");
        g_watch.lines.clear();
        ResetEvent(g_watch.reached);
        HMODULE module = LoadCopy(c.name);
        ASSERT_NE(module, nullptr);
        auto start = Export<Kinetra_InitializeEx_fn>(module, "Kinetra_InitializeEx");
        auto shutdown = Export<Kinetra_Shutdown_fn>(module, "Kinetra_Shutdown");
        ASSERT_TRUE(start && shutdown);
        const HostConfig r = WatchedRecord();
        ASSERT_EQ(start(&r), 0);
        ASSERT_EQ(WaitForSingleObject(g_watch.reached, 20000), WAIT_OBJECT_0) << WatchedLines();
        // The host's reference is the last one once the start-up thread ended.
        HANDLE init_thread = OpenThread(SYNCHRONIZE, FALSE, g_watch.ready_thread);
        ASSERT_NE(init_thread, nullptr);
        ASSERT_EQ(WaitForSingleObject(init_thread, 10000), WAIT_OBJECT_0);
        CloseHandle(init_thread);

        ASSERT_TRUE(GameThreadAtTheGate());
        if (c.shutdown_first) {
            EXPECT_EQ(shutdown(), 0);
            EXPECT_EQ(UpdateBytes(), original);  // hooks gone, the detour still on the game thread's stack
        }
        ASSERT_TRUE(FreeLibrary(module));
        EXPECT_EQ(GetModuleHandleW(path.c_str()), module);
        EXPECT_EQ(LetTheGameThreadFinish(), 1);
        EXPECT_EQ(game.standin_run_frames(1), 1);

        // Clean up through the pinned copy so the next case can start.
        HMODULE still = GetModuleHandleW(path.c_str());
        ASSERT_EQ(still, module);
        EXPECT_EQ(Export<Kinetra_Shutdown_fn>(still, "Kinetra_Shutdown")(), 0);
        EXPECT_EQ(UpdateBytes(), original);
        EXPECT_EQ(WatchedLines().find("[ERROR]"), std::string::npos) << WatchedLines();
    }
}

}  // namespace
