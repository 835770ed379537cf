// The two clocks of the frame monitor, behind plain functions so that native
// tests can link a fake clock instead of the Win32 one.
#pragma once

#include <cstdint>

// Raw performance-counter value (QueryPerformanceCounter ticks).
int64_t PerfCounter();
// Milliseconds since system start (GetTickCount64).
uint64_t TickCount64();
