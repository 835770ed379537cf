// The one list of what the library patches. A row is listed only together
// with its working detour; Layers add their rows here, in table order.
#include "hooks/hook_table.h"

#include "log/log.h"
#include "config/settings.h"
#include "il2cpp/il2cpp_api.h"
#include "layers/audio_reaper.h"
#include "layers/cursor_spam.h"
#include "layers/display_cache.h"
#include "layers/fmod_dsp.h"
#include "frame/frame_monitor.h"
#include "layers/keyword_thrash.h"
#include "layers/menu_mouse.h"
#include "layers/physics_skip.h"
#include "layers/rt_leak_reaper.h"
#include "layers/vfx_rt_scale.h"
#include "layers/video_cap.h"
#include "layers/visual_batch.h"

void* g_targets[kHookRowCount] = {};

bool RowConditionsHold(const HookTableRow& row, bool host_start) {
    bool first = true;
    if (host_start && row.host_condition) first = row.host_condition();
    else if (!host_start && row.standalone_condition) first = row.standalone_condition();
    return first && (!row.other_condition || row.other_condition());
}

void* RowDetour(const HookTableRow& row, const Il2CppApi& api, Il2CppMethod* record) {
    if (row.detour_for == nullptr) return row.detour;
    MethodShape shape;
    if (!api.ReadMethodShape(record, &shape)) {
        PatchLog::Write("[WARN] %s not hooked: its parameter types could not be read", row.label);
        return nullptr;
    }
    void* detour = row.detour_for(shape);
    if (detour == nullptr) PatchLog::Write("[WARN] %s not hooked: no detour for its parameter types", row.label);
    return detour;
}

namespace {

using enum ImageId;
using enum Lookup;

constexpr const char* kInputNs = "qvapp.Game.Input";
constexpr const char* kEngineNs = "UnityEngine";

ResolveEntry Hooked(MethodLookup lookup, HookRow row) { return {lookup, row, nullptr}; }
ResolveEntry Called(MethodLookup lookup, void** store) { return {lookup, HookRow::Count, store}; }

// Standalone conditions: the Layer's switch at install time.
bool PhysicsLayerOn() { return g_settings.fix_physics_raycast.load(std::memory_order_relaxed); }
bool CursorLayerOn() { return g_settings.fix_cursor_spam.load(std::memory_order_relaxed); }
// InputSystem.Update is worth a detour when frames are timed or the ring can
// be coalesced; a host start wants it whenever coalescing could be switched on.
bool HitchTimingOn() { return g_settings.log_hitch_ms.load(std::memory_order_relaxed) > 0; }
bool InputSystemUpdateStandalone() {
    return HitchTimingOn() ||
           (g_settings.coalesce_menu_mouse.load(std::memory_order_relaxed) && g_input_layout_ready.load());
}
bool InputSystemUpdateHost() { return HitchTimingOn() || g_input_layout_ready.load(); }
bool DisplayCacheLayerOn() { return g_settings.cache_display_metrics.load(std::memory_order_relaxed); }
bool VisualBatchLayerOn() { return g_settings.batch_gameplay_visuals.load(std::memory_order_relaxed); }
bool KeywordLayerOn() { return g_settings.fix_boss_vfx_keyword_thrash.load(std::memory_order_relaxed); }
// The scene's teardown serves the audio reaper and the keyword filter.
bool SceneTeardownLayersOn() {
    return g_settings.fix_audio_thread_leak.load(std::memory_order_relaxed) || KeywordLayerOn();
}
// The keyword filter needs its update, disable and enable hooks together.
bool KeywordCoreFound() {
    return g_targets[static_cast<int>(HookRow::GameScene_Update)] &&
           g_targets[static_cast<int>(HookRow::Material_DisableKeyword)] &&
           g_targets[static_cast<int>(HookRow::Material_EnableKeyword)];
}
bool VfxScalingOn() {
    return g_settings.boss_vfx_rt_scale.load(std::memory_order_relaxed) < 100 ||
           g_settings.judgement_vfx_rt_scale.load(std::memory_order_relaxed) < 100;
}
bool VideoLayerOn() { return g_settings.optimize_video_player.load(std::memory_order_relaxed); }
bool BlurDowngradeOn() { return g_settings.reduce_post_process_blur.load(std::memory_order_relaxed); }
bool RtLeakLayerOn() { return g_settings.fix_rt_leak.load(std::memory_order_relaxed); }
bool C2DReaperReady() { return rt_reaper_ready(RtComponent::C2DVideoPlayer); }
bool MeshReaperReady() { return rt_reaper_ready(RtComponent::GenericMeshVideoPlayer); }
bool JudgementReaperReady() { return rt_reaper_ready(RtComponent::JudgementLineMeshEffect); }

template <class F>
void* Detour(F* fn) { return reinterpret_cast<void*>(fn); }

}  // namespace

// Resolution order: the input methods first, then the engine's, then the
// optional images, then Game.dll. Each lookup logs its own outcome.
const ResolveEntry kResolveOrder[] = {
    Hooked({GameInput, kInputNs, "InputManager", "Update", ByCount, 0, 0, nullptr}, HookRow::InputManager_Update),
    Hooked({GameInput, kInputNs, "InputManager", "OnInputSystemEvent", ByCount, 2, 0, nullptr},
           HookRow::InputManager_OnInputSystemEvent),
    Called({GameInput, kInputNs, "InputManager", "get_CursorLockMode", MethodRecord, 0, 0, nullptr},
           &g_methods.InputManager_get_CursorLockMode),
    Hooked({InputSystem, "UnityEngine.InputSystem", "InputSystem", "Update", ByCount, 0, 0, nullptr},
           HookRow::InputSystem_Update),
    Hooked({PhysicsModule, kEngineNs, "Physics", "SyncTransforms", ByCount, 0, 0, nullptr},
           HookRow::Physics_SyncTransforms),
    Hooked({PhysicsModule, kEngineNs, "Physics", "RaycastNonAlloc", ByFirstParam, 4, 0, "UnityEngine.Ray"},
           HookRow::Physics_RaycastNonAlloc),
    Called({CoreModule, kEngineNs, "Cursor", "get_visible", ByCount, 0, 0, nullptr}, &g_methods.Cursor_get_visible),
    Hooked({CoreModule, kEngineNs, "Cursor", "set_visible", ByCount, 1, 0, nullptr}, HookRow::Cursor_set_visible),
    Called({CoreModule, kEngineNs, "Cursor", "get_lockState", ByCount, 0, 0, nullptr},
           &g_methods.Cursor_get_lockState),
    Hooked({CoreModule, kEngineNs, "Cursor", "set_lockState", ByCount, 1, 0, nullptr}, HookRow::Cursor_set_lockState),
    Hooked({CoreModule, kEngineNs, "Display", "get_main", ByCount, 0, 0, nullptr}, HookRow::Display_get_main),
    Hooked({CoreModule, kEngineNs, "Display", "get_systemWidth", ByCount, 0, 0, nullptr},
           HookRow::Display_get_systemWidth),
    Hooked({CoreModule, kEngineNs, "Display", "get_systemHeight", ByCount, 0, 0, nullptr},
           HookRow::Display_get_systemHeight),
    Hooked({CoreModule, kEngineNs, "Screen", "get_width", ByCount, 0, 0, nullptr}, HookRow::Screen_get_width),
    Hooked({CoreModule, kEngineNs, "Screen", "get_height", ByCount, 0, 0, nullptr}, HookRow::Screen_get_height),
    Hooked({CoreModule, kEngineNs, "Application", "get_platform", ByCount, 0, 0, nullptr},
           HookRow::Application_get_platform),
    Called({CoreModule, kEngineNs, "Application", "get_isFocused", ByCount, 0, 0, nullptr},
           &g_methods.Application_get_isFocused),
    Hooked({CoreModule, kEngineNs, "Camera", "ScreenPointToRay", ByCount, 1, 0, nullptr},
           HookRow::Camera_ScreenPointToRay),
    Hooked({CoreModule, kEngineNs, "Transform", "get_position", ByCount, 0, 0, nullptr},
           HookRow::Transform_get_position),
    Hooked({CoreModule, kEngineNs, "Transform", "get_localPosition", ByCount, 0, 0, nullptr},
           HookRow::Transform_get_localPosition),
    Hooked({CoreModule, kEngineNs, "Transform", "set_localPosition", ByCount, 1, 0, nullptr},
           HookRow::Transform_set_localPosition),
    Hooked({CoreModule, kEngineNs, "Material", "SetFloat", ByFirstParam, 2, 0, "System.Int32"},
           HookRow::Material_SetFloat),
    Hooked({CoreModule, kEngineNs, "Material", "SetTextureOffset", ByFirstParam, 2, 0, "System.Int32"},
           HookRow::Material_SetTextureOffset),
    Hooked({CoreModule, kEngineNs, "Material", "set_color", ByCount, 1, 0, nullptr}, HookRow::Material_set_color),
    Hooked({CoreModule, kEngineNs, "Material", "DisableKeyword", ByParamFragment, 1, 0, "LocalKeyword"},
           HookRow::Material_DisableKeyword),
    Hooked({CoreModule, kEngineNs, "Material", "EnableKeyword", ByParamFragment, 1, 0, "LocalKeyword"},
           HookRow::Material_EnableKeyword),
    Hooked({CoreModule, kEngineNs, "Material", "SetKeyword", ByParamFragment, 2, 0, "LocalKeyword"},
           HookRow::Material_SetKeyword),
    Hooked({CoreModule, kEngineNs, "Material", "IsKeywordEnabled", ByParamFragment, 1, 0, "LocalKeyword"},
           HookRow::Material_IsKeywordEnabled),
    Hooked({CoreModule, kEngineNs, "Material", "set_shader", ByCount, 1, 0, nullptr}, HookRow::Material_set_shader),
    Hooked({CoreModule, kEngineNs, "Component", "get_transform", ByCount, 0, 0, nullptr},
           HookRow::Component_get_transform),
    Called({CoreModule, kEngineNs, "Object", "Destroy", ByCount, 1, 0, nullptr}, &g_methods.Object_Destroy),
    Called({CoreModule, kEngineNs, "RenderTexture", "get_width", ByCount, 0, 0, nullptr},
           &g_methods.RenderTexture_get_width),
    Called({CoreModule, kEngineNs, "RenderTexture", "set_width", ByCount, 1, 0, nullptr},
           &g_methods.RenderTexture_set_width),
    Called({CoreModule, kEngineNs, "RenderTexture", "get_height", ByCount, 0, 0, nullptr},
           &g_methods.RenderTexture_get_height),
    Called({CoreModule, kEngineNs, "RenderTexture", "set_height", ByCount, 1, 0, nullptr},
           &g_methods.RenderTexture_set_height),
    Called({CoreModule, kEngineNs, "RenderTexture", "Release", ByCount, 0, 0, nullptr},
           &g_methods.RenderTexture_Release),
    Hooked({VideoModule, "UnityEngine.Video", "VideoPlayer", "set_targetTexture", ByCount, 1, 0, nullptr},
           HookRow::VideoPlayer_set_targetTexture),
    Hooked({VideoModule, "UnityEngine.Video", "VideoPlayer", "Prepare", ByCount, 0, 0, nullptr},
           HookRow::VideoPlayer_Prepare),
    Hooked({VideoModule, "UnityEngine.Video", "VideoPlayer", "Play", ByCount, 0, 0, nullptr},
           HookRow::VideoPlayer_Play),
    Called({VideoModule, "UnityEngine.Video", "VideoPlayer", "get_skipOnDrop", ByCount, 0, 0, nullptr},
           &g_methods.VideoPlayer_get_skipOnDrop),
    Called({VideoModule, "UnityEngine.Video", "VideoPlayer", "set_skipOnDrop", ByCount, 1, 0, nullptr},
           &g_methods.VideoPlayer_set_skipOnDrop),
    Hooked({CommonRendering, "qvapp.Game.Common.Rendering", "RuntimeRendererFeaturesAccess", "SetBlur", ByCount, 3, 0,
            nullptr},
           HookRow::RuntimeRendererFeaturesAccess_SetBlur),
    Hooked({FmodUnity, "FMOD", "System", "setDSPBufferSize", ByCount, 2, 0, nullptr},
           HookRow::FMOD_System_setDSPBufferSize),
    Hooked({UniversalRP, "UnityEngine.Rendering.Universal", "UniversalRenderer", "CreateRenderGraphTexture",
            ByParamFragment, 6, 1, "RenderTextureDescriptor"},
           HookRow::UniversalRenderer_CreateRenderGraphTexture),
    Hooked({Game, "qvapp.Game.Scenes", "GameScene", "OnDestroy", ByCount, 0, 0, nullptr}, HookRow::GameScene_OnDestroy),
    Hooked({Game, "qvapp.Game.Scenes", "GameScene", "Update", ByCount, 0, 0, nullptr}, HookRow::GameScene_Update),
    Hooked({Game, "qvapp.Game.UI", "C2DVideoPlayer", "OnDestroy", ByCount, 0, 0, nullptr},
           HookRow::C2DVideoPlayer_OnDestroy),
    Hooked({Game, "qvapp.Game.UI", "GenericMeshVideoPlayer", "OnDestroy", ByCount, 0, 0, nullptr},
           HookRow::GenericMeshVideoPlayer_OnDestroy),
    Hooked({Game, "", "JudgementLineMeshEffect", "OnDisable", ByCount, 0, 0, nullptr},
           HookRow::JudgementLineMeshEffect_OnDisable),
};
const size_t kResolveOrderSize = sizeof kResolveOrder / sizeof kResolveOrder[0];

// Install order. "always" rows have no standalone condition.
const HookTableRow kHookTable[] = {
    {HookRow::InputManager_Update, "InputManager.Update", nullptr, nullptr, nullptr,
     Detour(&InputManager_Update_Detour)},
    // The game's parameter types choose the detour.
    {HookRow::InputManager_OnInputSystemEvent, "InputManager.OnInputSystemEvent", nullptr, nullptr, nullptr, nullptr,
     &InputManager_OnInputSystemEvent_DetourFor},
    {HookRow::InputSystem_Update, "InputSystem.Update", &InputSystemUpdateStandalone, nullptr,
     &InputSystemUpdateHost, Detour(&InputSystem_Update_Detour)},
    {HookRow::Physics_SyncTransforms, "Physics.SyncTransforms", &PhysicsLayerOn, nullptr, nullptr,
     Detour(&Physics_SyncTransforms_Detour)},
    {HookRow::Physics_RaycastNonAlloc, "Physics.RaycastNonAlloc(Ray,...)", &PhysicsLayerOn, nullptr, nullptr,
     Detour(&Physics_RaycastNonAlloc_Detour)},
    {HookRow::Camera_ScreenPointToRay, "Camera.ScreenPointToRay(Vector3)", &PhysicsLayerOn, nullptr, nullptr,
     Detour(&Camera_ScreenPointToRay_Detour)},
    {HookRow::Cursor_set_visible, "Cursor.set_visible", &CursorLayerOn, nullptr, nullptr,
     Detour(&Cursor_set_visible_Detour)},
    {HookRow::Cursor_set_lockState, "Cursor.set_lockState", &CursorLayerOn, nullptr, nullptr,
     Detour(&Cursor_set_lockState_Detour)},
    {HookRow::Display_get_main, "Display.get_main", &DisplayCacheLayerOn, nullptr, nullptr,
     Detour(&Display_get_main_Detour)},
    {HookRow::Display_get_systemWidth, "Display.get_systemWidth", &DisplayCacheLayerOn, nullptr, nullptr,
     Detour(&Display_get_systemWidth_Detour)},
    {HookRow::Display_get_systemHeight, "Display.get_systemHeight", &DisplayCacheLayerOn, nullptr, nullptr,
     Detour(&Display_get_systemHeight_Detour)},
    {HookRow::Screen_get_width, "Screen.get_width", &DisplayCacheLayerOn, nullptr, nullptr,
     Detour(&Screen_get_width_Detour)},
    {HookRow::Screen_get_height, "Screen.get_height", &DisplayCacheLayerOn, nullptr, nullptr,
     Detour(&Screen_get_height_Detour)},
    {HookRow::Application_get_platform, "Application.get_platform", &DisplayCacheLayerOn, nullptr, nullptr,
     Detour(&Application_get_platform_Detour)},
    {HookRow::Transform_get_position, "Transform.get_position", &VisualBatchLayerOn, nullptr, nullptr,
     Detour(&Transform_get_position_Detour)},
    {HookRow::Transform_get_localPosition, "Transform.get_localPosition", &VisualBatchLayerOn, nullptr, nullptr,
     Detour(&Transform_get_localPosition_Detour)},
    {HookRow::Transform_set_localPosition, "Transform.set_localPosition", &VisualBatchLayerOn, nullptr, nullptr,
     Detour(&Transform_set_localPosition_Detour)},
    {HookRow::Material_SetFloat, "Material.SetFloat(int,float)", &VisualBatchLayerOn, nullptr, nullptr,
     Detour(&Material_SetFloat_Detour)},
    {HookRow::Material_SetTextureOffset, "Material.SetTextureOffset(int,Vector2)", &VisualBatchLayerOn, nullptr,
     nullptr, Detour(&Material_SetTextureOffset_Detour)},
    {HookRow::Material_set_color, "Material.set_color", &VisualBatchLayerOn, nullptr, nullptr,
     Detour(&Material_set_color_Detour)},
    {HookRow::Component_get_transform, "Component.get_transform", &VisualBatchLayerOn, nullptr, nullptr,
     Detour(&Component_get_transform_Detour)},
    {HookRow::GameScene_OnDestroy, "GameScene.OnDestroy", &SceneTeardownLayersOn, nullptr, nullptr,
     Detour(&GameScene_OnDestroy_Detour)},
    {HookRow::GameScene_Update, "GameScene.Update", &KeywordLayerOn, &KeywordCoreFound, nullptr,
     Detour(&GameScene_Update_Detour)},
    {HookRow::Material_DisableKeyword, "Material.DisableKeyword(LocalKeyword)", &KeywordLayerOn, &KeywordCoreFound,
     nullptr, Detour(&Material_DisableKeyword_Detour)},
    {HookRow::Material_EnableKeyword, "Material.EnableKeyword(LocalKeyword)", &KeywordLayerOn, &KeywordCoreFound,
     nullptr, Detour(&Material_EnableKeyword_Detour)},
    {HookRow::Material_SetKeyword, "Material.SetKeyword(LocalKeyword,bool)", &KeywordLayerOn, &KeywordCoreFound,
     nullptr, Detour(&Material_SetKeyword_Detour)},
    {HookRow::Material_IsKeywordEnabled, "Material.IsKeywordEnabled(LocalKeyword)", &KeywordLayerOn,
     &KeywordCoreFound, nullptr, Detour(&Material_IsKeywordEnabled_Detour)},
    {HookRow::Material_set_shader, "Material.set_shader", &KeywordLayerOn, &KeywordCoreFound, nullptr,
     Detour(&Material_set_shader_Detour)},
    {HookRow::UniversalRenderer_CreateRenderGraphTexture,
     "UniversalRenderer.CreateRenderGraphTexture(RenderTextureDescriptor)", &VfxScalingOn,
     &vfx_descriptor_layout_ready, nullptr, nullptr, &UniversalRenderer_CreateRenderGraphTexture_DetourFor},
    {HookRow::VideoPlayer_set_targetTexture, "VideoPlayer.set_targetTexture", &VideoLayerOn, nullptr, nullptr,
     Detour(&VideoPlayer_set_targetTexture_Detour)},
    {HookRow::VideoPlayer_Prepare, "VideoPlayer.Prepare", &VideoLayerOn, nullptr, nullptr,
     Detour(&VideoPlayer_Prepare_Detour)},
    {HookRow::VideoPlayer_Play, "VideoPlayer.Play", &VideoLayerOn, nullptr, nullptr, Detour(&VideoPlayer_Play_Detour)},
    {HookRow::RuntimeRendererFeaturesAccess_SetBlur, "RuntimeRendererFeaturesAccess.SetBlur", &BlurDowngradeOn,
     nullptr, nullptr, Detour(&RuntimeRendererFeaturesAccess_SetBlur_Detour)},
    {HookRow::C2DVideoPlayer_OnDestroy, "C2DVideoPlayer.OnDestroy", &RtLeakLayerOn, &C2DReaperReady, nullptr,
     Detour(&C2DVideoPlayer_OnDestroy_Detour)},
    {HookRow::GenericMeshVideoPlayer_OnDestroy, "GenericMeshVideoPlayer.OnDestroy", &RtLeakLayerOn, &MeshReaperReady,
     nullptr, Detour(&GenericMeshVideoPlayer_OnDestroy_Detour)},
    {HookRow::JudgementLineMeshEffect_OnDisable, "JudgementLineMeshEffect.OnDisable", &RtLeakLayerOn,
     &JudgementReaperReady, nullptr, Detour(&JudgementLineMeshEffect_OnDisable_Detour)},
    // Installed whenever found: its settings are read per call.
    {HookRow::FMOD_System_setDSPBufferSize, "FMOD.System.setDSPBufferSize", nullptr, nullptr, nullptr,
     Detour(&FMOD_System_setDSPBufferSize_Detour)},
};
const size_t kHookTableSize = sizeof kHookTable / sizeof kHookTable[0];
