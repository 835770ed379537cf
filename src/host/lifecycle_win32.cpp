#include <windows.h>

#include <cstdio>

#include "config/log.h"
#include "hooks/installer.h"
#include "host/host_config.h"
#include "host/init_thread.h"
#include "host/lifecycle.h"

LifecycleState g_lifecycle;

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

constexpr DWORD kShutdownWaitMs = 2000;

// The start-up thread holds its own reference on this module and drops it as
// its very last act (FreeLibraryAndExitThread). So the module can never be
// unmapped while the thread may still run library code: a host's FreeLibrary
// during a wait only lowers the count, and the unload (with its shutdown
// sequence) happens when the thread lets go. Once hooks were enabled the
// module is pinned and that last release unloads nothing.
DWORD WINAPI InitThreadProc(void* module) {
    RunInitThread();
    FreeLibraryAndExitThread(static_cast<HMODULE>(module), 0);
}

HANDLE CreateInitThread() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&__ImageBase), &self))
        return nullptr;
    HANDLE thread = CreateThread(nullptr, 0, InitThreadProc, self, 0, nullptr);
    if (!thread) FreeLibrary(self);
    return thread;
}

void CloseAndClear(void*& handle) {
    if (handle) {
        CloseHandle(handle);
        handle = nullptr;
    }
}

bool OnInitThread() {
    return g_lifecycle.init_thread && GetThreadId(g_lifecycle.init_thread) == GetCurrentThreadId();
}

// What a run holds once its thread is gone: the hooks, the guard, the log.
void ReleaseRun() {
    if (g_lifecycle.hooks_initialized.exchange(false)) TeardownHooks();
    CloseAndClear(g_lifecycle.instance_event);
    PatchLog::Close();
}

// A start-up thread that a shutdown stopped waiting for (or that shut down
// from its own log callback) still runs: it reads the settings, the log
// directory and the stop flag, and may still reach the installer. A new run
// must not begin before it ended; whatever it set up meanwhile is released.
// Called with `started` held by the caller.
bool EarlierThreadEnded() {
    if (!g_lifecycle.init_thread) return true;
    if (WaitForSingleObject(g_lifecycle.init_thread, 0) != WAIT_OBJECT_0) return false;
    CloseAndClear(g_lifecycle.init_thread);
    ReleaseRun();
    return true;
}

}  // namespace

bool AcquireInstanceGuard() {
    wchar_t name[96];
    swprintf(name, 96, L"Local\\QuenvarPerfPatch_Active_%lu", GetCurrentProcessId());
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, name);
    if (!event) return true;  // no guard available: run unguarded
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(event);
        return false;
    }
    g_lifecycle.instance_event = event;
    return true;
}

void StartInitThread() {
    if (g_lifecycle.started.exchange(true)) return;
    if (!EarlierThreadEnded()) {
        g_lifecycle.started = false;
        return;
    }
    g_lifecycle.stop_requested = false;
    g_lifecycle.init_thread = CreateInitThread();
    if (!g_lifecycle.init_thread) g_lifecycle.started = false;
}

void PinModule() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&__ImageBase), &self);
}

int32_t HostStart(const HostConfig* record) {
    if (!HostConfigValid(record)) return KINETRA_BAD_ARGUMENT;
    if (g_lifecycle.started.exchange(true)) return KINETRA_REFUSED;
    if (!EarlierThreadEnded() || !AcquireInstanceGuard()) {
        g_lifecycle.started = false;
        return KINETRA_REFUSED;
    }
    try {
        ApplyHostConfig(*record, true);
    } catch (...) {
        // Out of memory copying the log directory (the settings are left as
        // they were): give back what this start took, so a later one can run.
        CloseAndClear(g_lifecycle.instance_event);
        g_lifecycle.started = false;
        return KINETRA_THREAD_FAILED;
    }
    PatchLog::SetHostCallback(record->log_callback);
    g_lifecycle.stop_requested = false;
    g_lifecycle.init_thread = CreateInitThread();
    if (g_lifecycle.init_thread) return KINETRA_OK;
    PatchLog::ClearHostCallback();
    CloseAndClear(g_lifecycle.instance_event);
    g_lifecycle.started = false;
    return KINETRA_THREAD_FAILED;
}

int32_t HostUpdate(const HostConfig* record) {
    if (!HostConfigValid(record)) return KINETRA_BAD_ARGUMENT;
    ApplyHostConfig(*record, false);
    LogRuntimeConfigUpdate();
    return KINETRA_OK;
}

void ShutdownSequence() {
    PatchLog::ClearHostCallback();
    g_lifecycle.stop_requested = true;
    // The handle is closed only once the thread has ended; otherwise it stays
    // for the next start to look at. Never wait for oneself: this sequence
    // runs on the start-up thread when its callback shuts down, or when the
    // thread drops the last module reference.
    if (g_lifecycle.init_thread && !OnInitThread() &&
        WaitForSingleObject(g_lifecycle.init_thread, kShutdownWaitMs) == WAIT_OBJECT_0)
        CloseAndClear(g_lifecycle.init_thread);
    g_lifecycle.started = false;
    ReleaseRun();
}

void OnProcessDetach(bool terminating) {
    if (terminating) {
        PatchLog::DropHostCallback();
        return;
    }
    ShutdownSequence();
    CloseAndClear(g_lifecycle.init_thread);
}
