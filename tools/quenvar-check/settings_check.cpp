#include "settings_check.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "config/config_keys.h"
#include "config/config_parse.h"
#include "config/settings.h"
#include "config/text_encoding.h"
#include "key_suggest.h"
#include "printable.h"

namespace {

// The field's value in the words the file itself would use.
std::string ValueText(const PatchSettings& s, const ConfigKey& k) {
    switch (k.kind) {
        case ConfigKind::Bool: return (s.*k.bool_field).load() ? "1" : "0";
        case ConfigKind::Int: return std::to_string((s.*k.int_field).load());
        case ConfigKind::TargetProcess: return Utf16ToUtf8(s.target_process);
        case ConfigKind::CompatMode: {
            const int32_t mode = (s.*k.int_field).load();
            return mode == 0 ? "auto" : mode == 1 ? "off" : "force";
        }
        case ConfigKind::LegacyCoalesce: break;
    }
    return {};
}

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// A word is recognised when the result does not depend on the fallback.
bool IsSwitchWord(std::string_view text) { return ParseBoolOr(text, true) == ParseBoolOr(text, false); }

std::string UnusableReason(const ConfigKey& k, std::string_view value) {
    if (value.empty()) return "empty value";
    switch (k.kind) {
        case ConfigKind::Bool:
            if (IsSwitchWord(LowerAscii(value))) return Quoted(value) + " is not a switch value (write it in lower case)";
            return Quoted(value) + " is not a switch value (1, on, yes, true / 0, no, off, false)";
        case ConfigKind::Int: return Quoted(value) + " is not a number";
        case ConfigKind::CompatMode: return Quoted(value) + " is not auto, force (1, on, yes, true) or off (0, no, false)";
        default: return Quoted(value) + " is not usable";
    }
}

// Quotes are no syntax of the file: a quoted value keeps them.
bool InQuotes(std::string_view value) {
    return value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front();
}

std::string QuotedValueMessage(const ConfigKey& k, std::string_view value, const std::string& effect) {
    const std::string key(k.name);
    return key + "=" + std::string(value) + ": the quotes are read as part of the value, so " + effect + "; write " +
           key + "=" + std::string(value.substr(1, value.size() - 2));
}

std::string UnknownKeyMessage(std::string_view key) {
    if (key.empty()) return "no key before \"=\"; ignored";
    std::string message = std::string(key) + ": unknown key";
    const KeySuggestion suggestion = ClosestKnownKey(key);
    if (suggestion.key.empty()) return message + "; ignored";
    message += "; did you mean " + std::string(suggestion.key) + "?";
    if (suggestion.case_only) message += " (keys are case-sensitive)";
    return message;
}

std::string OtherSectionMessage(std::string_view key, std::string_view section) {
    std::string message = std::string(key) + ": in section [" + std::string(section) + "], which the patch ignores";
    if (LowerAscii(section) == "general") return message + " (section names are case-sensitive: [General])";
    return message + "; move it under [General]";
}

// "3", "3 and 7", "3, 5 and 7".
std::string LineList(const std::vector<size_t>& lines) {
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += i + 1 == lines.size() ? " and " : ", ";
        out += std::to_string(lines[i]);
    }
    return out;
}

// Characters on screen: UTF-8 continuation bytes take no column.
size_t Columns(std::string_view text) {
    return static_cast<size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Blanks and byte-order marks only: what an editor saves for an empty file.
bool NothingButBlanks(std::string_view text) {
    while (!text.empty()) {
        if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
        else if (TrimAscii(text.substr(0, 1)).empty()) text.remove_prefix(1);
        else return false;
    }
    return true;
}

// The lines that stored one key's value, and what the last of them did.
struct KeyUse {
    std::vector<size_t> lines;
    ConfigLineOutcome outcome = ConfigLineOutcome::Applied;
    std::string value;
};

}  // namespace

CheckReport CheckConfigText(std::string_view contents, std::string_view label) {
    PatchSettings settings;  // the defaults, as at module load
    std::vector<KeyUse> uses(std::size(kConfigKeys));
    CheckReport report;
    const auto warn = [&](size_t line, std::string message) { report.warnings.push_back({line, std::move(message)}); };

    std::string text(contents);
    report.encoding = FileTextToUtf8(text);
    report.empty = NothingButBlanks(text);
    if (text.find('\0') != std::string::npos)
        warn(0, report.encoding == FileEncoding::AsIs
                    ? "the file holds NUL bytes (shown as \\x00): it is probably UTF-16 text without a byte-order "
                      "mark; save it again as UTF-8"
                    : "the file holds NUL characters (shown as \\x00); delete them");

    ApplyConfigFile(std::string(contents), settings, [&](const ConfigLineEvent& e) {
        const ConfigKey* k = FindConfigKey(e.key);
        const std::string key(e.key);
        switch (e.outcome) {
            case ConfigLineOutcome::Applied:
            case ConfigLineOutcome::Fallback:
            case ConfigLineOutcome::Clamped: {
                KeyUse& use = uses[static_cast<size_t>(k - kConfigKeys)];
                use.lines.push_back(e.line);
                use.outcome = e.outcome;
                use.value = std::string(e.value);
                if (InQuotes(e.value) && k->kind == ConfigKind::TargetProcess)
                    warn(e.line, QuotedValueMessage(*k, e.value, "no program's name matches and the patch never starts"));
                else if (InQuotes(e.value) && e.outcome == ConfigLineOutcome::Fallback)
                    warn(e.line, QuotedValueMessage(*k, e.value, "the default " + ValueText(settings, *k) + " applies"));
                else if (e.outcome == ConfigLineOutcome::Fallback)
                    warn(e.line, key + ": " + UnusableReason(*k, e.value) + "; the default " + ValueText(settings, *k) +
                                     " applies");
                if (e.outcome == ConfigLineOutcome::Clamped)
                    warn(e.line, key + "=" + std::string(e.value) + ": outside the allowed values; clamped to " +
                                     ValueText(settings, *k));
                break;
            }
            case ConfigLineOutcome::Unknown:
                warn(e.line, UnknownKeyMessage(e.key));
                break;
            case ConfigLineOutcome::OtherSection:
                warn(e.line, OtherSectionMessage(e.key, e.section));
                if (k == nullptr) warn(e.line, UnknownKeyMessage(e.key));
                break;
            case ConfigLineOutcome::NotKeyValue:
                warn(e.line, Quoted(e.key) + ": not a key=value line; ignored");
                break;
            case ConfigLineOutcome::LegacyKey:
                warn(e.line, key + ": legacy key, ignored (gameplay mouse coalescing was removed); delete the line");
                break;
        }
    });

    for (size_t i = 0; i < std::size(kConfigKeys); ++i) {
        const ConfigKey& k = kConfigKeys[i];
        if (k.kind == ConfigKind::LegacyCoalesce) continue;
        const KeyUse& use = uses[i];
        std::string source = "default";
        if (!use.lines.empty()) {
            const size_t last = use.lines.back();
            source = std::string(label) + ":" + std::to_string(last);
            if (use.outcome == ConfigLineOutcome::Fallback) source += " (unusable value, default)";
            if (use.outcome == ConfigLineOutcome::Clamped) source += " (clamped from " + use.value + ")";
            if (use.lines.size() > 1) {
                const std::vector<size_t> earlier(use.lines.begin(), use.lines.end() - 1);
                warn(last, std::string(k.name) + ": set again (also on line" + (earlier.size() > 1 ? "s " : " ") +
                               LineList(earlier) + "); this line wins");
            }
        }
        report.settings.push_back({k.name, ValueText(settings, k), std::move(source)});
    }
    std::stable_sort(report.warnings.begin(), report.warnings.end(),
                     [](const CheckWarning& a, const CheckWarning& b) { return a.line < b.line; });
    return report;
}

std::string FormatReport(const CheckReport& report, std::string_view label) {
    constexpr size_t kMaxColumn = 40;  // a long target_process does not push every source off screen
    struct Row { std::string pair, source; };
    std::vector<Row> rows;
    size_t column = 0;
    for (const SettingRow& row : report.settings) {
        rows.push_back({Printable(row.key + "=" + row.value), Printable(row.source)});
        column = std::max(column, std::min(kMaxColumn, Columns(rows.back().pair)));
    }

    std::string out;
    if (report.encoding != FileEncoding::AsIs)
        out += std::string("The file is ") + FileEncodingName(report.encoding) + " text; the patch reads it as such.\n";
    if (report.empty) out += "The file is empty: every setting has its default.\n";
    if (!out.empty()) out += "\n";
    out += "Settings (effective value, and where it comes from):\n";
    for (const Row& row : rows) {
        const size_t width = Columns(row.pair);
        out += "  " + row.pair + std::string(column > width ? column - width : 0, ' ') + "  " + row.source + "\n";
    }
    if (report.warnings.empty()) return out + "\nNo warnings.\n";
    out += "\nWarnings:\n";
    const std::string shown_label = Printable(label);
    for (const CheckWarning& w : report.warnings) {
        out += "  " + shown_label;
        if (w.line > 0) out += ":" + std::to_string(w.line);
        out += ": " + Printable(w.message) + "\n";
    }
    const size_t n = report.warnings.size();
    return out + "\n" + std::to_string(n) + (n == 1 ? " warning.\n" : " warnings.\n");
}
