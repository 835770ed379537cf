#include "layers/vfx_rt_scale.h"

#include <cstring>
#include <type_traits>

#include "log/log.h"
#include "config/settings.h"
#include "il2cpp/method_slots.h"
#include "il2cpp/abi.h"
#include "il2cpp/il2cpp_api.h"
#include "frame/patch_stats.h"

RenderTextureDescriptorLayout g_rt_descriptor;

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

constexpr int32_t kMaxDescriptorSize = 256;
constexpr int32_t kMaxNameLength = 255;
constexpr int32_t kMinScaledSide = 64;

struct NamePattern {
    const char16_t* text;
    int32_t length;
    bool exact;  // the whole name, not a prefix
    int32_t name_class;
};

// Tested in order; the first match decides.
constexpr NamePattern kNamePatterns[] = {
    {u"_SpecialScene_", 14, false, 1},
    {u"_BlurHighQualityTemp", 20, true, 1},
    {u"_JudgementLine_", 15, false, 2},
    {u"_BackgroundDiamond_", 19, false, 2},
};

// The layout is usable when both int32 fields lie wholly inside the value.
bool layout_usable(const RenderTextureDescriptorLayout& l) {
    return l.value_size >= 1 && l.value_size <= kMaxDescriptorSize && l.width_offset >= 0 && l.height_offset >= 0 &&
           l.width_offset + 3 < l.value_size && l.height_offset + 3 < l.value_size;
}

int32_t scaled_side(int32_t side, int32_t percent) {
    int32_t v = static_cast<int32_t>((static_cast<int64_t>(side) * percent) / 100) & ~1;
    return v < kMinScaledSide ? kMinScaledSide : v;
}

}  // namespace

int32_t classify_vfx_target_name(const char16_t* units, int32_t length) {
    if (units == nullptr || length <= 0) return 0;
    for (const NamePattern& p : kNamePatterns) {
        if (p.exact ? length != p.length : length < p.length) continue;
        if (std::memcmp(units, p.text, static_cast<size_t>(p.length) * sizeof(char16_t)) == 0) return p.name_class;
    }
    return 0;
}

void reflect_render_texture_descriptor(const Il2CppApi& api, Il2CppImage* core_module) {
    g_rt_descriptor = RenderTextureDescriptorLayout{};
    Il2CppClass* klass = api.FindClass(core_module, "UnityEngine", "RenderTextureDescriptor");
    const int32_t header = g_abi.object_header_size;
    if (!klass || header <= 0) return;
    const int32_t size = api.ValueSize(klass);
    const int32_t w = api.FieldOffsetByName(klass, "<width>k__BackingField");
    const int32_t h = api.FieldOffsetByName(klass, "<height>k__BackingField");
    // A value type's field offsets are reported as if it were boxed.
    const RenderTextureDescriptorLayout layout{size, w - header, h - header};
    if (w < 0 || h < 0 || !layout_usable(layout)) return;
    g_rt_descriptor = layout;
    PatchLog::Write("[OK] Reflected RenderTextureDescriptor layout: size=%d, width=+0x%X, height=+0x%X", size,
                    layout.width_offset, layout.height_offset);
}

bool vfx_descriptor_layout_ready() { return g_rt_descriptor.value_size > 0; }

namespace {

// The descriptor to hand the engine: the caller's, or a scaled copy of it
// written into `copy` (kMaxDescriptorSize bytes), which the caller's
// descriptor never is.
void* descriptor_to_pass(void* descriptor, void* name, unsigned char* copy) {
    const int32_t boss_scale = g_settings.boss_vfx_rt_scale.load(kRelaxed);
    const int32_t judgement_scale = g_settings.judgement_vfx_rt_scale.load(kRelaxed);
    const RenderTextureDescriptorLayout layout = g_rt_descriptor;
    const int32_t header = g_abi.object_header_size;
    if (!g_settings.enabled.load(kRelaxed) || (boss_scale > 99 && judgement_scale > 99) || !descriptor || !name ||
        header <= 0 || !layout_usable(layout)) {
        return descriptor;
    }
    // A managed string: int32 length at the object header, UTF-16 units after.
    const char* text = static_cast<const char*>(name) + header;
    int32_t length;
    std::memcpy(&length, text, sizeof length);
    if (length < 1 || length > kMaxNameLength) return descriptor;
    const auto* units = reinterpret_cast<const char16_t*>(text + sizeof length);  // compared bytewise
    const int32_t name_class = classify_vfx_target_name(units, length);
    if (name_class == 0) return descriptor;
    const int32_t scale = name_class == 1 ? boss_scale : judgement_scale;
    if (scale > 99 || scale < 1) return descriptor;

    std::memcpy(copy, descriptor, static_cast<size_t>(layout.value_size));
    int32_t width, height;
    std::memcpy(&width, copy + layout.width_offset, sizeof width);
    std::memcpy(&height, copy + layout.height_offset, sizeof height);
    if (width <= kMinScaledSide || height <= kMinScaledSide) return descriptor;
    const int32_t percent = scale < 50 ? 50 : scale;
    const int32_t new_width = scaled_side(width, percent);
    const int32_t new_height = scaled_side(height, percent);
    if (new_width >= width && new_height >= height) return descriptor;
    const int32_t out_width = new_width < width ? new_width : width;
    const int32_t out_height = new_height < height ? new_height : height;
    std::memcpy(copy + layout.width_offset, &out_width, sizeof out_width);
    std::memcpy(copy + layout.height_offset, &out_height, sizeof out_height);
    stat_add(Stat::boss_vfx_rts_scaled);
    return copy;
}

// One detour per class of the game's first parameter and of the result, each
// passing them on in the registers they arrived in.
template <class First, class Result>
Result CreateRenderGraphTexture(void* lead, First first, void* descriptor, void* name, uint8_t clear, int32_t filter,
                                int32_t wrap, const void* method) {
    using Fn = Result (*)(void* lead, First first, void* descriptor, void* name, uint8_t clear, int32_t filter,
                          int32_t wrap, const void* method);
    const auto trampoline = reinterpret_cast<Fn>(g_slots[HookRow::UniversalRenderer_CreateRenderGraphTexture]);
    if (trampoline == nullptr) return Result{};  // never installed without one
    alignas(8) unsigned char copy[kMaxDescriptorSize];
    return trampoline(lead, first, descriptor_to_pass(descriptor, name, copy), name, clear, filter, wrap, method);
}

}  // namespace

void* UniversalRenderer_CreateRenderGraphTexture_Detour(void* lead, void* first, void* descriptor, void* name,
                                                         uint8_t clear, int32_t filter, int32_t wrap,
                                                         const void* method) {
    return CreateRenderGraphTexture<void*, void*>(lead, first, descriptor, name, clear, filter, wrap, method);
}

void* UniversalRenderer_CreateRenderGraphTexture_DetourFor(const MethodShape& shape) {
    if (shape.param_count != 6) return nullptr;
    return WithValueType(shape.params[0], [&]<class First>() {
        return WithValueType(shape.result, [&]<class Result>() {
            if constexpr (std::is_same_v<First, void*> && std::is_same_v<Result, void*>)
                return reinterpret_cast<void*>(&UniversalRenderer_CreateRenderGraphTexture_Detour);
            else
                return reinterpret_cast<void*>(&CreateRenderGraphTexture<First, Result>);
        });
    });
}
