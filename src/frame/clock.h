// The two clocks of the frame monitor, behind plain functions so that native
// tests can link a fake clock instead of the Win32 one.
#pragma once

#include <cstdint>

// Raw performance-counter value (QueryPerformanceCounter ticks; on Windows
// read through the invariant time-stamp counter once it is calibrated).
int64_t PerfCounter();
// Windows build: true once PerfCounter reads the time-stamp counter.
bool PerfCounterFromTsc();
// Milliseconds since system start (GetTickCount64).
uint64_t TickCount64();
