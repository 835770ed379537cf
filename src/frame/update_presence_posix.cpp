// Native builds: threads are never terminated from outside, so a key's
// thread runs until it left its update.
#include <atomic>
#include <thread>

#include "frame/update_presence_platform.h"

namespace {
std::atomic<uint32_t> g_next_key{1};
thread_local uint32_t t_key = 0;
}  // namespace

uint32_t current_thread_key() {
    if (t_key == 0) t_key = g_next_key.fetch_add(1);
    return t_key;
}

bool thread_still_runs(uint32_t) { return true; }

void pause_for_updates() { std::this_thread::yield(); }
