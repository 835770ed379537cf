// Layer 11: the name classes on any UTF-16 text, and the render-target
// detour on any descriptor layout, header size, managed name, sizes and scale
// settings. The name and the descriptor are heap blocks of exactly the bytes
// the runtime would have, so a read beyond a declared length, beyond a
// descriptor's size or beyond 20 code units of a name is an ASan report.
//
// The engine always gets exactly one call with the other arguments
// unchanged; the caller's descriptor is never written; a copy differs from it
// only in the two sides, which never grow, are scaled only for a classified
// name and a scale below 100, and stay at least 64 pixels (or as they were).
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "config/settings.h"
#include "fuzz_check.h"
#include "il2cpp/method_slots.h"
#include "il2cpp/abi.h"
#include "frame/patch_stats.h"
#include "layers/vfx_rt_scale.h"
#include "stats_reset.h"

namespace {

struct Seen {
    int calls;
    void *result, *graph, *descriptor, *name;
    uint8_t clear;
    int32_t filter, wrap;
    const void* method;
    std::vector<uint8_t> bytes;
};
Seen g_seen;
size_t g_descriptor_size;

void* FakeCreate(void* result, void* graph, void* descriptor, void* name, uint8_t clear, int32_t filter, int32_t wrap,
                 const void* method) {
    ++g_seen.calls;
    g_seen.result = result;
    g_seen.graph = graph;
    g_seen.descriptor = descriptor;
    g_seen.name = name;
    g_seen.clear = clear;
    g_seen.filter = filter;
    g_seen.wrap = wrap;
    g_seen.method = method;
    const auto* p = static_cast<const uint8_t*>(descriptor);
    g_seen.bytes.assign(p, p + g_descriptor_size);
    return result;
}

int32_t Expected(std::u16string_view name) {
    if (name.starts_with(u"_SpecialScene_") || name == u"_BlurHighQualityTemp") return 1;
    if (name.starts_with(u"_JudgementLine_") || name.starts_with(u"_BackgroundDiamond_")) return 2;
    return 0;
}

int32_t I32(const uint8_t* p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

}  // namespace

// Input: header size, descriptor size, width and height offsets (one byte
// each), declared name length (int32), boss and judgement scales (int8
// each), patch switch, then the descriptor bytes, then the name's code units.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHeader = 11;
    if (size < kHeader) return 0;
    const int32_t object_header = data[0] % 33;  // 0 = not reflected
    const int32_t value_size = data[1] + (data[1] >= 250 ? 10 : 0);  // a few beyond 256
    const RenderTextureDescriptorLayout layout{value_size, data[2], data[3]};
    const int32_t declared_length = I32(data + 4);
    const int32_t boss = static_cast<int8_t>(data[8]) + 50;
    const int32_t judgement = static_cast<int8_t>(data[9]) + 50;
    const bool enabled = (data[10] & 1) != 0;
    const uint8_t* rest = data + kHeader;
    size_t rest_size = size - kHeader;

    const bool layout_usable = value_size >= 1 && value_size <= 256 && layout.width_offset + 4 <= value_size &&
                               layout.height_offset + 4 <= value_size;
    // A real descriptor has the reflected size; with an unusable layout the
    // detour must not touch it, so it gets one byte.
    g_descriptor_size = layout_usable ? static_cast<size_t>(value_size) : 1;
    std::vector<uint8_t> descriptor(g_descriptor_size, 0);
    const size_t taken = std::min(rest_size, descriptor.size());
    std::memcpy(descriptor.data(), rest, taken);
    rest += taken;
    rest_size -= taken;
    const std::vector<uint8_t> caller_copy = descriptor;

    // The units the text really has; a declared length outside 1 ... 255
    // must never be followed, so those names carry no units at all.
    const std::u16string units = [&] {
        std::u16string u(rest_size / 2, u'\0');
        std::memcpy(u.data(), rest, u.size() * 2);
        return u;
    }();
    const bool length_usable = declared_length >= 1 && declared_length <= 255;
    const size_t unit_count = length_usable ? std::min<size_t>(units.size(), static_cast<size_t>(declared_length)) : 0;
    const int32_t length = length_usable ? static_cast<int32_t>(unit_count) : declared_length;
    std::vector<uint8_t> name(static_cast<size_t>(object_header) + 4 + unit_count * 2);
    std::memcpy(name.data() + object_header, &length, 4);
    std::memcpy(name.data() + object_header + 4, units.data(), unit_count * 2);

    // The classes alone, on the exact units.
    const std::u16string text = units.substr(0, unit_count);
    {
        std::vector<char16_t> exact(text.begin(), text.end());
        FUZZ_CHECK(classify_vfx_target_name(exact.empty() ? nullptr : exact.data(), static_cast<int32_t>(exact.size())) ==
                   Expected(text));
    }

    g_settings.enabled = enabled;
    g_settings.boss_vfx_rt_scale = boss;
    g_settings.judgement_vfx_rt_scale = judgement;
    g_abi.object_header_size = object_header > 0 ? object_header : -1;
    g_rt_descriptor = layout;
    g_slots[HookRow::UniversalRenderer_CreateRenderGraphTexture] = reinterpret_cast<void*>(&FakeCreate);
    ClearReportedCounters();
    g_seen = Seen{};

    int graph = 0, method = 0;
    char handle[16];
    void* returned = UniversalRenderer_CreateRenderGraphTexture_Detour(handle, &graph, descriptor.data(), name.data(),
                                                                       3, 4, 5, &method);
    FUZZ_CHECK(returned == handle && g_seen.calls == 1);
    FUZZ_CHECK(g_seen.result == handle && g_seen.graph == &graph && g_seen.name == name.data());
    FUZZ_CHECK(g_seen.clear == 3 && g_seen.filter == 4 && g_seen.wrap == 5 && g_seen.method == &method);
    FUZZ_CHECK(descriptor == caller_copy);

    const bool scaled = g_seen.descriptor != descriptor.data();
    FUZZ_CHECK(stat_pending(Stat::boss_vfx_rts_scaled) == (scaled ? 1u : 0u));
    if (!scaled) {
        FUZZ_CHECK(g_seen.bytes == caller_copy);
        return 0;
    }
    const int32_t name_class = Expected(text);
    const int32_t scale = name_class == 1 ? boss : judgement;
    FUZZ_CHECK(enabled && object_header > 0 && layout_usable && name_class != 0 && scale >= 1 && scale <= 99);
    const int32_t w = I32(caller_copy.data() + layout.width_offset);
    const int32_t h = I32(caller_copy.data() + layout.height_offset);
    const int32_t nw = I32(g_seen.bytes.data() + layout.width_offset);
    const int32_t nh = I32(g_seen.bytes.data() + layout.height_offset);
    FUZZ_CHECK(w > 64 && h > 64);
    // Only the two sides may differ.
    for (int32_t i = 0; i < value_size; ++i) {
        const bool side = (i >= layout.width_offset && i < layout.width_offset + 4) ||
                          (i >= layout.height_offset && i < layout.height_offset + 4);
        if (!side) FUZZ_CHECK(g_seen.bytes[i] == caller_copy[i]);
    }
    if (layout.width_offset + 4 <= layout.height_offset || layout.height_offset + 4 <= layout.width_offset) {
        FUZZ_CHECK(nw <= w && nh <= h && (nw < w || nh < h));
        FUZZ_CHECK((nw == w || nw >= 64) && (nh == h || nh >= 64));
        // Never below the effective percentage (at least 50) but for the
        // two pixels lost to truncating and making even.
        const int64_t percent = std::max(scale, 50);
        FUZZ_CHECK(int64_t{nw} * 100 >= int64_t{w} * percent - 200 && int64_t{nh} * 100 >= int64_t{h} * percent - 200);
    }
    return 0;
}
