#include "frame/update_presence.h"

#include "frame/clock.h"
#include "frame/update_presence_platform.h"

std::atomic<bool> g_deferring_stopped{false};

namespace {

constexpr auto kOrder = std::memory_order_seq_cst;

// Threads inside an update at one time: the engine's main thread, now and
// then a loading thread. Beyond the table a thread is only counted.
constexpr uint32_t kSlots = 16;
constexpr int32_t kCounted = -2;
constexpr int32_t kNone = -1;

std::atomic<uint32_t> g_inside[kSlots] = {};  // thread keys; 0 free
// Raised by every leave of a slot's thread, before the slot is freed: a
// shutdown waits for the updates in progress when it began to end, not for
// a moment when no thread is inside (a thread running updates back to back
// may never be seen outside).
std::atomic<uint32_t> g_leaves[kSlots] = {};
std::atomic<uint32_t> g_counted{0};

struct Presence {
    int32_t depth;
    int32_t slot;  // index into g_inside, kCounted or kNone
    int32_t hint;  // the slot this thread had last
};
thread_local constinit Presence t_presence{0, kNone, 0};

}  // namespace

void stop_deferring() { g_deferring_stopped.store(true, kOrder); }

void allow_deferring() { g_deferring_stopped.store(false, kOrder); }

void enter_update() {
    Presence& p = t_presence;
    if (p.depth++ > 0) return;
    const uint32_t key = current_thread_key();
    for (uint32_t i = 0; i < kSlots; ++i) {
        const uint32_t slot = (static_cast<uint32_t>(p.hint) + i) % kSlots;
        uint32_t free = 0;
        if (g_inside[slot].compare_exchange_strong(free, key, kOrder)) {
            p.slot = p.hint = static_cast<int32_t>(slot);
            return;
        }
    }
    g_counted.fetch_add(1, kOrder);
    p.slot = kCounted;
}

void leave_update() {
    Presence& p = t_presence;
    if (p.depth <= 0 || --p.depth > 0) return;
    if (p.slot == kCounted) g_counted.fetch_sub(1, kOrder);
    else if (p.slot >= 0) {
        g_leaves[p.slot].fetch_add(1, kOrder);
        g_inside[p.slot].store(0, kOrder);
    }
    p.slot = kNone;
}

bool inside_update() { return t_presence.depth > 0; }

uint32_t wait_for_updates_to_end(uint32_t timeout_ms) {
    const Presence& self = t_presence;
    const uint64_t deadline = TickCount64() + timeout_ms;
    // The updates in progress now: a slot's thread is done with its update
    // once the slot saw a leave since.
    uint32_t leaves_then[kSlots];
    bool waiting[kSlots];
    for (uint32_t i = 0; i < kSlots; ++i) {
        leaves_then[i] = g_leaves[i].load(kOrder);
        waiting[i] = static_cast<int32_t>(i) != self.slot && g_inside[i].load(kOrder) != 0;
    }
    for (;;) {
        uint32_t inside = g_counted.load(kOrder);
        if (self.slot == kCounted && inside > 0) inside -= 1;
        for (uint32_t i = 0; i < kSlots; ++i) {
            if (!waiting[i]) continue;
            uint32_t key = g_inside[i].load(kOrder);
            if (key == 0 || g_leaves[i].load(kOrder) != leaves_then[i]) {
                waiting[i] = false;
                continue;
            }
            // A thread terminated inside its update never leaves it: its slot
            // is taken back (unless the thread let it go meanwhile).
            if (!thread_still_runs(key)) {
                g_inside[i].compare_exchange_strong(key, 0, kOrder);
                waiting[i] = false;
                continue;
            }
            ++inside;
        }
        if (inside == 0 || TickCount64() >= deadline) return inside;
        pause_for_updates();
    }
}
