// The frame monitor's clock against QueryPerformanceCounter: the same units
// and, over a long run, the same elapsed time within 1%, read by a thread
// that moves from core to core; never running backwards on that thread.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "frame/clock.h"

namespace {

int64_t Qpc() {
    LARGE_INTEGER v;
    QueryPerformanceCounter(&v);
    return v.QuadPart;
}

int64_t Frequency() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
}

// Reads the clock until `seconds` of the performance counter passed, moving
// the thread to the next core every 1000 reads. False when it ran backwards.
bool ReadAcrossCores(double seconds, DWORD_PTR cores) {
    const int64_t until = Qpc() + static_cast<int64_t>(seconds * static_cast<double>(Frequency()));
    int64_t last = PerfCounter();
    int core = 0;
    for (int reads = 0; Qpc() < until; ++reads) {
        if (reads % 1000 == 0 && cores != 0) {
            do core = (core + 1) % 64;
            while (!(cores & (DWORD_PTR{1} << core)));
            SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << core);
        }
        const int64_t now = PerfCounter();
        if (now < last) return false;
        last = now;
    }
    return true;
}

TEST(FrameClock, AgreesWithThePerformanceCounterAcrossCores) {
    DWORD_PTR process = 0, system = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
    // The calibration ends at the first read a quarter second after the first.
    ASSERT_TRUE(ReadAcrossCores(0.3, process));
    PerfCounter();
    std::printf("frame clock: %s\n", PerfCounterFromTsc() ? "time-stamp counter" : "performance counter");

    for (double seconds : {0.05, 2.0}) {
        const int64_t q0 = Qpc(), p0 = PerfCounter();
        ASSERT_TRUE(ReadAcrossCores(seconds, process)) << "the clock ran backwards";
        const int64_t p1 = PerfCounter(), q1 = Qpc();
        const double q = static_cast<double>(q1 - q0), p = static_cast<double>(p1 - p0);
        // The two reads of each pair lie a few hundred ns apart, in
        // opposite order: allow that beside the 1%.
        const double slack = 0.01 * q + 1e-5 * static_cast<double>(Frequency());
        EXPECT_NEAR(p, q, slack) << seconds << " s";
    }
    SetThreadAffinityMask(GetCurrentThread(), process);
}

}  // namespace
