// Layer 2: cursor writes that change nothing. A set of the cursor's lock
// state or visibility to the value the engine already reports is dropped,
// except the first set of each after the window's focus changed, which the
// engine needs to re-apply the cursor.
#pragma once

#include <cstdint>

// static Cursor.set_lockState(CursorLockMode)
void Cursor_set_lockState_Detour(int32_t value, const void* method);

// static Cursor.set_visible(bool). Only the low byte of a managed bool is
// defined; it is passed on unchanged and any non-zero byte counts as true.
void Cursor_set_visible_Detour(uint8_t value, const void* method);
