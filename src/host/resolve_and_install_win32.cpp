#include "host/resolve_and_install.h"

#include <cstdio>

#include "log/log.h"
#include "config/settings.h"
#include "hooks/deferring_layers.h"
#include "hooks/hook_table.h"
#include "hooks/installer.h"
#include "host/crash_attribution.h"
#include "host/run_state.h"
#include "il2cpp/abi.h"
#include "il2cpp/il2cpp_api.h"
#include "layers/audio_reaper.h"
#include "layers/display_cache.h"
#include "frame/frame_monitor.h"
#include "layers/keyword_thrash.h"
#include "layers/menu_mouse.h"
#include "layers/rt_leak_reaper.h"
#include "layers/vfx_rt_scale.h"

namespace {

// The images of this run: the five of the start-up wait, and the optional
// ones, looked up once here and never waited for.
struct RunImages {
    Il2CppImage* image[static_cast<int>(ImageId::Count)] = {};
    Il2CppImage* operator[](ImageId id) const { return image[static_cast<int>(id)]; }
};

RunImages FindImages(const StartupImages& found) {
    RunImages images;
    auto set = [&](ImageId id, Il2CppImage* image) { images.image[static_cast<int>(id)] = image; };
    set(ImageId::GameInput, found.game_input);
    set(ImageId::InputSystem, found.input_system);
    set(ImageId::PhysicsModule, found.physics_module);
    set(ImageId::CoreModule, found.core_module);
    set(ImageId::Game, found.game);
    set(ImageId::VideoModule, g_il2cpp.FindImage("UnityEngine.VideoModule.dll"));
    set(ImageId::CommonRendering, g_il2cpp.FindImage("Game.Common.Rendering.dll"));
    set(ImageId::FmodUnity, g_il2cpp.FindImage("FMODUnity.dll"));
    set(ImageId::UniversalRP, g_il2cpp.FindImage("Unity.RenderPipelines.Universal.Runtime.dll"));
    return images;
}

bool Optional(ImageId id) { return id >= ImageId::Game; }

void* Resolve(const MethodLookup& m, Il2CppImage* image, Il2CppMethod** record) {
    switch (m.rule) {
        case Lookup::ByCount:
            return g_il2cpp.FindMethodAddress(image, m.name_space, m.class_name, m.method, m.params, record);
        case Lookup::ByFirstParam:
            return g_il2cpp.FindOverloadByFirstParam(image, m.name_space, m.class_name, m.method, m.params, m.type,
                                                     record);
        case Lookup::ByParamFragment:
            return g_il2cpp.FindOverloadByParamSubstring(image, m.name_space, m.class_name, m.method,
                                                         static_cast<uint32_t>(m.params), m.index, m.type, record);
        case Lookup::MethodRecord: {
            *record = g_il2cpp.FindMethod(image, m.name_space, m.class_name, m.method, m.params);
            char label[256];
            std::snprintf(label, sizeof label, "%s.%s::%s(%d)", m.name_space, m.class_name, m.method, m.params);
            return g_il2cpp.ResolveMethodInfo(*record, label);
        }
    }
    return nullptr;
}

// The method records of this run's hook targets, for the rows whose detour
// depends on the method's parameter types.
Il2CppMethod* g_target_records[kHookRowCount] = {};

// Resolves every method in order; returns the get_CursorLockMode record,
// which the cursor-mode reflection needs.
Il2CppMethod* ResolveAll(const RunImages& images) {
    Il2CppMethod* cursor_lock_mode_record = nullptr;
    for (size_t i = 0; i < kResolveOrderSize; ++i) {
        const ResolveEntry& e = kResolveOrder[i];
        Il2CppImage* image = images[e.lookup.image];
        if (!image && Optional(e.lookup.image)) continue;  // counts as not found, silently
        Il2CppMethod* record = nullptr;
        void* address = Resolve(e.lookup, image, &record);
        if (e.called) {
            *e.called = address;
            if (e.lookup.rule == Lookup::MethodRecord) cursor_lock_mode_record = record;
        } else {
            g_targets[static_cast<int>(e.row)] = address;
            g_target_records[static_cast<int>(e.row)] = record;
        }
    }
    return cursor_lock_mode_record;
}

void ResetRun() {
    for (auto& target : g_targets) target = nullptr;
    for (auto& record : g_target_records) record = nullptr;
    for (auto& installed : g_slots.installed) installed.store(false, std::memory_order_relaxed);
    g_methods = ResolvedMethods{};
    // An earlier run's cursor-mode value must not outlive a failed reflection.
    g_cursor_mode_locked_known = false;
    g_cursor_mode_locked = -1;
    reset_input_layout();
    reset_display_metrics_cache();
    keyword_filter_new_run();
    // An earlier run's shutdown stopped the Layers from deferring.
    AllowDeferring();
    ResetAudioTracker();
}

// Layers call these getters through their slots whether or not they were
// hooked; a slot this run did not fill gets the plain compiled address.
void FillGetterSlots() {
    for (HookRow row : {HookRow::Display_get_main, HookRow::Screen_get_width, HookRow::Screen_get_height})
        if (!g_slots.Installed(row)) g_slots[row] = g_targets[static_cast<int>(row)];
}

int CreateRows() {
    int count = 0;
    bool getters_filled = false;
    for (size_t i = 0; i < kHookTableSize; ++i) {
        const HookTableRow& row = kHookTable[i];
        if (!getters_filled && row.row > HookRow::Application_get_platform) {
            FillGetterSlots();
            getters_filled = true;
        }
        const int index = static_cast<int>(row.row);
        if (!g_targets[index] || !RowConditionsHold(row, g_settings.host_configured)) continue;
        void* const detour = RowDetour(row, g_il2cpp, g_target_records[index]);
        if (detour == nullptr) continue;
        if (CreateHook(row.label, g_targets[index], detour, &g_slots.slot[index])) {
            g_slots.installed[index].store(true, std::memory_order_relaxed);
            NoteRowHook(index, detour, g_slots.slot[index], g_targets[index]);
            ++count;
        }
    }
    if (!getters_filled) FillGetterSlots();
    return count;
}

}  // namespace

void ResolveAndInstall(Il2CppThread*& attachment, const StartupImages& found) {
    // Live hooks of an earlier run read the slots and the Layers' state that
    // a new run resets.
    if (!RetryPendingTeardown()) return;
    ResetRun();
    const RunImages images = FindImages(found);
    Il2CppMethod* cursor_lock_mode = ResolveAll(images);

    ReflectAbiLayout(g_il2cpp, images[ImageId::CoreModule]);
    reflect_render_texture_descriptor(g_il2cpp, images[ImageId::CoreModule]);
    LogAbiSummary();
    ReflectCursorModeLocked(g_il2cpp, cursor_lock_mode);
    // Layer 6: the scene's audio clock tracker, with the core-library
    // methods that stop its thread.
    ReflectAudioTracker(g_il2cpp, images[ImageId::Game]);
    reflect_render_texture_fields(g_il2cpp, images[ImageId::CoreModule], images[ImageId::Game]);
    // Last of the reflection steps: it needs the header sizes.
    reflect_input_layout(g_il2cpp, images[ImageId::GameInput]);

    g_il2cpp.DetachThread(attachment);
    attachment = nullptr;

    if (StopRequested()) return;
    if (!g_targets[static_cast<int>(HookRow::InputManager_Update)]) {
        PatchLog::Write("[ERROR] Essential symbol InputManager.Update could not be resolved; aborting.");
        return;
    }
    HookInstallContext context;
    if (!OpenHookInstall(context, StopRequested)) return;
    // An exception while the hooks are created must not leave the mutex
    // owned nor the engine half set up.
    struct Unwind {
        HookInstallContext& context;
        ~Unwind() {
            if (context.open) AbandonHookInstall(context);
        }
    } unwind{context};
    const int count = CreateRows();
    // From the enable on, a game thread may be inside a detour at any time.
    if (count > 0) PinModule();
    int not_enabled = 0;
    if (!FinishHookInstall(context, &not_enabled)) return;
    PatchLog::Write("[READY] Installed and activated %d optimization hooks. Init thread exiting (0 background threads).",
                    count - not_enabled);
    frame_monitor_announce();
}
