// The frame monitor: the detour of the game's InputManager.Update, which the
// patch uses as its per-frame clock, and the two shared tests other Layers
// call (`is_gameplay_locked`, `sample_focus`).
#pragma once

#include <cstdint>

#include "layers/display_cache.h"
#include "layers/visual_batch.h"

struct FrameThreadState;

// Replaces InputManager.Update (instance, method-info); passes both on to the
// trampoline unchanged. Raises the thread's input_update_depth around the
// game's update, times frames, writes "[HITCH]", "[FOCUS]", "[LOCK]" and the
// periodic "[STATS %ds]" line.
void InputManager_Update_Detour(void* self, const void* method);

// True only when CursorMode.Locked was reflected, InputManager.get_CursorLockMode
// is resolved and it returns exactly that value now. Asks the getter each call.
bool is_gameplay_locked();

// 1 focused, 0 not, -1 when Application.get_isFocused is not resolved (then
// nothing else happens). A change from an earlier sample raises both force
// flags of the thread's FocusWatch.
int32_t sample_focus();

// Once the hooks are active (start-up thread): says when a frame-timing
// setting cannot take effect, and starts an A/B run when one is asked for.
void frame_monitor_announce();

// Writes the "[STATS %ds]" line (and "[FRAMES]" when asked for) when the report interval has passed; the
// detour runs it at the end of every call that entered the game's update.
void frame_report_check(FrameThreadState& state);

// ---- Hook points of Layers that the frame monitor drives -----------------
// The display metrics cache and the visual batching Layer supply the bodies.

// Called once per detour call (outermost and nested) before the game's update.
inline void frame_refresh_display_metrics() { refresh_display_metrics(); }

// Called when the outermost input update ends. `apply` true (normal return):
// apply the thread's pending visual writes if any list is non-empty, then
// empty the batch. `apply` false (the game's update threw): discard the batch
// without applying anything.
inline void frame_end_visual_batch(bool apply) { end_visual_batch(apply); }
