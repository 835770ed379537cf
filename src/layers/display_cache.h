// Layer 3: display and screen metrics the game asks for many times a frame.
// Inside the game's input update and its input-event handler the engine's
// getters for the screen size, the main display, the display's native
// resolution and the platform are answered from a process-wide cache; every
// other call reaches the engine and its result keeps the cache current. The
// frame monitor refreshes the screen size once per input update and the
// native size at most once per `display_cache_refresh_ms`, or at once when
// the screen size changed.
#pragma once

#include <atomic>
#include <cstdint>

// One record for the whole process. The fields are single machine words
// written whole without a lock (relaxed atomics, plain moves on x86): a
// reader sees the old or the new value of each, and fields may briefly come
// from different refreshes. A value is present when it is >= 0 (platform),
// non-null (main_display) or > 0 (every size).
struct DisplayMetricsCache {
    std::atomic<int32_t> platform{-1};
    std::atomic<int32_t> screen_width{0};
    std::atomic<int32_t> screen_height{0};
    std::atomic<void*> main_display{nullptr};
    std::atomic<int32_t> system_width{0};
    std::atomic<int32_t> system_height{0};
    // TickCount64() of the last complete read of the native size.
    std::atomic<uint64_t> last_refresh_tick{0};
};

extern DisplayMetricsCache g_display_cache;

// Empties the cache. Each run starts empty: a display object or platform
// cached by an earlier run of the same process may no longer be the game's.
void reset_display_metrics_cache();

// The Layer's frame work (see frame_work.h), before every game update
// (outermost and nested): re-reads the screen size and, when it changed, no native size is
// cached or the cached one is older than `display_cache_refresh_ms`, the main
// display and its native size. Calls the engine through the trampoline slots.
void refresh_display_metrics();

// static Display.get_main() -> Display
void* Display_get_main_Detour(const void* method);
// Display.get_systemWidth() / get_systemHeight(), on a display instance
int32_t Display_get_systemWidth_Detour(void* self, const void* method);
int32_t Display_get_systemHeight_Detour(void* self, const void* method);
// static Screen.get_width() / get_height()
int32_t Screen_get_width_Detour(const void* method);
int32_t Screen_get_height_Detour(const void* method);
// static Application.get_platform() -> RuntimePlatform
int32_t Application_get_platform_Detour(const void* method);
