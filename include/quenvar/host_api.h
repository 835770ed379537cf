/*
 * QuenvarPerfPatch.dll host interface, for loaders and mod-framework plug-ins.
 * Usable from C and C++. All exports use the standard x64 calling convention
 * and return a 32-bit status.
 */
#ifndef QUENVAR_HOST_API_H
#define QUENVAR_HOST_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
typedef wchar_t QuenvarChar16;
#elif defined(__cplusplus)
typedef char16_t QuenvarChar16;
#else
typedef uint16_t QuenvarChar16;
#endif

/* Receives every log message: level 0 information, 1 warning, 2 error. The
 * message carries no time stamp and no line break and is valid only during
 * the call. May be called from several threads at once, also from game
 * threads inside the patch's detours, so it must return quickly. Once
 * Kinetra_Shutdown has returned it is never called again and no call of it
 * is still running. It may call Kinetra_UpdateRuntimeConfig or
 * Kinetra_Shutdown itself. */
typedef void (*HostLogCallback)(int32_t level, const char *message);

/* Return codes of the exports. */
enum {
    KINETRA_OK = 0,
    KINETRA_REFUSED = 1,        /* a start is in effect (the drop-in loader's, for
                                   one), another copy runs, or the start-up thread
                                   of an earlier start still runs */
    KINETRA_BAD_ARGUMENT = -1,  /* null record or invalid (version, size) pair */
    KINETRA_THREAD_FAILED = -2  /* the initialization thread could not be created, or
                                   memory ran out copying log_directory; nothing held */
};

/* Versioned settings record. Valid (version, size) pairs: (1, 80), (2, 112),
 * (3, 128). Booleans are int32, any non-zero value meaning true. */
typedef struct HostConfig {
    /* version 1 */
    uint32_t size;
    uint32_t version;
    int32_t enabled;
    int32_t fix_physics_raycast;
    int32_t fix_cursor_spam;
    int32_t cache_display_metrics;
    int32_t display_cache_refresh_ms;
    int32_t coalesce_menu_mouse;
    int32_t batch_gameplay_visuals;
    int32_t fix_audio_thread_leak;
    int32_t bepinex_init_timeout_sec;     /* start only */
    int32_t bepinex_post_window_grace_ms; /* start only */
    int32_t log_enabled;
    int32_t log_stats_interval_sec;
    int32_t log_hitch_ms;
    int32_t log_to_file;                  /* start only */
    const QuenvarChar16 *log_directory;   /* start only; copied; may be null */
    HostLogCallback log_callback;         /* start only; may be null */
    /* version 2 */
    int32_t optimize_video_player;
    int32_t video_rt_cap_to_screen;
    int32_t video_rt_max_height;
    int32_t reduce_post_process_blur;
    int32_t fix_rt_leak;
    int32_t fmod_dsp_buffer_length;
    int32_t fmod_dsp_num_buffers;
    int32_t reserved_v2;
    /* version 3 */
    int32_t fix_boss_vfx_keyword_thrash;
    int32_t boss_vfx_rt_scale;
    int32_t judgement_vfx_rt_scale;
    int32_t reserved_v3;
} HostConfig;

#define HOSTCONFIG_V1_SIZE 80u
#define HOSTCONFIG_V2_SIZE 112u
#define HOSTCONFIG_V3_SIZE 128u

#if defined(__cplusplus)
#define QUENVAR_STATIC_ASSERT static_assert
#else
#define QUENVAR_STATIC_ASSERT _Static_assert
#endif

QUENVAR_STATIC_ASSERT(offsetof(HostConfig, size) == 0x00, "size");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, version) == 0x04, "version");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, enabled) == 0x08, "enabled");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, fix_physics_raycast) == 0x0C, "fix_physics_raycast");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, fix_cursor_spam) == 0x10, "fix_cursor_spam");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, cache_display_metrics) == 0x14, "cache_display_metrics");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, display_cache_refresh_ms) == 0x18, "display_cache_refresh_ms");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, coalesce_menu_mouse) == 0x1C, "coalesce_menu_mouse");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, batch_gameplay_visuals) == 0x20, "batch_gameplay_visuals");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, fix_audio_thread_leak) == 0x24, "fix_audio_thread_leak");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, bepinex_init_timeout_sec) == 0x28, "bepinex_init_timeout_sec");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, bepinex_post_window_grace_ms) == 0x2C, "bepinex_post_window_grace_ms");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, log_enabled) == 0x30, "log_enabled");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, log_stats_interval_sec) == 0x34, "log_stats_interval_sec");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, log_hitch_ms) == 0x38, "log_hitch_ms");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, log_to_file) == 0x3C, "log_to_file");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, log_directory) == 0x40, "log_directory");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, log_callback) == 0x48, "log_callback");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, optimize_video_player) == 0x50, "optimize_video_player");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, video_rt_cap_to_screen) == 0x54, "video_rt_cap_to_screen");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, video_rt_max_height) == 0x58, "video_rt_max_height");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, reduce_post_process_blur) == 0x5C, "reduce_post_process_blur");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, fix_rt_leak) == 0x60, "fix_rt_leak");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, fmod_dsp_buffer_length) == 0x64, "fmod_dsp_buffer_length");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, fmod_dsp_num_buffers) == 0x68, "fmod_dsp_num_buffers");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, reserved_v2) == 0x6C, "reserved_v2");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, fix_boss_vfx_keyword_thrash) == 0x70, "fix_boss_vfx_keyword_thrash");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, boss_vfx_rt_scale) == 0x74, "boss_vfx_rt_scale");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, judgement_vfx_rt_scale) == 0x78, "judgement_vfx_rt_scale");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, reserved_v3) == 0x7C, "reserved_v3");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, optimize_video_player) == HOSTCONFIG_V1_SIZE, "v1 size");
QUENVAR_STATIC_ASSERT(offsetof(HostConfig, fix_boss_vfx_keyword_thrash) == HOSTCONFIG_V2_SIZE, "v2 size");
QUENVAR_STATIC_ASSERT(sizeof(HostConfig) == HOSTCONFIG_V3_SIZE, "v3 size");

#if defined(_WIN32) && defined(QUENVAR_BUILDING_DLL)
#define QUENVAR_IMPORT __declspec(dllexport)
#elif defined(_WIN32)
#define QUENVAR_IMPORT __declspec(dllimport)
#else
#define QUENVAR_IMPORT
#endif

/* Unloading: once hooks were installed the DLL stays mapped until the
 * process ends (FreeLibrary no longer unmaps it: a game thread may be inside
 * a detour at any moment). Kinetra_Shutdown removes the hooks and leaves the
 * DLL inert. */

/* Standalone start: reads quenvar_perf_fix.ini beside the game executable.
 * Always returns 0; does nothing while a start is in effect or the start-up
 * thread of an earlier start still runs. */
QUENVAR_IMPORT int32_t Kinetra_Initialize(void);
/* Host start: 0 started, 1 refused, -1 bad record, -2 thread creation (or
 * the log_directory copy) failed. 1 also while the start-up thread of an
 * earlier start, which Kinetra_Shutdown stopped waiting for, has not ended
 * yet: it ends at its next stop check (after at most 15 s in the install
 * mutex wait); retry later. */
QUENVAR_IMPORT int32_t Kinetra_InitializeEx(const HostConfig *config);
/* Live settings update: 0 applied, -1 bad record. Start-only fields ignored. */
QUENVAR_IMPORT int32_t Kinetra_UpdateRuntimeConfig(const HostConfig *config);
/* Stops the start-up thread (waits at most 2000 ms for it), removes every
 * hook, closes the log, and waits for log callback calls still running on
 * other threads. Always 0; a later start runs everything again.
 * Callable from any thread at any moment: from inside the log callback (the
 * call on that thread is not waited for), and from several threads at once
 * (each returns only once the run is released; the starts wait for it too).
 * A callback left by an exception of any kind (CLR, MSVC C++, an access
 * violation) counts as returned. If a hook cannot be removed, an "[ERROR]"
 * line says so, the hooks stay working, and the next start retries the
 * removal first (installing nothing while it fails). */
QUENVAR_IMPORT int32_t Kinetra_Shutdown(void);

typedef int32_t (*Kinetra_Initialize_fn)(void);
typedef int32_t (*Kinetra_InitializeEx_fn)(const HostConfig *);
typedef int32_t (*Kinetra_UpdateRuntimeConfig_fn)(const HostConfig *);
typedef int32_t (*Kinetra_Shutdown_fn)(void);

#ifdef __cplusplus
}
#endif

#endif
