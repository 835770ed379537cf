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
// sequence) happens when the thread lets go.
DWORD WINAPI InitThreadProc(void* module) {
    InitThreadMain();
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
    g_lifecycle.stop_requested = false;
    g_lifecycle.init_thread = CreateInitThread();
    if (!g_lifecycle.init_thread) g_lifecycle.started = false;
}

int32_t HostStart(const HostConfig* record) {
    if (!HostConfigValid(record)) return KINETRA_BAD_ARGUMENT;
    if (g_lifecycle.started.exchange(true)) return KINETRA_REFUSED;
    if (!AcquireInstanceGuard()) {
        g_lifecycle.started = false;
        return KINETRA_REFUSED;
    }
    ApplyHostConfig(*record, true);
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
    if (g_lifecycle.init_thread) {
        // When the start-up thread itself drops the last module reference,
        // this sequence runs on that thread: never wait for oneself.
        if (GetThreadId(g_lifecycle.init_thread) != GetCurrentThreadId())
            WaitForSingleObject(g_lifecycle.init_thread, kShutdownWaitMs);
        CloseAndClear(g_lifecycle.init_thread);
    }
    g_lifecycle.started = false;
    if (g_lifecycle.hooks_initialized.exchange(false)) TeardownHooks();
    CloseAndClear(g_lifecycle.instance_event);
    PatchLog::Close();
}

void OnProcessDetach(bool terminating) {
    if (terminating) {
        PatchLog::ClearHostCallback();
        return;
    }
    ShutdownSequence();
}
