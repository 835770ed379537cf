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

enum class ClockCheck : uint8_t {
    kNotJudged,  // not on the time-stamp counter, or too short or too noisy an interval
    kAgrees,
    kFellBack,   // on the performance counter for the rest of the session, with one "[INFO]" line
};

// At each report: the time-stamp counter's elapsed time since the last check
// against the performance counter's over the same interval. A drift beyond
// 0.5% or a step backwards puts PerfCounter on the performance counter for
// good. Native builds: kNotJudged, always.
ClockCheck CheckFrameClock();

// Windows tests only. Forget the calibration (the next read starts another).
void FrameClockRecalibrateForTest();
// The rate from now on off by `factor`, as a calibration across a pause
// leaves it.
void FrameClockSkewRateForTest(double factor);
// The counter as if it now read below its value at the last check.
void FrameClockStepBackForTest();
