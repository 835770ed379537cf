// Threads call hooked functions in a tight loop while the hooks are enabled
// and disabled thousands of times: every call lands in the detour or the
// original, with the right result.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "win_test_support.h"

namespace {

using prologue_cases::Case;
using win_test::CodePage;
using win_test::EngineSession;
using win_test::Fn;

constexpr uint64_t kDetourOffset = 1000;

// xor eax,eax; L: inc eax; cmp eax,300; jne L; ret -- threads spend most of
// their time inside the patched bytes, so many get moved.
Case SpinCase() {
  return {"spin", {0x31, 0xC0, 0xFF, 0xC0, 0x3D, 0x2C, 0x01, 0x00, 0x00, 0x75, 0xF7, 0xC3}, 300};
}

struct Target {
  CodePage page;
  uint64_t expected = 0;
  Fn original = nullptr;
};

Target g_targets[4];
std::atomic<uint64_t> g_detour_hits{0};

template <int I>
uint64_t Detour() {
  ++g_detour_hits;
  return g_targets[I].original() + kDetourOffset;
}

struct Counts {
  std::atomic<uint64_t> original{0};
  std::atomic<uint64_t> detoured{0};
  std::atomic<uint64_t> wrong{0};
};

void Worker(const std::atomic<bool>* stop, Counts* counts) {
  while (!stop->load(std::memory_order_relaxed)) {
    for (Target& t : g_targets) {
      const uint64_t r = t.page.fn()();
      if (r == t.expected) {
        ++counts->original;
      } else if (r == t.expected + kDetourOffset) {
        ++counts->detoured;
      } else {
        ++counts->wrong;
      }
    }
  }
}

// Bounded wait for a counter to move past `from`.
bool WaitForProgress(const std::atomic<uint64_t>& counter, uint64_t from) {
  for (int i = 0; i < 200000; ++i) {
    if (counter.load() > from) return true;
    SwitchToThread();
  }
  return false;
}

TEST(Concurrency, ToggleWhileThreadsCall) {
  EngineSession session;
  ASSERT_EQ(session.status(), MH_OK);
  const Case cases[4] = {SpinCase(), win_test::FindCase("loop_back_into_copy"),
                         win_test::FindCase("jcc_rel8_taken"), win_test::FindCase("call_rel32")};
  void* detours[4] = {reinterpret_cast<void*>(&Detour<0>), reinterpret_cast<void*>(&Detour<1>),
                      reinterpret_cast<void*>(&Detour<2>), reinterpret_cast<void*>(&Detour<3>)};
  for (int i = 0; i < 4; ++i) {
    g_targets[i].page.Load(cases[i]);
    g_targets[i].expected = cases[i].expected;
    ASSERT_EQ(MH_CreateHook(g_targets[i].page.data(), detours[i], reinterpret_cast<void**>(&g_targets[i].original)),
              MH_OK);
  }

  std::atomic<bool> stop{false};
  Counts counts;
  std::vector<std::thread> workers;
  for (int i = 0; i < 4; ++i) workers.emplace_back(Worker, &stop, &counts);

  constexpr int kRounds = 2000;
  int failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    // Alternate between all hooks at once and single hooks.
    if (round % 2 == 0) {
      failures += MH_EnableHook(MH_ALL_HOOKS) != MH_OK;
      failures += MH_DisableHook(MH_ALL_HOOKS) != MH_OK;
    } else {
      void* t = g_targets[round % 4].page.data();
      failures += MH_EnableHook(t) != MH_OK;
      failures += MH_DisableHook(t) != MH_OK;
    }
  }
  // Both paths are seen for certain: wait for each while it is the only one.
  ASSERT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);
  EXPECT_TRUE(WaitForProgress(counts.detoured, counts.detoured.load()));
  ASSERT_EQ(MH_DisableHook(MH_ALL_HOOKS), MH_OK);
  EXPECT_TRUE(WaitForProgress(counts.original, counts.original.load()));

  stop = true;
  for (auto& w : workers) w.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(counts.wrong.load(), 0u);
  EXPECT_GT(counts.detoured.load(), 0u);
  EXPECT_GT(counts.original.load(), 0u);
  EXPECT_EQ(counts.detoured.load(), g_detour_hits.load());
  std::printf("calls: %llu through detours, %llu original\n",
              static_cast<unsigned long long>(counts.detoured.load()),
              static_cast<unsigned long long>(counts.original.load()));
}

}  // namespace
