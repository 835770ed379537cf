// Part 3 of patch_bench: the demo's scene looped for thousands of frames,
// without the patch and with it: engine calls per frame and method, the
// calls each Layer saves, the patch's own CPU time per frame, and with
// --engine-costs a model of the time saved.
#pragma once

#include <string>
#include <vector>

#include "patch_world.h"

namespace bench {

inline constexpr int kScenePeriod = 180;

// The scene repeated `periods` times: every frame-numbered step once per period.
std::string LoopedScene(int periods);

struct SceneRun {
    double ms = NAN;
    uint32_t calls[SM_COUNT] = {};
    int64_t events = 0;
    int frames = 0;
};

// One period of the scene first, neither timed nor counted: the frames
// measured are the steady state, not the first ones after a start.
SceneRun RunScene(const std::string& script, int frames);

struct SceneFigures {
    SceneRun without, with;
    std::vector<double> without_us, with_us, diff_us;
    int periods = 0;
};
extern SceneFigures g_scene;

// Engine costs the user supplies (--engine-costs=FILE).
extern std::string g_engine_costs_file;
bool LoadEngineCosts(const std::string& path);

void PrintScene();

}  // namespace bench
