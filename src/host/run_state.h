// What a run holds that both the lifecycle and the start-up thread touch:
// the start and stop flags, the start-up thread's handle, the single-instance
// guard, and the module pin. The lifecycle (above) decides when; this unit
// only keeps the state.
#pragma once

#include <atomic>
#include <cstdint>

struct LifecycleState {
    std::atomic<bool> started{false};
    std::atomic<bool> stop_requested{false};
    // Thread handle; kept past a shutdown that stopped waiting for the thread,
    // until a new start finds it ended. Handles are taken with an exchange
    // by whoever closes them, so each is closed exactly once.
    std::atomic<void*> init_thread{nullptr};
    std::atomic<uint32_t> init_thread_id{0};
    std::atomic<void*> instance_event{nullptr};  // the guard's event handle
};

extern LifecycleState g_lifecycle;

inline bool StopRequested() { return g_lifecycle.stop_requested.load(std::memory_order_acquire); }

// The single-instance guard of this process: false when another copy of the
// patch holds it; true when taken (or when no guard can be had at all).
bool AcquireInstanceGuard();

// Keeps this module mapped until the process ends. Called before the first
// hook is enabled: from then on a game thread may be inside a detour at any
// moment, and no unload can know when none is.
void PinModule();
