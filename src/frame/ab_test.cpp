#include "frame/ab_test.h"

#include <cmath>
#include <cstdio>

#include "log/log.h"
#include "log/log_platform.h"
#include "config/settings.h"
#include "frame/clock.h"
#include "frame/frame_histogram.h"

namespace ab_detail {
std::atomic<uint8_t> g_phase{kIdle};
}  // namespace ab_detail

using namespace ab_detail;

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
constexpr auto kOrdered = std::memory_order_seq_cst;

std::atomic<uint64_t> g_next_tick{0};
// Dekker-style hand-over between the game thread that changes windows and a
// host thread that ends the run: each announces itself, then looks at the
// other's flag; both sequentially consistent.
std::atomic<bool> g_cancel{false};
std::atomic<bool> g_busy{false};
LiveFrameHistogram g_window;

// Everything below is touched only by the holder of g_busy, or after a
// cancel has waited for it.
struct Run {
    int32_t window_sec = 0;
    uint32_t windows = 0;  // completed measuring windows
    bool on = true;        // `enabled` as the run last set it
    bool measuring = false;  // the warm-up is over
    FrameHistogram first;  // the first window of the pair in progress
    FrameHistogram total_off;
    FrameHistogram total_on;
    AbPairStats stats;
};
Run g_run;

// Windows go off, on, on, off, off, on, ...: every other pair starts with
// the patch on, so a steady drift favours neither state.
bool WindowIsOn(uint32_t index) {
    const uint32_t pair = index / 2;
    const bool second = index % 2 == 1;
    return pair % 2 == 0 ? second : !second;
}

void SetEnabled(bool on) {
    if (g_run.on == on) return;
    g_run.on = on;
    g_settings.enabled.store(on, kRelaxed);
}

// How finely a difference of two medians is known: each is read from a
// histogram bucket to within half its width, so the difference to within one
// bucket, taken at the larger median. A smaller difference is not claimed.
double ResolutionMs() {
    const double off = g_run.total_off.Percentile(0.5);
    const double on = g_run.total_on.Percentile(0.5);
    return (kFrameBucketRatio - 1.0) * (off > on ? off : on);
}

// What an "[A/B]" line reports, taken while the run's data is ours.
struct Figures {
    uint32_t windows = 0;
    FrameSummary off;
    FrameSummary on;
    double difference = 0.0;
    bool interval = false;
    double lo = 0.0;
    double hi = 0.0;
    uint32_t pairs = 0;
};

Figures TakeFigures() {
    Figures f;
    f.windows = g_run.windows;
    f.off = g_run.total_off.Summary();
    f.on = g_run.total_on.Summary();
    f.difference = g_run.stats.mean;
    f.interval = g_run.stats.Interval(ResolutionMs(), f.lo, f.hi);
    f.pairs = g_run.stats.pairs;
    return f;
}

#define QUENVAR_AB_BODY                                                                                     \
    "windows=%u, off: frames=%llu, median=%.2fms, p99=%.2fms, 1%% low=%.1ffps | on: frames=%llu, "       \
    "median=%.2fms, p99=%.2fms, 1%% low=%.1ffps | on-off median=%+.3fms, "
#define QUENVAR_AB_BODY_ARGS(f)                                                                             \
    (f).windows, static_cast<unsigned long long>((f).off.frames), (f).off.median_ms, (f).off.p99_ms,       \
        (f).off.low1_fps, static_cast<unsigned long long>((f).on.frames), (f).on.median_ms, (f).on.p99_ms, \
        (f).on.low1_fps, (f).difference

void WritePairLine(const Figures& f) {
    if (f.interval) {
        PatchLog::Write("[A/B] " QUENVAR_AB_BODY "95%% interval %+.3f..%+.3fms (pairs=%u)", QUENVAR_AB_BODY_ARGS(f),
                        f.lo, f.hi, f.pairs);
    } else {
        PatchLog::Write("[A/B] " QUENVAR_AB_BODY "95%% interval needs 2 pairs (pairs=%u)", QUENVAR_AB_BODY_ARGS(f),
                        f.pairs);
    }
}

// What a window change has to log, once the hand-over flag is released.
struct Pending {
    enum Kind : uint8_t { kNothing, kWarmUpOver, kPair, kLeftOut } kind = kNothing;
    bool first_on = false;
    uint32_t pair = 0;
    uint64_t off_frames = 0;
    uint64_t on_frames = 0;
    Figures figures;
};

void WritePending(const Pending& p) {
    switch (p.kind) {
        case Pending::kNothing: break;
        case Pending::kWarmUpOver:
            PatchLog::Write("[A/B] warm-up over; window 1 begins with the patch %s", p.first_on ? "on" : "off");
            break;
        case Pending::kPair: WritePairLine(p.figures); break;
        case Pending::kLeftOut:
            PatchLog::Write(
                "[A/B] pair %u left out: a window had no frames (off=%llu, on=%llu); was the game paused or in the "
                "background?",
                p.pair, static_cast<unsigned long long>(p.off_frames), static_cast<unsigned long long>(p.on_frames));
            break;
    }
}

// Ends the current window at `now`.
Pending EndWindow(uint64_t now) {
    Pending out;
    const uint64_t window_ms = static_cast<uint64_t>(g_run.window_sec) * 1000u;
    if (g_phase.load(kRelaxed) == kWarmUp) {
        g_window.Clear();
        g_run.windows = 0;
        g_run.measuring = true;
        SetEnabled(WindowIsOn(0));
        g_phase.store(kMeasuring, kRelaxed);
        out.kind = Pending::kWarmUpOver;
        out.first_on = WindowIsOn(0);
    } else {
        FrameHistogram h;
        g_window.TakeInto(h);
        const bool was_on = g_run.on;
        (was_on ? g_run.total_on : g_run.total_off).Merge(h);
        const uint32_t index = g_run.windows++;
        if (index % 2 == 0) {
            g_run.first = h;
        } else {
            const FrameHistogram& off = was_on ? g_run.first : h;
            const FrameHistogram& on = was_on ? h : g_run.first;
            if (off.frames == 0 || on.frames == 0) {
                out.kind = Pending::kLeftOut;
                out.pair = g_run.windows / 2;
                out.off_frames = off.frames;
                out.on_frames = on.frames;
            } else {
                g_run.stats.Add(on.Percentile(0.5) - off.Percentile(0.5));
                out.kind = Pending::kPair;
                out.figures = TakeFigures();
            }
        }
        SetEnabled(WindowIsOn(g_run.windows));
    }
    g_next_tick.store(now + window_ms, kRelaxed);
    return out;
}

void WriteSummary(const char* why) {
    if (!g_run.measuring) {
        PatchLog::Write(
            "[A/B] result: none; the run ended (%s) during its %ds warm-up. Let the game run longer (at least 5 x "
            "ab_test_sec).",
            why, g_run.window_sec);
        return;
    }
    const Figures f = TakeFigures();
    if (f.interval) {
        PatchLog::Write("[A/B] summary: " QUENVAR_AB_BODY "95%% interval %+.3f..%+.3fms (pairs=%u)",
                        QUENVAR_AB_BODY_ARGS(f), f.lo, f.hi, f.pairs);
    } else {
        PatchLog::Write("[A/B] summary: " QUENVAR_AB_BODY "95%% interval needs 2 pairs (pairs=%u)",
                        QUENVAR_AB_BODY_ARGS(f), f.pairs);
    }
    if (f.pairs < 2) {
        PatchLog::Write(
            "[A/B] result: none; the run ended (%s) after %u complete off/on pair(s), and an interval needs 2. Let "
            "the game run longer (each window is %ds).",
            why, f.pairs, g_run.window_sec);
        return;
    }
    char verdict[256];
    FormatAbVerdict(g_run.stats, ResolutionMs(), verdict, sizeof verdict);
    PatchLog::Write("[A/B] result (%s): %s", why, verdict);
}

#undef QUENVAR_AB_BODY_ARGS
#undef QUENVAR_AB_BODY

}  // namespace

void AbPairStats::Add(double difference) {
    pairs += 1;
    const double delta = difference - mean;
    mean += delta / static_cast<double>(pairs);
    m2 += delta * (difference - mean);
}

bool AbPairStats::Interval(double resolution_ms, double& lo, double& hi) const {
    if (pairs < 2) return false;
    const double sd = std::sqrt(m2 / static_cast<double>(pairs - 1));
    const double half = StudentT95(pairs - 1) * sd / std::sqrt(static_cast<double>(pairs)) + resolution_ms;
    lo = mean - half;
    hi = mean + half;
    return true;
}

double StudentT95(uint32_t df) {
    static constexpr double kTable[] = {12.706, 4.303, 3.182, 2.776, 2.571, 2.447, 2.365, 2.306, 2.262, 2.228,
                                        2.201,  2.179, 2.160, 2.145, 2.131, 2.120, 2.110, 2.101, 2.093, 2.086,
                                        2.080,  2.074, 2.069, 2.064, 2.060, 2.056, 2.052, 2.048, 2.045, 2.042};
    if (df == 0) return INFINITY;
    if (df <= 30) return kTable[df - 1];
    return 1.96 + 2.5 / static_cast<double>(df);  // within 0.002 of the exact value beyond 30
}

void FormatAbVerdict(const AbPairStats& stats, double resolution_ms, char* out, size_t size) {
    double lo = 0.0, hi = 0.0;
    if (!stats.Interval(resolution_ms, lo, hi)) {
        std::snprintf(out, size, "not enough pairs for an interval (%u of 2)", stats.pairs);
    } else if (hi < 0.0) {
        std::snprintf(out, size, "with the patch, median frame time was %.2f ms lower (95%% interval %.2f..%.2f)",
                      -stats.mean, -hi, -lo);
    } else if (lo > 0.0) {
        std::snprintf(out, size, "with the patch, median frame time was %.2f ms higher (95%% interval %.2f..%.2f)",
                      stats.mean, lo, hi);
    } else {
        std::snprintf(out, size, "no difference detected (95%% interval of on-off %+.2f..%+.2f ms)", lo, hi);
    }
}

void AbTestAddFrame(double ms) {
    if (g_phase.load(kRelaxed) == kMeasuring) g_window.Add(ms);
}

bool AbTestTick() {
    if (TickCount64() < g_next_tick.load(kRelaxed)) return false;
    if (g_busy.exchange(true, kOrdered)) return false;  // another game thread is at it
    Pending pending;
    bool ended = false;
    // Read the clock again: the window may have moved on before the flag
    // was ours.
    const uint64_t now = TickCount64();
    if (!g_cancel.load(kOrdered) && g_phase.load(kRelaxed) != kIdle && now >= g_next_tick.load(kRelaxed)) {
        pending = EndWindow(now);
        ended = true;
    }
    g_busy.store(false, kOrdered);
    // Logged outside the hand-over: a host callback may update the settings
    // from inside this very line, which cancels and waits for g_busy.
    WritePending(pending);
    return ended;
}

void AbTestArm() {
    const int32_t sec = g_settings.ab_test_sec.load(kRelaxed);
    if (sec <= 0) return;
    if (!g_settings.enabled.load(kRelaxed)) {
        PatchLog::Write("[A/B] not started: the patch is switched off (enabled=0).");
        return;
    }
    g_run = Run{};
    g_run.window_sec = sec;
    g_window.Clear();
    g_cancel.store(false, kOrdered);
    g_next_tick.store(TickCount64() + static_cast<uint64_t>(sec) * 1000u, kRelaxed);
    g_phase.store(kWarmUp, std::memory_order_release);
    PatchLog::Write(
        "[A/B] on (ab_test_sec=%d): after a %ds warm-up the patch switches itself off and on every %ds (off, on, "
        "on, off, ...) and logs an [A/B] line after each pair; [HITCH] lines pause meanwhile. Play as usual, "
        "ideally one kind of scene; the result comes when the game closes.",
        sec, sec, sec);
}

bool AbTestCancel() {
    if (g_phase.load(kOrdered) == kIdle) return false;
    g_cancel.store(true, kOrdered);
    while (g_busy.load(kOrdered)) PauseBriefly();
    g_phase.store(kIdle, kOrdered);
    return true;
}

void AbTestRestore() {
    if (!g_run.on) {
        g_run.on = true;
        g_settings.enabled.store(true, kRelaxed);
    }
}

void AbTestWriteSummary(const char* why) { WriteSummary(why); }

void AbTestSummaryAtExit() {
    if (g_phase.load(kOrdered) == kIdle) return;
    // A thread that was changing windows when the process ended left the
    // run half updated: no summary then.
    if (g_busy.load(kOrdered)) return;
    g_phase.store(kIdle, kOrdered);
    WriteSummary("process exit");
}
