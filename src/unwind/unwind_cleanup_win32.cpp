#include <windows.h>

#include "unwind/unwind_cleanup.h"

// The language handler of call_with_unwind_cleanup's frame. Registered for
// unwinding only, so the dispatcher's search pass never calls it; during the
// unwind pass it runs the clean-up once and lets the unwind go on.
extern "C" EXCEPTION_DISPOSITION quenvar_unwind_cleanup_handler(EXCEPTION_RECORD* record, void* establisher_frame,
                                                               CONTEXT* /*context*/, void* /*dispatch*/) {
    constexpr DWORD kUnwinding = 0x2 | 0x4;  // EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND
    if ((record->ExceptionFlags & kUnwinding) == 0) return ExceptionContinueSearch;
    void** const slots = static_cast<void**>(establisher_frame);
    const auto on_unwind = reinterpret_cast<UnwindCleanupFn>(slots[4]);
    // A collided unwind may visit the frame again: clean up only once.
    slots[4] = nullptr;
    if (on_unwind != nullptr) on_unwind(slots[5]);
    return ExceptionContinueSearch;
}
