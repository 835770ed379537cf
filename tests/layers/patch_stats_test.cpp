// The per-thread statistics: every count reported once, by the take after it,
// whether its thread still runs, ended between two takes, or found every
// block taken. Runs natively and on Windows, where the end of a thread is
// seen through its handle rather than a thread-local destructor.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "frame/patch_stats.h"
#include "stats_reset.h"
#include "thread_gate.h"

namespace {

uint64_t Take(Stat stat) {
    uint64_t v[kReportedCounterCount];
    take_reported_counters(v);
    return v[static_cast<size_t>(stat)];
}

class PatchStatsTest : public ::testing::Test {
protected:
    void SetUp() override { ClearReportedCounters(); }
};

TEST_F(PatchStatsTest, EachCountIsReportedByTheNextTakeOnly) {
    stat_add(Stat::raycasts_skipped, 5);
    stat_add(Stat::boss_vfx_rts_scaled);
    EXPECT_EQ(stat_pending(Stat::raycasts_skipped), 5u);
    EXPECT_EQ(stat_pending(Stat::raycasts_skipped), 5u) << "looking takes nothing";
    uint64_t v[kReportedCounterCount];
    EXPECT_TRUE(take_reported_counters(v));
    for (size_t i = 0; i < kReportedCounterCount; ++i) {
        const uint64_t expected = i == size_t(Stat::raycasts_skipped) ? 5 : i == size_t(Stat::boss_vfx_rts_scaled);
        EXPECT_EQ(v[i], expected) << "counter " << i;
    }
    EXPECT_FALSE(take_reported_counters(v)) << "nothing is reported twice";
    stat_add(Stat::raycasts_skipped, 2);
    EXPECT_EQ(Take(Stat::raycasts_skipped), 2u);
}

// A thread that counts and ends between two takes: its counts come once,
// with the take after its end, and its block is free again.
TEST_F(PatchStatsTest, AThreadThatEndedBetweenTakesIsReportedOnce) {
    stat_add(Stat::menu_coalesced);  // this thread holds a block throughout
    const size_t blocks = stat_blocks_in_use();
    Gate gate;
    std::thread worker([&] {
        stat_add(Stat::menu_coalesced, 3);
        gate.Arrive();
        stat_add(Stat::menu_coalesced, 4);  // after the first take
    });
    const bool arrived = gate.WaitArrived(1);
    const size_t blocks_while_running = stat_blocks_in_use();
    const uint64_t first = Take(Stat::menu_coalesced);
    gate.Open();
    worker.join();
    ASSERT_TRUE(arrived);
    EXPECT_EQ(blocks_while_running, blocks + 1);
    EXPECT_EQ(first, 4u);  // 1 here, 3 there
    EXPECT_EQ(Take(Stat::menu_coalesced), 4u) << "what it counted after the take, once";
    EXPECT_EQ(Take(Stat::menu_coalesced), 0u);
    EXPECT_EQ(stat_blocks_in_use(), blocks) << "the ended thread's block is free";
}

// Many short threads over the pool's size, ending while another thread takes:
// their counts add up exactly, and the blocks are reused.
TEST_F(PatchStatsTest, CountsOfThreadsEndingDuringTakesAddUpExactly) {
    constexpr int kThreads = 200;
    constexpr uint64_t kCounts = 1000;
    std::atomic<bool> done{false};
    uint64_t taken = 0;
    std::thread reporter([&] {
        while (!done.load()) taken += Take(Stat::visual_batched);
    });
    for (int round = 0; round < kThreads / 8; ++round) {
        std::vector<std::thread> batch;
        for (int i = 0; i < 8; ++i)
            batch.emplace_back([] {
                for (uint64_t n = 0; n < kCounts; ++n) stat_add(Stat::visual_batched);
            });
        for (std::thread& t : batch) t.join();
    }
    done.store(true);
    reporter.join();
    taken += Take(Stat::visual_batched);
    EXPECT_EQ(taken, kThreads * kCounts);
}

// More threads alive at once than there are blocks: those without one count
// into the shared atomics, and nothing is lost.
TEST_F(PatchStatsTest, ThreadsBeyondThePoolStillCountExactly) {
    constexpr int kThreads = 80;  // above the pool's 64 blocks
    Gate gate;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            stat_add(Stat::leaked_rts_destroyed, 2);
            gate.Arrive();
            stat_add(Stat::leaked_rts_destroyed);
        });
    const bool all_arrived = gate.WaitArrived(kThreads);
    const size_t blocks = stat_blocks_in_use();
    const uint64_t first = Take(Stat::leaked_rts_destroyed);
    gate.Open();
    for (std::thread& t : threads) t.join();
    ASSERT_TRUE(all_arrived);
    EXPECT_EQ(blocks, 64u) << "every block taken";
    EXPECT_EQ(first, 2u * kThreads);
    EXPECT_EQ(Take(Stat::leaked_rts_destroyed), uint64_t(kThreads));
    EXPECT_LT(stat_blocks_in_use(), 64u) << "the ended threads' blocks are free";
}

// Threads that come and go one at a time, more of them than blocks: once
// every block was claimed, each new thread takes over an ended one's block
// instead of falling back to the shared atomics, and still nothing is lost.
TEST_F(PatchStatsTest, EndedThreadsBlocksAreTakenOverWhenNoneIsFree) {
    constexpr int kThreads = 100;  // above the pool's 64 blocks
    for (int i = 0; i < kThreads; ++i) std::thread([] { stat_add(Stat::audio_reap_handles, 3); }).join();
    EXPECT_EQ(g_stats.shared[size_t(Stat::audio_reap_handles)].load(), 0u) << "every thread found a block";
    EXPECT_EQ(Take(Stat::audio_reap_handles), 3u * kThreads);
    EXPECT_EQ(Take(Stat::audio_reap_handles), 0u);
}

}  // namespace
