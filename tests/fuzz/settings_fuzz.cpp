// The settings file reader on any text: every setting ends in its range,
// each reported line points into the text with its key and value trimmed and
// free of comments, and the outcome matches the key table. Three rewrites
// must not change the result: CR LF line ends, a byte-order mark in front,
// and the whole file repeated under a [General] header (the last line of
// each key wins and nothing but the section carries over between lines).
// A target_process that is well-formed UTF-8 must convert as iconv does.
#include <iconv.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "config/config_keys.h"
#include "config/config_parse.h"
#include "config/settings.h"
#include "fuzz_check.h"

namespace {

bool Inside(std::string_view text, std::string_view part) {
    return part.empty() || (part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size());
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool CleanToken(std::string_view s) {
    if (!s.empty() && (Blank(s.front()) || Blank(s.back()))) return false;
    return s.find_first_of(";#\n") == std::string_view::npos;
}

bool In(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

void CheckRanges(const PatchSettings& s) {
    FUZZ_CHECK(In(s.display_cache_refresh_ms, 50, 10000));
    FUZZ_CHECK(s.video_rt_max_height == 0 || In(s.video_rt_max_height, 240, 2160));
    const int32_t dsp = s.fmod_dsp_buffer_length;
    FUZZ_CHECK(dsp == 0 || (In(dsp, 256, 2048) && dsp % 64 == 0));
    FUZZ_CHECK(s.fmod_dsp_num_buffers == 0 || In(s.fmod_dsp_num_buffers, 2, 8));
    FUZZ_CHECK(In(s.boss_vfx_rt_scale, 50, 100) && In(s.judgement_vfx_rt_scale, 50, 100));
    FUZZ_CHECK(In(s.il2cpp_init_grace_ms, 0, 5000));
    FUZZ_CHECK(In(s.init_timeout_sec, 5, 300));
    FUZZ_CHECK(In(s.bepinex_compat_mode, 0, 2));
    FUZZ_CHECK(In(s.bepinex_init_timeout_sec, 30, 600));
    FUZZ_CHECK(In(s.bepinex_post_window_grace_ms, 0, 15000));
    FUZZ_CHECK(s.log_stats_interval_sec >= 0 && s.log_hitch_ms >= 0);
    FUZZ_CHECK(s.ab_test_sec == 0 || In(s.ab_test_sec, 5, 300));
    // No key reaches these.
    FUZZ_CHECK(!s.host_configured && s.log_to_file && s.log_directory.empty() && !s.legacy_ini_loaded);
    // Well-formed UTF-16: surrogates only in pairs.
    const std::u16string& t = s.target_process;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] >= 0xD800 && t[i] <= 0xDBFF) {
            FUZZ_CHECK(i + 1 < t.size() && t[i + 1] >= 0xDC00 && t[i + 1] <= 0xDFFF);
            ++i;
        } else {
            FUZZ_CHECK(t[i] < 0xDC00 || t[i] > 0xDFFF);
        }
    }
}

bool Same(const PatchSettings& a, const PatchSettings& b) {
    for (const ConfigKey& k : kConfigKeys) {
        if (k.bool_field && (a.*k.bool_field).load() != (b.*k.bool_field).load()) return false;
        if (k.int_field && (a.*k.int_field).load() != (b.*k.int_field).load()) return false;
    }
    return a.target_process == b.target_process &&
           a.legacy_gameplay_coalesce_set.load() == b.legacy_gameplay_coalesce_set.load();
}

// iconv's conversion when `utf8` is well-formed, else nothing.
bool IconvUtf16(std::string_view utf8, std::u16string* out) {
    static iconv_t cd = iconv_open("UTF-16LE", "UTF-8");
    FUZZ_CHECK(cd != reinterpret_cast<iconv_t>(-1));
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string in(utf8);
    std::u16string buf(utf8.size() + 1, u'\0');
    char* src = in.data();
    size_t src_left = in.size();
    char* dst = reinterpret_cast<char*>(buf.data());
    size_t dst_left = buf.size() * 2;
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) return false;
    buf.resize(buf.size() - dst_left / 2);
    *out = buf;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    PatchSettings once;
    size_t last_line = 0;
    std::string_view last_target;
    bool target_set = false;
    ApplyConfigText(text, once, [&](const ConfigLineEvent& e) {
        FUZZ_CHECK(e.line > last_line);
        last_line = e.line;
        FUZZ_CHECK(Inside(text, e.section) && Inside(text, e.key) && Inside(text, e.value));
        FUZZ_CHECK(CleanToken(e.section) && CleanToken(e.key) && CleanToken(e.value));
        FUZZ_CHECK(!e.key.empty() || e.outcome != ConfigLineOutcome::NotKeyValue);
        const bool counts = e.section.empty() || e.section == "General";
        const ConfigKey* key = FindConfigKey(e.key);
        switch (e.outcome) {
            case ConfigLineOutcome::Applied:
            case ConfigLineOutcome::Fallback:
            case ConfigLineOutcome::Clamped:
            case ConfigLineOutcome::LegacyKey:
                FUZZ_CHECK(counts && key != nullptr);
                FUZZ_CHECK((e.outcome == ConfigLineOutcome::LegacyKey) == (key->kind == ConfigKind::LegacyCoalesce));
                if (key->kind == ConfigKind::TargetProcess) {
                    last_target = e.value;
                    target_set = true;
                }
                break;
            case ConfigLineOutcome::Unknown: FUZZ_CHECK(counts && key == nullptr); break;
            case ConfigLineOutcome::OtherSection: FUZZ_CHECK(!counts); break;
            case ConfigLineOutcome::NotKeyValue: FUZZ_CHECK(e.value.empty()); break;
        }
    });
    CheckRanges(once);
    std::u16string expected_target;
    if (target_set && IconvUtf16(last_target, &expected_target)) FUZZ_CHECK(once.target_process == expected_target);

    std::string crlf;
    crlf.reserve(size * 2);
    for (char c : text) {
        if (c == '\n') crlf.push_back('\r');
        crlf.push_back(c);
    }
    PatchSettings from_crlf;
    ApplyConfigText(crlf, from_crlf);
    FUZZ_CHECK(Same(once, from_crlf));

    if (!text.starts_with("\xEF\xBB\xBF")) {
        PatchSettings with_bom;
        ApplyConfigText("\xEF\xBB\xBF" + std::string(text), with_bom);
        FUZZ_CHECK(Same(once, with_bom));
    }

    PatchSettings twice;
    ApplyConfigText(std::string(text) + "\n[General]\n" + std::string(text), twice);
    FUZZ_CHECK(Same(once, twice));
    return 0;
}
