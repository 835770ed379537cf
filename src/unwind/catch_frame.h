// A call whose exceptions stop at its own frame.
//
// For work that must not let an exception out: clean-up that runs while
// another exception is already unwinding the thread (a second exception
// escaping there is one the game's runtime may turn into termination).
// Like unwind_cleanup.h, the frame sees every exception, also the ones this
// toolchain's unwinder does not treat as its own: MSVC C++ exceptions
// (0xE06D7363), CLR exceptions (0xE0434352), hardware faults. The frames
// between the raise and this one are unwound (their own clean-up runs);
// execution goes on after the call.
//
// Caught: every exception of error severity except a stack overflow (the
// stack's guard page would stay used up), and this toolchain's own C++
// exceptions. Debugger and informational codes pass on.
#pragma once

#include <cstdint>

using CatchBodyFn = void (*)(void* context);

// Runs body(context); returns 0 when it returned, otherwise the code of the
// exception that ended it (natively: 1 for any C++ exception).
extern "C" uint32_t call_catching_exceptions(CatchBodyFn body, void* context);

// Whether call_catching_exceptions stops an exception with this code.
bool catch_frame_catches(uint32_t code);
