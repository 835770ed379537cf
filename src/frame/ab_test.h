// The in-process A/B comparison: after a warm-up the patch switches itself
// off and on in windows of `ab_test_sec` (exactly as a host's `enabled`
// update does), keeps a frame-time histogram per window and, after every
// off/on pair, logs both states and the paired difference of their medians
// with a 95% interval.
//
// Window state changes happen in the frame monitor's per-frame check, on the
// game's thread; no thread of its own. A host's settings update and the
// shutdown end a run; the host's `enabled` value then stands.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace ab_detail {
enum Phase : uint8_t { kIdle, kWarmUp, kMeasuring };
extern std::atomic<uint8_t> g_phase;
}  // namespace ab_detail

// A run is armed, warming up or measuring: frame timing must run, also
// while `enabled` is off.
inline bool AbTestActive() { return ab_detail::g_phase.load(std::memory_order_relaxed) != ab_detail::kIdle; }

// One frame's time, counted in the current window (not during the warm-up).
void AbTestAddFrame(double ms);

// The per-frame check: ends the window when its time is up, switches
// `enabled` for the next one and logs a completed pair. True when a window
// ended (the frame in progress spans two states and is not counted).
bool AbTestTick();

// Called by the start-up thread once the hooks are active: starts a run when
// `ab_test_sec` is above 0 (standalone starts only) and says so.
void AbTestArm();

// Ends a run: no further switch happens once it returns (a window change in
// progress on a game thread is waited for). True when a run was active.
// The caller writes its own `enabled` afterwards, or calls AbTestRestore.
bool AbTestCancel();
// After a cancel by the patch itself (shutdown): the patch back on, as it
// was before the run, when the run had switched it off.
void AbTestRestore();
// The "[A/B] summary" and "[A/B] result" lines of the run that just ended.
void AbTestWriteSummary(const char* why);
// Process exit: the summary if a run is active, written without waiting for
// any lock (threads that held one are gone).
void AbTestSummaryAtExit();

// ---- The statistic, exposed for tests --------------------------------------

// Paired differences (on minus off median, ms), one per completed pair.
struct AbPairStats {
    uint32_t pairs = 0;
    double mean = 0.0;
    double m2 = 0.0;  // Welford's sum of squared deviations

    void Add(double difference);
    // Student's t interval (95%, two-sided) of the mean difference, widened
    // on each side by `resolution_ms`. False with fewer than 2 pairs.
    bool Interval(double resolution_ms, double& lo, double& hi) const;
};

// Two-sided 95% quantile of Student's t with `df` degrees of freedom.
double StudentT95(uint32_t df);

// The plain sentence about the result: "with the patch, median frame time
// was X ms lower (95% interval A..B)", "... higher ...", or "no difference
// detected (...)"; into `out`.
void FormatAbVerdict(const AbPairStats& stats, double resolution_ms, char* out, size_t size);
