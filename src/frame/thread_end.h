// Tells when a thread has ended without that thread's help: the statistics
// hand a thread's block to another thread only after it ended, and the
// threads the game creates may end without running the patch's thread-local
// destructors.
#pragma once

#include <cstdint>

// 0 when the calling thread cannot be watched (its block is then kept).
uintptr_t watch_current_thread();
// True once the watched thread has ended; its writes are visible then.
bool watched_thread_ended(uintptr_t watch);
// Frees what a watch holds: after it reported the end, or on the watched
// thread itself.
void release_thread_watch(uintptr_t watch);
