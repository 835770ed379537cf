// Which Layer does what at the frame monitor's frame boundaries, in the
// order the frame monitor runs it. A Layer with per-frame work adds its row
// here, as it adds its hooks to the hook table.
#include "layers/display_cache.h"
#include "frame/frame_work.h"
#include "layers/visual_batch.h"

namespace {

constexpr FrameWork kRows[] = {
    // Layer 3: the screen size (and, when due, the native size) is read once
    // per update, so the update's own getters are answered from the cache.
    {.before_update = refresh_display_metrics},
    // Layer 5: the frame's collapsed writes reach the engine at its end.
    {.frame_end = visual_batch_frame_end, .frame_abort = visual_batch_frame_abort},
};

}  // namespace

const FrameWorkTable kFrameWork{kRows, sizeof kRows / sizeof kRows[0]};
