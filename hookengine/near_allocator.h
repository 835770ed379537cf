// Executable slots for trampolines and relays, placed near their targets.
//
// Memory is taken from the system in blocks at allocation granularity and is
// never given back: a trampoline must stay callable for the life of the
// process (a detour may still be running when the hooks are torn down).
#pragma once

#include <cstddef>
#include <cstdint>

namespace hookengine {

inline constexpr size_t kSlotSize = 128;
inline constexpr size_t kBlockSize = 0x10000;
// Within a slot: trampoline code first, then the relay, whose 8-byte address
// field lands on an 8-byte boundary so that it can be replaced atomically.
inline constexpr size_t kRelayOffset = 114;

// A slot whose every byte lies within [lo, hi + kBlockSize); `hint` guides
// the search for new blocks.  Null when no such memory can be had.
uint8_t* AllocateSlot(uint64_t lo, uint64_t hi, uint64_t hint);

// Gives back a slot that was never handed out.
void ReturnUnusedSlot(uint8_t* slot);

}  // namespace hookengine
