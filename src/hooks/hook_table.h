// Everything the library patches, and every method its detours call: how
// each is looked up, in which order, and when its hook is installed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "il2cpp/method_slots.h"
#include "il2cpp/method_shape.h"

struct Il2CppApi;
struct Il2CppMethod;

// The managed images methods are looked up in.
enum class ImageId : uint8_t {
    GameInput,       // Game.Input.dll
    InputSystem,     // Unity.InputSystem.dll
    PhysicsModule,   // UnityEngine.PhysicsModule.dll
    CoreModule,      // UnityEngine.CoreModule.dll
    Game,            // Game.dll (optional)
    VideoModule,     // UnityEngine.VideoModule.dll (optional)
    CommonRendering, // Game.Common.Rendering.dll (optional)
    FmodUnity,       // FMODUnity.dll (optional)
    UniversalRP,     // Unity.RenderPipelines.Universal.Runtime.dll (optional)
    Count
};

enum class Lookup : uint8_t {
    ByCount,        // name and parameter count
    ByFirstParam,   // ... and the first parameter's full type name
    ByParamFragment,// ... and a fragment of parameter `index`'s type name
    MethodRecord,   // the record itself, its address checked under `label`
};

struct MethodLookup {
    ImageId image;
    const char* name_space;
    const char* class_name;
    const char* method;
    Lookup rule;
    int32_t params;
    uint32_t index;        // ByParamFragment
    const char* type;      // ByFirstParam / ByParamFragment
};

// One method to resolve: a hook target (row) or a method a Layer calls
// (stored into `called`).
struct ResolveEntry {
    MethodLookup lookup;
    HookRow row;      // valid when `called` is null
    void** called;    // &g_methods.X for methods that are not hooked
};

// A row of the hook table, in install order.
struct HookTableRow {
    HookRow row;
    const char* label;
    bool (*standalone_condition)();  // null: always
    bool (*other_condition)();       // null: none; applies to both kinds of start
    bool (*host_condition)();        // null: the standalone condition counts as met
    void* detour;                    // null: picked by `detour_for`
    // For a method some of whose parameter or result types belong to the
    // game: the detour that passes that shape on exactly, null for none.
    void* (*detour_for)(const MethodShape& shape) = nullptr;
};

// The detour of `row` for its target's method record: the row's own, or the
// one it picks for the types the runtime reports. Null, after a "[WARN]",
// when those types cannot be read or the row has no detour for them.
void* RowDetour(const HookTableRow& row, const Il2CppApi& api, Il2CppMethod* record);

// Whether a row's hook is created in this kind of start. A host start treats
// the standalone condition as met (so Layers can be switched on later)
// unless the row has a host condition of its own; the other condition holds
// in both kinds of start.
bool RowConditionsHold(const HookTableRow& row, bool host_start);

// Compiled addresses of the hook targets of this run, null when not found.
extern void* g_targets[kHookRowCount];

extern const ResolveEntry kResolveOrder[];
extern const size_t kResolveOrderSize;
extern const HookTableRow kHookTable[];
extern const size_t kHookTableSize;
