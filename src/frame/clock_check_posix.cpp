// Native builds read a monotonic clock: nothing to check. A file of its own,
// so that tests with a fake clock still link it.
#include "frame/clock.h"

ClockCheck CheckFrameClock() { return ClockCheck::kNotJudged; }
