// Checks the text of a configuration file with the patch's own loader and
// describes the outcome: every setting's effective value and where it comes
// from, and a warning for every line the patch would ignore or change.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "config/text_encoding.h"

struct CheckWarning {
    size_t line;  // 1-based; 0 for the file as a whole
    std::string message;
};

struct SettingRow {
    std::string key;
    std::string value;   // as a configuration line would write it
    std::string source;  // "default", or "<file>:<line>" with a remark
};

struct CheckReport {
    FileEncoding encoding = FileEncoding::AsIs;  // how the file was read
    bool empty = false;                          // nothing but blanks and byte-order marks
    std::vector<SettingRow> settings;            // every setting, in the loader's table order
    std::vector<CheckWarning> warnings;          // in line order
};

// `contents`: the file's bytes as read from disk. `label` names the file in
// the sources ("quenvar_perf_fix.ini").
CheckReport CheckConfigText(std::string_view contents, std::string_view label);

// A note on the file's encoding or emptiness, the settings as aligned
// "key=value   source" rows, then the warnings as "<label>:<line>: message".
// Every text from the file is shown through Printable.
std::string FormatReport(const CheckReport& report, std::string_view label);
