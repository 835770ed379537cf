#include "config/normalize.h"

#include <algorithm>

namespace Normalize {
int32_t RefreshMs(int32_t v) { return std::clamp(v, 50, 10000); }
int32_t VideoMaxHeight(int32_t v) { return v <= 0 ? 0 : std::clamp(v, 240, 2160); }
int32_t DspBufferLength(int32_t v) {
    if (v <= 0) return 0;
    if (v < 256) return 256;
    if (v > 2048) return 2048;
    return (v + 32) & ~63;  // nearest multiple of 64, a tie rounding up
}
int32_t DspNumBuffers(int32_t v) { return v <= 0 ? 0 : std::clamp(v, 2, 8); }
int32_t RtScale(int32_t v) {
    if (v <= 0 || v >= 100) return 100;
    return v < 50 ? 50 : v;
}
int32_t InitGraceMs(int32_t v) { return std::clamp(v, 0, 5000); }
int32_t InitTimeoutSec(int32_t v) { return std::clamp(v, 5, 300); }
int32_t BepInExTimeoutSec(int32_t v) { return std::clamp(v, 30, 600); }
int32_t PostWindowGraceMs(int32_t v) { return std::clamp(v, 0, 15000); }
int32_t NonNegative(int32_t v) { return v < 0 ? 0 : v; }
int32_t AbTestSec(int32_t v) { return v <= 0 ? 0 : std::clamp(v, 5, 300); }
}  // namespace Normalize
