#include "patch_world.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "host_record.h"

namespace bench {

// ---- clock and statistics -------------------------------------------------

double g_seconds_per_tick = 0.0;

int64_t Ticks() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return c.QuadPart;
}

double Median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double Min(const std::vector<double>& v) { return v.empty() ? NAN : *std::min_element(v.begin(), v.end()); }
double Max(const std::vector<double>& v) { return v.empty() ? NAN : *std::max_element(v.begin(), v.end()); }

bool g_quick = false;

volatile uint64_t g_sink;

// ---- the two modules ---------------------------------------------------------

Standin g_game;
Patch g_patch;
// Optional: another build of the patch (--before=FILE), measured in the same
// rounds so that a change is compared under the same machine conditions.
Patch g_before;
bool g_have_before = false;

// ---- what the patch logs through the host callback, with arrival times -------

std::mutex g_log_lock;
std::vector<LogLine> g_log;

void Callback(int32_t, const char* message) {
    const int64_t t = Ticks();
    std::lock_guard<std::mutex> hold(g_log_lock);
    g_log.push_back({t, message});
}

std::vector<LogLine> TakeLog() {
    std::lock_guard<std::mutex> hold(g_log_lock);
    std::vector<LogLine> out;
    out.swap(g_log);
    return out;
}

bool LogHas(const char* fragment) {
    std::lock_guard<std::mutex> hold(g_log_lock);
    for (const LogLine& l : g_log)
        if (l.text.find(fragment) != std::string::npos) return true;
    return false;
}

bool WaitFor(bool (*seen)(), DWORD timeout_ms) {
    const ULONGLONG until = GetTickCount64() + timeout_ms;
    while (!seen()) {
        if (GetTickCount64() > until) return false;
        Sleep(0);
    }
    return true;
}

bool ReadySeen() { return LogHas("[READY]"); }

// ---- host settings --------------------------------------------------------------

std::wstring g_host_log_dir;

// Every Layer on with the library's defaults; hitch logging off; the log in a
// directory of its own, also through the callback.
HostConfig BaseRecord() {
    HostConfig r = HostRecord();
    SwitchAllLayersOn(r);
    r.bepinex_init_timeout_sec = 30;
    r.bepinex_post_window_grace_ms = 0;
    r.log_directory = g_host_log_dir.c_str();
    r.log_callback = Callback;
    return r;
}

// The demo's overrides (scripts/demo): DSP buffer, boss effect scale, blur.
HostConfig SceneRecord() {
    HostConfig r = BaseRecord();
    r.fmod_dsp_buffer_length = 512;
    r.boss_vfx_rt_scale = 50;
    r.reduce_post_process_blur = 1;
    return r;
}

// Host start; true once "[READY]" arrived. `t0` is taken right before the call.
bool StartHost(const HostConfig& record, int64_t* t0, Patch& patch) {
    TakeLog();
    *t0 = Ticks();
    if (patch.initialize_ex(&record) != 0) return false;
    return WaitFor(ReadySeen, 60000);
}

// The reflected CursorMode.Locked value, from its "[OK]" line.
int g_locked = 1;

void NoteLockedValue(const std::vector<LogLine>& lines) {
    const std::string tag = "[OK] Reflected enum CursorMode.Locked = ";
    for (const LogLine& l : lines)
        if (l.text.rfind(tag, 0) == 0) g_locked = std::atoi(l.text.c_str() + tag.size());
}

// ---- the stand-in's objects the calls use ------------------------------------------


Objects g;

// The frame script's host_call step: inside InputManager.Update (and, for
// scene cases, inside GameScene.Update within it).
void (*g_host_call_step)() = nullptr;
void HostCall() {
    if (g_host_call_step) g_host_call_step();
}

// After every standin_reset: the objects are new, the switches default.
void AfterReset() {
    auto obj = [](const char* name) { return g_game.standin_object(name); };
    g.input_manager = obj("InputManager");
    g.camera = obj("Camera");
    g.transform = obj("Transform");
    g.material = obj("Material");
    g.display = obj("Display");
    g.keyword = obj("LocalKeyword");
    for (int i = 0; i < 64; ++i) {
        std::memcpy(g.keywords[i], g.keyword, 24);
        const uint32_t index = 100 + static_cast<uint32_t>(i);
        std::memcpy(g.keywords[i] + 16, &index, 4);
    }
    g.shader = obj("Shader");
    g.mouse = obj("Mouse");
    g.results = obj("EventArray");
    g_game.standin_set("host_call", static_cast<int64_t>(reinterpret_cast<uintptr_t>(&HostCall)));
}

// ---- hooks of the bench's own engine ------------------------------------------------------

// Where the jump at a hooked entry leads: straight into the detour's module
// ("direct") or through a relay beside the target.
const char* JumpKind(int id, uintptr_t lo, uintptr_t hi) {
    const auto* code = static_cast<const uint8_t*>(g_game.standin_compiled(id));
    if (code[0] != 0xE9) return "?";
    int32_t rel;
    std::memcpy(&rel, code + 1, 4);
    const uintptr_t to = reinterpret_cast<uintptr_t>(code) + 5 + static_cast<intptr_t>(rel);
    return to >= lo && to < hi ? "direct" : "relay";
}

uintptr_t g_exe_lo = 0, g_exe_hi = 0;

void NoteExeRange() {
    const auto* base = reinterpret_cast<const char*>(GetModuleHandleW(nullptr));
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(
        base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    g_exe_lo = reinterpret_cast<uintptr_t>(base);
    g_exe_hi = g_exe_lo + nt->OptionalHeader.SizeOfImage;
}

// Game threads that keep calling hooked stand-in methods.
void BusyGameLoop(const std::atomic<bool>& stop) {
    const auto sync = reinterpret_cast<void (*)(MI)>(g_game.standin_compiled(SM_Physics_SyncTransforms));
    const auto width = reinterpret_cast<int32_t (*)(MI)>(g_game.standin_compiled(SM_Screen_get_width));
    const auto set_float =
        reinterpret_cast<void (*)(void*, int32_t, float, MI)>(g_game.standin_compiled(SM_Material_SetFloat_Int));
    void* const material = g.material;
    uint64_t s = 0;
    while (!stop.load(std::memory_order_relaxed)) {
        sync(nullptr);
        s += static_cast<uint64_t>(width(nullptr));
        set_float(material, 7, 0.5f, nullptr);
    }
    g_sink = s;
}

// ---- output helpers ---------------------------------------------------------------------------

void Rule() { std::printf("%s\n", std::string(100, '-').c_str()); }

}  // namespace bench
