// Relocation of a function's first instructions into a trampoline.
//
// Planning decodes the prologue and decides which bytes move; emitting writes
// the moved instructions for a given trampoline address so that running the
// trampoline behaves like running the original bytes and then continuing in
// the function.  Both steps are pure (no memory is touched but the buffers
// passed in), so they are tested natively.
#pragma once

#include <cstddef>
#include <cstdint>

#include "x86_decoder.h"

namespace hookengine {

inline constexpr size_t kPatchSize = 5;         // jmp rel32 written at the target
inline constexpr size_t kMaxCopy = 32;          // prologue bytes a trampoline may take over
inline constexpr size_t kScanLimit = 64;        // how far back-branches into the copy are looked for
inline constexpr size_t kTrampolineCapacity = 112;
inline constexpr size_t kMaxReadAhead = kScanLimit + 16;  // bytes planning may read

enum class BuildStatus {
  kOk,
  kUnsupported,  // the prologue cannot be relocated exactly
  kOutOfRange,   // a RIP-relative operand cannot reach its data from this address
  kTooLarge,     // the relocated code does not fit a trampoline
};

struct CopiedInsn {
  uint8_t offset;       // from the target
  Insn insn;
  bool internal;        // relative branch whose destination lies in the copy
  uint64_t destination; // absolute branch destination or RIP-relative operand address
};

struct ProloguePlan {
  uint64_t target = 0;
  uint8_t copy_len = 0;   // bytes of whole instructions moved into the trampoline
  uint8_t patch_len = 0;  // bytes the patch covers (copy plus trailing padding)
  bool ends_flow = false; // the last moved instruction never falls through
  uint8_t count = 0;
  CopiedInsn insns[kMaxCopy];
};

struct Trampoline {
  uint8_t code[kTrampolineCapacity];
  uint8_t size = 0;
  // Instruction boundaries: the moved instruction at target + src[i] starts at
  // trampoline + dst[i].
  uint8_t boundary_count = 0;
  uint8_t src[kMaxCopy];
  uint8_t dst[kMaxCopy];
};

// Decodes the prologue at `code` (the bytes at address `target`, `readable`
// of them may be read).
BuildStatus PlanPrologue(const uint8_t* code, size_t readable, uint64_t target, ProloguePlan* plan);

// Emits the trampoline for address `at`.  `code` is the same prologue.
BuildStatus EmitTrampoline(const ProloguePlan& plan, const uint8_t* code, uint64_t at, Trampoline* out);

// Range [*lo, *hi] of start addresses for a block of `block_size` bytes from
// which both the target and every RIP-relative operand are within rel32
// reach.  False when no such range exists.
bool PlacementWindow(const ProloguePlan& plan, uint64_t block_size, uint64_t* lo, uint64_t* hi);

// True when `to` can be reached with a rel32 from an instruction ending at `from_end`.
bool FitsRel32(uint64_t from_end, uint64_t to);

// jmp rel32 from `from` to `to` (caller checked FitsRel32(from + 5, to)).
void EncodeJmpRel32(uint64_t from, uint64_t to, uint8_t out[kPatchSize]);

// jmp [rip+0]; dq destination -- the 14-byte absolute jump used as relay.
inline constexpr size_t kAbsJmpSize = 14;
void EncodeAbsJmp(uint64_t destination, uint8_t out[kAbsJmpSize]);

}  // namespace hookengine
