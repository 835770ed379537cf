// Native builds: every thread is a pthread, whose thread-local destructors
// always run, so a destructor marks the end.
#include <atomic>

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

}  // namespace

uintptr_t watch_current_thread() {
    if (t_marker.flag != nullptr) return 0;  // one watch per thread
    t_marker.flag = new Flag;
    return reinterpret_cast<uintptr_t>(t_marker.flag);
}

bool watched_thread_ended(uintptr_t watch) {
    return reinterpret_cast<Flag*>(watch)->ended.load(std::memory_order_acquire);
}

void release_thread_watch(uintptr_t watch) {
    Flag* const flag = reinterpret_cast<Flag*>(watch);
    if (t_marker.flag == flag) t_marker.flag = nullptr;  // its own, while it runs
    delete flag;
}
