#include <windows.h>

#include "unwind/catch_frame.h"

extern "C" void quenvar_catch_frame_resume();

namespace {
constexpr uint32_t kStackOverflow = 0xC00000FD;
constexpr uint32_t kGccThrow = 0x20474343;  // this toolchain's C++ exceptions
}  // namespace

bool catch_frame_catches(uint32_t code) {
    if (code == kStackOverflow) return false;
    return (code & 0xC0000000u) == 0xC0000000u || code == kGccThrow;
}

// The language handler of call_catching_exceptions' frame: in the search pass
// it takes the exceptions it catches and unwinds every frame below to the
// resume point, which returns the code.
extern "C" EXCEPTION_DISPOSITION quenvar_catch_frame_handler(EXCEPTION_RECORD* record, void* establisher_frame,
                                                            CONTEXT* /*context*/, DISPATCHER_CONTEXT* dispatch) {
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    if (!catch_frame_catches(record->ExceptionCode)) return ExceptionContinueSearch;
    RtlUnwindEx(establisher_frame, reinterpret_cast<void*>(&quenvar_catch_frame_resume), record,
                reinterpret_cast<void*>(static_cast<uintptr_t>(record->ExceptionCode)), dispatch->ContextRecord,
                dispatch->HistoryTable);
    return ExceptionContinueSearch;  // not reached
}
