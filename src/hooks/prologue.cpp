// Jump shapes other patchers leave at a function's start. Only the listed
// bytes are compared; displacements and absolute addresses may be anything.
#include <cstddef>
#include <cstdint>

#include "hooks/installer.h"

namespace {

struct ByteAt { uint8_t offset; uint8_t value; };
struct JumpShape {
    const char* kind;
    ByteAt bytes[8];
    size_t count;
};

constexpr JumpShape kShapes[] = {
    {"E9 near jmp", {{0, 0xE9}}, 1},
    {"EB short jmp", {{0, 0xEB}}, 1},
    {"FF 25 RIP-relative abs jmp", {{0, 0xFF}, {1, 0x25}}, 2},
    // mov rax, imm64; jmp rax
    {"register abs jmp", {{0, 0x48}, {1, 0xB8}, {10, 0xFF}, {11, 0xE0}}, 4},
    // mov r11, imm64; jmp r11
    {"register abs jmp", {{0, 0x49}, {1, 0xBB}, {10, 0x41}, {11, 0xFF}, {12, 0xE3}}, 5},
    // mov r10, imm64; jmp r10
    {"register abs jmp", {{0, 0x49}, {1, 0xBA}, {10, 0x41}, {11, 0xFF}, {12, 0xE2}}, 5},
    // push rax; mov rax, imm64; xchg [rsp], rax; ret
    {"register abs jmp", {{0, 0x50}, {1, 0x48}, {2, 0xB8}, {11, 0x48}, {12, 0x87}, {13, 0x04}, {14, 0x24}, {15, 0xC3}}, 8},
};

bool Matches(const JumpShape& shape, const uint8_t* code) {
    for (size_t i = 0; i < shape.count; ++i)
        if (code[shape.bytes[i].offset] != shape.bytes[i].value) return false;
    return true;
}

}  // namespace

const char* KnownJumpPrologue(const uint8_t* code) {
    for (const JumpShape& shape : kShapes)
        if (Matches(shape, code)) return shape.kind;
    return nullptr;
}
