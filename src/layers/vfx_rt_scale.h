// Layer 11: the transient render targets of boss-scene and judgement-line
// effects. The render pipeline creates them full size; the detour hands the
// engine a copy of the descriptor scaled down by the configured percentage.
#pragma once

#include <cstdint>

struct Il2CppApi;
struct Il2CppImage;
struct MethodShape;

// The unboxed RenderTextureDescriptor, learnt at start-up; -1 until then.
struct RenderTextureDescriptorLayout {
    int32_t value_size = -1;
    int32_t width_offset = -1;
    int32_t height_offset = -1;
};

// Written by the start-up thread before the hooks are enabled.
extern RenderTextureDescriptorLayout g_rt_descriptor;

// Resets the layout, then reflects it from `core_module`
// ("UnityEngine.CoreModule.dll") and logs it. Needs the object header size
// already reflected.
void reflect_render_texture_descriptor(const Il2CppApi& api, Il2CppImage* core_module);

// Hook condition: the layout was reflected.
bool vfx_descriptor_layout_ready();

// 1 boss effect, 2 judgement-line effect, 0 anything else; case-sensitive on
// the UTF-16 code units. Null or a length of 0 or less gives 0.
int32_t classify_vfx_target_name(const char16_t* units, int32_t length);

// UniversalRenderer.CreateRenderGraphTexture(?, RenderTextureDescriptor, string, bool, FilterMode,
// TextureWrapMode): (leading argument -- the result buffer or the instance --,
// first parameter, &descriptor, name, clear, filter, wrap, method-info),
// returning what the engine's method returns. The first parameter's type and
// the result's are the engine's: the detour is picked for their classes (null
// unless there are six parameters). This one is the detour for both in
// general registers.
void* UniversalRenderer_CreateRenderGraphTexture_Detour(void* lead, void* first, void* descriptor, void* name,
                                                         uint8_t clear, int32_t filter, int32_t wrap,
                                                         const void* method);
void* UniversalRenderer_CreateRenderGraphTexture_DetourFor(const MethodShape& shape);
