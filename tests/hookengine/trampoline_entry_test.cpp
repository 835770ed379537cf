// A thread that a detour has just sent into the trampoline -- stopped at the
// trampoline's first instruction -- is inside a call that already went
// through the detour.  Whatever the hooks do while it is stopped there, it
// must not pass through the detour a second time.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "win_test_support.h"

namespace {

using prologue_cases::Case;
using prologue_cases::Cat;
using prologue_cases::Rel32;
using win_test::CodePage;
using win_test::EngineSession;

constexpr uint64_t kResult = 7;
constexpr uint64_t kDetourOffset = 1000;

// ---------------------------------------------------------------------------
// Deterministic: a thread parked at the trampoline's entry across a disable
// and an enable.

using CountFn = uint64_t (*)(uint64_t);

// L: loop L; mov eax, 7; ret -- spins on its own first instruction for as
// many rounds as its argument (rcx) asks.  Its trampoline starts with the
// relocated loop, so a thread called through the detour keeps coming back to
// the trampoline's first byte.
Case LoopAtEntryCase() { return {"loop_at_entry", {0xE2, 0xFE, 0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3}, kResult}; }

CountFn g_loop_original = nullptr;
std::atomic<int> g_loop_detour_hits{0};

uint64_t LoopDetour(uint64_t rounds) {
  ++g_loop_detour_hits;
  return g_loop_original(rounds) + kDetourOffset;
}

struct LoopCall {
  CountFn fn;
  uint64_t result;
};

DWORD WINAPI CallLoop(void* param) {
  auto* call = static_cast<LoopCall*>(param);
  call->result = call->fn(uint64_t{1} << 62);  // ends only when the test shortens rcx
  return 0;
}

// Ends the caller if the test stops early, before its code page goes away.
class ThreadGuard {
 public:
  explicit ThreadGuard(HANDLE h) : h_(h) {}
  ~ThreadGuard() {
    if (h_ == nullptr) return;
    if (WaitForSingleObject(h_, 0) != WAIT_OBJECT_0) {
      TerminateThread(h_, 1);
      WaitForSingleObject(h_, INFINITE);
    }
    CloseHandle(h_);
  }
  ThreadGuard(const ThreadGuard&) = delete;
  ThreadGuard& operator=(const ThreadGuard&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

TEST(TrampolineEntry, ThreadStoppedAtTrampolineEntryIsNotDetouredAgain) {
  EngineSession session;
  ASSERT_EQ(session.status(), MH_OK);
  CodePage page;
  page.Load(LoopAtEntryCase());
  ASSERT_EQ(MH_CreateHook(page.data(), reinterpret_cast<void*>(&LoopDetour),
                          reinterpret_cast<void**>(&g_loop_original)),
            MH_OK);
  ASSERT_EQ(MH_EnableHook(page.data()), MH_OK);

  // The relocated loop is two instructions: the loop at the entry, which
  // leaves through its short jump only when rcx runs out, and a jump back to
  // the entry four bytes later.  A caller inside never leaves the pair.
  const auto* entry = reinterpret_cast<const uint8_t*>(g_loop_original);
  const uint8_t relocated_loop[] = {0xE2, 0x02, 0xEB, 0x05, 0xE9, 0xF7, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(std::memcmp(entry, relocated_loop, sizeof relocated_loop), 0) << "the trampoline's layout changed";
  const auto entry_ip = reinterpret_cast<DWORD64>(entry);
  const DWORD64 back_jump_ip = entry_ip + 4;

  LoopCall call{reinterpret_cast<CountFn>(page.data()), 0};
  ThreadGuard guard(CreateThread(nullptr, 0, &CallLoop, &call, 0, nullptr));
  const HANDLE thread = guard.get();
  ASSERT_NE(thread, nullptr);

  // Stop the caller once it spins in the trampoline (bounded: it gets there
  // as soon as it is scheduled and stays), then place it on the entry.
  CONTEXT ctx{};
  bool in_loop = false;
  for (const ULONGLONG start = GetTickCount64(); !in_loop && GetTickCount64() - start < 60000;) {
    ASSERT_NE(SuspendThread(thread), static_cast<DWORD>(-1));
    ctx = CONTEXT{};
    ctx.ContextFlags = CONTEXT_FULL;
    ASSERT_TRUE(GetThreadContext(thread, &ctx));
    in_loop = ctx.Rip == entry_ip || ctx.Rip == back_jump_ip;
    if (!in_loop) {
      ResumeThread(thread);
      Sleep(1);
    }
  }
  ASSERT_TRUE(in_loop) << "the caller never reached the trampoline";
  ASSERT_EQ(g_loop_detour_hits.load(), 1);
  // At the entry with one round left: the loop ends as soon as it runs again.
  ctx.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  ctx.Rip = entry_ip;
  ctx.Rcx = 1;
  ASSERT_TRUE(SetThreadContext(thread, &ctx));
  CONTEXT parked{};
  parked.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
  ASSERT_TRUE(GetThreadContext(thread, &parked));
  ASSERT_EQ(parked.Rip, entry_ip);

  // The engine holds the stopped thread on top of this test's suspension.
  EXPECT_EQ(MH_DisableHook(page.data()), MH_OK);
  EXPECT_EQ(MH_EnableHook(page.data()), MH_OK);

  ResumeThread(thread);
  ASSERT_EQ(WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  EXPECT_EQ(g_loop_detour_hits.load(), 1) << "the call went through the detour again";
  EXPECT_EQ(call.result, kResult + kDetourOffset);
}

// ---------------------------------------------------------------------------
// Stress: many threads call a function whose first instruction is slow while
// its hook is enabled and disabled back to back, so threads are often caught
// at the entry of the original or of the trampoline.

// lock inc dword [rip+counter]; mov eax, 7; ret -- every caller contends for
// the same cache line on the first instruction, which covers the whole patch.
Case ContendedEntryCase() {
  return {"contended_entry",
          Cat({{0xF0, 0xFF, 0x05}, Rel32(7, prologue_cases::kCounterOffset), {0xB8, 0x07, 0x00, 0x00, 0x00, 0xC3}}),
          kResult, true, true};
}

win_test::Fn g_contended_original = nullptr;

// Per thread, so that the only contended line is the target's counter.
thread_local uint64_t t_detour_hits = 0;

uint64_t ContendedDetour() {
  ++t_detour_hits;
  return g_contended_original() + kDetourOffset;
}

// One writer each; read by the main thread while they run.
struct alignas(64) Counts {
  std::atomic<uint64_t> original{0};
  std::atomic<uint64_t> detoured{0};
  std::atomic<uint64_t> wrong{0};
  std::atomic<uint64_t> detour_hits{0};
};

void Bump(std::atomic<uint64_t>* c) { c->store(c->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed); }

void CallContended(win_test::Fn fn, const std::atomic<bool>* stop, Counts* counts) {
  while (!stop->load(std::memory_order_relaxed)) {
    const uint64_t r = fn();
    if (r == kResult) {
      Bump(&counts->original);
    } else if (r == kResult + kDetourOffset) {
      Bump(&counts->detoured);
    } else {
      Bump(&counts->wrong);
    }
  }
  counts->detour_hits = t_detour_hits;
}

uint64_t Sum(const std::vector<Counts>& counts, std::atomic<uint64_t> Counts::*field) {
  uint64_t sum = 0;
  for (const Counts& c : counts) sum += (c.*field).load();
  return sum;
}

// Bounded wait for the workers' sum of a counter to move.
bool WaitForProgress(const std::vector<Counts>& counts, std::atomic<uint64_t> Counts::*field) {
  const uint64_t from = Sum(counts, field);
  for (int i = 0; i < 200000; ++i) {
    if (Sum(counts, field) > from) return true;
    SwitchToThread();
  }
  return false;
}

TEST(TrampolineEntry, ToggleWhileThreadsContendForTheEntry) {
  // More workers than cores (2 in CI): a thread let go at the end of one pass
  // is often still unscheduled when the next pass holds it.
  constexpr int kWorkers = 3;
  EngineSession session;
  ASSERT_EQ(session.status(), MH_OK);
  CodePage page;
  page.Load(ContendedEntryCase());
  ASSERT_EQ(MH_CreateHook(page.data(), reinterpret_cast<void*>(&ContendedDetour),
                          reinterpret_cast<void**>(&g_contended_original)),
            MH_OK);

  std::atomic<bool> stop{false};
  std::vector<Counts> counts(kWorkers);
  std::vector<std::thread> workers;
  for (int i = 0; i < kWorkers; ++i) workers.emplace_back(CallContended, page.fn(), &stop, &counts[i]);

  // Before the fix this failed about once per 150 rounds.
  constexpr int kRounds = 1500;
  int failures = 0;
  for (int round = 0; round < kRounds; ++round) {
    failures += MH_EnableHook(page.data()) != MH_OK;
    failures += MH_DisableHook(page.data()) != MH_OK;
  }
  // Both paths are seen for certain.
  ASSERT_EQ(MH_EnableHook(page.data()), MH_OK);
  EXPECT_TRUE(WaitForProgress(counts, &Counts::detoured));
  ASSERT_EQ(MH_DisableHook(page.data()), MH_OK);
  EXPECT_TRUE(WaitForProgress(counts, &Counts::original));
  stop = true;
  for (auto& w : workers) w.join();

  const uint64_t original = Sum(counts, &Counts::original);
  const uint64_t detoured = Sum(counts, &Counts::detoured);
  const uint64_t wrong = Sum(counts, &Counts::wrong);
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(detoured, Sum(counts, &Counts::detour_hits)) << "detour entries that gave no detoured result";
  std::printf("calls: %llu through the detour, %llu original, %llu wrong\n", static_cast<unsigned long long>(detoured),
              static_cast<unsigned long long>(original), static_cast<unsigned long long>(wrong));
}

}  // namespace
