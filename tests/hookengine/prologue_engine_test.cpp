// The crafted prologues hooked for real: the detour runs, the trampoline
// gives the original's result, and disabling restores the function.
#include <gtest/gtest.h>

#include "win_test_support.h"

namespace {

using prologue_cases::Case;
using win_test::CodePage;
using win_test::EngineSession;
using win_test::Fn;

// Length of the prologue snapshot compared after removal; a jmp rel32 takes five bytes.
constexpr size_t kPatch = 5;
Fn g_original = nullptr;
int g_detour_calls = 0;
// Page whose counter the detour resets; null makes the detour skip the reset.
uint8_t* g_counter_page = nullptr;

// Shared by both tests. Adding 1000 tells a detoured result from a direct one, and g_original must
// hold the trampoline before the hook is enabled.
uint64_t Detour() {
  ++g_detour_calls;
  if (g_counter_page != nullptr) prologue_cases::ResetCounter(g_counter_page);
  return g_original() + 1000;
}

class PrologueEngineTest : public testing::TestWithParam<Case> {};

TEST_P(PrologueEngineTest, DetourRunsAndTrampolineGivesTheOriginalResult) {
  const Case& c = GetParam();
  CodePage page;
  EngineSession session;
  ASSERT_EQ(session.status(), MH_OK);
  ASSERT_NE(page.data(), nullptr);
  page.Load(c);
  g_counter_page = page.data();
  g_detour_calls = 0;
  uint8_t before[kPatch];
  // Taken after Load and before MH_CreateHook, so it holds the unhooked bytes.
  std::memcpy(before, page.data(), kPatch);

  // A non-null marker, so that a failed create writing anything to the slot, even null, shows up.
  void* original = reinterpret_cast<void*>(0x1234);
  const MH_STATUS created = MH_CreateHook(page.data(), reinterpret_cast<void*>(&Detour), &original);
  if (!c.hookable) {
    EXPECT_EQ(created, MH_ERROR_UNSUPPORTED_FUNCTION);
    EXPECT_EQ(original, reinterpret_cast<void*>(0x1234)) << "slot written on failure";
    return;
  }
  ASSERT_EQ(created, MH_OK);
  g_original = reinterpret_cast<Fn>(original);
  ASSERT_EQ(MH_EnableHook(page.data()), MH_OK);

  prologue_cases::ResetCounter(page.data());
  EXPECT_EQ(page.fn()(), c.expected + 1000) << "through the detour";
  EXPECT_EQ(g_detour_calls, 1);
  prologue_cases::ResetCounter(page.data());
  EXPECT_EQ(g_original(), c.expected) << "through the trampoline alone";

  ASSERT_EQ(MH_DisableHook(page.data()), MH_OK);
  prologue_cases::ResetCounter(page.data());
  EXPECT_EQ(page.fn()(), c.expected) << "after disabling";
  // Still 1: neither the direct trampoline call nor the call after disabling went through the
  // detour.
  EXPECT_EQ(g_detour_calls, 1);
  EXPECT_EQ(MH_RemoveHook(page.data()), MH_OK);
  EXPECT_EQ(std::memcmp(page.data(), before, kPatch), 0) << "bytes not restored";
  g_counter_page = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Crafted, PrologueEngineTest, testing::ValuesIn(prologue_cases::AllCases()),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// Reserves a page at about `at`, searching upwards in 64 KB steps.
uint8_t* ReserveNear(uint64_t at) {
  // 4096 steps of 0x10000 cover 256 MB; an address already in use makes VirtualAlloc return null
  // and the search moves on.
  for (int i = 0; i < 4096; ++i, at += 0x10000) {
    void* p = VirtualAlloc(reinterpret_cast<void*>(at), 0x1000, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE);
    if (p != nullptr) return static_cast<uint8_t*>(p);
  }
  return nullptr;
}

// Data almost 2 GB away from the function: the trampoline must be placed
// where both are in reach, not merely near the function.
TEST(PrologueEngineFarData, TrampolineReachesDataAtTheEdgeOfRel32) {
  EngineSession session;
  ASSERT_EQ(session.status(), MH_OK);
  for (const int64_t direction : {+1, -1}) {
    SCOPED_TRACE(direction > 0 ? "data above" : "data below");
    uint8_t* code = ReserveNear(direction > 0 ? 0x300000000ull : 0x400000000ull);
    ASSERT_NE(code, nullptr);
    // 0x7FE00000 is 2 MB short of 2 GB. Upwards, the search can therefore slip by up to 32 steps
    // before the displacement overflows; downwards, slipping brings the data closer to the code.
    uint8_t* data = ReserveNear(reinterpret_cast<uint64_t>(code) + direction * 0x7FE00000ll);
    ASSERT_NE(data, nullptr);
    // A RIP-relative displacement counts from the end of the instruction, and this mov is 7 bytes
    // long.
    const int64_t disp = reinterpret_cast<int64_t>(data) - reinterpret_cast<int64_t>(code + 7);
    ASSERT_TRUE(disp >= INT32_MIN && disp <= INT32_MAX) << "test layout out of reach";
    const uint64_t value = 0x1122334455667788ull;
    std::memcpy(data, &value, 8);
    const int32_t d32 = static_cast<int32_t>(disp);
    const uint8_t fn[] = {0x48, 0x8B, 0x05, 0, 0, 0, 0, 0xC3, 0xCC};  // mov rax, [rip+d]; ret
    std::memcpy(code, fn, sizeof fn);
    // The displacement follows the REX prefix, opcode and ModRM byte, hence offset 3.
    std::memcpy(code + 3, &d32, 4);

    void* original = nullptr;
    ASSERT_EQ(MH_CreateHook(code, reinterpret_cast<void*>(&Detour), &original), MH_OK);
    const auto t = reinterpret_cast<int64_t>(original);
    EXPECT_LE(std::llabs(t - reinterpret_cast<int64_t>(data)), 0x7FFFFFFFll);
    g_original = reinterpret_cast<Fn>(original);
    // This code page holds no crafted case, so the detour must not reset a counter in it or in an
    // earlier test's page.
    g_counter_page = nullptr;
    ASSERT_EQ(MH_EnableHook(code), MH_OK);
    EXPECT_EQ(reinterpret_cast<Fn>(code)(), value + 1000);
    EXPECT_EQ(g_original(), value);
    // Removed while still enabled; the next call expects removal alone to restore the function.
    EXPECT_EQ(MH_RemoveHook(code), MH_OK);
    EXPECT_EQ(reinterpret_cast<Fn>(code)(), value);
    // Freed only after the hook is gone, as the target must stay mapped until then. MEM_RELEASE
    // requires a size of 0.
    VirtualFree(code, 0, MEM_RELEASE);
    VirtualFree(data, 0, MEM_RELEASE);
  }
}

}  // namespace
