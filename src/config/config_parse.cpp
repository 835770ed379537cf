#include "config/config_parse.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "config/config_keys.h"
#include "config/settings.h"
#include "config/text_encoding.h"

std::string_view TrimAscii(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

namespace {

// The parsers without their fallback: empty when the text is unusable, so
// that the line walk can tell a fallback from a value as written.
std::optional<int32_t> ParseInt(std::string_view text) {
    const std::string copy(text);  // strtoll needs a terminated string
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(copy.c_str(), &end, 0);
    if (end == copy.c_str()) return std::nullopt;
    // long is 32 bits on Windows and 64 here: saturate to 32 bits either way.
    return static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
}

std::optional<bool> ParseBool(std::string_view text) {
    struct Word { const char* text; bool value; };
    static constexpr Word kWords[] = {
        {"1", true},     {"0", false},     {"on", true},     {"no", false},
        {"yes", true},   {"off", false},   {"true", true},   {"True", true},
        {"TRUE", true},  {"false", false}, {"False", false}, {"FALSE", false},
    };
    for (const Word& w : kWords)
        if (text == w.text) return w.value;
    return std::nullopt;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto la = static_cast<unsigned char>(a[i]) | ((a[i] >= 'A' && a[i] <= 'Z') ? 0x20 : 0);
        const auto lb = static_cast<unsigned char>(b[i]) | ((b[i] >= 'A' && b[i] <= 'Z') ? 0x20 : 0);
        if (la != lb) return false;
    }
    return true;
}

std::optional<int32_t> ParseCompat(std::string_view text) {
    struct Word { const char* text; int32_t mode; };
    static constexpr Word kWords[] = {
        {"auto", 0}, {"1", 2},  {"on", 2},  {"yes", 2},   {"true", 2}, {"force", 2},
        {"0", 1},    {"no", 1}, {"off", 1}, {"false", 1},
    };
    const std::string_view t = TrimAscii(text);
    for (const Word& w : kWords)
        if (EqualsNoCase(t, w.text)) return w.mode;
    return std::nullopt;
}

}  // namespace

int32_t ParseIntOr(std::string_view text, int32_t fallback) { return ParseInt(text).value_or(fallback); }

bool ParseBoolOr(std::string_view text, bool fallback) { return ParseBool(text).value_or(fallback); }

int32_t ParseCompatMode(std::string_view text, int32_t fallback) { return ParseCompat(text).value_or(fallback); }

namespace {

// The legacy key only records that it was set to a positive duration.
bool LegacyCoalesceSet(std::string_view value) {
    if (value.empty()) return false;
    const std::string copy(value);
    char* end = nullptr;
    const double v = std::strtod(copy.c_str(), &end);
    return end != copy.c_str() && v > 0.0;
}

ConfigLineOutcome ApplyKey(std::string_view key, std::string_view value, PatchSettings& s) {
    const ConfigKey* k = FindConfigKey(key);
    if (k == nullptr) return ConfigLineOutcome::Unknown;
    switch (k->kind) {
        case ConfigKind::Bool: {
            const std::optional<bool> v = ParseBool(value);
            (s.*k->bool_field) = v.value_or(k->fallback != 0);
            return v ? ConfigLineOutcome::Applied : ConfigLineOutcome::Fallback;
        }
        case ConfigKind::Int: {
            const std::optional<int32_t> v = ParseInt(value);
            const int32_t read = v.value_or(k->fallback);
            const int32_t stored = k->normalize(read);
            (s.*k->int_field) = stored;
            if (!v) return ConfigLineOutcome::Fallback;
            return stored == read ? ConfigLineOutcome::Applied : ConfigLineOutcome::Clamped;
        }
        case ConfigKind::TargetProcess:
            s.target_process = Utf8ToUtf16(value);
            return ConfigLineOutcome::Applied;
        case ConfigKind::CompatMode: {
            const std::optional<int32_t> v = ParseCompat(value);
            (s.*k->int_field) = v.value_or(k->fallback);
            return v ? ConfigLineOutcome::Applied : ConfigLineOutcome::Fallback;
        }
        case ConfigKind::LegacyCoalesce:
            if (LegacyCoalesceSet(value)) s.legacy_gameplay_coalesce_set = true;
            return ConfigLineOutcome::LegacyKey;
    }
    return ConfigLineOutcome::Unknown;
}

}  // namespace

void ApplyConfigText(std::string_view contents, PatchSettings& settings, const ConfigLineObserver& observer) {
    std::string_view section;
    size_t pos = 0;
    size_t line_number = 0;
    while (pos < contents.size()) {
        size_t nl = contents.find('\n', pos);
        if (nl == std::string_view::npos) nl = contents.size();
        std::string_view line = contents.substr(pos, nl - pos);
        pos = nl + 1;
        ++line_number;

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
        if (eq == std::string_view::npos) {
            if (observer) observer({line_number, section, line, {}, ConfigLineOutcome::NotKeyValue});
            continue;
        }
        const std::string_view key = TrimAscii(line.substr(0, eq));
        const std::string_view value = TrimAscii(line.substr(eq + 1));
        if (!section.empty() && section != "General") {
            if (observer) observer({line_number, section, key, value, ConfigLineOutcome::OtherSection});
            continue;
        }
        const ConfigLineOutcome outcome = ApplyKey(key, value, settings);
        if (observer) observer({line_number, section, key, value, outcome});
    }
}

ConfigFileOutcome ApplyConfigFile(std::string contents, PatchSettings& settings, const ConfigLineObserver& observer) {
    ConfigFileOutcome outcome;
    outcome.encoding = FileTextToUtf8(contents);
    ApplyConfigText(contents, settings, [&](const ConfigLineEvent& e) {
        if (e.outcome != ConfigLineOutcome::Applied) ++outcome.lines_not_applied;
        if (observer) observer(e);
    });
    return outcome;
}
