#include <windows.h>

#include <atomic>

#include "log/log.h"
#include "hookengine/hookengine.h"
#include "hooks/installer.h"

namespace {

// A teardown that could not disable every hook leaves the engine as it is:
// the jumps still in place need their detours and trampolines. The next
// start retries the removal before it touches anything, and installs nothing
// while hooks of an earlier run are live.
std::atomic<bool> g_teardown_pending{false};

// Set by a successful open, taken (exchanged) by whoever ends the run's
// hooks, so the engine is uninitialised once.
std::atomic<bool> g_hooks_initialized{false};

// The hooks created by the current installation, for enabling them one by
// one when the game's threads cannot be held for all at once.
struct CreatedHook {
    const char* label;
    void* target;
};
constexpr int kMaxCreated = 64;
CreatedHook g_created[kMaxCreated];
int g_created_count = 0;

constexpr const char* kBusyReason =
    "the game's threads could not be held still in time (it was busy starting threads)";

// Hooks in a row that found the threads busy, after which the rest are left
// out untried: each try may hold the game's threads for up to a pass bound
// several times, and a thread that never gives its context would otherwise
// stall the start once per hook.
constexpr int kBusyInARowGivesUp = 2;

// Enables the hooks one at a time after an all-at-once enable found the
// threads busy; each that still cannot go in is named. Returns how many are
// not enabled.
int EnableOneByOne() {
    int missing = 0;
    int busy_in_a_row = 0;
    for (int i = 0; i < g_created_count; ++i) {
        const MH_STATUS status = busy_in_a_row >= kBusyInARowGivesUp ? MH_ERROR_THREADS_BUSY
                                                                      : MH_EnableHook(g_created[i].target);
        busy_in_a_row = status == MH_ERROR_THREADS_BUSY ? busy_in_a_row + 1 : 0;
        if (status == MH_OK || status == MH_ERROR_ENABLED) continue;
        ++missing;
        if (status == MH_ERROR_THREADS_BUSY)
            PatchLog::Write("[WARN] Hook %s not installed: %s; the patch runs without it. Restart the game to try "
                            "again.",
                            g_created[i].label, kBusyReason);
        else
            PatchLog::Write("[WARN] Hook %s not installed: MH_EnableHook status=%d; the patch runs without it.",
                            g_created[i].label, static_cast<int>(status));
    }
    return missing;
}

void ReleaseInstallMutex(HookInstallContext& context) {
    if (context.owned) ReleaseMutex(context.mutex);
    if (context.mutex) CloseHandle(context.mutex);
    context = HookInstallContext{};
}

// The prologue check reads 16 bytes; a target near the end of its region
// must not fault the start-up thread.
bool Readable16(const void* target) {
    const auto* last = static_cast<const uint8_t*>(target) + 15;
    MEMORY_BASIC_INFORMATION info{};
    if (!VirtualQuery(last, &info, sizeof info) || info.State != MEM_COMMIT) return false;
    return !(info.Protect & (PAGE_NOACCESS | PAGE_GUARD));
}

}  // namespace

bool OpenHookInstall(HookInstallContext& context, bool (*stop_requested)(), uint32_t wait_ms) {
    context = HookInstallContext{};
    context.mutex = CreateMutexW(nullptr, FALSE, L"Local\\QuenvarModHookInitMutex");
    if (context.mutex) {
        // A stuck peer delays the start but never blocks it; an abandoned
        // mutex is ours all the same.
        DWORD wait = WaitForSingleObject(context.mutex, 0);
        if (wait == WAIT_TIMEOUT) {
            PatchLog::Write("[INFO] Hook install mutex held by another patcher; waiting up to %lums",
                            static_cast<unsigned long>(wait_ms));
            wait = WaitForSingleObject(context.mutex, wait_ms);
        }
        context.owned = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
    }
    if (stop_requested != nullptr && stop_requested()) {
        ReleaseInstallMutex(context);
        return false;
    }
    const MH_STATUS status = MH_Initialize();
    if (status != MH_OK) {
        ReleaseInstallMutex(context);
        PatchLog::Write("[ERROR] MH_Initialize failed: status=%d", static_cast<int>(status));
        return false;
    }
    g_hooks_initialized = true;
    g_created_count = 0;
    context.open = true;
    return true;
}

bool CreateHook(const char* label, void* target, void* detour, void** slot) {
    if (!target) return false;
    const char* kind = Readable16(target) ? KnownJumpPrologue(static_cast<const uint8_t*>(target)) : nullptr;
    if (kind)
        PatchLog::Write("[INFO] Target %s already hooked externally (%s); chaining via MinHook trampoline", label,
                        kind);
    const MH_STATUS status = MH_CreateHook(target, detour, slot);
    if (status == MH_OK) {
        if (g_created_count < kMaxCreated) g_created[g_created_count++] = CreatedHook{label, target};
        return true;
    }
    PatchLog::Write("[WARN] MH_CreateHook failed for %s: status=%d", label, static_cast<int>(status));
    return false;
}

bool FinishHookInstall(HookInstallContext& context, int* not_enabled) {
    MH_STATUS status = MH_EnableHook(MH_ALL_HOOKS);
    int missing = 0;
    if (status == MH_ERROR_THREADS_BUSY) {
        missing = EnableOneByOne();
        if (missing < g_created_count) status = MH_OK;
    }
    ReleaseInstallMutex(context);
    if (not_enabled != nullptr) *not_enabled = status == MH_OK ? missing : g_created_count;
    if (status == MH_OK) return true;
    if (status == MH_ERROR_THREADS_BUSY)
        PatchLog::Write("[ERROR] MH_EnableHook failed: status=%d: %s; the patch is not active. Restart the game to "
                        "try again.",
                        static_cast<int>(status), kBusyReason);
    else
        PatchLog::Write("[ERROR] MH_EnableHook failed: status=%d", static_cast<int>(status));
    if (g_hooks_initialized.exchange(false)) MH_Uninitialize();
    return false;
}

void AbandonHookInstall(HookInstallContext& context) {
    ReleaseInstallMutex(context);
    if (g_hooks_initialized.exchange(false)) MH_Uninitialize();
}

bool TeardownHooks() {
    const MH_STATUS disabled = MH_DisableHook(MH_ALL_HOOKS);
    const MH_STATUS released = MH_Uninitialize();
    // MH_UNKNOWN alone may still mean released (a hook another tool patched
    // over counts as removed); the engine answers the question itself.
    const bool gone = released == MH_OK || released == MH_ERROR_NOT_INITIALIZED ||
                      MH_DisableHook(MH_ALL_HOOKS) == MH_ERROR_NOT_INITIALIZED;
    g_teardown_pending = !gone;
    if (!gone && (disabled == MH_ERROR_THREADS_BUSY || released == MH_ERROR_THREADS_BUSY))
        PatchLog::Write("[ERROR] Hooks could not be removed: %s. They stay active and pass every call through to "
                        "the game until it exits; a new start retries the removal first.",
                        kBusyReason);
    else if (!gone)
        PatchLog::Write("[ERROR] Hooks could not be removed: disable status=%d, uninitialize status=%d. They stay "
                        "active until the game exits; a new start retries the removal first.",
                        static_cast<int>(disabled), static_cast<int>(released));
    return gone;
}

bool HooksInitialized() { return g_hooks_initialized.load(); }

bool ReleaseHooks() { return g_hooks_initialized.exchange(false) ? TeardownHooks() : true; }

bool RetryPendingTeardown() {
    if (!g_teardown_pending) return true;
    if (TeardownHooks()) {
        PatchLog::Write("[INFO] Hooks of the previous run removed on retry.");
        return true;
    }
    PatchLog::Write("[ERROR] Hooks of the previous run are still active; installing nothing. Restart the game to "
                    "start the patch again.");
    return false;
}
