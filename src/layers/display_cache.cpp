#include "layers/display_cache.h"

#include "config/settings.h"
#include "il2cpp/method_slots.h"
#include "frame/clock.h"
#include "frame/frame_state.h"
#include "frame/patch_stats.h"

DisplayMetricsCache g_display_cache;

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

using StaticGetterFn = int32_t (*)(const void* method);
using MainDisplayFn = void* (*)(const void* method);
using NativeSizeFn = int32_t (*)(void* display, const void* method);

bool known_platform(int32_t value) { return value >= 0; }
bool positive(int32_t value) { return value > 0; }
bool non_null(void* value) { return value != nullptr; }

// A static getter answered from one field of the cache.
template <class Value>
struct CachedGetter {
    HookRow row;
    std::atomic<Value> DisplayMetricsCache::*field;
    Stat served;
    bool (*present)(Value value);
};

constexpr CachedGetter<void*> kMainDisplay{HookRow::Display_get_main, &DisplayMetricsCache::main_display,
                                           Stat::display_screen_cached, &non_null};
constexpr CachedGetter<int32_t> kScreenWidth{HookRow::Screen_get_width, &DisplayMetricsCache::screen_width,
                                             Stat::display_screen_cached, &positive};
constexpr CachedGetter<int32_t> kScreenHeight{HookRow::Screen_get_height, &DisplayMetricsCache::screen_height,
                                              Stat::display_screen_cached, &positive};
constexpr CachedGetter<int32_t> kPlatform{HookRow::Application_get_platform, &DisplayMetricsCache::platform,
                                          Stat::platform_cached, &known_platform};

// A native-size getter of a display instance; only the main display's is cached.
struct NativeSize {
    HookRow row;
    std::atomic<int32_t> DisplayMetricsCache::*field;
};

constexpr NativeSize kSystemWidth{HookRow::Display_get_systemWidth, &DisplayMetricsCache::system_width};
constexpr NativeSize kSystemHeight{HookRow::Display_get_systemHeight, &DisplayMetricsCache::system_height};

// Stores an answer only when it differs from what the cache holds: the
// getters are called many times per frame, also from other threads, and an
// unchanged answer then leaves the cache line clean instead of writing it on
// every call.
template <class Value>
void keep(std::atomic<Value>& field, Value value) {
    if (field.load(kRelaxed) != value) field.store(value, kRelaxed);
}

// Answers come from the cache only on a thread inside the game's input
// update or its input-event handler (the engine's main thread).
bool serving() {
    if (!g_settings.enabled.load(kRelaxed) || !g_settings.cache_display_metrics.load(kRelaxed)) return false;
    return t_input_event_depth > 0 || t_frame_state.input_update_depth > 0;
}

template <class Value>
Value cached_static(const CachedGetter<Value>& g, const void* method) {
    std::atomic<Value>& field = g_display_cache.*g.field;
    if (serving()) {
        const Value cached = field.load(kRelaxed);
        if (g.present(cached)) {
            stat_add(g.served);
            return cached;
        }
    }
    const auto trampoline = reinterpret_cast<Value (*)(const void*)>(g_slots[g.row]);
    if (trampoline == nullptr) return Value{};  // never installed without one
    const Value value = trampoline(method);
    if (g.present(value)) keep(field, value);
    return value;
}

int32_t native_size(const NativeSize& n, void* self, const void* method) {
    const auto trampoline = reinterpret_cast<NativeSizeFn>(g_slots[n.row]);
    if (trampoline == nullptr) return 0;  // never installed without one
    DisplayMetricsCache& cache = g_display_cache;
    std::atomic<int32_t>& field = cache.*n.field;
    void* const main = cache.main_display.load(kRelaxed);
    if (main != nullptr && self == main && serving()) {
        const int32_t cached = field.load(kRelaxed);
        if (cached > 0) {
            stat_add(Stat::display_screen_cached);
            return cached;
        }
        const int32_t value = trampoline(self, method);
        if (value > 0) keep(field, value);
        return value;
    }
    // Outside the gate, or another display: the engine answers, and a
    // positive answer about the main display (or the first display asked
    // about while none is known) keeps the cache current.
    const int32_t value = trampoline(self, method);
    if (value <= 0) return value;
    if (self == main) {
        keep(field, value);
    } else if (main == nullptr) {
        keep(field, value);
        cache.main_display.store(self, kRelaxed);
    }
    return value;
}

// The native-size getters are called only through this run's own hooks.
NativeSizeFn native_size_trampoline(HookRow row) { return reinterpret_cast<NativeSizeFn>(g_slots.ThisRun(row)); }

}  // namespace

void reset_display_metrics_cache() {
    DisplayMetricsCache& c = g_display_cache;
    c.platform.store(-1, kRelaxed);
    c.screen_width.store(0, kRelaxed);
    c.screen_height.store(0, kRelaxed);
    c.main_display.store(nullptr, kRelaxed);
    c.system_width.store(0, kRelaxed);
    c.system_height.store(0, kRelaxed);
    c.last_refresh_tick.store(0, kRelaxed);
}

void refresh_display_metrics() {
    if (!g_settings.cache_display_metrics.load(kRelaxed)) return;
    DisplayMetricsCache& c = g_display_cache;

    // The screen size, every input update. These slots hold this run's
    // trampolines or, when the hooks were not created, the plain methods.
    const auto get_width = reinterpret_cast<StaticGetterFn>(g_slots[HookRow::Screen_get_width]);
    const auto get_height = reinterpret_cast<StaticGetterFn>(g_slots[HookRow::Screen_get_height]);
    const int32_t w = get_width ? get_width(nullptr) : 0;
    const int32_t h = get_height ? get_height(nullptr) : 0;
    const bool changed = w != c.screen_width.load(kRelaxed) || h != c.screen_height.load(kRelaxed);
    if (get_width && get_height && w > 0 && h > 0) {
        c.screen_width.store(w, kRelaxed);
        c.screen_height.store(h, kRelaxed);
    }

    // The native size: kept while the screen is steady and it is fresh. The
    // clock is read only when its age decides.
    bool have_now = false;
    uint64_t now = 0;
    if (!changed && c.system_width.load(kRelaxed) > 0 && c.system_height.load(kRelaxed) > 0) {
        now = TickCount64();
        have_now = true;
        const int32_t refresh_ms = g_settings.display_cache_refresh_ms.load(kRelaxed);
        const uint64_t fresh_for = refresh_ms > 0 ? static_cast<uint64_t>(refresh_ms) : 0;
        if (now - c.last_refresh_tick.load(kRelaxed) < fresh_for) return;
    }

    const auto get_main = reinterpret_cast<MainDisplayFn>(g_slots[HookRow::Display_get_main]);
    const NativeSizeFn get_system_width = native_size_trampoline(HookRow::Display_get_systemWidth);
    const NativeSizeFn get_system_height = native_size_trampoline(HookRow::Display_get_systemHeight);
    if (!get_main || !get_system_width || !get_system_height) return;
    void* const display = get_main(nullptr);
    if (display == nullptr) return;
    c.main_display.store(display, kRelaxed);
    const int32_t sw = get_system_width(display, nullptr);
    const int32_t sh = get_system_height(display, nullptr);
    // A partial answer is not kept: the next input update tries again.
    if (sw <= 0 || sh <= 0) return;
    c.system_width.store(sw, kRelaxed);
    c.system_height.store(sh, kRelaxed);
    c.last_refresh_tick.store(have_now ? now : TickCount64(), kRelaxed);
}

void* Display_get_main_Detour(const void* method) { return cached_static(kMainDisplay, method); }

int32_t Display_get_systemWidth_Detour(void* self, const void* method) {
    return native_size(kSystemWidth, self, method);
}

int32_t Display_get_systemHeight_Detour(void* self, const void* method) {
    return native_size(kSystemHeight, self, method);
}

int32_t Screen_get_width_Detour(const void* method) { return cached_static(kScreenWidth, method); }

int32_t Screen_get_height_Detour(const void* method) { return cached_static(kScreenHeight, method); }

int32_t Application_get_platform_Detour(const void* method) { return cached_static(kPlatform, method); }
