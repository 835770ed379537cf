#include "call_cases.h"

#include <iterator>

namespace bench {

// The minimal detour of the floor: calls its trampoline, nothing else.
void* g_floor_trampoline[SM_COUNT];

template <int Id, class R, class... P>
R Floor(P... p) {
    return reinterpret_cast<R (*)(P...)>(g_floor_trampoline[Id])(p...);
}

// ---- the per-frame rows -------------------------------------------------------------

#define FLOOR(id, ...) reinterpret_cast<void*>(&Floor<id, __VA_ARGS__>)
const Row kRows[kRowCount] = {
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
static_assert(std::size(kRows) == kRowCount);

int RowOf(int id) {
    for (int i = 0; i < kRowCount; ++i)
        if (kRows[i].id == id) return i;
    return -1;
}

// ---- the cases ------------------------------------------------------------------------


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
const Case kCases[kCaseCount] = {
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
     "the lock getter call and the thread's counter"},
    {SM_Physics_SyncTransforms, A, In, "skip: locked gameplay", nullptr, true, nullptr, RunStatic,
     "the lock getter call and the thread's counter"},

    {SM_Physics_RaycastNonAlloc_Ray, P, In, "Layer 1 off", L1Off, true, nullptr, RunRaycast},
    {SM_Physics_RaycastNonAlloc_Ray, P, Out, "outside the input update", nullptr, true, nullptr, RunRaycast},
    {SM_Physics_RaycastNonAlloc_Ray, P, In, "menus (lock getter asked)", nullptr, false, nullptr, RunRaycast,
     "the lock getter call (asked afresh every call)"},
    {SM_Physics_RaycastNonAlloc_Ray, A, In, "skip: locked gameplay", nullptr, true, nullptr, RunRaycast,
     "the lock getter call and the thread's counter"},

    {SM_Camera_ScreenPointToRay, P, In, "Layer 1 off", L1Off, true, nullptr, RunScreenRay},
    {SM_Camera_ScreenPointToRay, P, Out, "outside the input update", nullptr, true, nullptr, RunScreenRay},
    {SM_Camera_ScreenPointToRay, P, In, "menus (lock getter asked)", nullptr, false, nullptr, RunScreenRay,
     "the lock getter call (asked afresh every call)"},
    {SM_Camera_ScreenPointToRay, A, In, "skip: locked gameplay", nullptr, true, nullptr, RunScreenRay,
     "the lock getter call, zeroing the ray and the thread's counter"},

    {SM_Cursor_set_visible, P, In, "Layer 2 off", L2Off, false, nullptr, RunVisibleSame},
    {SM_Cursor_set_visible, P, In, "value changes (getter asked)", nullptr, false, nullptr, RunVisibleToggle,
     "the cursor getter call (asked afresh every call)"},
    {SM_Cursor_set_visible, A, In, "skip: same value", nullptr, false, nullptr, RunVisibleSame,
     "the cursor getter call and the thread's counter"},

    {SM_Cursor_set_lockState, P, In, "Layer 2 off", L2Off, false, nullptr, RunLockSame},
    {SM_Cursor_set_lockState, P, In, "value changes (getter asked)", nullptr, false, nullptr, RunLockToggle,
     "the cursor getter call (asked afresh every call)"},
    {SM_Cursor_set_lockState, A, In, "skip: same value", nullptr, false, nullptr, RunLockSame,
     "the cursor getter call and the thread's counter"},

    {SM_Display_get_main, P, In, "Layer 3 off", L3Off, false, nullptr, RunStaticPointer,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Display_get_main, P, Out, "outside the input update", nullptr, false, nullptr, RunStaticPointer,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Display_get_main, A, In, "cache hit", nullptr, false, nullptr, RunStaticPointer,
     "settings, both depths (thread-local) and the thread's counter"},
    {SM_Display_get_systemWidth, P, In, "Layer 3 off", L3Off, false, nullptr, RunDisplaySize,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Display_get_systemWidth, P, Out, "outside the input update", nullptr, false, nullptr, RunDisplaySize,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Display_get_systemWidth, A, In, "cache hit", nullptr, false, nullptr, RunDisplaySize,
     "settings, both depths (thread-local) and the thread's counter"},
    {SM_Display_get_systemHeight, P, In, "Layer 3 off", L3Off, false, nullptr, RunDisplaySize,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Display_get_systemHeight, P, Out, "outside the input update", nullptr, false, nullptr, RunDisplaySize,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Display_get_systemHeight, A, In, "cache hit", nullptr, false, nullptr, RunDisplaySize,
     "settings, both depths (thread-local) and the thread's counter"},
    {SM_Screen_get_width, P, In, "Layer 3 off", L3Off, false, nullptr, RunStaticInt,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Screen_get_width, P, Out, "outside the input update", nullptr, false, nullptr, RunStaticInt,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Screen_get_width, A, In, "cache hit", nullptr, false, nullptr, RunStaticInt,
     "settings, both depths (thread-local) and the thread's counter"},
    {SM_Screen_get_height, P, In, "Layer 3 off", L3Off, false, nullptr, RunStaticInt,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Screen_get_height, P, Out, "outside the input update", nullptr, false, nullptr, RunStaticInt,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Screen_get_height, A, In, "cache hit", nullptr, false, nullptr, RunStaticInt,
     "settings, both depths (thread-local) and the thread's counter"},
    {SM_Application_get_platform, P, In, "Layer 3 off", L3Off, false, nullptr, RunStaticInt,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Application_get_platform, P, Out, "outside the input update", nullptr, false, nullptr, RunStaticInt,
     "the answer is compared with the cache (stored when it changed) after the call, so no tail call"},
    {SM_Application_get_platform, A, In, "cache hit", nullptr, false, nullptr, RunStaticInt,
     "settings, both depths (thread-local) and the thread's counter"},

    {SM_Transform_get_position, P, In, "Layer 5 off", L5Off, true, nullptr, RunGetVector,
     "update depth, settings and the pending-write test"},
    {SM_Transform_get_position, P, Out, "outside the input update", nullptr, true, nullptr, RunGetVector},
    {SM_Transform_get_position, P, In, "menus (lock getter asked)", nullptr, false, nullptr, RunGetVector,
     "the lock getter call and the pending-write test"},
    {SM_Transform_get_position, A, In, "cache hit: locked gameplay", nullptr, true, ReadBothPositions, RunGetVector,
     "the lock getter call, the batch search and the thread's counter"},
    {SM_Transform_get_localPosition, P, In, "Layer 5 off", L5Off, true, nullptr, RunGetVector,
     "update depth, settings and the pending-write test"},
    {SM_Transform_get_localPosition, P, Out, "outside the input update", nullptr, true, nullptr, RunGetVector},
    {SM_Transform_get_localPosition, P, In, "menus (lock getter asked)", nullptr, false, nullptr, RunGetVector,
     "the lock getter call and the pending-write test"},
    {SM_Transform_get_localPosition, A, In, "cache hit: locked gameplay", nullptr, true, ReadLocalPosition,
     RunGetVector,
     "the lock getter call, the batch search and the thread's counter"},
    {SM_Transform_set_localPosition, P, In, "Layer 5 off", L5Off, true, nullptr, RunSetPositionSame,
     "update depth, settings and the pending-write test"},
    {SM_Transform_set_localPosition, P, Out, "outside the input update", nullptr, true, nullptr, RunSetPositionSame},
    {SM_Transform_set_localPosition, P, In, "menus (lock getter asked)", nullptr, false, nullptr, RunSetPositionSame,
     "the lock getter call and the pending-write test"},
    {SM_Transform_set_localPosition, A, In, "batched write: new value", nullptr, true, nullptr, RunSetPositionToggle,
     "the lock getter call, the batch search, invalidating world positions and the thread's counter"},
    {SM_Transform_set_localPosition, A, In, "skip: value already batched", nullptr, true, nullptr, RunSetPositionSame,
     "the lock getter call, the batch search and the thread's counter"},
    {SM_Component_get_transform, P, In, "Layer 5 off", L5Off, true, nullptr, RunGetTransform,
     "update depth, settings and the pending-write test"},
    {SM_Component_get_transform, P, Out, "outside the input update", nullptr, true, nullptr, RunGetTransform},
    {SM_Component_get_transform, P, In, "menus (lock getter asked)", nullptr, false, nullptr, RunGetTransform,
     "the lock getter call"},
    {SM_Component_get_transform, A, In, "cache hit: locked gameplay", nullptr, true, nullptr, RunGetTransform,
     "the lock getter call, the cache search, the engine-object test and the thread's counter"},
    {SM_Material_SetFloat_Int, P, In, "Layer 5 off", L5Off, true, nullptr, RunSetFloat,
     "update depth, settings and the pending-write test"},
    {SM_Material_SetFloat_Int, P, Out, "outside the input update", nullptr, true, nullptr, RunSetFloat},
    {SM_Material_SetFloat_Int, P, In, "menus (lock getter asked)", nullptr, false, nullptr, RunSetFloat,
     "the lock getter call and the pending-write test"},
    {SM_Material_SetFloat_Int, A, In, "batched write: same key", nullptr, true, nullptr, RunSetFloat,
     "the lock getter call, the batch search and the thread's counter"},
    {SM_Material_SetFloat_Int, A, In, "batched write: 16th of 16 keys", nullptr, true, FifteenOtherFloats, RunSetFloat,
     "the lock getter call, a search over 16 entries and the thread's counter"},
    {SM_Material_SetTextureOffset_Int, P, In, "Layer 5 off", L5Off, true, nullptr, RunSetOffset,
     "update depth, settings and the pending-write test"},
    {SM_Material_SetTextureOffset_Int, P, Out, "outside the input update", nullptr, true, nullptr, RunSetOffset},
    {SM_Material_SetTextureOffset_Int, P, In, "menus (lock getter asked)", nullptr, false, nullptr, RunSetOffset,
     "the lock getter call and the pending-write test"},
    {SM_Material_SetTextureOffset_Int, A, In, "batched write: same key", nullptr, true, nullptr, RunSetOffset,
     "the lock getter call, the batch search and the thread's counter"},
    {SM_Material_set_color, P, In, "Layer 5 off", L5Off, true, nullptr, RunSetColor,
     "update depth, settings and the pending-write test"},
    {SM_Material_set_color, P, Out, "outside the input update", nullptr, true, nullptr, RunSetColor},
    {SM_Material_set_color, P, In, "menus (lock getter asked)", nullptr, false, nullptr, RunSetColor,
     "the lock getter call and the pending-write test"},
    {SM_Material_set_color, A, In, "batched write: same material", nullptr, true, nullptr, RunSetColor,
     "the lock getter call, the batch search and the thread's counter"},

    {SM_Material_DisableKeyword_Local, P, In, "Layer 10 off", L10Off, false, nullptr, RunKeyword,
     "the switches, then the thread's keyword state (thread-local) and a jump to the engine"},
    {SM_Material_DisableKeyword_Local, A, In, "filtered: already disabled", nullptr, false, nullptr, RunKeyword,
     "the engine-object read, the thread state, the cache search and the thread's counter"},
    {SM_Material_DisableKeyword_Local, A, In, "filtered: already disabled, 64 keys known", nullptr, false,
     SixtyThreeOtherKeywords, RunLastKeyword,
     "the engine-object read, the thread state, a search over 64 entries and the thread's counter"},
    {SM_Material_DisableKeyword_Local, A, Where::Scene, "filtered: off-and-on in the scene update, per call",
     nullptr, false, nullptr, RunKeywordPair,
     "queueing the disable, the search that cancels it, two thread counters"},
    {SM_Material_EnableKeyword_Local, P, In, "Layer 10 off", L10Off, false, nullptr, RunKeyword,
     "the switches, then the thread's keyword state (thread-local) and a jump to the engine"},
    {SM_Material_EnableKeyword_Local, A, In, "filtered: already enabled", nullptr, false, nullptr, RunKeyword,
     "the engine-object read, the thread state, the queue and cache searches and two thread counters"},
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
static_assert(std::size(kCases) == kCaseCount);

// The frame monitor's cases (InputManager.Update from the player loop).
const Case kFrameCases[kFrameCaseCount] = {
    {SM_InputManager_Update, Kind::Frame, Out, "hitch logging off", nullptr, false, nullptr, RunUpdate},
    {SM_InputManager_Update, Kind::Frame, Out, "hitch logging off, Layer 3 off", L3Off, false, nullptr, RunUpdate},
    {SM_InputManager_Update, Kind::Frame, Out, "hitch logging on", HitchOn, false, nullptr, RunUpdate},
    {SM_InputManager_Update, Kind::Frame, Out, "hitch logging on, Layer 3 off", HitchOnL3Off, false, nullptr,
     RunUpdate},
};

}  // namespace bench
