// The report's side of the per-thread statistics, with thread ends seen
// through a probe that counts every question about them and can hold one
// up: a take asks none (on a busy machine each is a system call that may
// wait behind other threads), and a thread's first count never waits
// behind a take.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "frame/patch_stats.h"
#include "stats_reset.h"
#include "thread_end_probe.h"
#include "thread_gate.h"

namespace {

uint64_t Take(Stat stat) {
    uint64_t v[kReportedCounterCount];
    take_reported_counters(v);
    return v[static_cast<size_t>(stat)];
}

// A flag to wait on with a bound.
class Event {
public:
    void Set() {
        std::lock_guard<std::mutex> hold(lock_);
        set_ = true;
        changed_.notify_all();
    }
    // Also true once `also` holds, which is polled: nothing signals it here.
    template <class Also>
    bool Wait(std::chrono::seconds bound, Also also) {
        const auto until = std::chrono::steady_clock::now() + bound;
        std::unique_lock<std::mutex> hold(lock_);
        while (!(set_ || also())) {
            if (std::chrono::steady_clock::now() >= until) return false;
            changed_.wait_for(hold, std::chrono::milliseconds(5));
        }
        return true;
    }
    bool Wait(std::chrono::seconds bound) {
        return Wait(bound, [] { return false; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool set_ = false;
};

class StatsReport : public ::testing::Test {
protected:
    void SetUp() override { ClearReportedCounters(); }
};

// Running threads with blocks, and ended ones whose blocks still hold counts
// not yet taken: the takes get every count once and ask about no thread.
TEST_F(StatsReport, ATakeAsksNothingAboutThreads) {
    stat_add(Stat::raycasts_skipped);  // this thread's block
    constexpr int kRunning = 8, kEnded = 8;
    for (int i = 0; i < kEnded; ++i) std::thread([] { stat_add(Stat::raycasts_skipped, 2); }).join();
    Gate gate;
    std::vector<std::thread> running;
    for (int i = 0; i < kRunning; ++i)
        running.emplace_back([&] {
            stat_add(Stat::raycasts_skipped, 3);
            gate.Arrive();
            stat_add(Stat::raycasts_skipped, 5);
        });
    const bool arrived = gate.WaitArrived(kRunning);
    ResetThreadEndQueries();
    const uint64_t first = Take(Stat::raycasts_skipped);
    const uint64_t queries_while_running = ThreadEndQueries();
    gate.Open();
    for (std::thread& t : running) t.join();
    const uint64_t second = Take(Stat::raycasts_skipped);
    ASSERT_TRUE(arrived);
    EXPECT_EQ(first, 1u + 2u * kEnded + 3u * kRunning);
    EXPECT_EQ(second, 5u * kRunning) << "the last counts of threads that ended after the first take";
    EXPECT_EQ(queries_while_running, 0u);
    EXPECT_EQ(ThreadEndQueries(), 0u);
}

// A take that is stuck (a question about a thread held up) must not hold up
// another thread's first count; a take that never gets stuck passes too.
TEST_F(StatsReport, AFirstCountDoesNotWaitBehindATake) {
    stat_add(Stat::cursor_lock_skipped);  // a claimed block for the take to read
    Event taken;
    uint64_t reported = 0;
    std::thread reporter([&] {
        HoldThreadEndQueriesOnThisThread();
        reported = Take(Stat::cursor_lock_skipped);
        taken.Set();
    });
    // Either the take is done or it is held up inside.
    ASSERT_TRUE(taken.Wait(std::chrono::seconds(30), [] { return QueryHeld(); }));
    Event counted;
    std::thread newcomer([&] {
        stat_add(Stat::cursor_lock_skipped, 7);
        counted.Set();
    });
    const bool first_count_done = counted.Wait(std::chrono::seconds(20));
    ReleaseHeldQueries();
    newcomer.join();
    reporter.join();
    EXPECT_TRUE(first_count_done) << "a first count waited for the take";
    EXPECT_EQ(reported + Take(Stat::cursor_lock_skipped), 8u);
}

}  // namespace
