// Process-wide lifecycle of the library: start, the single-instance guard,
// the start-up thread and the shutdown sequence.
#pragma once

#include <atomic>
#include <cstdint>

#include "quenvar/host_api.h"

struct LifecycleState {
    std::atomic<bool> started{false};
    std::atomic<bool> stop_requested{false};
    // Thread handle; kept past a shutdown that stopped waiting for the thread,
    // until a new start finds it ended. Handles are taken with an exchange
    // by whoever closes them, so each is closed exactly once.
    std::atomic<void*> init_thread{nullptr};
    std::atomic<uint32_t> init_thread_id{0};
    std::atomic<void*> instance_event{nullptr};  // the guard's event handle
    std::atomic<bool> hooks_initialized{false};
};

extern LifecycleState g_lifecycle;

inline bool StopRequested() { return g_lifecycle.stop_requested.load(std::memory_order_acquire); }

bool AcquireInstanceGuard();
void StartInitThread();
// Keeps this module mapped until the process ends. Called before the first
// hook is enabled: from then on a game thread may be inside a detour at any
// moment, and no unload can know when none is.
void PinModule();

// Bodies of the exports. The starts and the shutdown sequence are serialised
// (see lifecycle_win32.cpp); each may be called from any thread, from inside
// the host's callback included.
int32_t HostStart(const HostConfig* record);
int32_t HostUpdate(const HostConfig* record);
void ShutdownSequence();
// Module entry, process detach; `terminating` when the whole process ends.
void OnProcessDetach(bool terminating);
