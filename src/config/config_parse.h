// The configuration file's text rules: trimming, number and word parsing,
// and the line/section walk that fills PatchSettings.
// Everything here is portable; reading the file is config_file_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "config/normalize.h"
#include "config/text_encoding.h"

struct PatchSettings;

std::string_view TrimAscii(std::string_view text);
int32_t ParseIntOr(std::string_view text, int32_t fallback);
bool ParseBoolOr(std::string_view text, bool fallback);
int32_t ParseCompatMode(std::string_view text, int32_t fallback);

// What one non-blank line of a configuration file did. The loader itself
// reports nothing; the settings checker passes an observer to learn it.
enum class ConfigLineOutcome : uint8_t {
    Applied,       // a known key stored its value as written
    Fallback,      // unusable value: the key's default was stored
    Clamped,       // a number outside the key's range was stored clamped (or rounded)
    Unknown,       // no such key; nothing stored
    OtherSection,  // under a section other than General; skipped
    NotKeyValue,   // no "="; skipped
    LegacyKey,     // gameplay_coalesce_ms: no setting changes
};

struct ConfigLineEvent {
    size_t line;               // 1-based
    std::string_view section;  // trimmed header text in effect, empty before any
    std::string_view key;      // trimmed; the whole trimmed line for NotKeyValue
    std::string_view value;    // trimmed
    ConfigLineOutcome outcome;
};

// Called after the line's value (if any) has been stored.
using ConfigLineObserver = std::function<void(const ConfigLineEvent&)>;

// Applies the contents of a configuration file to `settings`, line by line.
void ApplyConfigText(std::string_view contents, PatchSettings& settings, const ConfigLineObserver& observer = {});

// What a whole configuration file did.
struct ConfigFileOutcome {
    FileEncoding encoding = FileEncoding::AsIs;
    size_t lines_not_applied = 0;  // lines the walk reported with an outcome other than Applied
};

// Applies a configuration file's bytes as read from disk: a UTF-16 file
// (with its byte-order mark) is converted to UTF-8 first, then the lines are
// walked as ApplyConfigText does. The observer's views point into the
// converted text and last only for the call.
ConfigFileOutcome ApplyConfigFile(std::string contents, PatchSettings& settings,
                                  const ConfigLineObserver& observer = {});
