// Per-thread frame state of the input-update frame monitor, read and written
// by the Layers' detours without locks: only the owning thread touches it;
// and the two shared tests the Layers gate on (locked gameplay, focus). The
// frame monitor writes this state; the Layers read it from here and never
// call the frame monitor.
#pragma once

#include <cstdint>

#include "il2cpp/abi.h"
#include "il2cpp/method_slots.h"

// The last completed measured frame of a thread.
struct FrameRecord {
    bool valid = false;            // a frame has been recorded on this thread
    int64_t frame_start = 0;       // counter when the frame's measurement began
    int64_t frame_end = 0;         // counter after the visual flush
    int64_t refresh_ticks = 0;     // frame_start .. just before the game's update
    int64_t update_ticks = 0;      // inside the game's InputManager.Update
    int64_t flush_ticks = 0;       // visual flush after the update
    int64_t input_system_ticks = 0;  // inside InputSystem.Update during the frame
    int64_t cursor_ticks = 0;      // inside passed-through cursor setters
    uint32_t cursor_calls = 0;     // number of those setter calls
    uint32_t input_events = 0;     // InputManager.OnInputSystemEvent calls
    bool locked = false;           // is_gameplay_locked at the frame's start
    int32_t focused = -1;          // 1, 0, or -1 without a focus getter
};

// Focus as last sampled; a change raises both force flags so the cursor
// setters write through once even when the value looks redundant.
struct FocusWatch {
    int32_t last_focused = -1;
    bool force_cursor_visible = false;
    bool force_cursor_lock_state = false;
};

struct FrameThreadState {
    // Above 0 while the thread is inside the game's input update; the
    // depth-gated Layers act only then.
    int32_t input_update_depth = 0;
    void* current_input_manager = nullptr;
    // Outermost input updates this thread entered with the patch on, counted
    // before the Layers' frame work runs: a Layer that does something once
    // per frame keeps the number of the frame it did it in.
    uint64_t frame_serial = 0;
    // The frame whose transform sync the physics Layer let through.
    uint64_t physics_synced_frame = 0;
    FocusWatch focus_watch;
    FrameRecord record;

    // Per-frame accumulators, added to only while log_hitch_ms > 0.
    int64_t frame_input_system_ticks = 0;
    int64_t frame_cursor_ticks = 0;
    uint32_t frame_cursor_calls = 0;
    uint32_t frame_input_events = 0;

    // Values last reported in a "[FOCUS]" / "[LOCK]" line; -1 before the
    // first sample, which is taken silently.
    int32_t logged_focused = -1;
    int32_t logged_locked = -1;

    // Since the last report.
    uint32_t interval_frames = 0;
    double interval_max_frame_ms = 0.0;
    uint32_t interval_hitches = 0;
    uint32_t interval_hitch_lines = 0;
};

// Constant-initialised and trivially destructible, so the compiler needs no
// guard or wrapper: each access is a single TLS load.
extern thread_local constinit FrameThreadState t_frame_state;

inline FrameThreadState& frame_state() { return t_frame_state; }

// Nesting depth of the InputManager.OnInputSystemEvent detour on this thread
// (the menu mouse Layer's detour raises it; the display metrics cache tells
// event handling apart by it).
extern thread_local constinit int32_t t_input_event_depth;

// Both tests are asked on the hot paths of several Layers and every frame;
// they are inline so that each costs the getter's call and nothing more.

// True only when CursorMode.Locked was reflected, InputManager.get_CursorLockMode
// is resolved and it returns exactly that value now. Asks the getter each call.
inline bool is_gameplay_locked() {
    using CursorLockModeFn = int32_t (*)(const void* method);
    if (!g_cursor_mode_locked_known) return false;
    const auto getter = reinterpret_cast<CursorLockModeFn>(g_methods.InputManager_get_CursorLockMode);
    if (getter == nullptr) return false;
    return getter(nullptr) == g_cursor_mode_locked;
}

// 1 focused, 0 not, -1 when Application.get_isFocused is not resolved (then
// nothing else happens). A change from an earlier sample raises both force
// flags of `watch`; sample_focus() uses the thread's own FocusWatch.
inline int32_t sample_focus_into(FocusWatch& watch) {
    // The managed getter returns a bool, of which only the low byte is
    // defined in the native ABI; read that byte, any non-zero value is true.
    using IsFocusedFn = uint8_t (*)(const void* method);
    const auto getter = reinterpret_cast<IsFocusedFn>(g_methods.Application_get_isFocused);
    if (getter == nullptr) return -1;
    const int32_t focused = getter(nullptr) != 0 ? 1 : 0;
    if (watch.last_focused >= 0 && focused != watch.last_focused) {
        // Regaining or losing focus makes the engine forget the cursor state;
        // let the next cursor writes through even if they look redundant.
        watch.force_cursor_visible = true;
        watch.force_cursor_lock_state = true;
    }
    watch.last_focused = focused;
    return focused;
}

inline int32_t sample_focus() { return sample_focus_into(t_frame_state.focus_watch); }
