// Decoder cases chosen for the encodings real compiler output rarely shows
// (VEX, EVEX, XOP, 3DNow!, odd immediates, prefixes) and for the facts the
// relocation relies on.  Every length is also checked against Zydis.
#include <Zydis/Zydis.h>
#include <gtest/gtest.h>

#include <vector>

#include "x86_decoder.h"

namespace {

using hookengine::Branch;
using hookengine::DecodeInsn;
using hookengine::Flow;
using hookengine::Insn;

struct LengthCase {
  std::vector<uint8_t> bytes;
  unsigned length;  // 0: invalid
};

unsigned ZydisLength(const std::vector<uint8_t>& bytes) {
  ZydisDecoder dec;
  ZydisDecoderInit(&dec, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
  ZydisDecodedInstruction insn;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&dec, bytes.data(), bytes.size(), &insn, ops))) return 0;
  return insn.length;
}

TEST(Decoder, LengthsOfUnusualEncodings) {
  const std::vector<LengthCase> cases = {
      {{0x90}, 1},
      {{0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, 10},             // mov rax, imm64
      {{0xB8, 1, 2, 3, 4}, 5},                                // mov eax, imm32
      {{0x66, 0xB8, 1, 2}, 4},                                // mov ax, imm16
      {{0x66, 0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8}, 11},       // REX.W wins over 66
      {{0x48, 0xA1, 1, 2, 3, 4, 5, 6, 7, 8}, 10},             // mov rax, moffs64
      {{0x67, 0xA1, 1, 2, 3, 4}, 6},                          // mov eax, moffs32
      {{0xC8, 0x10, 0x00, 0x01}, 4},                          // enter
      {{0xC2, 0x08, 0x00}, 3},                                // ret imm16
      {{0x66, 0x68, 0x34, 0x12}, 4},                          // push imm16
      {{0x66, 0x81, 0xC0, 0x34, 0x12}, 5},                    // add ax, imm16
      {{0xF7, 0xC0, 1, 2, 3, 4}, 6},                          // test eax, imm32
      {{0xF7, 0xD0}, 2},                                      // not eax: no immediate
      {{0xF6, 0x05, 1, 2, 3, 4, 0x7F}, 7},                    // test byte [rip+d], imm8
      {{0x48, 0x69, 0x44, 0x24, 0x08, 1, 2, 3, 4}, 9},        // imul with SIB, disp8, imm32
      {{0x8B, 0x04, 0x25, 1, 2, 3, 4}, 7},                    // SIB without base: disp32
      {{0x8B, 0x84, 0x8D, 1, 2, 3, 4}, 7},                    // SIB + disp32
      {{0x66, 0x0F, 0x3A, 0x0F, 0xC1, 0x08}, 6},              // palignr imm8
      {{0x66, 0x0F, 0x38, 0x00, 0xC1}, 5},                    // pshufb
      {{0x0F, 0x0F, 0xC1, 0xB4}, 4},                          // 3DNow! pfmul
      {{0x0F, 0x20, 0x05}, 3},                                // mov rbp, cr0: mod ignored
      {{0x66, 0x0F, 0x78, 0xC0, 0x04, 0x08}, 6},              // extrq imm8, imm8
      {{0xC5, 0xF8, 0x77}, 3},                                // vzeroupper: no ModRM
      {{0xC5, 0xFD, 0x6F, 0x05, 1, 2, 3, 4}, 8},              // vmovdqa ymm0, [rip+d]
      {{0xC4, 0xE3, 0x7D, 0x18, 0xC1, 0x01}, 6},              // vinsertf128 imm8
      {{0xC4, 0xE2, 0x79, 0x18, 0x00}, 5},                    // vbroadcastss
      {{0xC5, 0xF9, 0x70, 0xC1, 0x1B}, 5},                    // vpshufd imm8 (map 1)
      {{0x62, 0xF1, 0x7C, 0x48, 0x10, 0x40, 0x01}, 7},        // vmovups zmm0, [rax+64]: disp8*N
      {{0x62, 0xF3, 0x7D, 0x48, 0x1B, 0xC1, 0x01}, 7},        // vextractf32x8 imm8
      {{0x62, 0xF5, 0x7C, 0x48, 0x58, 0xC1}, 6},              // vaddph (map 5)
      {{0x8F, 0xE8, 0x78, 0xC2, 0xC1, 0x05}, 6},              // XOP vprotb imm8 (map 8)
      {{0x8F, 0xEA, 0x78, 0x10, 0xC1, 1, 2, 3, 4}, 9},        // XOP bextr imm32 (map A)
      {{0x8F, 0xC0}, 2},                                      // pop rax
      {{0xF3, 0x0F, 0x1E, 0xFA}, 4},                          // endbr64
      {{0xF0, 0x48, 0x0F, 0xB1, 0x0D, 1, 2, 3, 4}, 9},        // lock cmpxchg [rip+d]
      {{0x66, 0x66, 0x2E, 0x0F, 0x1F, 0x84, 0, 0, 0, 0, 0}, 11},  // long nop
      {{0x0F, 0x85, 1, 2, 3, 4}, 6},                          // jnz rel32
      {{0x66, 0xE9, 1, 2, 3, 4}, 6},                          // jmp keeps rel32 with 66
      {{0xC7, 0xF8, 1, 2, 3, 4}, 6},                          // xbegin
      {{0x66, 0xC7, 0xF8, 1, 2}, 5},                          // xbegin rel16
      {{0x66, 0x48, 0xC7, 0xF8, 1, 2, 3, 4}, 8},              // xbegin: REX.W wins over 66
      {{0xF3, 0x0F, 0xA6, 0xC0}, 4},                          // montmul (VIA PadLock)
      {{0x0F, 0xA7, 0xC0}, 3},                                // xstore
      {{0x06}, 0},                                            // push es: not in 64-bit mode
      {{0xD6}, 0},                                            // salc
      {{0x8D, 0xC0}, 0},                                      // lea with a register source
      {{0xFF, 0xF8}, 0},                                      // FF /7
      {{0x66, 0xC5, 0xF8, 0x77}, 0},                          // VEX after 66
      {{0x48, 0x8B}, 0},                                      // truncated
      {std::vector<uint8_t>(15, 0x66), 0},                    // prefixes only
      {{0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x48, 0xB8, 1, 2, 3, 4, 5, 6, 7, 8},
       0},                                                    // more than 15 bytes
  };
  for (const LengthCase& c : cases) {
    Insn insn;
    const bool ok = DecodeInsn(c.bytes.data(), c.bytes.size(), &insn);
    const unsigned got = ok ? insn.length : 0;
    std::string hex;
    for (uint8_t b : c.bytes) hex += testing::PrintToString(static_cast<int>(b)) + " ";
    EXPECT_EQ(got, c.length) << hex;
    EXPECT_EQ(ZydisLength(c.bytes), c.length) << "reference disagrees with the table: " << hex;
  }
}

TEST(Decoder, ClassifiesWhatRelocationNeeds) {
  struct Expect {
    std::vector<uint8_t> bytes;
    Branch branch;
    Flow flow;
    bool rip;
    unsigned disp_offset, imm_offset, imm_size;
  };
  const std::vector<Expect> cases = {
      {{0x48, 0x8B, 0x05, 1, 2, 3, 4}, Branch::kNone, Flow::kNext, true, 3, 0, 0},
      {{0x48, 0x83, 0x3D, 1, 2, 3, 4, 9}, Branch::kNone, Flow::kNext, true, 3, 7, 1},
      {{0xFF, 0x25, 1, 2, 3, 4}, Branch::kNone, Flow::kEnds, true, 2, 0, 0},
      {{0xFF, 0xE0}, Branch::kNone, Flow::kEnds, false, 0, 0, 0},
      {{0x41, 0xFF, 0xE3}, Branch::kNone, Flow::kEnds, false, 0, 0, 0},
      {{0xFF, 0x15, 1, 2, 3, 4}, Branch::kNone, Flow::kNext, true, 2, 0, 0},
      {{0xE8, 1, 2, 3, 4}, Branch::kCall, Flow::kNext, false, 0, 1, 4},
      {{0xE9, 1, 2, 3, 4}, Branch::kJmp, Flow::kEnds, false, 0, 1, 4},
      {{0xEB, 0x10}, Branch::kJmp, Flow::kEnds, false, 0, 1, 1},
      {{0x3E, 0x74, 0x10}, Branch::kJcc, Flow::kNext, false, 0, 2, 1},
      {{0x0F, 0x8C, 1, 2, 3, 4}, Branch::kJcc, Flow::kNext, false, 0, 2, 4},
      {{0x67, 0xE3, 0x10}, Branch::kLoop, Flow::kNext, false, 0, 2, 1},
      {{0xE2, 0x10}, Branch::kLoop, Flow::kNext, false, 0, 1, 1},
      {{0xC3}, Branch::kNone, Flow::kEnds, false, 0, 0, 0},
      {{0xCC}, Branch::kNone, Flow::kEnds, false, 0, 0, 0},
      {{0x0F, 0x0B}, Branch::kNone, Flow::kEnds, false, 0, 0, 0},
      {{0xC4, 0xE2, 0x79, 0x18, 0x05, 1, 2, 3, 4}, Branch::kNone, Flow::kNext, true, 5, 0, 0},
  };
  for (const Expect& e : cases) {
    Insn insn;
    ASSERT_TRUE(DecodeInsn(e.bytes.data(), e.bytes.size(), &insn));
    EXPECT_EQ(insn.length, e.bytes.size());
    EXPECT_EQ(insn.branch, e.branch) << "opcode " << int(insn.opcode);
    EXPECT_EQ(insn.flow, e.flow) << "opcode " << int(insn.opcode);
    EXPECT_EQ(insn.rip_relative, e.rip) << "opcode " << int(insn.opcode);
    if (e.rip) {
      EXPECT_EQ(insn.disp_offset, e.disp_offset);
    }
    EXPECT_EQ(insn.imm_size, e.imm_size);
    if (e.imm_size) {
      EXPECT_EQ(insn.imm_offset, e.imm_offset);
    }
  }
}

TEST(Decoder, NeverReadsPastTheAvailableBytes) {
  // Every prefix of a long instruction is refused, the whole one accepted.
  const std::vector<uint8_t> full = {0x48, 0x81, 0x84, 0x24, 1, 2, 3, 4, 5, 6, 7, 8};
  for (size_t n = 0; n < full.size(); ++n) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + n);  // exact-size heap block for ASan
    Insn insn;
    EXPECT_FALSE(DecodeInsn(cut.data(), cut.size(), &insn)) << n;
  }
  Insn insn;
  EXPECT_TRUE(DecodeInsn(full.data(), full.size(), &insn));
}

}  // namespace
