#include "trampoline_builder.h"

#include <cstring>

namespace hookengine {
namespace {

bool IsPadding(uint8_t b) { return b == 0xCC || b == 0x90; }

int64_t SignedImm(const uint8_t* p, uint8_t size) {
  switch (size) {
    case 1: return static_cast<int8_t>(p[0]);
    case 2: { int16_t v; std::memcpy(&v, p, 2); return v; }
    case 4: { int32_t v; std::memcpy(&v, p, 4); return v; }
    default: return 0;
  }
}

// Absolute address a RIP-relative operand or relative branch refers to.
uint64_t ReferencedAddress(const uint8_t* insn_bytes, uint64_t insn_addr, const Insn& insn) {
  const uint64_t end = insn_addr + insn.length;
  if (insn.branch != Branch::kNone) {
    return end + static_cast<uint64_t>(SignedImm(insn_bytes + insn.imm_offset, insn.imm_size));
  }
  return end + static_cast<uint64_t>(SignedImm(insn_bytes + insn.disp_offset, 4));
}

bool IsBranchBack(const Insn& insn, uint64_t dest, uint64_t target, uint64_t copy_end) {
  if (insn.branch == Branch::kNone || insn.branch == Branch::kXbegin) return false;
  // A call of the function's own entry is a recursive call that should go
  // through the hook; any other branch into the copy must stay inside it.
  const uint64_t lo = insn.branch == Branch::kCall ? target + 1 : target;
  return dest >= lo && dest < copy_end;
}

// Instructions the relocation cannot reproduce exactly.
bool Relocatable(const Insn& insn) {
  if (insn.rip_relative && insn.addr32) return false;  // EIP-relative
  if (insn.branch == Branch::kXbegin) return false;
  // 66-prefixed near branches truncate RIP on some processors.
  if (insn.branch != Branch::kNone && insn.opsize16) return false;
  return true;
}

// Grows the copy while a later instruction of the function branches back
// into it; such a branch would otherwise land inside the patch.
BuildStatus ExtendForBranchesBack(const uint8_t* code, size_t readable, ProloguePlan* plan) {
  Insn scanned[kScanLimit];
  uint8_t offsets[kScanLimit];
  size_t n = 0;
  size_t pos = plan->copy_len;
  const size_t limit = readable < kScanLimit ? readable : kScanLimit;
  while (pos < limit && n < kScanLimit) {
    Insn insn;
    if (!DecodeInsn(code + pos, limit - pos, &insn)) break;
    scanned[n] = insn;
    offsets[n] = static_cast<uint8_t>(pos);
    ++n;
    pos += insn.length;
    if (insn.flow == Flow::kEnds) break;
  }
  size_t copy_end = plan->copy_len;
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t i = 0; i < n; ++i) {
      const size_t end = offsets[i] + scanned[i].length;
      if (end <= copy_end || scanned[i].branch == Branch::kNone) continue;
      const uint64_t dest = ReferencedAddress(code + offsets[i], plan->target + offsets[i], scanned[i]);
      if (IsBranchBack(scanned[i], dest, plan->target, plan->target + copy_end)) {
        copy_end = end;
        grew = true;
      }
    }
  }
  if (copy_end > kMaxCopy) return BuildStatus::kUnsupported;
  // Take over the scanned instructions up to the new end.
  for (size_t i = 0; i < n && offsets[i] < copy_end; ++i) {
    if (!Relocatable(scanned[i])) return BuildStatus::kUnsupported;
    CopiedInsn& c = plan->insns[plan->count++];
    c.offset = offsets[i];
    c.insn = scanned[i];
    plan->ends_flow = scanned[i].flow == Flow::kEnds;
  }
  plan->copy_len = static_cast<uint8_t>(copy_end);
  return BuildStatus::kOk;
}

// Marks branches that stay inside the copy and checks they land on
// instruction starts.
BuildStatus ResolveDestinations(const uint8_t* code, ProloguePlan* plan) {
  const uint64_t copy_end = plan->target + plan->copy_len;
  const uint64_t patch_end = plan->target + plan->patch_len;
  for (size_t i = 0; i < plan->count; ++i) {
    CopiedInsn& c = plan->insns[i];
    if (c.insn.branch == Branch::kNone && !c.insn.rip_relative) continue;
    c.destination = ReferencedAddress(code + c.offset, plan->target + c.offset, c.insn);
    c.internal = IsBranchBack(c.insn, c.destination, plan->target, copy_end);
    if (!c.internal) {
      // The padding after a short copy is overwritten by the patch; a branch
      // into it would run the jump's bytes.
      if (c.insn.branch != Branch::kNone && c.destination >= copy_end && c.destination < patch_end) {
        return BuildStatus::kUnsupported;
      }
      continue;
    }
    bool on_boundary = false;
    for (size_t j = 0; j < plan->count; ++j) {
      on_boundary |= plan->target + plan->insns[j].offset == c.destination;
    }
    if (!on_boundary) return BuildStatus::kUnsupported;
  }
  return BuildStatus::kOk;
}

// Output buffer with a capacity check on every write.
struct Writer {
  uint8_t* out;
  size_t capacity;
  size_t size = 0;
  bool overflow = false;

  void Bytes(const void* p, size_t n) {
    if (overflow || n > capacity - size) { overflow = true; return; }
    std::memcpy(out + size, p, n);
    size += n;
  }
  void Byte(uint8_t b) { Bytes(&b, 1); }
  void U32(uint32_t v) { Bytes(&v, 4); }
  void U64(uint64_t v) { Bytes(&v, 8); }
};

struct Fixup {
  uint8_t field;        // offset of a rel32 in the trampoline
  uint8_t src_offset;   // moved instruction it must reach
};

void AbsJmp(Writer* w, uint64_t dest) {
  const uint8_t jmp[6] = {0xFF, 0x25, 0, 0, 0, 0};
  w->Bytes(jmp, 6);
  w->U64(dest);
}

uint32_t Rel32(uint64_t from_end, uint64_t to) {
  return static_cast<uint32_t>(to - from_end);
}

// Emits a relative branch.  Internal branches get a rel32 field that is filled
// once every moved instruction's new offset is known.
void EmitBranch(const CopiedInsn& c, const uint8_t* bytes, uint64_t target, uint64_t at,
                Writer* w, Fixup* fixups, size_t* fixup_count) {
  const Insn& insn = c.insn;
  auto here = [&] { return at + w->size; };
  switch (insn.branch) {
    case Branch::kJmp:
      if (c.internal || FitsRel32(here() + 5, c.destination)) {
        w->Byte(0xE9);
      } else {
        AbsJmp(w, c.destination);
        return;
      }
      break;
    case Branch::kCall:
      if (FitsRel32(here() + 5, c.destination)) {
        w->Byte(0xE8);
      } else {
        // call [rip+2]; jmp +8; dq destination
        const uint8_t seq[8] = {0xFF, 0x15, 0x02, 0, 0, 0, 0xEB, 0x08};
        w->Bytes(seq, 8);
        w->U64(c.destination);
        return;
      }
      break;
    case Branch::kJcc: {
      const uint8_t cc = insn.opcode & 0x0F;
      if (c.internal || FitsRel32(here() + 6, c.destination)) {
        w->Byte(0x0F);
        w->Byte(static_cast<uint8_t>(0x80 | cc));
      } else {
        // Inverted condition skips the absolute jump.
        w->Byte(static_cast<uint8_t>(0x70 | (cc ^ 1)));
        w->Byte(kAbsJmpSize);
        AbsJmp(w, c.destination);
        return;
      }
      break;
    }
    case Branch::kLoop: {
      // loop/jrcxz keep their prefixes (67 selects ECX) and reach a jump:
      // op +2; jmp +N; <jump to destination>
      w->Bytes(bytes, insn.imm_offset);
      w->Byte(0x02);
      if (c.internal || FitsRel32(here() + 2 + 5, c.destination)) {
        w->Byte(0xEB);
        w->Byte(0x05);
        w->Byte(0xE9);
      } else {
        w->Byte(0xEB);
        w->Byte(kAbsJmpSize);
        AbsJmp(w, c.destination);
        return;
      }
      break;
    }
    default:
      return;
  }
  // A rel32 field follows.
  if (c.internal) {
    fixups[(*fixup_count)++] =
        Fixup{static_cast<uint8_t>(w->size), static_cast<uint8_t>(c.destination - target)};
    w->U32(0);
  } else {
    w->U32(Rel32(here() + 4, c.destination));
  }
}

}  // namespace

bool FitsRel32(uint64_t from_end, uint64_t to) {
  const int64_t d = static_cast<int64_t>(to - from_end);
  return d >= INT32_MIN && d <= INT32_MAX;
}

void EncodeJmpRel32(uint64_t from, uint64_t to, uint8_t out[kPatchSize]) {
  out[0] = 0xE9;
  const uint32_t rel = Rel32(from + kPatchSize, to);
  std::memcpy(out + 1, &rel, 4);
}

void EncodeAbsJmp(uint64_t destination, uint8_t out[kAbsJmpSize]) {
  const uint8_t jmp[6] = {0xFF, 0x25, 0, 0, 0, 0};
  std::memcpy(out, jmp, 6);
  std::memcpy(out + 6, &destination, 8);
}

BuildStatus PlanPrologue(const uint8_t* code, size_t readable, uint64_t target, ProloguePlan* plan) {
  *plan = ProloguePlan{};
  plan->target = target;
  if (readable > kMaxReadAhead) readable = kMaxReadAhead;
  size_t pos = 0;
  while (pos < kPatchSize) {
    Insn insn;
    if (!DecodeInsn(code + pos, readable - pos, &insn)) return BuildStatus::kUnsupported;
    if (!Relocatable(insn)) return BuildStatus::kUnsupported;
    CopiedInsn& c = plan->insns[plan->count++];
    c.offset = static_cast<uint8_t>(pos);
    c.insn = insn;
    pos += insn.length;
    if (insn.flow == Flow::kEnds) {
      plan->ends_flow = true;
      break;
    }
  }
  plan->copy_len = static_cast<uint8_t>(pos);
  if (plan->ends_flow) {
    // The code ends before the patch does: the rest must be padding, never
    // the start of the next function.
    if (readable < kPatchSize) return BuildStatus::kUnsupported;
    for (size_t i = pos; i < kPatchSize; ++i) {
      if (!IsPadding(code[i])) return BuildStatus::kUnsupported;
    }
  } else {
    const BuildStatus s = ExtendForBranchesBack(code, readable, plan);
    if (s != BuildStatus::kOk) return s;
  }
  plan->patch_len = static_cast<uint8_t>(plan->copy_len > kPatchSize ? plan->copy_len : kPatchSize);
  return ResolveDestinations(code, plan);
}

BuildStatus EmitTrampoline(const ProloguePlan& plan, const uint8_t* code, uint64_t at, Trampoline* out) {
  *out = Trampoline{};
  Writer w{out->code, kTrampolineCapacity};
  Fixup fixups[kMaxCopy];
  size_t fixup_count = 0;
  for (size_t i = 0; i < plan.count; ++i) {
    const CopiedInsn& c = plan.insns[i];
    const uint8_t* bytes = code + c.offset;
    out->src[out->boundary_count] = c.offset;
    out->dst[out->boundary_count] = static_cast<uint8_t>(w.size);
    ++out->boundary_count;
    if (c.insn.branch != Branch::kNone) {
      EmitBranch(c, bytes, plan.target, at, &w, fixups, &fixup_count);
    } else if (c.insn.rip_relative) {
      const uint64_t end = at + w.size + c.insn.length;
      if (!FitsRel32(end, c.destination)) return BuildStatus::kOutOfRange;
      const size_t start = w.size;
      w.Bytes(bytes, c.insn.length);
      if (!w.overflow) {
        const uint32_t disp = Rel32(end, c.destination);
        std::memcpy(out->code + start + c.insn.disp_offset, &disp, 4);
      }
    } else {
      w.Bytes(bytes, c.insn.length);
    }
  }
  if (!plan.ends_flow) {
    const uint64_t back = plan.target + plan.copy_len;
    if (FitsRel32(at + w.size + 5, back)) {
      w.Byte(0xE9);
      w.U32(Rel32(at + w.size + 4, back));
    } else {
      AbsJmp(&w, back);
    }
  }
  if (w.overflow) return BuildStatus::kTooLarge;
  // Internal branches: the destination's new offset is now known.
  for (size_t f = 0; f < fixup_count; ++f) {
    for (size_t b = 0; b < out->boundary_count; ++b) {
      if (out->src[b] != fixups[f].src_offset) continue;
      const uint32_t rel = static_cast<uint32_t>(out->dst[b]) - (fixups[f].field + 4u);
      std::memcpy(out->code + fixups[f].field, &rel, 4);
    }
  }
  out->size = static_cast<uint8_t>(w.size);
  return BuildStatus::kOk;
}

bool PlacementWindow(const ProloguePlan& plan, uint64_t block_size, uint64_t* lo, uint64_t* hi) {
  // Keep a margin so every byte of the block reaches every reference.
  constexpr uint64_t kReach = 0x7FF00000;
  uint64_t min_ref = plan.target, max_ref = plan.target;
  for (size_t i = 0; i < plan.count; ++i) {
    const CopiedInsn& c = plan.insns[i];
    if (!c.insn.rip_relative) continue;
    if (c.destination < min_ref) min_ref = c.destination;
    if (c.destination > max_ref) max_ref = c.destination;
  }
  const uint64_t low = max_ref > kReach ? max_ref - kReach : 0;
  const uint64_t top = min_ref + kReach;
  if (top < min_ref || top < block_size) return false;  // wrapped
  const uint64_t high = top - block_size;
  if (low > high) return false;
  *lo = low;
  *hi = high;
  return true;
}

}  // namespace hookengine
