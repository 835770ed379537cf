// Clean-up that runs whenever an exception leaves a call into the game.
//
// The game's own exceptions are not this toolchain's: a game built by MSVC
// raises its managed exceptions as MSVC C++ exceptions (SEH code 0xE06D7363),
// and hardware faults arrive as plain SEH exceptions. The engine catches them
// in its player loop, outside our detours, and unwinds our frames with
// RtlUnwindEx. MinGW's unwinder runs a frame's destructors only for its own
// exception code, so an RAII guard in a detour would silently stay armed and
// leave thread state (update depths, the current input manager) stale for the
// rest of the session.
//
// `call_with_unwind_cleanup` therefore calls `body(context)` from a small
// assembly frame whose SEH language handler runs `on_unwind(context)` when the
// frame is unwound by any exception: a foreign one, a hardware fault, or this
// toolchain's own C++ exceptions (they unwind through RtlUnwindEx as well).
// The exception itself is never handled and goes on unchanged. Exceptions
// the game catches below the frame never reach the handler. Native builds,
// where only C++ exceptions exist, use an RAII guard instead.
//
// `on_unwind` runs during the unwind, on the faulting thread, before the
// frames above are popped, so `context` may live in the caller's frame. It
// must not throw.
#pragma once

using UnwindCleanupFn = void (*)(void* context);

extern "C" void call_with_unwind_cleanup(UnwindCleanupFn body, UnwindCleanupFn on_unwind, void* context);
