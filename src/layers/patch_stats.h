// PatchStats: what the Layers skipped, cached, batched and reaped.
//
// The only data many game threads write while the game runs: every counter is
// bumped with a relaxed atomic add and read-and-cleared by the periodic report
// with an atomic exchange, so an increment racing a report lands in exactly one
// interval.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

struct PatchStats {
    // Reported counters, in the order of the "[STATS %ds]" line.
    std::atomic<uint64_t> sync_transforms_skipped{0};
    std::atomic<uint64_t> raycasts_skipped{0};
    std::atomic<uint64_t> screen_rays_skipped{0};
    std::atomic<uint64_t> cursor_visible_skipped{0};
    std::atomic<uint64_t> cursor_lock_skipped{0};
    std::atomic<uint64_t> display_screen_cached{0};
    std::atomic<uint64_t> platform_cached{0};
    std::atomic<uint64_t> visual_batched{0};
    std::atomic<uint64_t> menu_coalesced{0};
    std::atomic<uint64_t> audio_threads_reaped{0};
    std::atomic<uint64_t> audio_reap_handles{0};
    std::atomic<uint64_t> video_rts_capped{0};
    std::atomic<uint64_t> blur_hq_downgraded{0};
    std::atomic<uint64_t> leaked_rts_destroyed{0};
    std::atomic<uint64_t> mat_kw_skipped{0};
    std::atomic<uint64_t> mat_kw_skipped_secondary{0};
    std::atomic<uint64_t> boss_vfx_rts_scaled{0};

    // Never cleared, never printed: the value before the first increment tells
    // a Layer to write its one-time activation line.
    std::atomic<uint64_t> audio_threads_reaped_lifetime{0};
    std::atomic<uint64_t> leaked_rts_destroyed_lifetime{0};

    // 1000 / performance-counter frequency; written once by the start-up
    // thread before any hook exists, 0.0 when the frequency is unknown.
    double ms_per_tick = 0.0;
    // TickCount64() of the last report; 0 until the first report check.
    // Touched only by the thread that runs the report check.
    uint64_t last_report_tick = 0;
};

extern PatchStats g_stats;

inline constexpr size_t kReportedCounterCount = 17;

// The reported counters in report order, for code that walks them all.
inline constexpr std::atomic<uint64_t> PatchStats::*kReportedCounters[kReportedCounterCount] = {
    &PatchStats::sync_transforms_skipped, &PatchStats::raycasts_skipped,
    &PatchStats::screen_rays_skipped,     &PatchStats::cursor_visible_skipped,
    &PatchStats::cursor_lock_skipped,     &PatchStats::display_screen_cached,
    &PatchStats::platform_cached,         &PatchStats::visual_batched,
    &PatchStats::menu_coalesced,          &PatchStats::audio_threads_reaped,
    &PatchStats::audio_reap_handles,      &PatchStats::video_rts_capped,
    &PatchStats::blur_hq_downgraded,      &PatchStats::leaked_rts_destroyed,
    &PatchStats::mat_kw_skipped,          &PatchStats::mat_kw_skipped_secondary,
    &PatchStats::boss_vfx_rts_scaled,
};

// Adds `n` to a counter; no ordering with anything else is needed.
inline void stat_add(std::atomic<uint64_t>& counter, uint64_t n = 1) {
    counter.fetch_add(n, std::memory_order_relaxed);
}

// Exchanges every reported counter with 0, one by one, into `out` (report
// order). Returns true when any of them was non-zero.
bool take_reported_counters(uint64_t (&out)[kReportedCounterCount]);
