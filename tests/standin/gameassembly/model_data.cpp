// The stand-in game's managed world as data. Extend it by adding rows: a
// class row, its field rows (offsets include the 16-byte object header, as
// the runtime reports them for reference types and boxed values), and its
// method rows (a new compiled method also needs an id in standin_api.h and a
// function in methods.cpp).
#include "model.h"

namespace standin {

const ImageDef kImages[] = {
    {"mscorlib.dll"},
    {"UnityEngine.CoreModule.dll"},
    {"UnityEngine.PhysicsModule.dll"},
    {"Unity.InputSystem.dll"},
    {"Game.Input.dll"},
    {"Game.dll"},
    {"UnityEngine.VideoModule.dll"},
    {"Game.Common.Rendering.dll"},
    {"FMODUnity.dll"},
    {"Unity.RenderPipelines.Universal.Runtime.dll"},
};
const size_t kImageCount = sizeof kImages / sizeof kImages[0];

#define CORE "UnityEngine.CoreModule.dll"
#define URP "Unity.RenderPipelines.Universal.Runtime.dll"

const ClassDef kClasses[] = {
    // image, namespace, name, type code, value size, array element size
    {"mscorlib.dll", "System", "Object", T_OBJECT, 0x10, 8},
    {"mscorlib.dll", "System", "String", T_STRING, 0x14, 8},
    {"mscorlib.dll", "System", "Void", T_VOID, 0, 0},
    {"mscorlib.dll", "System", "Boolean", T_BOOL, 1, 1},
    {"mscorlib.dll", "System", "Int32", T_I4, 4, 4},
    {"mscorlib.dll", "System", "UInt32", T_U4, 4, 4},
    {"mscorlib.dll", "System", "Int64", T_I8, 8, 8},
    {"mscorlib.dll", "System", "Single", T_R4, 4, 4},
    {"mscorlib.dll", "System", "Double", T_R8, 8, 8},
    {"mscorlib.dll", "System", "IntPtr", T_I, 8, 8},
    {"mscorlib.dll", "System", "TimeSpan", T_VALUETYPE, 8, 8},
    {"mscorlib.dll", "System.Threading", "Thread", T_CLASS, 0x40, 8},
    {"mscorlib.dll", "System.Threading", "ManualResetEventSlim", T_CLASS, 0x30, 8},

    {CORE, "UnityEngine", "Object", T_CLASS, 0x18, 8},
    {CORE, "UnityEngine", "Component", T_CLASS, 0x18, 8},
    {CORE, "UnityEngine", "Behaviour", T_CLASS, 0x18, 8},
    {CORE, "UnityEngine", "MonoBehaviour", T_CLASS, 0x18, 8},
    {CORE, "UnityEngine", "Transform", T_CLASS, 0x18, 8},
    {CORE, "UnityEngine", "Camera", T_CLASS, 0x18, 8},
    {CORE, "UnityEngine", "Material", T_CLASS, 0x18, 8},
    {CORE, "UnityEngine", "Shader", T_CLASS, 0x18, 8},
    {CORE, "UnityEngine", "Texture", T_CLASS, 0x18, 8},
    {CORE, "UnityEngine", "Texture2D", T_CLASS, 0x18, 8},
    {CORE, "UnityEngine", "RenderTexture", T_CLASS, 0x18, 8},
    {CORE, "UnityEngine", "CustomRenderTexture", T_CLASS, 0x18, 8},
    {CORE, "UnityEngine", "Cursor", T_CLASS, 0x10, 8},
    {CORE, "UnityEngine", "Display", T_CLASS, 0x18, 8},
    {CORE, "UnityEngine", "Screen", T_CLASS, 0x10, 8},
    {CORE, "UnityEngine", "Application", T_CLASS, 0x10, 8},
    {CORE, "UnityEngine", "Vector2", T_VALUETYPE, 8, 8},
    {CORE, "UnityEngine", "Vector3", T_VALUETYPE, 12, 12},
    {CORE, "UnityEngine", "Color", T_VALUETYPE, 16, 16},
    {CORE, "UnityEngine", "Ray", T_VALUETYPE, 24, 24},
    {CORE, "UnityEngine", "CursorMode", T_VALUETYPE, 4, 4},
    {CORE, "UnityEngine", "RuntimePlatform", T_VALUETYPE, 4, 4},
    {CORE, "UnityEngine", "FilterMode", T_VALUETYPE, 4, 4},
    {CORE, "UnityEngine", "TextureWrapMode", T_VALUETYPE, 4, 4},
    {CORE, "UnityEngine", "RenderTextureDescriptor", T_VALUETYPE, 52, 52},
    {CORE, "UnityEngine.Rendering", "LocalKeyword", T_VALUETYPE, 24, 24},

    {"UnityEngine.PhysicsModule.dll", "UnityEngine", "Physics", T_CLASS, 0x10, 8},
    {"UnityEngine.PhysicsModule.dll", "UnityEngine", "RaycastHit", T_VALUETYPE, 44, 44},

    {"Unity.InputSystem.dll", "UnityEngine.InputSystem", "InputSystem", T_CLASS, 0x10, 8},
    {"Unity.InputSystem.dll", "UnityEngine.InputSystem", "InputDevice", T_CLASS, 0x40, 8},

    {"Game.Input.dll", "qvapp.Game.Input", "InputManager", T_CLASS, 0x28, 8},
    {"Game.Input.dll", "qvapp.Game.Input", "InputEvent", T_VALUETYPE, 40, 40},
    {"Game.Input.dll", "qvapp.Game.Input", "InputEventType", T_VALUETYPE, 4, 4},
    {"Game.Input.dll", "qvapp.Game.Input", "RingBuffer`1", T_CLASS, 0x20, 8},

    {"Game.dll", "qvapp.Game.Scenes", "GameScene", T_CLASS, 0x30, 8},
    {"Game.dll", "qvapp.Game.Audio", "AudioClockTracker", T_CLASS, 0x40, 8},
    {"Game.dll", "qvapp.Game.Audio", "AudioClockSource", T_CLASS, 0x20, 8},
    {"Game.dll", "qvapp.Game.Audio", "AudioStreamHandle", T_CLASS, 0x18, 8},
    {"Game.dll", "qvapp.Game.UI", "C2DVideoPlayer", T_CLASS, 0x40, 8},
    {"Game.dll", "qvapp.Game.UI", "GenericMeshVideoPlayer", T_CLASS, 0x28, 8},
    {"Game.dll", "", "JudgementLineMeshEffect", T_CLASS, 0x30, 8},

    {"UnityEngine.VideoModule.dll", "UnityEngine.Video", "VideoPlayer", T_CLASS, 0x18, 8},

    {"Game.Common.Rendering.dll", "qvapp.Game.Common.Rendering", "RuntimeRendererFeaturesAccess", T_CLASS, 0x18, 8},

    {"FMODUnity.dll", "FMOD", "System", T_CLASS, 0x18, 8},
    {"FMODUnity.dll", "FMOD", "RESULT", T_VALUETYPE, 4, 4},

    {URP, "UnityEngine.Rendering.Universal", "UniversalRenderer", T_CLASS, 0x40, 8},
    {URP, "UnityEngine.Rendering.RenderGraphModule", "RenderGraph", T_CLASS, 0x40, 8},
    {URP, "UnityEngine.Rendering.RenderGraphModule", "TextureDesc", T_VALUETYPE, 64, 64},
    {URP, "UnityEngine.Rendering.RenderGraphModule", "TextureHandle", T_VALUETYPE, 16, 16},
};
const size_t kClassCount = sizeof kClasses / sizeof kClasses[0];

#define ENUM_VALUE(klass) {klass, "value__", T_I4, "System.Int32", 0x10, F_ENUM_VALUE, 0}
#define ENUM_CONST(klass, name, value) {klass, name, T_VALUETYPE, klass, 0, F_CONST, value}
#define RT "UnityEngine.RenderTexture"

const FieldDef kFields[] = {
    // owner, name, type code, class (or element class), offset, flags, static value
    {"UnityEngine.Object", "m_CachedPtr", T_I, "System.IntPtr", 0x10, F_PRIVATE, 0},
    {"UnityEngine.Object", "OffsetOfInstanceIDInCPlusPlusObject", T_I4, "System.Int32", 0, F_PRIVATE | F_STATIC, 8},

    {"UnityEngine.Vector2", "x", T_R4, "System.Single", 0x10, F_PUBLIC, 0},
    {"UnityEngine.Vector2", "y", T_R4, "System.Single", 0x14, F_PUBLIC, 0},
    {"UnityEngine.Vector3", "x", T_R4, "System.Single", 0x10, F_PUBLIC, 0},
    {"UnityEngine.Vector3", "y", T_R4, "System.Single", 0x14, F_PUBLIC, 0},
    {"UnityEngine.Vector3", "z", T_R4, "System.Single", 0x18, F_PUBLIC, 0},
    {"UnityEngine.Color", "r", T_R4, "System.Single", 0x10, F_PUBLIC, 0},
    {"UnityEngine.Color", "g", T_R4, "System.Single", 0x14, F_PUBLIC, 0},
    {"UnityEngine.Color", "b", T_R4, "System.Single", 0x18, F_PUBLIC, 0},
    {"UnityEngine.Color", "a", T_R4, "System.Single", 0x1C, F_PUBLIC, 0},
    {"UnityEngine.Ray", "m_Origin", T_VALUETYPE, "UnityEngine.Vector3", 0x10, F_PRIVATE, 0},
    {"UnityEngine.Ray", "m_Direction", T_VALUETYPE, "UnityEngine.Vector3", 0x1C, F_PRIVATE, 0},

    ENUM_VALUE("UnityEngine.CursorMode"),
    ENUM_CONST("UnityEngine.CursorMode", "None", 0),
    ENUM_CONST("UnityEngine.CursorMode", "Locked", 1),
    ENUM_CONST("UnityEngine.CursorMode", "Confined", 2),

    {"UnityEngine.RenderTextureDescriptor", "<width>k__BackingField", T_I4, "System.Int32", 0x10, F_PRIVATE, 0},
    {"UnityEngine.RenderTextureDescriptor", "<height>k__BackingField", T_I4, "System.Int32", 0x14, F_PRIVATE, 0},
    {"UnityEngine.RenderTextureDescriptor", "<msaaSamples>k__BackingField", T_I4, "System.Int32", 0x18, F_PRIVATE, 0},
    {"UnityEngine.RenderTextureDescriptor", "<volumeDepth>k__BackingField", T_I4, "System.Int32", 0x1C, F_PRIVATE, 0},
    {"UnityEngine.RenderTextureDescriptor", "<mipCount>k__BackingField", T_I4, "System.Int32", 0x20, F_PRIVATE, 0},
    {"UnityEngine.RenderTextureDescriptor", "_graphicsFormat", T_I4, "System.Int32", 0x24, F_PRIVATE, 0},
    {"UnityEngine.RenderTextureDescriptor", "_stencilFormat", T_I4, "System.Int32", 0x28, F_PRIVATE, 0},
    {"UnityEngine.RenderTextureDescriptor", "_depthStencilFormat", T_I4, "System.Int32", 0x2C, F_PRIVATE, 0},
    {"UnityEngine.RenderTextureDescriptor", "<dimension>k__BackingField", T_I4, "System.Int32", 0x30, F_PRIVATE, 0},
    {"UnityEngine.RenderTextureDescriptor", "<shadowSamplingMode>k__BackingField", T_I4, "System.Int32", 0x34, F_PRIVATE, 0},
    {"UnityEngine.RenderTextureDescriptor", "<vrUsage>k__BackingField", T_I4, "System.Int32", 0x38, F_PRIVATE, 0},
    {"UnityEngine.RenderTextureDescriptor", "_flags", T_I4, "System.Int32", 0x3C, F_PRIVATE, 0},
    {"UnityEngine.RenderTextureDescriptor", "<memoryless>k__BackingField", T_I4, "System.Int32", 0x40, F_PRIVATE, 0},

    {"qvapp.Game.Input.InputManager", "inputEventRingBuffer", T_CLASS, "qvapp.Game.Input.RingBuffer`1", 0x18, F_PRIVATE, 0},
    {"qvapp.Game.Input.InputManager", "currentLockMode", T_VALUETYPE, "UnityEngine.CursorMode", 0x20, F_PRIVATE, 0},
    {"qvapp.Game.Input.InputManager", "isFocused", T_BOOL, "System.Boolean", 0x24, F_PRIVATE, 0},
    {"qvapp.Game.Input.InputManager", "instance", T_CLASS, "qvapp.Game.Input.InputManager", 0, F_PRIVATE | F_STATIC, 0},

    {"qvapp.Game.Input.RingBuffer`1", "DefaultCapacity", T_I4, "System.Int32", 0, F_CONST, 64},
    {"qvapp.Game.Input.RingBuffer`1", "buffer", T_SZARRAY, "qvapp.Game.Input.InputEvent", 0x10, F_PRIVATE, 0},
    {"qvapp.Game.Input.RingBuffer`1", "writeIndex", T_I4, "System.Int32", 0x18, F_PRIVATE, 0},
    {"qvapp.Game.Input.RingBuffer`1", "readIndex", T_I4, "System.Int32", 0x1C, F_PRIVATE, 0},

    {"qvapp.Game.Input.InputEvent", "TargetDevice", T_CLASS, "UnityEngine.InputSystem.InputDevice", 0x10, F_PUBLIC, 0},
    {"qvapp.Game.Input.InputEvent", "StopwatchTime", T_R8, "System.Double", 0x18, F_PUBLIC, 0},
    {"qvapp.Game.Input.InputEvent", "EventType", T_VALUETYPE, "qvapp.Game.Input.InputEventType", 0x20, F_PUBLIC, 0},
    {"qvapp.Game.Input.InputEvent", "Vector2Value", T_VALUETYPE, "UnityEngine.Vector2", 0x24, F_PUBLIC, 0},
    {"qvapp.Game.Input.InputEvent", "DeltaVector2Value", T_VALUETYPE, "UnityEngine.Vector2", 0x2C, F_PUBLIC, 0},
    {"qvapp.Game.Input.InputEvent", "IsReplayed", T_BOOL, "System.Boolean", 0x34, F_PUBLIC, 0},

    ENUM_VALUE("qvapp.Game.Input.InputEventType"),
    ENUM_CONST("qvapp.Game.Input.InputEventType", "None", 0),
    ENUM_CONST("qvapp.Game.Input.InputEventType", "KeyDown", 1),
    ENUM_CONST("qvapp.Game.Input.InputEventType", "KeyUp", 2),
    ENUM_CONST("qvapp.Game.Input.InputEventType", "MousePosition", 3),
    ENUM_CONST("qvapp.Game.Input.InputEventType", "MouseButton", 4),
    ENUM_CONST("qvapp.Game.Input.InputEventType", "Scroll", 5),

    {"qvapp.Game.Scenes.GameScene", "Current", T_CLASS, "qvapp.Game.Scenes.GameScene", 0, F_PUBLIC | F_STATIC, 0},
    {"qvapp.Game.Scenes.GameScene", "sceneCamera", T_CLASS, "UnityEngine.Camera", 0x18, F_PRIVATE, 0},
    {"qvapp.Game.Scenes.GameScene", "audioClock", T_CLASS, "qvapp.Game.Audio.AudioClockTracker", 0x20, F_PRIVATE, 0},
    {"qvapp.Game.Scenes.GameScene", "isPaused", T_BOOL, "System.Boolean", 0x28, F_PRIVATE, 0},

    {"qvapp.Game.Audio.AudioClockTracker", "clockThread", T_CLASS, "System.Threading.Thread", 0x10, F_PRIVATE, 0},
    {"qvapp.Game.Audio.AudioClockTracker", "wakeEvent", T_CLASS, "System.Threading.ManualResetEventSlim", 0x18, F_PRIVATE, 0},
    {"qvapp.Game.Audio.AudioClockTracker", "isRunning", T_BOOL, "System.Boolean", 0x20, F_PRIVATE, 0},
    {"qvapp.Game.Audio.AudioClockTracker", "source", T_CLASS, "qvapp.Game.Audio.AudioClockSource", 0x28, F_PRIVATE, 0},
    {"qvapp.Game.Audio.AudioClockTracker", "owner", T_CLASS, "qvapp.Game.Scenes.GameScene", 0x30, F_PRIVATE, 0},
    {"qvapp.Game.Audio.AudioClockTracker", "startTime", T_R8, "System.Double", 0x38, F_PRIVATE, 0},
    {"qvapp.Game.Audio.AudioClockSource", "handle", T_CLASS, "qvapp.Game.Audio.AudioStreamHandle", 0x10, F_PRIVATE, 0},
    {"qvapp.Game.Audio.AudioClockSource", "sampleRate", T_I4, "System.Int32", 0x18, F_PRIVATE, 0},
    {"qvapp.Game.Audio.AudioStreamHandle", "nativeHandle", T_I, "System.IntPtr", 0x10, F_PRIVATE, 0},

    {"qvapp.Game.UI.C2DVideoPlayer", "s_lastTexture", T_CLASS, RT, 0, F_PRIVATE | F_STATIC, 0},
    {"qvapp.Game.UI.C2DVideoPlayer", "videoPlayer", T_CLASS, "UnityEngine.Video.VideoPlayer", 0x18, F_PRIVATE, 0},
    {"qvapp.Game.UI.C2DVideoPlayer", "renderTexture", T_CLASS, RT, 0x20, F_PRIVATE, 0},
    {"qvapp.Game.UI.C2DVideoPlayer", "coverTexture", T_CLASS, "UnityEngine.Texture2D", 0x28, F_PRIVATE, 0},
    {"qvapp.Game.UI.C2DVideoPlayer", "blurTexture", T_CLASS, RT, 0x30, F_PRIVATE, 0},
    {"qvapp.Game.UI.C2DVideoPlayer", "customTexture", T_CLASS, "UnityEngine.CustomRenderTexture", 0x38, F_PRIVATE, 0},
    {"qvapp.Game.UI.GenericMeshVideoPlayer", "videoPlayer", T_CLASS, "UnityEngine.Video.VideoPlayer", 0x18, F_PRIVATE, 0},
    {"qvapp.Game.UI.GenericMeshVideoPlayer", "targetTexture", T_CLASS, RT, 0x20, F_PRIVATE, 0},
    {"JudgementLineMeshEffect", "lineTexture", T_CLASS, RT, 0x18, F_PRIVATE, 0},
    {"JudgementLineMeshEffect", "glowTexture", T_CLASS, RT, 0x20, F_PRIVATE, 0},
    {"JudgementLineMeshEffect", "material", T_CLASS, "UnityEngine.Material", 0x28, F_PRIVATE, 0},

    {"System.Threading.Thread", "m_ManagedThreadId", T_I4, "System.Int32", 0x10, F_PRIVATE, 0},
    {"System.Threading.ManualResetEventSlim", "m_combinedState", T_I4, "System.Int32", 0x10, F_PRIVATE, 0},
};
const size_t kFieldCount = sizeof kFields / sizeof kFields[0];

#define VOID "System.Void"
#define BOOL "System.Boolean"
#define INT "System.Int32"
#define RG "UnityEngine.Rendering.RenderGraphModule."
#define KW "UnityEngine.Rendering.LocalKeyword&"

// Overloads of one name are listed in the order the runtime's iterator
// yields them; the ones a lookup must skip come first.
const MethodDef kMethods[] = {
    {"qvapp.Game.Input.InputManager", "Update", "", VOID, SM_InputManager_Update},
    {"qvapp.Game.Input.InputManager", "OnInputSystemEvent",
     "qvapp.Game.Input.InputEvent&,UnityEngine.InputSystem.InputDevice", VOID, SM_InputManager_OnInputSystemEvent},
    {"qvapp.Game.Input.InputManager", "get_CursorLockMode", "", "UnityEngine.CursorMode", SM_InputManager_get_CursorLockMode},
    {"UnityEngine.InputSystem.InputSystem", "Update", "", VOID, SM_InputSystem_Update},

    {"UnityEngine.Physics", "SyncTransforms", "", VOID, SM_Physics_SyncTransforms},
    {"UnityEngine.Physics", "RaycastNonAlloc", "UnityEngine.Vector3,UnityEngine.Vector3,UnityEngine.RaycastHit[],System.Single",
     INT, SM_Physics_RaycastNonAlloc_Vector3},
    {"UnityEngine.Physics", "RaycastNonAlloc", "UnityEngine.Ray,UnityEngine.RaycastHit[],System.Single,System.Int32", INT,
     SM_Physics_RaycastNonAlloc_Ray},
    {"UnityEngine.Camera", "ScreenPointToRay", "UnityEngine.Vector3,UnityEngine.Camera.MonoOrStereoscopicEye",
     "UnityEngine.Ray", SM_Camera_ScreenPointToRay_Eye},
    {"UnityEngine.Camera", "ScreenPointToRay", "UnityEngine.Vector3", "UnityEngine.Ray", SM_Camera_ScreenPointToRay},

    {"UnityEngine.Cursor", "get_visible", "", BOOL, SM_Cursor_get_visible},
    {"UnityEngine.Cursor", "set_visible", BOOL, VOID, SM_Cursor_set_visible},
    {"UnityEngine.Cursor", "get_lockState", "", "UnityEngine.CursorMode", SM_Cursor_get_lockState},
    {"UnityEngine.Cursor", "set_lockState", "UnityEngine.CursorMode", VOID, SM_Cursor_set_lockState},
    {"UnityEngine.Display", "get_main", "", "UnityEngine.Display", SM_Display_get_main},
    {"UnityEngine.Display", "get_systemWidth", "", INT, SM_Display_get_systemWidth},
    {"UnityEngine.Display", "get_systemHeight", "", INT, SM_Display_get_systemHeight},
    {"UnityEngine.Screen", "get_width", "", INT, SM_Screen_get_width},
    {"UnityEngine.Screen", "get_height", "", INT, SM_Screen_get_height},
    {"UnityEngine.Application", "get_platform", "", "UnityEngine.RuntimePlatform", SM_Application_get_platform},
    {"UnityEngine.Application", "get_isFocused", "", BOOL, SM_Application_get_isFocused},

    {"UnityEngine.Transform", "get_position", "", "UnityEngine.Vector3", SM_Transform_get_position},
    {"UnityEngine.Transform", "get_localPosition", "", "UnityEngine.Vector3", SM_Transform_get_localPosition},
    {"UnityEngine.Transform", "set_localPosition", "UnityEngine.Vector3", VOID, SM_Transform_set_localPosition},
    {"UnityEngine.Material", "SetFloat", "System.String,System.Single", VOID, SM_Material_SetFloat_String},
    {"UnityEngine.Material", "SetFloat", "System.Int32,System.Single", VOID, SM_Material_SetFloat_Int},
    {"UnityEngine.Material", "SetTextureOffset", "System.String,UnityEngine.Vector2", VOID, SM_Material_SetTextureOffset_String},
    {"UnityEngine.Material", "SetTextureOffset", "System.Int32,UnityEngine.Vector2", VOID, SM_Material_SetTextureOffset_Int},
    {"UnityEngine.Material", "set_color", "UnityEngine.Color", VOID, SM_Material_set_color},
    {"UnityEngine.Material", "DisableKeyword", "System.String", VOID, SM_Material_DisableKeyword_String},
    {"UnityEngine.Material", "DisableKeyword", KW, VOID, SM_Material_DisableKeyword_Local},
    {"UnityEngine.Material", "EnableKeyword", "System.String", VOID, SM_Material_EnableKeyword_String},
    {"UnityEngine.Material", "EnableKeyword", KW, VOID, SM_Material_EnableKeyword_Local},
    {"UnityEngine.Material", "SetKeyword", KW ",System.Boolean", VOID, SM_Material_SetKeyword},
    {"UnityEngine.Material", "IsKeywordEnabled", "System.String", BOOL, SM_Material_IsKeywordEnabled_String},
    {"UnityEngine.Material", "IsKeywordEnabled", KW, BOOL, SM_Material_IsKeywordEnabled_Local},
    {"UnityEngine.Material", "set_shader", "UnityEngine.Shader", VOID, SM_Material_set_shader},
    {"UnityEngine.Component", "get_transform", "", "UnityEngine.Transform", SM_Component_get_transform},
    {"UnityEngine.Object", "Destroy", "UnityEngine.Object", VOID, SM_Object_Destroy},
    {"UnityEngine.RenderTexture", "get_width", "", INT, SM_RenderTexture_get_width},
    {"UnityEngine.RenderTexture", "set_width", INT, VOID, SM_RenderTexture_set_width},
    {"UnityEngine.RenderTexture", "get_height", "", INT, SM_RenderTexture_get_height},
    {"UnityEngine.RenderTexture", "set_height", INT, VOID, SM_RenderTexture_set_height},
    {"UnityEngine.RenderTexture", "Release", "", VOID, SM_RenderTexture_Release},

    {"UnityEngine.Video.VideoPlayer", "set_targetTexture", RT, VOID, SM_VideoPlayer_set_targetTexture},
    {"UnityEngine.Video.VideoPlayer", "Prepare", "", VOID, SM_VideoPlayer_Prepare},
    {"UnityEngine.Video.VideoPlayer", "Play", "", VOID, SM_VideoPlayer_Play},
    {"UnityEngine.Video.VideoPlayer", "get_skipOnDrop", "", BOOL, SM_VideoPlayer_get_skipOnDrop},
    {"UnityEngine.Video.VideoPlayer", "set_skipOnDrop", BOOL, VOID, SM_VideoPlayer_set_skipOnDrop},
    {"qvapp.Game.Common.Rendering.RuntimeRendererFeaturesAccess", "SetBlur", "System.Boolean,System.Single,System.Boolean",
     VOID, SM_RuntimeRendererFeaturesAccess_SetBlur},
    {"FMOD.System", "setDSPBufferSize", "System.UInt32,System.Int32", "FMOD.RESULT", SM_FMOD_System_setDSPBufferSize},
    {"UnityEngine.Rendering.Universal.UniversalRenderer", "CreateRenderGraphTexture",
     RG "RenderGraph," RG "TextureDesc,System.String,System.Boolean,UnityEngine.FilterMode,UnityEngine.TextureWrapMode",
     RG "TextureHandle", SM_UniversalRenderer_CreateRenderGraphTexture_TextureDesc},
    {"UnityEngine.Rendering.Universal.UniversalRenderer", "CreateRenderGraphTexture",
     RG "RenderGraph,UnityEngine.RenderTextureDescriptor,System.String,System.Boolean,UnityEngine.FilterMode,UnityEngine.TextureWrapMode",
     RG "TextureHandle", SM_UniversalRenderer_CreateRenderGraphTexture_Descriptor},

    {"qvapp.Game.Scenes.GameScene", "OnDestroy", "", VOID, SM_GameScene_OnDestroy},
    {"qvapp.Game.Scenes.GameScene", "Update", "", VOID, SM_GameScene_Update},
    {"qvapp.Game.UI.C2DVideoPlayer", "OnDestroy", "", VOID, SM_C2DVideoPlayer_OnDestroy},
    {"qvapp.Game.UI.GenericMeshVideoPlayer", "OnDestroy", "", VOID, SM_GenericMeshVideoPlayer_OnDestroy},
    {"JudgementLineMeshEffect", "OnDisable", "", VOID, SM_JudgementLineMeshEffect_OnDisable},
    {"qvapp.Game.Audio.AudioStreamHandle", "Dispose", "", VOID, SM_AudioStreamHandle_Dispose},

    {"System.Threading.ManualResetEventSlim", "Set", "", VOID, SM_ManualResetEventSlim_Set},
    {"System.Threading.Thread", "Join", "System.TimeSpan", BOOL, SM_Thread_Join_TimeSpan},
    {"System.Threading.Thread", "Join", INT, BOOL, SM_Thread_Join_Int},
    {"System.Threading.Thread", "Join", "", VOID, SM_Thread_Join},
};
const size_t kMethodCount = sizeof kMethods / sizeof kMethods[0];

}  // namespace standin
