#include "scene_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "call_costs.h"

namespace bench {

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

}  // namespace bench
