// Empties every reported counter, as a report does, so that a test reads
// only its own counts with stat_pending.
#pragma once

#include "frame/patch_stats.h"

inline void ClearReportedCounters() {
    uint64_t taken[kReportedCounterCount];
    take_reported_counters(taken);
}
