#include <windows.h>

#include <cwctype>
#include <exception>

#include "config/file_read.h"
#include "log/log.h"
#include "config/paths.h"
#include "config/settings.h"
#include "config/win_str.h"
#include "host/crash_session.h"
#include "host/environment.h"
#include "host/init_thread.h"
#include "host/run_state.h"
#include "host/resolve_and_install.h"
#include "il2cpp/il2cpp_api.h"
#include "frame/clock.h"
#include "frame/patch_stats.h"

namespace {

constexpr uint32_t kPollMs = 50;
constexpr int kPollsPerSecond = 1000 / kPollMs;

bool SameFileName(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (towlower(static_cast<wint_t>(a[i])) != towlower(static_cast<wint_t>(b[i]))) return false;
    return true;
}

// Standalone starts run only inside the game: the configured executable
// name, or else a GameAssembly.dll file beside the executable.
bool RightProcess(const std::u16string& directory, const std::u16string& file_name) {
    if (!g_settings.target_process.empty()) return SameFileName(g_settings.target_process, file_name);
    const DWORD attributes = GetFileAttributesW(W(directory + u"\\GameAssembly.dll"));
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

void WriteBannerAndConfig(const StartupTiming& timing) {
    const PatchSettings& s = g_settings;
    PatchLog::Write("========================================================");
    PatchLog::Write("Quenvar Performance Patch v" QUENVAR_VERSION " starting (%s)", "standalone QuenvarPerfPatch.dll");
    PatchLog::Write(
        "Config: enabled=%d, L1_physics=%d, L2_cursor=%d, L3_display=%d (refresh=%dms), L4_menu_coalesce=%d, "
        "L5_visual_batch=%d, L6_audio_leak=%d, L7_video=%d (cap_screen=%d, max_h=%d, reduce_blur=%d), "
        "L8_rt_leak=%d, L9_fmod_dsp=%dx%d, L10_boss_kw=%d, L11_vfx_rt_scale=%d%%/%d%% | hitch=%dms, grace=%dms, "
        "timeout=%ds, bepinex_compat=%s (detected=%d, bepinex_timeout=%ds, post_window_grace=%dms)",
        int(s.enabled.load()), int(s.fix_physics_raycast.load()), int(s.fix_cursor_spam.load()),
        int(s.cache_display_metrics.load()), s.display_cache_refresh_ms.load(), int(s.coalesce_menu_mouse.load()),
        int(s.batch_gameplay_visuals.load()), int(s.fix_audio_thread_leak.load()),
        int(s.optimize_video_player.load()), int(s.video_rt_cap_to_screen.load()), s.video_rt_max_height.load(),
        int(s.reduce_post_process_blur.load()), int(s.fix_rt_leak.load()), s.fmod_dsp_buffer_length.load(),
        s.fmod_dsp_num_buffers.load(), int(s.fix_boss_vfx_keyword_thrash.load()), s.boss_vfx_rt_scale.load(),
        s.judgement_vfx_rt_scale.load(), s.log_hitch_ms.load(), s.il2cpp_init_grace_ms.load(),
        s.init_timeout_sec.load(), CompatModeWord(s.bepinex_compat_mode.load()), int(timing.framework_mode),
        s.bepinex_init_timeout_sec.load(), s.bepinex_post_window_grace_ms.load());
}

// What the settings file asked for that this start does not do as written.
// The legacy lines come before the disabled check; the warning about lines
// not applied comes after it, for a run that goes on to apply the rest.
void WriteLegacyFileLines() {
    if (g_settings.legacy_ini_loaded)
        PatchLog::Write(
            "[INFO] Loaded legacy config 'quenvar_mouse_fix.ini' (consider migrating to 'quenvar_perf_fix.ini').");
    if (g_settings.legacy_gameplay_coalesce_set)
        PatchLog::Write(
            "[INFO] Legacy key 'gameplay_coalesce_ms' was ignored: gameplay mouse coalescing is permanently removed "
            "to guarantee 100%% vanilla judgment.");
}

void WriteLinesNotAppliedWarning(const ConfigFileLoad& load) {
    if (load.lines_not_applied > 0)
        PatchLog::Write("[WARN] Settings: %zu line(s) in %s not applied as written; run tools\\quenvar-check.exe "
                        "for details",
                        load.lines_not_applied, load.file_name);
}

// A wait poll over `check` with the limit recomputed from timeout_sec (which
// RecheckManagedHost may raise) on every poll. True when `check` held.
template <typename Check>
bool PollWithRecheck(StartupTiming& timing, Check check, bool& stopped) {
    stopped = false;
    if (timing.timeout_sec <= 0) return false;
    for (int polls = 0;;) {
        if (StopRequested()) { stopped = true; return false; }
        RecheckManagedHost(timing);
        if (check()) return true;
        if (!StopAwareSleep(kPollMs)) { stopped = true; return false; }
        if (++polls >= timing.timeout_sec * kPollsPerSecond) return false;
    }
}

// Waits for the already loaded "GameAssembly.dll" (never loads it).
HMODULE WaitForGameModule(StartupTiming& timing) {
    HMODULE module = nullptr;
    bool stopped = false;
    if (PollWithRecheck(timing, [&] { return (module = GetModuleHandleW(L"GameAssembly.dll")) != nullptr; }, stopped))
        return module;
    if (!stopped) PatchLog::Write("[ERROR] Timed out waiting for GameAssembly.dll (timeout=%ds)", timing.timeout_sec);
    return nullptr;
}

BOOL CALLBACK EnumWindowsThunk(HWND window, LPARAM search) {
    return MatchUnityWindow(window, *reinterpret_cast<UnityWindowSearch*>(search)) ? TRUE : FALSE;
}

// Framework mode: the plug-ins load once the engine window exists; wait for
// it (bounded), then for the configured grace. False when stopped.
bool WaitForEngineWindow() {
    constexpr int kWindowPolls = 300;
    bool found = false;
    for (int poll = 0; poll < kWindowPolls && !found; ++poll) {
        if (StopRequested()) return false;
        // user32 is looked up among the loaded modules, never loaded here.
        if (HMODULE user32 = GetModuleHandleW(L"user32.dll")) {
            auto enum_windows = reinterpret_cast<BOOL(WINAPI*)(WNDENUMPROC, LPARAM)>(
                reinterpret_cast<void*>(GetProcAddress(user32, "EnumWindows")));
            void* get_pid = reinterpret_cast<void*>(GetProcAddress(user32, "GetWindowThreadProcessId"));
            void* get_class = reinterpret_cast<void*>(GetProcAddress(user32, "GetClassNameW"));
            if (enum_windows && get_pid && get_class) {
                UnityWindowSearch search;
                search.process_id = GetCurrentProcessId();
                search.get_window_thread_process_id = get_pid;
                search.get_class_name = get_class;
                enum_windows(EnumWindowsThunk, reinterpret_cast<LPARAM>(&search));
                found = search.found != 0;
            }
        }
        if (!found && !StopAwareSleep(kPollMs)) return false;
    }
    const int32_t grace = g_settings.bepinex_post_window_grace_ms;
    if (found)
        PatchLog::Write(
            "[INFO] BepInEx compat: UnityWndClass detected; waiting %dms for IL2CPPChainloader & HarmonyX plugins.",
            grace);
    else
        PatchLog::Write(
            "[INFO] BepInEx compat: UnityWndClass not observed within %lums (batchmode?); proceeding after %dms "
            "grace.",
            static_cast<unsigned long>(kWindowPolls * kPollMs), grace);
    return grace <= 0 || StopAwareSleep(static_cast<uint32_t>(grace));
}

bool PreHookDelay(StartupTiming& timing) {
    if (!timing.framework_mode && g_settings.bepinex_compat_mode == 0) RecheckManagedHost(timing);
    if (timing.framework_mode) return WaitForEngineWindow();
    const int32_t grace = g_settings.il2cpp_init_grace_ms;
    return grace <= 0 || StopAwareSleep(static_cast<uint32_t>(grace));
}

// Waits for the five images; "Game.dll" gets 40 more polls (about 2 s)
// once the other four are there. False on a stop or the time-out.
bool WaitForImages(const StartupTiming& timing, StartupImages& images) {
    if (timing.timeout_sec > 0) {
        const int limit = timing.timeout_sec * kPollsPerSecond;
        int game_grace = 0;
        for (int polls = 0;;) {
            if (StopRequested()) return false;
            images.game = g_il2cpp.FindImage("Game.dll");
            images.game_input = g_il2cpp.FindImage("Game.Input.dll");
            images.core_module = g_il2cpp.FindImage("UnityEngine.CoreModule.dll");
            images.physics_module = g_il2cpp.FindImage("UnityEngine.PhysicsModule.dll");
            images.input_system = g_il2cpp.FindImage("Unity.InputSystem.dll");
            const bool four = images.game_input && images.core_module && images.physics_module && images.input_system;
            if (four) {
                if (images.game) return true;
                if (game_grace > 39) return true;
                ++game_grace;
            }
            if (!StopAwareSleep(kPollMs)) return false;
            if (++polls >= limit) {
                if (four) return true;
                break;
            }
        }
    }
    PatchLog::Write("[ERROR] Timed out waiting for Unity/Game.Input IL2CPP images");
    return false;
}

}  // namespace

bool MatchUnityWindow(void* window, UnityWindowSearch& search) {
    using GetPidFn = DWORD(WINAPI*)(HWND, LPDWORD);
    using GetClassFn = int(WINAPI*)(HWND, LPWSTR, int);
    DWORD pid = 0;
    reinterpret_cast<GetPidFn>(search.get_window_thread_process_id)(static_cast<HWND>(window), &pid);
    if (pid != search.process_id) return true;
    wchar_t name[64] = {};
    if (reinterpret_cast<GetClassFn>(search.get_class_name)(static_cast<HWND>(window), name, 64) <= 0) return true;
    if (wcscmp(name, L"UnityWndClass") != 0) return true;
    search.found = 1;
    return false;
}

bool StopAwareSleep(uint32_t ms) {
    uint32_t slept = 0;
    do {
        if (StopRequested()) return false;
        const uint32_t slice = (ms - slept) < kPollMs ? (ms - slept) : kPollMs;
        Sleep(slice);
        slept += slice;
    } while (slept < ms);
    return !StopRequested();
}

void InitThreadMain() {
    const std::u16string directory = ExecutableDirectory();
    const std::u16string file_name = ExecutableFileName();

    ConfigFileLoad settings_file;
    if (!g_settings.host_configured) {
        settings_file = LoadConfigFile(directory);
        if (!RightProcess(directory, file_name)) return;
    }
    if (!g_lifecycle.instance_event.load() && !AcquireInstanceGuard()) {
        OutputDebugStringA("[QuenvarPerfPatch] Another instance is already active in this process; exiting cleanly.\n");
        return;
    }
    PatchLog::Open(directory);
    StartupTiming timing = ChooseStartupTiming(directory);
    WriteBannerAndConfig(timing);
    AnnounceEnvironment(timing);

    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0)
        g_stats.ms_per_tick = 1000.0 / static_cast<double>(frequency.QuadPart);
    // The frame clock's first read starts its calibration, so that it reads
    // the time-stamp counter by the time the game's frames are timed.
    PerfCounter();
    // What an earlier run in this process counted after its last report is
    // left for this run's first report to take: nothing counted is lost.

    WriteLegacyFileLines();
    if (!g_settings.enabled) {
        PatchLog::Write("[INFO] Patch disabled via config (enabled=0). Exiting init.");
        return;
    }
    WriteLinesNotAppliedWarning(settings_file);
    BeginCrashSession(directory);

    HMODULE game_module = WaitForGameModule(timing);
    if (!game_module) return;

    if (!g_il2cpp.Resolve(game_module)) {
        PatchLog::Write("[ERROR] Failed to resolve il2cpp_* APIs from GameAssembly.dll");
        return;
    }
    PatchLog::Write("[OK] GameAssembly.dll @ 0x%llx (size=0x%llx)",
                    static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(g_il2cpp.module_base)),
                    static_cast<unsigned long long>(g_il2cpp.module_size));

    bool stopped = false;
    if (!PollWithRecheck(timing, [] { return g_il2cpp.IsRuntimeReady(); }, stopped)) {
        if (!stopped)
            PatchLog::Write("[ERROR] Timed out waiting for IL2CPP runtime initialization (timeout=%ds)",
                            timing.timeout_sec);
        return;
    }
    if (!PreHookDelay(timing)) return;

    // Detached on every way out, an exception's included; ResolveAndInstall
    // detaches it itself once the reflection is done.
    struct Attachment {
        Il2CppThread* thread = g_il2cpp.AttachCurrentThread();
        ~Attachment() {
            if (thread) g_il2cpp.DetachThread(thread);
        }
    } attachment;
    StartupImages images;
    if (!WaitForImages(timing, images)) return;
    ResolveAndInstall(attachment.thread, images);
}

void RunInitThread() noexcept {
    const auto report = [](const char* what) noexcept {
        try {
            PatchLog::Write("[ERROR] Init thread stopped by an unexpected exception (%s); exiting init.", what);
        } catch (...) {
            // A host callback that throws must not end the game either.
        }
    };
    try {
        InitThreadMain();
    } catch (const std::exception& e) {
        report(e.what());
    } catch (...) {
        report("unknown");
    }
}
