#include "log/host_callback.h"

#include <atomic>
#include <mutex>

#include "log/log_platform.h"
#include "unwind/unwind_cleanup.h"

namespace {

constexpr uint32_t kSlots = 8;

struct Slot {
    std::atomic<HostLogCallback> callback{nullptr};
    // Calls counted in this slot: raised before the epoch is checked, lowered
    // after the callback was left.
    std::atomic<int32_t> calls{0};
    // Clears waiting for this slot's calls; a set does not pick it meanwhile.
    std::atomic<int32_t> drains{0};
};

Slot g_slots[kSlots];
// Odd: the callback in the slot of this epoch is live. Even: none is. Only
// grows, so a call that read an epoch can tell whether it still holds.
std::atomic<uint64_t> g_epoch{0};
// Orders sets and clears; never held by a call or during a wait.
std::mutex g_change;
// Of each slot's calls, the ones on this thread.
thread_local constinit int32_t t_calls[kSlots] = {};

constexpr auto kOrder = std::memory_order_seq_cst;

uint32_t SlotOf(uint64_t epoch) { return static_cast<uint32_t>((epoch >> 1) % kSlots); }

struct HostCall {
    uint32_t slot;
    int32_t level;
    const char* message;
};

void CallBody(void* context) {
    const HostCall& call = *static_cast<const HostCall*>(context);
    const HostLogCallback callback = g_slots[call.slot].callback.load(kOrder);
    if (callback) callback(call.level, call.message);
}

void LeaveCall(void* context) {
    const uint32_t slot = static_cast<const HostCall*>(context)->slot;
    --t_calls[slot];
    g_slots[slot].calls.fetch_sub(1, kOrder);
}

}  // namespace

namespace HostCallback {

void Call(int32_t level, const char* message) {
    const uint64_t epoch = g_epoch.load(kOrder);
    if ((epoch & 1) == 0) return;
    HostCall call{SlotOf(epoch), level, message};
    g_slots[call.slot].calls.fetch_add(1, kOrder);
    ++t_calls[call.slot];
    // Checked again under the count: a clear that stored its epoch after
    // this load waits for this call; one that stored it before is seen here.
    if (g_epoch.load(kOrder) == epoch) {
        // The host's exceptions are foreign to this toolchain: only an SEH
        // frame is sure to lower the count when one leaves the callback.
        call_with_unwind_cleanup(CallBody, LeaveCall, &call);
    }
    LeaveCall(&call);
}

void Set(HostLogCallback callback) {
    std::lock_guard<std::mutex> hold(g_change);
    const uint64_t epoch = g_epoch.load(kOrder);
    const uint64_t ended = (epoch & 1) ? epoch + 1 : epoch;
    if (!callback) {
        g_epoch.store(ended, kOrder);
        return;
    }
    // The next free slot: none that a clear is still waiting for, none with
    // calls in it. Should every slot be busy, the next one is taken anyway: a
    // late call there then reaches the new callback, which is live.
    uint64_t next = ended + 1;
    for (uint32_t i = 0; i < kSlots; ++i) {
        const Slot& slot = g_slots[SlotOf(ended + 1 + 2 * i)];
        if (slot.drains.load(kOrder) == 0 && slot.calls.load(kOrder) == 0) {
            next = ended + 1 + 2 * i;
            break;
        }
    }
    g_slots[SlotOf(next)].callback.store(callback, kOrder);
    g_epoch.store(next, kOrder);
}

void Clear() {
    uint32_t index;
    {
        std::lock_guard<std::mutex> hold(g_change);
        uint64_t epoch = g_epoch.load(kOrder);
        if (epoch == 0) return;  // never set
        if (epoch & 1) g_epoch.store(epoch + 1, kOrder);
        else epoch -= 1;  // cleared already: wait for that callback's calls too
        index = SlotOf(epoch);
        g_slots[index].drains.fetch_add(1, kOrder);
    }
    Slot& slot = g_slots[index];
    // This thread's own calls leave the count while it waits, so that two
    // threads shutting down from inside their callbacks do not wait for
    // each other.
    const int32_t own = t_calls[index];
    slot.calls.fetch_sub(own, kOrder);
    while (slot.calls.load(kOrder) > 0) PauseBriefly();
    slot.calls.fetch_add(own, kOrder);
    slot.drains.fetch_sub(1, kOrder);
}

void Drop() {
    uint64_t epoch = g_epoch.load(kOrder);
    while ((epoch & 1) && !g_epoch.compare_exchange_weak(epoch, epoch + 1, kOrder)) {
    }
}

}  // namespace HostCallback
