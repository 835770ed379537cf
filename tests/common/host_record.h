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
