// patch_bench: what QuenvarPerfPatch.dll costs and what it saves, with the
// real DLL and real inline hooks inside the stand-in game.
//
//  1. Per-detour cost of every per-frame row, in ns per call: the call with
//     the row's Layer off or outside its gate (pass-through), the call the
//     Layer answers itself (action), the same stand-in method called with no
//     hook at all (direct), and hooked by a detour that only calls its
//     trampoline (floor), reached by a direct jump and, placed more than
//     2 GB away, through the engine's relay. Each case is timed from where
//     the game makes the call: inside InputManager.Update (the frame
//     script's host_call step runs the timing loop there) or outside it.
//  2. The frame monitor per outermost InputManager.Update, hitch logging off
//     and on, against the counter reads and getter calls it must make.
//  3. The demo's scene looped for thousands of frames, without the patch and
//     with it in the same process: calls that reach the stand-in's engine
//     methods per frame, the calls each Layer saves, and the patch's own CPU
//     time per frame. With --engine-costs=FILE (lines "Class.method ns", or a
//     stand-in method text and ns) it also prints a MODEL of the time saved.
//  4. Start-up from Kinetra_InitializeEx and from Kinetra_Initialize to
//     "[READY]", split by the log lines that mark its phases, and the time to
//     enable and disable the hooks with 0 and 16 busy game threads.
//
// A command of its own, never a test. It writes quenvar_perf_fix.ini and the
// logs beside itself, so it runs from a directory of its own; scripts/bench
// copies it there with GameAssembly.dll and QuenvarPerfPatch.dll.
//   patch_bench.exe [--engine-costs=FILE] [--quick] [--before=DLL]
// --before=DLL measures another build of the patch in the same rounds (per-
// detour and frame-monitor tables get a "before" column), for a change's
// figures before and after under the same conditions.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "busy_threads.h"
#include "engine_window.h"
#include "exe_directory.h"
#include "hookengine/hookengine.h"
#include "host_record.h"
#include "quenvar/host_api.h"
#include "standin_exports.h"

extern "C" int bench_empty();

namespace {

using MI = const void*;

// ---- clock and statistics -------------------------------------------------

double g_seconds_per_tick = 0.0;

int64_t Ticks() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

double Ms(int64_t ticks) { return static_cast<double>(ticks) * g_seconds_per_tick * 1e3; }

double Median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Min(const std::vector<double>& v) { return v.empty() ? NAN : *std::min_element(v.begin(), v.end()); }
double Max(const std::vector<double>& v) { return v.empty() ? NAN : *std::max_element(v.begin(), v.end()); }

bool g_quick = false;
int Samples() { return g_quick ? 5 : 9; }
int CallsPerSample() { return g_quick ? 100000 : 200000; }

volatile uint64_t g_sink;

// ---- the two modules ---------------------------------------------------------

// The stand-in GameAssembly.dll beside the benchmark.
struct Standin : StandinExports {
    bool Load() { return StandinExports::Load(ExeDirectory() + L"\\GameAssembly.dll").empty(); }
};

struct Patch {
    HMODULE module = nullptr;
    uintptr_t base = 0, end = 0;
    Kinetra_Initialize_fn initialize = nullptr;
    Kinetra_InitializeEx_fn initialize_ex = nullptr;
    Kinetra_UpdateRuntimeConfig_fn update = nullptr;
    Kinetra_Shutdown_fn shutdown = nullptr;
    bool Load(const std::wstring& path) {
        module = LoadLibraryW(path.c_str());
        if (!module) return false;
        auto get = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); };
        initialize = reinterpret_cast<Kinetra_Initialize_fn>(get("Kinetra_Initialize"));
        initialize_ex = reinterpret_cast<Kinetra_InitializeEx_fn>(get("Kinetra_InitializeEx"));
        update = reinterpret_cast<Kinetra_UpdateRuntimeConfig_fn>(get("Kinetra_UpdateRuntimeConfig"));
        shutdown = reinterpret_cast<Kinetra_Shutdown_fn>(get("Kinetra_Shutdown"));
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
        const auto* nt =
            reinterpret_cast<const IMAGE_NT_HEADERS64*>(reinterpret_cast<const char*>(module) + dos->e_lfanew);
        base = reinterpret_cast<uintptr_t>(module);
        end = base + nt->OptionalHeader.SizeOfImage;
        return initialize && initialize_ex && update && shutdown;
    }
};

Standin g_game;
Patch g_patch;
// Optional: another build of the patch (--before=FILE), measured in the same
// rounds so that a change is compared under the same machine conditions.
Patch g_before;
bool g_have_before = false;

// ---- what the patch logs through the host callback, with arrival times -------

struct LogLine {
    int64_t ticks;
    std::string text;
};

std::mutex g_log_lock;
std::vector<LogLine> g_log;

void Callback(int32_t, const char* message) {
    const int64_t t = Ticks();
    std::lock_guard<std::mutex> hold(g_log_lock);
    g_log.push_back({t, message});
}

std::vector<LogLine> TakeLog() {
    std::lock_guard<std::mutex> hold(g_log_lock);
    std::vector<LogLine> out;
    out.swap(g_log);
    return out;
}

bool LogHas(const char* fragment) {
    std::lock_guard<std::mutex> hold(g_log_lock);
    for (const LogLine& l : g_log)
        if (l.text.find(fragment) != std::string::npos) return true;
    return false;
}

bool WaitFor(bool (*seen)(), DWORD timeout_ms) {
    const ULONGLONG until = GetTickCount64() + timeout_ms;
    while (!seen()) {
        if (GetTickCount64() > until) return false;
        Sleep(0);
    }
    return true;
}

bool ReadySeen() { return LogHas("[READY]"); }

// ---- host settings --------------------------------------------------------------

std::wstring g_host_log_dir;

// Every Layer on with the library's defaults; hitch logging off; the log in a
// directory of its own, also through the callback.
HostConfig BaseRecord() {
    HostConfig r = HostRecord();
    SwitchAllLayersOn(r);
    r.bepinex_init_timeout_sec = 30;
    r.bepinex_post_window_grace_ms = 0;
    r.log_directory = g_host_log_dir.c_str();
    r.log_callback = Callback;
    return r;
}

// The demo's overrides (scripts/demo): DSP buffer, boss effect scale, blur.
HostConfig SceneRecord() {
    HostConfig r = BaseRecord();
    r.fmod_dsp_buffer_length = 512;
    r.boss_vfx_rt_scale = 50;
    r.reduce_post_process_blur = 1;
    return r;
}

// Host start; true once "[READY]" arrived. `t0` is taken right before the call.
bool StartHost(const HostConfig& record, int64_t* t0, Patch& patch = g_patch) {
    TakeLog();
    *t0 = Ticks();
    if (patch.initialize_ex(&record) != 0) return false;
    return WaitFor(ReadySeen, 60000);
}

// The reflected CursorMode.Locked value, from its "[OK]" line.
int g_locked = 1;

void NoteLockedValue(const std::vector<LogLine>& lines) {
    const std::string tag = "[OK] Reflected enum CursorMode.Locked = ";
    for (const LogLine& l : lines)
        if (l.text.rfind(tag, 0) == 0) g_locked = std::atoi(l.text.c_str() + tag.size());
}

// ---- the stand-in's objects the calls use ------------------------------------------

struct Vec2 {
    float x, y;
};
struct Vec3 {
    float x, y, z;
};

struct Objects {
    void* input_manager;
    void* camera;
    void* transform;
    void* material;
    void* display;
    void* keyword;
    void* shader;
    void* mouse;
    void* results;
    float ray[6] = {0, 1, 0, 0, 0, 1};
    float ray_out[6];
    Vec3 position{640, 360, 0};
    Vec3 values[2] = {{0, 1, 0}, {0, 2, 0}};
    Vec3 out;
    float colors[2][4] = {{1, 1, 1, 1}, {1, 1, 1, 0.5f}};
    // Other keywords of the same keyword space: a LocalKeyword is 24 bytes,
    // its index at byte 16.
    unsigned char keywords[64][24];
};

Objects g;

void HostCall();

// After every standin_reset: the objects are new, the switches default.
void AfterReset() {
    auto obj = [](const char* name) { return g_game.standin_object(name); };
    g.input_manager = obj("InputManager");
    g.camera = obj("Camera");
    g.transform = obj("Transform");
    g.material = obj("Material");
    g.display = obj("Display");
    g.keyword = obj("LocalKeyword");
    for (int i = 0; i < 64; ++i) {
        std::memcpy(g.keywords[i], g.keyword, 24);
        const uint32_t index = 100 + static_cast<uint32_t>(i);
        std::memcpy(g.keywords[i] + 16, &index, 4);
    }
    g.shader = obj("Shader");
    g.mouse = obj("Mouse");
    g.results = obj("EventArray");
    g_game.standin_set("host_call", static_cast<int64_t>(reinterpret_cast<uintptr_t>(&HostCall)));
}

// ---- timing loops: the game's call site, n calls with a row's arguments --------

template <class T>
uint64_t Fold(T v) {
    if constexpr (std::is_pointer_v<T>) return reinterpret_cast<uintptr_t>(v);
    else return static_cast<uint64_t>(v);
}

template <class R, class... P>
struct Fn {
    template <class... A>
    [[gnu::noinline]] static int Loop(void* fn, int n, A... a) {
        const auto f = reinterpret_cast<R (*)(P...)>(fn);
        if constexpr (std::is_void_v<R>) {
            for (int i = 0; i < n; ++i) f(a...);
        } else {
            uint64_t s = 0;
            for (int i = 0; i < n; ++i) s += Fold(f(a...));
            g_sink = s;
        }
        return n;
    }
};

using Runner = int (*)(void* fn, int n);

// The minimal detour of the floor: calls its trampoline, nothing else.
void* g_floor_trampoline[SM_COUNT];

template <int Id, class R, class... P>
R Floor(P... p) {
    return reinterpret_cast<R (*)(P...)>(g_floor_trampoline[Id])(p...);
}

// ---- the per-frame rows -------------------------------------------------------------

struct Row {
    const char* label;
    int id;
    const char* layer;
    void* floor;
};

#define FLOOR(id, ...) reinterpret_cast<void*>(&Floor<id, __VA_ARGS__>)
const Row kRows[] = {
    {"InputManager.Update", SM_InputManager_Update, "frame", FLOOR(SM_InputManager_Update, void, void*, MI)},
    {"InputSystem.Update", SM_InputSystem_Update, "L4", FLOOR(SM_InputSystem_Update, void, MI)},
    {"InputManager.OnInputSystemEvent", SM_InputManager_OnInputSystemEvent, "frame",
     FLOOR(SM_InputManager_OnInputSystemEvent, void, void*, void*, void*, MI)},
    {"Physics.SyncTransforms", SM_Physics_SyncTransforms, "L1", FLOOR(SM_Physics_SyncTransforms, void, MI)},
    {"Physics.RaycastNonAlloc(Ray,...)", SM_Physics_RaycastNonAlloc_Ray, "L1",
     FLOOR(SM_Physics_RaycastNonAlloc_Ray, int32_t, void*, void*, float, int32_t, MI)},
    {"Camera.ScreenPointToRay(Vector3)", SM_Camera_ScreenPointToRay, "L1",
     FLOOR(SM_Camera_ScreenPointToRay, void*, void*, void*, void*, MI)},
    {"Cursor.set_visible", SM_Cursor_set_visible, "L2", FLOOR(SM_Cursor_set_visible, void, bool, MI)},
    {"Cursor.set_lockState", SM_Cursor_set_lockState, "L2", FLOOR(SM_Cursor_set_lockState, void, int32_t, MI)},
    {"Display.get_main", SM_Display_get_main, "L3", FLOOR(SM_Display_get_main, void*, MI)},
    {"Display.get_systemWidth", SM_Display_get_systemWidth, "L3",
     FLOOR(SM_Display_get_systemWidth, int32_t, void*, MI)},
    {"Display.get_systemHeight", SM_Display_get_systemHeight, "L3",
     FLOOR(SM_Display_get_systemHeight, int32_t, void*, MI)},
    {"Screen.get_width", SM_Screen_get_width, "L3", FLOOR(SM_Screen_get_width, int32_t, MI)},
    {"Screen.get_height", SM_Screen_get_height, "L3", FLOOR(SM_Screen_get_height, int32_t, MI)},
    {"Application.get_platform", SM_Application_get_platform, "L3", FLOOR(SM_Application_get_platform, int32_t, MI)},
    {"Transform.get_position", SM_Transform_get_position, "L5",
     FLOOR(SM_Transform_get_position, void*, void*, void*, MI)},
    {"Transform.get_localPosition", SM_Transform_get_localPosition, "L5",
     FLOOR(SM_Transform_get_localPosition, void*, void*, void*, MI)},
    {"Transform.set_localPosition", SM_Transform_set_localPosition, "L5",
     FLOOR(SM_Transform_set_localPosition, void, void*, void*, MI)},
    {"Component.get_transform", SM_Component_get_transform, "L5",
     FLOOR(SM_Component_get_transform, void*, void*, MI)},
    {"Material.SetFloat(int,float)", SM_Material_SetFloat_Int, "L5",
     FLOOR(SM_Material_SetFloat_Int, void, void*, int32_t, float, MI)},
    {"Material.SetTextureOffset(int,Vector2)", SM_Material_SetTextureOffset_Int, "L5",
     FLOOR(SM_Material_SetTextureOffset_Int, void, void*, int32_t, Vec2, MI)},
    {"Material.set_color", SM_Material_set_color, "L5", FLOOR(SM_Material_set_color, void, void*, void*, MI)},
    {"Material.DisableKeyword(LocalKeyword)", SM_Material_DisableKeyword_Local, "L10",
     FLOOR(SM_Material_DisableKeyword_Local, void, void*, void*, MI)},
    {"Material.EnableKeyword(LocalKeyword)", SM_Material_EnableKeyword_Local, "L10",
     FLOOR(SM_Material_EnableKeyword_Local, void, void*, void*, MI)},
    {"Material.SetKeyword(LocalKeyword,bool)", SM_Material_SetKeyword, "L10",
     FLOOR(SM_Material_SetKeyword, void, void*, void*, bool, MI)},
    {"Material.IsKeywordEnabled(LocalKeyword)", SM_Material_IsKeywordEnabled_Local, "L10",
     FLOOR(SM_Material_IsKeywordEnabled_Local, bool, void*, void*, MI)},
    {"Material.set_shader", SM_Material_set_shader, "L10", FLOOR(SM_Material_set_shader, void, void*, void*, MI)},
};
#undef FLOOR
constexpr int kRowCount = static_cast<int>(sizeof kRows / sizeof kRows[0]);

int RowOf(int id) {
    for (int i = 0; i < kRowCount; ++i)
        if (kRows[i].id == id) return i;
    return -1;
}

// ---- the cases ------------------------------------------------------------------------

enum class Kind { Pass, Action, Frame };
enum class Where { Inside, Outside, Scene };

struct Case {
    int id;
    Kind kind;
    Where where;
    const char* text;
    void (*config)(HostConfig& r);  // the patch's settings (patched runs only)
    bool locked;                     // the game's cursor lock mode during the case
    void (*prepare)();               // inside the timed frame, before the loop
    Runner run;
    const char* why = nullptr;       // what the path does beyond calling the trampoline
};

// Runners, one per call shape (the arguments the game would pass).
int RunUpdate(void* f, int n) { return Fn<void, void*, MI>::Loop(f, n, g.input_manager, MI{}); }
int RunStatic(void* f, int n) { return Fn<void, MI>::Loop(f, n, MI{}); }
int RunEvent(void* f, int n) {
    return Fn<void, void*, void*, void*, MI>::Loop(f, n, g.input_manager, static_cast<void*>(nullptr), g.mouse, MI{});
}
int RunRaycast(void* f, int n) {
    return Fn<int32_t, void*, void*, float, int32_t, MI>::Loop(f, n, static_cast<void*>(g.ray), g.results, 100.0f,
                                                               int32_t{-1}, MI{});
}
int RunScreenRay(void* f, int n) {
    return Fn<void*, void*, void*, void*, MI>::Loop(f, n, static_cast<void*>(g.ray_out), g.camera,
                                                    static_cast<void*>(&g.position), MI{});
}
int RunVisibleSame(void* f, int n) { return Fn<void, bool, MI>::Loop(f, n, true, MI{}); }
[[gnu::noinline]] int RunVisibleToggle(void* f, int n) {
    const auto fn = reinterpret_cast<void (*)(bool, MI)>(f);
    for (int i = 0; i < n; ++i) fn((i & 1) != 0, nullptr);
    return n;
}
int RunLockSame(void* f, int n) { return Fn<void, int32_t, MI>::Loop(f, n, int32_t{0}, MI{}); }
[[gnu::noinline]] int RunLockToggle(void* f, int n) {
    const auto fn = reinterpret_cast<void (*)(int32_t, MI)>(f);
    for (int i = 0; i < n; ++i) fn(i & 1, nullptr);
    return n;
}
int RunStaticPointer(void* f, int n) { return Fn<void*, MI>::Loop(f, n, MI{}); }
int RunStaticInt(void* f, int n) { return Fn<int32_t, MI>::Loop(f, n, MI{}); }
int RunDisplaySize(void* f, int n) { return Fn<int32_t, void*, MI>::Loop(f, n, g.display, MI{}); }
int RunGetVector(void* f, int n) {
    return Fn<void*, void*, void*, MI>::Loop(f, n, static_cast<void*>(&g.out), g.transform, MI{});
}
int RunSetPositionSame(void* f, int n) {
    return Fn<void, void*, void*, MI>::Loop(f, n, g.transform, static_cast<void*>(&g.values[0]), MI{});
}
[[gnu::noinline]] int RunSetPositionToggle(void* f, int n) {
    const auto fn = reinterpret_cast<void (*)(void*, void*, MI)>(f);
    for (int i = 0; i < n; ++i) fn(g.transform, &g.values[i & 1], nullptr);
    return n;
}
int RunGetTransform(void* f, int n) { return Fn<void*, void*, MI>::Loop(f, n, g.camera, MI{}); }
int RunSetFloat(void* f, int n) { return Fn<void, void*, int32_t, float, MI>::Loop(f, n, g.material, 7, 0.5f, MI{}); }
int RunSetOffset(void* f, int n) {
    return Fn<void, void*, int32_t, Vec2, MI>::Loop(f, n, g.material, 1, Vec2{0, 0.5f}, MI{});
}
int RunSetColor(void* f, int n) {
    return Fn<void, void*, void*, MI>::Loop(f, n, g.material, static_cast<void*>(g.colors[0]), MI{});
}
int RunKeyword(void* f, int n) { return Fn<void, void*, void*, MI>::Loop(f, n, g.material, g.keyword, MI{}); }
// The keyword remembered after 63 others (see SixtyThreeOtherKeywords).
int RunLastKeyword(void* f, int n) {
    return Fn<void, void*, void*, MI>::Loop(f, n, g.material, static_cast<void*>(g.keywords[63]), MI{});
}
int RunSetKeyword(void* f, int n) {
    return Fn<void, void*, void*, bool, MI>::Loop(f, n, g.material, g.keyword, true, MI{});
}
int RunIsKeyword(void* f, int n) { return Fn<bool, void*, void*, MI>::Loop(f, n, g.material, g.keyword, MI{}); }
int RunSetShader(void* f, int n) { return Fn<void, void*, void*, MI>::Loop(f, n, g.material, g.shader, MI{}); }
// A disable and the enable that undoes it, as boss effects switch keywords
// inside the scene's update: two calls per round.
[[gnu::noinline]] int RunKeywordPair(void* f, int n) {
    const auto disable = reinterpret_cast<void (*)(void*, void*, MI)>(f);
    const auto enable =
        reinterpret_cast<void (*)(void*, void*, MI)>(g_game.standin_compiled(SM_Material_EnableKeyword_Local));
    for (int i = 0; i < n / 2; ++i) {
        disable(g.material, g.keyword, nullptr);
        enable(g.material, g.keyword, nullptr);
    }
    return n / 2 * 2;
}

// Settings of the cases.
void AllOff(HostConfig& r) { r.enabled = 0; }
void L1Off(HostConfig& r) { r.fix_physics_raycast = 0; }
void L2Off(HostConfig& r) { r.fix_cursor_spam = 0; }
void L3Off(HostConfig& r) { r.cache_display_metrics = 0; }
void L4Off(HostConfig& r) { r.coalesce_menu_mouse = 0; }
void L5Off(HostConfig& r) { r.batch_gameplay_visuals = 0; }
void L10Off(HostConfig& r) { r.fix_boss_vfx_keyword_thrash = 0; }
void HitchOn(HostConfig& r) { r.log_hitch_ms = 1000; }
void HitchOnL3Off(HostConfig& r) { r.log_hitch_ms = 1000, r.cache_display_metrics = 0; }

// State the action paths need, made inside the timed frame.
void ReadLocalPosition() { RunGetVector(g_game.standin_compiled(SM_Transform_get_localPosition), 1); }
void ReadBothPositions() {
    ReadLocalPosition();
    RunGetVector(g_game.standin_compiled(SM_Transform_get_position), 1);
}
// A busy frame: 15 other float properties batched before the one timed, so
// the search walks 16 entries.
void FifteenOtherFloats() {
    const auto set = reinterpret_cast<void (*)(void*, int32_t, float, MI)>(
        g_game.standin_compiled(SM_Material_SetFloat_Int));
    for (int32_t id = 100; id < 115; ++id) set(g.material, id, 1.0f, nullptr);
}
// 63 other keywords of the material disabled (and remembered) first.
void SixtyThreeOtherKeywords() {
    const auto disable = reinterpret_cast<void (*)(void*, void*, MI)>(
        g_game.standin_compiled(SM_Material_DisableKeyword_Local));
    for (int i = 0; i < 63; ++i) disable(g.material, g.keywords[i], nullptr);
}

constexpr Kind P = Kind::Pass, A = Kind::Action;
constexpr Where In = Where::Inside, Out = Where::Outside;

// clang-format off
const Case kCases[] = {
    {SM_InputManager_Update, P, Out, "patch off (enabled=0)", AllOff, false, nullptr, RunUpdate,
     "the enabled test and a thread-local store"},
    {SM_InputManager_Update, Kind::Frame, Out, "frame monitor, hitch logging off", nullptr, false, nullptr, RunUpdate},

    {SM_InputSystem_Update, P, In, "Layer 4 off", L4Off, false, nullptr, RunStatic,
     "work follows the call (the coalescing test), so no tail call"},
    {SM_InputSystem_Update, P, Out, "outside the input update", nullptr, false, nullptr, RunStatic,
     "work follows the call (the coalescing test), so no tail call"},
    {SM_InputSystem_Update, P, In, "locked gameplay (lock getter asked)", nullptr, true, nullptr, RunStatic,
     "after the call: settings, update depth and the lock getter call"},
    {SM_InputSystem_Update, P, In, "menus, nothing to coalesce", nullptr, false, nullptr, RunStatic,
     "after the call: the lock getter, the ring reads and an il2cpp_array_length call"},

    {SM_InputManager_OnInputSystemEvent, P, In, "patch off (enabled=0)", AllOff, false, nullptr, RunEvent},
    {SM_InputManager_OnInputSystemEvent, P, In, "patch on (counted, handler depth)", nullptr, false, nullptr, RunEvent,
     "the SEH clean-up frame around the game's handler and the handler depth"},

    {SM_Physics_SyncTransforms, P, In, "Layer 1 off", L1Off, true, nullptr, RunStatic},
    {SM_Physics_SyncTransforms, P, Out, "outside the input update", nullptr, true, nullptr, RunStatic},
    {SM_Physics_SyncTransforms, A, In, "skip: menus, already synced", nullptr, false, nullptr, RunStatic,
     "the lock getter call and the atomic counter"},
    {SM_Physics_SyncTransforms, A, In, "skip: locked gameplay", nullptr, true, nullptr, RunStatic,
     "the lock getter call and the atomic counter"},

    {SM_Physics_RaycastNonAlloc_Ray, P, In, "Layer 1 off", L1Off, true, nullptr, RunRaycast},
    {SM_Physics_RaycastNonAlloc_Ray, P, Out, "outside the input update", nullptr, true, nullptr, RunRaycast},
    {SM_Physics_RaycastNonAlloc_Ray, P, In, "menus (lock getter asked)", nullptr, false, nullptr, RunRaycast,
     "the lock getter call (asked afresh every call)"},
    {SM_Physics_RaycastNonAlloc_Ray, A, In, "skip: locked gameplay", nullptr, true, nullptr, RunRaycast,
     "the lock getter call and the atomic counter"},

    {SM_Camera_ScreenPointToRay, P, In, "Layer 1 off", L1Off, true, nullptr, RunScreenRay},
    {SM_Camera_ScreenPointToRay, P, Out, "outside the input update", nullptr, true, nullptr, RunScreenRay},
    {SM_Camera_ScreenPointToRay, P, In, "menus (lock getter asked)", nullptr, false, nullptr, RunScreenRay,
     "the lock getter call (asked afresh every call)"},
    {SM_Camera_ScreenPointToRay, A, In, "skip: locked gameplay", nullptr, true, nullptr, RunScreenRay,
     "the lock getter call, zeroing the ray and the atomic counter"},

    {SM_Cursor_set_visible, P, In, "Layer 2 off", L2Off, false, nullptr, RunVisibleSame},
    {SM_Cursor_set_visible, P, In, "value changes (getter asked)", nullptr, false, nullptr, RunVisibleToggle,
     "the cursor getter call (asked afresh every call)"},
    {SM_Cursor_set_visible, A, In, "skip: same value", nullptr, false, nullptr, RunVisibleSame,
     "the cursor getter call and the atomic counter"},

    {SM_Cursor_set_lockState, P, In, "Layer 2 off", L2Off, false, nullptr, RunLockSame},
    {SM_Cursor_set_lockState, P, In, "value changes (getter asked)", nullptr, false, nullptr, RunLockToggle,
     "the cursor getter call (asked afresh every call)"},
    {SM_Cursor_set_lockState, A, In, "skip: same value", nullptr, false, nullptr, RunLockSame,
     "the cursor getter call and the atomic counter"},

    {SM_Display_get_main, P, In, "Layer 3 off", L3Off, false, nullptr, RunStaticPointer,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Display_get_main, P, Out, "outside the input update", nullptr, false, nullptr, RunStaticPointer,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Display_get_main, A, In, "cache hit", nullptr, false, nullptr, RunStaticPointer,
     "settings, both depths (thread-local) and the atomic counter"},
    {SM_Display_get_systemWidth, P, In, "Layer 3 off", L3Off, false, nullptr, RunDisplaySize,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Display_get_systemWidth, P, Out, "outside the input update", nullptr, false, nullptr, RunDisplaySize,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Display_get_systemWidth, A, In, "cache hit", nullptr, false, nullptr, RunDisplaySize,
     "settings, both depths (thread-local) and the atomic counter"},
    {SM_Display_get_systemHeight, P, In, "Layer 3 off", L3Off, false, nullptr, RunDisplaySize,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Display_get_systemHeight, P, Out, "outside the input update", nullptr, false, nullptr, RunDisplaySize,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Display_get_systemHeight, A, In, "cache hit", nullptr, false, nullptr, RunDisplaySize,
     "settings, both depths (thread-local) and the atomic counter"},
    {SM_Screen_get_width, P, In, "Layer 3 off", L3Off, false, nullptr, RunStaticInt,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Screen_get_width, P, Out, "outside the input update", nullptr, false, nullptr, RunStaticInt,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Screen_get_width, A, In, "cache hit", nullptr, false, nullptr, RunStaticInt,
     "settings, both depths (thread-local) and the atomic counter"},
    {SM_Screen_get_height, P, In, "Layer 3 off", L3Off, false, nullptr, RunStaticInt,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Screen_get_height, P, Out, "outside the input update", nullptr, false, nullptr, RunStaticInt,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Screen_get_height, A, In, "cache hit", nullptr, false, nullptr, RunStaticInt,
     "settings, both depths (thread-local) and the atomic counter"},
    {SM_Application_get_platform, P, In, "Layer 3 off", L3Off, false, nullptr, RunStaticInt,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Application_get_platform, P, Out, "outside the input update", nullptr, false, nullptr, RunStaticInt,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Application_get_platform, A, In, "cache hit", nullptr, false, nullptr, RunStaticInt,
     "settings, both depths (thread-local) and the atomic counter"},

    {SM_Transform_get_position, P, In, "Layer 5 off", L5Off, true, nullptr, RunGetVector,
     "update depth, settings and the pending-write test"},
    {SM_Transform_get_position, P, Out, "outside the input update", nullptr, true, nullptr, RunGetVector},
    {SM_Transform_get_position, P, In, "menus (lock getter asked)", nullptr, false, nullptr, RunGetVector,
     "the lock getter call and the pending-write test"},
    {SM_Transform_get_position, A, In, "cache hit: locked gameplay", nullptr, true, ReadBothPositions, RunGetVector,
     "the lock getter call, the batch search and the atomic counter"},
    {SM_Transform_get_localPosition, P, In, "Layer 5 off", L5Off, true, nullptr, RunGetVector,
     "update depth, settings and the pending-write test"},
    {SM_Transform_get_localPosition, P, Out, "outside the input update", nullptr, true, nullptr, RunGetVector},
    {SM_Transform_get_localPosition, P, In, "menus (lock getter asked)", nullptr, false, nullptr, RunGetVector,
     "the lock getter call and the pending-write test"},
    {SM_Transform_get_localPosition, A, In, "cache hit: locked gameplay", nullptr, true, ReadLocalPosition,
     RunGetVector,
     "the lock getter call, the batch search and the atomic counter"},
    {SM_Transform_set_localPosition, P, In, "Layer 5 off", L5Off, true, nullptr, RunSetPositionSame,
     "update depth, settings and the pending-write test"},
    {SM_Transform_set_localPosition, P, Out, "outside the input update", nullptr, true, nullptr, RunSetPositionSame},
    {SM_Transform_set_localPosition, P, In, "menus (lock getter asked)", nullptr, false, nullptr, RunSetPositionSame,
     "the lock getter call and the pending-write test"},
    {SM_Transform_set_localPosition, A, In, "batched write: new value", nullptr, true, nullptr, RunSetPositionToggle,
     "the lock getter call, the batch search, invalidating world positions and the atomic counter"},
    {SM_Transform_set_localPosition, A, In, "skip: value already batched", nullptr, true, nullptr, RunSetPositionSame,
     "the lock getter call, the batch search and the atomic counter"},
    {SM_Component_get_transform, P, In, "Layer 5 off", L5Off, true, nullptr, RunGetTransform,
     "update depth, settings and the pending-write test"},
    {SM_Component_get_transform, P, Out, "outside the input update", nullptr, true, nullptr, RunGetTransform},
    {SM_Component_get_transform, P, In, "menus (lock getter asked)", nullptr, false, nullptr, RunGetTransform,
     "the lock getter call"},
    {SM_Component_get_transform, A, In, "cache hit: locked gameplay", nullptr, true, nullptr, RunGetTransform,
     "the lock getter call, the cache search, the engine-object test and the atomic counter"},
    {SM_Material_SetFloat_Int, P, In, "Layer 5 off", L5Off, true, nullptr, RunSetFloat,
     "update depth, settings and the pending-write test"},
    {SM_Material_SetFloat_Int, P, Out, "outside the input update", nullptr, true, nullptr, RunSetFloat},
    {SM_Material_SetFloat_Int, P, In, "menus (lock getter asked)", nullptr, false, nullptr, RunSetFloat,
     "the lock getter call and the pending-write test"},
    {SM_Material_SetFloat_Int, A, In, "batched write: same key", nullptr, true, nullptr, RunSetFloat,
     "the lock getter call, the batch search and the atomic counter"},
    {SM_Material_SetFloat_Int, A, In, "batched write: 16th of 16 keys", nullptr, true, FifteenOtherFloats, RunSetFloat,
     "the lock getter call, a search over 16 entries and the atomic counter"},
    {SM_Material_SetTextureOffset_Int, P, In, "Layer 5 off", L5Off, true, nullptr, RunSetOffset,
     "update depth, settings and the pending-write test"},
    {SM_Material_SetTextureOffset_Int, P, Out, "outside the input update", nullptr, true, nullptr, RunSetOffset},
    {SM_Material_SetTextureOffset_Int, P, In, "menus (lock getter asked)", nullptr, false, nullptr, RunSetOffset,
     "the lock getter call and the pending-write test"},
    {SM_Material_SetTextureOffset_Int, A, In, "batched write: same key", nullptr, true, nullptr, RunSetOffset,
     "the lock getter call, the batch search and the atomic counter"},
    {SM_Material_set_color, P, In, "Layer 5 off", L5Off, true, nullptr, RunSetColor,
     "update depth, settings and the pending-write test"},
    {SM_Material_set_color, P, Out, "outside the input update", nullptr, true, nullptr, RunSetColor},
    {SM_Material_set_color, P, In, "menus (lock getter asked)", nullptr, false, nullptr, RunSetColor,
     "the lock getter call and the pending-write test"},
    {SM_Material_set_color, A, In, "batched write: same material", nullptr, true, nullptr, RunSetColor,
     "the lock getter call, the batch search and the atomic counter"},

    {SM_Material_DisableKeyword_Local, P, In, "Layer 10 off", L10Off, false, nullptr, RunKeyword,
     "the switches, then the thread's keyword state (thread-local) and a jump to the engine"},
    {SM_Material_DisableKeyword_Local, A, In, "filtered: already disabled", nullptr, false, nullptr, RunKeyword,
     "the engine-object read, the thread state, the cache search and the atomic counter"},
    {SM_Material_DisableKeyword_Local, A, In, "filtered: already disabled, 64 keys known", nullptr, false,
     SixtyThreeOtherKeywords, RunLastKeyword,
     "the engine-object read, the thread state, a search over 64 entries and the atomic counter"},
    {SM_Material_DisableKeyword_Local, A, Where::Scene, "filtered: off-and-on in the scene update, per call",
     nullptr, false, nullptr, RunKeywordPair,
     "queueing the disable, the search that cancels it, two atomic counters"},
    {SM_Material_EnableKeyword_Local, P, In, "Layer 10 off", L10Off, false, nullptr, RunKeyword,
     "the switches, then the thread's keyword state (thread-local) and a jump to the engine"},
    {SM_Material_EnableKeyword_Local, A, In, "filtered: already enabled", nullptr, false, nullptr, RunKeyword,
     "the engine-object read, the thread state, the queue and cache searches and two atomic counters"},
    {SM_Material_SetKeyword, P, In, "Layer 10 off", L10Off, false, nullptr, RunSetKeyword,
     "the switches, then the thread's keyword state (thread-local) and a jump to the engine"},
    {SM_Material_SetKeyword, A, In, "filtered: already enabled", nullptr, false, nullptr, RunSetKeyword,
     "as the EnableKeyword filter, plus the two slot reads and the choice by value"},
    {SM_Material_IsKeywordEnabled_Local, P, In, "Layer 10 off", L10Off, false, nullptr, RunIsKeyword,
     "the thread state (thread-local and the run check) and the queue test"},
    {SM_Material_IsKeywordEnabled_Local, P, In, "Layer 10 on, nothing queued", nullptr, false, nullptr, RunIsKeyword,
     "the thread state (thread-local and the run check) and the queue test"},
    {SM_Material_set_shader, P, In, "Layer 10 off", L10Off, false, nullptr, RunSetShader,
     "the thread state and the queue and cache tests"},
    {SM_Material_set_shader, P, In, "Layer 10 on, nothing remembered", nullptr, false, nullptr, RunSetShader,
     "the thread state and the queue and cache tests"},
};
// clang-format on
constexpr int kCaseCount = static_cast<int>(sizeof kCases / sizeof kCases[0]);

// The frame monitor's cases (InputManager.Update from the player loop).
const Case kFrameCases[] = {
    {SM_InputManager_Update, Kind::Frame, Out, "hitch logging off", nullptr, false, nullptr, RunUpdate},
    {SM_InputManager_Update, Kind::Frame, Out, "hitch logging off, Layer 3 off", L3Off, false, nullptr, RunUpdate},
    {SM_InputManager_Update, Kind::Frame, Out, "hitch logging on", HitchOn, false, nullptr, RunUpdate},
    {SM_InputManager_Update, Kind::Frame, Out, "hitch logging on, Layer 3 off", HitchOnL3Off, false, nullptr,
     RunUpdate},
};

// ---- running a case -----------------------------------------------------------------------

enum class Mode { Direct, Floor, Patched };

// The build being measured in Mode::Patched.
Patch* g_measured = &g_patch;

const Case* g_job = nullptr;
double g_job_ns = NAN;

// Times the job's loop: a warm-up, then the median of the samples.
void TimeJob() {
    const Case& c = *g_job;
    void* const fn = g_game.standin_compiled(c.id);
    if (c.prepare) c.prepare();
    c.run(fn, CallsPerSample() / 8);
    std::vector<double> ns;
    for (int s = 0; s < Samples(); ++s) {
        const int64_t t0 = Ticks();
        const int calls = c.run(fn, CallsPerSample());
        const int64_t t1 = Ticks();
        ns.push_back(static_cast<double>(t1 - t0) * g_seconds_per_tick * 1e9 / calls);
    }
    g_job_ns = Median(ns);
}

// The frame script's host_call step: inside InputManager.Update (and, for
// scene cases, inside GameScene.Update within it).
void HostCall() {
    if (g_job) TimeJob();
}

double Measure(const Case& c, Mode mode) {
    g_game.standin_set("cursor_lock_mode", c.locked ? g_locked : 0);
    g_game.standin_set("cursor_visible", 1);
    g_game.standin_set("cursor_lock_state", 0);
    if (mode == Mode::Patched) {
        HostConfig r = BaseRecord();
        if (c.config) c.config(r);
        g_measured->update(&r);
    }
    g_job = &c;
    g_job_ns = NAN;
    switch (c.where) {
        case Where::Outside:
            // An empty script: the update runs no game steps.
            g_game.standin_set_frame_script("");
            TimeJob();
            break;
        case Where::Inside:
            g_game.standin_set_frame_script("host_call");
            g_game.standin_run_frames(1);
            break;
        case Where::Scene:
            g_game.standin_set_frame_script("scene_update; scene: host_call");
            g_game.standin_run_frames(1);
            break;
    }
    g_job = nullptr;
    return g_job_ns;
}

double LoopNs(Runner run, void* fn) {
    run(fn, CallsPerSample() / 8);
    std::vector<double> ns;
    for (int s = 0; s < Samples(); ++s) {
        const int64_t t0 = Ticks();
        const int calls = run(fn, CallsPerSample());
        ns.push_back(static_cast<double>(Ticks() - t0) * g_seconds_per_tick * 1e9 / calls);
    }
    return Median(ns);
}

int RunEmpty(void* f, int n) { return Fn<int>::Loop(f, n); }
[[gnu::noinline]] int RunQpc(void*, int n) {
    LARGE_INTEGER c;
    uint64_t s = 0;
    for (int i = 0; i < n; ++i) {
        QueryPerformanceCounter(&c);
        s += static_cast<uint64_t>(c.QuadPart);
    }
    g_sink = s;
    return n;
}
[[gnu::noinline]] int RunTickCount(void*, int n) {
    uint64_t s = 0;
    for (int i = 0; i < n; ++i) s += GetTickCount64();
    g_sink = s;
    return n;
}

// ---- hooks of the bench's own engine ------------------------------------------------------

// Where the jump at a hooked entry leads: straight into the detour's module
// ("direct") or through a relay beside the target.
const char* JumpKind(int id, uintptr_t lo, uintptr_t hi) {
    const auto* code = static_cast<const uint8_t*>(g_game.standin_compiled(id));
    if (code[0] != 0xE9) return "?";
    int32_t rel;
    std::memcpy(&rel, code + 1, 4);
    const uintptr_t to = reinterpret_cast<uintptr_t>(code) + 5 + static_cast<intptr_t>(rel);
    return to >= lo && to < hi ? "direct" : "relay";
}

uintptr_t g_exe_lo = 0, g_exe_hi = 0;

void NoteExeRange() {
    const auto* base = reinterpret_cast<const char*>(GetModuleHandleW(nullptr));
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    g_exe_lo = reinterpret_cast<uintptr_t>(base);
    g_exe_hi = g_exe_lo + nt->OptionalHeader.SizeOfImage;
}

// Game threads that keep calling hooked stand-in methods.
void BusyGameLoop(const std::atomic<bool>& stop) {
    const auto sync = reinterpret_cast<void (*)(MI)>(g_game.standin_compiled(SM_Physics_SyncTransforms));
    const auto width = reinterpret_cast<int32_t (*)(MI)>(g_game.standin_compiled(SM_Screen_get_width));
    const auto set_float =
        reinterpret_cast<void (*)(void*, int32_t, float, MI)>(g_game.standin_compiled(SM_Material_SetFloat_Int));
    void* const material = g.material;
    uint64_t s = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        sync(nullptr);
        s += static_cast<uint64_t>(width(nullptr));
        set_float(material, 7, 0.5f, nullptr);
    }
    g_sink = s;
}

// ---- output helpers ---------------------------------------------------------------------------

void Rule() { std::printf("%s\n", std::string(100, '-').c_str()); }

// ---- 1 and 2: per-detour costs ------------------------------------------------------------

// Every figure is the median over the rounds of each round's median; the
// rounds repeat direct, floor, relay floor and patched close together, so a
// busy spell of the machine spoils one round's figure, not the result.
struct Figure {
    std::vector<double> rounds;
    double Value() const { return Median(rounds); }
};

struct CaseResult {
    Figure direct, floor, relay, patched, before;
};

CaseResult g_case_results[kCaseCount];
CaseResult g_frame_results[std::size(kFrameCases)];
const char* g_floor_jump[kRowCount];
const char* g_relay_jump[kRowCount];
const char* g_patch_jump[kRowCount];
Figure g_empty, g_qpc, g_tick, g_atomic, g_tls, g_focus_getter, g_lock_getter, g_screen_getter;
Figure g_visible_getter, g_lock_state_getter;
int g_rounds = 3;

std::atomic<uint64_t> g_counter{0};
thread_local constinit int32_t t_bench_depth = 1;

[[gnu::noinline]] int RunAtomicAdd(void*, int n) {
    for (int i = 0; i < n; ++i) g_counter.fetch_add(1, std::memory_order_relaxed);
    return n;
}
// One thread-local read per call, as a detour makes it.
[[gnu::noinline]] int32_t ReadDepth() { return t_bench_depth; }
int RunTlsRead(void*, int n) { return Fn<int32_t>::Loop(reinterpret_cast<void*>(&ReadDepth), n); }

void MeasureUnitCosts() {
    g_empty.rounds.push_back(LoopNs(RunEmpty, reinterpret_cast<void*>(&bench_empty)));
    g_qpc.rounds.push_back(LoopNs(RunQpc, nullptr));
    g_tick.rounds.push_back(LoopNs(RunTickCount, nullptr));
    g_atomic.rounds.push_back(LoopNs(RunAtomicAdd, nullptr));
    g_tls.rounds.push_back(LoopNs(RunTlsRead, nullptr));
    g_focus_getter.rounds.push_back(LoopNs(RunStaticInt, g_game.standin_compiled(SM_Application_get_isFocused)));
    g_lock_getter.rounds.push_back(LoopNs(RunStaticInt, g_game.standin_compiled(SM_InputManager_get_CursorLockMode)));
    g_screen_getter.rounds.push_back(LoopNs(RunStaticInt, g_game.standin_compiled(SM_Screen_get_width)));
    g_visible_getter.rounds.push_back(LoopNs(RunStaticInt, g_game.standin_compiled(SM_Cursor_get_visible)));
    g_lock_state_getter.rounds.push_back(LoopNs(RunStaticInt, g_game.standin_compiled(SM_Cursor_get_lockState)));
}

void MeasureAll(Mode mode, Figure CaseResult::*into) {
    for (int i = 0; i < kCaseCount; ++i) (g_case_results[i].*into).rounds.push_back(Measure(kCases[i], mode));
    for (size_t i = 0; i < std::size(kFrameCases); ++i)
        (g_frame_results[i].*into).rounds.push_back(Measure(kFrameCases[i], mode));
}

// Floor detours far from the stand-in module (more than 2 GB away), so that
// the engine reaches them through its relay as it reaches the patch's when
// the patch lies that far: `mov rax, &trampoline slot; jmp [rax]`.
uint8_t* g_far_stubs = nullptr;

bool MakeFarStubs() {
    const uintptr_t game = reinterpret_cast<uintptr_t>(g_game.module);
    for (uintptr_t at = 0x100000000000ull; at < 0x700000000000ull && !g_far_stubs; at += 0x100000000000ull) {
        if (at - game < (1ull << 33)) continue;
        g_far_stubs = static_cast<uint8_t*>(
            VirtualAlloc(reinterpret_cast<void*>(at), 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    }
    if (!g_far_stubs) return false;
    for (int id = 0; id < SM_COUNT; ++id) {
        uint8_t* stub = g_far_stubs + 16 * id;
        const uint64_t slot = reinterpret_cast<uintptr_t>(&g_floor_trampoline[id]);
        stub[0] = 0x48, stub[1] = 0xB8;  // mov rax, imm64
        std::memcpy(stub + 2, &slot, 8);
        stub[10] = 0xFF, stub[11] = 0x20;  // jmp qword ptr [rax]
    }
    FlushInstructionCache(GetCurrentProcess(), g_far_stubs, 0x10000);
    return true;
}

// Hooks every row with the floor detour, direct or far; runs `measure` with
// the hooks enabled, then removes them.
template <class F>
bool WithFloorHooks(bool distant, F measure) {
    for (const Row& row : kRows) {
        void* detour = distant ? static_cast<void*>(g_far_stubs + 16 * row.id) : row.floor;
        if (MH_CreateHook(g_game.standin_compiled(row.id), detour, &g_floor_trampoline[row.id]) != MH_OK) {
            std::printf("MH_CreateHook failed for %s\n", row.label);
            return false;
        }
    }
    const bool ok = MH_EnableHook(MH_ALL_HOOKS) == MH_OK;
    if (ok) measure();
    for (const Row& row : kRows) MH_RemoveHook(g_game.standin_compiled(row.id));
    return ok;
}

// The hooking engine alone on the per-frame rows' stand-in methods, from a
// fresh start as the patch's start-up meets it: creating the hooks, the first
// enable (which also sizes the thread table and opens the threads), then
// enabling and disabling with 0 and 16 busy game threads.
struct EngineFigures {
    double create_ms = NAN, first_enable_ms = NAN;
    double enable_ms[2] = {NAN, NAN}, disable_ms[2] = {NAN, NAN};
    double enable_max[2] = {NAN, NAN}, disable_max[2] = {NAN, NAN};
    int hooks = kRowCount;
};
EngineFigures g_engine;

bool MeasureEngine() {
    MH_Uninitialize();
    if (MH_Initialize() != MH_OK) return false;
    const int64_t c0 = Ticks();
    for (const Row& row : kRows) MH_CreateHook(g_game.standin_compiled(row.id), row.floor, &g_floor_trampoline[row.id]);
    const int64_t c1 = Ticks();
    MH_EnableHook(MH_ALL_HOOKS);
    const int64_t c2 = Ticks();
    MH_DisableHook(MH_ALL_HOOKS);
    g_engine.create_ms = Ms(c1 - c0);
    g_engine.first_enable_ms = Ms(c2 - c1);
    const int reps = g_quick ? 5 : 9;
    for (int busy_index = 0; busy_index < 2; ++busy_index) {
        BusyThreads busy(busy_index == 0 ? 0 : 16, BusyGameLoop);
        std::vector<double> on, off;
        for (int r = 0; r < reps; ++r) {
            int64_t t0 = Ticks();
            MH_EnableHook(MH_ALL_HOOKS);
            on.push_back(Ms(Ticks() - t0));
            t0 = Ticks();
            MH_DisableHook(MH_ALL_HOOKS);
            off.push_back(Ms(Ticks() - t0));
        }
        g_engine.enable_ms[busy_index] = Median(on);
        g_engine.enable_max[busy_index] = Max(on);
        g_engine.disable_ms[busy_index] = Median(off);
        g_engine.disable_max[busy_index] = Max(off);
    }
    for (const Row& row : kRows) MH_RemoveHook(g_game.standin_compiled(row.id));
    return true;
}

// Starting a thread that does nothing, waited for the way the bench waits for
// the patch's log lines: what any start-up thread costs before its first line.
std::atomic<int64_t> g_thread_started{0};
DWORD WINAPI NoteStart(void*) {
    g_thread_started = Ticks();
    return 0;
}
bool ThreadStarted() { return g_thread_started.load() != 0; }

double ThreadStartMs() {
    std::vector<double> ms;
    for (int i = 0; i < 9; ++i) {
        g_thread_started = 0;
        const int64_t t0 = Ticks();
        HANDLE thread = CreateThread(nullptr, 0, NoteStart, nullptr, 0, nullptr);
        if (!thread) return NAN;
        WaitFor(ThreadStarted, 10000);
        ms.push_back(Ms(g_thread_started.load() - t0));
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    return Median(ms);
}
double g_thread_start_ms = NAN;

// A host start of `patch` for timing its detours; the current build's jump
// kinds are noted for the table.
bool StartForTiming(Patch& patch) {
    int64_t t0;
    if (!StartHost(BaseRecord(), &t0, patch)) {
        std::printf("host start: no [READY]\n");
        return false;
    }
    NoteLockedValue(TakeLog());
    if (&patch == &g_patch)
        for (int i = 0; i < kRowCount; ++i) g_patch_jump[i] = JumpKind(kRows[i].id, patch.base, patch.end);
    return true;
}

bool MeasurePatched(Patch& patch, Figure CaseResult::*into) {
    g_game.standin_reset();
    AfterReset();
    if (!StartForTiming(patch)) return false;
    g_measured = &patch;
    MeasureAll(Mode::Patched, into);
    g_measured = &g_patch;
    patch.shutdown();
    return true;
}

// With a second build: each case is timed under one build and right after
// under the other, each freshly started, so that the two figures of a case
// are taken seconds apart at most, not a whole round apart.
bool MeasurePairs() {
    g_game.standin_reset();
    AfterReset();
    auto one = [](Patch& patch, const Case& c, Figure& into) {
        if (!StartForTiming(patch)) return false;
        // The start-up thread ends after "[READY]": give it 30 ms, yielding
        // rather than sleeping so that this core stays busy at full speed.
        for (const ULONGLONG until = GetTickCount64() + 30; GetTickCount64() < until;) SwitchToThread();
        g_measured = &patch;
        into.rounds.push_back(Measure(c, Mode::Patched));
        g_measured = &g_patch;
        patch.shutdown();
        return true;
    };
    for (int i = 0; i < kCaseCount; ++i)
        if (!one(g_before, kCases[i], g_case_results[i].before) || !one(g_patch, kCases[i], g_case_results[i].patched))
            return false;
    for (size_t i = 0; i < std::size(kFrameCases); ++i)
        if (!one(g_before, kFrameCases[i], g_frame_results[i].before) ||
            !one(g_patch, kFrameCases[i], g_frame_results[i].patched))
            return false;
    return true;
}

// One round: unhooked, the two floors, the patch.
bool MeasureRound() {
    MeasureUnitCosts();
    MeasureAll(Mode::Direct, &CaseResult::direct);
    if (!WithFloorHooks(false, [] {
            for (int i = 0; i < kRowCount; ++i) g_floor_jump[i] = JumpKind(kRows[i].id, g_exe_lo, g_exe_hi);
            MeasureAll(Mode::Floor, &CaseResult::floor);
        }))
        return false;
    if (!WithFloorHooks(true, [] {
            const uintptr_t lo = reinterpret_cast<uintptr_t>(g_far_stubs);
            for (int i = 0; i < kRowCount; ++i) g_relay_jump[i] = JumpKind(kRows[i].id, lo, lo + 0x10000);
            MeasureAll(Mode::Floor, &CaseResult::relay);
        }))
        return false;
    if (g_have_before) return MeasurePairs();
    return MeasurePatched(g_patch, &CaseResult::patched);
}

// Aims: a pass-through within 1 ns of the floor; an action path under 3 ns
// of work beyond the bare call the game makes anyway (the empty call).
constexpr double kPassAimNs = 1.0;
constexpr double kActionAimNs = 3.0;

struct Miss {
    std::string row, text, why;
    double value;
    bool pass;
};
std::vector<Miss> g_misses;

// The floor to hold a pass-through against: the one whose jump is the kind
// the patch's hooks got (the engine's relay when the patch lies far away).
double FloorLike(const CaseResult& r, int row) {
    const bool relay = g_patch_jump[row] && std::strcmp(g_patch_jump[row], "relay") == 0;
    return relay ? r.relay.Value() : r.floor.Value();
}

// The other build's figure, as a column, when one is measured.
std::string Before(const CaseResult& r) {
    if (!g_have_before) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%8.2f", r.before.Value());
    return text;
}

void PrintDetourTable() {
    std::printf("\n1. Per-detour cost, ns per call (each figure: median over %d rounds of the median of %d samples\n"
                "   x %d calls; one process)\n",
                g_rounds, Samples(), CallsPerSample());
    std::printf("   direct: the stand-in method, unhooked (its body records the call); floor: hooked by a\n"
                "   detour that only calls its trampoline, reached by a direct jump; relay: the same floor\n"
                "   detour more than 2 GB away, reached through the engine's relay; patched: the patch's\n"
                "   detour. Each case times its own call site in all four.\n");
    std::printf("   Aims: pass-through within %.1f ns of the floor with the patch's kind of jump (%s);\n"
                "   action path under %.1f ns of work beyond an empty call (net = patched - empty call).\n",
                kPassAimNs, g_patch_jump[0] ? g_patch_jump[0] : "?", kActionAimNs);
    std::printf("   empty call %.2f ns; thread-local read %.2f ns per call (incl. the call); atomic add %.2f ns;\n"
                "   modules: GameAssembly.dll at %p, QuenvarPerfPatch.dll at %p\n",
                g_empty.Value(), g_tls.Value(), g_atomic.Value(), static_cast<void*>(g_game.module),
                static_cast<void*>(g_patch.module));
    Rule();
    std::printf("  %-50s %7s %7s %7s %s%8s %7s %9s\n", "case", "direct", "floor", "relay",
                g_have_before ? "  before" : "", "patched", "x floor", "vs aim");
    int last_row = -1;
    for (int i = 0; i < kCaseCount; ++i) {
        const Case& c = kCases[i];
        const int row = RowOf(c.id);
        const CaseResult& r = g_case_results[i];
        if (row != last_row) {
            Rule();
            std::printf("%s [%s]   jumps: floor %s, relay floor %s, patch %s\n", kRows[row].label, kRows[row].layer,
                        g_floor_jump[row] ? g_floor_jump[row] : "-", g_relay_jump[row] ? g_relay_jump[row] : "-",
                        g_patch_jump[row] ? g_patch_jump[row] : "-");
        }
        last_row = row;
        const double floor = FloorLike(r, row);
        const double patched = r.patched.Value();
        char aim[64];
        bool met = true;
        if (c.kind == Kind::Pass) {
            const double over = patched - floor;
            met = over <= kPassAimNs;
            std::snprintf(aim, sizeof aim, "%+.2f", over);
            if (!met) g_misses.push_back({kRows[row].label, c.text, c.why ? c.why : "", over, true});
        } else if (c.kind == Kind::Action) {
            const double work = patched - g_empty.Value();
            met = work < kActionAimNs;
            std::snprintf(aim, sizeof aim, "net %.2f", work);
            if (!met) g_misses.push_back({kRows[row].label, c.text, c.why ? c.why : "", work, false});
        } else {
            std::snprintf(aim, sizeof aim, "%+.2f", patched - floor);
        }
        std::printf("  %-50s %7.2f %7.2f %7.2f %s%8.2f %6.2fx %9s %s\n", c.text, r.direct.Value(), r.floor.Value(),
                    r.relay.Value(), Before(r).c_str(), patched, patched / floor, aim,
                    c.kind == Kind::Frame ? "(see 2)" : (met ? "" : "MISS"));
    }
    Rule();
}

void PrintFrameMonitor() {
    const double qpc = g_qpc.Value(), tick = g_tick.Value(), focus = g_focus_getter.Value(),
                 lock = g_lock_getter.Value(), screen = g_screen_getter.Value();
    std::printf("\n2. Frame monitor: ns per outermost InputManager.Update (empty frame script; the report check\n"
                "   runs, log_stats_interval_sec 10)\n");
    std::printf("   unit costs: QueryPerformanceCounter %.1f ns, GetTickCount64 %.1f ns, focus getter %.1f ns,\n"
                "   lock getter %.1f ns, screen getter %.1f ns (each a direct call of the stand-in method)\n",
                qpc, tick, focus, lock, screen);
    std::printf("   design reads per update: hitch off: focus getter + GetTickCount64 (report check);\n"
                "   hitch on: + 4 counter reads + lock getter. Layer 3's refresh: 2 screen getters +\n"
                "   GetTickCount64.\n");
    Rule();
    std::printf("%-36s %8s %8s %8s %s%9s %9s %9s %9s\n", "case", "direct", "floor", "relay",
                g_have_before ? "  before" : "", "patched", "-floor", "reads", "own");
    Rule();
    for (size_t i = 0; i < std::size(kFrameCases); ++i) {
        const Case& c = kFrameCases[i];
        const CaseResult& r = g_frame_results[i];
        const bool hitch = c.config == HitchOn || c.config == HitchOnL3Off;
        const bool l3 = !(c.config == L3Off || c.config == HitchOnL3Off);
        double reads = focus + tick;
        if (hitch) reads += 4 * qpc + lock;
        if (l3) reads += 2 * screen + tick;
        const double floor = FloorLike(r, 0);
        const double over = r.patched.Value() - floor;
        std::printf("%-36s %8.1f %8.1f %8.1f %s%9.1f %9.1f %9.1f %9.1f\n", c.text, r.direct.Value(), r.floor.Value(),
                    r.relay.Value(), Before(r).c_str(), r.patched.Value(), over, reads, over - reads);
    }
    Rule();
    std::printf("   -floor: patched minus the floor with the patch's jump; reads: the design's counter reads and\n"
                "   getter calls at the unit costs above; own = -floor - reads.\n");
}

// ---- 3: the scene -------------------------------------------------------------------------

// The demo's scene (scripts/demo), 180 frames; its one slow frame ("sleep")
// is left out, since it would only time the sleep.
const char* const kDemoScene =
    "@1-40 set cursor_lock_mode 0; @41+ set cursor_lock_mode 1; 4*mouse 640 360 3 2; input_system_update;"
    "  2*sync_transforms; screen_ray 640 360; raycast;"
    "  @1-40 set_visible 1; @1-40 set_lock_state 0; @41+ set_visible 0; @41+ set_lock_state 1;"
    "  2*get_transform; 2*set_local_position 0 1 0; get_local_position; 3*set_float 7 0.5;"
    "  set_texture_offset 1 0 0.5; set_color 1 1 1 1; set_color 1 1 1 0.5;"
    "  2*display; 2*screen; 2*platform;"
    "  scene_update; scene: enable_keyword; scene: 3*disable_keyword; scene: enable_keyword;"
    "  @20 video_target 0; @20 video_prepare; @21 video_play; @70 video_target 2; @30-170 set_blur 1;"
    "  @3 fmod_dsp 1024 4; @70 scene_destroy; @71 audio_start; @140 scene_destroy; @141 audio_start;"
    "  @100 c2d_destroy; @130 judgement_disable; @100-110 create_rt _SpecialScene_Bloom 1920 1080";
constexpr int kScenePeriod = 180;

std::string Trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    const size_t b = s.find_last_not_of(" \t");
    return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// The scene repeated `periods` times: every frame-numbered step once per period.
std::string LoopedScene(int periods) {
    std::string out;
    std::stringstream in(kDemoScene);
    std::string step;
    while (std::getline(in, step, ';')) {
        step = Trim(step);
        if (step.empty()) continue;
        if (step[0] != '@') {
            out += step + ";";
            continue;
        }
        const size_t space = step.find(' ');
        const std::string range = step.substr(1, space - 1), rest = step.substr(space + 1);
        char* end = nullptr;
        const long first = std::strtol(range.c_str(), &end, 10);
        long last = first;
        if (*end == '+') last = kScenePeriod;
        else if (*end == '-') last = std::strtol(end + 1, nullptr, 10);
        for (int k = 0; k < periods; ++k) {
            const long offset = static_cast<long>(k) * kScenePeriod;
            out += "@" + std::to_string(first + offset) + "-" + std::to_string(last + offset) + " " + rest + ";";
        }
    }
    return out;
}

struct SceneRun {
    double ms = NAN;
    uint32_t calls[SM_COUNT] = {};
    int64_t events = 0;
    int frames = 0;
};

// One period of the scene first, neither timed nor counted: the frames
// measured are the steady state, not the first ones after a start.
SceneRun RunScene(const std::string& script, int frames) {
    SceneRun run;
    g_game.standin_set_frame_script(script.c_str());
    g_game.standin_run_frames(kScenePeriod);
    g_game.standin_clear_calls();
    const int64_t events_before = g_game.standin_counter("events_consumed");
    const int64_t t0 = Ticks();
    run.frames = g_game.standin_run_frames(frames);
    run.ms = Ms(Ticks() - t0);
    for (int id = 0; id < SM_COUNT; ++id) run.calls[id] = g_game.standin_calls(id)->count;
    run.events = g_game.standin_counter("events_consumed") - events_before;
    return run;
}

// The rows the patch hooks (all 37) with their Layer; the other stand-in
// methods are ones the patch only calls.
struct HookedMethod {
    int id;
    const char* layer;
};
const HookedMethod kHooked[] = {
    {SM_InputManager_Update, "frame"},
    {SM_InputManager_OnInputSystemEvent, "L4"},
    {SM_InputSystem_Update, "L4"},
    {SM_Physics_SyncTransforms, "L1"},
    {SM_Physics_RaycastNonAlloc_Ray, "L1"},
    {SM_Camera_ScreenPointToRay, "L1"},
    {SM_Cursor_set_visible, "L2"},
    {SM_Cursor_set_lockState, "L2"},
    {SM_Display_get_main, "L3"},
    {SM_Display_get_systemWidth, "L3"},
    {SM_Display_get_systemHeight, "L3"},
    {SM_Screen_get_width, "L3"},
    {SM_Screen_get_height, "L3"},
    {SM_Application_get_platform, "L3"},
    {SM_Transform_get_position, "L5"},
    {SM_Transform_get_localPosition, "L5"},
    {SM_Transform_set_localPosition, "L5"},
    {SM_Material_SetFloat_Int, "L5"},
    {SM_Material_SetTextureOffset_Int, "L5"},
    {SM_Material_set_color, "L5"},
    {SM_Component_get_transform, "L5"},
    {SM_GameScene_OnDestroy, "L6"},
    {SM_GameScene_Update, "L10"},
    {SM_Material_DisableKeyword_Local, "L10"},
    {SM_Material_EnableKeyword_Local, "L10"},
    {SM_Material_SetKeyword, "L10"},
    {SM_Material_IsKeywordEnabled_Local, "L10"},
    {SM_Material_set_shader, "L10"},
    {SM_UniversalRenderer_CreateRenderGraphTexture_Descriptor, "L11"},
    {SM_VideoPlayer_set_targetTexture, "L7"},
    {SM_VideoPlayer_Prepare, "L7"},
    {SM_VideoPlayer_Play, "L7"},
    {SM_RuntimeRendererFeaturesAccess_SetBlur, "L7"},
    {SM_C2DVideoPlayer_OnDestroy, "L8"},
    {SM_GenericMeshVideoPlayer_OnDestroy, "L8"},
    {SM_JudgementLineMeshEffect_OnDisable, "L8"},
    {SM_FMOD_System_setDSPBufferSize, "L9"},
};
static_assert(std::size(kHooked) == 37);

const char* HookedLayer(int id) {
    for (const HookedMethod& h : kHooked)
        if (h.id == id) return h.layer;
    return nullptr;
}

// Engine costs the user supplies, ns per call, by stand-in method text or
// "Class.method"; "InputEvent" is the game's handling of one queued event.
std::map<std::string, double> g_engine_costs;
std::string g_engine_costs_file;

bool LoadEngineCosts(const std::string& path) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        const size_t cut = line.find_last_of(" \t");
        if (cut == std::string::npos) continue;
        g_engine_costs[Trim(line.substr(0, cut))] = std::strtod(line.c_str() + cut + 1, nullptr);
    }
    return true;
}

bool CostOf(const std::string& text, double* ns) {
    auto found = g_engine_costs.find(text);
    if (found == g_engine_costs.end()) found = g_engine_costs.find(text.substr(0, text.find('(')));
    if (found == g_engine_costs.end()) return false;
    *ns = found->second;
    return true;
}

// What one call of a stand-in method costs beyond an empty call, from the
// direct calls of 1; false for methods 1 does not time.
bool BodyNs(int id, double* ns) {
    double direct = NAN;
    for (int i = 0; i < kCaseCount && std::isnan(direct); ++i)
        if (kCases[i].id == id) direct = g_case_results[i].direct.Value();
    if (id == SM_InputManager_get_CursorLockMode) direct = g_lock_getter.Value();
    if (id == SM_Application_get_isFocused) direct = g_focus_getter.Value();
    if (id == SM_Cursor_get_visible) direct = g_visible_getter.Value();
    if (id == SM_Cursor_get_lockState) direct = g_lock_state_getter.Value();
    if (std::isnan(direct)) return false;
    *ns = std::max(0.0, direct - g_empty.Value());
    return true;
}

struct SceneFigures {
    SceneRun without, with;
    std::vector<double> without_us, with_us, diff_us;
    int periods = 0;
};
SceneFigures g_scene;

void PrintScene() {
    const SceneFigures& s = g_scene;
    const double frames = s.without.frames;
    std::printf("\n3. Scene: the demo's scene (menus 40 frames, locked gameplay 140, videos, effects, two song\n"
                "   teardowns per 180 frames; its one slow frame left out) looped: %d frames timed after 180\n"
                "   untimed, back to back, without the patch and with it (host start, all Layers on, the demo's\n"
                "   settings), %zu runs each, alternating in one process.\n",
                s.without.frames, s.without_us.size());
    Rule();
    std::printf("%-58s %-5s %10s %10s %10s\n", "stand-in method (engine calls per frame)", "layer", "without", "with",
                "saved");
    Rule();
    std::map<std::string, double> saved_by_layer;
    double model_saved_ns = 0.0;
    std::vector<std::string> uncosted;
    // The stand-in's own time in the calls the patch saved and added.
    double body_saved_ns = 0.0, body_added_ns = 0.0, untimed_calls = 0.0;
    auto body = [&](int id, double without, double with) {
        double ns;
        if (!BodyNs(id, &ns)) {
            untimed_calls += std::fabs(without - with);
            return;
        }
        if (without > with) body_saved_ns += (without - with) * ns;
        else body_added_ns += (with - without) * ns;
    };
    auto line = [&](const std::string& text, const char* layer, double without, double with) {
        std::printf("%-58s %-5s %10.3f %10.3f %10.3f\n", text.c_str(), layer, without, with, without - with);
        double cost;
        if (CostOf(text, &cost)) model_saved_ns += (without - with) * cost;
        else if (without != with) uncosted.push_back(text);
    };
    for (const HookedMethod& h : kHooked) {
        const double w0 = s.without.calls[h.id] / frames, w1 = s.with.calls[h.id] / frames;
        if (w0 == 0 && w1 == 0) continue;
        line(g_game.standin_method_text(h.id), h.layer, w0, w1);
        body(h.id, w0, w1);
        saved_by_layer[h.layer] += w0 - w1;
    }
    const double events_saved = (s.without.events - s.with.events) / frames;
    line("InputEvent (events the game takes from its ring)", "L4", s.without.events / frames, s.with.events / frames);
    std::printf("%-58s\n", "calls the patch makes itself (getters, clean-up, texture caps):");
    double added = 0.0;
    for (int id = 0; id < SM_COUNT; ++id) {
        if (HookedLayer(id)) continue;
        const double w0 = s.without.calls[id] / frames, w1 = s.with.calls[id] / frames;
        if (w0 == 0 && w1 == 0) continue;
        line(g_game.standin_method_text(id), "", w0, w1);
        body(id, w0, w1);
        added += w1 - w0;
    }
    Rule();
    std::printf("engine calls saved per frame by Layer:");
    double total_saved = 0.0;
    for (const auto& [layer, saved] : saved_by_layer) {
        if (saved == 0.0) continue;
        std::printf("  %s %.2f", layer.c_str(), saved);
        total_saved += saved;
    }
    std::printf("\n  and Layer 4: %.2f fewer events per frame for the game to handle\n", events_saved);
    std::printf("hooked-method calls saved per frame: %.2f; calls the patch adds per frame: %.2f; net %.2f\n",
                total_saved, added, total_saved - added);
    const double w = Median(s.without_us), p = Median(s.with_us), d = Median(s.diff_us);
    const double own = d + body_saved_ns / 1e3 - body_added_ns / 1e3;
    std::printf("CPU time per frame, the stand-in's engine methods being cheap (each records its call):\n"
                "  without the patch %.2f us, with it %.2f us: difference %.2f us per frame (median of the\n"
                "  per-run differences; runs range %.2f .. %.2f us)\n"
                "  the stand-in's time in the calls the patch saved %.3f us and added %.3f us (calls per frame x\n"
                "  each method's cost from 1; %.3f calls per frame of methods 1 does not time left out)\n"
                "  the patch's own CPU time per frame: %.2f us (difference + saved - added)\n",
                w, p, d, Min(s.diff_us), Max(s.diff_us), body_saved_ns / 1e3, body_added_ns / 1e3, untimed_calls,
                own);
    if (!g_engine_costs_file.empty()) {
        std::printf("MODEL (engine costs per call from %s, not measured here):\n", g_engine_costs_file.c_str());
        std::printf("  engine time saved per frame %.2f us - the patch's own time %.2f us = %.2f us per frame\n",
                    model_saved_ns / 1e3, own, model_saved_ns / 1e3 - own);
        if (!uncosted.empty()) {
            std::printf("  no cost given (counted as 0) for:");
            for (const auto& u : uncosted) std::printf(" %s;", u.c_str());
            std::printf("\n");
        }
    }
}

// ---- 4: start-up ---------------------------------------------------------------------------

struct Phases {
    bool ok = false;
    double total, to_log, exports, waits, resolution, reflection, install;
};

// Phases from the arrival times of the log lines that end them.
Phases Split(int64_t t0, const std::vector<LogLine>& lines) {
    Phases p;
    auto find = [&](size_t from, const char* fragment) -> long {
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].text.find(fragment) != std::string::npos) return static_cast<long>(i);
        return -1;
    };
    const long exports = find(0, "[OK] GameAssembly.dll @");
    const long ready = find(0, "[READY]");
    if (exports < 1 || ready < 0) return p;
    const long window = find(static_cast<size_t>(exports), "UnityWndClass");
    const long reflected = find(static_cast<size_t>(exports), "Reflected");
    if (reflected < 1 || reflected > ready) return p;
    const long waits_end = window >= 0 && window < reflected ? window : exports;
    auto at = [&](long i) { return lines[static_cast<size_t>(i)].ticks; };
    p.to_log = Ms(at(exports - 1) - t0);
    p.exports = Ms(at(exports) - at(exports - 1));
    p.waits = Ms(at(waits_end) - at(exports));
    p.resolution = Ms(at(reflected - 1) - at(waits_end));
    p.reflection = Ms(at(ready - 1) - at(reflected - 1));
    p.install = Ms(at(ready) - at(ready - 1));
    p.total = Ms(at(ready) - t0);
    p.ok = true;
    return p;
}

struct StartFigures {
    std::vector<Phases> phases;
    std::vector<double> shutdown_ms;
};
StartFigures g_host_idle, g_host_busy, g_standalone;

// What the standalone start writes to its log file, seen as it is written.
using WriteFileFn = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
WriteFileFn g_write_file = nullptr;
struct Arrival {
    int64_t ticks;
    char text[72];
};
Arrival g_arrivals[512];
std::atomic<int> g_arrival_count{0};
std::atomic<bool> g_capture{false};

// A log line starts with its "[hh:mm:ss.mmm] " stamp.
bool IsLogLine(const char* b, DWORD n) {
    return n > 15 && b[0] == '[' && b[3] == ':' && b[6] == ':' && b[9] == '.' && b[13] == ']' && b[14] == ' ';
}

BOOL WINAPI WriteFileDetour(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    if (g_capture.load(std::memory_order_relaxed) && IsLogLine(static_cast<const char*>(buffer), size)) {
        const int64_t t = Ticks();
        const int i = g_arrival_count.fetch_add(1);
        if (i < static_cast<int>(std::size(g_arrivals))) {
            g_arrivals[i].ticks = t;
            const DWORD n = std::min<DWORD>(size - 15, sizeof g_arrivals[i].text - 1);
            std::memcpy(g_arrivals[i].text, static_cast<const char*>(buffer) + 15, n);
            g_arrivals[i].text[n] = '\0';
        }
    }
    return g_write_file(file, buffer, size, written, overlapped);
}

std::vector<LogLine> TakeArrivals() {
    std::vector<LogLine> out;
    const int n = std::min<int>(g_arrival_count.load(), static_cast<int>(std::size(g_arrivals)));
    for (int i = 0; i < n; ++i) out.push_back({g_arrivals[i].ticks, g_arrivals[i].text});
    g_arrival_count = 0;
    return out;
}

bool ArrivedReady() {
    const int n = std::min<int>(g_arrival_count.load(), static_cast<int>(std::size(g_arrivals)));
    for (int i = 0; i < n; ++i)
        if (std::strncmp(g_arrivals[i].text, "[READY]", 7) == 0) return true;
    return false;
}

double TimedShutdown() {
    const int64_t t0 = Ticks();
    g_patch.shutdown();
    return Ms(Ticks() - t0);
}

bool StandaloneStarts(int reps) {
    const std::wstring dir = ExeDirectory();
    const std::wstring ini = dir + L"\\quenvar_perf_fix.ini";
    if (GetFileAttributesW(ini.c_str()) != INVALID_FILE_ATTRIBUTES) {
        std::printf("quenvar_perf_fix.ini exists beside patch_bench.exe: standalone start not measured\n"
                    "(run it from a directory of its own, as scripts/bench does)\n");
        return false;
    }
    if (FILE* out = _wfopen(ini.c_str(), L"w")) {
        // No grace after the runtime is ready: the game is ready already.
        std::fputs("il2cpp_init_grace_ms=0\nbepinex_compat_mode=off\n", out);
        std::fclose(out);
    }
    HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
    HMODULE writer = kernelbase ? kernelbase : GetModuleHandleW(L"kernel32.dll");
    void* write_file = reinterpret_cast<void*>(GetProcAddress(writer, "WriteFile"));
    bool hooked = MH_CreateHook(write_file, reinterpret_cast<void*>(&WriteFileDetour),
                                reinterpret_cast<void**>(&g_write_file)) == MH_OK &&
                  MH_EnableHook(write_file) == MH_OK;
    if (!hooked) std::printf("could not watch the log file's writes: standalone start not measured\n");
    for (int r = 0; hooked && r < reps; ++r) {
        g_game.standin_reset();
        AfterReset();
        g_arrival_count = 0;
        g_capture = true;
        const int64_t t0 = Ticks();
        g_patch.initialize();
        const bool ready = WaitFor(ArrivedReady, 60000);
        g_capture = false;
        const std::vector<LogLine> lines = TakeArrivals();
        if (ready) g_standalone.phases.push_back(Split(t0, lines));
        g_standalone.shutdown_ms.push_back(TimedShutdown());
        if (!ready) {
            std::printf("standalone start: no [READY]\n");
            break;
        }
    }
    if (hooked) MH_RemoveHook(write_file);
    DeleteFileW(ini.c_str());
    DeleteFileW((dir + L"\\quenvar_perf_fix.log").c_str());
    return hooked;
}

void HostStartsBusy(int reps) {
    for (int r = 0; r < reps; ++r) {
        g_game.standin_reset();
        AfterReset();
        BusyThreads busy(16, BusyGameLoop);
        int64_t t0;
        const bool ready = StartHost(BaseRecord(), &t0);
        const std::vector<LogLine> lines = TakeLog();
        if (ready) g_host_busy.phases.push_back(Split(t0, lines));
        g_host_busy.shutdown_ms.push_back(TimedShutdown());
        if (!ready) break;
    }
}

void PrintStartup() {
    std::printf("\n4. Start-up, ms (median of the runs; the stand-in game is loaded and ready before each start;\n"
                "   designed pauses set to 0: il2cpp_init_grace_ms (default 300) for the standalone start,\n"
                "   bepinex_post_window_grace_ms (default 1500) for the host start)\n");
    Rule();
    std::printf("%-44s %7s %7s %7s %7s %7s %7s %7s %8s\n", "start", "to log", "exports", "waits", "methods",
                "reflect", "hooks", "total", "shutdown");
    Rule();
    auto row = [](const char* name, const StartFigures& f) {
        std::vector<double> a, b, c, d, e, g6, t;
        for (const Phases& p : f.phases) {
            if (!p.ok) continue;
            a.push_back(p.to_log), b.push_back(p.exports), c.push_back(p.waits), d.push_back(p.resolution);
            e.push_back(p.reflection), g6.push_back(p.install), t.push_back(p.total);
        }
        std::printf("%-44s %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %8.2f   (%zu runs)\n", name, Median(a),
                    Median(b), Median(c), Median(d), Median(e), Median(g6), Median(t), Median(f.shutdown_ms),
                    t.size());
    };
    row("Kinetra_InitializeEx (host), idle game", g_host_idle);
    row("Kinetra_Initialize (standalone), idle game", g_standalone);
    row("Kinetra_InitializeEx, 16 busy game threads", g_host_busy);
    Rule();
    std::printf("   to log: thread start, settings, log, environment; exports: il2cpp_* export table; waits:\n"
                "   runtime readiness and the engine-window search (host); methods: image wait and every method\n"
                "   lookup; reflect: layouts and enum values; hooks: install mutex, hook creation and enabling,\n"
                "   to [READY]. shutdown: Kinetra_Shutdown (disables and removes every hook).\n");
    std::printf("   a thread that does nothing takes %.2f ms to start here (median of 9), part of \"to log\".\n",
                g_thread_start_ms);
    std::printf("   the hooking engine alone (the bench's copy), the %d per-frame rows' stand-in methods, fresh:\n"
                "   create all %.3f ms; first enable %.3f ms (sizes the thread table, opens the threads);\n"
                "   then enable all / disable all, median (max) of %d:\n"
                "     0 busy game threads: enable %.3f (%.3f) ms, disable %.3f (%.3f) ms\n"
                "    16 busy game threads: enable %.3f (%.3f) ms, disable %.3f (%.3f) ms\n",
                g_engine.hooks, g_engine.create_ms, g_engine.first_enable_ms, g_quick ? 5 : 9,
                g_engine.enable_ms[0], g_engine.enable_max[0], g_engine.disable_ms[0], g_engine.disable_max[0],
                g_engine.enable_ms[1], g_engine.enable_max[1], g_engine.disable_ms[1], g_engine.disable_max[1]);
}

// ---- the misses --------------------------------------------------------------------------

void PrintMisses() {
    std::printf("\nCases that miss their aim (%zu), with what the path does beyond calling the trampoline:\n",
                g_misses.size());
    for (const Miss& m : g_misses) {
        std::printf("  %s, %s: %s %.2f ns\n", m.row.c_str(), m.text.c_str(),
                    m.pass ? "over the floor by" : "net", m.value);
        if (!m.why.empty()) std::printf("      %s\n", m.why.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string before_path;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--engine-costs=", 0) == 0) {
            g_engine_costs_file = a.substr(15);
            if (!LoadEngineCosts(g_engine_costs_file)) {
                std::fprintf(stderr, "cannot read %s\n", g_engine_costs_file.c_str());
                return 2;
            }
        } else if (a == "--quick") {
            g_quick = true;
        } else if (a.rfind("--before=", 0) == 0) {
            before_path = a.substr(9);
        } else {
            std::fprintf(stderr, "usage: patch_bench.exe [--engine-costs=FILE] [--quick] [--before=DLL]\n");
            return 2;
        }
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    g_seconds_per_tick = 1.0 / static_cast<double>(f.QuadPart);
    NoteExeRange();
    if (!g_game.Load() || !g_patch.Load(ExeDirectory() + L"\\QuenvarPerfPatch.dll")) {
        std::printf("cannot load GameAssembly.dll and QuenvarPerfPatch.dll beside patch_bench.exe\n");
        return 3;
    }
    // Loaded last, so that the game module and the patch lie where they lie
    // without it.
    if (!before_path.empty()) {
        g_have_before = g_before.Load(std::wstring(before_path.begin(), before_path.end()));
        if (!g_have_before) {
            std::printf("cannot load %s\n", before_path.c_str());
            return 3;
        }
        std::printf("before: %s at %p\n", before_path.c_str(), static_cast<void*>(g_before.module));
    }
    g_host_log_dir = ExeDirectory() + L"\\host-log";
    CreateDirectoryW(g_host_log_dir.c_str(), nullptr);
    CreateEngineWindow();
    g_game.standin_reset();
    AfterReset();
    if (MH_Initialize() != MH_OK || !MakeFarStubs()) {
        std::printf("the bench's hooking engine could not start\n");
        return 1;
    }
    g_rounds = g_quick ? 2 : 5;

    // 4, the engine alone, first: its hooks must be the first on these methods.
    if (!MeasureEngine()) return 1;
    g_thread_start_ms = ThreadStartMs();

    // 1 and 2: rounds of unhooked calls, the two floors and the patch.
    for (int round = 0; round < g_rounds; ++round)
        if (!MeasureRound()) return 1;

    // 3 and the idle host starts: scene runs without and with the patch,
    // alternating, one host start and shutdown per pair.
    const int periods = g_quick ? 5 : 20;
    const int runs = g_quick ? 3 : 7;
    const std::string script = LoopedScene(periods + 1);  // + the warm-up period
    g_scene.periods = periods;
    for (int r = 0; r < runs; ++r) {
        g_game.standin_reset();
        AfterReset();
        SceneRun without = RunScene(script, periods * kScenePeriod);
        g_game.standin_reset();
        AfterReset();
        int64_t t0;
        if (!StartHost(SceneRecord(), &t0)) {
            std::printf("host start: no [READY]\n");
            for (const LogLine& l : TakeLog()) std::printf("  %s\n", l.text.c_str());
            return 1;
        }
        g_host_idle.phases.push_back(Split(t0, TakeLog()));
        SceneRun with = RunScene(script, periods * kScenePeriod);
        g_host_idle.shutdown_ms.push_back(TimedShutdown());
        const double per_frame_without = without.ms * 1e3 / without.frames;
        const double per_frame_with = with.ms * 1e3 / with.frames;
        g_scene.without_us.push_back(per_frame_without);
        g_scene.with_us.push_back(per_frame_with);
        g_scene.diff_us.push_back(per_frame_with - per_frame_without);
        if (r == 0) {
            g_scene.without = without;
            g_scene.with = with;
        }
    }

    PrintDetourTable();
    PrintMisses();
    PrintFrameMonitor();
    PrintScene();

    // 4: the other starts.
    StandaloneStarts(runs);
    HostStartsBusy(g_quick ? 2 : 5);
    PrintStartup();
    MH_Uninitialize();
    return 0;
}
