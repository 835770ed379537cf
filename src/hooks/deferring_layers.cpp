#include "hooks/deferring_layers.h"

#include "unwind/catch_frame.h"

#include "layers/keyword_thrash.h"
#include "frame/update_presence.h"
#include "layers/visual_batch.h"

namespace {

using SettleFn = void (*)();

// What each deferring Layer holds on a thread, applied on that thread.
constexpr SettleFn kSettleThread[] = {
    flush_visual_batch,             // Layer 5
    keyword_filter_settle_thread,   // Layer 10
};

void settle_thread(void*) {
    for (SettleFn settle : kSettleThread) settle();
}

}  // namespace

void StopDeferring() {
    stop_deferring();
    // The writes go to the engine from the shutdown's own frame: one the
    // engine refuses ends the settling, not the shutdown.
    call_catching_exceptions(settle_thread, nullptr);
}

void AllowDeferring() { allow_deferring(); }
