// The configuration file's text rules: trimming, number and word parsing,
// value normalisation, and the line/section walk that fills PatchSettings.
// Everything here is portable; reading the file is config_file_win32.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct PatchSettings;

std::string_view TrimAscii(std::string_view text);
int32_t ParseIntOr(std::string_view text, int32_t fallback);
bool ParseBoolOr(std::string_view text, bool fallback);
int32_t ParseCompatMode(std::string_view text, int32_t fallback);

// UTF-8 to UTF-16; each ill-formed sequence becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// Range rules shared by the configuration file and the host record.
namespace Normalize {
int32_t RefreshMs(int32_t v);           // 50 ... 10000
int32_t VideoMaxHeight(int32_t v);      // <= 0 -> 0, else 240 ... 2160
int32_t DspBufferLength(int32_t v);     // 0, or a multiple of 64 in 256 ... 2048
int32_t DspNumBuffers(int32_t v);       // 0, or 2 ... 8
int32_t RtScale(int32_t v);             // 50 ... 100
int32_t InitGraceMs(int32_t v);         // 0 ... 5000
int32_t InitTimeoutSec(int32_t v);      // 5 ... 300
int32_t BepInExTimeoutSec(int32_t v);   // 30 ... 600
int32_t PostWindowGraceMs(int32_t v);   // 0 ... 15000
int32_t NonNegative(int32_t v);         // negative -> 0
}  // namespace Normalize

// Applies the contents of a configuration file to `settings`, line by line.
void ApplyConfigText(std::string_view contents, PatchSettings& settings);
