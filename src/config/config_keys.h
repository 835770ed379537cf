// The configuration keys: name, kind, field, default and range rule, in
// PatchSettings order. The loader stores through this table; the settings
// checker reads the same table to list and describe every setting.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

#include "config/normalize.h"
#include "config/settings.h"

enum class ConfigKind : uint8_t {
    Bool,            // ParseBoolOr with `fallback` (0 or 1)
    Int,             // ParseIntOr with `fallback`, then `normalize`
    TargetProcess,   // UTF-8 text to target_process
    CompatMode,      // ParseCompatMode with `fallback`
    LegacyCoalesce,  // gameplay_coalesce_ms: only marks that it was set
};

struct ConfigKey {
    const char* name;
    ConfigKind kind;
    std::atomic<bool> PatchSettings::*bool_field;
    std::atomic<int32_t> PatchSettings::*int_field;
    // Equals the field's default, so an unusable value on a later line resets
    // the field rather than keeping an earlier line's value.
    int32_t fallback;
    int32_t (*normalize)(int32_t);

    static constexpr ConfigKey Bool(const char* name, std::atomic<bool> PatchSettings::*field, bool fallback) {
        return {name, ConfigKind::Bool, field, nullptr, fallback ? 1 : 0, nullptr};
    }
    static constexpr ConfigKey Int(const char* name, std::atomic<int32_t> PatchSettings::*field, int32_t fallback,
                                   int32_t (*normalize)(int32_t)) {
        return {name, ConfigKind::Int, nullptr, field, fallback, normalize};
    }
    static constexpr ConfigKey Special(const char* name, ConfigKind kind,
                                       std::atomic<int32_t> PatchSettings::*field = nullptr) {
        return {name, kind, nullptr, field, 0, nullptr};
    }
};

inline constexpr ConfigKey kConfigKeys[] = {
    ConfigKey::Bool("enabled", &PatchSettings::enabled, true),
    ConfigKey::Special("target_process", ConfigKind::TargetProcess),
    ConfigKey::Bool("fix_physics_raycast", &PatchSettings::fix_physics_raycast, true),
    ConfigKey::Bool("fix_cursor_spam", &PatchSettings::fix_cursor_spam, true),
    ConfigKey::Bool("cache_display_metrics", &PatchSettings::cache_display_metrics, true),
    ConfigKey::Int("display_cache_refresh_ms", &PatchSettings::display_cache_refresh_ms, 500,
                   Normalize::RefreshMs),
    ConfigKey::Bool("coalesce_menu_mouse", &PatchSettings::coalesce_menu_mouse, true),
    ConfigKey::Bool("batch_gameplay_visuals", &PatchSettings::batch_gameplay_visuals, true),
    ConfigKey::Bool("fix_audio_thread_leak", &PatchSettings::fix_audio_thread_leak, true),
    ConfigKey::Bool("optimize_video_player", &PatchSettings::optimize_video_player, true),
    ConfigKey::Bool("video_rt_cap_to_screen", &PatchSettings::video_rt_cap_to_screen, true),
    ConfigKey::Int("video_rt_max_height", &PatchSettings::video_rt_max_height, 0, Normalize::VideoMaxHeight),
    ConfigKey::Bool("reduce_post_process_blur", &PatchSettings::reduce_post_process_blur, false),
    ConfigKey::Bool("fix_rt_leak", &PatchSettings::fix_rt_leak, true),
    ConfigKey::Int("fmod_dsp_buffer_length", &PatchSettings::fmod_dsp_buffer_length, 0,
                   Normalize::DspBufferLength),
    ConfigKey::Int("fmod_dsp_num_buffers", &PatchSettings::fmod_dsp_num_buffers, 0, Normalize::DspNumBuffers),
    ConfigKey::Bool("fix_boss_vfx_keyword_thrash", &PatchSettings::fix_boss_vfx_keyword_thrash, true),
    ConfigKey::Int("boss_vfx_rt_scale", &PatchSettings::boss_vfx_rt_scale, 100, Normalize::RtScale),
    ConfigKey::Int("judgement_vfx_rt_scale", &PatchSettings::judgement_vfx_rt_scale, 100, Normalize::RtScale),
    ConfigKey::Int("il2cpp_init_grace_ms", &PatchSettings::il2cpp_init_grace_ms, 300, Normalize::InitGraceMs),
    ConfigKey::Int("init_timeout_sec", &PatchSettings::init_timeout_sec, 60, Normalize::InitTimeoutSec),
    ConfigKey::Special("bepinex_compat_mode", ConfigKind::CompatMode, &PatchSettings::bepinex_compat_mode),
    ConfigKey::Int("bepinex_init_timeout_sec", &PatchSettings::bepinex_init_timeout_sec, 180,
                   Normalize::BepInExTimeoutSec),
    ConfigKey::Int("bepinex_post_window_grace_ms", &PatchSettings::bepinex_post_window_grace_ms, 1500,
                   Normalize::PostWindowGraceMs),
    ConfigKey::Bool("log_enabled", &PatchSettings::log_enabled, true),
    ConfigKey::Int("log_stats_interval_sec", &PatchSettings::log_stats_interval_sec, 10,
                   Normalize::NonNegative),
    ConfigKey::Int("log_hitch_ms", &PatchSettings::log_hitch_ms, 0, Normalize::NonNegative),
    ConfigKey::Bool("log_frame_percentiles", &PatchSettings::log_frame_percentiles, false),
    ConfigKey::Int("ab_test_sec", &PatchSettings::ab_test_sec, 0, Normalize::AbTestSec),
    ConfigKey::Bool("crash_guard", &PatchSettings::crash_guard, true),
    ConfigKey::Special("gameplay_coalesce_ms", ConfigKind::LegacyCoalesce),
};

// The entry whose name equals `name` byte for byte; null for an unknown key.
inline const ConfigKey* FindConfigKey(std::string_view name) {
    for (const ConfigKey& k : kConfigKeys)
        if (name == k.name) return &k;
    return nullptr;
}
