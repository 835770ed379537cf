// Part 4 of patch_bench: start-up from Kinetra_InitializeEx and
// Kinetra_Initialize to "[READY]" by phase, a bare thread start, and the
// hooking engine alone creating, enabling and disabling the rows' hooks
// with 0 and 16 busy game threads.
#pragma once

#include <vector>

#include "patch_world.h"

namespace bench {

struct Phases {
    bool ok = false;
    double total, to_log, exports, waits, resolution, reflection, install;
};

// Phases from the arrival times of the log lines that end them.
Phases Split(int64_t t0, const std::vector<LogLine>& lines);

struct StartFigures {
    std::vector<Phases> phases;
    std::vector<double> shutdown_ms;
};
extern StartFigures g_host_idle;

// Kinetra_Shutdown of the current build, timed.
double TimedShutdown();
// The hooking engine alone; first of all, so that its hooks are the first on
// these methods.
bool MeasureEngine();
// A thread that does nothing: its start, median of 9.
double ThreadStartMs();
extern double g_thread_start_ms;
bool StandaloneStarts(int reps);
void HostStartsBusy(int reps);
void PrintStartup();

}  // namespace bench
