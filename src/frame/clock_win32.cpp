#include <windows.h>

#include <intrin.h>

#include <atomic>
#include <cmath>

#include "frame/clock.h"
#include "log/log.h"

// QueryPerformanceCounter costs 80 to 300 ns under Wine (a system call),
// and the frame monitor reads it four times per frame. Where the processor
// reports an invariant time-stamp counter (constant rate in every power
// state), the counter is read instead and converted to performance-counter
// ticks with one multiply. The rate is measured against the performance
// counter itself, between the first read and one at least
// kCalibrationSeconds later; until then, and on processors without an
// invariant counter, every read is QueryPerformanceCounter's.
//
// Neither the flag nor the rate is trusted for good: "invariant" says
// nothing of counters in step across sockets, and a pause between the two
// calibration points (a virtual machine paused or moved) leaves a wrong
// rate. Each report checks the counter against the performance counter
// over the interval since the last report (CheckFrameClock); a drift or a
// step back puts every read on the performance counter from then on.
namespace {

constexpr double kCalibrationSeconds = 0.25;
// Every invariant counter runs at the processor's nominal rate.
constexpr double kMinTscHz = 5e8;
constexpr double kMaxTscHz = 8e9;
constexpr double kMaxDrift = 0.005;
// Shorter check intervals are left for a later report to judge.
constexpr double kMinCheckSeconds = 0.1;

// kFallback: the performance counter plus the offset the time-stamp counter
// had reached, so that the change makes no jump.
enum Mode : int { kUnknown, kCalibrating, kClaimed, kTsc, kQpcOnly, kFallback };

std::atomic<int> g_mode{kUnknown};
// Written before g_mode turns kTsc or kFallback (release), read after it
// (acquire).
int64_t g_base_ticks = 0;
uint64_t g_base_tsc = 0;
double g_ticks_per_cycle = 0.0;
int64_t g_fallback_offset = 0;
// The first point of the calibration.
int64_t g_first_ticks = 0;
uint64_t g_first_tsc = 0;
uint64_t g_first_width = 0;
int64_t g_frequency = 0;
// The last check's point; set with the calibration, then only by the check.
int64_t g_check_ticks = 0;
uint64_t g_check_tsc = 0;
// One check at a time; a second reporting thread skips its check.
std::atomic<bool> g_checking{false};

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
// skew the rate. Returns that tightest width in cycles.
uint64_t Pair(int64_t& ticks, uint64_t& tsc) {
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
    return best;
}

int64_t TscTicks(uint64_t tsc) {
    // Anchored at the calibration's last point, so the switch from the
    // performance counter makes no jump.
    const int64_t cycles = static_cast<int64_t>(tsc - g_base_tsc);
    return g_base_ticks + static_cast<int64_t>(static_cast<double>(cycles) * g_ticks_per_cycle);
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
        g_first_width = Pair(g_first_ticks, g_first_tsc);
        g_mode.store(kCalibrating, std::memory_order_release);
        return g_first_ticks;
    }
    const int64_t now = Qpc();
    if (mode == kFallback) return now + g_fallback_offset;
    if (mode != kCalibrating) return now;
    if (now - g_first_ticks < static_cast<int64_t>(kCalibrationSeconds * static_cast<double>(g_frequency))) return now;
    int expected = kCalibrating;
    if (!g_mode.compare_exchange_strong(expected, kClaimed, std::memory_order_acquire)) return now;
    int64_t ticks;
    uint64_t tsc;
    const uint64_t width = Pair(ticks, tsc);
    const double ratio = static_cast<double>(ticks - g_first_ticks) / static_cast<double>(tsc - g_first_tsc);
    // Points read while preempted would fix a wrong rate: as wide together as
    // a tenth of the checks' bound, and this point starts the calibration
    // afresh.
    if (tsc > g_first_tsc &&
        static_cast<double>(g_first_width + width) * ratio > 0.1 * kMaxDrift * static_cast<double>(ticks - g_first_ticks)) {
        g_first_ticks = ticks;
        g_first_tsc = tsc;
        g_first_width = width;
        g_mode.store(kCalibrating, std::memory_order_release);
        return ticks;
    }
    // An implausible rate (a counter that stood still or ran backwards, a
    // rate no processor runs its counter at) means the counter is not to be
    // trusted.
    const double tsc_hz = static_cast<double>(g_frequency) / ratio;
    if (!(tsc > g_first_tsc && tsc_hz >= kMinTscHz && tsc_hz <= kMaxTscHz)) {
        g_mode.store(kQpcOnly, std::memory_order_release);
        return ticks;
    }
    g_base_ticks = ticks;
    g_base_tsc = tsc;
    g_ticks_per_cycle = ratio;
    g_check_ticks = ticks;
    g_check_tsc = tsc;
    g_mode.store(kTsc, std::memory_order_release);
    return ticks;
}

// On the performance counter for good, continuing from where the
// time-stamp counter's reading stands now.
void FallBack(int64_t ticks, uint64_t tsc) {
    g_fallback_offset = TscTicks(tsc) - ticks;
    g_mode.store(kFallback, std::memory_order_release);
}

ClockCheck Check() {
    int64_t ticks;
    uint64_t tsc;
    const uint64_t width = Pair(ticks, tsc);
    const int64_t cycles = static_cast<int64_t>(tsc - g_check_tsc);
    // Back by more than the pair's own width: not a read's uncertainty.
    if (cycles + static_cast<int64_t>(width) < 0) {
        FallBack(ticks, tsc);
        PatchLog::Write(
            "[INFO] Frame clock: the processor's time-stamp counter stepped back since the last report; timing "
            "uses the performance counter from now on");
        return ClockCheck::kFellBack;
    }
    const double elapsed = static_cast<double>(ticks - g_check_ticks);
    if (cycles < 0 || elapsed < kMinCheckSeconds * static_cast<double>(g_frequency)) return ClockCheck::kNotJudged;
    // A pair as wide as a tenth of the allowed drift (a preempted read) is
    // no measure; the point stays for the next report.
    if (static_cast<double>(width) * g_ticks_per_cycle > 0.1 * kMaxDrift * elapsed) return ClockCheck::kNotJudged;
    const double drift = (static_cast<double>(cycles) * g_ticks_per_cycle - elapsed) / elapsed;
    if (std::fabs(drift) > kMaxDrift) {
        FallBack(ticks, tsc);
        PatchLog::Write(
            "[INFO] Frame clock: the processor's time-stamp counter drifted %.1f%% from the performance counter; "
            "timing uses the performance counter from now on",
            std::fabs(drift) * 100.0);
        return ClockCheck::kFellBack;
    }
    g_check_ticks = ticks;
    g_check_tsc = tsc;
    return ClockCheck::kAgrees;
}

}  // namespace

int64_t PerfCounter() {
    const int mode = g_mode.load(std::memory_order_acquire);
    // A thread that moves between cores reads on where it left as long as
    // the counters run in step; the reports' checks see when they do not.
    if (mode == kTsc) return TscTicks(__rdtsc());
    return SlowRead(mode);
}

bool PerfCounterFromTsc() { return g_mode.load(std::memory_order_acquire) == kTsc; }

uint64_t TickCount64() { return GetTickCount64(); }

ClockCheck CheckFrameClock() {
    if (g_mode.load(std::memory_order_acquire) != kTsc) return ClockCheck::kNotJudged;
    if (g_checking.exchange(true, std::memory_order_acquire)) return ClockCheck::kNotJudged;
    const ClockCheck result = Check();
    g_checking.store(false, std::memory_order_release);
    return result;
}

void FrameClockRecalibrateForTest() { g_mode.store(kUnknown); }

void FrameClockSkewRateForTest(double factor) {
    const uint64_t tsc = __rdtsc();
    g_base_ticks = TscTicks(tsc);
    g_base_tsc = tsc;
    g_ticks_per_cycle *= factor;
}

void FrameClockStepBackForTest() { g_check_tsc = __rdtsc() + static_cast<uint64_t>(g_frequency) * 1000; }
