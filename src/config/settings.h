// PatchSettings: every switch and number of the library, process-wide.
//
// Detours read the fields on the game's threads while a host's runtime update
// may write them; each field is a single aligned byte or 32-bit word, so they
// are relaxed-by-nature atomics (plain loads on x86) and no group of fields
// changes together.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct PatchSettings {
    std::atomic<bool> enabled{true};
    std::u16string target_process;  // written only before the start-up thread needs it
    std::atomic<bool> fix_physics_raycast{true};
    std::atomic<bool> fix_cursor_spam{true};
    std::atomic<bool> cache_display_metrics{true};
    std::atomic<int32_t> display_cache_refresh_ms{500};
    std::atomic<bool> coalesce_menu_mouse{true};
    std::atomic<bool> batch_gameplay_visuals{true};
    std::atomic<bool> fix_audio_thread_leak{true};
    std::atomic<bool> optimize_video_player{true};
    std::atomic<bool> video_rt_cap_to_screen{true};
    std::atomic<int32_t> video_rt_max_height{0};
    std::atomic<bool> reduce_post_process_blur{false};
    std::atomic<bool> fix_rt_leak{true};
    std::atomic<int32_t> fmod_dsp_buffer_length{0};
    std::atomic<int32_t> fmod_dsp_num_buffers{0};
    std::atomic<bool> fix_boss_vfx_keyword_thrash{true};
    std::atomic<int32_t> boss_vfx_rt_scale{100};
    std::atomic<int32_t> judgement_vfx_rt_scale{100};
    std::atomic<bool> legacy_gameplay_coalesce_set{false};
    std::atomic<bool> legacy_ini_loaded{false};
    std::atomic<bool> host_configured{false};
    std::atomic<bool> log_to_file{true};
    std::u16string log_directory;  // written only before the start-up thread exists
    std::atomic<int32_t> il2cpp_init_grace_ms{300};
    std::atomic<int32_t> init_timeout_sec{60};
    std::atomic<int32_t> bepinex_compat_mode{0};  // 0 auto, 1 off, 2 force
    std::atomic<int32_t> bepinex_init_timeout_sec{180};
    std::atomic<int32_t> bepinex_post_window_grace_ms{1500};
    std::atomic<bool> log_enabled{true};
    std::atomic<int32_t> log_stats_interval_sec{10};
    std::atomic<int32_t> log_hitch_ms{0};
    // Frame-time percentiles per statistics interval ("[FRAMES]").
    std::atomic<bool> log_frame_percentiles{false};
    // A/B window length in seconds, 0 (off) or 5 ... 300; standalone starts only.
    std::atomic<int32_t> ab_test_sec{0};
    // After two sessions in a row crashed through the same Layer, the next
    // one runs with that Layer off; 0 never switches a Layer off.
    std::atomic<bool> crash_guard{true};
};

extern PatchSettings g_settings;

// Compat mode as printed in the configuration line: "auto", "0", "1".
const char* CompatModeWord(int32_t mode);
