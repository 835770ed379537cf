// Host starts of the real DLL inside the stand-in game: the start-up waits,
// target resolution, the hook table, the frame monitor and shutdown.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "e2e_fixture.h"
#include "win_test_util.h"

namespace {

constexpr const char* kInputNs = "qvapp.Game.Input";

class HostStart : public E2e {
protected:
    uint32_t UpdateCalls() { return game.standin_calls(SM_InputManager_Update)->count; }
    std::string UpdateBytes() {
        return std::string(static_cast<const char*>(game.standin_compiled(SM_InputManager_Update)), 16);
    }
};

TEST_F(HostStart, ReachesReadyWithTheFrameMonitorInstalled) {
    const std::string original = UpdateBytes();
    StartHost(Record());
    EXPECT_EQ(Count("[READY] Installed and activated 37 optimization hooks. Init thread exiting (0 background "
                    "threads)."),
              1u)
        << Dump();
    EXPECT_EQ(Count("[OK] GameAssembly.dll @ 0x"), 1u);
    EXPECT_EQ(Count("[INFO] BepInEx compat: UnityWndClass detected; waiting 0ms for IL2CPPChainloader & HarmonyX "
                    "plugins."),
              1u);
    EXPECT_EQ(Count("[OK] Resolved qvapp.Game.Input.InputManager::Update(0) -> 0x"), 1u);
    EXPECT_EQ(Count("[OK] Resolved qvapp.Game.Input.InputManager::get_CursorLockMode(0) -> 0x"), 1u);
    EXPECT_EQ(Count("[OK] Resolved UnityEngine.Physics::RaycastNonAlloc(UnityEngine.Ray, ...) -> 0x"), 1u);
    EXPECT_EQ(Count("[OK] Resolved UnityEngine.Material::SetKeyword(param[0]~LocalKeyword, params=2) -> 0x"), 1u);
    EXPECT_EQ(Count("[OK] Resolved .JudgementLineMeshEffect::OnDisable(0) -> 0x"), 1u);
    EXPECT_EQ(Count("[INFO] Reflected IL2CPP ABI: objectHeader=0x"), 1u);
    EXPECT_EQ(Count("[WARN]"), 0u) << Dump();
    EXPECT_NE(UpdateBytes(), original);  // the game's method is patched

    // Frames go through the detour and still run the game's method.
    const uint32_t before = UpdateCalls();
    EXPECT_EQ(game.standin_run_frames(3), 3);
    EXPECT_EQ(UpdateCalls(), before + 3);
}

TEST_F(HostStart, LockAndFocusChangesAreLoggedFromTheFrameMonitor) {
    HostConfig r = Record();
    r.log_hitch_ms = 100000;  // timing on, no frame reaches it
    StartHost(r);
    const int locked = LockedValue();
    game.standin_set("focused", 1);
    game.standin_set("cursor_lock_mode", locked + 1);
    game.standin_run_frames(2);  // first samples are silent
    EXPECT_EQ(Count("[LOCK]") + Count("[FOCUS]"), 0u) << Dump();
    game.standin_set("cursor_lock_mode", locked);
    game.standin_run_frames(2);
    EXPECT_EQ(Count("[LOCK] CursorLockMode.Locked: 0 -> 1 (focused=1)"), 1u) << Dump();
    game.standin_set("focused", 0);
    game.standin_run_frames(1);
    EXPECT_EQ(Count("[FOCUS] Application.isFocused: 1 -> 0 (locked=1)"), 1u) << Dump();
    EXPECT_EQ(Count("[LOCK]") + Count("[FOCUS]"), 2u);
}

TEST_F(HostStart, ShutdownRemovesTheHooksAndANewStartWorks) {
    const std::string original = UpdateBytes();
    HostConfig r = Record();
    r.log_hitch_ms = 100000;
    StartHost(r);
    const int locked = LockedValue();
    ASSERT_EQ(patch.shutdown(), 0);
    EXPECT_EQ(UpdateBytes(), original);
    // The game's method now runs untouched: lock changes go unseen.
    game.standin_set("cursor_lock_mode", locked + 1);
    game.standin_run_frames(1);
    game.standin_set("cursor_lock_mode", locked);
    const uint32_t before = UpdateCalls();
    game.standin_run_frames(1);
    EXPECT_EQ(UpdateCalls(), before + 1);
    EXPECT_EQ(Count("[LOCK]"), 0u);

    ClearLines();
    StartHost(r);
    EXPECT_EQ(Count("[READY] Installed and activated 37 optimization hooks."), 1u);
    EXPECT_NE(UpdateBytes(), original);
}

TEST_F(HostStart, MissingInputManagerUpdateEndsWithTheEssentialError) {
    const std::string original = UpdateBytes();
    ASSERT_EQ(game.standin_remove_method(kInputNs, "InputManager", "Update", 0), 0);
    StartHost(Record(), "[ERROR] Essential symbol");
    EXPECT_EQ(LevelOf("[ERROR] Essential symbol InputManager.Update could not be resolved; aborting."), 2);
    EXPECT_EQ(LevelOf("[WARN] Method not found: qvapp.Game.Input.InputManager::Update (params=0)"), 1);
    EXPECT_EQ(Count("[READY]"), 0u);
    EXPECT_EQ(UpdateBytes(), original);
}

TEST_F(HostStart, RuntimeIsNotReadyWhileTheMainThreadIsMissing) {
    game.standin_set("hold_main_thread", 1);
    StartHost(Record(), "[OK] GameAssembly.dll @ 0x");
    // The thread keeps polling the runtime and goes no further.
    const int64_t polls = game.standin_counter("get_main_calls");
    ASSERT_TRUE(WaitUntil([&] { return game.standin_counter("get_main_calls") >= polls + 5; }, 10000));
    EXPECT_EQ(Count("BepInEx compat: UnityWndClass"), 0u);
    EXPECT_EQ(game.standin_counter("attach_calls"), 0);
    game.standin_set("hold_main_thread", 0);
    ASSERT_TRUE(WaitForLine("[READY]")) << Dump();
}

TEST_F(HostStart, AStopDuringTheWaitsEndsTheThreadAndReleasesTheAttachment) {
    struct Case { const char* name; const char* hold; const char* image; int32_t grace_ms; const char* reached;
                  bool attached; };
    const Case cases[] = {
        {"runtime wait", "hold_main_thread", nullptr, 0, "[OK] GameAssembly.dll @ 0x", false},
        {"grace after the window", nullptr, nullptr, 15000, "UnityWndClass detected; waiting 15000ms", false},
        {"image wait", nullptr, "Game.Input.dll", 0, "[OK] GameAssembly.dll @ 0x", true},
    };
    for (const Case& c : cases) {
        game.standin_reset();
        ClearLines();
        if (c.hold) game.standin_set(c.hold, 1);
        if (c.image) game.standin_set_image_present(c.image, 0);
        const int baseline = ThreadCount();
        HostConfig r = Record();
        r.bepinex_post_window_grace_ms = c.grace_ms;
        StartHost(r, c.reached);
        if (c.attached) ASSERT_TRUE(WaitUntil([&] { return game.standin_counter("attach_calls") > 0; }, 10000));
        ASSERT_EQ(patch.shutdown(), 0);
        EXPECT_EQ(ThreadCount(), baseline) << c.name;
        EXPECT_EQ(game.standin_counter("attach_calls"), c.attached ? 1 : 0) << c.name;
        EXPECT_EQ(game.standin_counter("detach_calls"), game.standin_counter("attach_calls")) << c.name;
        EXPECT_EQ(Count("[ERROR]"), 0u) << c.name;
    }
}

TEST_F(HostStart, MissingGameDllDelaysTheStartAndSkipsItsMethods) {
    game.standin_set_image_present("Game.dll", 0);
    StartHost(Record(), "[INFO] Reflected IL2CPP ABI");
    EXPECT_TRUE(WaitForLine("[READY]")) << Dump();
    EXPECT_EQ(Count("GameScene"), 0u) << Dump();
    EXPECT_EQ(Count("[WARN] Game.dll or mscorlib.dll unavailable; Layer 6 safely disabled"), 1u);
    EXPECT_EQ(Count("JudgementLineMeshEffect"), 0u);
    EXPECT_EQ(Count("[OK] Resolved qvapp.Game.Input.InputManager::Update(0)"), 1u);
}

// A peer patcher holds the install mutex, so the start-up thread sits in its
// 15 s wait past the shutdown's 2 s. Until that thread has ended a new start
// is refused (it would share the stop flag, the settings and the hook engine
// with it); once it ended, the next start installs alone.
TEST_F(HostStart, ANewStartIsRefusedWhileTheShutDownStartUpThreadStillWaits) {
    HANDLE peer = CreateMutexW(nullptr, FALSE, L"Local\\QuenvarModHookInitMutex");
    ASSERT_NE(peer, nullptr);
    ASSERT_EQ(WaitForSingleObject(peer, 10000), WAIT_OBJECT_0);  // owned by this thread
    const int baseline = ThreadCount();
    const HostConfig r = Record();
    // From this line on the thread is past every stop check before the wait.
    StartHost(r, "[INFO] Hook install mutex held by another patcher; waiting up to 15000ms");
    ASSERT_EQ(patch.shutdown(), 0);
    EXPECT_GT(ThreadCount(), baseline);  // still waiting for the mutex
    ClearLines();
    EXPECT_EQ(patch.initialize_ex(&r), 1);
    EXPECT_EQ(patch.initialize_ex(&r), 1);
    EXPECT_EQ(patch.update(&r), 0);  // settings still change
    EXPECT_EQ(Count(""), 0u);        // and nobody is called back: no start is in effect

    // The peer lets go: the old thread takes the mutex, sees the stop,
    // releases it and ends; only then is a start accepted.
    ASSERT_TRUE(ReleaseMutex(peer));
    CloseHandle(peer);
    ASSERT_TRUE(WaitUntil([&] { return patch.initialize_ex(&r) == 0; }, 20000));
    ASSERT_TRUE(WaitForLine("[READY]")) << Dump();
    EXPECT_EQ(Count("[READY] Installed and activated 37 optimization hooks."), 1u) << Dump();
    EXPECT_EQ(Count("[ERROR]"), 0u) << Dump();
    EXPECT_EQ(Count("Hook install mutex held"), 0u) << Dump();
    const uint32_t before = UpdateCalls();
    EXPECT_EQ(game.standin_run_frames(2), 2);
    EXPECT_EQ(UpdateCalls(), before + 2);
    ASSERT_EQ(patch.shutdown(), 0);
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline; }, 10000));
}

// Game threads run frames through the hooked update while the patch starts
// and stops over and over: nothing may crash or hang.
TEST_F(HostStart, StartsAndShutdownsWhileGameThreadsRunFrames) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> frames{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            while (!stop) frames += game.standin_run_frames(1);
        });
    HostConfig r = Record();
    for (int round = 0; round < 20; ++round) {
        ClearLines();
        StartHost(r);
        const uint64_t seen = frames;
        ASSERT_TRUE(WaitUntil([&] { return frames > seen + 50; }, 10000));
        ASSERT_EQ(patch.shutdown(), 0);
    }
    stop = true;
    for (auto& t : threads) t.join();
    EXPECT_GT(frames.load(), 1000u);
}

}  // namespace
