/* A host plug-in written in C that links against the SDK's import library
 * (sdk/QuenvarPerfPatch.lib, made from sdk/QuenvarPerfPatch.def) instead of
 * calling GetProcAddress: the patch is in its import table, and the loader
 * maps QuenvarPerfPatch.dll with it. StandinGame.exe --start=plugin loads it
 * and calls plugin_load; --shutdown calls plugin_unload. Its log callback
 * prints "PLUGIN <level> <message>". */
#include <stdio.h>
#include <string.h>

#include "host_api.h"

static void print_line(int32_t level, const char *message) {
    printf("PLUGIN %d %s\n", (int)level, message ? message : "");
    fflush(stdout);
}

__declspec(dllexport) int32_t plugin_load(void) {
    HostConfig config;
    memset(&config, 0, sizeof config);
    config.size = HOSTCONFIG_V3_SIZE;
    config.version = 3;
    config.enabled = 1;
    config.fix_physics_raycast = 1;
    config.fix_cursor_spam = 1;
    config.cache_display_metrics = 1;
    config.display_cache_refresh_ms = 500;
    config.coalesce_menu_mouse = 1;
    config.batch_gameplay_visuals = 1;
    config.fix_audio_thread_leak = 1;
    config.bepinex_init_timeout_sec = 60;
    config.bepinex_post_window_grace_ms = 0;
    config.log_enabled = 1;
    config.log_stats_interval_sec = 0;
    config.log_to_file = 1; /* the game's directory */
    config.log_callback = print_line;
    config.optimize_video_player = 1;
    config.video_rt_cap_to_screen = 1;
    config.fix_rt_leak = 1;
    config.fix_boss_vfx_keyword_thrash = 1;
    config.boss_vfx_rt_scale = 100;
    config.judgement_vfx_rt_scale = 100;
    return Kinetra_InitializeEx(&config);
}

__declspec(dllexport) int32_t plugin_unload(void) { return Kinetra_Shutdown(); }
