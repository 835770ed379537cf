#include "config/config_parse.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "config/settings.h"

std::string_view TrimAscii(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

int32_t ParseIntOr(std::string_view text, int32_t fallback) {
    const std::string copy(text);  // strtoll needs a terminated string
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(copy.c_str(), &end, 0);
    if (end == copy.c_str()) return fallback;
    // long is 32 bits on Windows and 64 here: saturate to 32 bits either way.
    return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

bool ParseBoolOr(std::string_view text, bool fallback) {
    struct Word { const char* text; bool value; };
    static constexpr Word kWords[] = {
        {"1", true},     {"0", false},     {"on", true},     {"no", false},
        {"yes", true},   {"off", false},   {"true", true},   {"True", true},
        {"TRUE", true},  {"false", false}, {"False", false}, {"FALSE", false},
    };
    for (const Word& w : kWords)
        if (text == w.text) return w.value;
    return fallback;
}

static bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto la = static_cast<unsigned char>(a[i]) | ((a[i] >= 'A' && a[i] <= 'Z') ? 0x20 : 0);
        const auto lb = static_cast<unsigned char>(b[i]) | ((b[i] >= 'A' && b[i] <= 'Z') ? 0x20 : 0);
        if (la != lb) return false;
    }
    return true;
}

int32_t ParseCompatMode(std::string_view text, int32_t fallback) {
    struct Word { const char* text; int32_t mode; };
    static constexpr Word kWords[] = {
        {"auto", 0}, {"1", 2},  {"on", 2},  {"yes", 2},   {"true", 2}, {"force", 2},
        {"0", 1},    {"no", 1}, {"off", 1}, {"false", 1},
    };
    const std::string_view t = TrimAscii(text);
    for (const Word& w : kWords)
        if (EqualsNoCase(t, w.text)) return w.mode;
    return fallback;
}

std::u16string Utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    while (i < s.size()) {
        const unsigned char b0 = byte(i);
        if (b0 < 0x80) { out.push_back(b0); ++i; continue; }
        // Decode one sequence; on an ill-formed one emit U+FFFD for its
        // maximal valid prefix and resume after it.
        int need = 0;
        uint32_t cp = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) { need = 1; cp = b0 & 0x1F; }
        else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2; cp = b0 & 0x0F;
            if (b0 == 0xE0) lo = 0xA0;
            if (b0 == 0xED) hi = 0x9F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3; cp = b0 & 0x07;
            if (b0 == 0xF0) lo = 0x90;
            if (b0 == 0xF4) hi = 0x8F;
        } else { out.push_back(0xFFFD); ++i; continue; }
        size_t j = i + 1;
        bool ok = true;
        for (int k = 0; k < need; ++k, ++j) {
            if (j >= s.size()) { ok = false; break; }
            const unsigned char b = byte(j);
            const unsigned char l = (k == 0) ? lo : 0x80, h = (k == 0) ? hi : 0xBF;
            if (b < l || b > h) { ok = false; break; }
            cp = (cp << 6) | (b & 0x3F);
        }
        if (!ok) { out.push_back(0xFFFD); i = j; continue; }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i = j;
    }
    return out;
}

namespace Normalize {
int32_t RefreshMs(int32_t v) { return std::clamp(v, 50, 10000); }
int32_t VideoMaxHeight(int32_t v) { return v <= 0 ? 0 : std::clamp(v, 240, 2160); }
int32_t DspBufferLength(int32_t v) {
    if (v <= 0) return 0;
    if (v < 256) return 256;
    if (v > 2048) return 2048;
    return (v + 32) & ~63;  // nearest multiple of 64, a tie rounding up
}
int32_t DspNumBuffers(int32_t v) { return v <= 0 ? 0 : std::clamp(v, 2, 8); }
int32_t RtScale(int32_t v) {
    if (v <= 0 || v >= 100) return 100;
    return v < 50 ? 50 : v;
}
int32_t InitGraceMs(int32_t v) { return std::clamp(v, 0, 5000); }
int32_t InitTimeoutSec(int32_t v) { return std::clamp(v, 5, 300); }
int32_t BepInExTimeoutSec(int32_t v) { return std::clamp(v, 30, 600); }
int32_t PostWindowGraceMs(int32_t v) { return std::clamp(v, 0, 15000); }
int32_t NonNegative(int32_t v) { return v < 0 ? 0 : v; }
}  // namespace Normalize

namespace {

using BoolField = std::atomic<bool> PatchSettings::*;
using IntField = std::atomic<int32_t> PatchSettings::*;

struct BoolKey { const char* key; BoolField field; bool fallback; };
struct IntKey { const char* key; IntField field; int32_t fallback; int32_t (*normalize)(int32_t); };

// The fallback of every key equals its default, so an unusable value on a
// later line resets the field rather than keeping an earlier line's value.
constexpr BoolKey kBoolKeys[] = {
    {"enabled", &PatchSettings::enabled, true},
    {"fix_physics_raycast", &PatchSettings::fix_physics_raycast, true},
    {"fix_cursor_spam", &PatchSettings::fix_cursor_spam, true},
    {"cache_display_metrics", &PatchSettings::cache_display_metrics, true},
    {"coalesce_menu_mouse", &PatchSettings::coalesce_menu_mouse, true},
    {"batch_gameplay_visuals", &PatchSettings::batch_gameplay_visuals, true},
    {"fix_audio_thread_leak", &PatchSettings::fix_audio_thread_leak, true},
    {"optimize_video_player", &PatchSettings::optimize_video_player, true},
    {"video_rt_cap_to_screen", &PatchSettings::video_rt_cap_to_screen, true},
    {"reduce_post_process_blur", &PatchSettings::reduce_post_process_blur, false},
    {"fix_rt_leak", &PatchSettings::fix_rt_leak, true},
    {"fix_boss_vfx_keyword_thrash", &PatchSettings::fix_boss_vfx_keyword_thrash, true},
    {"log_enabled", &PatchSettings::log_enabled, true},
};

constexpr IntKey kIntKeys[] = {
    {"display_cache_refresh_ms", &PatchSettings::display_cache_refresh_ms, 500, Normalize::RefreshMs},
    {"video_rt_max_height", &PatchSettings::video_rt_max_height, 0, Normalize::VideoMaxHeight},
    {"fmod_dsp_buffer_length", &PatchSettings::fmod_dsp_buffer_length, 0, Normalize::DspBufferLength},
    {"fmod_dsp_num_buffers", &PatchSettings::fmod_dsp_num_buffers, 0, Normalize::DspNumBuffers},
    {"boss_vfx_rt_scale", &PatchSettings::boss_vfx_rt_scale, 100, Normalize::RtScale},
    {"judgement_vfx_rt_scale", &PatchSettings::judgement_vfx_rt_scale, 100, Normalize::RtScale},
    {"il2cpp_init_grace_ms", &PatchSettings::il2cpp_init_grace_ms, 300, Normalize::InitGraceMs},
    {"init_timeout_sec", &PatchSettings::init_timeout_sec, 60, Normalize::InitTimeoutSec},
    {"bepinex_init_timeout_sec", &PatchSettings::bepinex_init_timeout_sec, 180, Normalize::BepInExTimeoutSec},
    {"bepinex_post_window_grace_ms", &PatchSettings::bepinex_post_window_grace_ms, 1500, Normalize::PostWindowGraceMs},
    {"log_stats_interval_sec", &PatchSettings::log_stats_interval_sec, 10, Normalize::NonNegative},
    {"log_hitch_ms", &PatchSettings::log_hitch_ms, 0, Normalize::NonNegative},
};

// The legacy key only records that it was set to a positive duration.
bool LegacyCoalesceSet(std::string_view value) {
    if (value.empty()) return false;
    const std::string copy(value);
    char* end = nullptr;
    const double v = std::strtod(copy.c_str(), &end);
    return end != copy.c_str() && v > 0.0;
}

void ApplyKey(std::string_view key, std::string_view value, PatchSettings& s) {
    for (const BoolKey& k : kBoolKeys)
        if (key == k.key) { (s.*k.field) = ParseBoolOr(value, k.fallback); return; }
    for (const IntKey& k : kIntKeys)
        if (key == k.key) { (s.*k.field) = k.normalize(ParseIntOr(value, k.fallback)); return; }
    if (key == "target_process") { s.target_process = Utf8ToUtf16(value); return; }
    if (key == "bepinex_compat_mode") { s.bepinex_compat_mode = ParseCompatMode(value, 0); return; }
    if (key == "gameplay_coalesce_ms") {
        if (LegacyCoalesceSet(value)) s.legacy_gameplay_coalesce_set = true;
        return;
    }
}

}  // namespace

void ApplyConfigText(std::string_view contents, PatchSettings& settings) {
    std::string_view section;
    size_t pos = 0;
    while (pos < contents.size()) {
        size_t nl = contents.find('\n', pos);
        if (nl == std::string_view::npos) nl = contents.size();
        std::string_view line = contents.substr(pos, nl - pos);
        pos = nl + 1;

        // A byte-order mark may start any line (files glued together).
        if (line.size() >= 3 && static_cast<unsigned char>(line[0]) == 0xEF &&
            static_cast<unsigned char>(line[1]) == 0xBB && static_cast<unsigned char>(line[2]) == 0xBF)
            line.remove_prefix(3);
        line = line.substr(0, line.find(';'));
        line = line.substr(0, line.find('#'));
        line = TrimAscii(line);
        if (line.empty()) continue;
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = TrimAscii(line.substr(1, line.size() - 2));
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        if (!section.empty() && section != "General") continue;
        ApplyKey(TrimAscii(line.substr(0, eq)), TrimAscii(line.substr(eq + 1)), settings);
    }
}
