// PatchStats: what the Layers skipped, cached, batched and reaped.
//
// Counted per thread: a thread's first count claims a block of the static
// pool below, and from then on its counts are a plain load and store into
// that block, which only it writes (relaxed atomics, so that the report's
// reads are defined; no lock prefix, no cache line shared with another
// writer). The report reads every block with relaxed loads, keeps what it
// last saw of each and reports the difference: no lock a counting thread
// takes, no question to the system. A thread that finds no free block takes
// over the block of one that ended and counts on from its values, so the
// difference holds the ended thread's last counts once. A thread that finds
// every owner still running, and the naked blur detour, which can make no
// call, add to process-wide atomics instead, read and cleared by the report
// with an exchange.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

// The reported counters, in the order of the "[STATS %ds]" line.
enum class Stat : uint8_t {
    sync_transforms_skipped,
    raycasts_skipped,
    screen_rays_skipped,
    cursor_visible_skipped,
    cursor_lock_skipped,
    display_screen_cached,
    platform_cached,
    visual_batched,
    menu_coalesced,
    audio_threads_reaped,
    audio_reap_handles,
    video_rts_capped,
    blur_hq_downgraded,
    leaked_rts_destroyed,
    mat_kw_skipped,
    mat_kw_skipped_secondary,
    boss_vfx_rts_scaled,
};

inline constexpr size_t kReportedCounterCount = 17;

// One thread's counters; written by its owner only.
struct alignas(64) StatBlock {
    std::atomic<uint64_t> counts[kReportedCounterCount];
};

struct PatchStats {
    // Counts of threads without a block, and of the blur detour.
    std::atomic<uint64_t> shared[kReportedCounterCount];

    // 1000 / performance-counter frequency; written once by the start-up
    // thread before any hook exists, 0.0 when the frequency is unknown.
    double ms_per_tick = 0.0;
    // TickCount64() of the last report; 0 until the first report check.
    // Touched only by the thread that runs the report check.
    uint64_t last_report_tick = 0;
};

extern PatchStats g_stats;

// The calling thread's block: null until its first count, and for good on a
// thread that found the pool full.
extern thread_local constinit StatBlock* t_stat_block;

// First count on a thread: claims a block (or counts into `shared`).
[[gnu::cold, gnu::noinline]] void stat_add_first(Stat stat, uint64_t n);

// Adds `n` to a counter of the calling thread; no ordering with anything
// else is needed.
inline void stat_add(Stat stat, uint64_t n = 1) {
    StatBlock* const block = t_stat_block;
    if (__builtin_expect(block == nullptr, 0)) return stat_add_first(stat, n);
    std::atomic<uint64_t>& counter = block->counts[static_cast<size_t>(stat)];
    counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// What each reported counter gained since the last take, summed over every
// thread, into `out` (report order); marks it taken. Returns true when any
// of them was non-zero.
bool take_reported_counters(uint64_t (&out)[kReportedCounterCount]);

// What the next take would report for one counter, without taking it.
uint64_t stat_pending(Stat stat);

// The blocks held by threads that have not ended (asks the system about
// each: not for the report).
size_t stat_blocks_in_use();
