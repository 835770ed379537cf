// The instruction decoder against Zydis: for any bytes, both must agree on
// whether there is an instruction, on its length and on every fact the
// relocation relies on (RIP-relative operand and where its displacement sits,
// relative branch kind and where its displacement sits, whether control
// falls through). The input's size is the decoder's window, so a read past
// it is an ASan report.
#include <Zydis/Zydis.h>

#include <cstdint>
#include <cstdio>

#include "fuzz_check.h"
#include "x86_decoder.h"
#include "zydis_facts.h"

using hookengine::Branch;
using hookengine::Flow;
using hookengine::Insn;

namespace {

void Report(const uint8_t* data, size_t size, const char* what, const Insn* ours, const zydis_facts::Facts& ref) {
    std::fprintf(stderr, "decoder and Zydis disagree (%s) on:", what);
    for (size_t i = 0; i < size && i < 15; ++i) std::fprintf(stderr, " %02X", data[i]);
    std::fprintf(stderr, "\n  ours:  %s", ours ? "" : "invalid");
    if (ours)
        std::fprintf(stderr, "length %u rip %d disp@%u branch %d imm@%u/%u ends %d", ours->length,
                     ours->rip_relative, ours->disp_offset, static_cast<int>(ours->branch), ours->imm_offset,
                     ours->imm_size, ours->flow == Flow::kEnds);
    std::fprintf(stderr, "\n  Zydis: status 0x%X length %u rip %d disp@%u branch %d imm@%u/%u ends %d (%s)\n",
                 static_cast<unsigned>(ref.status), ref.length, ref.rip_relative, ref.disp_offset,
                 static_cast<int>(ref.branch), ref.imm_offset, ref.imm_size, ref.ends_flow, ref.mnemonic);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Insn insn;
    const bool ok = hookengine::DecodeInsn(data, size, &insn);
    const zydis_facts::Facts ref = zydis_facts::Decode(data, size);

    if (zydis_facts::Tolerated(ok, insn, ref)) return 0;
    if (ok != ref.valid) {
        Report(data, size, ok ? "only ours decodes" : "only Zydis decodes", ok ? &insn : nullptr, ref);
        FUZZ_CHECK(ok == ref.valid);
    }
    if (!ok) return 0;
    if (insn.length != ref.length) {
        Report(data, size, "length", &insn, ref);
        FUZZ_CHECK(insn.length == ref.length);
    }
    const bool ours_ends = insn.flow == Flow::kEnds;
    const bool same_rip = insn.rip_relative == ref.rip_relative &&
                          (!insn.rip_relative || (insn.disp_offset == ref.disp_offset && insn.disp_size == 4));
    const bool same_branch = insn.branch == ref.branch &&
                             (insn.branch == Branch::kNone ||
                              (insn.imm_offset == ref.imm_offset && insn.imm_size == ref.imm_size));
    if (!same_rip || !same_branch || ours_ends != ref.ends_flow) {
        Report(data, size, "classification", &insn, ref);
        FUZZ_CHECK(same_rip && same_branch && ours_ends == ref.ends_flow);
    }
    return 0;
}
