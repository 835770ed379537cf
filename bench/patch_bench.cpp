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
//
// This file runs the parts in order; patch_world holds the process they
// share, call_cases the table of per-call cases, call_costs parts 1 and 2,
// scene_run part 3 and startup_run part 4.
#include <windows.h>

#include <cstdio>
#include <string>

#include "call_costs.h"
#include "engine_window.h"
#include "exe_directory.h"
#include "hookengine/hookengine.h"
#include "patch_world.h"
#include "scene_run.h"
#include "startup_run.h"

using namespace bench;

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
