/*
 * Control interface of the stand-in GameAssembly.dll (a test fixture).
 *
 * The stand-in exports the IL2CPP reflection functions over an in-memory model
 * of images, classes, fields and methods, and its compiled methods are real
 * functions that record their calls. Tests and StandinGame.exe reach the
 * functions below with GetProcAddress (StandinControl in standin_control.h
 * loads them all) and change the model in process.
 *
 * Names: a class is addressed by namespace ("" for the global namespace) and
 * name; a method additionally by name and parameter count.
 */
#ifndef QUENVAR_STANDIN_API_H
#define QUENVAR_STANDIN_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every compiled method of the stand-in, one id each (overloads included).
 * The ones whose names end in a shape (_Pointers, _FloatInt, _IntFloat,
 * _FloatDouble, _SingleFirst) are not in the model: they are other parameter
 * types a game could give the method, for tests to add (standin_add_method).
 * X(id, "Class.method(parameters)") */
#define STANDIN_METHODS(X)                                                        \
    X(SM_InputManager_Update, "InputManager.Update()")                            \
    X(SM_InputManager_OnInputSystemEvent, "InputManager.OnInputSystemEvent(InputEvent&,InputDevice)") \
    X(SM_InputManager_OnInputSystemEvent_FloatDouble, "InputManager.OnInputSystemEvent(float,double)") \
    X(SM_InputManager_get_CursorLockMode, "InputManager.get_CursorLockMode()")    \
    X(SM_InputSystem_Update, "InputSystem.Update()")                              \
    X(SM_Physics_SyncTransforms, "Physics.SyncTransforms()")                      \
    X(SM_Physics_RaycastNonAlloc_Ray, "Physics.RaycastNonAlloc(Ray,RaycastHit[],float,int)") \
    X(SM_Physics_RaycastNonAlloc_Vector3, "Physics.RaycastNonAlloc(Vector3,Vector3,RaycastHit[],float)") \
    X(SM_Camera_ScreenPointToRay, "Camera.ScreenPointToRay(Vector3)")             \
    X(SM_Camera_ScreenPointToRay_Eye, "Camera.ScreenPointToRay(Vector3,Eye)")     \
    X(SM_Cursor_get_visible, "Cursor.get_visible()")                              \
    X(SM_Cursor_set_visible, "Cursor.set_visible(bool)")                          \
    X(SM_Cursor_get_lockState, "Cursor.get_lockState()")                          \
    X(SM_Cursor_set_lockState, "Cursor.set_lockState(CursorMode)")                \
    X(SM_Display_get_main, "Display.get_main()")                                  \
    X(SM_Display_get_systemWidth, "Display.get_systemWidth()")                    \
    X(SM_Display_get_systemHeight, "Display.get_systemHeight()")                  \
    X(SM_Screen_get_width, "Screen.get_width()")                                  \
    X(SM_Screen_get_height, "Screen.get_height()")                                \
    X(SM_Application_get_platform, "Application.get_platform()")                  \
    X(SM_Application_get_isFocused, "Application.get_isFocused()")                \
    X(SM_Transform_get_position, "Transform.get_position()")                      \
    X(SM_Transform_get_localPosition, "Transform.get_localPosition()")            \
    X(SM_Transform_set_localPosition, "Transform.set_localPosition(Vector3)")     \
    X(SM_Material_SetFloat_String, "Material.SetFloat(string,float)")             \
    X(SM_Material_SetFloat_Int, "Material.SetFloat(int,float)")                   \
    X(SM_Material_SetTextureOffset_String, "Material.SetTextureOffset(string,Vector2)") \
    X(SM_Material_SetTextureOffset_Int, "Material.SetTextureOffset(int,Vector2)") \
    X(SM_Material_set_color, "Material.set_color(Color)")                         \
    X(SM_Material_DisableKeyword_String, "Material.DisableKeyword(string)")       \
    X(SM_Material_DisableKeyword_Local, "Material.DisableKeyword(LocalKeyword&)") \
    X(SM_Material_EnableKeyword_String, "Material.EnableKeyword(string)")         \
    X(SM_Material_EnableKeyword_Local, "Material.EnableKeyword(LocalKeyword&)")   \
    X(SM_Material_SetKeyword, "Material.SetKeyword(LocalKeyword&,bool)")          \
    X(SM_Material_IsKeywordEnabled_String, "Material.IsKeywordEnabled(string)")   \
    X(SM_Material_IsKeywordEnabled_Local, "Material.IsKeywordEnabled(LocalKeyword&)") \
    X(SM_Material_set_shader, "Material.set_shader(Shader)")                      \
    X(SM_Component_get_transform, "Component.get_transform()")                    \
    X(SM_Object_Destroy, "Object.Destroy(Object)")                                \
    X(SM_RenderTexture_get_width, "RenderTexture.get_width()")                    \
    X(SM_RenderTexture_set_width, "RenderTexture.set_width(int)")                 \
    X(SM_RenderTexture_get_height, "RenderTexture.get_height()")                  \
    X(SM_RenderTexture_set_height, "RenderTexture.set_height(int)")               \
    X(SM_RenderTexture_Release, "RenderTexture.Release()")                        \
    X(SM_VideoPlayer_set_targetTexture, "VideoPlayer.set_targetTexture(RenderTexture)") \
    X(SM_VideoPlayer_Prepare, "VideoPlayer.Prepare()")                            \
    X(SM_VideoPlayer_Play, "VideoPlayer.Play()")                                  \
    X(SM_VideoPlayer_get_skipOnDrop, "VideoPlayer.get_skipOnDrop()")              \
    X(SM_VideoPlayer_set_skipOnDrop, "VideoPlayer.set_skipOnDrop(bool)")          \
    X(SM_RuntimeRendererFeaturesAccess_SetBlur, "RuntimeRendererFeaturesAccess.SetBlur(bool,float,bool)") \
    X(SM_RuntimeRendererFeaturesAccess_SetBlur_Pointers, "RuntimeRendererFeaturesAccess.SetBlur(RenderData,Material,bool)") \
    X(SM_RuntimeRendererFeaturesAccess_SetBlur_FloatInt, "RuntimeRendererFeaturesAccess.SetBlur(float,int,bool)") \
    X(SM_RuntimeRendererFeaturesAccess_SetBlur_IntFloat, "RuntimeRendererFeaturesAccess.SetBlur(int,float,bool)") \
    X(SM_FMOD_System_setDSPBufferSize, "FMOD.System.setDSPBufferSize(uint,int)")  \
    X(SM_UniversalRenderer_CreateRenderGraphTexture_Descriptor,                   \
      "UniversalRenderer.CreateRenderGraphTexture(RenderGraph,RenderTextureDescriptor,string,bool,FilterMode,TextureWrapMode)") \
    X(SM_UniversalRenderer_CreateRenderGraphTexture_TextureDesc,                  \
      "UniversalRenderer.CreateRenderGraphTexture(RenderGraph,TextureDesc,string,bool,FilterMode,TextureWrapMode)") \
    X(SM_UniversalRenderer_CreateRenderGraphTexture_SingleFirst,                  \
      "UniversalRenderer.CreateRenderGraphTexture(float,RenderTextureDescriptor,string,bool,FilterMode,TextureWrapMode)") \
    X(SM_GameScene_OnDestroy, "GameScene.OnDestroy()")                            \
    X(SM_GameScene_Update, "GameScene.Update()")                                  \
    X(SM_C2DVideoPlayer_OnDestroy, "C2DVideoPlayer.OnDestroy()")                  \
    X(SM_GenericMeshVideoPlayer_OnDestroy, "GenericMeshVideoPlayer.OnDestroy()")  \
    X(SM_JudgementLineMeshEffect_OnDisable, "JudgementLineMeshEffect.OnDisable()") \
    X(SM_ManualResetEventSlim_Set, "ManualResetEventSlim.Set()")                  \
    X(SM_Thread_Join_TimeSpan, "Thread.Join(TimeSpan)")                           \
    X(SM_Thread_Join_Int, "Thread.Join(int)")                                     \
    X(SM_Thread_Join, "Thread.Join()")                                            \
    X(SM_AudioStreamHandle_Dispose, "AudioStreamHandle.Dispose()")

enum StandinMethodId {
#define STANDIN_METHOD_ENUM(id, text) id,
    STANDIN_METHODS(STANDIN_METHOD_ENUM)
#undef STANDIN_METHOD_ENUM
    SM_COUNT
};

/* What a compiled method saw. args holds every native argument in order,
 * method-info pointer last; floats are stored as their 32-bit pattern,
 * doubles as their 64-bit one, pointers and integers zero-extended. extra holds method-specific
 * observations (e.g. the descriptor's width and height). */
typedef struct StandinCallRecord {
    uint32_t count;
    uint32_t arg_count;
    uint64_t args[8];
    int64_t extra[4];
} StandinCallRecord;

#if defined(STANDIN_BUILDING)
#define STANDIN_API __declspec(dllexport)
#else
#define STANDIN_API
#endif

/* The whole model back to its initial tables, results and records cleared.
 * Handles obtained before stay valid (the old model is kept, unused). */
STANDIN_API void standin_reset(void);

/* Images. "present" 0 hides it from the domain's assembly list. */
STANDIN_API int standin_set_image_present(const char *name, int present);
STANDIN_API int standin_set_image_reported_name(const char *name, const char *reported);

/* Classes, fields and methods. Each returns 0 on success, -1 when the named
 * item does not exist. */
STANDIN_API int standin_remove_class(const char *name_space, const char *name);
STANDIN_API int standin_set_class_sizes(const char *name_space, const char *name, int32_t value_size,
                                        int32_t array_element_size);
STANDIN_API int standin_remove_field(const char *name_space, const char *klass, const char *field);
STANDIN_API int standin_rename_field(const char *name_space, const char *klass, const char *field,
                                     const char *new_name);
/* offset and flags: INT32_MIN keeps the current value. */
STANDIN_API int standin_set_field(const char *name_space, const char *klass, const char *field,
                                  int32_t offset, int32_t flags);
/* type_class is the full name ("System.Int32", "qvapp.Game.Input.InputEvent"). */
STANDIN_API int standin_add_field(const char *name_space, const char *klass, const char *field,
                                  int32_t type_code, const char *type_class, int32_t offset,
                                  int32_t flags, int32_t static_value);
STANDIN_API int standin_remove_method(const char *name_space, const char *klass, const char *method,
                                      int32_t param_count);
/* The method record (its first 8 bytes are the compiled address), or null. */
STANDIN_API void *standin_method_record(const char *name_space, const char *klass, const char *method,
                                        int32_t param_count);
/* Replaces the compiled address in the record; returns the previous one. */
STANDIN_API void *standin_set_method_pointer(const char *name_space, const char *klass,
                                             const char *method, int32_t param_count, void *code);
/* Appends a method; params is a comma-separated list of type names
 * ("System.Int32,System.Single"); returns its record. With one of the
 * stand-in's compiled functions (standin_compiled) as code, the record is
 * that id's from then on: the frame script calls the function through it. */
STANDIN_API void *standin_add_method(const char *name_space, const char *klass, const char *method,
                                     const char *params, const char *return_type, void *code);

/* Switches: "hold_main_thread" (mono_thread_get_main returns null while
 * non-zero), "corlib_null" (il2cpp_get_corlib returns null), "domain_null",
 * "focused", "cursor_visible", "cursor_lock_state", "cursor_lock_mode",
 * "screen_width", "screen_height", "system_width", "system_height",
 * "platform", "raycast_hits", "join_result", "fmod_result", "keyword_enabled",
 * "skip_on_drop", "rt_teardown" (what the three components' teardown does
 * with their texture fields: 0 drop them, the leak; 1 keep them; 2 destroy
 * and clear them), "raise_in_event" (the next InputManager.OnInputSystemEvent
 * raises, once: 1 a managed exception as an MSVC-built game throws it, SEH
 * code 0xE06D7363; 2 an access violation), "raise_in_set_position" and
 * "raise_in_disable_keyword" (likewise the next Transform.set_localPosition
 * and Material.DisableKeyword(LocalKeyword)), "uncaught_faults" (the player loop's catch of
 * standin_run_frames lets every exception pass on to the process's
 * unhandled-exception filter), "host_call" (the address of a
 * void(void) function of the host process that the frame script's host_call
 * step calls; 0 none). */
STANDIN_API int standin_set(const char *name, int64_t value);
STANDIN_API int64_t standin_get(const char *name);
/* Counters: "attach_calls", "detach_calls", "type_names_live",
 * "free_calls", "frames", "script_skipped", "get_main_calls",
 * "get_corlib_calls", "events_consumed", "exceptions_caught" (by the
 * player loop of standin_run_frames), "last_exception_code". */
STANDIN_API int64_t standin_counter(const char *name);

/* Call records of the compiled methods. */
STANDIN_API const StandinCallRecord *standin_calls(int id);
STANDIN_API void standin_clear_calls(void);
STANDIN_API const char *standin_method_text(int id);
/* The compiled function behind an id. */
STANDIN_API void *standin_compiled(int id);

/* Well-known managed stand-in objects: "InputManager", "RingBuffer",
 * "EventArray", "GameScene", "AudioClockTracker", "AudioClockSource",
 * "AudioStreamHandle", "Thread", "Event", "Camera", "Transform", "Material",
 * "Display", "VideoPlayer", "C2DVideoPlayer", "GenericMeshVideoPlayer",
 * "JudgementLineMeshEffect", "RenderTexture0" .. "RenderTexture4",
 * "RuntimeRendererFeaturesAccess", "FMODSystem", "UniversalRenderer",
 * "RenderGraph", "Shader", "Mouse", "Pen" (input devices), "LocalKeyword",
 * "Descriptor" (an unboxed RenderTextureDescriptor: width at 0, height at 4),
 * "LastConsumedEvent" (the last InputEvent the game took from its ring).
 * Null for an unknown name. */
STANDIN_API void *standin_object(const char *name);

/* The per-frame script run inside InputManager.Update; see frame_script.cpp
 * for the syntax and the steps. Returns 0, or the 1-based number of the first
 * step that does not parse (the script is then left unchanged). */
STANDIN_API int standin_set_frame_script(const char *text);
/* Calls InputManager.Update through its method record, as the engine's
 * player loop does, `frames` times; returns how many were called. Like the
 * engine, each frame runs inside a native SEH catch that takes the game's
 * managed exceptions (0xE06D7363) and access violations, unwinds every frame
 * in between with RtlUnwindEx and goes on with the next frame. */
STANDIN_API int standin_run_frames(int frames);
/* Raises as the game's code does (1 a managed exception, 2 an access
 * violation), on the calling thread and outside any frame. */
STANDIN_API void standin_raise(int64_t kind);

/* The update gate: while it is closed, a frame that runs the script step
 * "gate" stops there, inside InputManager.Update, until the gate is opened
 * (at most 60 s). standin_gate_wait_arrival returns 0 once a thread waits at
 * the gate, -1 when none came within timeout_ms. standin_reset leaves the
 * gate alone; a closed gate holds only frames whose script has the step. */
STANDIN_API void standin_gate_close(void);
STANDIN_API int standin_gate_wait_arrival(uint32_t timeout_ms);
STANDIN_API void standin_gate_open(void);

#ifdef __cplusplus
}
#endif

#endif
