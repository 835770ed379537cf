#include <windows.h>

#include <intrin.h>

#include <atomic>

#include "frame/clock.h"

// QueryPerformanceCounter costs 80 to 300 ns under Wine (a system call),
// and the frame monitor reads it four times per frame. Where the processor
// reports an invariant time-stamp counter (constant rate in every power
// state, the same on every core), the counter is read instead and converted
// to performance-counter ticks with one multiply. The rate is measured
// against the performance counter itself, between the first read and one at
// least kCalibrationSeconds later; until then, and on processors without an
// invariant counter, every read is QueryPerformanceCounter's.
namespace {

constexpr double kCalibrationSeconds = 0.25;

enum Mode : int { kUnknown, kCalibrating, kClaimed, kTsc, kQpcOnly };

std::atomic<int> g_mode{kUnknown};
// Written before g_mode turns kTsc (release), read after it (acquire).
int64_t g_base_ticks = 0;
uint64_t g_base_tsc = 0;
double g_ticks_per_cycle = 0.0;
// The first point of the calibration.
int64_t g_first_ticks = 0;
uint64_t g_first_tsc = 0;
int64_t g_frequency = 0;

int64_t Qpc() {
    LARGE_INTEGER value;
    // Cannot fail on any Windows since XP; a zero on failure only makes the
    // frame look 0 ms long.
    if (!QueryPerformanceCounter(&value)) return 0;
    return value.QuadPart;
}

bool InvariantTsc() {
    int regs[4];
    __cpuid(regs, static_cast<int>(0x80000000u));
    if (static_cast<unsigned>(regs[0]) < 0x80000007u) return false;
    __cpuid(regs, static_cast<int>(0x80000007u));
    return (regs[3] & (1 << 8)) != 0;
}

// A performance-counter read with the time-stamp counter at its middle: the
// tightest of a few tries, so that a preemption between the reads does not
// skew the rate.
void Pair(int64_t& ticks, uint64_t& tsc) {
    uint64_t best = ~0ull;
    for (int i = 0; i < 5; ++i) {
        const uint64_t before = __rdtsc();
        const int64_t t = Qpc();
        const uint64_t after = __rdtsc();
        if (after - before < best) {
            best = after - before;
            ticks = t;
            tsc = before + (after - before) / 2;
        }
    }
}

[[gnu::cold, gnu::noinline]] int64_t SlowRead(int mode) {
    if (mode == kUnknown) {
        LARGE_INTEGER frequency;
        const bool usable = InvariantTsc() && QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0;
        int expected = kUnknown;
        if (!usable) {
            g_mode.compare_exchange_strong(expected, kQpcOnly);
            return Qpc();
        }
        if (!g_mode.compare_exchange_strong(expected, kClaimed)) return Qpc();
        g_frequency = frequency.QuadPart;
        Pair(g_first_ticks, g_first_tsc);
        g_mode.store(kCalibrating, std::memory_order_release);
        return g_first_ticks;
    }
    const int64_t now = Qpc();
    if (mode != kCalibrating) return now;
    if (now - g_first_ticks < static_cast<int64_t>(kCalibrationSeconds * static_cast<double>(g_frequency))) return now;
    int expected = kCalibrating;
    if (!g_mode.compare_exchange_strong(expected, kClaimed, std::memory_order_acquire)) return now;
    int64_t ticks;
    uint64_t tsc;
    Pair(ticks, tsc);
    const double ratio = static_cast<double>(ticks - g_first_ticks) / static_cast<double>(tsc - g_first_tsc);
    // An implausible rate (a counter that stood still or ran backwards, a
    // rate outside 100 MHz .. 20 GHz) means the counter is not to be trusted.
    const double tsc_hz = static_cast<double>(g_frequency) / ratio;
    if (!(tsc > g_first_tsc && tsc_hz > 1e8 && tsc_hz < 2e10)) {
        g_mode.store(kQpcOnly, std::memory_order_release);
        return ticks;
    }
    g_base_ticks = ticks;
    g_base_tsc = tsc;
    g_ticks_per_cycle = ratio;
    g_mode.store(kTsc, std::memory_order_release);
    return ticks;
}

}  // namespace

int64_t PerfCounter() {
    const int mode = g_mode.load(std::memory_order_acquire);
    if (mode == kTsc) {
        // Anchored at the calibration's last point, so the switch from the
        // performance counter makes no jump. An invariant counter runs in
        // step on every core: a thread that moves reads on where it left.
        const int64_t cycles = static_cast<int64_t>(__rdtsc() - g_base_tsc);
        return g_base_ticks + static_cast<int64_t>(static_cast<double>(cycles) * g_ticks_per_cycle);
    }
    return SlowRead(mode);
}

bool PerfCounterFromTsc() { return g_mode.load(std::memory_order_acquire) == kTsc; }

uint64_t TickCount64() { return GetTickCount64(); }
