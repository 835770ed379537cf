// The three things the log needs from the platform.
#pragma once

#include <cstdio>
#include <string>

// Opens `path` in text mode "w" (created or truncated); null on failure.
FILE* OpenLogStream(const std::u16string& path);
// The system's handle (or descriptor) under an open stream.
void* SystemHandleOf(FILE* stream);
// Gives the processor to other threads for a moment (a wait's poll step).
void PauseBriefly();
// Local wall-clock time of day.
void LocalClock(unsigned& hour, unsigned& minute, unsigned& second, unsigned& millisecond);
