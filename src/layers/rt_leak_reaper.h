// Layer 8: render textures that three of the game's components drop on
// teardown without destroying them. The detour notes which textures the
// component's fields hold, lets the game's teardown run, and destroys every
// noted texture the teardown removed from its field while its engine object
// still lives.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "il2cpp/method_slots.h"

struct Il2CppApi;
struct Il2CppClass;
struct Il2CppImage;

inline constexpr size_t kMaxRenderTextureFields = 8;

// Offsets (object header included) of a component's instance fields whose
// type is exactly RenderTexture, in field order, without duplicates.
struct RenderTextureFieldSet {
    uint32_t offsets[kMaxRenderTextureFields] = {};
    uint64_t count = 0;
};

// The components, in hook-table order.
enum class RtComponent : uint8_t { C2DVideoPlayer, GenericMeshVideoPlayer, JudgementLineMeshEffect, Count };
inline constexpr size_t kRtComponentCount = static_cast<size_t>(RtComponent::Count);

// Written by the start-up thread before the hooks are enabled.
extern RenderTextureFieldSet g_rt_fields[kRtComponentCount];

// Textures destroyed in the process's life; never cleared, never printed:
// the value before the first increment tells the Layer to write its one-time
// activation line.
extern std::atomic<uint64_t> g_leaked_rts_destroyed_lifetime;

// Fills `out` from the runtime's field list; true when a field was found.
bool collect_render_texture_fields(const Il2CppApi& api, Il2CppClass* component, Il2CppClass* render_texture,
                                   RenderTextureFieldSet& out);

// The start-up step: clears all three sets, then reflects each component
// found in `game` ("Game.dll") and logs what it found. Without `game` it
// only clears.
void reflect_render_texture_fields(const Il2CppApi& api, Il2CppImage* core_module, Il2CppImage* game);

// Hook condition of a component's row: Object.Destroy resolved and at least
// one texture field reflected.
bool rt_reaper_ready(RtComponent component);

// The teardown detours (instance, method-info).
void C2DVideoPlayer_OnDestroy_Detour(void* self, const void* method);
void GenericMeshVideoPlayer_OnDestroy_Detour(void* self, const void* method);
void JudgementLineMeshEffect_OnDisable_Detour(void* self, const void* method);
