// Exceptions as a game built by MSVC raises and catches them. A managed
// exception of such a game is an MSVC C++ exception: a Windows SEH exception
// with code 0xE06D7363, which this toolchain's C++ runtime does not know (it
// runs destructors only for its own code). A null reference is a hardware
// access violation. The engine's player loop catches both in native code,
// outside every detour, and unwinds to its own frame.
#include <windows.h>

#include <cstdint>

#include "model.h"

extern "C" char standin_player_loop_resume[];

namespace standin {

namespace {

constexpr DWORD kMsvcCppException = 0xE06D7363;
constexpr DWORD kAccessViolation = 0xC0000005;
constexpr ULONG_PTR kMsvcMagic = 0x19930520;

// What a throw of the game would carry; nobody looks inside.
int g_thrown_object = 0;

// Kept out of the compiler's sight, so the read below is a real load from
// address 0 and not a trap it inserts for a constant null pointer.
volatile uintptr_t g_null_address = 0;
volatile int g_sink = 0;

}  // namespace

void RaiseGameException(int64_t kind) {
    if (kind == kRaiseAccessViolation) {
        // A read through a null field, as managed code with a null object does.
        g_sink = *reinterpret_cast<volatile int*>(g_null_address);
        return;
    }
    const ULONG_PTR params[4] = {kMsvcMagic, reinterpret_cast<ULONG_PTR>(&g_thrown_object), 0,
                                 reinterpret_cast<ULONG_PTR>(GetModuleHandleW(nullptr))};
    RaiseException(kMsvcCppException, EXCEPTION_NONCONTINUABLE, 4, params);
}

}  // namespace standin

// The player loop's catch: exceptions of the game (0xE06D7363) and hardware
// faults are taken here and the stack unwound to the resume point; anything
// else goes on searching.
extern "C" EXCEPTION_DISPOSITION player_loop_catch_handler(EXCEPTION_RECORD* record, void* establisher_frame,
                                                          CONTEXT* /*context*/, DISPATCHER_CONTEXT* dispatch) {
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    if (record->ExceptionCode != standin::kMsvcCppException && record->ExceptionCode != standin::kAccessViolation)
        return ExceptionContinueSearch;
    if (standin::g_state.uncaught_faults) return ExceptionContinueSearch;
    ++standin::g_state.exceptions_caught;
    standin::g_state.last_exception_code = record->ExceptionCode;
    RtlUnwindEx(establisher_frame, standin_player_loop_resume, record,
                reinterpret_cast<void*>(static_cast<uintptr_t>(record->ExceptionCode)), dispatch->ContextRecord,
                dispatch->HistoryTable);
    return ExceptionContinueSearch;  // not reached
}

// The game's code raising outside every frame and every detour (a thread of
// its own, a callback of the engine).
extern "C" STANDIN_API void standin_raise(int64_t kind) { standin::RaiseGameException(kind); }
