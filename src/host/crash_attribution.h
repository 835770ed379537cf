// Which of the patch's ways a crashing thread took, found from the
// exception's context by the system's unwind data. Runs only in the
// unhandled-exception filter: nothing on the detours' path.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/crash_line.h"

struct CrashAttribution {
    CrashKind kind = CrashKind::Outside;
    int row = -1;  // Detour
};

// Written when a hook is created, before it is enabled: the row's detour,
// its trampoline (both stay valid for the life of the process) and the
// hooked method.
void NoteRowHook(int row, void* detour, void* trampoline, void* target);

// Walks the stack of the current thread from `context` (a CONTEXT*). No
// heap, no lock of the patch's; a fault while walking ends the walk with
// what was found so far.
CrashAttribution AttributeCrash(const void* context);

// The loaded module holding `address`: its base and its file name as UTF-8
// (at most `size` - 1 bytes). False, with nothing written, for an address in
// no module. Reads the loader's list without its lock: the crashing thread
// may hold that lock.
bool ModuleOfAddress(uintptr_t address, uintptr_t* base, char* name, size_t size);
