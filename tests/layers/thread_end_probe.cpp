#include "thread_end_probe.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "frame/thread_end.h"

namespace {

struct Flag {
    std::atomic<bool> ended{false};
};

struct Marker {
    Flag* flag = nullptr;
    ~Marker() {
        if (flag != nullptr) flag->ended.store(true, std::memory_order_release);
    }
};

thread_local Marker t_marker;
thread_local bool t_hold = false;

std::atomic<uint64_t> g_queries{0};
std::mutex g_lock;
std::condition_variable g_changed;
bool g_released = false;
bool g_held = false;

}  // namespace

uint64_t ThreadEndQueries() { return g_queries.load(); }
void ResetThreadEndQueries() { g_queries.store(0); }
void HoldThreadEndQueriesOnThisThread() { t_hold = true; }

void ReleaseHeldQueries() {
    std::lock_guard<std::mutex> hold(g_lock);
    g_released = true;
    g_changed.notify_all();
}

bool QueryHeld() {
    std::lock_guard<std::mutex> hold(g_lock);
    return g_held;
}

uintptr_t watch_current_thread() {
    if (t_marker.flag != nullptr) return 0;
    t_marker.flag = new Flag;
    return reinterpret_cast<uintptr_t>(t_marker.flag);
}

bool watched_thread_ended(uintptr_t watch) {
    g_queries.fetch_add(1);
    if (t_hold) {
        std::unique_lock<std::mutex> hold(g_lock);
        g_held = true;
        g_changed.notify_all();
        g_changed.wait_for(hold, std::chrono::seconds(60), [] { return g_released; });
    }
    return reinterpret_cast<Flag*>(watch)->ended.load(std::memory_order_acquire);
}

void release_thread_watch(uintptr_t watch) {
    Flag* const flag = reinterpret_cast<Flag*>(watch);
    if (t_marker.flag == flag) t_marker.flag = nullptr;
    delete flag;
}
