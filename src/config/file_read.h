// Reads a file in 4096-byte chunks; platform-specific open.
#pragma once

#include <cstddef>
#include <string>

// Opens `path` for binary reading and appends its bytes to `out` until a read
// returns nothing or more than `stop_after` bytes were gathered. False when
// the file cannot be opened.
bool ReadFileChunked(const std::u16string& path, size_t stop_after, std::string& out);

void LoadConfigFile(const std::u16string& directory);
