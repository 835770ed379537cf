// A host shuts the patch down while the game's main thread is inside a frame
// whose detours hold deferred work: a transform write batched by Layer 5 in
// the input update and a keyword disable queued by Layer 10 in the scene
// update. Whatever the frame does after the shutdown, the engine must end
// with the game's last write and keyword state, never a replay of the
// deferred ones over newer ones.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "e2e_fixture.h"
#include "win_test_util.h"

namespace {

struct Gate {
    decltype(&standin_gate_close) close = nullptr;
    decltype(&standin_gate_wait_arrival) wait_arrival = nullptr;
    decltype(&standin_gate_open) open = nullptr;
};

// The patch's Sleep import tells when its shutdown waits for a frame.
std::atomic<DWORD> g_shutdown_thread{0};
HANDLE g_shutdown_waits = nullptr;
VOID WINAPI WatchingSleep(DWORD ms) {
    if (GetCurrentThreadId() == g_shutdown_thread) SetEvent(g_shutdown_waits);
    Sleep(ms);
}

// The host's own code, called by the game from inside its frame.
Kinetra_Shutdown_fn g_shutdown_from_frame = nullptr;
void ShutdownFromInsideTheFrame() { g_shutdown_from_frame(); }

struct Vec3 {
    float x, y, z;
};

class ShutdownMidFrame : public E2e {
protected:
    void SetUp() override {
        E2e::SetUp();
        gate.close = reinterpret_cast<decltype(gate.close)>(GetProcAddress(game.module, "standin_gate_close"));
        gate.wait_arrival =
            reinterpret_cast<decltype(gate.wait_arrival)>(GetProcAddress(game.module, "standin_gate_wait_arrival"));
        gate.open = reinterpret_cast<decltype(gate.open)>(GetProcAddress(game.module, "standin_gate_open"));
        ASSERT_TRUE(gate.close && gate.wait_arrival && gate.open);
        g_shutdown_waits = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        shutdown_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        original_sleep = PatchImport(patch.module, "Sleep", reinterpret_cast<void*>(&WatchingSleep));
        ASSERT_NE(original_sleep, nullptr);
    }
    void TearDown() override {
        gate.open();
        if (original_sleep) PatchImport(patch.module, "Sleep", original_sleep);
        game.standin_set("host_call", 0);
        CloseHandle(g_shutdown_waits);
        CloseHandle(shutdown_done);
        E2e::TearDown();
    }
    HostConfig DeferringRecord() const {
        HostConfig r = Record();
        r.batch_gameplay_visuals = 1;
        r.fix_boss_vfx_keyword_thrash = 1;
        return r;
    }
    // A started patch, the game in locked gameplay with its keyword on and
    // its transform elsewhere.
    void StartRound() {
        ClearLines();
        StartHost(DeferringRecord());
        game.standin_set("cursor_lock_mode", LockedValue());
        game.standin_set("keyword_enabled", 1);
        *Local() = Vec3{9, 9, 9};
    }
    Vec3* Local() { return reinterpret_cast<Vec3*>(static_cast<char*>(game.standin_object("Transform")) + 0x40); }
    // Kinetra_Shutdown on a thread of its own; false when it did not return
    // within the bound (the thread is then left to it).
    std::thread ShutdownThread() {
        ResetEvent(g_shutdown_waits);
        ResetEvent(shutdown_done);
        return std::thread([this] {
            g_shutdown_thread = GetCurrentThreadId();
            patch.shutdown();
            g_shutdown_thread = 0;
            SetEvent(shutdown_done);
        });
    }
    void ExpectEngine(const Vec3& position, int64_t keyword_enabled) {
        const Vec3 now = *Local();
        EXPECT_EQ(now.x, position.x);
        EXPECT_EQ(now.y, position.y);
        EXPECT_EQ(now.z, position.z);
        EXPECT_EQ(game.standin_get("keyword_enabled"), keyword_enabled);
    }

    Gate gate;
    void* original_sleep = nullptr;
    HANDLE shutdown_done = nullptr;
};

// The frame writes v1 and disables k, stops (the gate), and once it goes on
// writes v2 and enables k, or writes nothing more.
struct FrameCase {
    const char* name;
    const char* after;  // the scene update's steps after the stop
    Vec3 position;      // what the engine must hold afterwards
    int64_t keyword_enabled;
};
const FrameCase kFrameCases[] = {
    {"the frame writes again", "scene:enable_keyword, scene:set_local_position 2 2 2", {2, 2, 2}, 1},
    {"the frame writes nothing more", "", {1, 1, 1}, 0},
};

std::string FrameScript(const char* stop, const char* after) {
    std::string script =
        std::string("set_local_position 1 1 1, scene_update, scene:disable_keyword, scene:") + stop;
    if (*after) script += std::string(", ") + after;
    return script;
}

TEST_F(ShutdownMidFrame, FromAnotherThreadTheGamesLastWritesWin) {
    for (const FrameCase& c : kFrameCases) {
        for (int round = 0; round < 10; ++round) {
            SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
            StartRound();
            ASSERT_EQ(game.standin_set_frame_script(FrameScript("gate", c.after).c_str()), 0);
            gate.close();
            std::atomic<int> frames{-1};
            std::thread game_thread([&] { frames = game.standin_run_frames(1); });
            ASSERT_EQ(gate.wait_arrival(10000), 0);
            std::thread host = ShutdownThread();
            // The frame goes on once the shutdown waits for it (or returned).
            const HANDLE either[] = {g_shutdown_waits, shutdown_done};
            EXPECT_NE(WaitForMultipleObjects(2, either, FALSE, 15000), WAIT_TIMEOUT);
            gate.open();
            game_thread.join();
            EXPECT_EQ(frames, 1);
            const bool returned = WaitForSingleObject(shutdown_done, 15000) == WAIT_OBJECT_0;
            if (!returned) host.detach();
            else host.join();
            ASSERT_TRUE(returned);
            ExpectEngine(c.position, c.keyword_enabled);
        }
    }
}

// The host's code runs inside the frame (the game calls it) and shuts down
// there: the shutdown does not wait for its own frame, and that frame's
// deferred work lands before the hooks go.
TEST_F(ShutdownMidFrame, FromInsideTheFrameTheGamesLastWritesWin) {
    g_shutdown_from_frame = patch.shutdown;
    game.standin_set("host_call", static_cast<int64_t>(reinterpret_cast<uintptr_t>(&ShutdownFromInsideTheFrame)));
    for (const FrameCase& c : kFrameCases) {
        SCOPED_TRACE(c.name);
        StartRound();
        ASSERT_EQ(game.standin_set_frame_script(FrameScript("host_call", c.after).c_str()), 0);
        std::atomic<int> frames{-1};
        HANDLE frame_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread game_thread([&] {
            frames = game.standin_run_frames(1);
            SetEvent(frame_done);
        });
        const bool ended = WaitForSingleObject(frame_done, 15000) == WAIT_OBJECT_0;
        CloseHandle(frame_done);
        if (!ended) game_thread.detach();
        else game_thread.join();
        ASSERT_TRUE(ended);
        EXPECT_EQ(frames, 1);
        ExpectEngine(c.position, c.keyword_enabled);
    }
}

// A host plug-in's DllMain shuts the patch down (under the loader lock)
// while the game's frame, once it goes on, needs the loader: the frame
// cannot leave its update until the DllMain returns, so the shutdown's wait
// must end by its bound, and says so.
TEST_F(ShutdownMidFrame, UnderTheLoaderLockTheWaitForTheFrameIsBounded) {
    StartRound();
    ASSERT_EQ(game.standin_set_frame_script(FrameScript("gate", "scene:loader_call, scene:enable_keyword").c_str()), 0);
    gate.close();
    std::atomic<int> frames{-1};
    std::thread game_thread([&] { frames = game.standin_run_frames(1); });
    ASSERT_EQ(gate.wait_arrival(10000), 0);
    ResetEvent(g_shutdown_waits);
    ResetEvent(shutdown_done);
    const std::wstring plugin = ExeDirectory() + L"\\shutdown_in_dllmain.dll";
    std::thread host([&] {
        HMODULE module = LoadLibraryW(plugin.c_str());
        g_shutdown_thread = GetCurrentThreadId();
        if (module) FreeLibrary(module);
        g_shutdown_thread = 0;
        SetEvent(shutdown_done);
    });
    const HANDLE either[] = {g_shutdown_waits, shutdown_done};
    EXPECT_NE(WaitForMultipleObjects(2, either, FALSE, 15000), WAIT_TIMEOUT);
    gate.open();
    const bool returned = WaitForSingleObject(shutdown_done, 15000) == WAIT_OBJECT_0;
    if (!returned) {
        host.detach();
        game_thread.detach();
    } else {
        host.join();
        game_thread.join();
    }
    ASSERT_TRUE(returned);
    EXPECT_EQ(frames, 1);
    const std::string log = ReadTextFile(log_dir + L"\\quenvar_perf_fix.log");
    EXPECT_NE(log.find("[WARN] Shutdown: 1 game thread(s) still inside a frame after 2000 ms"), std::string::npos)
        << log;
}

// A game thread is terminated while it stands inside its frame: it never
// leaves the update, and the shutdown must not wait its bound for it.
TEST_F(ShutdownMidFrame, AThreadTerminatedInsideItsFrameDoesNotHoldTheShutdown) {
    StartRound();
    ASSERT_EQ(game.standin_set_frame_script(FrameScript("gate", "").c_str()), 0);
    gate.close();
    HANDLE game_thread = CreateThread(
        nullptr, 0,
        [](void* standin) -> DWORD {
            static_cast<Standin*>(standin)->standin_run_frames(1);
            return 0;
        },
        &game, 0, nullptr);
    ASSERT_NE(game_thread, nullptr);
    ASSERT_EQ(gate.wait_arrival(10000), 0);
    ASSERT_TRUE(TerminateThread(game_thread, 1));
    ASSERT_EQ(WaitForSingleObject(game_thread, 10000), WAIT_OBJECT_0);
    std::thread host = ShutdownThread();
    const bool returned = WaitForSingleObject(shutdown_done, 15000) == WAIT_OBJECT_0;
    if (!returned) host.detach();
    else host.join();
    CloseHandle(game_thread);
    ASSERT_TRUE(returned);
    const std::string log = ReadTextFile(log_dir + L"\\quenvar_perf_fix.log");
    EXPECT_NE(log.find("[READY]"), std::string::npos) << log;
    EXPECT_EQ(log.find("[WARN] Shutdown:"), std::string::npos) << log;
    gate.open();
}

}  // namespace
