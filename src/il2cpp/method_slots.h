// Trampoline slots and the compiled addresses of the methods the Layers call.
// They sit with the bridge, below the Layers: the hook installer (above)
// fills them, the Layers' detours only read them.
//
// Written only by the start-up thread before the hooks are enabled, read-only
// afterwards. A slot is never cleared: the hooking engine keeps every
// trampoline it handed out valid for the life of the process, so a detour
// still running from an earlier run can always call through its slot. Whether
// a hook belongs to the current run is recorded in `installed` instead, which
// each run resets before it creates hooks.
#pragma once

#include <atomic>
#include <cstdint>

enum class HookRow : uint8_t {
    InputManager_Update,
    InputManager_OnInputSystemEvent,
    InputSystem_Update,
    Physics_SyncTransforms,
    Physics_RaycastNonAlloc,
    Camera_ScreenPointToRay,
    Cursor_set_visible,
    Cursor_set_lockState,
    Display_get_main,
    Display_get_systemWidth,
    Display_get_systemHeight,
    Screen_get_width,
    Screen_get_height,
    Application_get_platform,
    Transform_get_position,
    Transform_get_localPosition,
    Transform_set_localPosition,
    Material_SetFloat,
    Material_SetTextureOffset,
    Material_set_color,
    Component_get_transform,
    GameScene_OnDestroy,
    GameScene_Update,
    Material_DisableKeyword,
    Material_EnableKeyword,
    Material_SetKeyword,
    Material_IsKeywordEnabled,
    Material_set_shader,
    UniversalRenderer_CreateRenderGraphTexture,
    VideoPlayer_set_targetTexture,
    VideoPlayer_Prepare,
    VideoPlayer_Play,
    RuntimeRendererFeaturesAccess_SetBlur,
    C2DVideoPlayer_OnDestroy,
    GenericMeshVideoPlayer_OnDestroy,
    JudgementLineMeshEffect_OnDisable,
    FMOD_System_setDSPBufferSize,
    Count
};

inline constexpr int kHookRowCount = static_cast<int>(HookRow::Count);
static_assert(kHookRowCount == 37);

struct HookSlots {
    void* slot[kHookRowCount] = {};
    // True when this run created the row's hook.
    std::atomic<bool> installed[kHookRowCount] = {};

    void*& operator[](HookRow row) { return slot[static_cast<int>(row)]; }
    bool Installed(HookRow row) const {
        return installed[static_cast<int>(row)].load(std::memory_order_relaxed);
    }
    // The trampoline of a hook this run created, or null. A Layer that calls
    // another row's method asks this, never the bare slot, which may still
    // hold an earlier run's trampoline.
    void* ThisRun(HookRow row) const { return Installed(row) ? slot[static_cast<int>(row)] : nullptr; }
};

extern HookSlots g_slots;

// Methods that are resolved but not hooked; null when not found.
struct ResolvedMethods {
    void* InputManager_get_CursorLockMode = nullptr;
    void* Cursor_get_visible = nullptr;
    void* Cursor_get_lockState = nullptr;
    void* Application_get_isFocused = nullptr;
    void* Object_Destroy = nullptr;
    void* RenderTexture_get_width = nullptr;
    void* RenderTexture_set_width = nullptr;
    void* RenderTexture_get_height = nullptr;
    void* RenderTexture_set_height = nullptr;
    void* RenderTexture_Release = nullptr;
    void* VideoPlayer_get_skipOnDrop = nullptr;
    void* VideoPlayer_set_skipOnDrop = nullptr;
    void* ManualResetEventSlim_Set = nullptr;
    void* Thread_Join = nullptr;
};

extern ResolvedMethods g_methods;
