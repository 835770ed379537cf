#include "unwind/catch_frame.h"

// Natively only C++ exceptions exist.
extern "C" uint32_t call_catching_exceptions(CatchBodyFn body, void* context) {
    try {
        body(context);
        return 0;
    } catch (...) {
        return 1;
    }
}

bool catch_frame_catches(uint32_t /*code*/) { return true; }
