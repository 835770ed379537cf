// Range rules shared by the configuration file, the settings checker and
// the host record: each takes a value as given and returns the one stored.
#pragma once

#include <cstdint>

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
int32_t AbTestSec(int32_t v);           // <= 0 -> 0, else 5 ... 300
}  // namespace Normalize
