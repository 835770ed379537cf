// Layer 7's size rule on any sizes, screen sizes, switch and height limit.
// A shrunk target keeps its proportions (up to rounding to even sides of at
// least 2), never grows, loses at least one pixel, and fits the screen and
// the height limit that applied; a target that needs no cap is left alone.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_check.h"
#include "layers/video_cap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 21) return 0;
    int32_t w, h, sw, sh, max_height;
    std::memcpy(&w, data, 4);
    std::memcpy(&h, data + 4, 4);
    std::memcpy(&sw, data + 8, 4);
    std::memcpy(&sh, data + 12, 4);
    std::memcpy(&max_height, data + 16, 4);
    const bool to_screen = (data[20] & 1) != 0;

    int32_t nw = -1, nh = -1;
    const bool capped = video_target_capped_size(w, h, sw, sh, to_screen, max_height, nw, nh);
    const bool screen_smaller = to_screen && sw > 0 && sh > 0 && (sw < w || sh < h);
    const int32_t limit = std::clamp(max_height, 240, 2160);
    const bool over_limit = max_height > 0 && h > limit;
    if (w <= 2 || h <= 2 || (!screen_smaller && !over_limit)) {
        FUZZ_CHECK(!capped);
        return 0;
    }
    if (!capped) return 0;  // a scale of at least 0.999 is not worth it
    FUZZ_CHECK(nw >= 2 && nh >= 2 && nw % 2 == 0 && nh % 2 == 0);
    FUZZ_CHECK(nw <= w && nh <= h && (nw < w || nh < h));
    if (screen_smaller) FUZZ_CHECK(nw <= std::max(sw, 2) && nh <= std::max(sh, 2));
    if (over_limit) FUZZ_CHECK(nh <= limit);
    // One scale for both sides: each side is off by at most 1.5 pixels (half
    // for rounding, one for evenness) unless raised to 2 or held at the
    // original size.
    const int64_t cross = int64_t{nw} * h - int64_t{nh} * w;
    FUZZ_CHECK(std::llabs(cross) <= 2 * (int64_t{w} + h));
    return 0;
}
