#include "host/host_config.h"

#include <cstring>
#include <string>

#include "config/config_parse.h"
#include "log/log.h"

bool HostConfigValid(const HostConfig* record) {
    if (!record) return false;
    switch (record->version) {
        case 1: return record->size == HOSTCONFIG_V1_SIZE;
        case 2: return record->size == HOSTCONFIG_V2_SIZE;
        case 3: return record->size == HOSTCONFIG_V3_SIZE;
        default: return false;
    }
}

void ApplyHostConfig(const HostConfig& given, bool at_start, PatchSettings& s) {
    // Copy only the bytes the host declared: a version-1 record is 80 bytes
    // long and nothing beyond it may be read.
    HostConfig r{};
    std::memcpy(&r, &given, given.size < sizeof r ? given.size : sizeof r);

    // The one step that can fail (out of memory) comes first, so a failure
    // leaves every setting as it was.
    std::u16string directory;
    if (at_start && r.log_directory) {
        const auto* text = reinterpret_cast<const char16_t*>(r.log_directory);
        directory = text;
    }

    s.enabled = r.enabled != 0;
    s.fix_physics_raycast = r.fix_physics_raycast != 0;
    s.fix_cursor_spam = r.fix_cursor_spam != 0;
    s.cache_display_metrics = r.cache_display_metrics != 0;
    s.coalesce_menu_mouse = r.coalesce_menu_mouse != 0;
    s.batch_gameplay_visuals = r.batch_gameplay_visuals != 0;
    s.fix_audio_thread_leak = r.fix_audio_thread_leak != 0;
    s.display_cache_refresh_ms = Normalize::RefreshMs(r.display_cache_refresh_ms);

    if (r.version > 1 && r.size >= HOSTCONFIG_V2_SIZE) {
        s.optimize_video_player = r.optimize_video_player != 0;
        s.video_rt_cap_to_screen = r.video_rt_cap_to_screen != 0;
        s.video_rt_max_height = Normalize::VideoMaxHeight(r.video_rt_max_height);
        s.reduce_post_process_blur = r.reduce_post_process_blur != 0;
        s.fix_rt_leak = r.fix_rt_leak != 0;
        s.fmod_dsp_buffer_length = Normalize::DspBufferLength(r.fmod_dsp_buffer_length);
        s.fmod_dsp_num_buffers = Normalize::DspNumBuffers(r.fmod_dsp_num_buffers);
        if (r.version != 2 && r.size >= HOSTCONFIG_V3_SIZE) {
            s.fix_boss_vfx_keyword_thrash = r.fix_boss_vfx_keyword_thrash != 0;
            s.boss_vfx_rt_scale = Normalize::RtScale(r.boss_vfx_rt_scale);
            s.judgement_vfx_rt_scale = Normalize::RtScale(r.judgement_vfx_rt_scale);
        }
    }

    s.log_enabled = r.log_enabled != 0;
    s.log_stats_interval_sec = Normalize::NonNegative(r.log_stats_interval_sec);
    s.log_hitch_ms = Normalize::NonNegative(r.log_hitch_ms);
    if (!at_start) return;

    s.host_configured = true;
    // The record has no field for these two: a host start keeps them at
    // their defaults, whatever an earlier standalone run in this process read.
    s.log_frame_percentiles = false;
    s.ab_test_sec = 0;
    s.crash_guard = true;
    s.bepinex_compat_mode = 2;
    s.bepinex_init_timeout_sec = Normalize::BepInExTimeoutSec(r.bepinex_init_timeout_sec);
    s.bepinex_post_window_grace_ms = Normalize::PostWindowGraceMs(r.bepinex_post_window_grace_ms);
    s.log_to_file = r.log_to_file != 0;
    s.log_directory.swap(directory);
}

void LogRuntimeConfigUpdate(const PatchSettings& s) {
    PatchLog::Write(
        "[INFO] Live runtime config updated from host: enabled=%d, L1=%d, L2=%d, L3=%d, L4=%d, L5=%d, L6=%d, "
        "L7_vid=%d(cap=%d,maxH=%d,blur=%d), L8_rt=%d, L9_dsp=%dx%d, L10_boss_kw=%d, L11_vfx_rt=%d%%/%d%%, "
        "stats=%ds, hitch=%dms",
        int(s.enabled.load()), int(s.fix_physics_raycast.load()), int(s.fix_cursor_spam.load()),
        int(s.cache_display_metrics.load()), int(s.coalesce_menu_mouse.load()), int(s.batch_gameplay_visuals.load()),
        int(s.fix_audio_thread_leak.load()), int(s.optimize_video_player.load()), int(s.video_rt_cap_to_screen.load()),
        s.video_rt_max_height.load(), int(s.reduce_post_process_blur.load()), int(s.fix_rt_leak.load()),
        s.fmod_dsp_buffer_length.load(), s.fmod_dsp_num_buffers.load(), int(s.fix_boss_vfx_keyword_thrash.load()),
        s.boss_vfx_rt_scale.load(), s.judgement_vfx_rt_scale.load(), s.log_stats_interval_sec.load(),
        s.log_hitch_ms.load());
}
