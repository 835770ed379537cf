// The stack walk on this thread's own frames. Linked into this program, the
// library counts this program's code as "the patch's", so its functions can
// stand in for detours and helpers.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/crash_attribution.h"

namespace {

constexpr int kRow = 16;
constexpr int kOtherRow = 3;

volatile int g_depth_guard = 0;

__attribute__((noinline)) CrashAttribution CaptureAndWalk() {
    CONTEXT context;
    RtlCaptureContext(&context);
    const CrashAttribution found = AttributeCrash(&context);
    g_depth_guard = g_depth_guard + 1;  // keeps this frame a real call
    return found;
}

__attribute__((noinline)) CrashAttribution Helper() {
    const CrashAttribution found = CaptureAndWalk();
    g_depth_guard = g_depth_guard + 1;
    return found;
}

__attribute__((noinline)) CrashAttribution FakeDetour() {
    const CrashAttribution found = Helper();
    g_depth_guard = g_depth_guard + 1;
    return found;
}

__attribute__((noinline)) CrashAttribution OtherDetour() {
    const CrashAttribution found = FakeDetour();
    g_depth_guard = g_depth_guard + 1;
    return found;
}

// The game's method a hook sits on: its detour jumped to the trampoline and
// left no frame, the method's own frame is there.
__attribute__((noinline)) CrashAttribution HookedMethod() {
    const CrashAttribution found = Helper();
    g_depth_guard = g_depth_guard + 1;
    return found;
}

struct ThreadResult {
    CrashAttribution found;
};

DWORD WINAPI PlainThread(void* result) {
    static_cast<ThreadResult*>(result)->found = Helper();
    return 0;
}

class CrashWalk : public ::testing::Test {
protected:
    void TearDown() override {
        NoteRowHook(kRow, nullptr, nullptr, nullptr);
        NoteRowHook(kOtherRow, nullptr, nullptr, nullptr);
    }
};

TEST_F(CrashWalk, TheInnermostDetourOnTheWayNamesTheRow) {
    NoteRowHook(kRow, reinterpret_cast<void*>(&FakeDetour), nullptr, nullptr);
    NoteRowHook(kOtherRow, reinterpret_cast<void*>(&OtherDetour), nullptr, nullptr);
    // A helper of the patch's own faults: the detour that called it counts,
    // and the innermost of two detours.
    const CrashAttribution nested = OtherDetour();
    EXPECT_EQ(nested.kind, CrashKind::Detour);
    EXPECT_EQ(nested.row, kRow);
}

TEST_F(CrashWalk, AHookedMethodsFrameNamesItsRowWhenTheDetourJumpedAway) {
    NoteRowHook(kOtherRow, reinterpret_cast<void*>(&OtherDetour), nullptr, reinterpret_cast<void*>(&HookedMethod));
    const CrashAttribution found = HookedMethod();
    EXPECT_EQ(found.kind, CrashKind::Detour);
    EXPECT_EQ(found.row, kOtherRow);
}

TEST_F(CrashWalk, ThePatchsOwnCodeWithoutADetourIsInside) {
    NoteRowHook(kRow, reinterpret_cast<void*>(&FakeDetour), nullptr, nullptr);
    // A thread of its own: this program's frames, then the system's thread start.
    ThreadResult result;
    HANDLE thread = CreateThread(nullptr, 0, &PlainThread, &result, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(result.found.kind, CrashKind::Inside);
    EXPECT_EQ(result.found.row, -1);
}

// Code without unwind data: a fake trampoline and a fake leaf in memory of
// no module; the context points into them, the stack holds a return address.
TEST_F(CrashWalk, TrampolinesAndLeavesWithoutUnwindData) {
    auto* slot = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(slot, nullptr);
    uint8_t* const trampoline = slot;         // a hook's slot
    uint8_t* const leaf = slot + 1024;        // somebody's leaf code
    NoteRowHook(kRow, reinterpret_cast<void*>(&FakeDetour), trampoline, nullptr);

    struct Case {
        const char* name;
        uintptr_t rip;
        uintptr_t return_address;  // at [RSP]
        CrashKind kind;
        int row;
    };
    const Case cases[] = {
        {"fault inside the trampoline (the original's first instructions)", uintptr_t(trampoline + 9), 0,
         CrashKind::Detour, kRow},
        {"the trampoline's last byte", uintptr_t(trampoline + 111), 0, CrashKind::Detour, kRow},
        {"just past the trampoline's code", uintptr_t(trampoline + 112), 0, CrashKind::Outside, -1},
        {"a leaf returning into the trampoline", uintptr_t(leaf), uintptr_t(trampoline + 20), CrashKind::Detour,
         kRow},
        {"a leaf returning to nowhere", uintptr_t(leaf), 0, CrashKind::Outside, -1},
    };
    for (const Case& c : cases) {
        alignas(16) uintptr_t stack[8] = {c.return_address, 0, 0, 0, 0, 0, 0, 0};
        CONTEXT context;
        RtlCaptureContext(&context);
        context.Rip = c.rip;
        context.Rsp = reinterpret_cast<uintptr_t>(&stack[0]);
        const CrashAttribution found = AttributeCrash(&context);
        EXPECT_EQ(found.kind, c.kind) << c.name;
        EXPECT_EQ(found.row, c.row) << c.name;
    }
    // A stack pointer outside this thread's stack ends the walk, no fault.
    CONTEXT wild;
    RtlCaptureContext(&wild);
    wild.Rip = reinterpret_cast<uintptr_t>(leaf);
    wild.Rsp = 0x10;
    EXPECT_EQ(AttributeCrash(&wild).kind, CrashKind::Outside);
    VirtualFree(slot, 0, MEM_RELEASE);
}

TEST(CrashModule, NamesTheModuleOfAnAddressWithoutTheLoadersLock) {
    char name[65];
    uintptr_t base = 0;
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    ASSERT_TRUE(ModuleOfAddress(reinterpret_cast<uintptr_t>(GetProcAddress(kernel32, "Sleep")), &base, name,
                                sizeof name));
    EXPECT_EQ(base, reinterpret_cast<uintptr_t>(kernel32));
    EXPECT_EQ(_stricmp(name, "kernel32.dll"), 0) << name;

    ASSERT_TRUE(ModuleOfAddress(reinterpret_cast<uintptr_t>(&CaptureAndWalk), &base, name, sizeof name));
    EXPECT_EQ(base, reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr)));
    EXPECT_STREQ(name, "win_crash_walk_tests.exe");

    // A short buffer cuts the name; memory of no module has none.
    char short_name[5];
    ASSERT_TRUE(ModuleOfAddress(reinterpret_cast<uintptr_t>(&CaptureAndWalk), &base, short_name, sizeof short_name));
    EXPECT_STREQ(short_name, "win_");
    void* page = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    std::strcpy(name, "x");
    EXPECT_FALSE(ModuleOfAddress(reinterpret_cast<uintptr_t>(page), &base, name, sizeof name));
    EXPECT_STREQ(name, "");
    VirtualFree(page, 0, MEM_RELEASE);
}

}  // namespace
