#include "layers/frame_state.h"

#include "il2cpp/abi.h"
#include "il2cpp/method_slots.h"

thread_local constinit FrameThreadState t_frame_state;
thread_local constinit int32_t t_input_event_depth = 0;

namespace {

// The managed getter returns a bool, of which only the low byte is defined in
// the native ABI; read that byte and treat any non-zero value as true.
using IsFocusedFn = uint8_t (*)(const void* method);
using CursorLockModeFn = int32_t (*)(const void* method);

}  // namespace

bool is_gameplay_locked() {
    if (!g_cursor_mode_locked_known) return false;
    const auto getter = reinterpret_cast<CursorLockModeFn>(g_methods.InputManager_get_CursorLockMode);
    if (getter == nullptr) return false;
    return getter(nullptr) == g_cursor_mode_locked;
}

int32_t sample_focus_into(FocusWatch& watch) {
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

int32_t sample_focus() { return sample_focus_into(t_frame_state.focus_watch); }
