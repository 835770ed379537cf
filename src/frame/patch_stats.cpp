#include "frame/patch_stats.h"

#include <mutex>

#include "frame/thread_end.h"

// Constant-initialised: zero at load, before any detour can run.
constinit PatchStats g_stats;
thread_local constinit StatBlock* t_stat_block = nullptr;

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Enough for every thread that calls a counted method at one time; a thread
// beyond them counts into the shared atomics, still exactly.
constexpr size_t kBlockCount = 64;

constinit StatBlock g_blocks[kBlockCount];

// The watch of each block's thread; 0 until the block is first claimed, and
// never 0 again. A block is never emptied: the thread that takes over the
// block of one that ended counts on from its values, so the report's
// difference takes the ended thread's last counts and the new thread's
// first ones alike, and the report need not know whose block it reads.
constinit std::atomic<uintptr_t> g_owner[kBlockCount]{};

// Taken only by a thread's first count that found no free block: one at a
// time asks which owners ended. Neither the report nor a thread that finds a
// free block takes it.
std::mutex g_handover_lock;

// The report's side: every block's counts at the last take. Takes run one at
// a time under their own lock, which no counting thread ever takes.
std::mutex g_take_lock;
uint64_t g_seen[kBlockCount][kReportedCounterCount];

// Set once the thread tried to claim a block, so that a thread that found
// the pool full never tries again.
thread_local constinit bool t_claim_tried = false;

// The block of a thread that ended, now the caller's; null when every owner
// still runs. Its end orders that thread's last counts before the caller's
// first.
StatBlock* take_over_ended(uintptr_t watch) {
    std::lock_guard<std::mutex> hold(g_handover_lock);
    for (size_t b = 0; b < kBlockCount; ++b) {
        const uintptr_t owner = g_owner[b].load(kRelaxed);
        if (owner == 0 || !watched_thread_ended(owner)) continue;
        g_owner[b].store(watch, kRelaxed);
        release_thread_watch(owner);
        return &g_blocks[b];
    }
    return nullptr;
}

StatBlock* claim_block() {
    // A thread that cannot be watched would keep its block for good.
    const uintptr_t watch = watch_current_thread();
    if (watch == 0) return nullptr;
    // A never-claimed block holds zeros that no thread wrote: nothing to order.
    for (size_t b = 0; b < kBlockCount; ++b) {
        uintptr_t expected = 0;
        if (g_owner[b].load(kRelaxed) == 0 && g_owner[b].compare_exchange_strong(expected, watch, kRelaxed))
            return &g_blocks[b];
    }
    if (StatBlock* block = take_over_ended(watch)) return block;
    release_thread_watch(watch);
    return nullptr;
}

// Walks every source of counts; `take` marks what it read as reported.
// Plain loads only: no thread is asked whether it ended, no counting thread
// waits for this.
void sum_counts(uint64_t (&out)[kReportedCounterCount], bool take) {
    std::lock_guard<std::mutex> hold(g_take_lock);
    for (size_t i = 0; i < kReportedCounterCount; ++i)
        out[i] = take ? g_stats.shared[i].exchange(0, kRelaxed) : g_stats.shared[i].load(kRelaxed);
    for (size_t b = 0; b < kBlockCount; ++b) {
        // A block seen unclaimed holds nothing yet, or what the next take
        // finds: its seen values stay.
        if (g_owner[b].load(kRelaxed) == 0) continue;
        uint64_t(&seen)[kReportedCounterCount] = g_seen[b];
        for (size_t i = 0; i < kReportedCounterCount; ++i) {
            const uint64_t now = g_blocks[b].counts[i].load(kRelaxed);
            out[i] += now - seen[i];
            if (take) seen[i] = now;
        }
    }
}

}  // namespace

void stat_add_first(Stat stat, uint64_t n) {
    if (!t_claim_tried) {
        t_claim_tried = true;
        t_stat_block = claim_block();
        if (t_stat_block != nullptr) return stat_add(stat, n);
    }
    g_stats.shared[static_cast<size_t>(stat)].fetch_add(n, kRelaxed);
}

bool take_reported_counters(uint64_t (&out)[kReportedCounterCount]) {
    sum_counts(out, true);
    bool any = false;
    for (uint64_t v : out) any |= v != 0;
    return any;
}

uint64_t stat_pending(Stat stat) {
    uint64_t out[kReportedCounterCount];
    sum_counts(out, false);
    return out[static_cast<size_t>(stat)];
}

size_t stat_blocks_in_use() {
    // Under the hand-over lock: an ended owner's watch may be released there.
    std::lock_guard<std::mutex> hold(g_handover_lock);
    size_t n = 0;
    for (const std::atomic<uintptr_t>& owner : g_owner) {
        const uintptr_t watch = owner.load(kRelaxed);
        n += watch != 0 && !watched_thread_ended(watch) ? 1 : 0;
    }
    return n;
}
