#include "layers/clock.h"

#include <windows.h>

int64_t PerfCounter() {
    LARGE_INTEGER value;
    // Cannot fail on any Windows since XP; a zero on failure only makes the
    // frame look 0 ms long.
    if (!QueryPerformanceCounter(&value)) return 0;
    return value.QuadPart;
}

uint64_t TickCount64() { return GetTickCount64(); }
