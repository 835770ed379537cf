#include <windows.h>

#include <cstdio>

#include "log/log.h"
#include "hooks/deferring_layers.h"
#include "hooks/installer.h"
#include "host/crash_guard.h"
#include "host/crash_session.h"
#include "host/host_config.h"
#include "host/init_thread.h"
#include "host/lifecycle.h"
#include "frame/ab_test.h"
#include "frame/update_presence.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

constexpr DWORD kShutdownWaitMs = 2000;
// How long a shutdown waits for game threads to leave the updates in which
// a Layer deferred their writes.
constexpr uint32_t kUpdateWaitMs = 2000;

// The starts and the shutdown sequence run one at a time: a host may shut
// down from two paths at once (its own OnDestroy and the process exit), or
// start while another thread shuts down. The shutdown takes the lock only
// after the callback drain, so that a shutdown from inside a callback never
// waits for a thread that waits for the lock. Nothing calls the host while
// the lock is held (the callback is cleared, or not yet set), so a thread
// holding it cannot come back through a callback; should it ever, the nested
// call does nothing instead of deadlocking.
SRWLOCK g_order = SRWLOCK_INIT;
thread_local constinit bool t_holds_order = false;
// Counts accepted starts, under the lock: a shutdown ends the run it saw.
uint64_t g_run = 0;

class OrderLock {
public:
    OrderLock() : nested_(t_holds_order) {
        if (nested_) return;
        AcquireSRWLockExclusive(&g_order);
        t_holds_order = true;
    }
    ~OrderLock() {
        if (nested_) return;
        t_holds_order = false;
        ReleaseSRWLockExclusive(&g_order);
    }
    bool nested() const { return nested_; }
    OrderLock(const OrderLock&) = delete;
    OrderLock& operator=(const OrderLock&) = delete;

private:
    const bool nested_;
};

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

// Closes a handle once: whoever takes it from the field closes it.
void CloseTaken(std::atomic<void*>& field) {
    if (void* handle = field.exchange(nullptr)) CloseHandle(handle);
}

// The start-up thread's reference on this module, taken before a start takes
// the lock and, when no thread took it over, dropped after the lock is let
// go: the loader calls wait for the system's loader lock, which a shutdown
// from a DllMain (ours at an unload, or a host's) holds while it waits for
// this lock. Declared before the start's OrderLock, so released after it.
class ModuleReference {
public:
    ModuleReference() {
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&__ImageBase), &module_);
    }
    ~ModuleReference() {
        if (module_) FreeLibrary(module_);
    }
    HMODULE get() const { return module_; }
    void hand_over() { module_ = nullptr; }
    ModuleReference(const ModuleReference&) = delete;
    ModuleReference& operator=(const ModuleReference&) = delete;

private:
    HMODULE module_ = nullptr;
};

// Creates the start-up thread suspended and records it before it runs a
// single instruction: a thread that shuts down and starts again from its
// first log line must find itself recorded, or a second, untracked start-up
// thread could begin. The thread takes over `self`; the caller resumes it.
HANDLE CreateInitThread(ModuleReference& self) {
    if (!self.get()) return nullptr;
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, InitThreadProc, self.get(), CREATE_SUSPENDED, &id);
    if (!thread) return nullptr;
    self.hand_over();
    g_lifecycle.init_thread_id = id;
    g_lifecycle.init_thread = thread;
    return thread;
}

bool OnInitThread() {
    return g_lifecycle.init_thread.load() && g_lifecycle.init_thread_id.load() == GetCurrentThreadId();
}

// What a run holds once its thread is gone: the hooks, the guard, the log.
void ReleaseRun() {
    ReleaseHooks();
    CloseTaken(g_lifecycle.instance_event);
    PatchLog::Close();
}

// A start-up thread that a shutdown stopped waiting for (or that shut down
// from its own log callback) still runs: it reads the settings, the log
// directory and the stop flag, and may still reach the installer. A new run
// must not begin before it ended; whatever it set up meanwhile is released.
// A wait that fails (the handle is no longer valid: a host closed it) counts
// as ended: otherwise every later start would be refused for good.
bool EarlierThreadEnded() {
    void* const thread = g_lifecycle.init_thread.load();
    if (!thread) return true;
    if (WaitForSingleObject(thread, 0) == WAIT_TIMEOUT) return false;
    CloseTaken(g_lifecycle.init_thread);
    ReleaseRun();
    return true;
}

}  // namespace

void StartInitThread() {
    ModuleReference self;
    OrderLock order;
    if (order.nested() || g_lifecycle.started.exchange(true)) return;
    if (!EarlierThreadEnded()) {
        g_lifecycle.started = false;
        return;
    }
    g_lifecycle.stop_requested = false;
    HANDLE thread = CreateInitThread(self);
    if (!thread) {
        g_lifecycle.started = false;
        return;
    }
    ++g_run;
    ResumeThread(thread);
}

int32_t HostStart(const HostConfig* record) {
    if (!HostConfigValid(record)) return KINETRA_BAD_ARGUMENT;
    ModuleReference self;
    OrderLock order;
    if (order.nested() || g_lifecycle.started.exchange(true)) return KINETRA_REFUSED;
    if (!EarlierThreadEnded() || !AcquireInstanceGuard()) {
        g_lifecycle.started = false;
        return KINETRA_REFUSED;
    }
    try {
        ApplyHostConfig(*record, true);
    } catch (...) {
        // Out of memory copying the log directory (the settings are left as
        // they were): give back what this start took, so a later one can run.
        CloseTaken(g_lifecycle.instance_event);
        g_lifecycle.started = false;
        return KINETRA_THREAD_FAILED;
    }
    g_lifecycle.stop_requested = false;
    // The thread is created (suspended) before the callback is set, so a
    // failed creation has no callback to take back: a clear here would wait
    // for callback calls with the lock held.
    HANDLE thread = CreateInitThread(self);
    if (!thread) {
        CloseTaken(g_lifecycle.instance_event);
        g_lifecycle.started = false;
        return KINETRA_THREAD_FAILED;
    }
    PatchLog::SetHostCallback(record->log_callback);
    ++g_run;
    ResumeThread(thread);
    return KINETRA_OK;
}

int32_t HostUpdate(const HostConfig* record) {
    if (!HostConfigValid(record)) return KINETRA_BAD_ARGUMENT;
    // An A/B run stops switching before the host's values are written, so
    // the host's `enabled` stands.
    const bool ab_ended = AbTestCancel();
    ApplyHostConfig(MaskHostUpdate(*record), false);
    // The settings are in effect from here: what the host's callback throws
    // at the lines below is its own affair, not a failed update.
    try {
        LogRuntimeConfigUpdate();
        if (ab_ended) {
            PatchLog::Write("[A/B] ended: a host's settings update took over (enabled=%d stands).",
                            g_settings.enabled.load() ? 1 : 0);
            AbTestWriteSummary("host update");
        }
    } catch (...) {
    }
    return KINETRA_OK;
}

void ShutdownSequence() {
    PatchLog::ClearHostCallback();
    uint64_t run;
    void* thread;
    {
        OrderLock order;
        if (order.nested()) return;
        g_lifecycle.stop_requested = true;
        run = g_run;
        thread = g_lifecycle.init_thread.load();
    }
    // The wait is made without the lock: the start-up thread may itself be
    // shutting down from inside its callback, and would wait for the lock.
    // Never wait for oneself: this sequence runs on the start-up thread when
    // its callback shuts down, or when the thread drops the last module
    // reference.
    const bool ended = thread && !OnInitThread() && WaitForSingleObject(thread, kShutdownWaitMs) != WAIT_TIMEOUT;
    // Before the hooks go, the deferring Layers stop deferring (this thread's
    // deferred writes land now: a host may shut down from inside a frame) and
    // the threads inside such an update leave it, applying what they hold
    // while the detours are still in place. Without the lock: a thread in
    // its frame may call the exports. Bounded: one may be blocked (under the
    // loader lock this shutdown may hold) or gone for good.
    if (HooksInitialized()) {
        StopDeferring();
        if (const uint32_t inside = wait_for_updates_to_end(kUpdateWaitMs))
            PatchLog::Write("[WARN] Shutdown: %u game thread(s) still inside a frame after %u ms; hooks removed "
                            "anyway, and a write deferred in that frame may land after a newer one",
                            static_cast<unsigned>(inside), static_cast<unsigned>(kUpdateWaitMs));
    }
    OrderLock order;
    // Two shutdowns at once: whichever comes second finds the run released
    // and returns only now, after the release. A start that came in between
    // is a new run, which this shutdown was not asked to end.
    if (run != g_run) return;
    // The handle is closed only once the thread has ended (or is no longer
    // valid); otherwise it stays for the next start to look at.
    if (ended) {
        void* expected = thread;
        if (g_lifecycle.init_thread.compare_exchange_strong(expected, nullptr)) CloseHandle(thread);
    }
    // Cleared before the release, in the documented order; no start can come
    // in between, since starts take the same lock.
    g_lifecycle.started = false;
    // A start that slipped in after the callback was cleared above (while
    // that clear waited for a call) set its own, and this shutdown ends its
    // run: the callback goes with it, so that no call begins once this
    // returns. Like any callback set after that clear, its calls in flight
    // are not waited for: one may be the start's own caller, restarting.
    PatchLog::SetHostCallback(nullptr);
    if (AbTestCancel()) {
        AbTestRestore();
        AbTestWriteSummary("shutdown");
    }
    EndCrashSession();
    ReleaseRun();
}

void OnProcessDetach(bool terminating) {
    if (terminating) {
        PatchLog::DropHostCallback();
        PatchLog::BeginProcessExit();
        AbTestSummaryAtExit();
        EndCrashSessionAtProcessExit();
        return;
    }
    ShutdownSequence();
    CloseTaken(g_lifecycle.init_thread);
}
