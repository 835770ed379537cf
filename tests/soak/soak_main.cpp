// soak.exe: the patch's long-run figures in the stand-in game.
//
//   soak.exe [CYCLES] [--rounds=N] [--frames=N] [--seed=N]
//   soak.exe --callback-runs=N
//
// 1. CYCLES (default 1000) host start/shutdown cycles while 4 game threads
//    run frames through the hooks; every 100 cycles a line with the
//    process's handles, threads, private bytes and the executable memory
//    that holds the hooking engine's trampolines.
// 2. N (default 10000) enable/disable rounds of every hook while 8 threads
//    call the hooked methods, each call checked against the method's result.
// 3. N (default 20000) frames that write transforms, materials, the cursor
//    and shader keywords while a host thread switches Layers at random
//    moments; each frame's end is checked against the game's last writes.
//
// Exit status 0 when the resources stayed flat after the first 100 cycles
// (within the tolerances printed) and no call or write went wrong; 1
// otherwise; 2 for a bad command line; 3 when a frame never ended.
//
// With --callback-runs=N only this: N runs of 20 rounds, each a host start
// whose log callback spends 100 us on every line, 3 game threads whose
// frames log Layer 6 join time-outs and "[STATS 1s]" lines, and a shutdown
// while the callback holds one of those lines for 400 ms. Per run its time
// and slowest round, then a summary. A round longer than 10 s prints every
// thread's stack and ends the program at once with status 1 (the stuck
// threads cannot be ended cleanly).
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "soak.h"

namespace {

bool Option(const char* arg, const char* name, long* value) {
    const size_t n = std::strlen(name);
    if (std::strncmp(arg, name, n) != 0 || arg[n] != '=') return false;
    char* end = nullptr;
    *value = std::strtol(arg + n + 1, &end, 10);
    return *end == '\0' && *value >= 0;
}

std::wstring TempDirectory() {
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    for (unsigned n = 0;; ++n) {
        wchar_t name[MAX_PATH];
        swprintf(name, MAX_PATH, L"%lsquenvar-soak-%lu-%u", base, GetCurrentProcessId(), n);
        if (CreateDirectoryW(name, nullptr)) return name;
    }
}

double Kb(int64_t bytes) { return static_cast<double>(bytes) / 1024.0; }

void PrintSample(const soak::Sample& s) {
    std::printf("%7d %9" PRId64 " %9" PRId64 " %12.0f %9.0f\n", s.cycle, s.resources.handles, s.resources.threads,
                Kb(s.resources.private_bytes), Kb(s.resources.exec_bytes));
    std::fflush(stdout);
}

}  // namespace

int CallbackRuns(soak::Game& game, long runs) {
    const soak::CallbackOptions options;
    std::printf("%ld runs of %d host start/shutdown rounds: %d game threads logging, a callback of %d us per line "
                "holding one line %d ms during each shutdown\n",
                runs, options.rounds, options.game_threads, options.spin_us, options.hold_ms);
    std::printf("%5s %9s %14s %10s %10s %10s %s\n", "run", "time s", "slowest ms", "lines", "joins", "stats",
                "held join/stats");
    std::fflush(stdout);
    long failed = 0, rounds = 0;
    double slowest = 0;
    long slowest_run = 0;
    for (long n = 1; n <= runs; ++n) {
        const ULONGLONG began = GetTickCount64();
        const soak::CallbackResult r = soak::RunCallbackRounds(game, options);
        const double seconds = static_cast<double>(GetTickCount64() - began) / 1000.0;
        std::printf("%5ld %9.1f %9.0f (#%2d) %10llu %10llu %10llu %d/%d\n", n, seconds, r.slowest_round_ms,
                    r.slowest_round, static_cast<unsigned long long>(r.lines),
                    static_cast<unsigned long long>(r.join_lines), static_cast<unsigned long long>(r.stats_lines),
                    r.held_join_lines, r.held_stats_lines);
        rounds += r.rounds;
        if (r.slowest_round_ms > slowest) {
            slowest = r.slowest_round_ms;
            slowest_run = n;
        }
        if (!r.error.empty()) {
            ++failed;
            std::printf("      FAILED: %s\n", r.error.c_str());
        }
        if (r.stuck) {
            std::printf("%s", r.stacks.c_str());
            std::printf("\nsoak: STUCK after %ld runs, %ld rounds\n", n, rounds);
            std::fflush(stdout);
            // Stuck threads hold the patch: no orderly exit.
            TerminateProcess(GetCurrentProcess(), 1);
        }
        std::fflush(stdout);
    }
    std::printf("\nruns %ld, rounds %ld, slowest round %.0f ms (run %ld), failed runs %ld, stuck rounds 0\n", runs,
                rounds, slowest, slowest_run, failed);
    std::printf("%s\n", failed == 0 ? "soak: OK" : "soak: FAILED");
    return failed == 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    long cycles = 1000, rounds = 10000, frames = 20000, seed = 20240611, callback_runs = -1;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        char* end = nullptr;
        if (Option(arg, "--rounds", &rounds) || Option(arg, "--frames", &frames) || Option(arg, "--seed", &seed) ||
            Option(arg, "--callback-runs", &callback_runs))
            continue;
        cycles = std::strtol(arg, &end, 10);
        if (*end != '\0' || cycles < 100) {
            std::fprintf(stderr,
                         "usage: soak.exe [CYCLES >= 100] [--rounds=N] [--frames=N] [--seed=N]\n"
                         "       soak.exe --callback-runs=N\n");
            return 2;
        }
    }

    soak::Game game;
    if (const std::string missing = game.Load(); !missing.empty()) {
        std::fprintf(stderr, "soak: cannot load %s\n", missing.c_str());
        return 1;
    }
    if (callback_runs >= 0) return CallbackRuns(game, callback_runs);
    bool ok = true;

    // Warm-up: the first 100 cycles (the engine's first trampolines, the
    // log's first file, the runtime's first attachment).
    constexpr int kWarmup = 100;
    const soak::Tolerance tolerance{16, 2, 2 * 1024 * 1024, 0};
    std::printf("1. %ld host start/shutdown cycles, 4 game threads running frames\n", cycles);
    std::printf("%7s %9s %9s %12s %9s\n", "cycle", "handles", "threads", "private KB", "exec KB");
    soak::CycleOptions cycle_options;
    cycle_options.cycles = static_cast<int>(cycles);
    cycle_options.log_directory = TempDirectory();
    const soak::CycleResult cycled = soak::RunHostCycles(game, cycle_options, PrintSample);
    DeleteFileW((cycle_options.log_directory + L"\\quenvar_perf_fix.log").c_str());
    RemoveDirectoryW(cycle_options.log_directory.c_str());
    if (!cycled.error.empty()) {
        std::printf("   FAILED: %s\n", cycled.error.c_str());
        ok = false;
    }
    if (cycled.samples.size() >= 2) {
        const soak::Sample* base = nullptr;
        for (const soak::Sample& s : cycled.samples)
            if (!base && s.cycle >= kWarmup) base = &s;
        const soak::Sample& last = cycled.samples.back();
        if (base)
            std::printf("   from cycle %d to %d: handles %+" PRId64 ", threads %+" PRId64 ", private %+.0f KB, exec %+.0f KB"
                        " (allowed: +%" PRId64 ", +%" PRId64 ", +%.0f KB, +%.0f KB)\n",
                        base->cycle, last.cycle, last.resources.handles - base->resources.handles,
                        last.resources.threads - base->resources.threads,
                        Kb(last.resources.private_bytes - base->resources.private_bytes),
                        Kb(last.resources.exec_bytes - base->resources.exec_bytes), tolerance.handles,
                        tolerance.threads, Kb(tolerance.private_bytes), Kb(tolerance.exec_bytes));
    }
    const std::string growth = soak::GrowthBeyond(cycled.samples, kWarmup, tolerance);
    std::printf("   frames %llu, warnings and errors logged %llu: %s\n",
                static_cast<unsigned long long>(cycled.frames), static_cast<unsigned long long>(cycled.problems),
                growth.empty() ? "flat" : "GREW");
    if (!growth.empty()) std::printf("%s", growth.c_str());
    ok = ok && growth.empty() && cycled.problems == 0;

    std::printf("\n2. %ld enable/disable rounds of every hook, 8 threads calling the hooked methods\n", rounds);
    soak::ToggleOptions toggle_options;
    toggle_options.rounds = static_cast<int>(rounds);
    const soak::ToggleResult toggled = soak::RunToggleRounds(game, toggle_options);
    std::printf("   %d hooks; calls %llu, wrong results %llu, through a detour %llu\n", toggled.hooks,
                static_cast<unsigned long long>(toggled.calls), static_cast<unsigned long long>(toggled.wrong),
                static_cast<unsigned long long>(toggled.detoured));
    std::printf("   before -> after: handles %" PRId64 " -> %" PRId64 ", exec %.0f -> %.0f KB\n", toggled.before.handles,
                toggled.after.handles, Kb(toggled.before.exec_bytes), Kb(toggled.after.exec_bytes));
    if (!toggled.error.empty()) std::printf("   FAILED: %s\n", toggled.error.c_str());
    ok = ok && toggled.error.empty() && toggled.wrong == 0 && toggled.detoured > 0 &&
         toggled.detoured < toggled.calls && toggled.after.handles <= toggled.before.handles;

    std::printf("\n3. %ld frames while a host thread switches Layers at random (seed %ld)\n", frames, seed);
    soak::SwitchOptions switch_options;
    switch_options.frames = static_cast<int>(frames);
    switch_options.seed = static_cast<uint32_t>(seed);
    const soak::SwitchResult switched = soak::RunLayerSwitches(game, switch_options);
    std::printf("   frames %llu, switches %llu; writes by the game %llu, reaching the engine %llu; faults %llu\n",
                static_cast<unsigned long long>(switched.frames), static_cast<unsigned long long>(switched.switches),
                static_cast<unsigned long long>(switched.game_writes),
                static_cast<unsigned long long>(switched.engine_writes),
                static_cast<unsigned long long>(switched.fault_count));
    for (const std::string& f : switched.faults) std::printf("   FAULT %s\n", f.c_str());
    if (!switched.error.empty()) std::printf("   FAILED: %s\n", switched.error.c_str());
    ok = ok && switched.error.empty() && switched.fault_count == 0;

    std::printf("\n%s\n", ok ? "soak: OK" : "soak: FAILED");
    return ok ? 0 : 1;
}
