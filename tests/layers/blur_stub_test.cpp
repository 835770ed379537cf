// Layer 7's blur stub, register by register. The game's SetBlur types its
// first two parameters as it likes, so the stub is checked below C++ types:
// a caller loads every register and stack slot a Windows x64 call can pass
// arguments in, and the "game" behind the trampoline slot stores what it
// finds there. The same test runs natively and on Windows.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "config/settings.h"
#include "il2cpp/method_slots.h"
#include "frame/patch_stats.h"
#include "layers/video_cap.h"
#include "stats_reset.h"

namespace {

struct RawArgs {
    uint64_t rcx, rdx, r8, r9;
    uint64_t xmm[4][2];  // xmm0 ... xmm3, all 128 bits
    uint64_t stack[2];   // the fifth and sixth argument slots
};
struct RawResult {
    uint64_t rax;
    uint64_t xmm0[2];
};
static_assert(sizeof(RawArgs) == 112 && sizeof(RawResult) == 24);

}  // namespace

// The harness talks through globals, so that it is the same code whatever
// convention the test itself is compiled for.
extern "C" {
void* blur_test_stub = nullptr;          // called by blur_test_call
const RawArgs* blur_test_in = nullptr;   // loaded by blur_test_call
RawArgs* blur_test_seen = nullptr;       // stored by blur_test_game
RawResult* blur_test_out = nullptr;      // stored by blur_test_call after the stub returns
void blur_test_call();
void blur_test_game();
}

asm(R"(
        .text
        .globl  blur_test_call
blur_test_call:
        pushq   %rbx
        pushq   %rbp
        subq    $56, %rsp
        movq    blur_test_in(%rip), %rbx
        movq    96(%rbx), %rax
        movq    %rax, 32(%rsp)
        movq    104(%rbx), %rax
        movq    %rax, 40(%rsp)
        movdqu  32(%rbx), %xmm0
        movdqu  48(%rbx), %xmm1
        movdqu  64(%rbx), %xmm2
        movdqu  80(%rbx), %xmm3
        movq    0(%rbx), %rcx
        movq    8(%rbx), %rdx
        movq    16(%rbx), %r8
        movq    24(%rbx), %r9
        callq   *blur_test_stub(%rip)
        movq    blur_test_out(%rip), %rbx
        movq    %rax, 0(%rbx)
        movdqu  %xmm0, 8(%rbx)
        addq    $56, %rsp
        popq    %rbp
        popq    %rbx
        retq

        .globl  blur_test_game
blur_test_game:
        movq    blur_test_seen(%rip), %rax
        movq    %rcx, 0(%rax)
        movq    %rdx, 8(%rax)
        movq    %r8, 16(%rax)
        movq    %r9, 24(%rax)
        movdqu  %xmm0, 32(%rax)
        movdqu  %xmm1, 48(%rax)
        movdqu  %xmm2, 64(%rax)
        movdqu  %xmm3, 80(%rax)
        movq    40(%rsp), %r10
        movq    %r10, 96(%rax)
        movq    48(%rsp), %r10
        movq    %r10, 104(%rax)
        movabsq $0x5EED0000CAFEF00D, %rax
        movq    %rax, %xmm0
        retq
)");

namespace {

constexpr uint64_t kGameResult = 0x5EED0000CAFEF00D;  // blur_test_game's rax and xmm0

TEST(BlurStub, OnlyATrueHighQualityChangesAndOnlyWhileSwitchedOn) {
    struct Case {
        const char* name;
        bool enabled, downgrade, video;
        uint64_t r9;         // the boolean's register as the caller leaves it
        uint64_t r9_passed;  // ... and as the game finds it
        uint64_t counted;
    };
    const Case cases[] = {
        {"true", true, true, true, 1, 0, 1},
        {"any non-zero low byte is true", true, true, true, 0x80, 0, 1},
        {"true under garbage bits: the whole register is cleared", true, true, true, 0xA5A5A5A5A5A5A501, 0, 1},
        {"false under garbage bits passes as it is", true, true, true, 0xA5A5A5A5A5A5A500, 0xA5A5A5A5A5A5A500, 0},
        {"independent of the video switch", true, true, false, 1, 0, 1},
        {"downgrade off", true, false, true, 0xA5A5A5A5A5A5A501, 0xA5A5A5A5A5A5A501, 0},
        {"patch off", false, true, true, 1, 1, 0},
    };
    // Bit patterns a conversion would change: signalling NaNs, a negative
    // zero, a denormal, pointers and integers with every byte used.
    const RawArgs in{0x0000700012345678,
                     0xFEDCBA9876543210,
                     0x8000000000000001,
                     0,
                     {{0x7FF4000000000001, 0x1111111111111111},
                      {0x000000007FA00001, 0x2222222222222222},
                      {0x8000000000000000, 0x3333333333333333},
                      {0x0000000000000001, 0x4444444444444444}},
                     {0x0000600000000ABC, 0xC0FFEE0000C0FFEE}};
    blur_test_stub = reinterpret_cast<void*>(&RuntimeRendererFeaturesAccess_SetBlur_Detour);
    g_slots[HookRow::RuntimeRendererFeaturesAccess_SetBlur] = reinterpret_cast<void*>(&blur_test_game);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_settings.enabled.store(c.enabled);
        g_settings.reduce_post_process_blur.store(c.downgrade);
        g_settings.optimize_video_player.store(c.video);
        ClearReportedCounters();
        RawArgs call = in;
        call.r9 = c.r9;
        RawArgs seen{};
        RawResult out{};
        blur_test_in = &call;
        blur_test_seen = &seen;
        blur_test_out = &out;
        blur_test_call();
        RawArgs expected = call;
        expected.r9 = c.r9_passed;
        EXPECT_EQ(std::memcmp(&seen, &expected, sizeof seen), 0) << "every other argument passes untouched";
        EXPECT_EQ(seen.r9, c.r9_passed);
        EXPECT_EQ(out.rax, kGameResult) << "the game's result comes back";
        EXPECT_EQ(out.xmm0[0], kGameResult);
        EXPECT_EQ(stat_pending(Stat::blur_hq_downgraded), c.counted);
    }
    g_settings.enabled.store(true);
    g_settings.reduce_post_process_blur.store(false);
    g_settings.optimize_video_player.store(true);
    g_slots[HookRow::RuntimeRendererFeaturesAccess_SetBlur] = nullptr;
}

}  // namespace
