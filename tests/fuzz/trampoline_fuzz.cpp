// The prologue planner and the trampoline builder on random code at a random
// address, with the trampoline at a random place near or far.
//
// Input: target address (8 bytes, little endian, kept to 47 bits), one mode
// byte (bit 0: trampoline anywhere instead of within 2 GB), 8 bytes for the
// trampoline's place, one byte choosing a spot inside the placement window,
// one byte for the readable window, then the code. The code's `readable`
// bytes end right at a guard page and the bytes before them are poisoned, so
// any read outside the window crashes.
//
// For an accepted plan the built trampoline is decoded with Zydis and each
// moved instruction's piece of it is walked along every path: the paths
// (conditions taken, calls made, instructions run, where control leaves)
// must be those of the original instruction at the original address, with
// trampoline addresses of moved instructions mapped back to their original
// addresses. So every RIP-relative operand must address the same byte and
// every branch must reach the same place under the same condition.
#include <Zydis/Zydis.h>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "trampoline_builder.h"
#include "zydis_facts.h"

using namespace hookengine;

namespace {

constexpr uint64_t kAddressMask = (uint64_t{1} << 47) - 1;
constexpr size_t kPage = 4096;
constexpr size_t kHeader = 19;
constexpr uint64_t kBlock = 0x10000;  // what the engine places near a target

// Two pages, the second unreadable; created once.
uint8_t* GuardedWindow() {
    static uint8_t* pages = [] {
        void* p = mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) std::abort();
        if (mprotect(static_cast<uint8_t*>(p) + kPage, kPage, PROT_NONE) != 0) std::abort();
        return static_cast<uint8_t*>(p);
    }();
    return pages;
}

uint64_t Le64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

std::string Hex(uint64_t v) {
    char b[24];
    std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(v));
    return b;
}

// One path through a piece of code: what it did and where it left.
using Path = std::string;

struct Mapping {
    const ProloguePlan* plan;
    const Trampoline* t;
    uint64_t at;

    bool InTrampoline(uint64_t a) const { return a >= at && a < at + t->size; }
    // A trampoline address as the original address it stands for.
    std::string Map(uint64_t a) const {
        for (size_t j = 0; j < t->boundary_count; ++j)
            if (a == at + t->dst[j]) return Hex(plan->target + t->src[j]);
        if (a == at + t->size) return "END";
        if (InTrampoline(a)) return "MID+" + Hex(a - at);
        return Hex(a);
    }
};

// Condition of a conditional branch: which flag test, and whether it held.
std::string Condition(const ZydisDecodedInstruction& insn, const uint8_t* bytes, bool taken) {
    if (insn.meta.category == ZYDIS_CATEGORY_COND_BR && insn.mnemonic != ZYDIS_MNEMONIC_LOOP &&
        insn.mnemonic != ZYDIS_MNEMONIC_LOOPE && insn.mnemonic != ZYDIS_MNEMONIC_LOOPNE &&
        insn.mnemonic != ZYDIS_MNEMONIC_JRCXZ && insn.mnemonic != ZYDIS_MNEMONIC_JECXZ) {
        const uint8_t cc = bytes[insn.raw.imm[0].offset - 1] & 0x0F;  // 7x or 0F 8x
        const bool holds = taken != ((cc & 1) != 0);
        return "cc" + std::to_string(cc >> 1) + (holds ? "+" : "-");
    }
    return std::string(ZydisMnemonicGetString(insn.mnemonic)) + "/a" + std::to_string(insn.address_width) +
           (taken ? "+" : "-");
}

// The instruction as an effect: its bytes with a RIP displacement blanked,
// and the byte that displacement addresses.
std::string Effect(const ZydisDecodedInstruction& insn, const ZydisDecodedOperand* ops, const uint8_t* bytes,
                   uint64_t address) {
    std::string s = "op:";
    for (unsigned i = 0; i < insn.length; ++i) {
        const bool disp = insn.raw.disp.size != 0 && i >= insn.raw.disp.offset &&
                          i < insn.raw.disp.offset + insn.raw.disp.size / 8u;
        char b[4];
        std::snprintf(b, sizeof b, "%02X", disp ? 0 : bytes[i]);
        s += b;
    }
    for (unsigned i = 0; i < insn.operand_count; ++i) {
        const ZydisDecodedOperand& op = ops[i];
        if (op.type != ZYDIS_OPERAND_TYPE_MEMORY || op.mem.base != ZYDIS_REGISTER_RIP) continue;
        ZyanU64 abs = 0;
        FUZZ_CHECK(ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&insn, &op, address, &abs)));
        s += "@" + Hex(abs);
    }
    return s;
}

bool RelativeTarget(const ZydisDecodedInstruction& insn, const ZydisDecodedOperand* ops, uint64_t address,
                    uint64_t* dest) {
    for (unsigned i = 0; i < insn.operand_count; ++i) {
        if (ops[i].type != ZYDIS_OPERAND_TYPE_IMMEDIATE || !ops[i].imm.is_relative) continue;
        ZyanU64 abs = 0;
        FUZZ_CHECK(ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&insn, &ops[i], address, &abs)));
        *dest = abs;
        return true;
    }
    return false;
}

// jmp/call [rip+d] whose pointer lies inside the trampoline: the builder's
// absolute form. Its pointer's value goes to `dest`.
bool AbsoluteForm(const ZydisDecodedInstruction& insn, const ZydisDecodedOperand* ops, uint64_t address,
                  const Mapping& m, uint64_t* dest) {
    if (insn.mnemonic != ZYDIS_MNEMONIC_JMP && insn.mnemonic != ZYDIS_MNEMONIC_CALL) return false;
    if (ops[0].type != ZYDIS_OPERAND_TYPE_MEMORY || ops[0].mem.base != ZYDIS_REGISTER_RIP) return false;
    ZyanU64 slot = 0;
    FUZZ_CHECK(ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&insn, &ops[0], address, &slot)));
    if (!m.InTrampoline(slot)) return false;
    FUZZ_CHECK(slot + 8 <= m.at + m.t->size);
    std::memcpy(dest, m.t->code + (slot - m.at), 8);
    return true;
}

// The paths of the original instruction at `address`.
std::vector<Path> OriginalPaths(const uint8_t* bytes, size_t len, uint64_t address) {
    ZydisDecodedInstruction insn;
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
    FUZZ_CHECK(ZYAN_SUCCESS(ZydisDecoderDecodeFull(&zydis_facts::Decoder(), bytes, len, &insn, ops)));
    FUZZ_CHECK(insn.length == len);
    const uint64_t next = address + len;
    uint64_t dest = 0;
    if (RelativeTarget(insn, ops, address, &dest)) {
        if (insn.mnemonic == ZYDIS_MNEMONIC_JMP) return {" -> " + Hex(dest)};
        if (insn.mnemonic == ZYDIS_MNEMONIC_CALL) return {"call:" + Hex(dest) + " -> " + Hex(next)};
        FUZZ_CHECK(insn.mnemonic != ZYDIS_MNEMONIC_XBEGIN);  // never moved
        return {Condition(insn, bytes, true) + " -> " + Hex(dest), Condition(insn, bytes, false) + " -> " + Hex(next)};
    }
    const std::string effect = Effect(insn, ops, bytes, address);
    return {effect + " -> " + (zydis_facts::EndsFlow(insn.mnemonic) ? std::string("STOP") : Hex(next))};
}

// Every path through the trampoline's piece [begin, end) for one moved
// instruction.
std::vector<Path> TrampolinePaths(const Mapping& m, uint64_t begin, uint64_t end) {
    struct State {
        uint64_t pc;
        std::string events;
        int steps;
    };
    std::vector<Path> paths;
    std::vector<State> todo{{begin, "", 0}};
    auto leave = [&](const State& s, const std::string& where) {
        paths.push_back(s.events + " -> " + where);
    };
    while (!todo.empty()) {
        State s = todo.back();
        todo.pop_back();
        // Leaving the piece, or coming back to its start (a moved loop
        // branching to itself).
        if (s.pc < begin || s.pc >= end || (s.steps > 0 && s.pc == begin)) {
            leave(s, m.Map(s.pc));
            continue;
        }
        if (s.steps > 8) {
            leave(s, "LOOP");
            continue;
        }
        const uint8_t* bytes = m.t->code + (s.pc - m.at);
        ZydisDecodedInstruction insn;
        ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
        if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&zydis_facts::Decoder(), bytes, m.at + m.t->size - s.pc, &insn,
                                                 ops))) {
            leave(s, "UNDECODABLE");
            continue;
        }
        const uint64_t next = s.pc + insn.length;
        const std::string sep = s.events.empty() ? "" : ";";
        uint64_t dest = 0;
        if (RelativeTarget(insn, ops, s.pc, &dest)) {
            if (insn.mnemonic == ZYDIS_MNEMONIC_JMP) {
                todo.push_back({dest, s.events, s.steps + 1});
            } else if (insn.mnemonic == ZYDIS_MNEMONIC_CALL) {
                todo.push_back({next, s.events + sep + "call:" + m.Map(dest), s.steps + 1});
            } else {
                todo.push_back({dest, s.events + sep + Condition(insn, bytes, true), s.steps + 1});
                todo.push_back({next, s.events + sep + Condition(insn, bytes, false), s.steps + 1});
            }
        } else if (AbsoluteForm(insn, ops, s.pc, m, &dest)) {
            if (insn.mnemonic == ZYDIS_MNEMONIC_JMP) todo.push_back({dest, s.events, s.steps + 1});
            else todo.push_back({next, s.events + sep + "call:" + m.Map(dest), s.steps + 1});
        } else {
            const std::string events = s.events + sep + Effect(insn, ops, bytes, s.pc);
            if (zydis_facts::EndsFlow(insn.mnemonic)) {
                paths.push_back(events + " -> STOP");
            } else {
                todo.push_back({next, events, s.steps + 1});
            }
        }
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

void Fail(const char* what, const uint8_t* code, size_t readable, uint64_t target, uint64_t at, size_t i,
          const std::vector<Path>& want, const std::vector<Path>& got) {
    std::fprintf(stderr, "%s: target %llx, trampoline %llx, moved instruction %zu; code:", what,
                 static_cast<unsigned long long>(target), static_cast<unsigned long long>(at), i);
    for (size_t k = 0; k < readable && k < 40; ++k) std::fprintf(stderr, " %02X", code[k]);
    std::fprintf(stderr, "\n  original paths:\n");
    for (const Path& p : want) std::fprintf(stderr, "    %s\n", p.c_str());
    std::fprintf(stderr, "  trampoline paths:\n");
    for (const Path& p : got) std::fprintf(stderr, "    %s\n", p.c_str());
    FUZZ_CHECK(!"trampoline does not behave like the original");
}

// Every address the original code refers to, so a trampoline placed over
// one of them (where the mapping back would be ambiguous) can be skipped.
bool RefersInto(const ProloguePlan& plan, uint64_t lo, uint64_t hi) {
    auto inside = [&](uint64_t a) { return a >= lo && a < hi; };
    if (inside(plan.target) || inside(plan.target + plan.copy_len)) return true;
    for (size_t i = 0; i < plan.count; ++i) {
        const CopiedInsn& c = plan.insns[i];
        if (inside(plan.target + c.offset) || inside(plan.target + c.offset + c.insn.length)) return true;
        if ((c.insn.branch != Branch::kNone || c.insn.rip_relative) && inside(c.destination)) return true;
    }
    return false;
}

void CheckPlanShape(const ProloguePlan& plan, size_t readable) {
    FUZZ_CHECK(plan.count > 0 && plan.count <= kMaxCopy);
    size_t pos = 0;
    for (size_t i = 0; i < plan.count; ++i) {
        FUZZ_CHECK(plan.insns[i].offset == pos);  // whole instructions, back to back
        pos += plan.insns[i].insn.length;
    }
    FUZZ_CHECK(pos == plan.copy_len);
    FUZZ_CHECK(plan.copy_len <= kMaxCopy);
    FUZZ_CHECK(plan.patch_len >= kPatchSize && plan.patch_len <= readable);
    FUZZ_CHECK(plan.patch_len == std::max<size_t>(plan.copy_len, kPatchSize));
    FUZZ_CHECK(plan.ends_flow == (plan.insns[plan.count - 1].insn.flow == Flow::kEnds));
    // The patch overwrites [target, target + patch_len): a moved branch may
    // only go there to the start of a moved instruction (its trampoline copy)
    // or, as a call, to the entry itself (through the hook).
    for (size_t i = 0; i < plan.count; ++i) {
        const CopiedInsn& c = plan.insns[i];
        if (c.insn.branch == Branch::kNone) continue;
        if (c.destination <= plan.target || c.destination >= plan.target + plan.patch_len) continue;
        bool on_boundary = false;
        for (size_t j = 0; j < plan.count; ++j) on_boundary |= c.destination == plan.target + plan.insns[j].offset;
        FUZZ_CHECK(c.internal && on_boundary);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kHeader) return 0;
    const uint64_t target = Le64(data) & kAddressMask;
    const bool far = (data[8] & 1) != 0;
    const uint64_t place = Le64(data + 9);
    const uint8_t spot = data[17];
    const size_t readable = std::min<size_t>(data[18], size - kHeader);

    uint8_t* const pages = GuardedWindow();
    uint8_t* const code = pages + kPage - readable;
    ASAN_UNPOISON_MEMORY_REGION(pages, kPage);
    std::memcpy(code, data + kHeader, readable);
    ASAN_POISON_MEMORY_REGION(pages, kPage - readable);

    ProloguePlan plan;
    const BuildStatus planned = PlanPrologue(code, readable, target, &plan);
    FUZZ_CHECK(planned == BuildStatus::kOk || planned == BuildStatus::kUnsupported);
    if (planned != BuildStatus::kOk) return 0;
    CheckPlanShape(plan, readable);

    // Where the engine may put the trampoline block, and a try at one spot
    // of that range: a RIP operand must never be out of reach there.
    uint64_t lo = 0, hi = 0;
    uint64_t min_ref = plan.target, max_ref = plan.target;
    for (size_t i = 0; i < plan.count; ++i) {
        if (!plan.insns[i].insn.rip_relative) continue;
        min_ref = std::min(min_ref, plan.insns[i].destination);
        max_ref = std::max(max_ref, plan.insns[i].destination);
    }
    if (PlacementWindow(plan, kBlock, &lo, &hi)) {
        FUZZ_CHECK(lo <= hi);
        for (uint64_t edge : {lo, hi + kBlock}) {
            FUZZ_CHECK(FitsRel32(edge, min_ref) && FitsRel32(edge, max_ref));
        }
        const uint64_t inside = lo + (hi - lo) / 255 * spot;
        Trampoline t;
        FUZZ_CHECK(EmitTrampoline(plan, code, inside, &t) != BuildStatus::kOutOfRange);
    } else {
        FUZZ_CHECK(max_ref - min_ref > (uint64_t{1} << 30));  // a smaller spread always has a window
    }

    const uint64_t at = (far ? place : target + static_cast<int32_t>(place)) & kAddressMask;
    Trampoline t;
    const BuildStatus emitted = EmitTrampoline(plan, code, at, &t);
    if (emitted == BuildStatus::kOutOfRange) {
        bool unreachable = false;
        for (size_t i = 0; i < plan.count; ++i) {
            const CopiedInsn& c = plan.insns[i];
            if (c.insn.rip_relative && c.insn.branch == Branch::kNone)
                unreachable |= !FitsRel32(at, c.destination) || !FitsRel32(at + kTrampolineCapacity, c.destination);
        }
        FUZZ_CHECK(unreachable);
        return 0;
    }
    FUZZ_CHECK(emitted == BuildStatus::kOk || emitted == BuildStatus::kTooLarge);
    if (emitted != BuildStatus::kOk) return 0;
    FUZZ_CHECK(t.size <= kTrampolineCapacity && t.boundary_count == plan.count);
    for (size_t i = 0; i < plan.count; ++i) {
        FUZZ_CHECK(t.src[i] == plan.insns[i].offset);
        FUZZ_CHECK(i == 0 ? t.dst[i] == 0 : t.dst[i] > t.dst[i - 1]);
    }

    // The semantic comparison needs Zydis to read the original the same way
    // (the decoder target checks where they differ) and an unambiguous way
    // back from trampoline addresses.
    for (size_t i = 0; i < plan.count; ++i) {
        const CopiedInsn& c = plan.insns[i];
        const zydis_facts::Facts ref = zydis_facts::Decode(code + c.offset, c.insn.length);
        if (!ref.valid || ref.knights_corner || ref.length != c.insn.length) return 0;
    }
    if (RefersInto(plan, at, at + kTrampolineCapacity + 1) || (at <= target + 0x100 && target <= at + 0x100))
        return 0;

    const Mapping m{&plan, &t, at};
    for (size_t i = 0; i < plan.count; ++i) {
        const CopiedInsn& c = plan.insns[i];
        std::vector<Path> want = OriginalPaths(code + c.offset, c.insn.length, target + c.offset);
        std::sort(want.begin(), want.end());
        const uint64_t end = at + (i + 1 < plan.count ? t.dst[i + 1] : t.size);
        const std::vector<Path> got = TrampolinePaths(m, at + t.dst[i], end);
        if (want != got) Fail("relocation", code, readable, target, at, i, want, got);
    }
    return 0;
}
