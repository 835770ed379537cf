#include "host/crash_guard.h"

#include <atomic>
#include <cstring>

#include "log/log.h"
#include "config/settings.h"
#include "hooks/hook_table.h"

namespace {

// Row order of HookRow. A row serving two Layers counts for the first
// (GameScene.OnDestroy: the audio reaper before the keyword filter).
constexpr int8_t kRowLayer[] = {
    0,                       // InputManager.Update: the frame monitor
    4, 4,                    // OnInputSystemEvent, InputSystem.Update
    1, 1, 1,                 // physics
    2, 2,                    // cursor
    3, 3, 3, 3, 3, 3,        // display metrics
    5, 5, 5, 5, 5, 5, 5,     // visual batching
    6,                       // GameScene.OnDestroy
    10, 10, 10, 10, 10, 10,  // keyword filter
    11,                      // render-graph textures
    7, 7, 7, 7,              // video players and the blur
    8, 8, 8,                 // render-texture reaper
    9,                       // FMOD DSP buffer
};
static_assert(sizeof kRowLayer == kHookRowCount, "one Layer per hook row");

bool Present(const HostConfig& r, size_t end) { return r.size >= end; }

// A Layer's switches: how to read them in a host record, turn them off there
// and in the settings.
struct LayerSwitch {
    const char* keys;
    const char* names;
    bool (*on_in)(const HostConfig&);
    void (*off_in)(HostConfig&);
    void (*off)(PatchSettings&);
};

#define BOOL_LAYER(field, min_size)                                                                   \
    {#field "=0", #field, [](const HostConfig& r) { return Present(r, min_size) && r.field != 0; },        \
     [](HostConfig& r) {                                                                              \
         if (Present(r, min_size)) r.field = 0;                                                       \
     },                                                                                               \
     [](PatchSettings& s) { s.field = false; }}

const LayerSwitch kLayers[kLayerCount] = {
    BOOL_LAYER(fix_physics_raycast, HOSTCONFIG_V1_SIZE),
    BOOL_LAYER(fix_cursor_spam, HOSTCONFIG_V1_SIZE),
    BOOL_LAYER(cache_display_metrics, HOSTCONFIG_V1_SIZE),
    BOOL_LAYER(coalesce_menu_mouse, HOSTCONFIG_V1_SIZE),
    BOOL_LAYER(batch_gameplay_visuals, HOSTCONFIG_V1_SIZE),
    BOOL_LAYER(fix_audio_thread_leak, HOSTCONFIG_V1_SIZE),
    {"optimize_video_player=0 and reduce_post_process_blur=0", "optimize_video_player and reduce_post_process_blur",
     [](const HostConfig& r) {
         return Present(r, HOSTCONFIG_V2_SIZE) && (r.optimize_video_player != 0 || r.reduce_post_process_blur != 0);
     },
     [](HostConfig& r) {
         if (Present(r, HOSTCONFIG_V2_SIZE)) r.optimize_video_player = r.reduce_post_process_blur = 0;
     },
     [](PatchSettings& s) {
         s.optimize_video_player = false;
         s.reduce_post_process_blur = false;
     }},
    BOOL_LAYER(fix_rt_leak, HOSTCONFIG_V2_SIZE),
    {"fmod_dsp_buffer_length=0 and fmod_dsp_num_buffers=0", "fmod_dsp_buffer_length and fmod_dsp_num_buffers",
     [](const HostConfig& r) {
         return Present(r, HOSTCONFIG_V2_SIZE) && (r.fmod_dsp_buffer_length > 0 || r.fmod_dsp_num_buffers > 0);
     },
     [](HostConfig& r) {
         if (Present(r, HOSTCONFIG_V2_SIZE)) r.fmod_dsp_buffer_length = r.fmod_dsp_num_buffers = 0;
     },
     [](PatchSettings& s) {
         s.fmod_dsp_buffer_length = 0;
         s.fmod_dsp_num_buffers = 0;
     }},
    BOOL_LAYER(fix_boss_vfx_keyword_thrash, HOSTCONFIG_V3_SIZE),
    // 100 is off (0 reads as 100 too, but the settings checker calls it out
    // of range, so the lines name 100).
    {"boss_vfx_rt_scale=100 and judgement_vfx_rt_scale=100", "boss_vfx_rt_scale and judgement_vfx_rt_scale",
     [](const HostConfig& r) {
         return Present(r, HOSTCONFIG_V3_SIZE) &&
                ((r.boss_vfx_rt_scale > 0 && r.boss_vfx_rt_scale < 100) ||
                 (r.judgement_vfx_rt_scale > 0 && r.judgement_vfx_rt_scale < 100));
     },
     [](HostConfig& r) {
         if (Present(r, HOSTCONFIG_V3_SIZE)) r.boss_vfx_rt_scale = r.judgement_vfx_rt_scale = 100;
     },
     [](PatchSettings& s) {
         s.boss_vfx_rt_scale = 100;
         s.judgement_vfx_rt_scale = 100;
     }},
};
#undef BOOL_LAYER

const LayerSwitch* Switch(int layer) { return layer >= 1 && layer <= kLayerCount ? &kLayers[layer - 1] : nullptr; }

std::atomic<int> g_held_layer{-1};

}  // namespace

int RowLayer(int row) { return row >= 0 && row < kHookRowCount ? kRowLayer[row] : -1; }

const char* RowLabel(int row) {
    for (size_t i = 0; i < kHookTableSize; ++i)
        if (static_cast<int>(kHookTable[i].row) == row) return kHookTable[i].label;
    return nullptr;
}

const char* LayerKeys(int layer) { return Switch(layer) ? Switch(layer)->keys : nullptr; }
const char* LayerKeyNames(int layer) { return Switch(layer) ? Switch(layer)->names : nullptr; }

StartPlan PlanStart(const SessionRecord* previous, bool crash_guard) {
    StartPlan plan;
    if (previous == nullptr) return plan;
    plan.warning = StartPlan::kPlain;
    if (previous->line[0] != '\0') plan.preserved_line = previous->line;
    if (!previous->crashed || !previous->crash_named) return plan;
    if (previous->kind == CrashKind::Inside) {
        plan.warning = StartPlan::kInside;
        return plan;
    }
    // Only a row that still exists and belongs to a Layer names one; the
    // frame monitor's row has no switch.
    const int layer = previous->kind == CrashKind::Detour ? RowLayer(previous->row) : -1;
    if (layer < 1 || RowLabel(previous->row) == nullptr) return plan;
    plan.warning = StartPlan::kLayer;
    plan.row = previous->row;
    plan.layer = layer;
    plan.earlier_layer = layer;
    if (crash_guard && previous->earlier_layer == layer) plan.switch_off = layer;
    return plan;
}

void WriteStartLines(const StartPlan& plan) {
    switch (plan.warning) {
        case StartPlan::kNone: return;
        case StartPlan::kPlain:
            PatchLog::Write("[WARN] The previous session ended without a shutdown (a crash or a forced exit).");
            break;
        case StartPlan::kLayer:
            PatchLog::Write("[WARN] The previous session ended without a shutdown: it crashed in the patch's detour "
                            "for %s (Layer %d); if this repeats, set %s in quenvar_perf_fix.ini.",
                            RowLabel(plan.row), plan.layer, LayerKeys(plan.layer));
            break;
        case StartPlan::kInside:
            PatchLog::Write("[WARN] The previous session ended without a shutdown: it crashed inside "
                            "QuenvarPerfPatch.dll.");
            break;
    }
    constexpr size_t kTag = sizeof "[CRASH] " - 1;
    if (plan.preserved_line != nullptr) {
        const char* text = plan.preserved_line;
        if (std::strncmp(text, "[CRASH] ", kTag) == 0) text += kTag;
        PatchLog::Write("[CRASH] (previous session) %s", text);
    }
    if (plan.switch_off > 0)
        PatchLog::Write("[WARN] Layer %d switched off for this session: the two previous sessions both crashed in "
                        "it. It runs again next session; set %s to keep it off, or crash_guard=0 to never switch "
                        "a Layer off.",
                        plan.switch_off, LayerKeys(plan.switch_off));
}

void HoldLayerOff(int layer, PatchSettings& settings) {
    const LayerSwitch* s = Switch(layer);
    if (s == nullptr) return;
    g_held_layer.store(layer);
    s->off(settings);
}

void ReleaseLayerHold() { g_held_layer.store(-1); }

int HeldLayer() { return g_held_layer.load(); }

HostConfig MaskHostUpdate(const HostConfig& given) {
    HostConfig r{};
    std::memcpy(&r, &given, given.size < sizeof r ? given.size : sizeof r);
    const int layer = g_held_layer.load();
    const LayerSwitch* s = Switch(layer);
    if (s == nullptr) return r;
    if (s->on_in(r))
        PatchLog::Write("[INFO] Layer %d stays off until the session ends (switched off after two crashes in it); "
                        "the host's update for %s takes effect next session.",
                        layer, s->names);
    s->off_in(r);
    return r;
}
