#include "unwind/unwind_cleanup.h"

// Natively only C++ exceptions exist, and the unwinder runs destructors for
// every one of them: a guard is enough.
extern "C" void call_with_unwind_cleanup(UnwindCleanupFn body, UnwindCleanupFn on_unwind, void* context) {
    struct Guard {
        UnwindCleanupFn on_unwind;
        void* context;
        bool armed = true;
        ~Guard() {
            if (armed) on_unwind(context);
        }
    } guard{on_unwind, context};
    body(context);
    guard.armed = false;
}
