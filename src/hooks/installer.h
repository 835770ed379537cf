// Turns resolved addresses into active detours, serialised with other
// patchers through a named mutex, and removes them at shutdown.
#pragma once

#include <cstdint>

struct HookInstallContext {
    void* mutex = nullptr;  // handle of "Local\QuenvarModHookInitMutex", or null
    bool owned = false;     // the wait gave ownership
    bool open = false;      // between a successful open and the finish
};

inline constexpr uint32_t kInstallMutexWaitMs = 15000;

// Takes the install mutex (bounded wait) and initialises the hooking engine.
// False when `stop_requested` (the caller's, asked after the wait; may be
// null) says stop, or the engine failed; nothing is held then.
bool OpenHookInstall(HookInstallContext& context, bool (*stop_requested)(),
                     uint32_t wait_ms = kInstallMutexWaitMs);
// Creates one disabled hook; the slot receives the trampoline on success.
bool CreateHook(const char* label, void* target, void* detour, void** slot);
// Enables every created hook at once and releases the mutex. When the game's
// threads cannot be held still for that, the hooks are enabled one by one
// and each that cannot go in is named in a "[WARN]" line; `not_enabled`
// (may be null) receives how many are missing. False when none is active.
bool FinishHookInstall(HookInstallContext& context, int* not_enabled = nullptr);
// Gives up an open installation: releases the mutex and uninitialises the
// engine (removing the hooks created so far) unless a shutdown already did.
void AbandonHookInstall(HookInstallContext& context);
// Disables every hook and uninitialises the engine. When a hook cannot be
// disabled (a thread hold or a protection change failed) it writes an
// "[ERROR]" line, keeps the engine as it is and returns false.
bool TeardownHooks();
// True from a successful open until the run's hooks are released.
bool HooksInitialized();
// The end of a run: tears its hooks down when this run initialised the
// engine, once whoever calls first. TeardownHooks' answer, or true when
// there was nothing to remove.
bool ReleaseHooks();
// Before a new installation: retries a teardown that failed. False (with a
// line saying why) while hooks of an earlier run are still active.
bool RetryPendingTeardown();

// Names the foreign jump at the start of `code` (16 readable bytes), or null.
const char* KnownJumpPrologue(const uint8_t* code);
