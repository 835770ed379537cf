#include "layers/cursor_spam.h"

#include "config/settings.h"
#include "il2cpp/method_slots.h"
#include "frame/clock.h"
#include "frame/frame_state.h"
#include "frame/patch_stats.h"
#include "frame/thread_ref.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// What tells the two setters apart.
template <class Value>
struct Setter {
    HookRow row;
    void* ResolvedMethods::*getter;
    bool FocusWatch::*force;
    Stat skipped;
    bool (*same)(Value current, Value requested);
};

bool same_lock_state(int32_t current, int32_t requested) { return current == requested; }
bool same_visibility(uint8_t current, uint8_t requested) { return (current != 0) == (requested != 0); }

constexpr Setter<int32_t> kLockState{HookRow::Cursor_set_lockState, &ResolvedMethods::Cursor_get_lockState,
                                     &FocusWatch::force_cursor_lock_state, Stat::cursor_lock_skipped,
                                     &same_lock_state};
// The getter returns a managed bool: its low byte is the value.
constexpr Setter<uint8_t> kVisible{HookRow::Cursor_set_visible, &ResolvedMethods::Cursor_get_visible,
                                   &FocusWatch::force_cursor_visible, Stat::cursor_visible_skipped,
                                   &same_visibility};

template <class Value>
bool redundant_write(const Setter<Value>& s, Value requested) {
    if (!g_settings.enabled.load(kRelaxed) || !g_settings.fix_cursor_spam.load(kRelaxed)) return false;
    const auto getter = reinterpret_cast<Value (*)(const void*)>(g_methods.*s.getter);
    if (getter == nullptr) return false;
    FrameThreadState& st = thread_ref(t_frame_state);
    // Inside the input update the frame monitor has sampled focus already.
    if (st.input_update_depth == 0) sample_focus();
    const Value current = getter(nullptr);
    bool& force = st.focus_watch.*s.force;
    if (force) {
        force = false;
        return false;
    }
    if (!s.same(current, requested)) return false;
    stat_add(s.skipped);
    return true;
}

template <class Value>
void write_through(const Setter<Value>& s, Value value, const void* method) {
    const auto trampoline = reinterpret_cast<void (*)(Value, const void*)>(g_slots[s.row]);
    if (trampoline == nullptr) return;  // never installed without one
    if (g_settings.log_hitch_ms.load(kRelaxed) <= 0) {
        trampoline(value, method);
        return;
    }
    // Timed for the next "[HITCH]" line, whether or not the Layer is on.
    const int64_t t0 = PerfCounter();
    trampoline(value, method);
    const int64_t t1 = PerfCounter();
    FrameThreadState& st = t_frame_state;
    st.frame_cursor_ticks += t1 - t0;
    st.frame_cursor_calls += 1;
}

}  // namespace

void Cursor_set_lockState_Detour(int32_t value, const void* method) {
    if (redundant_write(kLockState, value)) return;
    write_through(kLockState, value, method);
}

void Cursor_set_visible_Detour(uint8_t value, const void* method) {
    if (redundant_write(kVisible, value)) return;
    write_through(kVisible, value, method);
}
