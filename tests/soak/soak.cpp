#include "soak.h"

#include <psapi.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "engine_window.h"
#include "exe_directory.h"
#include "host_record.h"
#include "thread_count.h"
#include "hookengine/hookengine.h"
#include "stack_dump.h"

namespace soak {

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;


// A host record with every Layer on, no pause after the window, and frame
// timing on (no frame reaches the threshold).
HostConfig SoakRecord() {
    HostConfig r = HostRecord();
    SwitchAllLayersOn(r);
    r.bepinex_init_timeout_sec = 30;
    r.bepinex_post_window_grace_ms = 0;
    r.log_hitch_ms = 10000;
    r.log_to_file = 0;
    return r;
}

uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

std::string Game::Load() {
    const std::wstring dir = ExeDirectory();
    if (std::string missing = StandinExports::Load(dir + L"\\GameAssembly.dll"); !missing.empty()) return missing;
    patch = LoadLibraryW((dir + L"\\QuenvarPerfPatch.dll").c_str());
    if (!patch) return "QuenvarPerfPatch.dll";
    start = reinterpret_cast<Kinetra_InitializeEx_fn>(GetProcAddress(patch, "Kinetra_InitializeEx"));
    update = reinterpret_cast<Kinetra_UpdateRuntimeConfig_fn>(GetProcAddress(patch, "Kinetra_UpdateRuntimeConfig"));
    shutdown = reinterpret_cast<Kinetra_Shutdown_fn>(GetProcAddress(patch, "Kinetra_Shutdown"));
    if (!start || !update || !shutdown) return "the patch's exports";
    CreateEngineWindow(L"soak");
    return {};
}

namespace {

// Handles of this process from the system's handle list; for Wine, whose
// GetProcessHandleCount answers 0. -1 when the list cannot be had.
int64_t HandlesFromSystemList() {
    using QueryFn = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<QueryFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return -1;
    constexpr ULONG kSystemHandleInformation = 16;
    constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
    std::vector<uint64_t> buffer(1 << 13);  // aligned for the entries' pointers
    LONG status;
    while ((status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size() * 8), nullptr)) ==
               kInfoLengthMismatch &&
           buffer.size() < (1u << 25))
        buffer.resize(buffer.size() * 2);
    if (status != 0) return -1;
    const auto* list = reinterpret_cast<const SYSTEM_HANDLE_INFORMATION*>(buffer.data());
    int64_t mine = 0;
    // The owner's id is 16 bits wide in Windows' own layout of an entry.
    for (ULONG i = 0; i < list->Count; ++i)
        mine += (list->Handle[i].OwnerPid & 0xFFFF) == (GetCurrentProcessId() & 0xFFFF);
    return mine;
}

}  // namespace

Resources Measure() {
    Resources r;
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles)) r.handles = handles;
    if (r.handles == 0) r.handles = HandlesFromSystemList();
    if (const int threads = ThreadCount(); threads > 0) r.threads = threads;
    PROCESS_MEMORY_COUNTERS_EX memory{};
    memory.cb = sizeof memory;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory),
                                sizeof memory))
        // The commit charge; Wine fills in only the older field of the two.
        r.private_bytes = static_cast<int64_t>(memory.PrivateUsage ? memory.PrivateUsage : memory.PagefileUsage);
    constexpr DWORD kExecutable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    MEMORY_BASIC_INFORMATION region{};
    for (uintptr_t at = 0; VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region) == sizeof region;) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE && (region.Protect & kExecutable))
            r.exec_bytes += static_cast<int64_t>(region.RegionSize);
        const uintptr_t next = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return r;
}

std::string GrowthBeyond(const std::vector<Sample>& samples, int warmup_cycle, const Tolerance& tolerance) {
    const Sample* base = nullptr;
    for (const Sample& s : samples)
        if (s.cycle >= warmup_cycle) {
            base = &s;
            break;
        }
    if (!base) return "no sample after the warm-up\n";
    Resources most;
    for (const Sample& s : samples) {
        if (s.cycle < base->cycle) continue;
        most.handles = std::max(most.handles, s.resources.handles - base->resources.handles);
        most.threads = std::max(most.threads, s.resources.threads - base->resources.threads);
        most.private_bytes = std::max(most.private_bytes, s.resources.private_bytes - base->resources.private_bytes);
        most.exec_bytes = std::max(most.exec_bytes, s.resources.exec_bytes - base->resources.exec_bytes);
    }
    std::string text;
    char line[160];
    auto check = [&](const char* what, int64_t grew, int64_t allowed) {
        if (grew <= allowed) return;
        std::snprintf(line, sizeof line, "%s grew by %" PRId64 " after cycle %d (allowed %" PRId64 ")\n", what, grew,
                      base->cycle, allowed);
        text += line;
    };
    check("handles", most.handles, tolerance.handles);
    check("threads", most.threads, tolerance.threads);
    check("private bytes", most.private_bytes, tolerance.private_bytes);
    check("executable bytes", most.exec_bytes, tolerance.exec_bytes);
    return text;
}

// ---- host start/shutdown cycles -------------------------------------------

namespace {

// What the cycles' callback sees: it only counts, as a host's should.
struct CycleLog {
    HANDLE ready = nullptr;
    std::atomic<uint64_t> problems{0};
};
CycleLog g_cycle_log;

void CycleCallback(int32_t level, const char* message) {
    if (level > 0) g_cycle_log.problems.fetch_add(1, kRelaxed);
    if (std::strncmp(message, "[READY]", 7) == 0) SetEvent(g_cycle_log.ready);
}

// What the game threads do each frame: work for most Layers, nothing that
// allocates on the game's side.
constexpr const char* kCycleFrame =
    "input_system_update, sync_transforms, raycast, screen_ray 1 2, set_visible 1, set_lock_state 1, display, "
    "screen, platform, get_transform, set_local_position 1 2 3, get_position, set_float 7 0.5, "
    "set_texture_offset 2 0.1 0.2, set_color 1 0 0 1, scene_update, scene: enable_keyword, scene: disable_keyword, "
    "scene: enable_keyword";

}  // namespace

CycleResult RunHostCycles(Game& game, const CycleOptions& options,
                          const std::function<void(const Sample&)>& on_sample) {
    CycleResult result;
    g_cycle_log.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_cycle_log.problems = 0;
    HostConfig record = SoakRecord();
    record.log_callback = CycleCallback;
    if (!options.log_directory.empty()) {
        record.log_to_file = 1;
        record.log_directory = options.log_directory.c_str();
    }
    if (game.standin_set_frame_script(kCycleFrame) != 0) result.error = "frame script";

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> frames{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < options.game_threads && result.error.empty(); ++i)
        threads.emplace_back([&] {
            while (!stop.load(kRelaxed)) frames.fetch_add(game.standin_run_frames(1), kRelaxed);
        });
    auto sample = [&](int cycle) {
        result.samples.push_back({cycle, Measure()});
        if (on_sample) on_sample(result.samples.back());
    };
    if (result.error.empty()) sample(0);
    for (int cycle = 1; cycle <= options.cycles && result.error.empty(); ++cycle) {
        ResetEvent(g_cycle_log.ready);
        const int32_t rc = game.start(&record);
        if (rc != KINETRA_OK) {
            result.error = "cycle " + std::to_string(cycle) + ": Kinetra_InitializeEx returned " + std::to_string(rc);
            break;
        }
        if (WaitForSingleObject(g_cycle_log.ready, 60000) != WAIT_OBJECT_0)
            result.error = "cycle " + std::to_string(cycle) + ": no [READY] within 60 s";
        game.shutdown();
        if (result.error.empty() && cycle % options.sample_every == 0) sample(cycle);
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    result.frames = frames;
    result.problems = g_cycle_log.problems;
    CloseHandle(g_cycle_log.ready);
    g_cycle_log.ready = nullptr;
    return result;
}

// ---- shutdowns while a slow host holds a log line ---------------------------

namespace {

// What the callback and the threads of one run share. A run whose round got
// stuck leaves it to its stuck threads: it is never freed then.
struct CallbackRun {
    CallbackOptions options;
    Game* game = nullptr;
    HostConfig record{};
    HANDLE ready = nullptr;    // "[READY]" came
    HANDLE holding = nullptr;  // the callback holds the armed line
    // The kind of line the callback holds next: 0 none, else a Hold.
    std::atomic<int> armed{0};
    std::atomic<int> holds_ended{0};
    std::atomic<uint64_t> lines{0}, join_lines{0}, stats_lines{0}, frames{0};
    std::atomic<bool> stop{false};
    // The round under way and when it began (GetTickCount64); 0 between rounds.
    std::atomic<uint64_t> round_began{0};
    std::atomic<int> round{0};
    // Written by the host thread, read once it ended.
    std::string error;
    int rounds = 0;
    uint64_t slowest_ms = 0;
    int slowest_round = 0;
    int held[3] = {};
};
enum Hold { kHoldJoin = 1, kHoldStats = 2 };

std::atomic<CallbackRun*> g_callback_run{nullptr};

void Spin(int microseconds) {
    LARGE_INTEGER frequency, now, until;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&until);
    until.QuadPart += frequency.QuadPart * microseconds / 1000000;
    do QueryPerformanceCounter(&now);
    while (now.QuadPart < until.QuadPart);
}

// A host that formats and prints each line, and once per round is slow on
// one (its console blocked, a debugger's break): that line's game thread
// stays in here while the shutdown runs.
void SlowHostCallback(int32_t, const char* message) {
    CallbackRun& run = *g_callback_run.load();
    run.lines.fetch_add(1, kRelaxed);
    int kind = 0;
    if (std::strncmp(message, "[STATS", 6) == 0) {
        run.stats_lines.fetch_add(1, kRelaxed);
        kind = kHoldStats;
    } else if (std::strstr(message, "Layer 6: leaked GameScene audio clock thread did not exit")) {
        run.join_lines.fetch_add(1, kRelaxed);
        kind = kHoldJoin;
    } else if (std::strncmp(message, "[READY]", 7) == 0) {
        SetEvent(run.ready);
    }
    int expected = kind;
    if (kind != 0 && run.armed.compare_exchange_strong(expected, 0)) {
        SetEvent(run.holding);
        Sleep(static_cast<DWORD>(run.options.hold_ms));
        run.holds_ended.fetch_add(1);
        return;
    }
    Spin(run.options.spin_us);
}

// Every frame tears the scene down (its audio thread does not join: a
// Layer 6 warning) and starts it again, among the usual work.
constexpr const char* kCallbackFrame =
    "input_system_update, sync_transforms, raycast, set_local_position 1 2 3, scene_destroy, audio_start";

DWORD WINAPI CallbackGameThread(void* context) {
    CallbackRun& run = *static_cast<CallbackRun*>(context);
    while (!run.stop.load(kRelaxed)) run.frames.fetch_add(run.game->standin_run_frames(1), kRelaxed);
    return 0;
}

// The host: the rounds one after the other. Its own waits are twice the
// round limit, so that the watchdog, not this thread, judges a slow round.
DWORD WINAPI CallbackHostThread(void* context) {
    CallbackRun& run = *static_cast<CallbackRun*>(context);
    const DWORD bound = run.options.round_limit_ms * 2;
    for (int round = 1; round <= run.options.rounds; ++round) {
        const std::string name = "round " + std::to_string(round) + ": ";
        const int kind = round % 2 ? kHoldJoin : kHoldStats;
        ResetEvent(run.ready);
        ResetEvent(run.holding);
        run.round = round;
        const uint64_t began = GetTickCount64();
        run.round_began = began;
        const int32_t rc = run.game->start(&run.record);
        if (rc != KINETRA_OK) {
            run.error = name + "Kinetra_InitializeEx returned " + std::to_string(rc);
            break;
        }
        if (WaitForSingleObject(run.ready, bound) != WAIT_OBJECT_0) {
            run.error = name + "no [READY]";
        } else {
            run.armed = kind;
            if (WaitForSingleObject(run.holding, bound) != WAIT_OBJECT_0)
                run.error = name + (kind == kHoldJoin ? "no Layer 6 warning" : "no [STATS] line");
        }
        const int ended_before = run.holds_ended.load();
        run.game->shutdown();
        const uint64_t took = GetTickCount64() - began;
        run.round_began = 0;
        int unheld = kind;
        if (!run.armed.compare_exchange_strong(unheld, 0)) ++run.held[kind];
        if (!run.error.empty()) break;
        // The shutdown waits for the calls into the callback it removed.
        if (run.holds_ended.load() != ended_before + 1) {
            run.error = name + "Kinetra_Shutdown returned while the host still held a line";
            break;
        }
        ++run.rounds;
        if (took > run.slowest_ms) {
            run.slowest_ms = took;
            run.slowest_round = round;
        }
    }
    return 0;
}

bool Overdue(const CallbackRun& run) {
    const uint64_t began = run.round_began.load();
    return began != 0 && GetTickCount64() - began > run.options.round_limit_ms;
}

}  // namespace

CallbackResult RunCallbackRounds(Game& game, const CallbackOptions& options) {
    CallbackResult result;
    auto* run = new CallbackRun;
    run->options = options;
    run->game = &game;
    run->record = SoakRecord();
    run->record.log_stats_interval_sec = 1;
    run->record.log_callback = SlowHostCallback;
    run->ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    run->holding = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_callback_run = run;
    const int64_t join_result = game.standin_get("join_result");
    if (game.standin_set_frame_script(kCallbackFrame) != 0 || game.standin_set("join_result", 0) != 0) {
        result.error = "frame script";
        return result;
    }

    std::vector<HANDLE> threads;
    for (int i = 0; i < options.game_threads; ++i)
        if (HANDLE t = CreateThread(nullptr, 0, CallbackGameThread, run, 0, nullptr)) threads.push_back(t);
    HANDLE host = CreateThread(nullptr, 0, CallbackHostThread, run, 0, nullptr);
    auto stuck = [&](const std::string& what) {
        result.stuck = true;
        result.error = what;
        result.stacks = DumpThreadStacks(15000);
    };
    // The watchdog: a bounded poll of the host thread and of its round's age.
    while (host && WaitForSingleObject(host, 50) == WAIT_TIMEOUT) {
        if (Overdue(*run)) {
            stuck("round " + std::to_string(run->round.load()) + " took longer than " +
                  std::to_string(options.round_limit_ms) + " ms");
            break;
        }
    }
    if (!host) result.error = "no host thread";
    run->stop = true;
    if (!result.stuck && !threads.empty() &&
        WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, options.round_limit_ms) !=
            WAIT_OBJECT_0)
        stuck("a game thread did not leave its frame within " + std::to_string(options.round_limit_ms) + " ms");
    result.rounds = run->rounds;
    result.slowest_round_ms = static_cast<double>(run->slowest_ms);
    result.slowest_round = run->slowest_round;
    result.frames = run->frames;
    result.lines = run->lines;
    result.join_lines = run->join_lines;
    result.stats_lines = run->stats_lines;
    result.held_join_lines = run->held[kHoldJoin];
    result.held_stats_lines = run->held[kHoldStats];
    if (result.stuck) return result;  // `run` and its threads stay as they are

    if (result.error.empty()) result.error = run->error;
    for (HANDLE t : threads) CloseHandle(t);
    if (host) CloseHandle(host);
    game.standin_set("join_result", join_result);
    game.standin_set_frame_script("");
    g_callback_run = nullptr;
    CloseHandle(run->ready);
    CloseHandle(run->holding);
    delete run;
    return result;
}

// ---- enable/disable rounds of every hook -----------------------------------

namespace {

using MI = const void*;
struct Vec3 {
    float x, y, z;
};
struct Ray {
    Vec3 origin, direction;
};

std::atomic<uint64_t> g_detoured{0};

// A detour that counts the call and hands it on unchanged.
template <int Slot, class R, class... A>
struct Forward {
    static inline void* trampoline = nullptr;
    static R Detour(A... args) {
        g_detoured.fetch_add(1, kRelaxed);
        return reinterpret_cast<R (*)(A...)>(trampoline)(args...);
    }
};

// The objects the calls are made on.
struct Objects {
    void* display;
    void* camera;
    void* transform;
    void* material;
    void* keyword;
    void* texture;
    void* video;
    void* fmod;
    void* hits;
};
Objects g_objects;

// One hooked method: how a caller calls it and what it observes, as a number.
// `salt` varies the arguments where the result depends on them.
struct Probe {
    int id;
    void* detour;
    void** trampoline;
    uint64_t (*call)(void* code, uint32_t salt);
    uint64_t (*expect)(uint32_t salt);  // null: the result does not depend on the arguments
};

template <class R, class... A>
R Call(void* code, A... args) {
    return reinterpret_cast<R (*)(A...)>(code)(args...);
}

uint64_t RayBits(const Ray& ray) {
    uint64_t h = 1469598103934665603ull;
    for (float f : {ray.origin.x, ray.origin.y, ray.origin.z, ray.direction.x, ray.direction.y, ray.direction.z})
        h = (h ^ Bits(f)) * 1099511628211ull;
    return h;
}

Vec3 SaltPosition(uint32_t salt) { return {static_cast<float>(salt % 1000), static_cast<float>(salt / 1000), 0.5f}; }

uint64_t ScreenRay(void* code, uint32_t salt, bool eye) {
    Vec3 position = SaltPosition(salt);
    Ray out{};
    Ray* returned = eye ? Call<Ray*>(code, &out, g_objects.camera, &position, int32_t{0}, MI{})
                        : Call<Ray*>(code, &out, g_objects.camera, &position, MI{});
    return returned == &out ? RayBits(out) : 0;
}

template <int Slot, class R, class... A>
Probe Hooked(int id, uint64_t (*call)(void*, uint32_t), uint64_t (*expect)(uint32_t) = nullptr) {
    return {id, reinterpret_cast<void*>(&Forward<Slot, R, A...>::Detour), &Forward<Slot, R, A...>::trampoline, call,
            expect};
}

uint64_t Pointer(void* p) { return reinterpret_cast<uintptr_t>(p); }

const Probe kProbes[] = {
    Hooked<0, int32_t, MI>(SM_Screen_get_width, [](void* code, uint32_t) -> uint64_t { return Call<int32_t>(code, MI{}); }),
    Hooked<1, int32_t, MI>(SM_Screen_get_height,
                           [](void* code, uint32_t) -> uint64_t { return Call<int32_t>(code, MI{}); }),
    Hooked<2, int32_t, void*, MI>(SM_Display_get_systemWidth, [](void* code, uint32_t) -> uint64_t {
        return Call<int32_t>(code, g_objects.display, MI{});
    }),
    Hooked<3, int32_t, void*, MI>(SM_Display_get_systemHeight, [](void* code, uint32_t) -> uint64_t {
        return Call<int32_t>(code, g_objects.display, MI{});
    }),
    Hooked<4, int32_t, MI>(SM_Application_get_platform,
                           [](void* code, uint32_t) -> uint64_t { return Call<int32_t>(code, MI{}); }),
    Hooked<5, bool, MI>(SM_Application_get_isFocused,
                        [](void* code, uint32_t) -> uint64_t { return Call<bool>(code, MI{}); }),
    Hooked<6, bool, MI>(SM_Cursor_get_visible, [](void* code, uint32_t) -> uint64_t { return Call<bool>(code, MI{}); }),
    Hooked<7, int32_t, MI>(SM_Cursor_get_lockState,
                           [](void* code, uint32_t) -> uint64_t { return Call<int32_t>(code, MI{}); }),
    Hooked<8, int32_t, MI>(SM_InputManager_get_CursorLockMode,
                           [](void* code, uint32_t) -> uint64_t { return Call<int32_t>(code, MI{}); }),
    Hooked<9, void*, MI>(SM_Display_get_main,
                         [](void* code, uint32_t) -> uint64_t { return Pointer(Call<void*>(code, MI{})); }),
    Hooked<10, void*, void*, MI>(SM_Component_get_transform, [](void* code, uint32_t) -> uint64_t {
        return Pointer(Call<void*>(code, g_objects.camera, MI{}));
    }),
    Hooked<11, int32_t, Ray*, void*, float, int32_t, MI>(SM_Physics_RaycastNonAlloc_Ray,
                                                         [](void* code, uint32_t) -> uint64_t {
                                                             Ray ray{{0, 1, 0}, {0, 0, 1}};
                                                             return Call<int32_t>(code, &ray, g_objects.hits, 100.0f,
                                                                                  int32_t{-1}, MI{});
                                                         }),
    Hooked<12, int32_t, void*, uint32_t, int32_t, MI>(SM_FMOD_System_setDSPBufferSize,
                                                      [](void* code, uint32_t) -> uint64_t {
                                                          return Call<int32_t>(code, g_objects.fmod, uint32_t{1024},
                                                                               int32_t{4}, MI{});
                                                      }),
    Hooked<13, int32_t, void*, MI>(SM_RenderTexture_get_width, [](void* code, uint32_t) -> uint64_t {
        return Call<int32_t>(code, g_objects.texture, MI{});
    }),
    Hooked<14, int32_t, void*, MI>(SM_RenderTexture_get_height, [](void* code, uint32_t) -> uint64_t {
        return Call<int32_t>(code, g_objects.texture, MI{});
    }),
    Hooked<15, bool, void*, MI>(SM_VideoPlayer_get_skipOnDrop, [](void* code, uint32_t) -> uint64_t {
        return Call<bool>(code, g_objects.video, MI{});
    }),
    Hooked<16, bool, void*, void*, MI>(SM_Material_IsKeywordEnabled_Local, [](void* code, uint32_t) -> uint64_t {
        return Call<bool>(code, g_objects.material, g_objects.keyword, MI{});
    }),
    Hooked<17, Vec3*, Vec3*, void*, MI>(SM_Transform_get_localPosition, [](void* code, uint32_t) -> uint64_t {
        Vec3 out{};
        if (Call<Vec3*>(code, &out, g_objects.transform, MI{}) != &out) return 0;
        return (uint64_t{Bits(out.x)} << 32 | Bits(out.y)) ^ (uint64_t{Bits(out.z)} << 16);
    }),
    Hooked<18, Ray*, Ray*, void*, Vec3*, MI>(
        SM_Camera_ScreenPointToRay, [](void* code, uint32_t salt) { return ScreenRay(code, salt, false); },
        [](uint32_t salt) { return RayBits({SaltPosition(salt), {0, 0, 1}}); }),
    Hooked<19, Ray*, Ray*, void*, Vec3*, int32_t, MI>(
        SM_Camera_ScreenPointToRay_Eye, [](void* code, uint32_t salt) { return ScreenRay(code, salt, true); },
        [](uint32_t salt) { return RayBits({SaltPosition(salt), {0, 0, -1}}); }),
};
constexpr size_t kProbeCount = sizeof kProbes / sizeof kProbes[0];

}  // namespace

ToggleResult RunToggleRounds(Game& game, const ToggleOptions& options) {
    ToggleResult result;
    g_objects = {game.standin_object("Display"),  game.standin_object("Camera"),
                 game.standin_object("Transform"), game.standin_object("Material"),
                 game.standin_object("LocalKeyword"), game.standin_object("RenderTexture3"),
                 game.standin_object("VideoPlayer"), game.standin_object("FMODSystem"),
                 game.standin_object("EventArray")};
    void* code[kProbeCount];
    uint64_t expected[kProbeCount];
    for (size_t i = 0; i < kProbeCount; ++i) {
        code[i] = game.standin_compiled(kProbes[i].id);
        // What the method answers with no hook in the way.
        expected[i] = kProbes[i].call(code[i], 0);
    }

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> calls{0}, wrong{0};
    g_detoured = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < options.threads; ++t)
        threads.emplace_back([&, t] {
            uint64_t made = 0, bad = 0;
            for (uint32_t round = 0; !stop.load(kRelaxed); ++round) {
                const uint32_t salt = static_cast<uint32_t>(t) * 100000u + round % 100000u;
                for (size_t i = 0; i < kProbeCount; ++i) {
                    const uint64_t seen = kProbes[i].call(code[i], salt);
                    const uint64_t want = kProbes[i].expect ? kProbes[i].expect(salt) : expected[i];
                    bad += seen != want;
                    ++made;
                }
            }
            calls += made;
            wrong += bad;
        });

    result.before = Measure();
    MH_STATUS status = MH_Initialize();
    if (status != MH_OK) result.error = std::string("MH_Initialize: ") + MH_StatusToString(status);
    for (size_t i = 0; i < kProbeCount && result.error.empty(); ++i) {
        status = MH_CreateHook(code[i], kProbes[i].detour, kProbes[i].trampoline);
        if (status != MH_OK) result.error = std::string("MH_CreateHook: ") + MH_StatusToString(status);
        ++result.hooks;
    }
    for (int round = 0; round < options.rounds && result.error.empty(); ++round) {
        if ((status = MH_EnableHook(MH_ALL_HOOKS)) != MH_OK || (status = MH_DisableHook(MH_ALL_HOOKS)) != MH_OK)
            result.error = "round " + std::to_string(round) + ": " + MH_StatusToString(status);
    }
    MH_Uninitialize();
    result.after = Measure();
    stop = true;
    for (std::thread& t : threads) t.join();
    result.calls = calls;
    result.wrong = wrong;
    result.detoured = g_detoured;
    return result;
}

// ---- Layers switched at random while the game writes -----------------------

namespace {

struct SwitchLog {
    HANDLE ready = nullptr;
    std::atomic<int> locked{-1};
};
SwitchLog g_switch_log;

void SwitchCallback(int32_t, const char* message) {
    int value = 0;
    if (std::sscanf(message, "[OK] Reflected enum CursorMode.Locked = %d", &value) == 1) g_switch_log.locked = value;
    if (std::strncmp(message, "[READY]", 7) == 0) SetEvent(g_switch_log.ready);
}

// The host's switches, each flipped between two values.
struct Switch {
    int32_t HostConfig::*field;
    int32_t a, b;
};
const Switch kSwitches[] = {
    // The switches of the writes the frames check, and the master switch,
    // come up more often.
    {&HostConfig::batch_gameplay_visuals, 0, 1},
    {&HostConfig::batch_gameplay_visuals, 0, 1},
    {&HostConfig::batch_gameplay_visuals, 0, 1},
    {&HostConfig::fix_boss_vfx_keyword_thrash, 0, 1},
    {&HostConfig::fix_boss_vfx_keyword_thrash, 0, 1},
    {&HostConfig::fix_boss_vfx_keyword_thrash, 0, 1},
    {&HostConfig::fix_cursor_spam, 0, 1},
    {&HostConfig::fix_cursor_spam, 0, 1},
    {&HostConfig::enabled, 0, 1},
    {&HostConfig::enabled, 0, 1},
    {&HostConfig::fix_physics_raycast, 0, 1},
    {&HostConfig::cache_display_metrics, 0, 1},
    {&HostConfig::display_cache_refresh_ms, 50, 500},
    {&HostConfig::coalesce_menu_mouse, 0, 1},
    {&HostConfig::fix_audio_thread_leak, 0, 1},
    {&HostConfig::optimize_video_player, 0, 1},
    {&HostConfig::reduce_post_process_blur, 0, 1},
    {&HostConfig::fix_rt_leak, 0, 1},
    {&HostConfig::fmod_dsp_buffer_length, 0, 512},
    {&HostConfig::boss_vfx_rt_scale, 100, 60},
    {&HostConfig::judgement_vfx_rt_scale, 100, 60},
};

// What the engine must hold once a frame has ended: the game's last write of
// each property.
struct EngineState {
    Vec3 position;
    int64_t visible, lock_state, keyword;
};

// One frame's script and what it wrote, in the order the game runs it.
struct Frame {
    std::string script;
    EngineState end;
    uint32_t positions = 0, floats = 0, offsets = 0, colors = 0, visibility = 0, lock_states = 0, keywords = 0;
    float last_float = 0, last_offset[2] = {}, last_color[3] = {};
    int64_t queried = -1;  // the keyword as the last query must see it; -1: no query
};

std::string Number(float value) { return std::to_string(value); }

// A frame that writes each checked property 0 to 3 times among calls into
// most other Layers, with the scene's update (and its keyword switches)
// somewhere in between. Values are multiples of 1/4 so they print exactly.
Frame MakeFrame(std::mt19937& rng, uint64_t index, const EngineState& before, int locked) {
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    auto quarter = [&] { return static_cast<float>(pick(4000)) / 4.0f - 500.0f; };
    Frame f;
    f.end = before;
    // Each entry: its script step and what it does to the engine's state.
    struct Step {
        std::string text;
        std::function<void(Frame&)> effect;
    };
    std::vector<Step> steps;
    for (uint32_t i = pick(4); i > 0; --i) {
        const Vec3 v{quarter(), quarter(), static_cast<float>(index % 1000)};
        steps.push_back({"set_local_position " + Number(v.x) + " " + Number(v.y) + " " + Number(v.z), [v](Frame& fr) {
                             fr.end.position = v;
                             ++fr.positions;
                         }});
    }
    for (uint32_t i = pick(4); i > 0; --i) {
        const float v = quarter();
        steps.push_back({"set_float 7 " + Number(v), [v](Frame& fr) {
                             fr.last_float = v;
                             ++fr.floats;
                         }});
    }
    for (uint32_t i = pick(4); i > 0; --i) {
        const float x = quarter(), y = quarter();
        steps.push_back({"set_texture_offset 2 " + Number(x) + " " + Number(y), [x, y](Frame& fr) {
                             fr.last_offset[0] = x;
                             fr.last_offset[1] = y;
                             ++fr.offsets;
                         }});
    }
    for (uint32_t i = pick(4); i > 0; --i) {
        const float r = quarter(), g = quarter(), b = quarter();
        steps.push_back({"set_color " + Number(r) + " " + Number(g) + " " + Number(b) + " 1", [r, g, b](Frame& fr) {
                             fr.last_color[0] = r;
                             fr.last_color[1] = g;
                             fr.last_color[2] = b;
                             ++fr.colors;
                         }});
    }
    for (uint32_t i = pick(3); i > 0; --i) {
        const int64_t v = pick(2);
        steps.push_back({"set_visible " + std::to_string(v), [v](Frame& fr) {
                             fr.end.visible = v;
                             ++fr.visibility;
                         }});
    }
    for (uint32_t i = pick(3); i > 0; --i) {
        const int64_t v = pick(3);
        steps.push_back({"set_lock_state " + std::to_string(v), [v](Frame& fr) {
                             fr.end.lock_state = v;
                             ++fr.lock_states;
                         }});
    }
    auto keyword_step = [&](const char* prefix) -> Step {
        switch (pick(6)) {
            case 0:
                return {std::string(prefix) + "enable_keyword", [](Frame& fr) {
                            fr.end.keyword = 1;
                            ++fr.keywords;
                        }};
            case 1:
            case 2:
                return {std::string(prefix) + "disable_keyword", [](Frame& fr) {
                            fr.end.keyword = 0;
                            ++fr.keywords;
                        }};
            case 3: {
                const int64_t v = pick(2);
                return {std::string(prefix) + "set_keyword " + std::to_string(v), [v](Frame& fr) {
                            fr.end.keyword = v;
                            ++fr.keywords;
                        }};
            }
            case 4:
                return {std::string(prefix) + "is_keyword_enabled", [](Frame& fr) { fr.queried = fr.end.keyword; }};
            default:
                return {std::string(prefix) + "set_shader", [](Frame&) {}};
        }
    };
    for (uint32_t i = pick(4); i > 0; --i) steps.push_back(keyword_step(""));
    const char* neutral[] = {"input_system_update", "sync_transforms", "raycast", "screen_ray 3 4", "display",
                             "screen", "platform", "get_transform", "get_position", "get_local_position",
                             "mouse 5 6 1 1", "set_blur 1", "c2d_destroy", "judgement_disable"};
    for (uint32_t i = pick(6); i > 0; --i) steps.push_back({neutral[pick(std::size(neutral))], [](Frame&) {}});
    if (pick(4) == 0)
        steps.push_back({"set cursor_lock_mode " + std::to_string(pick(2) ? locked : locked + 1), [](Frame&) {}});
    if (pick(16) == 0) steps.push_back({"video_target 0", [](Frame&) {}});
    if (pick(16) == 0) steps.push_back({"create_rt _BossColor 1920 1080", [](Frame&) {}});
    if (pick(32) == 0) steps.push_back({"scene_destroy", [](Frame&) {}});
    std::shuffle(steps.begin(), steps.end(), rng);

    // The scene's update, in half of the frames, runs its own steps where it
    // stands in the frame.
    std::vector<Step> scene;
    for (uint32_t i = pick(7); i > 0; --i) scene.push_back(keyword_step("scene: "));
    const size_t at = pick(2) ? pick(static_cast<uint32_t>(steps.size() + 1)) : SIZE_MAX;
    std::string text;
    auto add = [&](const std::string& step) { text += (text.empty() ? "" : ", ") + step; };
    for (size_t i = 0; i <= steps.size(); ++i) {
        if (i == at) {
            add("scene_update");
            for (const Step& s : scene) {
                add(s.text);
                s.effect(f);
            }
        }
        if (i == steps.size()) break;
        add(steps[i].text);
        steps[i].effect(f);
    }
    f.script = text;
    return f;
}

}  // namespace

SwitchResult RunLayerSwitches(Game& game, const SwitchOptions& options) {
    SwitchResult result;
    auto fault = [&](const std::string& what) {
        if (result.faults.size() < 20) result.faults.push_back(what);
        ++result.fault_count;
    };
    g_switch_log.ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    g_switch_log.locked = -1;
    const HostConfig base = [] {
        HostConfig r = SoakRecord();
        r.log_callback = SwitchCallback;
        return r;
    }();
    game.standin_set("rt_teardown", 1);  // the components keep their textures: nothing gets destroyed for good
    if (game.start(&base) != KINETRA_OK || WaitForSingleObject(g_switch_log.ready, 60000) != WAIT_OBJECT_0) {
        result.error = "the patch did not start";
        game.shutdown();
        return result;
    }
    const int locked = g_switch_log.locked;
    if (locked < 0) result.error = "no CursorMode.Locked line";

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> switches{0}, frames{0};
    std::thread host([&] {
        HostConfig record = base;
        std::mt19937 rng(options.seed ^ 0x9E3779B9u);
        LARGE_INTEGER frequency;
        QueryPerformanceFrequency(&frequency);
        while (!stop.load(kRelaxed)) {
            const Switch& s = kSwitches[rng() % std::size(kSwitches)];
            record.*s.field = record.*s.field == s.a ? s.b : s.a;
            game.update(&record);
            switches.fetch_add(1, kRelaxed);
            // A random moment: at once, after yielding, or after up to 40 us.
            switch (rng() % 3) {
                case 0: break;
                case 1: SwitchToThread(); break;
                default: {
                    LARGE_INTEGER now, until;
                    QueryPerformanceCounter(&until);
                    until.QuadPart += static_cast<LONGLONG>(frequency.QuadPart * (rng() % 40) / 1000000);
                    do QueryPerformanceCounter(&now);
                    while (now.QuadPart < until.QuadPart);
                }
            }
        }
    });
    // A frame that never ends is a stuck state: say so rather than hang.
    std::thread watchdog([&] {
        uint64_t seen = frames;
        for (ULONGLONG last = GetTickCount64(); !stop.load(kRelaxed); Sleep(100)) {
            if (frames != seen) {
                seen = frames;
                last = GetTickCount64();
            } else if (GetTickCount64() - last > 60000) {
                std::fprintf(stderr, "soak: no frame ended for 60 s after %llu frames: a stuck state\n",
                             static_cast<unsigned long long>(seen));
                std::fflush(stderr);
                TerminateProcess(GetCurrentProcess(), 3);
            }
        }
    });

    const float* local = reinterpret_cast<const float*>(static_cast<char*>(game.standin_object("Transform")) + 0x40);
    EngineState state{{local[0], local[1], local[2]},
                      game.standin_get("cursor_visible"),
                      game.standin_get("cursor_lock_state"),
                      game.standin_get("keyword_enabled")};
    std::mt19937 rng(options.seed);
    auto calls = [&](int id) { return game.standin_calls(id)->count; };
    for (uint64_t index = 0; result.error.empty() && (index < static_cast<uint64_t>(options.frames) ||
                                                      switches < static_cast<uint64_t>(options.min_switches));
         ++index) {
        game.standin_set("cursor_lock_mode", rng() % 4 ? locked : locked + 1);  // mostly locked gameplay
        const Frame f = MakeFrame(rng, index, state, locked);
        if (game.standin_set_frame_script(f.script.c_str()) != 0) {
            result.error = "frame script: " + f.script;
            break;
        }
        game.standin_clear_calls();
        const uint64_t switched = switches.load(kRelaxed);
        if (game.standin_run_frames(1) != 1) {
            result.error = "a frame did not run";
            break;
        }
        frames.fetch_add(1, kRelaxed);
        // However the two threads get the processor, the host switches
        // about once a frame: a frame that saw no switch lets it catch up
        // (a bounded wait; the switch may come at any moment of the next).
        for (int spin = 0; spin < 20000 && switches.load(kRelaxed) == switched; ++spin) SwitchToThread();

        const std::string where = "frame " + std::to_string(index) + " (" + f.script + "): ";
        const StandinCallRecord& set_float = *game.standin_calls(SM_Material_SetFloat_Int);
        const StandinCallRecord& set_offset = *game.standin_calls(SM_Material_SetTextureOffset_Int);
        const StandinCallRecord& set_color = *game.standin_calls(SM_Material_set_color);
        const StandinCallRecord& query = *game.standin_calls(SM_Material_IsKeywordEnabled_Local);
        if (Bits(local[0]) != Bits(f.end.position.x) || Bits(local[1]) != Bits(f.end.position.y) ||
            Bits(local[2]) != Bits(f.end.position.z))
            fault(where + "the transform's position is not the last one written");
        if (f.floats && (set_float.count == 0 || set_float.args[2] != Bits(f.last_float)))
            fault(where + "the float's last write did not reach the engine last");
        if (f.offsets) {
            const float pair[2] = {f.last_offset[0], f.last_offset[1]};
            uint64_t bits;
            std::memcpy(&bits, pair, sizeof bits);
            if (set_offset.count == 0 || static_cast<uint64_t>(set_offset.extra[1]) != bits)
                fault(where + "the texture offset's last write did not reach the engine last");
        }
        if (f.colors && (set_color.count == 0 || set_color.extra[0] != Bits(f.last_color[0]) ||
                         set_color.extra[1] != Bits(f.last_color[1]) || set_color.extra[2] != Bits(f.last_color[2])))
            fault(where + "the color's last write did not reach the engine last");
        if (game.standin_get("cursor_visible") != f.end.visible) fault(where + "cursor visibility is not the last one");
        if (game.standin_get("cursor_lock_state") != f.end.lock_state)
            fault(where + "cursor lock state is not the last one");
        if (game.standin_get("keyword_enabled") != f.end.keyword) fault(where + "the keyword is not the last one set");
        if (f.queried >= 0 && query.extra[0] != f.queried)
            fault(where + "the keyword query saw a state the game had not set");

        // Never more engine writes than game writes, per property.
        const uint32_t keyword_writes = calls(SM_Material_EnableKeyword_Local) +
                                        calls(SM_Material_DisableKeyword_Local) + calls(SM_Material_SetKeyword);
        const std::pair<uint32_t, uint32_t> writes[] = {
            {calls(SM_Transform_set_localPosition), f.positions},
            {set_float.count, f.floats},
            {set_offset.count, f.offsets},
            {set_color.count, f.colors},
            {calls(SM_Cursor_set_visible), f.visibility},
            {calls(SM_Cursor_set_lockState), f.lock_states},
            {keyword_writes, f.keywords},
        };
        for (const auto& [engine, written] : writes) {
            if (engine > written) fault(where + "more engine writes than the game made");
            result.engine_writes += engine;
            result.game_writes += written;
        }
        state = f.end;
    }
    stop = true;
    host.join();
    watchdog.join();
    result.frames = frames;
    result.switches = switches;

    // No switch is stuck: all on batches and filters, all off passes
    // everything, in locked gameplay.
    if (result.error.empty()) {
        struct Setting {
            int32_t value;
            uint32_t colors, keywords;  // engine calls over two frames
        };
        game.standin_set("cursor_lock_mode", locked);
        game.standin_set_frame_script(
            "set_color 1 0 0 1, set_color 0 1 0 1, scene_update, scene: enable_keyword, scene: disable_keyword, "
            "scene: enable_keyword");
        for (const Setting s : {Setting{1, 2, 0}, Setting{0, 4, 6}}) {
            HostConfig record = base;
            record.batch_gameplay_visuals = s.value;
            record.fix_boss_vfx_keyword_thrash = s.value;
            game.update(&record);
            game.standin_run_frames(1);  // the filter learns the keyword's state
            game.standin_clear_calls();
            game.standin_run_frames(2);
            const uint32_t keywords = calls(SM_Material_EnableKeyword_Local) + calls(SM_Material_DisableKeyword_Local);
            if (calls(SM_Material_set_color) != s.colors || keywords != s.keywords)
                fault("after the switching, with the Layers " + std::string(s.value ? "on" : "off") + ": " +
                      std::to_string(calls(SM_Material_set_color)) + " color writes and " +
                      std::to_string(keywords) + " keyword switches reached the engine in two frames, expected " +
                      std::to_string(s.colors) + " and " + std::to_string(s.keywords));
        }
    }
    game.shutdown();
    game.standin_set("rt_teardown", 0);
    CloseHandle(g_switch_log.ready);
    g_switch_log.ready = nullptr;
    return result;
}

}  // namespace soak
