// The settings file reader on any text: every setting ends in its range,
// each reported line points into the text with its key and value trimmed and
// free of comments, and the outcome matches the key table. Three rewrites
// must not change the result: CR LF line ends, a byte-order mark in front,
// and the whole file repeated under a [General] header (the last line of
// each key wins and nothing but the section carries over between lines).
// A target_process that is well-formed UTF-8 must convert as iconv does.
// As a whole file (ApplyConfigFile): bytes without a UTF-16 byte-order mark
// read exactly as the text; bytes with one become well-formed UTF-8, equal to
// iconv's when the rest is well-formed UTF-16; and the UTF-16 LE and BE forms
// of well-formed UTF-8 text read like the text itself.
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

// iconv's conversion of all of `in`, or false when it refuses (ill-formed
// or cut-short input).
bool Iconv(const char* to, const char* from, std::string_view in, std::string* out) {
    struct Pair { const char* to; const char* from; iconv_t cd; };
    static Pair pairs[] = {
        {"UTF-16LE", "UTF-8", nullptr}, {"UTF-16BE", "UTF-8", nullptr},
        {"UTF-8", "UTF-16LE", nullptr}, {"UTF-8", "UTF-16BE", nullptr},
    };
    iconv_t cd = nullptr;
    for (Pair& p : pairs) {
        if (std::string_view(p.to) != to || std::string_view(p.from) != from) continue;
        if (p.cd == nullptr) p.cd = iconv_open(to, from);
        cd = p.cd;
    }
    FUZZ_CHECK(cd != nullptr && cd != reinterpret_cast<iconv_t>(-1));
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string src(in);
    std::string buf(in.size() * 2 + 4, '\0');  // UTF-8 to UTF-16 at most doubles, UTF-16 to UTF-8 at most 3/2
    char* s = src.data();
    size_t s_left = src.size();
    char* d = buf.data();
    size_t d_left = buf.size();
    if (iconv(cd, &s, &s_left, &d, &d_left) == static_cast<size_t>(-1)) return false;
    buf.resize(buf.size() - d_left);
    *out = buf;
    return true;
}

// iconv's conversion when `utf8` is well-formed, else nothing.
bool IconvUtf16(std::string_view utf8, std::u16string* out) {
    std::string bytes;
    if (!Iconv("UTF-16LE", "UTF-8", utf8, &bytes)) return false;
    out->clear();
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out->push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                             static_cast<unsigned char>(bytes[i + 1]) << 8));
    return true;
}

// The settings and the count of one whole file, as the patch reads it.
struct FileResult {
    PatchSettings settings;
    ConfigFileOutcome outcome;
    explicit FileResult(std::string_view bytes) : outcome(ApplyConfigFile(std::string(bytes), settings)) {}
};

void CheckWholeFile(std::string_view text, const PatchSettings& once, size_t not_applied) {
    const bool marked = text.starts_with("\xFF\xFE") || text.starts_with("\xFE\xFF");
    if (!marked) {
        const FileResult file(text);
        FUZZ_CHECK(file.outcome.encoding == FileEncoding::AsIs);
        FUZZ_CHECK(file.outcome.lines_not_applied == not_applied);
        FUZZ_CHECK(Same(file.settings, once));
    } else {
        const bool big_endian = text[0] == '\xFE';
        std::string converted(text);
        FUZZ_CHECK(FileTextToUtf8(converted) == (big_endian ? FileEncoding::Utf16Be : FileEncoding::Utf16Le));
        FUZZ_CHECK(converted.size() <= (text.size() - 2) / 2 * 3 + 3);
        std::string round_trip;
        FUZZ_CHECK(Iconv(big_endian ? "UTF-16BE" : "UTF-16LE", "UTF-8", converted, &round_trip));
        std::string expected;
        if (Iconv("UTF-8", big_endian ? "UTF-16BE" : "UTF-16LE", text.substr(2), &expected))
            FUZZ_CHECK(converted == expected);
    }

    // The UTF-16 forms of well-formed UTF-8 text.
    std::string le, be;
    if (Iconv("UTF-16LE", "UTF-8", text, &le) && Iconv("UTF-16BE", "UTF-8", text, &be)) {
        const FileResult plain(text);
        for (const std::string& form : {"\xFF\xFE" + le, "\xFE\xFF" + be}) {
            const FileResult utf16(form);
            FUZZ_CHECK(utf16.outcome.encoding != FileEncoding::AsIs);
            FUZZ_CHECK(utf16.outcome.lines_not_applied == plain.outcome.lines_not_applied);
            FUZZ_CHECK(Same(utf16.settings, plain.settings));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    PatchSettings once;
    size_t not_applied = 0;
    size_t last_line = 0;
    std::string_view last_target;
    bool target_set = false;
    ApplyConfigText(text, once, [&](const ConfigLineEvent& e) {
        FUZZ_CHECK(e.line > last_line);
        last_line = e.line;
        FUZZ_CHECK(Inside(text, e.section) && Inside(text, e.key) && Inside(text, e.value));
        FUZZ_CHECK(CleanToken(e.section) && CleanToken(e.key) && CleanToken(e.value));
        FUZZ_CHECK(!e.key.empty() || e.outcome != ConfigLineOutcome::NotKeyValue);
        not_applied += e.outcome != ConfigLineOutcome::Applied;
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

    CheckWholeFile(text, once, not_applied);
    return 0;
}
