// Reads a file in 4096-byte chunks; platform-specific open.
#pragma once

#include <cstddef>
#include <string>

// Opens `path` for binary reading and appends its bytes to `out` until a read
// returns nothing or more than `stop_after` bytes were gathered. False when
// the file cannot be opened.
bool ReadFileChunked(const std::u16string& path, size_t stop_after, std::string& out);

// What a standalone start made of the configuration file.
struct ConfigFileLoad {
    const char* file_name = nullptr;  // the file read; null when neither could be opened
    size_t lines_not_applied = 0;     // see ConfigFileOutcome
};

// Reads "quenvar_perf_fix.ini" (or the legacy name) in `directory` into
// g_settings.
ConfigFileLoad LoadConfigFile(const std::u16string& directory);
