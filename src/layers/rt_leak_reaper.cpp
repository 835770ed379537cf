#include "layers/rt_leak_reaper.h"

#include "log/log.h"
#include "config/settings.h"
#include "il2cpp/abi.h"
#include "il2cpp/il2cpp_api.h"
#include "frame/patch_stats.h"

RenderTextureFieldSet g_rt_fields[kRtComponentCount];
constinit std::atomic<uint64_t> g_leaked_rts_destroyed_lifetime{0};

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

using TeardownFn = void (*)(void* self, const void* method);
using DestroyFn = void (*)(void* object, const void* method);

struct Component {
    const char* name_space;
    const char* class_name;
    HookRow row;
    const char* label;  // the hook label, named in the activation line
};

constexpr Component kComponents[kRtComponentCount] = {
    {"qvapp.Game.UI", "C2DVideoPlayer", HookRow::C2DVideoPlayer_OnDestroy, "C2DVideoPlayer.OnDestroy"},
    {"qvapp.Game.UI", "GenericMeshVideoPlayer", HookRow::GenericMeshVideoPlayer_OnDestroy,
     "GenericMeshVideoPlayer.OnDestroy"},
    {"", "JudgementLineMeshEffect", HookRow::JudgementLineMeshEffect_OnDisable, "JudgementLineMeshEffect.OnDisable"},
};

void* field_at(void* object, uint32_t offset) {
    return *reinterpret_cast<void**>(static_cast<char*>(object) + offset);
}

bool contains(void* const* list, size_t n, void* value) {
    for (size_t i = 0; i < n; ++i)
        if (list[i] == value) return true;
    return false;
}

bool contains_offset(const RenderTextureFieldSet& set, uint32_t offset) {
    for (uint64_t i = 0; i < set.count; ++i)
        if (set.offsets[i] == offset) return true;
    return false;
}

void reap_leaked_render_textures(RtComponent which, void* self, const void* method) {
    const Component& c = kComponents[static_cast<size_t>(which)];
    const auto trampoline = reinterpret_cast<TeardownFn>(g_slots[c.row]);
    if (trampoline == nullptr) return;  // never installed without one
    const RenderTextureFieldSet& fields = g_rt_fields[static_cast<size_t>(which)];
    const auto destroy = reinterpret_cast<DestroyFn>(g_methods.Object_Destroy);
    if (!g_settings.enabled.load(kRelaxed) || !g_settings.fix_rt_leak.load(kRelaxed) || self == nullptr ||
        fields.count == 0 || destroy == nullptr) {
        trampoline(self, method);
        return;
    }

    const size_t count = fields.count < kMaxRenderTextureFields ? fields.count : kMaxRenderTextureFields;
    uint32_t snap_offset[kMaxRenderTextureFields];
    void* snap_texture[kMaxRenderTextureFields];
    size_t snapped = 0;
    for (size_t i = 0; i < count; ++i) {
        void* texture = field_at(self, fields.offsets[i]);
        if (texture == nullptr) continue;
        snap_offset[snapped] = fields.offsets[i];
        snap_texture[snapped] = texture;
        ++snapped;
    }

    trampoline(self, method);
    if (snapped == 0) return;

    void* destroyed[kMaxRenderTextureFields];
    size_t j = 0;
    const int32_t cached_ptr = g_abi.cached_ptr_offset;
    for (size_t i = 0; i < snapped; ++i) {
        void* texture = snap_texture[i];
        if (field_at(self, snap_offset[i]) == texture) continue;  // the component kept it
        if (contains(destroyed, j, texture)) continue;            // one texture in two fields
        // A texture whose engine object is gone was destroyed by the game.
        if (cached_ptr >= 0 && field_at(texture, static_cast<uint32_t>(cached_ptr)) == nullptr) continue;
        destroy(texture, nullptr);
        destroyed[j++] = texture;
    }
    if (j == 0) return;
    stat_add(Stat::leaked_rts_destroyed, j);
    if (g_leaked_rts_destroyed_lifetime.fetch_add(j, kRelaxed) == 0) {
        PatchLog::Write("[OK] Layer 8 active: destroyed %zu leaked native RenderTexture(s) in %s", j, c.label);
    }
}

}  // namespace

bool collect_render_texture_fields(const Il2CppApi& api, Il2CppClass* component, Il2CppClass* render_texture,
                                   RenderTextureFieldSet& out) {
    out = RenderTextureFieldSet{};
    if (!component || !render_texture || !api.class_get_fields || !api.field_get_type || !api.field_get_offset ||
        !api.type_get_type || !api.class_from_type) {
        return false;
    }
    void* iter = nullptr;
    while (Il2CppField* field = api.class_get_fields(component, &iter)) {
        if (api.field_get_flags && (api.field_get_flags(field) & kFieldAttributeStatic)) continue;
        Il2CppType* type = api.field_get_type(field);
        // Exactly RenderTexture: a subclass is some other component's business.
        if (!type || api.type_get_type(type) != kTypeClass || api.class_from_type(type) != render_texture) continue;
        const auto offset = static_cast<int64_t>(api.field_get_offset(field));
        if (offset < 0 || offset > UINT32_MAX) continue;
        const auto value = static_cast<uint32_t>(offset);
        if (out.count >= kMaxRenderTextureFields || contains_offset(out, value)) continue;
        out.offsets[out.count++] = value;
    }
    return out.count > 0;
}

void reflect_render_texture_fields(const Il2CppApi& api, Il2CppImage* core_module, Il2CppImage* game) {
    for (RenderTextureFieldSet& set : g_rt_fields) set = RenderTextureFieldSet{};
    if (!game) return;
    Il2CppClass* render_texture = api.FindClass(core_module, "UnityEngine", "RenderTexture");
    if (!render_texture) return;
    for (size_t i = 0; i < kRtComponentCount; ++i) {
        const Component& c = kComponents[i];
        Il2CppClass* component = api.FindClass(game, c.name_space, c.class_name);
        RenderTextureFieldSet& set = g_rt_fields[i];
        if (!collect_render_texture_fields(api, component, render_texture, set)) continue;
        PatchLog::Write("[OK] Reflected %s RenderTexture fields: count=%zu (first=+0x%X)", c.class_name,
                        static_cast<size_t>(set.count), set.offsets[0]);
    }
}

bool rt_reaper_ready(RtComponent component) {
    return g_methods.Object_Destroy != nullptr && g_rt_fields[static_cast<size_t>(component)].count > 0;
}

void C2DVideoPlayer_OnDestroy_Detour(void* self, const void* method) {
    reap_leaked_render_textures(RtComponent::C2DVideoPlayer, self, method);
}

void GenericMeshVideoPlayer_OnDestroy_Detour(void* self, const void* method) {
    reap_leaked_render_textures(RtComponent::GenericMeshVideoPlayer, self, method);
}

void JudgementLineMeshEffect_OnDisable_Detour(void* self, const void* method) {
    reap_leaked_render_textures(RtComponent::JudgementLineMeshEffect, self, method);
}
