// The hook installer over the real engine: install mutex, foreign prologues,
// duplicate targets, enable and teardown.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log/log.h"
#include "hookengine/hookengine.h"
#include "hooks/installer.h"
#include "host/lifecycle.h"
#include "unholdable_thread.h"
#include "win_test_util.h"

namespace {

std::mutex g_lock;
std::vector<std::pair<int, std::string>> g_lines;
void Capture(int32_t level, const char* message) {
    std::lock_guard<std::mutex> hold(g_lock);
    g_lines.emplace_back(level, message);
}
bool Logged(const std::string& text, int level = -1) {
    std::lock_guard<std::mutex> hold(g_lock);
    for (auto& l : g_lines)
        if (l.second == text && (level < 0 || l.first == level)) return true;
    return false;
}

extern "C" __attribute__((noinline)) int TargetTriple(int x) {
    volatile int y = x;
    return y * 3 + 1;
}
extern "C" __attribute__((noinline)) int TargetSquare(int x) {
    volatile int y = x;
    return y * y + 7;
}
extern "C" __attribute__((noinline)) int OtherToolCode(int x) {
    volatile int y = x;
    return y + 1000;
}

// Further targets, for an installation of several hooks.
extern "C" __attribute__((noinline)) int TargetPlusOne(int x) {
    volatile int y = x;
    return y + 1;
}
extern "C" __attribute__((noinline)) int TargetPlusTwo(int x) {
    volatile int y = x;
    return y + 2;
}

using IntFn = int (*)(int);
IntFn g_triple_original = nullptr;
int DetourTriple(int x) { return g_triple_original(x) + 100000; }
int DetourOther(int x) { return -x; }

// Executable memory within 2 GB of this module, for an E9 jump.
uint8_t* AllocateNear(const void* anchor) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    const uintptr_t step = info.dwAllocationGranularity;
    const uintptr_t base = reinterpret_cast<uintptr_t>(anchor) & ~(step - 1);
    for (uintptr_t delta = step; delta < (1ull << 30); delta += step)
        for (uintptr_t candidate : {base - delta, base + delta})
            if (void* p = VirtualAlloc(reinterpret_cast<void*>(candidate), 4096, MEM_RESERVE | MEM_COMMIT,
                                       PAGE_EXECUTE_READWRITE))
                return static_cast<uint8_t*>(p);
    return nullptr;
}

struct Installer : ::testing::Test {
    void SetUp() override {
        std::lock_guard<std::mutex> hold(g_lock);
        g_lines.clear();
        PatchLog::SetHostCallback(Capture);
        g_lifecycle.stop_requested = false;
    }
    void TearDown() override {
        ReleaseHooks();
        g_lifecycle.stop_requested = false;
        PatchLog::ClearHostCallback();
    }
};

TEST_F(Installer, DuplicateTargetIsWarnedAndNotCreatedThenTeardownRestores) {
    HookInstallContext context;
    ASSERT_TRUE(OpenHookInstall(context, StopRequested));
    EXPECT_TRUE(HooksInitialized());
    void* slot_a = nullptr;
    void* slot_b = reinterpret_cast<void*>(0x1234);
    EXPECT_TRUE(CreateHook("Triple.A", reinterpret_cast<void*>(&TargetTriple), reinterpret_cast<void*>(&DetourTriple),
                           &slot_a));
    g_triple_original = reinterpret_cast<IntFn>(slot_a);
    EXPECT_FALSE(CreateHook("Triple.B", reinterpret_cast<void*>(&TargetTriple), reinterpret_cast<void*>(&DetourOther),
                            &slot_b));
    EXPECT_TRUE(Logged("[WARN] MH_CreateHook failed for Triple.B: status=3", 1));
    EXPECT_EQ(slot_b, reinterpret_cast<void*>(0x1234));  // untouched on failure
    EXPECT_FALSE(CreateHook("Null", nullptr, reinterpret_cast<void*>(&DetourOther), &slot_b));
    EXPECT_EQ(TargetTriple(2), 7);  // created hooks stay disabled until the finish
    ASSERT_TRUE(FinishHookInstall(context));
    EXPECT_EQ(TargetTriple(2), 100007);
    ASSERT_TRUE(HooksInitialized());
    EXPECT_TRUE(ReleaseHooks());
    EXPECT_EQ(TargetTriple(2), 7);
    // The trampoline stays usable after teardown.
    EXPECT_EQ(g_triple_original(2), 7);
}

TEST_F(Installer, ForeignJumpIsReportedAndChained) {
    uint8_t* code = AllocateNear(reinterpret_cast<void*>(&OtherToolCode));
    ASSERT_NE(code, nullptr);
    // Another tool's hook: a near jump to its own code, then padding.
    code[0] = 0xE9;
    const int32_t rel = static_cast<int32_t>(reinterpret_cast<intptr_t>(&OtherToolCode) -
                                             reinterpret_cast<intptr_t>(code + 5));
    std::memcpy(code + 1, &rel, 4);
    std::memset(code + 5, 0xCC, 27);
    FlushInstructionCache(GetCurrentProcess(), code, 32);

    HookInstallContext context;
    ASSERT_TRUE(OpenHookInstall(context, StopRequested));
    void* slot = nullptr;
    ASSERT_TRUE(CreateHook("Foreign.Target", code, reinterpret_cast<void*>(&DetourOther), &slot));
    EXPECT_TRUE(Logged("[INFO] Target Foreign.Target already hooked externally (E9 near jmp); chaining via MinHook "
                       "trampoline",
                       0));
    ASSERT_TRUE(FinishHookInstall(context));
    EXPECT_EQ(reinterpret_cast<IntFn>(code)(5), -5);
    EXPECT_EQ(reinterpret_cast<IntFn>(slot)(5), 1005);  // the trampoline reaches the other tool's code
}

TEST_F(Installer, PeerHoldingTheMutexDelaysButDoesNotBlock) {
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread peer([&] {
        HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Local\\QuenvarModHookInitMutex");
        SetEvent(held);
        WaitForSingleObject(release, 30000);
        EXPECT_TRUE(ReleaseMutex(mutex));  // still the peer's: the installer never released it
        CloseHandle(mutex);
    });
    ASSERT_EQ(WaitForSingleObject(held, 10000), WAIT_OBJECT_0);
    HookInstallContext context;
    ASSERT_TRUE(OpenHookInstall(context, StopRequested, 200));
    EXPECT_FALSE(context.owned);
    EXPECT_NE(context.mutex, nullptr);
    EXPECT_TRUE(Logged("[INFO] Hook install mutex held by another patcher; waiting up to 200ms", 0));
    EXPECT_TRUE(FinishHookInstall(context));
    EXPECT_EQ(context.mutex, nullptr);
    SetEvent(release);
    peer.join();
    CloseHandle(held);
    CloseHandle(release);
}

TEST_F(Installer, AbandonedMutexCountsAsAcquiredAndIsReleased) {
    std::thread([] {
        HANDLE mutex = CreateMutexW(nullptr, TRUE, L"Local\\QuenvarModHookInitMutex");
        (void)mutex;  // the thread ends owning it
    }).join();
    HookInstallContext context;
    ASSERT_TRUE(OpenHookInstall(context, StopRequested, 5000));
    EXPECT_TRUE(context.owned);
    EXPECT_TRUE(FinishHookInstall(context));
    // Released: another thread gets it at once.
    DWORD wait = WAIT_FAILED;
    std::thread([&] {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\QuenvarModHookInitMutex");
        wait = WaitForSingleObject(mutex, 0);
        if (wait == WAIT_OBJECT_0) ReleaseMutex(mutex);
        CloseHandle(mutex);
    }).join();
    EXPECT_EQ(wait, static_cast<DWORD>(WAIT_OBJECT_0));
}

// What the start-up thread does when an exception leaves an open
// installation: the mutex is released (not left abandoned) and the engine
// uninitialised with its created hooks, so that the next start can install.
TEST_F(Installer, AbandoningAnOpenInstallationReleasesMutexAndEngine) {
    HookInstallContext context;
    ASSERT_TRUE(OpenHookInstall(context, StopRequested));
    EXPECT_TRUE(context.owned);
    void* slot = nullptr;
    ASSERT_TRUE(CreateHook("Square", reinterpret_cast<void*>(&TargetSquare), reinterpret_cast<void*>(&DetourOther),
                           &slot));
    AbandonHookInstall(context);
    EXPECT_EQ(context.mutex, nullptr);
    EXPECT_FALSE(context.open);
    EXPECT_FALSE(HooksInitialized());
    EXPECT_EQ(TargetSquare(3), 16);
    DWORD wait = WAIT_FAILED;
    std::thread([&] {
        HANDLE mutex = CreateMutexW(nullptr, FALSE, L"Local\\QuenvarModHookInitMutex");
        wait = WaitForSingleObject(mutex, 0);
        if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ReleaseMutex(mutex);
        CloseHandle(mutex);
    }).join();
    EXPECT_EQ(wait, static_cast<DWORD>(WAIT_OBJECT_0));
    ASSERT_TRUE(OpenHookInstall(context, StopRequested));  // the engine was uninitialised
    EXPECT_TRUE(FinishHookInstall(context));
    EXPECT_EQ(TargetSquare(3), 16);  // the abandoned hook is gone with it
}

TEST_F(Installer, StopAfterTheWaitInitialisesNothing) {
    g_lifecycle.stop_requested = true;
    HookInstallContext context;
    EXPECT_FALSE(OpenHookInstall(context, StopRequested));
    EXPECT_FALSE(HooksInitialized());
    EXPECT_EQ(context.mutex, nullptr);
    void* slot = nullptr;
    EXPECT_EQ(MH_CreateHook(reinterpret_cast<void*>(&TargetSquare), reinterpret_cast<void*>(&DetourOther), &slot),
              MH_ERROR_NOT_INITIALIZED);
    {
        std::lock_guard<std::mutex> hold(g_lock);
        EXPECT_TRUE(g_lines.empty());
    }
}

TEST_F(Installer, EngineAlreadyInitialisedIsAnError) {
    ASSERT_EQ(MH_Initialize(), MH_OK);
    HookInstallContext context;
    EXPECT_FALSE(OpenHookInstall(context, StopRequested));
    EXPECT_TRUE(Logged("[ERROR] MH_Initialize failed: status=1", 2));
    EXPECT_FALSE(HooksInitialized());
    EXPECT_EQ(context.mutex, nullptr);
    EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

// A hook whose target can no longer be made writable (its code lives in a
// section view remapped read-only, as a packer or a protector may leave it)
// cannot be disabled. The teardown says so and keeps the engine; the next
// start retries first and installs nothing while the hook is live; once the
// code is writable again the retry removes it.
TEST_F(Installer, AHookThatCannotBeRemovedIsReportedAndRetriedBeforeTheNextInstall) {
    HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_EXECUTE_READWRITE, 0, 4096, nullptr);
    ASSERT_NE(section, nullptr);
    auto* code = static_cast<uint8_t*>(MapViewOfFile(section, FILE_MAP_WRITE | FILE_MAP_EXECUTE, 0, 0, 4096));
    ASSERT_NE(code, nullptr);
    // mov eax, ecx; add eax, eax; add eax, ecx; add eax, 1; ret: 3x + 1
    const uint8_t body[] = {0x89, 0xC8, 0x01, 0xC0, 0x01, 0xC8, 0x83, 0xC0, 0x01, 0xC3};
    std::memcpy(code, body, sizeof body);
    FlushInstructionCache(GetCurrentProcess(), code, sizeof body);
    const auto target = reinterpret_cast<IntFn>(code);
    auto remap = [&](DWORD access) {
        if (!UnmapViewOfFile(code)) return false;
        return MapViewOfFileEx(section, access, 0, 0, 4096, code) == code;
    };

    HookInstallContext context;
    ASSERT_TRUE(OpenHookInstall(context, StopRequested));
    void* slot = nullptr;
    ASSERT_TRUE(CreateHook("Mapped", code, reinterpret_cast<void*>(&DetourTriple), &slot));
    g_triple_original = reinterpret_cast<IntFn>(slot);
    ASSERT_TRUE(FinishHookInstall(context));
    EXPECT_EQ(target(2), 100007);

    ASSERT_TRUE(remap(FILE_MAP_READ | FILE_MAP_EXECUTE));
    DWORD old = 0;
    ASSERT_FALSE(VirtualProtect(code, 5, PAGE_EXECUTE_READWRITE, &old)) << "the view's protection is not fixed";
    ASSERT_TRUE(HooksInitialized());
    EXPECT_FALSE(ReleaseHooks());
    EXPECT_TRUE(Logged("[ERROR] Hooks could not be removed: disable status=10, uninitialize status=10. They stay "
                       "active until the game exits; a new start retries the removal first.",
                       2));
    EXPECT_EQ(target(2), 100007);  // still hooked, and still working
    EXPECT_FALSE(RetryPendingTeardown());
    EXPECT_TRUE(Logged("[ERROR] Hooks of the previous run are still active; installing nothing. Restart the game "
                       "to start the patch again.",
                       2));

    ASSERT_TRUE(remap(FILE_MAP_WRITE | FILE_MAP_EXECUTE));
    EXPECT_TRUE(RetryPendingTeardown());
    EXPECT_TRUE(Logged("[INFO] Hooks of the previous run removed on retry.", 0));
    EXPECT_EQ(target(2), 7);
    EXPECT_TRUE(RetryPendingTeardown());  // nothing pending any more
    ASSERT_TRUE(OpenHookInstall(context, StopRequested));
    AbandonHookInstall(context);
    UnmapViewOfFile(code);
    CloseHandle(section);
}

// The game's threads cannot be held still (here: one that cannot be
// suspended any further). The start names each hook left out and says the
// patch is not active; a shutdown leaves the hooks in place, working, says
// why, and the next start removes them once the threads can be held.
TEST_F(Installer, ThreadsThatCannotBeHeldAreReportedAtStartAndAtShutdown) {
    {
        win_test::UnholdableThread stuck;
        ASSERT_TRUE(stuck.at_limit());
        HookInstallContext context;
        ASSERT_TRUE(OpenHookInstall(context, StopRequested));
        void* slot = nullptr;
        ASSERT_TRUE(CreateHook("Triple.A", reinterpret_cast<void*>(&TargetTriple),
                               reinterpret_cast<void*>(&DetourTriple), &slot));
        g_triple_original = reinterpret_cast<IntFn>(slot);
        int not_enabled = -1;
        EXPECT_FALSE(FinishHookInstall(context, &not_enabled));
        EXPECT_EQ(not_enabled, 1);
        EXPECT_TRUE(Logged("[WARN] Hook Triple.A not installed: the game's threads could not be held still in time "
                           "(it was busy starting threads); the patch runs without it. Restart the game to try again.",
                           1));
        EXPECT_TRUE(Logged("[ERROR] MH_EnableHook failed: status=13: the game's threads could not be held still in "
                           "time (it was busy starting threads); the patch is not active. Restart the game to try "
                           "again.",
                           2));
        EXPECT_FALSE(HooksInitialized());
        EXPECT_EQ(TargetTriple(2), 7);
    }

    HookInstallContext context;
    ASSERT_TRUE(OpenHookInstall(context, StopRequested));
    void* slot = nullptr;
    ASSERT_TRUE(CreateHook("Triple.A", reinterpret_cast<void*>(&TargetTriple), reinterpret_cast<void*>(&DetourTriple),
                           &slot));
    g_triple_original = reinterpret_cast<IntFn>(slot);
    int not_enabled = -1;
    ASSERT_TRUE(FinishHookInstall(context, &not_enabled));
    EXPECT_EQ(not_enabled, 0);
    EXPECT_EQ(TargetTriple(2), 100007);
    {
        win_test::UnholdableThread stuck;
        ASSERT_TRUE(stuck.at_limit());
        EXPECT_FALSE(ReleaseHooks());
        EXPECT_TRUE(Logged("[ERROR] Hooks could not be removed: the game's threads could not be held still in time "
                           "(it was busy starting threads). They stay active and pass every call through to the game "
                           "until it exits; a new start retries the removal first.",
                           2));
        EXPECT_EQ(TargetTriple(2), 100007);  // still hooked, and still working
    }
    EXPECT_TRUE(RetryPendingTeardown());
    EXPECT_EQ(TargetTriple(2), 7);
}

// With threads that stay unholdable, the hooks after two busy ones in a row
// are left out untried (each try would hold the game's threads again), and
// every hook left out is still named.
TEST_F(Installer, HooksAfterTwoBusyOnesInARowAreLeftOutAndNamed) {
    win_test::UnholdableThread stuck;
    ASSERT_TRUE(stuck.at_limit());
    HookInstallContext context;
    ASSERT_TRUE(OpenHookInstall(context, StopRequested));
    struct Row {
        const char* label;
        IntFn target;
        int unhooked_at_2;
    };
    const Row rows[] = {{"Busy.Triple", &TargetTriple, 7}, {"Busy.Square", &TargetSquare, 11},
                        {"Busy.PlusOne", &TargetPlusOne, 3}, {"Busy.PlusTwo", &TargetPlusTwo, 4}};
    for (const Row& row : rows) {
        void* slot = nullptr;
        ASSERT_TRUE(CreateHook(row.label, reinterpret_cast<void*>(row.target), reinterpret_cast<void*>(&DetourOther),
                               &slot));
    }
    int not_enabled = -1;
    EXPECT_FALSE(FinishHookInstall(context, &not_enabled));
    EXPECT_EQ(not_enabled, 4);
    for (const Row& row : rows) {
        EXPECT_TRUE(Logged(std::string("[WARN] Hook ") + row.label +
                               " not installed: the game's threads could not be held still in time (it was busy "
                               "starting threads); the patch runs without it. Restart the game to try again.",
                           1))
            << row.label;
        EXPECT_EQ(row.target(2), row.unhooked_at_2) << row.label;
    }
    EXPECT_FALSE(HooksInitialized());
}

}  // namespace
