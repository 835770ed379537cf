// The start-up thread: configuration, checks, the waits for the game, then
// the hand-over to target resolution and hook installation.
#pragma once

#include <cstdint>

void InitThreadMain();

// Sleeps in 50 ms slices; false as soon as a stop was requested.
bool StopAwareSleep(uint32_t ms);
