// Crafted functions for the trampoline tests, shared by the native tests
// (which run the relocated code directly) and the engine tests under Wine.
//
// Each case is machine code placed at offset 0 of a page.  The functions take
// no argument and return their result in rax, which reads the same in both
// calling conventions.  Helpers and data sit at fixed offsets of the same
// page; `abs64` lists imm64 fields to be filled with page + offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace prologue_cases {

inline constexpr size_t kPageSize = 4096;
inline constexpr size_t kHelperOffset = 64;   // mov eax, 99; ret  ("the other tool's code")
inline constexpr size_t kDataOffset = 128;    // qword 42
inline constexpr size_t kCounterOffset = 136; // dword, reset to 0 before a call
inline constexpr size_t kPointerOffset = 144; // qword page + kHelperOffset
inline constexpr uint64_t kData = 42;
inline constexpr uint64_t kHelperResult = 99;

struct Abs64 {
  size_t field;        // offset of the imm64 in the code
  size_t page_offset;  // what it must point at
};

struct Case {
  const char* name;
  std::vector<uint8_t> code;
  uint64_t expected;          // result of the function and of its trampoline
  bool hookable = true;       // false: must be refused as unsupported
  bool uses_rip_data = false; // reads page data through RIP: needs a near trampoline
  std::vector<Abs64> abs64 = {};
};

// rel32 from the end of an instruction at `end` to `to`, little endian.
inline std::vector<uint8_t> Rel32(size_t end, size_t to) {
  const auto v = static_cast<uint32_t>(static_cast<int64_t>(to) - static_cast<int64_t>(end));
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline const std::vector<uint8_t> kImm64Placeholder(8, 0);

inline std::vector<Case> AllCases() {
  std::vector<Case> c;
  // mov rax, [rip+data]; ret
  c.push_back({"rip_load", Cat({{0x48, 0x8B, 0x05}, Rel32(7, kDataOffset), {0xC3}}), kData, true, true});
  // lea rax, [rip+data]; mov rax, [rax]; ret
  c.push_back({"rip_lea", Cat({{0x48, 0x8D, 0x05}, Rel32(7, kDataOffset), {0x48, 0x8B, 0x00, 0xC3}}), kData,
               true, true});
  // cmp qword [rip+data], 42 (immediate after the displacement); mov eax, 0; sete al; ret
  c.push_back({"rip_cmp_imm", Cat({{0x48, 0x83, 0x3D}, Rel32(8, kDataOffset), {0x2A},
                                   {0xB8, 0, 0, 0, 0, 0x0F, 0x94, 0xC0, 0xC3}}),
               1, true, true});
  // call helper; add rax, 1; ret
  c.push_back({"call_rel32", Cat({{0xE8}, Rel32(5, kHelperOffset), {0x48, 0x83, 0xC0, 0x01, 0xC3}}),
               kHelperResult + 1});
  // xor eax,eax; test eax,eax; jz +6 (over the 5 patched bytes); mov eax,1; ret; mov eax,7; ret
  c.push_back({"jcc_rel8_taken",
               {0x31, 0xC0, 0x85, 0xC0, 0x74, 0x06, 0xB8, 1, 0, 0, 0, 0xC3, 0xB8, 7, 0, 0, 0, 0xC3}, 7});
  // the same with jnz: falls through
  c.push_back({"jcc_rel8_not_taken",
               {0x31, 0xC0, 0x85, 0xC0, 0x75, 0x06, 0xB8, 1, 0, 0, 0, 0xC3, 0xB8, 7, 0, 0, 0, 0xC3}, 1});
  // xor ecx,ecx; jrcxz +6; mov eax,1; ret; mov eax,8; ret
  c.push_back({"jrcxz", {0x31, 0xC9, 0xE3, 0x06, 0xB8, 1, 0, 0, 0, 0xC3, 0xB8, 8, 0, 0, 0, 0xC3}, 8});
  // xor eax,eax; L: inc eax; cmp eax,5; jne L; ret   -- the jne at 7 branches into the copy
  c.push_back({"loop_back_into_copy", {0x31, 0xC0, 0xFF, 0xC0, 0x83, 0xF8, 0x05, 0x75, 0xF9, 0xC3}, 5});
  // L: inc dword [rip+counter]; cmp dword [rip+counter], 5; jne L; mov eax,[rip+counter]; ret
  // -- the loop head is the function's entry
  c.push_back({"loop_back_to_entry",
               Cat({{0xFF, 0x05}, Rel32(6, kCounterOffset), {0x83, 0x3D}, Rel32(13 + 0, kCounterOffset + 0),
                    {0x05, 0x75, 0xF1, 0x8B, 0x05}, Rel32(21, kCounterOffset), {0xC3}}),
               5, true, true});
  // push 7; pop rax; ret; int3 -- ends inside the patch, padding after it
  c.push_back({"short_ret_padded", {0x6A, 0x07, 0x58, 0xC3, 0xCC, 0xCC}, 7});
  // push 7; pop rax; ret; then the next function's push rbp -- must be refused
  c.push_back({"short_ret_then_code", {0x6A, 0x07, 0x58, 0xC3, 0x55, 0x48, 0x89, 0xE5}, 7, false});
  // jmp rax-style stub followed by the next function's code -- refused
  c.push_back({"jmp_reg_then_code", {0xFF, 0xE0, 0x55, 0x48, 0x89, 0xE5}, 0, false});
  // Prologues another tool's hook leaves behind; the trampoline must reach the helper.
  c.push_back({"foreign_e9", Cat({{0xE9}, Rel32(5, kHelperOffset), {0xCC}}), kHelperResult});
  c.push_back({"foreign_eb", {0xEB, static_cast<uint8_t>(kHelperOffset - 2), 0xCC, 0xCC, 0xCC}, kHelperResult});
  c.push_back({"foreign_ff25", Cat({{0xFF, 0x25}, Rel32(6, kPointerOffset)}), kHelperResult, true, true});
  c.push_back({"foreign_mov_rax_jmp", Cat({{0x48, 0xB8}, kImm64Placeholder, {0xFF, 0xE0}}), kHelperResult, true,
               false, {{2, kHelperOffset}}});
  c.push_back({"foreign_mov_r11_jmp", Cat({{0x49, 0xBB}, kImm64Placeholder, {0x41, 0xFF, 0xE3}}), kHelperResult,
               true, false, {{2, kHelperOffset}}});
  c.push_back({"foreign_mov_r10_jmp", Cat({{0x49, 0xBA}, kImm64Placeholder, {0x41, 0xFF, 0xE2}}), kHelperResult,
               true, false, {{2, kHelperOffset}}});
  c.push_back({"foreign_push_xchg_ret",
               Cat({{0x50, 0x48, 0xB8}, kImm64Placeholder, {0x48, 0x87, 0x04, 0x24, 0xC3}}), kHelperResult, true,
               false, {{3, kHelperOffset}}});
  return c;
}

// Lays a case out in a writable page: code, helper, data, pointer.
inline void Materialize(const Case& c, uint8_t* page) {
  std::memset(page, 0xCC, kPageSize);
  std::memcpy(page, c.code.data(), c.code.size());
  const uint8_t helper[] = {0xB8, static_cast<uint8_t>(kHelperResult), 0, 0, 0, 0xC3};
  std::memcpy(page + kHelperOffset, helper, sizeof helper);
  std::memcpy(page + kDataOffset, &kData, 8);
  std::memset(page + kCounterOffset, 0, 4);
  const uint64_t helper_addr = reinterpret_cast<uint64_t>(page) + kHelperOffset;
  std::memcpy(page + kPointerOffset, &helper_addr, 8);
  for (const Abs64& a : c.abs64) {
    const uint64_t v = reinterpret_cast<uint64_t>(page) + a.page_offset;
    std::memcpy(page + a.field, &v, 8);
  }
}

inline void ResetCounter(uint8_t* page) { std::memset(page + kCounterOffset, 0, 4); }

}  // namespace prologue_cases
