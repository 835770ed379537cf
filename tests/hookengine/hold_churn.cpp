// hold_churn.exe: hooks enabled and disabled in rounds while two game
// threads call the hooked functions and a third thread creates short-lived
// threads without pause, every other one created suspended -- what a game
// does while a patch starts and stops. Runs under a watchdog in another
// process (hold_churn_test.cpp): a hold suspends every other thread of its
// own process, a watchdog inside it included.
//
//   hold_churn.exe MAPPING ROUNDS CREATE(0|1) BUSY_THREADS
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "hold_churn_record.h"
#include "busy_threads.h"
#include "thread_churn.h"
#include "win_test_support.h"

namespace {

using hold_churn::Record;

constexpr uint64_t kDetourOffset = 1000;

// xor eax,eax; L: inc eax; cmp eax,300; jne L; ret -- the game threads spend
// most of their time inside the patched bytes.
const prologue_cases::Case kSpin{"spin", {0x31, 0xC0, 0xFF, 0xC0, 0x3D, 0x2C, 0x01, 0x00, 0x00, 0x75, 0xF7, 0xC3}, 300};

win_test::CodePage g_pages[2];
win_test::Fn g_originals[2];

template <int I>
uint64_t Detour() {
  return g_originals[I]() + kDetourOffset;
}

std::atomic<bool> g_stop{false};
ThreadChurn g_churn;

struct GameArgs {
  Record* rec;
  int index;
};

DWORD WINAPI Game(void* arg) {
  Record* rec = static_cast<GameArgs*>(arg)->rec;
  const int index = static_cast<GameArgs*>(arg)->index;
  while (!g_stop.load(std::memory_order_relaxed)) {
    for (const win_test::CodePage& page : g_pages) {
      const uint64_t r = page.fn()();
      if (r != kSpin.expected && r != kSpin.expected + kDetourOffset) InterlockedIncrement64(&rec->wrong_result);
    }
    InterlockedIncrement64(&rec->frames[index]);
  }
  return 0;
}

// The engine's answer, and whether the hooks now do what it says.
void Count(Record* rec, MH_STATUS status, bool enable) {
  const bool detoured = g_pages[0].fn()() == kSpin.expected + kDetourOffset;
  if (status == MH_OK) {
    InterlockedIncrement64(enable ? &rec->enabled : &rec->disabled);
    if (detoured != enable) InterlockedIncrement64(&rec->wrong_state);
  } else if (status == MH_ERROR_THREADS_BUSY) {
    InterlockedIncrement64(&rec->busy);
    if (detoured == enable) InterlockedIncrement64(&rec->wrong_state);  // nothing may have changed
  } else {
    InterlockedIncrement64(&rec->other_status);
  }
}

bool WaitFor(const std::atomic<long>& value, long want) {
  for (int i = 0; i < 100000 && value.load() != want; ++i) Sleep(1);
  return value.load() == want;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, argv[1]);
  if (mapping == nullptr) return 3;
  auto* rec = static_cast<Record*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(Record)));
  if (rec == nullptr) return 3;
  const int rounds = _wtoi(argv[2]);
  const bool create = _wtoi(argv[3]) != 0;
  const int busy = _wtoi(argv[4]);

  if (MH_Initialize() != MH_OK) return 4;
  void* detours[2] = {reinterpret_cast<void*>(&Detour<0>), reinterpret_cast<void*>(&Detour<1>)};
  for (int i = 0; i < 2; ++i) {
    g_pages[i].Load(kSpin);
    if (MH_CreateHook(g_pages[i].data(), detours[i], reinterpret_cast<void**>(&g_originals[i])) != MH_OK) return 4;
  }

  GameArgs args[2] = {{rec, 0}, {rec, 1}};
  HANDLE game[2];
  for (int i = 0; i < 2; ++i) {
    game[i] = CreateThread(nullptr, 0, &Game, &args[i], 0, nullptr);
    if (game[i] == nullptr) return 5;
  }
  std::optional<BusyThreads> spinners;
  if (busy > 0)
    spinners.emplace(busy, [](const std::atomic<bool>& stop) {
      volatile uint64_t x = 0;
      while (!stop.load(std::memory_order_relaxed)) x = x + 1;
    });
  std::thread creator;
  if (create) creator = std::thread([rec] { g_churn.Run(&rec->created); });

  bool enabled = false;
  for (int round = 0; round < rounds; ++round) {
    MH_STATUS st = MH_EnableHook(MH_ALL_HOOKS);
    Count(rec, st, true);
    enabled = st == MH_OK;
    if (enabled) {
      st = MH_DisableHook(MH_ALL_HOOKS);
      Count(rec, st, false);
      enabled = st != MH_OK;
    }
    InterlockedIncrement64(&rec->rounds);
  }

  g_churn.Stop();
  if (creator.joinable()) creator.join();
  WaitFor(g_churn.live(), 0);
  // With nothing created any more, the hooks come out.
  if (enabled && MH_DisableHook(MH_ALL_HOOKS) != MH_OK) InterlockedIncrement64(&rec->other_status);

  // No game thread is left suspended, and each still runs.
  for (int i = 0; i < 2; ++i) {
    HANDLE h = game[i];
    const DWORD before = SuspendThread(h);
    ResumeThread(h);
    if (before != 0) InterlockedIncrement(&rec->left_suspended);
    const LONG64 from = rec->frames[i];
    bool moved = false;
    for (int k = 0; k < 10000 && !moved; ++k) {
      moved = rec->frames[i] != from;
      if (!moved) Sleep(1);
    }
    if (!moved) InterlockedIncrement(&rec->no_progress);
  }
  g_stop = true;
  WaitForMultipleObjects(2, game, TRUE, INFINITE);
  spinners.reset();
  MH_Uninitialize();
  InterlockedExchange(&rec->done, 1);
  return 0;
}
