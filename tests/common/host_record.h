// A valid host record with the library's defaults, for tests to adjust.
#pragma once

#include "quenvar/host_api.h"

inline HostConfig HostRecord(uint32_t version = 3, uint32_t size = HOSTCONFIG_V3_SIZE) {
    HostConfig r{};
    r.size = size;
    r.version = version;
    r.enabled = 1;
    r.display_cache_refresh_ms = 500;
    r.bepinex_init_timeout_sec = 180;
    r.bepinex_post_window_grace_ms = 1500;
    r.log_enabled = 1;
    r.log_to_file = 1;
    r.log_stats_interval_sec = 10;
    r.boss_vfx_rt_scale = 100;
    r.judgement_vfx_rt_scale = 100;
    return r;
}

// Every Layer's switch on (the scales and Layer 9's values stay as they are).
inline void SwitchAllLayersOn(HostConfig& r) {
    r.fix_physics_raycast = r.fix_cursor_spam = r.cache_display_metrics = 1;
    r.coalesce_menu_mouse = r.batch_gameplay_visuals = r.fix_audio_thread_leak = 1;
    r.optimize_video_player = r.video_rt_cap_to_screen = r.fix_rt_leak = 1;
    r.fix_boss_vfx_keyword_thrash = 1;
}
