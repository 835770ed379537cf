// Long runs of the real patch inside the stand-in game, in this process:
// host starts and shutdowns while game threads run frames, shutdowns while a
// slow host holds a log line, enabling and disabling hooks while threads
// call the hooked methods, and a host that switches Layers at random moments
// while the game writes. Shared by the soak command (full counts) and its
// test (short counts).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "quenvar/host_api.h"
#include "standin_exports.h"

namespace soak {

// The stand-in GameAssembly.dll and QuenvarPerfPatch.dll beside this
// executable, and an engine window for the host start to find.
struct Game : StandinExports {
    HMODULE patch = nullptr;
    Kinetra_InitializeEx_fn start = nullptr;
    Kinetra_UpdateRuntimeConfig_fn update = nullptr;
    Kinetra_Shutdown_fn shutdown = nullptr;

    // Empty on success, else what is missing.
    std::string Load();
};

// What the process holds. exec_bytes: committed private memory that can run
// code, which is where the hooking engine keeps its trampolines.
struct Resources {
    int64_t handles = 0;
    int64_t threads = 0;
    int64_t private_bytes = 0;
    int64_t exec_bytes = 0;
};
Resources Measure();

struct Sample {
    int cycle = 0;
    Resources resources;
};

// Largest growth over the warm-up sample, per resource.
struct Tolerance {
    int64_t handles = 0;
    int64_t threads = 0;
    int64_t private_bytes = 0;
    int64_t exec_bytes = 0;
};

// Empty when every sample from `warmup_cycle` on stays within `tolerance`
// of the one at `warmup_cycle`; else one line per resource that grew.
std::string GrowthBeyond(const std::vector<Sample>& samples, int warmup_cycle, const Tolerance& tolerance);

// ---- host start/shutdown cycles -------------------------------------------

struct CycleOptions {
    int cycles = 1000;
    int sample_every = 100;  // and once before the first cycle
    int game_threads = 4;
    std::wstring log_directory;  // where each start writes its log file
};

struct CycleResult {
    std::string error;  // empty: every cycle reached "[READY]" and shut down
    std::vector<Sample> samples;
    uint64_t frames = 0;
    uint64_t problems = 0;  // "[WARN]" and "[ERROR]" lines
};

CycleResult RunHostCycles(Game& game, const CycleOptions& options,
                          const std::function<void(const Sample&)>& on_sample);

// ---- shutdowns while a slow host holds a log line ---------------------------

struct CallbackOptions {
    int rounds = 20;
    int game_threads = 3;
    int spin_us = 100;        // what the host's callback spends on each line
    int hold_ms = 400;        // on the one line it holds while the shutdown runs
    DWORD round_limit_ms = 10000;  // a round that takes longer is stuck
};

struct CallbackResult {
    std::string error;  // a refused start, no "[READY]", no line to hold, a stuck round
    bool stuck = false;  // a round or a game thread went past the limit; its threads are left as they are
    std::string stacks;  // every thread's stack when stuck
    int rounds = 0;      // ended
    double slowest_round_ms = 0;
    int slowest_round = 0;
    uint64_t frames = 0;
    uint64_t lines = 0;       // that reached the callback
    uint64_t join_lines = 0;  // Layer 6's join time-outs
    uint64_t stats_lines = 0;
    int held_join_lines = 0, held_stats_lines = 0;  // the held lines by kind
};

// Rounds of: a host start through the patch's export with a log callback that
// spends `spin_us` on each line, game threads running frames whose scene
// teardown makes Layer 6 log a join time-out and that log "[STATS 1s]"
// lines, and once "[READY]" came, a shutdown while the callback holds one
// line (a join time-out in odd rounds, a "[STATS" line in even ones) for
// `hold_ms` on its game thread. A round longer than the limit ends the run
// with every thread's stack; the stuck threads stay where they are, so the
// patch must then not be used again in this process.
CallbackResult RunCallbackRounds(Game& game, const CallbackOptions& options);

// ---- enable/disable rounds of every hook -----------------------------------

struct ToggleOptions {
    int rounds = 10000;
    int threads = 8;
};

struct ToggleResult {
    std::string error;
    int hooks = 0;
    uint64_t calls = 0;     // made by the threads
    uint64_t wrong = 0;     // of which returned something else than the method does
    uint64_t detoured = 0;  // of which went through a detour
    Resources before, after;  // around the whole run (engine initialised to uninitialised)
};

// Hooks the stand-in's methods with this program's own copy of the hooking
// engine (the patch must not be running) and enables and disables them all,
// round after round, while threads call them.
ToggleResult RunToggleRounds(Game& game, const ToggleOptions& options);

// ---- Layers switched at random while the game writes -----------------------

struct SwitchOptions {
    int frames = 20000;
    int min_switches = 0;  // the frames go on until the host switched this often
    uint32_t seed = 1;
};

struct SwitchResult {
    std::string error;  // set up problems; a frame that never ended
    uint64_t frames = 0;
    uint64_t switches = 0;
    uint64_t game_writes = 0;    // what the frames wrote
    uint64_t engine_writes = 0;  // what reached the engine
    std::vector<std::string> faults;  // lost, doubled or out-of-order writes, stuck switches (first ones)
    uint64_t fault_count = 0;
};

SwitchResult RunLayerSwitches(Game& game, const SwitchOptions& options);

}  // namespace soak
