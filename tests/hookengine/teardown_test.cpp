// Trampolines outlive the engine: a detour still running across
// MH_Uninitialize can call its trampoline, and a re-initialised engine hands
// out the same trampoline for an unchanged target.
#include <gtest/gtest.h>

#include <thread>

#include "win_test_support.h"

namespace {

using win_test::CodePage;
using win_test::EngineSession;
using win_test::Fn;

Fn g_original = nullptr;
HANDLE g_entered = nullptr;
HANDLE g_proceed = nullptr;

uint64_t BlockingDetour() {
  SetEvent(g_entered);
  WaitForSingleObject(g_proceed, INFINITE);
  return g_original() + 1000;  // the engine is gone by now
}

uint64_t OtherDetour() { return 5; }

class Event {
 public:
  Event() : h_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Event() { CloseHandle(h_); }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

TEST(Teardown, DetourCallsTrampolineAfterUninitialize) {
  const auto c = win_test::FindCase("rip_cmp_imm");
  CodePage page;
  page.Load(c);
  Event entered, proceed;
  g_entered = entered.get();
  g_proceed = proceed.get();

  ASSERT_EQ(MH_Initialize(), MH_OK);
  ASSERT_EQ(MH_CreateHook(page.data(), reinterpret_cast<void*>(&BlockingDetour),
                          reinterpret_cast<void**>(&g_original)),
            MH_OK);
  ASSERT_EQ(MH_EnableHook(page.data()), MH_OK);

  uint64_t result = 0;
  std::thread caller([&] { result = page.fn()(); });
  ASSERT_EQ(WaitForSingleObject(entered.get(), 30000), WAIT_OBJECT_0);
  // Torn down as the installer does it, while the caller sits in the detour.
  EXPECT_EQ(MH_DisableHook(MH_ALL_HOOKS), MH_OK);
  EXPECT_EQ(MH_Uninitialize(), MH_OK);
  EXPECT_EQ(page.fn()(), c.expected) << "target restored";
  SetEvent(proceed.get());
  caller.join();
  EXPECT_EQ(result, c.expected + 1000);
  EXPECT_EQ(g_original(), c.expected) << "the trampoline still works after teardown";
}

TEST(Teardown, ReinitialisedEngineReusesTheTrampoline) {
  const auto c = win_test::FindCase("call_rel32");
  CodePage page;
  page.Load(c);
  void* first = nullptr;
  void* second = nullptr;
  {
    EngineSession session;
    ASSERT_EQ(session.status(), MH_OK);
    ASSERT_EQ(MH_CreateHook(page.data(), reinterpret_cast<void*>(&BlockingDetour), &first), MH_OK);
    ASSERT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);
  }
  {
    EngineSession session;
    ASSERT_EQ(session.status(), MH_OK);
    ASSERT_EQ(MH_CreateHook(page.data(), reinterpret_cast<void*>(&OtherDetour), &second), MH_OK);
    EXPECT_EQ(second, first);
    ASSERT_EQ(MH_EnableHook(page.data()), MH_OK);
    EXPECT_EQ(page.fn()(), 5u) << "the new detour runs";
    EXPECT_EQ(reinterpret_cast<Fn>(first)(), c.expected);
    ASSERT_EQ(MH_RemoveHook(page.data()), MH_OK);
    // Removal and creation within one session reuse it too.
    ASSERT_EQ(MH_CreateHook(page.data(), reinterpret_cast<void*>(&OtherDetour), &second), MH_OK);
    EXPECT_EQ(second, first);
    ASSERT_EQ(MH_RemoveHook(page.data()), MH_OK);

    // A changed prologue gets a fresh trampoline; the old one is untouched.
    const auto other = win_test::FindCase("jcc_rel8_taken");
    const std::vector<uint8_t> old_code(static_cast<uint8_t*>(first), static_cast<uint8_t*>(first) + 16);
    page.Load(other);
    void* third = nullptr;
    ASSERT_EQ(MH_CreateHook(page.data(), reinterpret_cast<void*>(&OtherDetour), &third), MH_OK);
    EXPECT_NE(third, first);
    EXPECT_EQ(std::memcmp(first, old_code.data(), old_code.size()), 0);
    EXPECT_EQ(reinterpret_cast<Fn>(third)(), other.expected);
  }
}

}  // namespace
