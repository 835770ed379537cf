// Layer 9: the audio mixer's DSP buffer size. The game configures FMOD's
// mixer through its managed wrapper; the detour passes the configured buffer
// length and count instead of the game's, and logs each call.
#pragma once

#include <cstdint>

// The two values the game's call passes on.
struct DspBufferRequest {
    uint32_t length;
    int32_t count;
};

// What to pass for the game's request under the stored settings, each
// normalised again here whatever was stored (0 or less keeps the game's
// value).
DspBufferRequest dsp_buffer_override(DspBufferRequest requested, int32_t length_setting, int32_t count_setting);

// FMOD.System.setDSPBufferSize(uint bufferLength, int numBuffers) -> RESULT,
// an instance method: (this, length, count, method-info).
int32_t FMOD_System_setDSPBufferSize_Detour(void* self, uint32_t length, int32_t count, const void* method);
