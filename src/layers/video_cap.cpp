#include "layers/video_cap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>

#include "log/log.h"
#include "config/settings.h"
#include "il2cpp/method_slots.h"
#include "il2cpp/abi.h"
#include "layers/display_cache.h"
#include "frame/patch_stats.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

using SetTargetFn = void (*)(void* player, void* texture, const void* method);
using PlayerFn = void (*)(void* player, const void* method);
// Engine methods called directly: object first, null method-info last. A
// managed bool result is defined in its low byte only.
using GetIntFn = int32_t (*)(void* object, const void* method);
using SetIntFn = void (*)(void* object, int32_t value, const void* method);
using ObjectFn = void (*)(void* object, const void* method);
using GetBoolFn = uint8_t (*)(void* object, const void* method);
using SetBoolFn = void (*)(void* object, uint8_t value, const void* method);
using ScreenSideFn = int32_t (*)(const void* method);

// The blur stub reads the switches as bytes, bumps the counter as a quadword
// and finds all three by their offsets in these objects.
static_assert(sizeof(std::atomic<bool>) == 1 && std::atomic<bool>::is_always_lock_free);
static_assert(sizeof(std::atomic<uint64_t>) == 8 && std::atomic<uint64_t>::is_always_lock_free);
static_assert(std::is_standard_layout_v<PatchSettings> && std::is_standard_layout_v<PatchStats> &&
              std::is_standard_layout_v<HookSlots>);

constexpr int32_t kMinHeightLimit = 240;
constexpr int32_t kMaxHeightLimit = 2160;
// Scales this close to 1 are not worth reallocating the texture for.
constexpr double kKeepScale = 0.999;

bool on(const std::atomic<bool>& setting) { return setting.load(kRelaxed); }

// Rounded half away from zero, kept within 2 ... side, made even.
int32_t scaled_side(int32_t side, double scale) {
    int32_t v = static_cast<int32_t>(std::lround(static_cast<double>(side) * scale));
    v = std::max(v, 2);
    v = std::min(v, side);
    return v & ~1;
}

// The screen size through the getters' slots (Layer 3's trampolines, or the
// plain methods when it is not installed); the cached size stands in for a
// getter that is missing.
int32_t screen_side(HookRow row, const std::atomic<int32_t>& cached) {
    const auto getter = reinterpret_cast<ScreenSideFn>(g_slots[row]);
    return getter ? getter(nullptr) : cached.load(kRelaxed);
}

// Shrinks a texture the game is about to make a video target, in place.
void cap_video_target(void* texture) {
    if (!on(g_settings.enabled) || !on(g_settings.optimize_video_player) || texture == nullptr) return;
    const int32_t cached_ptr = g_abi.cached_ptr_offset;
    if (cached_ptr >= 0 && *reinterpret_cast<void* const*>(static_cast<const char*>(texture) + cached_ptr) == nullptr)
        return;  // the texture's engine object is gone
    const bool cap_to_screen = on(g_settings.video_rt_cap_to_screen);
    const int32_t max_height = g_settings.video_rt_max_height.load(kRelaxed);
    if (!cap_to_screen && max_height <= 0) return;
    const auto get_width = reinterpret_cast<GetIntFn>(g_methods.RenderTexture_get_width);
    const auto get_height = reinterpret_cast<GetIntFn>(g_methods.RenderTexture_get_height);
    const auto set_width = reinterpret_cast<SetIntFn>(g_methods.RenderTexture_set_width);
    const auto set_height = reinterpret_cast<SetIntFn>(g_methods.RenderTexture_set_height);
    const auto release = reinterpret_cast<ObjectFn>(g_methods.RenderTexture_Release);
    if (!get_width || !get_height || !set_width || !set_height || !release) return;

    const int32_t w = get_width(texture, nullptr);
    const int32_t h = get_height(texture, nullptr);
    const int32_t sw = screen_side(HookRow::Screen_get_width, g_display_cache.screen_width);
    const int32_t sh = screen_side(HookRow::Screen_get_height, g_display_cache.screen_height);
    int32_t nw = 0, nh = 0;
    if (!video_target_capped_size(w, h, sw, sh, cap_to_screen, max_height, nw, nh)) return;
    // Released first, so the engine allocates the smaller texture on next use.
    release(texture, nullptr);
    set_width(texture, nw, nullptr);
    set_height(texture, nh, nullptr);
    stat_add(Stat::video_rts_capped);
    PatchLog::Write("[INFO] Layer 7A: capped VideoPlayer RenderTexture %dx%d -> %dx%d (screen=%dx%d, maxH=%d)", w, h,
                    nw, nh, sw, sh, max_height);
}

// Frame dropping on, unless the player has it on already.
void enable_skip_on_drop(void* player) {
    if (!on(g_settings.enabled) || !on(g_settings.optimize_video_player) || player == nullptr) return;
    const auto set = reinterpret_cast<SetBoolFn>(g_methods.VideoPlayer_set_skipOnDrop);
    if (set == nullptr) return;
    const auto get = reinterpret_cast<GetBoolFn>(g_methods.VideoPlayer_get_skipOnDrop);
    if (get != nullptr && get(player, nullptr) != 0) return;
    set(player, 1, nullptr);
}

void start_video(HookRow row, void* player, const void* method) {
    const auto trampoline = reinterpret_cast<PlayerFn>(g_slots[row]);
    if (trampoline == nullptr) return;  // never installed without one
    enable_skip_on_drop(player);
    trampoline(player, method);
}

}  // namespace

bool video_target_capped_size(int32_t width, int32_t height, int32_t screen_width, int32_t screen_height,
                              bool cap_to_screen, int32_t max_height, int32_t& new_width, int32_t& new_height) {
    if (width <= 2 || height <= 2) return false;
    const int32_t limit = std::clamp(max_height, kMinHeightLimit, kMaxHeightLimit);
    const bool over_limit = max_height > 0 && height > limit;
    const double w = width, h = height;
    double scale;
    if (cap_to_screen && screen_width > 0 && screen_height > 0 &&
        (screen_width < width || screen_height < height)) {
        scale = std::min({screen_width / w, screen_height / h, 1.0});
        if (over_limit) scale = std::min(scale, limit / h);
    } else {
        if (!over_limit) return false;
        scale = std::min(limit / h, 1.0);
    }
    if (scale >= kKeepScale) return false;
    new_width = scaled_side(width, scale);
    new_height = scaled_side(height, scale);
    return new_width < width || new_height < height;
}

void VideoPlayer_set_targetTexture_Detour(void* self, void* texture, const void* method) {
    const auto trampoline = reinterpret_cast<SetTargetFn>(g_slots[HookRow::VideoPlayer_set_targetTexture]);
    if (trampoline == nullptr) return;  // never installed without one
    cap_video_target(texture);
    trampoline(self, texture, method);
}

void VideoPlayer_Prepare_Detour(void* self, const void* method) {
    start_video(HookRow::VideoPlayer_Prepare, self, method);
}

void VideoPlayer_Play_Detour(void* self, const void* method) { start_video(HookRow::VideoPlayer_Play, self, method); }

// Only the boolean third parameter may change, and the two before it are the
// game's to type: whatever they are, they still lie in the caller's registers
// (rdx or xmm1, r8 or xmm2) when the trampoline is reached, because nothing
// here touches more than r9 (the boolean's register), rax and the flags. The
// trampoline returns straight to the caller. No stack use and no call, so it
// needs no unwind data: an unwinder sees a leaf with the return address at
// rsp.
//
// The globals are named in the text, RIP-relative, and only their field
// offsets are operands: an operand naming a global could make the compiler
// load its address into an argument register first. The count goes to the
// statistics' process-wide atomic: a thread's own block needs a call.
__attribute__((naked)) void RuntimeRendererFeaturesAccess_SetBlur_Detour() {
    asm volatile(
        "testb %%r9b, %%r9b\n\t"
        "jz 1f\n\t"
        "cmpb $0, g_settings+%c[enabled](%%rip)\n\t"
        "je 1f\n\t"
        "cmpb $0, g_settings+%c[downgrade](%%rip)\n\t"
        "je 1f\n\t"
        "lock incq g_stats+%c[counter](%%rip)\n\t"
        "xorl %%r9d, %%r9d\n"
        "1:\n\t"
        "movq g_slots+%c[slot](%%rip), %%rax\n\t"
        "testq %%rax, %%rax\n\t"
        "jz 2f\n\t"
        "jmpq *%%rax\n"
        "2:\n\t"
        "ret"  // never installed without a trampoline
        :
        : [enabled] "i"(offsetof(PatchSettings, enabled)),
          [downgrade] "i"(offsetof(PatchSettings, reduce_post_process_blur)),
          [counter] "i"(offsetof(PatchStats, shared) +
                        sizeof(uint64_t) * static_cast<size_t>(Stat::blur_hq_downgraded)),
          [slot] "i"(offsetof(HookSlots, slot) +
                     sizeof(void*) * static_cast<size_t>(HookRow::RuntimeRendererFeaturesAccess_SetBlur)));
}
