#include <windows.h>

#include <cwctype>

#include "config/file_read.h"
#include "config/log.h"
#include "config/paths.h"
#include "config/settings.h"
#include "config/win_str.h"
#include "host/environment.h"
#include "host/init_thread.h"
#include "host/lifecycle.h"
#include "layers/patch_stats.h"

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
    PatchLog::Write("Quenvar Performance Patch v1.4.0 starting (%s)", "standalone QuenvarPerfPatch.dll");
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

void WriteLegacyLines() {
    if (g_settings.legacy_ini_loaded)
        PatchLog::Write(
            "[INFO] Loaded legacy config 'quenvar_mouse_fix.ini' (consider migrating to 'quenvar_perf_fix.ini').");
    if (g_settings.legacy_gameplay_coalesce_set)
        PatchLog::Write(
            "[INFO] Legacy key 'gameplay_coalesce_ms' was ignored: gameplay mouse coalescing is permanently removed "
            "to guarantee 100%% vanilla judgment.");
}

// Waits for the already loaded "GameAssembly.dll" (never loads it). The poll
// limit follows timing.timeout_sec, which a late CoreCLR may raise.
HMODULE WaitForGameModule(StartupTiming& timing) {
    if (timing.timeout_sec > 0) {
        for (int polls = 0;;) {
            if (StopRequested()) return nullptr;
            RecheckManagedHost(timing);
            if (HMODULE module = GetModuleHandleW(L"GameAssembly.dll")) return module;
            if (!StopAwareSleep(kPollMs)) return nullptr;
            if (++polls >= timing.timeout_sec * kPollsPerSecond) break;
        }
    }
    PatchLog::Write("[ERROR] Timed out waiting for GameAssembly.dll (timeout=%ds)", timing.timeout_sec);
    return nullptr;
}

}  // namespace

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

    if (!g_settings.host_configured) {
        LoadConfigFile(directory);
        if (!RightProcess(directory, file_name)) return;
    }
    if (!g_lifecycle.instance_event && !AcquireInstanceGuard()) {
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

    WriteLegacyLines();
    if (!g_settings.enabled) {
        PatchLog::Write("[INFO] Patch disabled via config (enabled=0). Exiting init.");
        return;
    }

    HMODULE game_module = WaitForGameModule(timing);
    if (!game_module) return;
    // The IL2CPP steps continue from here.
}
