// Every trampoline this process has handed out, kept for the life of the
// process.  A hook created again on the same target, whose prologue still
// holds the bytes the trampoline copied, gets the same trampoline back, so a
// pointer stored from an earlier engine session stays valid and correct.
#pragma once

#include <cstddef>
#include <cstdint>

#include "trampoline_builder.h"

namespace hookengine {

struct TrampolineRecord {
  uint64_t target = 0;
  uint8_t* slot = nullptr;      // trampoline code; the relay follows it
  uint8_t patch_len = 0;        // prologue bytes the trampoline stands for
  uint8_t prologue[kMaxCopy] = {};
  Trampoline layout;            // instruction boundaries and size
};

// The record for `target` that covers the same `patch_len` bytes, equal to
// `current` (the target's bytes as they are now), or null.
const TrampolineRecord* FindReusableTrampoline(uint64_t target, const uint8_t* current, size_t patch_len);

void RememberTrampoline(const TrampolineRecord& record);

}  // namespace hookengine
