// The per-frame script: what the stand-in game does inside its
// InputManager.Update (and, for steps marked "scene:", inside
// GameScene.Update). Every call goes through the method's record, as compiled
// game code calls it, so a detour on the method is in the path.
//
// Syntax: steps separated by ';', ',' or new lines (',' survives command
// lines and CMake lists), each
//     [@N | @N+ | @N-M] [scene:] [K*]op [args...]
// @N runs the step only in frame N (frames count from 1), @N+ from frame N
// on, @N-M in frames N to M; K* repeats it K times within the frame. Without
// a script each frame runs "input_system_update", as the game does.
//
// To add a step, add a row to kOps.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "model.h"

namespace standin {

namespace {

using Args = std::vector<std::string>;
using MI = const void*;

struct Vec3 {
    float x, y, z;
};

double Num(const Args& args, size_t index, double fallback = 0.0) {
    return index < args.size() ? std::strtod(args[index].c_str(), nullptr) : fallback;
}

// The record of `id` and its current code, or null (counted as skipped).
template <class F>
F Target(int id) {
    void* code = CurrentCode(id);
    if (!code) ++g_state.script_skipped;
    return reinterpret_cast<F>(code);
}

MI Info(int id) { return M().by_id[id]; }

void* Obj(const char* name) { return ObjectByName(name); }

template <class... A>
void CallVoid(int id, A... args) {
    if (auto f = Target<void (*)(A..., MI)>(id)) f(args..., Info(id));
}

template <class R, class... A>
R CallResult(int id, A... args) {
    if (auto f = Target<R (*)(A..., MI)>(id)) return f(args..., Info(id));
    return R{};
}

void QueueEvent(int32_t type, const Args& args, bool replayed) {
    InputEventValue event{};
    event.device = Obj(Num(args, 4) != 0 ? "Pen" : "Mouse");
    event.time = static_cast<double>(g_state.frames) * 0.016 + static_cast<double>(g_calls[SM_InputManager_OnInputSystemEvent].count) * 1e-4;
    event.type = type;
    event.x = static_cast<float>(Num(args, 0));
    event.y = static_cast<float>(Num(args, 1));
    event.dx = static_cast<float>(Num(args, 2));
    event.dy = static_cast<float>(Num(args, 3));
    event.replayed = replayed ? 1 : 0;
    QueueDeviceEvent(event);
}

void CreateTarget(const Args& args) {
    int32_t* descriptor = static_cast<int32_t*>(Obj("Descriptor"));
    descriptor[0] = static_cast<int32_t>(Num(args, 1, 1920));
    descriptor[1] = static_cast<int32_t>(Num(args, 2, 1080));
    unsigned char handle[16];
    using F = void* (*)(void*, void*, void*, void*, bool, int32_t, int32_t, MI);
    const int id = SM_UniversalRenderer_CreateRenderGraphTexture_Descriptor;
    if (auto f = Target<F>(id)) {
        f(handle, Obj("RenderGraph"), descriptor, MakeString(args.empty() ? "" : args[0].c_str()), false, 1, 1,
          Info(id));
    }
}

// create_rt_single name width height: through the float-first shape, which
// a test put in the model; extra[2] keeps the result's bits as the caller
// got them.
void CreateTargetSingleFirst(const Args& args) {
    int32_t* descriptor = static_cast<int32_t*>(Obj("Descriptor"));
    descriptor[0] = static_cast<int32_t>(Num(args, 1, 1920));
    descriptor[1] = static_cast<int32_t>(Num(args, 2, 1080));
    const uint32_t first_bits = 0x7FA0BEEFu;  // a signalling NaN
    float first;
    std::memcpy(&first, &first_bits, sizeof first);
    using F = float (*)(void*, float, void*, void*, bool, int32_t, int32_t, MI);
    const int id = SM_UniversalRenderer_CreateRenderGraphTexture_SingleFirst;
    if (auto f = Target<F>(id)) {
        const float result = f(Obj("UniversalRenderer"), first, descriptor,
                               MakeString(args.empty() ? "" : args[0].c_str()), false, 1, 1, Info(id));
        uint32_t bits;
        std::memcpy(&bits, &result, sizeof bits);
        g_calls[id].extra[2] = bits;
    }
}

struct Op {
    const char* name;
    void (*run)(const Args& args);
};

const Op kOps[] = {
    {"input_system_update", [](const Args&) { CallVoid(SM_InputSystem_Update); }},
    // mouse x y [dx dy [device]]: a mouse-position event for the next input_system_update
    {"mouse", [](const Args& a) { QueueEvent(3, a, false); }},
    {"replayed_mouse", [](const Args& a) { QueueEvent(3, a, true); }},
    {"key", [](const Args& a) { QueueEvent(1, a, false); }},
    {"sync_transforms", [](const Args&) { CallVoid(SM_Physics_SyncTransforms); }},
    {"raycast",
     [](const Args&) {
         float ray[6] = {0, 1, 0, 0, 0, 1};
         CallResult<int32_t>(SM_Physics_RaycastNonAlloc_Ray, static_cast<void*>(ray), Obj("EventArray"), 100.0f,
                             int32_t{-1});
     }},
    {"screen_ray",
     [](const Args& a) {
         float ray[6] = {};
         Vec3 position{static_cast<float>(Num(a, 0)), static_cast<float>(Num(a, 1)), 0};
         CallResult<void*>(SM_Camera_ScreenPointToRay, static_cast<void*>(ray), Obj("Camera"),
                           static_cast<void*>(&position));
     }},
    {"set_visible", [](const Args& a) { CallVoid(SM_Cursor_set_visible, Num(a, 0) != 0); }},
    {"get_visible", [](const Args&) { CallResult<bool>(SM_Cursor_get_visible); }},
    {"set_lock_state", [](const Args& a) { CallVoid(SM_Cursor_set_lockState, static_cast<int32_t>(Num(a, 0))); }},
    {"get_lock_state", [](const Args&) { CallResult<int32_t>(SM_Cursor_get_lockState); }},
    {"lock_mode", [](const Args&) { CallResult<int32_t>(SM_InputManager_get_CursorLockMode); }},
    {"focused", [](const Args&) { CallResult<bool>(SM_Application_get_isFocused); }},
    {"display",
     [](const Args&) {
         void* display = CallResult<void*>(SM_Display_get_main);
         CallResult<int32_t>(SM_Display_get_systemWidth, display);
         CallResult<int32_t>(SM_Display_get_systemHeight, display);
     }},
    {"screen",
     [](const Args&) {
         CallResult<int32_t>(SM_Screen_get_width);
         CallResult<int32_t>(SM_Screen_get_height);
     }},
    {"platform", [](const Args&) { CallResult<int32_t>(SM_Application_get_platform); }},
    {"get_transform", [](const Args&) { CallResult<void*>(SM_Component_get_transform, Obj("Camera")); }},
    {"get_position",
     [](const Args&) {
         Vec3 out{};
         CallResult<void*>(SM_Transform_get_position, static_cast<void*>(&out), Obj("Transform"));
     }},
    {"get_local_position",
     [](const Args&) {
         Vec3 out{};
         CallResult<void*>(SM_Transform_get_localPosition, static_cast<void*>(&out), Obj("Transform"));
     }},
    {"set_local_position",
     [](const Args& a) {
         Vec3 value{static_cast<float>(Num(a, 0)), static_cast<float>(Num(a, 1)), static_cast<float>(Num(a, 2))};
         CallVoid(SM_Transform_set_localPosition, Obj("Transform"), static_cast<void*>(&value));
     }},
    {"set_float",
     [](const Args& a) {
         CallVoid(SM_Material_SetFloat_Int, Obj("Material"), static_cast<int32_t>(Num(a, 0)),
                  static_cast<float>(Num(a, 1)));
     }},
    {"set_texture_offset",
     [](const Args& a) {
         struct Vec2 {
             float x, y;
         } value{static_cast<float>(Num(a, 1)), static_cast<float>(Num(a, 2))};
         CallVoid(SM_Material_SetTextureOffset_Int, Obj("Material"), static_cast<int32_t>(Num(a, 0)), value);
     }},
    {"set_color",
     [](const Args& a) {
         float color[4] = {static_cast<float>(Num(a, 0)), static_cast<float>(Num(a, 1)),
                           static_cast<float>(Num(a, 2)), static_cast<float>(Num(a, 3, 1.0))};
         CallVoid(SM_Material_set_color, Obj("Material"), static_cast<void*>(color));
     }},
    {"enable_keyword", [](const Args&) { CallVoid(SM_Material_EnableKeyword_Local, Obj("Material"), Obj("LocalKeyword")); }},
    {"disable_keyword", [](const Args&) { CallVoid(SM_Material_DisableKeyword_Local, Obj("Material"), Obj("LocalKeyword")); }},
    {"set_keyword",
     [](const Args& a) { CallVoid(SM_Material_SetKeyword, Obj("Material"), Obj("LocalKeyword"), Num(a, 0) != 0); }},
    {"is_keyword_enabled",
     [](const Args&) { CallResult<bool>(SM_Material_IsKeywordEnabled_Local, Obj("Material"), Obj("LocalKeyword")); }},
    {"set_shader", [](const Args&) { CallVoid(SM_Material_set_shader, Obj("Material"), Obj("Shader")); }},
    // destroy NAME: Object.Destroy on a well-known object (its m_CachedPtr is cleared)
    {"destroy", [](const Args& a) { CallVoid(SM_Object_Destroy, Obj(a.empty() ? "" : a[0].c_str())); }},
    {"scene_update", [](const Args&) { CallVoid(SM_GameScene_Update, Obj("GameScene")); }},
    {"scene_destroy", [](const Args&) { CallVoid(SM_GameScene_OnDestroy, Obj("GameScene")); }},
    // audio_start: the scene (re)starts its audio clock thread and stream
    {"audio_start", [](const Args&) { StartSceneAudio(); }},
    // video_target [texture index 0-4]
    {"video_target",
     [](const Args& a) {
         const std::string key = "RenderTexture" + std::to_string(static_cast<int>(Num(a, 0)));
         CallVoid(SM_VideoPlayer_set_targetTexture, Obj("VideoPlayer"), Obj(key.c_str()));
     }},
    {"video_prepare", [](const Args&) { CallVoid(SM_VideoPlayer_Prepare, Obj("VideoPlayer")); }},
    {"video_play", [](const Args&) { CallVoid(SM_VideoPlayer_Play, Obj("VideoPlayer")); }},
    {"set_blur",
     [](const Args& a) {
         CallVoid(SM_RuntimeRendererFeaturesAccess_SetBlur, Obj("RuntimeRendererFeaturesAccess"), true, 1.0f,
                  Num(a, 0) != 0);
     }},
    {"fmod_dsp",
     [](const Args& a) {
         CallResult<int32_t>(SM_FMOD_System_setDSPBufferSize, Obj("FMODSystem"), static_cast<uint32_t>(Num(a, 0, 1024)),
                             static_cast<int32_t>(Num(a, 1, 4)));
     }},
    // create_rt name width height
    {"create_rt", [](const Args& a) { CreateTarget(a); }},
    {"create_rt_single", [](const Args& a) { CreateTargetSingleFirst(a); }},
    {"c2d_destroy", [](const Args&) { CallVoid(SM_C2DVideoPlayer_OnDestroy, Obj("C2DVideoPlayer")); }},
    {"mesh_destroy", [](const Args&) { CallVoid(SM_GenericMeshVideoPlayer_OnDestroy, Obj("GenericMeshVideoPlayer")); }},
    {"judgement_disable",
     [](const Args&) { CallVoid(SM_JudgementLineMeshEffect_OnDisable, Obj("JudgementLineMeshEffect")); }},
    // set <switch> <value>: changes a standin_set switch from this frame on
    // sleep MS: a slow frame (the engine blocked inside the update)
    {"sleep", [](const Args& a) { Sleep(static_cast<DWORD>(Num(a, 0))); }},
    // spin US: the game's own work in the frame, a busy wait of US microseconds
    {"spin", [](const Args& a) { Spin(static_cast<int64_t>(Num(a, 0))); }},
    // raise [managed | av]: the game's code throws a managed exception (an
    // MSVC C++ exception) or reads through null; the player loop catches it
    {"raise",
     [](const Args& a) { RaiseGameException(!a.empty() && a[0] == "av" ? kRaiseAccessViolation : kRaiseManaged); }},
    {"set", [](const Args& a) { standin_set(a.empty() ? "" : a[0].c_str(), static_cast<int64_t>(Num(a, 1))); }},
    {"gate", [](const Args&) { PassUpdateGate(); }},  // waits while a test holds the gate closed
    // loader_call: asks the system's loader which module holds this code, as
    // engine code does now and then; it waits while another thread holds
    // the loader lock
    {"loader_call",
     [](const Args&) {
         HMODULE module = nullptr;
         GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&RunFrameScript), &module);
     }},
    // host_call: calls the function whose address the host process set as
    // the "host_call" switch (a benchmark times its calls from inside the
    // game's update this way); nothing when it is 0
    {"host_call",
     [](const Args&) {
         if (g_state.host_call != 0) reinterpret_cast<void (*)()>(static_cast<uintptr_t>(g_state.host_call))();
     }},
};

struct Step {
    int64_t first = 1;
    int64_t last = INT64_MAX;
    bool scene = false;
    int repeat = 1;
    const Op* op = nullptr;
    Args args;
};

std::vector<Step> g_steps;
bool g_scripted = false;

const Op* FindOp(const std::string& name) {
    for (const Op& op : kOps) {
        if (name == op.name) return &op;
    }
    return nullptr;
}

bool ParseStep(const std::string& text, Step* step) {
    std::istringstream in(text);
    std::string word;
    if (!(in >> word)) return false;
    if (word[0] == '@') {
        char* end = nullptr;
        step->first = std::strtoll(word.c_str() + 1, &end, 10);
        if (end == word.c_str() + 1 || step->first < 1) return false;
        if (*end == '\0') {
            step->last = step->first;
        } else if (*end == '+' && end[1] == '\0') {
            step->last = INT64_MAX;
        } else if (*end == '-') {
            step->last = std::strtoll(end + 1, &end, 10);
            if (*end != '\0' || step->last < step->first) return false;
        } else {
            return false;
        }
        if (!(in >> word)) return false;
    }
    if (word.rfind("scene:", 0) == 0) {
        step->scene = true;
        word.erase(0, 6);
        if (word.empty() && !(in >> word)) return false;
    }
    const size_t star = word.find('*');
    if (star != std::string::npos) {
        step->repeat = std::atoi(word.substr(0, star).c_str());
        if (step->repeat < 1) return false;
        word.erase(0, star + 1);
    }
    step->op = FindOp(word);
    if (!step->op) return false;
    std::string arg;
    while (in >> arg) step->args.push_back(arg);
    return true;
}

void Run(bool scene) {
    const int64_t frame = g_state.frames;
    if (!g_scripted) {
        if (!scene) CallVoid(SM_InputSystem_Update);
        return;
    }
    for (const Step& step : g_steps) {
        if (step.scene != scene || frame < step.first || frame > step.last) continue;
        for (int i = 0; i < step.repeat; ++i) step.op->run(step.args);
    }
}

}  // namespace

void RunFrameScript(void* /*input_manager*/) { Run(false); }
void RunSceneScript(void* /*scene*/) { Run(true); }

void ResetFrameScript() {
    g_steps.clear();
    g_scripted = false;
}

}  // namespace standin

extern "C" STANDIN_API int standin_set_frame_script(const char* text) {
    using namespace standin;
    std::vector<Step> steps;
    std::string all = text ? text : "";
    for (char& c : all) {
        if (c == '\n' || c == ',') c = ';';
    }
    int number = 0;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(';', start);
        if (end == std::string::npos) end = all.size();
        std::string part = all.substr(start, end - start);
        start = end + 1;
        if (part.find_first_not_of(" \t\r") == std::string::npos) continue;
        ++number;
        Step step;
        if (!ParseStep(part, &step)) return number;
        steps.push_back(step);
    }
    g_steps = std::move(steps);
    g_scripted = true;
    return 0;
}
