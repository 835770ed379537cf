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

// The report's side of a block.
struct Claim {
    bool used;
    uintptr_t watch;
    uint64_t seen[kReportedCounterCount];  // the counts at the last take
};

// Taken once per thread, at its first count (outside every steady state: a
// thread counts through its block from then on), and by the report. Guards
// everything below.
std::mutex g_lock;
Claim g_claims[kBlockCount];
// What ended threads counted after the last take.
uint64_t g_carried[kReportedCounterCount];

// Set once the thread tried to claim a block, so that a thread that found
// the pool full never tries again.
thread_local constinit bool t_claim_tried = false;

// Blocks of threads that ended: their last counts carried, their blocks
// zeroed (no thread writes them now) and free.
void retire_ended() {
    for (size_t b = 0; b < kBlockCount; ++b) {
        Claim& claim = g_claims[b];
        if (!claim.used || !watched_thread_ended(claim.watch)) continue;
        for (size_t i = 0; i < kReportedCounterCount; ++i) {
            g_carried[i] += g_blocks[b].counts[i].load(kRelaxed) - claim.seen[i];
            g_blocks[b].counts[i].store(0, kRelaxed);
        }
        release_thread_watch(claim.watch);
        claim = Claim{};
    }
}

StatBlock* claim_block() {
    // A thread that cannot be watched would keep its block for good.
    const uintptr_t watch = watch_current_thread();
    if (watch == 0) return nullptr;
    std::lock_guard<std::mutex> hold(g_lock);
    retire_ended();
    for (size_t b = 0; b < kBlockCount; ++b) {
        if (g_claims[b].used) continue;
        g_claims[b] = Claim{true, watch, {}};
        return &g_blocks[b];
    }
    release_thread_watch(watch);
    return nullptr;
}

// Walks every source of counts; `take` marks what it read as reported.
void sum_counts(uint64_t (&out)[kReportedCounterCount], bool take) {
    std::lock_guard<std::mutex> hold(g_lock);
    retire_ended();
    for (size_t i = 0; i < kReportedCounterCount; ++i) {
        out[i] = g_carried[i];
        if (take) g_carried[i] = 0;
    }
    for (size_t b = 0; b < kBlockCount; ++b) {
        Claim& claim = g_claims[b];
        if (!claim.used) continue;
        for (size_t i = 0; i < kReportedCounterCount; ++i) {
            const uint64_t now = g_blocks[b].counts[i].load(kRelaxed);
            out[i] += now - claim.seen[i];
            if (take) claim.seen[i] = now;
        }
    }
    for (size_t i = 0; i < kReportedCounterCount; ++i)
        out[i] += take ? g_stats.shared[i].exchange(0, kRelaxed) : g_stats.shared[i].load(kRelaxed);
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
    std::lock_guard<std::mutex> hold(g_lock);
    retire_ended();
    size_t n = 0;
    for (const Claim& claim : g_claims) n += claim.used ? 1 : 0;
    return n;
}
