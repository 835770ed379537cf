#include "layers/patch_stats.h"

// Constant-initialised: zero at load, before any detour can run.
constinit PatchStats g_stats;

bool take_reported_counters(uint64_t (&out)[kReportedCounterCount]) {
    bool any = false;
    for (size_t i = 0; i < kReportedCounterCount; ++i) {
        out[i] = (g_stats.*kReportedCounters[i]).exchange(0, std::memory_order_relaxed);
        any |= out[i] != 0;
    }
    return any;
}
