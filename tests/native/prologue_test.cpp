#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "hooks/installer.h"

namespace {

struct Case { const char* name; std::string bytes; const char* kind; };

std::string Pad(std::string s) {
    s.resize(16, '\x90');
    return s;
}

TEST(KnownJumpPrologue, RecognisesForeignJumpShapesOnly) {
    const std::string imm(8, '\x11');
    const Case cases[] = {
        {"near jump", Pad("\xE9\x01\x02\x03\x04"), "E9 near jmp"},
        {"short jump", Pad("\xEB\x10"), "EB short jmp"},
        {"rip indirect", Pad(std::string("\xFF\x25\0\0\0\0", 6)), "FF 25 RIP-relative abs jmp"},
        {"mov rax jmp rax", Pad("\x48\xB8" + imm + "\xFF\xE0"), "register abs jmp"},
        {"mov r11 jmp r11", Pad("\x49\xBB" + imm + "\x41\xFF\xE3"), "register abs jmp"},
        {"mov r10 jmp r10", Pad("\x49\xBA" + imm + "\x41\xFF\xE2"), "register abs jmp"},
        {"push xchg ret", Pad("\x50\x48\xB8" + imm + "\x48\x87\x04\x24\xC3"), "register abs jmp"},
        {"r11 form without rex", Pad("\x49\xBB" + imm + "\xFF\xE2\x90"), nullptr},
        {"push form without ret", Pad("\x50\x48\xB8" + imm + "\x48\x87\x04\x24\x90"), nullptr},
        {"ordinary prologue", Pad("\x48\x83\xEC\x28"), nullptr},
        {"call indirect", Pad(std::string("\xFF\x15\0\0\0\0", 6)), nullptr},
    };
    for (const Case& c : cases) {
        const char* kind = KnownJumpPrologue(reinterpret_cast<const uint8_t*>(c.bytes.data()));
        if (c.kind)
            EXPECT_STREQ(kind, c.kind) << c.name;
        else
            EXPECT_EQ(kind, nullptr) << c.name;
    }
}

}  // namespace
