#include "startup_run.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "busy_threads.h"
#include "call_cases.h"
#include "hookengine/hookengine.h"

namespace bench {

// The hooking engine alone on the per-frame rows' stand-in methods, from a
// fresh start as the patch's start-up meets it: creating the hooks, the first
// enable (which also sizes the thread table and opens the threads), then
// enabling and disabling with 0 and 16 busy game threads.
struct EngineFigures {
    double create_ms = NAN, first_enable_ms = NAN;
    double enable_ms[2] = {NAN, NAN}, disable_ms[2] = {NAN, NAN};
    double enable_max[2] = {NAN, NAN}, disable_max[2] = {NAN, NAN};
    int hooks = kRowCount;
};
EngineFigures g_engine;

bool MeasureEngine() {
    MH_Uninitialize();
    if (MH_Initialize() != MH_OK) return false;
    const int64_t c0 = Ticks();
    for (const Row& row : kRows) MH_CreateHook(g_game.standin_compiled(row.id), row.floor, &g_floor_trampoline[row.id]);
    const int64_t c1 = Ticks();
    MH_EnableHook(MH_ALL_HOOKS);
    const int64_t c2 = Ticks();
    MH_DisableHook(MH_ALL_HOOKS);
    g_engine.create_ms = Ms(c1 - c0);
    g_engine.first_enable_ms = Ms(c2 - c1);
    const int reps = g_quick ? 5 : 9;
    for (int busy_index = 0; busy_index < 2; ++busy_index) {
        BusyThreads busy(busy_index == 0 ? 0 : 16, BusyGameLoop);
        std::vector<double> on, off;
        for (int r = 0; r < reps; ++r) {
            int64_t t0 = Ticks();
            MH_EnableHook(MH_ALL_HOOKS);
            on.push_back(Ms(Ticks() - t0));
            t0 = Ticks();
            MH_DisableHook(MH_ALL_HOOKS);
            off.push_back(Ms(Ticks() - t0));
        }
        g_engine.enable_ms[busy_index] = Median(on);
        g_engine.enable_max[busy_index] = Max(on);
        g_engine.disable_ms[busy_index] = Median(off);
        g_engine.disable_max[busy_index] = Max(off);
    }
    for (const Row& row : kRows) MH_RemoveHook(g_game.standin_compiled(row.id));
    return true;
}

// Starting a thread that does nothing, waited for the way the bench waits for
// the patch's log lines: what any start-up thread costs before its first line.
std::atomic<int64_t> g_thread_started{0};
DWORD WINAPI NoteStart(void*) {
    g_thread_started = Ticks();
    return 0;
}
bool ThreadStarted() { return g_thread_started.load() != 0; }

double ThreadStartMs() {
    std::vector<double> ms;
    for (int i = 0; i < 9; ++i) {
        g_thread_started = 0;
        const int64_t t0 = Ticks();
        HANDLE thread = CreateThread(nullptr, 0, NoteStart, nullptr, 0, nullptr);
        if (!thread) return NAN;
        WaitFor(ThreadStarted, 10000);
        ms.push_back(Ms(g_thread_started.load() - t0));
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    return Median(ms);
}
double g_thread_start_ms = NAN;

// ---- 4: start-up ---------------------------------------------------------------------------


// Phases from the arrival times of the log lines that end them.
Phases Split(int64_t t0, const std::vector<LogLine>& lines) {
    Phases p;
    auto find = [&](size_t from, const char* fragment) -> long {
        for (size_t i = from; i < lines.size(); ++i)
            if (lines[i].text.find(fragment) != std::string::npos) return static_cast<long>(i);
        return -1;
    };
    const long exports = find(0, "[OK] GameAssembly.dll @");
    const long ready = find(0, "[READY]");
    if (exports < 1 || ready < 0) return p;
    const long window = find(static_cast<size_t>(exports), "UnityWndClass");
    const long reflected = find(static_cast<size_t>(exports), "Reflected");
    if (reflected < 1 || reflected > ready) return p;
    const long waits_end = window >= 0 && window < reflected ? window : exports;
    auto at = [&](long i) { return lines[static_cast<size_t>(i)].ticks; };
    p.to_log = Ms(at(exports - 1) - t0);
    p.exports = Ms(at(exports) - at(exports - 1));
    p.waits = Ms(at(waits_end) - at(exports));
    p.resolution = Ms(at(reflected - 1) - at(waits_end));
    p.reflection = Ms(at(ready - 1) - at(reflected - 1));
    p.install = Ms(at(ready) - at(ready - 1));
    p.total = Ms(at(ready) - t0);
    p.ok = true;
    return p;
}

StartFigures g_host_idle, g_host_busy, g_standalone;

// What the standalone start writes to its log file, seen as it is written.
using WriteFileFn = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
WriteFileFn g_write_file = nullptr;
struct Arrival {
    int64_t ticks;
    char text[72];
};
Arrival g_arrivals[512];
std::atomic<int> g_arrival_count{0};
std::atomic<bool> g_capture{false};

// A log line starts with its "[hh:mm:ss.mmm] " stamp.
bool IsLogLine(const char* b, DWORD n) {
    return n > 15 && b[0] == '[' && b[3] == ':' && b[6] == ':' && b[9] == '.' && b[13] == ']' && b[14] == ' ';
}

BOOL WINAPI WriteFileDetour(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    if (g_capture.load(std::memory_order_relaxed) && IsLogLine(static_cast<const char*>(buffer), size)) {
        const int64_t t = Ticks();
        const int i = g_arrival_count.fetch_add(1);
        if (i < static_cast<int>(std::size(g_arrivals))) {
            g_arrivals[i].ticks = t;
            const DWORD n = std::min<DWORD>(size - 15, sizeof g_arrivals[i].text - 1);
            std::memcpy(g_arrivals[i].text, static_cast<const char*>(buffer) + 15, n);
            g_arrivals[i].text[n] = '\0';
        }
    }
    return g_write_file(file, buffer, size, written, overlapped);
}

std::vector<LogLine> TakeArrivals() {
    std::vector<LogLine> out;
    const int n = std::min<int>(g_arrival_count.load(), static_cast<int>(std::size(g_arrivals)));
    for (int i = 0; i < n; ++i) out.push_back({g_arrivals[i].ticks, g_arrivals[i].text});
    g_arrival_count = 0;
    return out;
}

bool ArrivedReady() {
    const int n = std::min<int>(g_arrival_count.load(), static_cast<int>(std::size(g_arrivals)));
    for (int i = 0; i < n; ++i)
        if (std::strncmp(g_arrivals[i].text, "[READY]", 7) == 0) return true;
    return false;
}

double TimedShutdown() {
    const int64_t t0 = Ticks();
    g_patch.shutdown();
    return Ms(Ticks() - t0);
}

bool StandaloneStarts(int reps) {
    const std::wstring dir = ExeDirectory();
    const std::wstring ini = dir + L"\\quenvar_perf_fix.ini";
    if (GetFileAttributesW(ini.c_str()) != INVALID_FILE_ATTRIBUTES) {
        std::printf("quenvar_perf_fix.ini exists beside patch_bench.exe: standalone start not measured\n"
                    "(run it from a directory of its own, as scripts/bench does)\n");
        return false;
    }
    if (FILE* out = _wfopen(ini.c_str(), L"w")) {
        // No grace after the runtime is ready: the game is ready already.
        std::fputs("il2cpp_init_grace_ms=0\nbepinex_compat_mode=off\n", out);
        std::fclose(out);
    }
    HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
    HMODULE writer = kernelbase ? kernelbase : GetModuleHandleW(L"kernel32.dll");
    void* write_file = reinterpret_cast<void*>(GetProcAddress(writer, "WriteFile"));
    bool hooked = MH_CreateHook(write_file, reinterpret_cast<void*>(&WriteFileDetour),
                                reinterpret_cast<void**>(&g_write_file)) == MH_OK &&
                  MH_EnableHook(write_file) == MH_OK;
    if (!hooked) std::printf("could not watch the log file's writes: standalone start not measured\n");
    for (int r = 0; hooked && r < reps; ++r) {
        g_game.standin_reset();
        AfterReset();
        g_arrival_count = 0;
        g_capture = true;
        const int64_t t0 = Ticks();
        g_patch.initialize();
        const bool ready = WaitFor(ArrivedReady, 60000);
        g_capture = false;
        const std::vector<LogLine> lines = TakeArrivals();
        if (ready) g_standalone.phases.push_back(Split(t0, lines));
        g_standalone.shutdown_ms.push_back(TimedShutdown());
        if (!ready) {
            std::printf("standalone start: no [READY]\n");
            break;
        }
    }
    if (hooked) MH_RemoveHook(write_file);
    DeleteFileW(ini.c_str());
    DeleteFileW((dir + L"\\quenvar_perf_fix.log").c_str());
    return hooked;
}

void HostStartsBusy(int reps) {
    for (int r = 0; r < reps; ++r) {
        g_game.standin_reset();
        AfterReset();
        BusyThreads busy(16, BusyGameLoop);
        int64_t t0;
        const bool ready = StartHost(BaseRecord(), &t0);
        const std::vector<LogLine> lines = TakeLog();
        if (ready) g_host_busy.phases.push_back(Split(t0, lines));
        g_host_busy.shutdown_ms.push_back(TimedShutdown());
        if (!ready) break;
    }
}

void PrintStartup() {
    std::printf("\n4. Start-up, ms (median of the runs; the stand-in game is loaded and ready before each start;\n"
                "   designed pauses set to 0: il2cpp_init_grace_ms (default 300) for the standalone start,\n"
                "   bepinex_post_window_grace_ms (default 1500) for the host start)\n");
    Rule();
    std::printf("%-44s %7s %7s %7s %7s %7s %7s %7s %8s\n", "start", "to log", "exports", "waits", "methods",
                "reflect", "hooks", "total", "shutdown");
    Rule();
    auto row = [](const char* name, const StartFigures& f) {
        std::vector<double> a, b, c, d, e, g6, t;
        for (const Phases& p : f.phases) {
            if (!p.ok) continue;
            a.push_back(p.to_log), b.push_back(p.exports), c.push_back(p.waits), d.push_back(p.resolution);
            e.push_back(p.reflection), g6.push_back(p.install), t.push_back(p.total);
        }
        std::printf("%-44s %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %7.2f %8.2f   (%zu runs)\n", name, Median(a),
                    Median(b), Median(c), Median(d), Median(e), Median(g6), Median(t), Median(f.shutdown_ms),
                    t.size());
    };
    row("Kinetra_InitializeEx (host), idle game", g_host_idle);
    row("Kinetra_Initialize (standalone), idle game", g_standalone);
    row("Kinetra_InitializeEx, 16 busy game threads", g_host_busy);
    Rule();
    std::printf("   to log: thread start, settings, log, environment; exports: il2cpp_* export table; waits:\n"
                "   runtime readiness and the engine-window search (host); methods: image wait and every method\n"
                "   lookup; reflect: layouts and enum values; hooks: install mutex, hook creation and enabling,\n"
                "   to [READY]. shutdown: Kinetra_Shutdown (disables and removes every hook).\n");
    std::printf("   a thread that does nothing takes %.2f ms to start here (median of 9), part of \"to log\".\n",
                g_thread_start_ms);
    std::printf("   the hooking engine alone (the bench's copy), the %d per-frame rows' stand-in methods, fresh:\n"
                "   create all %.3f ms; first enable %.3f ms (sizes the thread table, opens the threads);\n"
                "   then enable all / disable all, median (max) of %d:\n"
                "     0 busy game threads: enable %.3f (%.3f) ms, disable %.3f (%.3f) ms\n"
                "    16 busy game threads: enable %.3f (%.3f) ms, disable %.3f (%.3f) ms\n",
                g_engine.hooks, g_engine.create_ms, g_engine.first_enable_ms, g_quick ? 5 : 9,
                g_engine.enable_ms[0], g_engine.enable_max[0], g_engine.disable_ms[0], g_engine.disable_max[0],
                g_engine.enable_ms[1], g_engine.enable_max[1], g_engine.disable_ms[1], g_engine.disable_max[1]);
}

}  // namespace bench
