// The table of threads inside a deferring update, which a shutdown waits on:
// the caller never waits for itself, nesting counts once, threads beyond the
// table still count, and (on Windows) a thread terminated inside no longer
// holds the wait.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "frame/update_presence.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

// Threads that enter an update `depth` times and stay inside: Step(1) lets
// each leave all levels but one, Step(2) the last one too.
class Inside {
public:
    Inside(int threads, int depth) {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this, depth] {
                for (int d = 0; d < depth; ++d) enter_update();
                Reached(1);
                Await(1);
                for (int d = 1; d < depth; ++d) leave_update();
                Reached(2);
                Await(2);
                leave_update();
            });
        arrived_ = WaitReached(1, threads);
    }
    ~Inside() {
        Step(2);
        for (auto& t : threads_) t.join();
    }
    bool arrived() const { return arrived_; }
    // Lets the threads go on to `phase`; true once all of them are there
    // (bounded), for phase 1 only.
    bool Step(int phase) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (phase_ < phase) phase_ = phase;
            changed_.notify_all();
        }
        return phase == 1 ? WaitReached(2, static_cast<int>(threads_.size())) : true;
    }

private:
    void Reached(int mark) {
        std::lock_guard<std::mutex> hold(lock_);
        ++reached_[mark];
        changed_.notify_all();
    }
    void Await(int phase) {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [&] { return phase_ >= phase; });
    }
    bool WaitReached(int mark, int count) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, std::chrono::seconds(10), [&] { return reached_[mark] >= count; });
    }

    std::mutex lock_;
    std::condition_variable changed_;
    int phase_ = 0;
    int reached_[3] = {};
    bool arrived_ = false;
    std::vector<std::thread> threads_;
};

// A wait that must end at once is given a long bound: a wrong count shows as
// a number, never as a test that merely ran long.
constexpr uint32_t kLong = 10000;
constexpr uint32_t kShort = 20;

TEST(UpdatePresence, TheCallerInsideItsOwnUpdateIsNotWaitedFor) {
    enter_update();
    enter_update();
    EXPECT_TRUE(inside_update());
    EXPECT_EQ(wait_for_updates_to_end(kLong), 0u);
    leave_update();
    leave_update();
    EXPECT_FALSE(inside_update());
}

TEST(UpdatePresence, OtherThreadsCountUntilTheyLeaveTheirOutermostUpdate) {
    struct Case {
        const char* name;
        int threads;
        int depth;
    };
    // 40 threads: more than the table holds.
    const Case cases[] = {{"one thread", 1, 1}, {"nested", 1, 3}, {"beyond the table", 40, 1}, {"many nested", 20, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Inside inside(c.threads, c.depth);
        ASSERT_TRUE(inside.arrived());
        EXPECT_EQ(wait_for_updates_to_end(kShort), static_cast<uint32_t>(c.threads));
        // Nested levels left, the outermost not yet.
        ASSERT_TRUE(inside.Step(1));
        EXPECT_EQ(wait_for_updates_to_end(kShort), static_cast<uint32_t>(c.threads));
        inside.Step(2);
        EXPECT_EQ(wait_for_updates_to_end(kLong), 0u);
    }
}

// A game thread that runs its updates back to back is almost never seen
// outside one; the wait is for the update in progress when it began.
TEST(UpdatePresence, AThreadRunningUpdatesBackToBackIsWaitedForOnlyOnce) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> updates{0};
    std::thread game([&] {
        while (!stop.load()) {
            enter_update();
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
            while (std::chrono::steady_clock::now() < until) {
            }
            leave_update();
            updates.fetch_add(1);
        }
    });
    while (updates.load() < 3) std::this_thread::yield();
    // Not a timing bound: a wait for a moment with no thread inside runs
    // out and reports the thread as still inside.
    EXPECT_EQ(wait_for_updates_to_end(2000), 0u);
    stop.store(true);
    game.join();
}

TEST(UpdatePresence, AnUnbalancedLeaveDoesNotUnderflow) {
    leave_update();
    EXPECT_FALSE(inside_update());
    Inside inside(1, 1);
    ASSERT_TRUE(inside.arrived());
    EXPECT_EQ(wait_for_updates_to_end(kShort), 1u);
}

TEST(UpdatePresence, DeferringIsSwitchedByTheShutdownAndTheNextStart) {
    allow_deferring();
    EXPECT_FALSE(deferring_stopped());
    stop_deferring();
    EXPECT_TRUE(deferring_stopped());
    allow_deferring();
    EXPECT_FALSE(deferring_stopped());
}

#ifdef _WIN32
TEST(UpdatePresence, AThreadTerminatedInsideNoLongerCounts) {
    HANDLE inside_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* event) -> DWORD {
            enter_update();
            SetEvent(static_cast<HANDLE>(event));
            Sleep(INFINITE);
            return 0;
        },
        inside_event, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(inside_event, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(wait_for_updates_to_end(kShort), 1u);
    ASSERT_TRUE(TerminateThread(thread, 1));
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    // With its handle still open, and once the thread object is gone.
    EXPECT_EQ(wait_for_updates_to_end(kLong), 0u);
    CloseHandle(thread);
    EXPECT_EQ(wait_for_updates_to_end(kLong), 0u);
    CloseHandle(inside_event);
}
#endif

}  // namespace
