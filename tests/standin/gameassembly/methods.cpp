// The stand-in's compiled managed methods, in the IL2CPP native calling form:
// managed arguments in order (instance first), a value-type result larger
// than 8 bytes through a caller buffer passed first, the method-info pointer
// last. Each one records its call before doing anything else, so that at
// least a call instruction precedes any return and an inline hook fits; each
// is noinline with a body of its own (the id differs), and the module links
// without identical-code folding.
//
// Layout facts the "compiled" code relies on are constants here, as they
// would be in code compiled ahead of time; the reflected model says the same.
#include <windows.h>

#include <cstring>
#include <type_traits>

#include "model.h"

namespace standin {

StandinCallRecord g_calls[SM_COUNT];

void ClearCalls() { std::memset(g_calls, 0, sizeof g_calls); }

void Spin(int64_t us) {
    if (us <= 0) return;
    LARGE_INTEGER frequency, start, now;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    const int64_t ticks = us * frequency.QuadPart / 1000000;
    do {
        QueryPerformanceCounter(&now);
    } while (now.QuadPart - start.QuadPart < ticks);
}

namespace {

using MI = const void*;
struct Vector2 {
    float x, y;
};
struct Vector3 {
    float x, y, z;
};
struct Ray {
    Vector3 origin, direction;
};
struct Color {
    float r, g, b, a;
};

template <class T>
uint64_t Bits(T value) {
    if constexpr (std::is_pointer_v<T>) {
        return reinterpret_cast<uintptr_t>(value);
    } else if constexpr (std::is_same_v<T, float>) {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    } else if constexpr (std::is_same_v<T, double>) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    } else if constexpr (std::is_same_v<T, Vector2>) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    } else if constexpr (std::is_signed_v<T>) {
        return static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
    } else {
        return static_cast<uint64_t>(value);
    }
}

template <class... A>
__attribute__((noinline)) StandinCallRecord& Rec(int id, A... args) {
    StandinCallRecord& record = g_calls[id];
    const uint64_t values[] = {Bits(args)..., 0};
    record.count += 1;
    record.arg_count = sizeof...(A);
    for (size_t i = 0; i < sizeof...(A) && i < 8; ++i) record.args[i] = values[i];
    return record;
}

template <class T>
T& At(void* object, int offset) {
    return *reinterpret_cast<T*>(static_cast<char*>(object) + offset);
}

#define METHOD static __attribute__((noinline, used))

// Engine-side storage of the stand-in's objects (not managed fields).
constexpr int kCachedPtr = 0x10;
constexpr int kRtWidth = 0x18, kRtHeight = 0x1C;
constexpr int kLocalPosition = 0x40, kWorldPosition = 0x50;

// A switch that makes the next call raise (RaiseKind), once.
void RaiseIfArmed(int64_t& armed) {
    if (const int64_t kind = armed) {
        armed = kRaiseNone;
        RaiseGameException(kind);
    }
}

// --- Game.Input ---

METHOD void InputManager_Update(void* self, MI mi) {
    Rec(SM_InputManager_Update, self, mi);
    ++g_state.frames;
    RunFrameScript(self);
    ConsumeRing(self);
}

METHOD void InputManager_OnInputSystemEvent(void* self, InputEventValue* event, void* device, MI mi) {
    Rec(SM_InputManager_OnInputSystemEvent, self, event, device, mi);
    RaiseIfArmed(g_state.raise_in_event);
    if (!self || !event) return;
    void* ring = At<void*>(self, 0x18);  // inputEventRingBuffer
    if (!ring) return;
    void* array = At<void*>(ring, 0x10);  // buffer
    if (!array) return;
    const uint32_t capacity = static_cast<uint32_t>(At<uint64_t>(array, kArrayLengthOffset));
    if (capacity == 0) return;
    int32_t& write = At<int32_t>(ring, 0x18);  // writeIndex
    std::memcpy(static_cast<char*>(array) + kArrayHeader + (write & (capacity - 1)) * sizeof(InputEventValue),
                event, sizeof(InputEventValue));
    write = static_cast<int32_t>((write + 1) & (capacity - 1));
}

// Another shape of the handler (not in the model unless a test adds it).
METHOD void InputManager_OnInputSystemEvent_FloatDouble(void* self, float first, double second, MI mi) {
    Rec(SM_InputManager_OnInputSystemEvent_FloatDouble, self, first, second, mi);
}

METHOD int32_t InputManager_get_CursorLockMode(MI mi) {
    Rec(SM_InputManager_get_CursorLockMode, mi);
    return static_cast<int32_t>(g_state.cursor_lock_mode);
}

METHOD void InputSystem_Update(MI mi) {
    Rec(SM_InputSystem_Update, mi);
    DeliverDeviceEvents();
}

// --- Physics ---

METHOD void Physics_SyncTransforms(MI mi) {
    Rec(SM_Physics_SyncTransforms, mi);
    Spin(g_state.sync_transforms_cost_us);
}

METHOD int32_t Physics_RaycastNonAlloc_Ray(Ray* ray, void* results, float distance, int32_t mask, MI mi) {
    Rec(SM_Physics_RaycastNonAlloc_Ray, ray, results, distance, mask, mi);
    Spin(g_state.raycast_cost_us);
    return static_cast<int32_t>(g_state.raycast_hits);
}

METHOD int32_t Physics_RaycastNonAlloc_Vector3(Vector3* origin, Vector3* direction, void* results, float distance,
                                               MI mi) {
    Rec(SM_Physics_RaycastNonAlloc_Vector3, origin, direction, results, distance, mi);
    return static_cast<int32_t>(g_state.raycast_hits);
}

METHOD Ray* Camera_ScreenPointToRay(Ray* result, void* self, Vector3* position, MI mi) {
    Rec(SM_Camera_ScreenPointToRay, result, self, position, mi);
    if (result) *result = Ray{position ? *position : Vector3{}, {0.0f, 0.0f, 1.0f}};
    return result;
}

METHOD Ray* Camera_ScreenPointToRay_Eye(Ray* result, void* self, Vector3* position, int32_t eye, MI mi) {
    Rec(SM_Camera_ScreenPointToRay_Eye, result, self, position, eye, mi);
    if (result) *result = Ray{position ? *position : Vector3{}, {0.0f, 0.0f, -1.0f}};
    return result;
}

// --- Cursor, display, screen, application ---

METHOD bool Cursor_get_visible(MI mi) {
    Rec(SM_Cursor_get_visible, mi);
    return g_state.cursor_visible != 0;
}

METHOD void Cursor_set_visible(bool value, MI mi) {
    Rec(SM_Cursor_set_visible, value, mi);
    g_state.cursor_visible = value;
}

METHOD int32_t Cursor_get_lockState(MI mi) {
    Rec(SM_Cursor_get_lockState, mi);
    return static_cast<int32_t>(g_state.cursor_lock_state);
}

METHOD void Cursor_set_lockState(int32_t value, MI mi) {
    Rec(SM_Cursor_set_lockState, value, mi);
    g_state.cursor_lock_state = value;
}

METHOD void* Display_get_main(MI mi) {
    Rec(SM_Display_get_main, mi);
    return ObjectByName("Display");
}

METHOD int32_t Display_get_systemWidth(void* self, MI mi) {
    Rec(SM_Display_get_systemWidth, self, mi);
    return static_cast<int32_t>(g_state.system_width);
}

METHOD int32_t Display_get_systemHeight(void* self, MI mi) {
    Rec(SM_Display_get_systemHeight, self, mi);
    return static_cast<int32_t>(g_state.system_height);
}

METHOD int32_t Screen_get_width(MI mi) {
    Rec(SM_Screen_get_width, mi);
    return static_cast<int32_t>(g_state.screen_width);
}

METHOD int32_t Screen_get_height(MI mi) {
    Rec(SM_Screen_get_height, mi);
    return static_cast<int32_t>(g_state.screen_height);
}

METHOD int32_t Application_get_platform(MI mi) {
    Rec(SM_Application_get_platform, mi);
    return static_cast<int32_t>(g_state.platform);
}

METHOD bool Application_get_isFocused(MI mi) {
    Rec(SM_Application_get_isFocused, mi);
    return g_state.focused != 0;
}

// --- Transform, material, component, object, render texture ---

METHOD Vector3* Transform_get_position(Vector3* result, void* self, MI mi) {
    Rec(SM_Transform_get_position, result, self, mi);
    if (result && self) *result = At<Vector3>(self, kWorldPosition);
    return result;
}

METHOD Vector3* Transform_get_localPosition(Vector3* result, void* self, MI mi) {
    Rec(SM_Transform_get_localPosition, result, self, mi);
    if (result && self) *result = At<Vector3>(self, kLocalPosition);
    return result;
}

METHOD void Transform_set_localPosition(void* self, Vector3* value, MI mi) {
    StandinCallRecord& record = Rec(SM_Transform_set_localPosition, self, value, mi);
    RaiseIfArmed(g_state.raise_in_set_position);
    if (!self || !value) return;
    At<Vector3>(self, kLocalPosition) = *value;
    At<Vector3>(self, kWorldPosition) = *value;  // the stand-in's transforms have no parent
    record.extra[0] = Bits(value->x);
    record.extra[1] = Bits(value->y);
    record.extra[2] = Bits(value->z);
}

METHOD void Material_SetFloat_String(void* self, void* name, float value, MI mi) {
    Rec(SM_Material_SetFloat_String, self, name, value, mi);
}

// The int-keyed setters keep what they set in extra (property id, value):
// without work after the record the compiler turns the body into a single
// jump, which the patch would take for another tool's hook.
METHOD void Material_SetFloat_Int(void* self, int32_t id, float value, MI mi) {
    StandinCallRecord& record = Rec(SM_Material_SetFloat_Int, self, id, value, mi);
    record.extra[0] = id;
    record.extra[1] = Bits(value);
}

METHOD void Material_SetTextureOffset_String(void* self, void* name, Vector2 value, MI mi) {
    Rec(SM_Material_SetTextureOffset_String, self, name, value, mi);
}

METHOD void Material_SetTextureOffset_Int(void* self, int32_t id, Vector2 value, MI mi) {
    StandinCallRecord& record = Rec(SM_Material_SetTextureOffset_Int, self, id, value, mi);
    record.extra[0] = id;
    record.extra[1] = static_cast<int64_t>(Bits(value));
}

METHOD void Material_set_color(void* self, Color* value, MI mi) {
    StandinCallRecord& record = Rec(SM_Material_set_color, self, value, mi);
    if (!value) return;
    record.extra[0] = Bits(value->r);
    record.extra[1] = Bits(value->g);
    record.extra[2] = Bits(value->b);
    record.extra[3] = Bits(value->a);
}

METHOD void Material_DisableKeyword_String(void* self, void* keyword, MI mi) {
    Rec(SM_Material_DisableKeyword_String, self, keyword, mi);
    g_state.keyword_enabled = 0;
}

METHOD void Material_DisableKeyword_Local(void* self, void* keyword, MI mi) {
    Rec(SM_Material_DisableKeyword_Local, self, keyword, mi);
    RaiseIfArmed(g_state.raise_in_disable_keyword);
    g_state.keyword_enabled = 0;
}

METHOD void Material_EnableKeyword_String(void* self, void* keyword, MI mi) {
    Rec(SM_Material_EnableKeyword_String, self, keyword, mi);
    g_state.keyword_enabled = 1;
}

METHOD void Material_EnableKeyword_Local(void* self, void* keyword, MI mi) {
    Rec(SM_Material_EnableKeyword_Local, self, keyword, mi);
    g_state.keyword_enabled = 1;
}

METHOD void Material_SetKeyword(void* self, void* keyword, bool value, MI mi) {
    Rec(SM_Material_SetKeyword, self, keyword, value, mi);
    g_state.keyword_enabled = value;
}

METHOD bool Material_IsKeywordEnabled_String(void* self, void* keyword, MI mi) {
    Rec(SM_Material_IsKeywordEnabled_String, self, keyword, mi);
    return g_state.keyword_enabled != 0;
}

// extra[0]: the keyword's state the query saw.
METHOD bool Material_IsKeywordEnabled_Local(void* self, void* keyword, MI mi) {
    Rec(SM_Material_IsKeywordEnabled_Local, self, keyword, mi).extra[0] = g_state.keyword_enabled;
    return g_state.keyword_enabled != 0;
}

// extra[0]: the keyword's state when the shader changed.
METHOD void Material_set_shader(void* self, void* shader, MI mi) {
    Rec(SM_Material_set_shader, self, shader, mi).extra[0] = g_state.keyword_enabled;
}

METHOD void* Component_get_transform(void* self, MI mi) {
    Rec(SM_Component_get_transform, self, mi);
    return ObjectByName("Transform");
}

METHOD void Object_Destroy(void* object, MI mi) {
    Rec(SM_Object_Destroy, object, mi);
    if (object) At<void*>(object, kCachedPtr) = nullptr;  // the engine object is gone
}

METHOD int32_t RenderTexture_get_width(void* self, MI mi) {
    Rec(SM_RenderTexture_get_width, self, mi);
    return self ? At<int32_t>(self, kRtWidth) : 0;
}

METHOD void RenderTexture_set_width(void* self, int32_t value, MI mi) {
    Rec(SM_RenderTexture_set_width, self, value, mi);
    if (self) At<int32_t>(self, kRtWidth) = value;
}

METHOD int32_t RenderTexture_get_height(void* self, MI mi) {
    Rec(SM_RenderTexture_get_height, self, mi);
    return self ? At<int32_t>(self, kRtHeight) : 0;
}

METHOD void RenderTexture_set_height(void* self, int32_t value, MI mi) {
    Rec(SM_RenderTexture_set_height, self, value, mi);
    if (self) At<int32_t>(self, kRtHeight) = value;
}

METHOD void RenderTexture_Release(void* self, MI mi) { Rec(SM_RenderTexture_Release, self, mi); }

// --- video, blur, audio wrapper, render pipeline ---

METHOD void VideoPlayer_set_targetTexture(void* self, void* texture, MI mi) {
    StandinCallRecord& record = Rec(SM_VideoPlayer_set_targetTexture, self, texture, mi);
    if (!texture) return;
    record.extra[0] = At<int32_t>(texture, kRtWidth);
    record.extra[1] = At<int32_t>(texture, kRtHeight);
}

METHOD void VideoPlayer_Prepare(void* self, MI mi) { Rec(SM_VideoPlayer_Prepare, self, mi); }

METHOD void VideoPlayer_Play(void* self, MI mi) { Rec(SM_VideoPlayer_Play, self, mi); }

METHOD bool VideoPlayer_get_skipOnDrop(void* self, MI mi) {
    Rec(SM_VideoPlayer_get_skipOnDrop, self, mi);
    return g_state.skip_on_drop != 0;
}

METHOD void VideoPlayer_set_skipOnDrop(void* self, bool value, MI mi) {
    Rec(SM_VideoPlayer_set_skipOnDrop, self, value, mi);
    g_state.skip_on_drop = value;
}

// extra[0] keeps the variant asked for (1 high quality). The store after the
// record also keeps the body from compiling to a single jump, which the patch
// would take for another tool's hook.
METHOD void RuntimeRendererFeaturesAccess_SetBlur(void* self, bool enable, float strength, bool high_quality, MI mi) {
    StandinCallRecord& record = Rec(SM_RuntimeRendererFeaturesAccess_SetBlur, self, enable, strength, high_quality, mi);
    record.extra[0] = high_quality ? 1 : 0;
}

// Other parameter types a game could give SetBlur (not in the model unless a
// test adds them); extra[0] as above.
METHOD void RuntimeRendererFeaturesAccess_SetBlur_Pointers(void* self, void* first, void* second, bool high_quality,
                                                           MI mi) {
    StandinCallRecord& record =
        Rec(SM_RuntimeRendererFeaturesAccess_SetBlur_Pointers, self, first, second, high_quality, mi);
    record.extra[0] = high_quality ? 1 : 0;
}

METHOD void RuntimeRendererFeaturesAccess_SetBlur_FloatInt(void* self, float first, int32_t second, bool high_quality,
                                                           MI mi) {
    StandinCallRecord& record =
        Rec(SM_RuntimeRendererFeaturesAccess_SetBlur_FloatInt, self, first, second, high_quality, mi);
    record.extra[0] = high_quality ? 1 : 0;
}

METHOD void RuntimeRendererFeaturesAccess_SetBlur_IntFloat(void* self, int32_t first, float second, bool high_quality,
                                                           MI mi) {
    StandinCallRecord& record =
        Rec(SM_RuntimeRendererFeaturesAccess_SetBlur_IntFloat, self, first, second, high_quality, mi);
    record.extra[0] = high_quality ? 1 : 0;
}

METHOD int32_t FMOD_System_setDSPBufferSize(void* self, uint32_t length, int32_t count, MI mi) {
    Rec(SM_FMOD_System_setDSPBufferSize, self, length, count, mi);
    return static_cast<int32_t>(g_state.fmod_result);
}

// Result: a 16-byte TextureHandle through the caller's buffer. extra[0] and
// extra[1] keep the width and height the descriptor asked for.
METHOD void* UniversalRenderer_CreateRenderGraphTexture_Descriptor(void* result, void* graph, void* descriptor,
                                                                  void* name, bool clear, int32_t filter,
                                                                  int32_t wrap, MI mi) {
    StandinCallRecord& record = Rec(SM_UniversalRenderer_CreateRenderGraphTexture_Descriptor, result, graph,
                                    descriptor, name, clear, filter, wrap, mi);
    if (descriptor) {
        record.extra[0] = At<int32_t>(descriptor, 0);  // <width>k__BackingField, unboxed
        record.extra[1] = At<int32_t>(descriptor, 4);  // <height>k__BackingField, unboxed
    }
    if (result) std::memset(result, 0, 16), At<int32_t>(result, 0) = static_cast<int32_t>(record.count);
    return result;
}

METHOD void* UniversalRenderer_CreateRenderGraphTexture_TextureDesc(void* result, void* graph, void* desc,
                                                                   void* name, bool clear, int32_t filter,
                                                                   int32_t wrap, MI mi) {
    StandinCallRecord& record = Rec(SM_UniversalRenderer_CreateRenderGraphTexture_TextureDesc, result, graph, desc,
                                    name, clear, filter, wrap, mi);
    if (result) std::memset(result, 0, 16), At<int32_t>(result, 0) = -static_cast<int32_t>(record.count);
    return result;
}

// Another shape (not in the model unless a test adds it): an instance method
// with a float first parameter and a float result, 0x7FA00000 plus the call
// count as bits. extra[0] and extra[1] as above.
METHOD float UniversalRenderer_CreateRenderGraphTexture_SingleFirst(void* self, float first, void* descriptor,
                                                                    void* name, bool clear, int32_t filter,
                                                                    int32_t wrap, MI mi) {
    StandinCallRecord& record = Rec(SM_UniversalRenderer_CreateRenderGraphTexture_SingleFirst, self, first, descriptor,
                                    name, clear, filter, wrap, mi);
    if (descriptor) {
        record.extra[0] = At<int32_t>(descriptor, 0);
        record.extra[1] = At<int32_t>(descriptor, 4);
    }
    const uint32_t bits = 0x7FA00000u + record.count;
    float result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

// --- game components ---

METHOD void GameScene_OnDestroy(void* self, MI mi) {
    // Like the game: the audio clock tracker's thread and resource are left
    // as they are.
    Rec(SM_GameScene_OnDestroy, self, mi);
}

METHOD void GameScene_Update(void* self, MI mi) {
    Rec(SM_GameScene_Update, self, mi);
    RunSceneScript(self);
}

// Component teardown as rt_teardown selects; offsets are the texture fields.
void TearDownTextures(void* self, const int* offsets, int count) {
    if (!self || g_state.rt_teardown == 1) return;
    for (int i = 0; i < count; ++i) {
        void*& field = At<void*>(self, offsets[i]);
        if (field && g_state.rt_teardown == 2) {
            auto destroy = reinterpret_cast<void (*)(void*, MI)>(CurrentCode(SM_Object_Destroy));
            if (destroy) destroy(field, nullptr);
        }
        field = nullptr;
    }
}

METHOD void C2DVideoPlayer_OnDestroy(void* self, MI mi) {
    Rec(SM_C2DVideoPlayer_OnDestroy, self, mi);
    static const int kTextures[] = {0x20, 0x30};
    TearDownTextures(self, kTextures, 2);
}

METHOD void GenericMeshVideoPlayer_OnDestroy(void* self, MI mi) {
    Rec(SM_GenericMeshVideoPlayer_OnDestroy, self, mi);
    static const int kTextures[] = {0x20};
    TearDownTextures(self, kTextures, 1);
}

METHOD void JudgementLineMeshEffect_OnDisable(void* self, MI mi) {
    Rec(SM_JudgementLineMeshEffect_OnDisable, self, mi);
    static const int kTextures[] = {0x18, 0x20};
    TearDownTextures(self, kTextures, 2);
}

METHOD void AudioStreamHandle_Dispose(void* self, MI mi) {
    Rec(SM_AudioStreamHandle_Dispose, self, mi);
    if (self) At<void*>(self, 0x10) = nullptr;  // nativeHandle
}

// --- core library ---

METHOD void ManualResetEventSlim_Set(void* self, MI mi) { Rec(SM_ManualResetEventSlim_Set, self, mi); }

METHOD bool Thread_Join_TimeSpan(void* self, int64_t ticks, MI mi) {
    Rec(SM_Thread_Join_TimeSpan, self, ticks, mi);
    return g_state.join_result != 0;
}

METHOD bool Thread_Join_Int(void* self, int32_t milliseconds, MI mi) {
    Rec(SM_Thread_Join_Int, self, milliseconds, mi);
    return g_state.join_result != 0;
}

METHOD void Thread_Join(void* self, MI mi) { Rec(SM_Thread_Join, self, mi); }

}  // namespace

#define STANDIN_COMPILED_ENTRY(id, text) reinterpret_cast<void*>(&id##_fn),
// Map ids to functions by name: SM_X -> X.
#define SM_InputManager_Update_fn InputManager_Update
#define SM_InputManager_OnInputSystemEvent_fn InputManager_OnInputSystemEvent
#define SM_InputManager_OnInputSystemEvent_FloatDouble_fn InputManager_OnInputSystemEvent_FloatDouble
#define SM_InputManager_get_CursorLockMode_fn InputManager_get_CursorLockMode
#define SM_InputSystem_Update_fn InputSystem_Update
#define SM_Physics_SyncTransforms_fn Physics_SyncTransforms
#define SM_Physics_RaycastNonAlloc_Ray_fn Physics_RaycastNonAlloc_Ray
#define SM_Physics_RaycastNonAlloc_Vector3_fn Physics_RaycastNonAlloc_Vector3
#define SM_Camera_ScreenPointToRay_fn Camera_ScreenPointToRay
#define SM_Camera_ScreenPointToRay_Eye_fn Camera_ScreenPointToRay_Eye
#define SM_Cursor_get_visible_fn Cursor_get_visible
#define SM_Cursor_set_visible_fn Cursor_set_visible
#define SM_Cursor_get_lockState_fn Cursor_get_lockState
#define SM_Cursor_set_lockState_fn Cursor_set_lockState
#define SM_Display_get_main_fn Display_get_main
#define SM_Display_get_systemWidth_fn Display_get_systemWidth
#define SM_Display_get_systemHeight_fn Display_get_systemHeight
#define SM_Screen_get_width_fn Screen_get_width
#define SM_Screen_get_height_fn Screen_get_height
#define SM_Application_get_platform_fn Application_get_platform
#define SM_Application_get_isFocused_fn Application_get_isFocused
#define SM_Transform_get_position_fn Transform_get_position
#define SM_Transform_get_localPosition_fn Transform_get_localPosition
#define SM_Transform_set_localPosition_fn Transform_set_localPosition
#define SM_Material_SetFloat_String_fn Material_SetFloat_String
#define SM_Material_SetFloat_Int_fn Material_SetFloat_Int
#define SM_Material_SetTextureOffset_String_fn Material_SetTextureOffset_String
#define SM_Material_SetTextureOffset_Int_fn Material_SetTextureOffset_Int
#define SM_Material_set_color_fn Material_set_color
#define SM_Material_DisableKeyword_String_fn Material_DisableKeyword_String
#define SM_Material_DisableKeyword_Local_fn Material_DisableKeyword_Local
#define SM_Material_EnableKeyword_String_fn Material_EnableKeyword_String
#define SM_Material_EnableKeyword_Local_fn Material_EnableKeyword_Local
#define SM_Material_SetKeyword_fn Material_SetKeyword
#define SM_Material_IsKeywordEnabled_String_fn Material_IsKeywordEnabled_String
#define SM_Material_IsKeywordEnabled_Local_fn Material_IsKeywordEnabled_Local
#define SM_Material_set_shader_fn Material_set_shader
#define SM_Component_get_transform_fn Component_get_transform
#define SM_Object_Destroy_fn Object_Destroy
#define SM_RenderTexture_get_width_fn RenderTexture_get_width
#define SM_RenderTexture_set_width_fn RenderTexture_set_width
#define SM_RenderTexture_get_height_fn RenderTexture_get_height
#define SM_RenderTexture_set_height_fn RenderTexture_set_height
#define SM_RenderTexture_Release_fn RenderTexture_Release
#define SM_VideoPlayer_set_targetTexture_fn VideoPlayer_set_targetTexture
#define SM_VideoPlayer_Prepare_fn VideoPlayer_Prepare
#define SM_VideoPlayer_Play_fn VideoPlayer_Play
#define SM_VideoPlayer_get_skipOnDrop_fn VideoPlayer_get_skipOnDrop
#define SM_VideoPlayer_set_skipOnDrop_fn VideoPlayer_set_skipOnDrop
#define SM_RuntimeRendererFeaturesAccess_SetBlur_fn RuntimeRendererFeaturesAccess_SetBlur
#define SM_RuntimeRendererFeaturesAccess_SetBlur_Pointers_fn RuntimeRendererFeaturesAccess_SetBlur_Pointers
#define SM_RuntimeRendererFeaturesAccess_SetBlur_FloatInt_fn RuntimeRendererFeaturesAccess_SetBlur_FloatInt
#define SM_RuntimeRendererFeaturesAccess_SetBlur_IntFloat_fn RuntimeRendererFeaturesAccess_SetBlur_IntFloat
#define SM_FMOD_System_setDSPBufferSize_fn FMOD_System_setDSPBufferSize
#define SM_UniversalRenderer_CreateRenderGraphTexture_Descriptor_fn UniversalRenderer_CreateRenderGraphTexture_Descriptor
#define SM_UniversalRenderer_CreateRenderGraphTexture_TextureDesc_fn UniversalRenderer_CreateRenderGraphTexture_TextureDesc
#define SM_UniversalRenderer_CreateRenderGraphTexture_SingleFirst_fn UniversalRenderer_CreateRenderGraphTexture_SingleFirst
#define SM_GameScene_OnDestroy_fn GameScene_OnDestroy
#define SM_GameScene_Update_fn GameScene_Update
#define SM_C2DVideoPlayer_OnDestroy_fn C2DVideoPlayer_OnDestroy
#define SM_GenericMeshVideoPlayer_OnDestroy_fn GenericMeshVideoPlayer_OnDestroy
#define SM_JudgementLineMeshEffect_OnDisable_fn JudgementLineMeshEffect_OnDisable
#define SM_ManualResetEventSlim_Set_fn ManualResetEventSlim_Set
#define SM_Thread_Join_TimeSpan_fn Thread_Join_TimeSpan
#define SM_Thread_Join_Int_fn Thread_Join_Int
#define SM_Thread_Join_fn Thread_Join
#define SM_AudioStreamHandle_Dispose_fn AudioStreamHandle_Dispose

void* const kCompiled[SM_COUNT] = {STANDIN_METHODS(STANDIN_COMPILED_ENTRY)};

}  // namespace standin

using namespace standin;

extern "C" {

STANDIN_API const StandinCallRecord* standin_calls(int id) {
    return (id >= 0 && id < SM_COUNT) ? &g_calls[id] : nullptr;
}

STANDIN_API void standin_clear_calls(void) { ClearCalls(); }

STANDIN_API const char* standin_method_text(int id) {
    static const char* const kText[SM_COUNT] = {
#define STANDIN_METHOD_TEXT(id, text) text,
        STANDIN_METHODS(STANDIN_METHOD_TEXT)
#undef STANDIN_METHOD_TEXT
    };
    return (id >= 0 && id < SM_COUNT) ? kText[id] : nullptr;
}

STANDIN_API void* standin_compiled(int id) { return (id >= 0 && id < SM_COUNT) ? kCompiled[id] : nullptr; }

STANDIN_API int standin_run_frames(int frames) {
    int run = 0;
    for (; run < frames; ++run) {
        if (!CurrentCode(SM_InputManager_Update)) break;
        // A frame whose managed code throws is abandoned, and the next one
        // runs, as in the engine's player loop.
        standin_player_loop_call(
            [](void*) {
                auto update = reinterpret_cast<void (*)(void*, const void*)>(CurrentCode(SM_InputManager_Update));
                if (update) update(ObjectByName("InputManager"), M().by_id[SM_InputManager_Update]);
            },
            nullptr);
    }
    return run;
}

}  // extern "C"
