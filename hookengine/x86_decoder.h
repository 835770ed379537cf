// Length decoder for x86-64 machine code.
//
// It decodes exactly as much as the hooking engine needs: how long every
// instruction is, where its displacement and immediate sit, whether it
// addresses memory relative to RIP and whether it is a relative branch or ends
// the flow of control.  Portable: no Win32 dependency.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hookengine {

enum class Encoding : uint8_t { kLegacy, kVex, kEvex, kXop, k3DNow };

enum class Branch : uint8_t {
  kNone,
  kJmp,     // E9 rel32, EB rel8
  kCall,    // E8 rel32
  kJcc,     // 70-7F rel8, 0F 80-8F rel32
  kLoop,    // E0-E3: loopne, loope, loop, jrcxz (rel8 only)
  kXbegin,  // C7 F8: transactional abort target
};

// How control leaves the instruction.
enum class Flow : uint8_t {
  kNext,      // falls through to the next instruction
  kEnds,      // never falls through: ret, int3, ud2, hlt, unconditional jump
};

struct Insn {
  uint8_t length = 0;
  Encoding encoding = Encoding::kLegacy;
  uint8_t map = 0;        // 0: one-byte, 1: 0F, 2: 0F 38, 3: 0F 3A, or the VEX/EVEX/XOP map
  uint8_t opcode = 0;
  uint8_t opcode_offset = 0;
  bool has_modrm = false;
  uint8_t modrm = 0;
  uint8_t disp_offset = 0;  // valid when disp_size != 0
  uint8_t disp_size = 0;
  uint8_t imm_offset = 0;   // first immediate (or the branch displacement)
  uint8_t imm_size = 0;
  uint8_t imm2_size = 0;    // second immediate (enter, extrq, insertq)
  bool rex_w = false;
  bool opsize16 = false;    // 66 prefix
  bool addr32 = false;      // 67 prefix
  bool rip_relative = false;  // [rip + disp32] memory operand (64-bit addressing)
  Branch branch = Branch::kNone;
  Flow flow = Flow::kNext;
};

// Decodes the instruction at code[0] in 64-bit mode, reading at most
// `available` bytes (and never more than 15).  Returns false for an invalid or
// undefined encoding, one longer than 15 bytes, or one extending past
// `available`.
bool DecodeInsn(const uint8_t* code, size_t available, Insn* out);

}  // namespace hookengine
