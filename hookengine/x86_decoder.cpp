/*
 * Measures one x86 instruction in 64-bit mode and records where its displacement and immediate
 * lie, which the trampoline builder needs to move it and re-aim it. DecodeInsn reads the prefixes,
 * then picks a decoder by the first opcode byte. The readers share one Cursor, whose final
 * position becomes the length, so fields must be read in encoding order: prefixes, opcode, ModRM,
 * SIB, displacement, immediates. A false from a reader ends the decode, and the caller's Insn is
 * written only on success.
 */
#include "x86_decoder.h"

#include "x86_opcode_tables.h"

namespace hookengine {
namespace {

// The processor faults on anything longer, so a long run of prefixes is refused even when more
// bytes are readable.
constexpr size_t kMaxInsnLength = 15;

// Bounded reader over the instruction's bytes.
struct Cursor {
  const uint8_t* code;
  size_t limit;  // min(available, 15)
  size_t pos = 0;

  bool Next(uint8_t* byte) {
    if (pos >= limit) return false;
    *byte = code[pos++];
    return true;
  }
  bool Skip(size_t n) {
    // pos never exceeds limit, so the subtraction cannot wrap; a refused skip leaves pos
    // unchanged.
    if (n > limit - pos) return false;
    pos += n;
    return true;
  }
};

struct Prefixes {
  bool lock = false;
  bool rep = false;     // F2 or F3
  bool opsize = false;  // 66
  bool addr = false;    // 67
  bool rex = false;
  uint8_t rex_bits = 0;
  uint8_t last_mandatory = 0;  // last of 66/F2/F3
};

bool IsLegacyPrefix(uint8_t b) {
  switch (b) {
    case 0xF0: case 0xF2: case 0xF3: case 0x2E: case 0x36: case 0x3E:
    case 0x26: case 0x64: case 0x65: case 0x66: case 0x67:
      return true;
    default:
      return false;
  }
}

// Reads legacy prefixes and REX; leaves the cursor on the opcode byte.
bool ReadPrefixes(Cursor* c, Prefixes* p, uint8_t* opcode) {
  uint8_t b;
  for (;;) {
    if (!c->Next(&b)) return false;
    if (IsLegacyPrefix(b)) {
      // A REX prefix counts only directly before the opcode.
      p->rex = false;
      p->rex_bits = 0;
      if (b == 0xF0) p->lock = true;
      if (b == 0xF2 || b == 0xF3) { p->rep = true; p->last_mandatory = b; }
      // F2 and F3 outrank 66 when they select an opcode variant, so both 66 F2 and F2 66 leave F2
      // here.
      if (b == 0x66) { p->opsize = true; if (!p->rep) p->last_mandatory = b; }
      if (b == 0x67) p->addr = true;
      continue;
    }
    // The loop goes on after a REX because a legacy prefix behind it must still cancel it: 48 66
    // B8 ends with rex_bits 0 and opsize set, so that mov has a 2-byte immediate, not 8.
    if ((b & 0xF0) == 0x40) {
      p->rex = true;
      p->rex_bits = b & 0x0F;
      continue;
    }
    *opcode = b;
    return true;
  }
}

// Reads ModRM, SIB and displacement.  `force_register` treats the operand as
// a register whatever the mod field says (mov to/from control registers).
bool ReadModrm(Cursor* c, bool force_register, Insn* insn) {
  uint8_t modrm;
  if (!c->Next(&modrm)) return false;
  insn->has_modrm = true;
  insn->modrm = modrm;
  const uint8_t mod = modrm >> 6;
  const uint8_t rm = modrm & 7;
  if (mod == 3 || force_register) return true;
  uint8_t disp = 0;
  if (rm == 4) {
    uint8_t sib;
    if (!c->Next(&sib)) return false;
    // Base 5 with mod 0 means a disp32 and no base register. In 8B 04 25 the address is absolute,
    // so it is not marked RIP-relative and can move unchanged.
    if (mod == 0 && (sib & 7) == 5) disp = 4;
  }
  // REX.B plays no part in this test, as in the processor. 8B 05 gives disp_offset 2, disp_size 4
  // and length 6.
  if (mod == 0 && rm == 5) {
    disp = 4;
    insn->rip_relative = true;
  }
  // EVEX scales this displacement, but it still takes one byte.
  if (mod == 1) disp = 1;
  if (mod == 2) disp = 4;
  if (disp != 0) {
    insn->disp_offset = static_cast<uint8_t>(c->pos);
    insn->disp_size = disp;
    if (!c->Skip(disp)) return false;
  }
  return true;
}

bool ReadImm(Cursor* c, uint8_t size, Insn* insn) {
  if (size == 0) return true;
  // Only the first immediate gets an offset; a second one follows it directly. For a relative
  // branch this field is the branch displacement, which ReferencedAddress reads through
  // imm_offset.
  if (insn->imm_size == 0) {
    insn->imm_offset = static_cast<uint8_t>(c->pos);
    insn->imm_size = size;
  } else {
    insn->imm2_size = size;
  }
  return c->Skip(size);
}

// REX.W overrides 66, yet the immediate stays at 4 bytes, which the processor sign-extends.
uint8_t OperandSizeImm(const Insn& insn) {  // iz
  return (insn.opsize16 && !insn.rex_w) ? 2 : 4;
}

// One-byte map opcodes whose validity or immediate depends on ModRM.reg.
bool DecodeOneByteGroup(Cursor* c, uint8_t op, Insn* insn) {
  if (!ReadModrm(c, false, insn)) return false;
  const uint8_t reg = (insn->modrm >> 3) & 7;
  const bool mem = (insn->modrm >> 6) != 3;
  switch (op) {
    case 0x8F:  // pop r/m (XOP was told apart before)
      return reg == 0;
    case 0xC6:
    case 0xC7:
      if (reg == 0) return ReadImm(c, op == 0xC6 ? 1 : OperandSizeImm(*insn), insn);
      // F8 is mod 3, reg 7, rm 0: xabort under C6, xbegin under C7.
      if (insn->modrm != 0xF8) return false;
      if (op == 0xC6) return ReadImm(c, 1, insn);  // xabort imm8
      // The immediate is a relative abort address, so this counts as a branch; Relocatable then
      // refuses it.
      insn->branch = Branch::kXbegin;
      return ReadImm(c, OperandSizeImm(*insn), insn);  // rel16 only with 66 and no REX.W
    case 0xF6:
    case 0xF7:
      // Only test (reg 0 and 1) has an immediate: F7 C0 is 6 bytes long, F7 D8 (neg eax) is 2.
      if (reg > 1) return true;
      return ReadImm(c, op == 0xF6 ? 1 : OperandSizeImm(*insn), insn);
    case 0xFE:
      return reg <= 1;
    case 0xFF:
      if (reg == 7) return false;
      // Far calls and jumps take their pointer from memory only.
      if ((reg == 3 || reg == 5) && !mem) return false;
      // Indirect jumps end the flow but set no branch, since no relative destination is encoded in
      // them.
      if (reg == 4 || reg == 5) insn->flow = Flow::kEnds;
      return true;
    default:
      return true;
  }
}

// Applies one table character.  `escape` handling is left to the caller.
bool DecodeByKind(Cursor* c, char kind, Insn* insn) {
  switch (kind) {
    case '.': return true;
    case 'm': return ReadModrm(c, false, insn);
    case 'f': return ReadModrm(c, true, insn);
    case 'b': return ReadModrm(c, false, insn) && ReadImm(c, 1, insn);
    case 'z': return ReadModrm(c, false, insn) && ReadImm(c, OperandSizeImm(*insn), insn);
    // The trailing byte is the 3DNow! operation code, read as an immediate to get the length
    // right.
    case '3': return ReadModrm(c, false, insn) && ReadImm(c, 1, insn);
    case 'i': return ReadImm(c, 1, insn);
    case 'w': return ReadImm(c, 2, insn);
    case 'Z': return ReadImm(c, OperandSizeImm(*insn), insn);
    case 'V': return ReadImm(c, insn->rex_w ? 8 : OperandSizeImm(*insn), insn);
    // An absolute address, so it needs no re-aiming; 67 shortens it to 4 bytes.
    case 'O': return ReadImm(c, insn->addr32 ? 4 : 8, insn);
    case 'E': return ReadImm(c, 2, insn) && ReadImm(c, 1, insn);
    case 'r': return ReadImm(c, 1, insn);
    // Near branches take rel32 in 64-bit mode; the operand-size prefix does
    // not shorten them on Intel processors.
    case 'R': return ReadImm(c, 4, insn);
    default: return false;
  }
}

// Branch and flow are independent: E8 is a branch that falls through, C3 ends the flow without a
// relative destination, and E9 does both.
void ClassifyOneByte(uint8_t op, Insn* insn) {
  if (op >= 0x70 && op <= 0x7F) insn->branch = Branch::kJcc;
  if (op >= 0xE0 && op <= 0xE3) insn->branch = Branch::kLoop;
  if (op == 0xE8) insn->branch = Branch::kCall;
  if (op == 0xE9 || op == 0xEB) insn->branch = Branch::kJmp;
  switch (op) {
    case 0xC2: case 0xC3: case 0xCA: case 0xCB: case 0xCC: case 0xCF:
    case 0xE9: case 0xEB: case 0xF4:
      insn->flow = Flow::kEnds;
      break;
    default:
      break;
  }
}

void ClassifyTwoByte(uint8_t op, Insn* insn) {
  if (op >= 0x80 && op <= 0x8F) insn->branch = Branch::kJcc;
  if (op == 0x0B || op == 0xB9 || op == 0xFF) insn->flow = Flow::kEnds;  // ud2, ud1, ud0
}

bool DecodeTwoByte(Cursor* c, const Prefixes& p, Insn* insn) {
  uint8_t op;
  if (!c->Next(&op)) return false;
  insn->opcode_offset = static_cast<uint8_t>(c->pos - 1);
  insn->opcode = op;
  insn->map = 1;
  // These two maps need no table for the length: ModRM is read for each opcode, and 3A adds one
  // immediate byte.
  if (op == 0x38 || op == 0x3A) {
    uint8_t op3;
    if (!c->Next(&op3)) return false;
    insn->opcode_offset = static_cast<uint8_t>(c->pos - 1);
    insn->opcode = op3;
    insn->map = op == 0x38 ? 2 : 3;
    if (!ReadModrm(c, false, insn)) return false;
    return ReadImm(c, op == 0x3A ? 1 : 0, insn);
  }
  const char kind = tables::kTwoByte[op];
  if (kind == 'x' || kind == 'X') return false;
  if (kind == '3') insn->encoding = Encoding::k3DNow;
  ClassifyTwoByte(op, insn);
  if (kind == 'g') {  // 0F 78
    if (!ReadModrm(c, false, insn)) return false;
    // With 66 or F2 this is extrq or insertq with two immediate bytes, so 66 0F 78 C1 08 04 is 6
    // bytes long; without them it is vmread.
    if (p.last_mandatory == 0x66 || p.last_mandatory == 0xF2) {
      return ReadImm(c, 1, insn) && ReadImm(c, 1, insn);
    }
    return true;
  }
  return DecodeByKind(c, kind, insn);
}

// Immediate of a VEX/EVEX/XOP instruction, by map and opcode.
uint8_t VexImmSize(Encoding enc, uint8_t map, uint8_t op) {
  if (enc == Encoding::kXop) return map == 8 ? 1 : (map == 0xA ? 4 : 0);
  if (map == 1) return tables::kVexMap1[op] == 'b' ? 1 : 0;
  if (map == 3) return 1;
  return 0;
}

// VEX (C4/C5), EVEX (62) and XOP (8F) all follow the same shape:
// payload bytes, opcode, ModRM (always but for vzeroupper/vzeroall), imm.
bool DecodeVexFamily(Cursor* c, const Prefixes& p, uint8_t lead, Insn* insn) {
  // Legacy 66/F2/F3, LOCK and REX are not allowed in front of these.
  if (p.opsize || p.rep || p.lock || p.rex) return false;
  uint8_t b1, b2 = 0, b3 = 0;
  if (!c->Next(&b1)) return false;
  uint8_t map;
  Encoding enc;
  // The two-byte form has no map or W field, so map 1 is implied.
  if (lead == 0xC5) {
    enc = Encoding::kVex;
    map = 1;
  } else if (lead == 0xC4) {
    enc = Encoding::kVex;
    if (!c->Next(&b2)) return false;
    map = b1 & 0x1F;
    if (map < 1 || map > 3) return false;
    insn->rex_w = (b2 & 0x80) != 0;
  } else if (lead == 0x8F) {
    enc = Encoding::kXop;
    if (!c->Next(&b2)) return false;
    map = b1 & 0x1F;
    if (map < 8 || map > 0xA) return false;
    insn->rex_w = (b2 & 0x80) != 0;
  } else {  // 62
    enc = Encoding::kEvex;
    if (!c->Next(&b2) || !c->Next(&b3)) return false;
    map = b1 & 0x07;
    // This bit and the next one tested have fixed values in the encoding; a mismatch is refused
    // instead of being given a length.
    if ((b1 & 0x08) != 0) return false;
    if ((b2 & 0x04) == 0) return false;
    if (map == 0 || map == 4 || map == 7) return false;
    insn->rex_w = (b2 & 0x80) != 0;
  }
  insn->encoding = enc;
  insn->map = map;
  uint8_t op;
  if (!c->Next(&op)) return false;
  insn->opcode_offset = static_cast<uint8_t>(c->pos - 1);
  insn->opcode = op;
  // C5 F8 77 (vzeroupper) ends at its opcode, with length 3; reading a ModRM would swallow the
  // next instruction's first byte.
  const bool no_modrm = enc == Encoding::kVex && map == 1 && op == 0x77;
  if (!no_modrm && !ReadModrm(c, false, insn)) return false;
  return ReadImm(c, VexImmSize(enc, map, op), insn);
}

}  // namespace

bool DecodeInsn(const uint8_t* code, size_t available, Insn* out) {
  Insn insn;
  Cursor c{code, available < kMaxInsnLength ? available : kMaxInsnLength};
  Prefixes p;
  uint8_t op;
  if (!ReadPrefixes(&c, &p, &op)) return false;
  insn.rex_w = (p.rex_bits & 0x8) != 0;
  insn.opsize16 = p.opsize;
  insn.addr32 = p.addr;
  insn.opcode_offset = static_cast<uint8_t>(c.pos - 1);
  insn.opcode = op;

  bool ok;
  const char kind = tables::kOneByte[op];
  if (op == 0x0F) {
    ok = DecodeTwoByte(&c, p, &insn);
  } else if (op == 0xC4 || op == 0xC5 || op == 0x62) {
    ok = DecodeVexFamily(&c, p, op, &insn);
  } else if (op == 0x8F && c.pos < c.limit && (code[c.pos] & 0x1F) >= 8) {
    ok = DecodeVexFamily(&c, p, op, &insn);
  } else if (kind == 'x') {
    ok = false;
  } else if (kind == 'g') {
    ok = DecodeOneByteGroup(&c, op, &insn);
  } else {
    ClassifyOneByte(op, &insn);
    ok = DecodeByKind(&c, kind, &insn);
    if (ok && op == 0x8D && (insn.modrm >> 6) == 3) ok = false;  // lea needs memory
  }
  if (!ok) return false;
  insn.length = static_cast<uint8_t>(c.pos);
  *out = insn;
  return true;
}

}  // namespace hookengine
