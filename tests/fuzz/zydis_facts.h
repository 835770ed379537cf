// The facts the relocation needs about one instruction, as Zydis sees them:
// the reference the decoder and the trampoline targets check against.
#pragma once

#include <Zydis/Zydis.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "x86_decoder.h"

namespace zydis_facts {

struct Facts {
    bool valid = false;
    ZyanStatus status = 0;
    unsigned length = 0;
    bool rip_relative = false;  // a memory operand based on RIP or EIP
    unsigned disp_offset = 0;
    hookengine::Branch branch = hookengine::Branch::kNone;
    unsigned imm_offset = 0;  // of the relative immediate
    unsigned imm_size = 0;
    bool ends_flow = false;
    bool knights_corner = false;  // Xeon Phi (MVEX, or VEX-encoded KNC)
    // Cut short by the window, and invalid with either continuation tried.
    bool invalid_whatever_follows = false;
    const char* mnemonic = "";
};

inline const ZydisDecoder& Decoder() {
    static const ZydisDecoder decoder = [] {
        ZydisDecoder d;
        ZydisDecoderInit(&d, ZYDIS_MACHINE_MODE_LONG_64, ZYDIS_STACK_WIDTH_64);
        return d;
    }();
    return decoder;
}

inline bool EndsFlow(ZydisMnemonic m) {
    switch (m) {
        case ZYDIS_MNEMONIC_RET: case ZYDIS_MNEMONIC_IRET: case ZYDIS_MNEMONIC_IRETD: case ZYDIS_MNEMONIC_IRETQ:
        case ZYDIS_MNEMONIC_JMP: case ZYDIS_MNEMONIC_INT3: case ZYDIS_MNEMONIC_UD0: case ZYDIS_MNEMONIC_UD1:
        case ZYDIS_MNEMONIC_UD2: case ZYDIS_MNEMONIC_HLT:
            return true;
        default:
            return false;
    }
}

// Zydis's verdict that the bytes are no instruction at all, as opposed to
// needing more bytes.
inline bool InvalidEncoding(ZyanStatus status) {
    return !ZYAN_SUCCESS(status) && status != ZYDIS_STATUS_NO_MORE_DATA &&
           status != ZYDIS_STATUS_INSTRUCTION_TOO_LONG;
}

inline hookengine::Branch BranchKind(const ZydisDecodedInstruction& insn) {
    using hookengine::Branch;
    switch (insn.mnemonic) {
        case ZYDIS_MNEMONIC_JMP: return Branch::kJmp;
        case ZYDIS_MNEMONIC_CALL: return Branch::kCall;
        case ZYDIS_MNEMONIC_LOOP: case ZYDIS_MNEMONIC_LOOPE: case ZYDIS_MNEMONIC_LOOPNE:
        case ZYDIS_MNEMONIC_JRCXZ: case ZYDIS_MNEMONIC_JECXZ:
            return Branch::kLoop;
        case ZYDIS_MNEMONIC_XBEGIN: return Branch::kXbegin;
        default: return Branch::kJcc;
    }
}

// Decodes in 64-bit mode from at most `size` bytes.
inline Facts Decode(const uint8_t* code, size_t size) {
    Facts f;
    ZydisDecodedInstruction insn;
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    f.status = ZydisDecoderDecodeFull(&Decoder(), code, size, &insn, ops);
    if (f.status == ZYDIS_STATUS_NO_MORE_DATA && size < ZYDIS_MAX_INSTRUCTION_LENGTH) {
        // Cut short: learn what the bytes would be with two different
        // continuations.
        f.invalid_whatever_follows = true;
        for (uint8_t fill : {0x00, 0xFF}) {
            uint8_t padded[ZYDIS_MAX_INSTRUCTION_LENGTH];
            for (size_t i = 0; i < sizeof padded; ++i) padded[i] = i < size ? code[i] : fill;
            const Facts whole = Decode(padded, sizeof padded);
            f.knights_corner |= whole.knights_corner;
            f.invalid_whatever_follows &= !whole.valid && InvalidEncoding(whole.status);
        }
    }
    if (!ZYAN_SUCCESS(f.status)) return f;
    f.valid = true;
    f.length = insn.length;
    f.mnemonic = ZydisMnemonicGetString(insn.mnemonic);
    f.ends_flow = EndsFlow(insn.mnemonic);
    f.knights_corner = insn.encoding == ZYDIS_INSTRUCTION_ENCODING_MVEX || insn.meta.isa_ext == ZYDIS_ISA_EXT_KNC ||
                       insn.meta.isa_ext == ZYDIS_ISA_EXT_KNCE || insn.meta.isa_ext == ZYDIS_ISA_EXT_KNCV;
    for (unsigned i = 0; i < insn.operand_count; ++i) {
        const ZydisDecodedOperand& op = ops[i];
        if (op.type == ZYDIS_OPERAND_TYPE_MEMORY &&
            (op.mem.base == ZYDIS_REGISTER_RIP || op.mem.base == ZYDIS_REGISTER_EIP)) {
            f.rip_relative = true;
            f.disp_offset = insn.raw.disp.offset;
        }
        if (op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && op.imm.is_relative) {
            f.branch = BranchKind(insn);
            f.imm_offset = insn.raw.imm[0].offset;
            f.imm_size = insn.raw.imm[0].size / 8;
        }
    }
    return f;
}

// Disagreements that cannot change what a hooked function does; everything
// else is a finding.
//
// - Bytes Zydis calls an invalid encoding (undefined opcode, LOCK or a
//   mandatory prefix where none is allowed, a register that does not exist)
//   but the decoder measures anyway: the processor raises #UD on them, in the
//   original function and in a trampoline that holds the same bytes alike,
//   so their measured length is never acted on. When the window cuts the
//   bytes short of what Zydis wants, they count as invalid only if they are
//   with both continuations tried. Not tolerated: Zydis needing more bytes
//   for a valid instruction, or more than 15 -- those are length
//   disagreements.
// - Knights Corner (Xeon Phi) instructions, MVEX-encoded or VEX-encoded
//   (jkzd, jknzd): Zydis decodes them in every mode, but no processor that
//   runs 64-bit Windows executes them; there they are #UD as well. Also when
//   the window cuts such an instruction short.
inline bool Tolerated(bool ours_valid, const hookengine::Insn& ours, const Facts& ref) {
    if (ref.knights_corner) return true;
    // VEX 0F 84/85 exist only as jkzd/jknzd; when Zydis cannot finish them
    // (too long, cut short) it cannot say so.
    if (ours_valid && ours.encoding == hookengine::Encoding::kVex && ours.map == 1 &&
        (ours.opcode == 0x84 || ours.opcode == 0x85))
        return true;
    return ours_valid && !ref.valid && (InvalidEncoding(ref.status) || ref.invalid_whatever_follows);
}

}  // namespace zydis_facts
