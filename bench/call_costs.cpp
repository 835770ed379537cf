#include "call_costs.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hookengine/hookengine.h"

extern "C" int bench_empty();

namespace bench {

// ---- running a case -----------------------------------------------------------------------

enum class Mode { Direct, Floor, Patched };

// The build being measured in Mode::Patched.
Patch* g_measured = &g_patch;

const Case* g_job = nullptr;
double g_job_ns = NAN;

// Times the job's loop: a warm-up, then the median of the samples.
void TimeJob() {
    const Case& c = *g_job;
    void* const fn = g_game.standin_compiled(c.id);
    if (c.prepare) c.prepare();
    c.run(fn, CallsPerSample() / 8);
    std::vector<double> ns;
    for (int s = 0; s < Samples(); ++s) {
        const int64_t t0 = Ticks();
        const int calls = c.run(fn, CallsPerSample());
        const int64_t t1 = Ticks();
        ns.push_back(static_cast<double>(t1 - t0) * g_seconds_per_tick * 1e9 / calls);
    }
    g_job_ns = Median(ns);
}

double Measure(const Case& c, Mode mode) {
    g_game.standin_set("cursor_lock_mode", c.locked ? g_locked : 0);
    g_game.standin_set("cursor_visible", 1);
    g_game.standin_set("cursor_lock_state", 0);
    if (mode == Mode::Patched) {
        HostConfig r = BaseRecord();
        if (c.config) c.config(r);
        g_measured->update(&r);
    }
    g_job = &c;
    g_job_ns = NAN;
    g_host_call_step = TimeJob;
    switch (c.where) {
        case Where::Outside:
            // An empty script: the update runs no game steps.
            g_game.standin_set_frame_script("");
            TimeJob();
            break;
        case Where::Inside:
            g_game.standin_set_frame_script("host_call");
            g_game.standin_run_frames(1);
            break;
        case Where::Scene:
            g_game.standin_set_frame_script("scene_update; scene: host_call");
            g_game.standin_run_frames(1);
            break;
    }
    g_job = nullptr;
    g_host_call_step = nullptr;
    return g_job_ns;
}

double LoopNs(Runner run, void* fn) {
    run(fn, CallsPerSample() / 8);
    std::vector<double> ns;
    for (int s = 0; s < Samples(); ++s) {
        const int64_t t0 = Ticks();
        const int calls = run(fn, CallsPerSample());
        ns.push_back(static_cast<double>(Ticks() - t0) * g_seconds_per_tick * 1e9 / calls);
    }
    return Median(ns);
}

int RunEmpty(void* f, int n) { return Fn<int>::Loop(f, n); }
[[gnu::noinline]] int RunQpc(void*, int n) {
    LARGE_INTEGER c;
    uint64_t s = 0;
    for (int i = 0; i < n; ++i) {
        QueryPerformanceCounter(&c);
        s += static_cast<uint64_t>(c.QuadPart);
    }
    g_sink = s;
    return n;
}
[[gnu::noinline]] int RunTickCount(void*, int n) {
    uint64_t s = 0;
    for (int i = 0; i < n; ++i) s += GetTickCount64();
    g_sink = s;
    return n;
}

// ---- 1 and 2: per-detour costs ------------------------------------------------------------


CaseResult g_case_results[kCaseCount];
CaseResult g_frame_results[kFrameCaseCount];
const char* g_floor_jump[kRowCount];
const char* g_relay_jump[kRowCount];
const char* g_patch_jump[kRowCount];
Figure g_empty, g_qpc, g_tick, g_atomic, g_tls, g_focus_getter, g_lock_getter, g_screen_getter;
Figure g_visible_getter, g_lock_state_getter;
int g_rounds = 3;

std::atomic<uint64_t> g_counter{0};
thread_local constinit int32_t t_bench_depth = 1;

[[gnu::noinline]] int RunAtomicAdd(void*, int n) {
    for (int i = 0; i < n; ++i) g_counter.fetch_add(1, std::memory_order_relaxed);
    return n;
}
// One thread-local read per call, as a detour makes it.
[[gnu::noinline]] int32_t ReadDepth() { return t_bench_depth; }
int RunTlsRead(void*, int n) { return Fn<int32_t>::Loop(reinterpret_cast<void*>(&ReadDepth), n); }

void MeasureUnitCosts() {
    g_empty.rounds.push_back(LoopNs(RunEmpty, reinterpret_cast<void*>(&bench_empty)));
    g_qpc.rounds.push_back(LoopNs(RunQpc, nullptr));
    g_tick.rounds.push_back(LoopNs(RunTickCount, nullptr));
    g_atomic.rounds.push_back(LoopNs(RunAtomicAdd, nullptr));
    g_tls.rounds.push_back(LoopNs(RunTlsRead, nullptr));
    g_focus_getter.rounds.push_back(LoopNs(RunStaticInt, g_game.standin_compiled(SM_Application_get_isFocused)));
    g_lock_getter.rounds.push_back(LoopNs(RunStaticInt, g_game.standin_compiled(SM_InputManager_get_CursorLockMode)));
    g_screen_getter.rounds.push_back(LoopNs(RunStaticInt, g_game.standin_compiled(SM_Screen_get_width)));
    g_visible_getter.rounds.push_back(LoopNs(RunStaticInt, g_game.standin_compiled(SM_Cursor_get_visible)));
    g_lock_state_getter.rounds.push_back(LoopNs(RunStaticInt, g_game.standin_compiled(SM_Cursor_get_lockState)));
}

void MeasureAll(Mode mode, Figure CaseResult::*into) {
    for (int i = 0; i < kCaseCount; ++i) (g_case_results[i].*into).rounds.push_back(Measure(kCases[i], mode));
    for (size_t i = 0; i < std::size(kFrameCases); ++i)
        (g_frame_results[i].*into).rounds.push_back(Measure(kFrameCases[i], mode));
}

// Floor detours far from the stand-in module (more than 2 GB away), so that
// the engine reaches them through its relay as it reaches the patch's when
// the patch lies that far: `mov rax, &trampoline slot; jmp [rax]`.
uint8_t* g_far_stubs = nullptr;

bool MakeFarStubs() {
    const uintptr_t game = reinterpret_cast<uintptr_t>(g_game.module);
    for (uintptr_t at = 0x100000000000ull; at < 0x700000000000ull && !g_far_stubs; at += 0x100000000000ull) {
        if (at - game < (1ull << 33)) continue;
        g_far_stubs = static_cast<uint8_t*>(
            VirtualAlloc(reinterpret_cast<void*>(at), 0x10000, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE));
    }
    if (!g_far_stubs) return false;
    for (int id = 0; id < SM_COUNT; ++id) {
        uint8_t* stub = g_far_stubs + 16 * id;
        const uint64_t slot = reinterpret_cast<uintptr_t>(&g_floor_trampoline[id]);
        stub[0] = 0x48, stub[1] = 0xB8;  // mov rax, imm64
        std::memcpy(stub + 2, &slot, 8);
        stub[10] = 0xFF, stub[11] = 0x20;  // jmp qword ptr [rax]
    }
    FlushInstructionCache(GetCurrentProcess(), g_far_stubs, 0x10000);
    return true;
}

// Hooks every row with the floor detour, direct or far; runs `measure` with
// the hooks enabled, then removes them.
template <class F>
bool WithFloorHooks(bool distant, F measure) {
    for (const Row& row : kRows) {
        void* detour = distant ? static_cast<void*>(g_far_stubs + 16 * row.id) : row.floor;
        if (MH_CreateHook(g_game.standin_compiled(row.id), detour, &g_floor_trampoline[row.id]) != MH_OK) {
            std::printf("MH_CreateHook failed for %s\n", row.label);
            return false;
        }
    }
    const bool ok = MH_EnableHook(MH_ALL_HOOKS) == MH_OK;
    if (ok) measure();
    for (const Row& row : kRows) MH_RemoveHook(g_game.standin_compiled(row.id));
    return ok;
}

// A host start of `patch` for timing its detours; the current build's jump
// kinds are noted for the table.
bool StartForTiming(Patch& patch) {
    int64_t t0;
    if (!StartHost(BaseRecord(), &t0, patch)) {
        std::printf("host start: no [READY]\n");
        return false;
    }
    NoteLockedValue(TakeLog());
    if (&patch == &g_patch)
        for (int i = 0; i < kRowCount; ++i) g_patch_jump[i] = JumpKind(kRows[i].id, patch.base, patch.end);
    return true;
}

bool MeasurePatched(Patch& patch, Figure CaseResult::*into) {
    g_game.standin_reset();
    AfterReset();
    if (!StartForTiming(patch)) return false;
    g_measured = &patch;
    MeasureAll(Mode::Patched, into);
    g_measured = &g_patch;
    patch.shutdown();
    return true;
}

// With a second build: each case is timed under one build and right after
// under the other, each freshly started, so that the two figures of a case
// are taken seconds apart at most, not a whole round apart.
bool MeasurePairs() {
    g_game.standin_reset();
    AfterReset();
    auto one = [](Patch& patch, const Case& c, Figure& into) {
        if (!StartForTiming(patch)) return false;
        // The start-up thread ends after "[READY]": give it 30 ms, yielding
        // rather than sleeping so that this core stays busy at full speed.
        for (const ULONGLONG until = GetTickCount64() + 30; GetTickCount64() < until;) SwitchToThread();
        g_measured = &patch;
        into.rounds.push_back(Measure(c, Mode::Patched));
        g_measured = &g_patch;
        patch.shutdown();
        return true;
    };
    for (int i = 0; i < kCaseCount; ++i)
        if (!one(g_before, kCases[i], g_case_results[i].before) || !one(g_patch, kCases[i], g_case_results[i].patched))
            return false;
    for (size_t i = 0; i < std::size(kFrameCases); ++i)
        if (!one(g_before, kFrameCases[i], g_frame_results[i].before) ||
            !one(g_patch, kFrameCases[i], g_frame_results[i].patched))
            return false;
    return true;
}

// One round: unhooked, the two floors, the patch.
bool MeasureRound() {
    MeasureUnitCosts();
    MeasureAll(Mode::Direct, &CaseResult::direct);
    if (!WithFloorHooks(false, [] {
            for (int i = 0; i < kRowCount; ++i) g_floor_jump[i] = JumpKind(kRows[i].id, g_exe_lo, g_exe_hi);
            MeasureAll(Mode::Floor, &CaseResult::floor);
        }))
        return false;
    if (!WithFloorHooks(true, [] {
            const uintptr_t lo = reinterpret_cast<uintptr_t>(g_far_stubs);
            for (int i = 0; i < kRowCount; ++i) g_relay_jump[i] = JumpKind(kRows[i].id, lo, lo + 0x10000);
            MeasureAll(Mode::Floor, &CaseResult::relay);
        }))
        return false;
    if (g_have_before) return MeasurePairs();
    return MeasurePatched(g_patch, &CaseResult::patched);
}

// Aims: a pass-through within 1 ns of the floor; an action path under 3 ns
// of work beyond the bare call the game makes anyway (the empty call).
constexpr double kPassAimNs = 1.0;
constexpr double kActionAimNs = 3.0;

struct Miss {
    std::string row, text, why;
    double value;
    bool pass;
};
std::vector<Miss> g_misses;

// The floor to hold a pass-through against: the one whose jump is the kind
// the patch's hooks got (the engine's relay when the patch lies far away).
double FloorLike(const CaseResult& r, int row) {
    const bool relay = g_patch_jump[row] && std::strcmp(g_patch_jump[row], "relay") == 0;
    return relay ? r.relay.Value() : r.floor.Value();
}

// The other build's figure, as a column, when one is measured.
std::string Before(const CaseResult& r) {
    if (!g_have_before) return "";
    char text[32];
    std::snprintf(text, sizeof text, "%8.2f", r.before.Value());
    return text;
}

void PrintDetourTable() {
    std::printf("\n1. Per-detour cost, ns per call (each figure: median over %d rounds of the median of %d samples\n"
                "   x %d calls; one process)\n",
                g_rounds, Samples(), CallsPerSample());
    std::printf("   direct: the stand-in method, unhooked (its body records the call); floor: hooked by a\n"
                "   detour that only calls its trampoline, reached by a direct jump; relay: the same floor\n"
                "   detour more than 2 GB away, reached through the engine's relay; patched: the patch's\n"
                "   detour. Each case times its own call site in all four.\n");
    std::printf("   Aims: pass-through within %.1f ns of the floor with the patch's kind of jump (%s);\n"
                "   action path under %.1f ns of work beyond an empty call (net = patched - empty call).\n",
                kPassAimNs, g_patch_jump[0] ? g_patch_jump[0] : "?", kActionAimNs);
    std::printf("   empty call %.2f ns; thread-local read %.2f ns per call (incl. the call); atomic add %.2f ns;\n"
                "   modules: GameAssembly.dll at %p, QuenvarPerfPatch.dll at %p\n",
                g_empty.Value(), g_tls.Value(), g_atomic.Value(), static_cast<void*>(g_game.module),
                static_cast<void*>(g_patch.module));
    Rule();
    std::printf("  %-50s %7s %7s %7s %s%8s %7s %9s\n", "case", "direct", "floor", "relay",
                g_have_before ? "  before" : "", "patched", "x floor", "vs aim");
    int last_row = -1;
    for (int i = 0; i < kCaseCount; ++i) {
        const Case& c = kCases[i];
        const int row = RowOf(c.id);
        const CaseResult& r = g_case_results[i];
        if (row != last_row) {
            Rule();
            std::printf("%s [%s]   jumps: floor %s, relay floor %s, patch %s\n", kRows[row].label, kRows[row].layer,
                        g_floor_jump[row] ? g_floor_jump[row] : "-", g_relay_jump[row] ? g_relay_jump[row] : "-",
                        g_patch_jump[row] ? g_patch_jump[row] : "-");
        }
        last_row = row;
        const double floor = FloorLike(r, row);
        const double patched = r.patched.Value();
        char aim[64];
        bool met = true;
        if (c.kind == Kind::Pass) {
            const double over = patched - floor;
            met = over <= kPassAimNs;
            std::snprintf(aim, sizeof aim, "%+.2f", over);
            if (!met) g_misses.push_back({kRows[row].label, c.text, c.why ? c.why : "", over, true});
        } else if (c.kind == Kind::Action) {
            const double work = patched - g_empty.Value();
            met = work < kActionAimNs;
            std::snprintf(aim, sizeof aim, "net %.2f", work);
            if (!met) g_misses.push_back({kRows[row].label, c.text, c.why ? c.why : "", work, false});
        } else {
            std::snprintf(aim, sizeof aim, "%+.2f", patched - floor);
        }
        std::printf("  %-50s %7.2f %7.2f %7.2f %s%8.2f %6.2fx %9s %s\n", c.text, r.direct.Value(), r.floor.Value(),
                    r.relay.Value(), Before(r).c_str(), patched, patched / floor, aim,
                    c.kind == Kind::Frame ? "(see 2)" : (met ? "" : "MISS"));
    }
    Rule();
}

void PrintFrameMonitor() {
    const double qpc = g_qpc.Value(), tick = g_tick.Value(), focus = g_focus_getter.Value(),
                 lock = g_lock_getter.Value(), screen = g_screen_getter.Value();
    std::printf("\n2. Frame monitor: ns per outermost InputManager.Update (empty frame script; the report check\n"
                "   runs, log_stats_interval_sec 10)\n");
    std::printf("   unit costs: QueryPerformanceCounter %.1f ns, GetTickCount64 %.1f ns, focus getter %.1f ns,\n"
                "   lock getter %.1f ns, screen getter %.1f ns (each a direct call of the stand-in method)\n",
                qpc, tick, focus, lock, screen);
    std::printf("   design reads per update: hitch off: focus getter + GetTickCount64 (report check);\n"
                "   hitch on: + 4 counter reads + lock getter. Layer 3's refresh: 2 screen getters +\n"
                "   GetTickCount64.\n");
    Rule();
    std::printf("%-36s %8s %8s %8s %s%9s %9s %9s %9s\n", "case", "direct", "floor", "relay",
                g_have_before ? "  before" : "", "patched", "-floor", "reads", "own");
    Rule();
    for (size_t i = 0; i < std::size(kFrameCases); ++i) {
        const Case& c = kFrameCases[i];
        const CaseResult& r = g_frame_results[i];
        const bool hitch = c.config == HitchOn || c.config == HitchOnL3Off;
        const bool l3 = !(c.config == L3Off || c.config == HitchOnL3Off);
        double reads = focus + tick;
        if (hitch) reads += 4 * qpc + lock;
        if (l3) reads += 2 * screen + tick;
        const double floor = FloorLike(r, 0);
        const double over = r.patched.Value() - floor;
        std::printf("%-36s %8.1f %8.1f %8.1f %s%9.1f %9.1f %9.1f %9.1f\n", c.text, r.direct.Value(), r.floor.Value(),
                    r.relay.Value(), Before(r).c_str(), r.patched.Value(), over, reads, over - reads);
    }
    Rule();
    std::printf("   -floor: patched minus the floor with the patch's jump; reads: the design's counter reads and\n"
                "   getter calls at the unit costs above; own = -floor - reads.\n");
}

// ---- the misses --------------------------------------------------------------------------

void PrintMisses() {
    std::printf("\nCases that miss their aim (%zu), with what the path does beyond calling the trampoline:\n",
                g_misses.size());
    for (const Miss& m : g_misses) {
        std::printf("  %s, %s: %s %.2f ns\n", m.row.c_str(), m.text.c_str(),
                    m.pass ? "over the floor by" : "net", m.value);
        if (!m.why.empty()) std::printf("      %s\n", m.why.c_str());
    }
}

}  // namespace bench
