// The frame monitor: the detour of the game's InputManager.Update, which the
// patch uses as its per-frame clock. It keeps the thread's frame state
// (frame_state.h) and runs the Layers' frame work (frame_work.h); it calls
// no Layer by name.
#pragma once

#include <cstdint>

struct FrameThreadState;

// Replaces InputManager.Update (instance, method-info); passes both on to the
// trampoline unchanged. Raises the thread's input_update_depth around the
// game's update, times frames, writes "[HITCH]", "[FOCUS]", "[LOCK]" and the
// periodic "[STATS %ds]" line.
void InputManager_Update_Detour(void* self, const void* method);

// Once the hooks are active (start-up thread): says when a frame-timing
// setting cannot take effect, and starts an A/B run when one is asked for.
void frame_monitor_announce();

// Writes the "[STATS %ds]" line (and "[FRAMES]" when asked for) when the report interval has passed; the
// detour runs it at the end of every call that entered the game's update.
void frame_report_check(FrameThreadState& state);
