// patch_bench's world: the stand-in game and the patch builds loaded in one
// process, the clock and the statistics of the figures, what the patch logs
// through the host callback, host starts, and the stand-in objects the
// timed calls pass. Every part of the benchmark builds on it.
#pragma once

#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "exe_directory.h"
#include "quenvar/host_api.h"
#include "standin_exports.h"

namespace bench {

using MI = const void*;

// ---- clock and statistics -------------------------------------------------

extern double g_seconds_per_tick;
int64_t Ticks();
inline double Ms(int64_t ticks) { return static_cast<double>(ticks) * g_seconds_per_tick * 1e3; }
double Median(std::vector<double> v);
double Min(const std::vector<double>& v);
double Max(const std::vector<double>& v);

// --quick: fewer rounds and samples.
extern bool g_quick;
inline int Samples() { return g_quick ? 5 : 9; }
inline int CallsPerSample() { return g_quick ? 100000 : 200000; }

extern volatile uint64_t g_sink;

// ---- the two modules ---------------------------------------------------------

// The stand-in GameAssembly.dll beside the benchmark.
struct Standin : StandinExports {
    bool Load() { return StandinExports::Load(ExeDirectory() + L"\\GameAssembly.dll").empty(); }
};


struct Patch {
    HMODULE module = nullptr;
    uintptr_t base = 0, end = 0;
    Kinetra_Initialize_fn initialize = nullptr;
    Kinetra_InitializeEx_fn initialize_ex = nullptr;
    Kinetra_UpdateRuntimeConfig_fn update = nullptr;
    Kinetra_Shutdown_fn shutdown = nullptr;
    bool Load(const std::wstring& path) {
        module = LoadLibraryW(path.c_str());
        if (!module) return false;
        auto get = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module, name)); };
        initialize = reinterpret_cast<Kinetra_Initialize_fn>(get("Kinetra_Initialize"));
        initialize_ex = reinterpret_cast<Kinetra_InitializeEx_fn>(get("Kinetra_InitializeEx"));
        update = reinterpret_cast<Kinetra_UpdateRuntimeConfig_fn>(get("Kinetra_UpdateRuntimeConfig"));
        shutdown = reinterpret_cast<Kinetra_Shutdown_fn>(get("Kinetra_Shutdown"));
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
        const auto* nt =
            reinterpret_cast<const IMAGE_NT_HEADERS64*>(reinterpret_cast<const char*>(module) + dos->e_lfanew);
        base = reinterpret_cast<uintptr_t>(module);
        end = base + nt->OptionalHeader.SizeOfImage;
        return initialize && initialize_ex && update && shutdown;
    }
};


extern Standin g_game;
extern Patch g_patch;
// Optional: another build of the patch (--before=FILE), measured in the same
// rounds so that a change is compared under the same machine conditions.
extern Patch g_before;
extern bool g_have_before;

// ---- what the patch logs through the host callback, with arrival times -------

struct LogLine {
    int64_t ticks;
    std::string text;
};


std::vector<LogLine> TakeLog();
// Polls `seen` until it holds or `timeout_ms` passed.
bool WaitFor(bool (*seen)(), DWORD timeout_ms);

// ---- host settings --------------------------------------------------------------

extern std::wstring g_host_log_dir;
// Every Layer on with the library's defaults; hitch logging off; the log in a
// directory of its own, also through the callback.
HostConfig BaseRecord();
// The demo's overrides (scripts/demo): DSP buffer, boss effect scale, blur.
HostConfig SceneRecord();
// Host start; true once "[READY]" arrived. `t0` is taken right before the call.
bool StartHost(const HostConfig& record, int64_t* t0, Patch& patch = g_patch);
// The reflected CursorMode.Locked value, from its "[OK]" line.
extern int g_locked;
void NoteLockedValue(const std::vector<LogLine>& lines);

// ---- the stand-in's objects the calls use ------------------------------------------

struct Vec2 {
    float x, y;
};

struct Vec3 {
    float x, y, z;
};

struct Objects {
    void* input_manager;
    void* camera;
    void* transform;
    void* material;
    void* display;
    void* keyword;
    void* shader;
    void* mouse;
    void* results;
    float ray[6] = {0, 1, 0, 0, 0, 1};
    float ray_out[6];
    Vec3 position{640, 360, 0};
    Vec3 values[2] = {{0, 1, 0}, {0, 2, 0}};
    Vec3 out;
    float colors[2][4] = {{1, 1, 1, 1}, {1, 1, 1, 0.5f}};
    // Other keywords of the same keyword space: a LocalKeyword is 24 bytes,
    // its index at byte 16.
    unsigned char keywords[64][24];
};

extern Objects g;

// Run by the frame script's host_call step when set.
extern void (*g_host_call_step)();
// After every standin_reset: the objects are new, the switches default.
void AfterReset();

// ---- hooks of the bench's own engine ------------------------------------------------------

// Where the jump at a hooked entry leads: straight into the detour's module
// ("direct") or through a relay beside the target.
const char* JumpKind(int id, uintptr_t lo, uintptr_t hi);
extern uintptr_t g_exe_lo, g_exe_hi;
void NoteExeRange();
// Game threads that keep calling hooked stand-in methods.
void BusyGameLoop(const std::atomic<bool>& stop);

void Rule();

}  // namespace bench
