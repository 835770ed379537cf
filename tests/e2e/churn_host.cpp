// churn_host.exe: the real patch in the stand-in game, started as a host and
// shut down in rounds while two game threads run frames through its detours
// and a third creates short-lived threads without pause, every other one
// created suspended -- a game's start-up. Watched from another process by
// hook_churn_e2e_test.cpp: the patch's hook install and removal hold every
// other thread of this process.
//
//   churn_host.exe MAPPING ROUNDS CREATE(0|1) BUSY_THREADS
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "busy_threads.h"
#include "churn_host_record.h"
#include "host_record.h"
#include "soak.h"
#include "thread_churn.h"

namespace {

using churn_host::Record;

Record* g_rec = nullptr;
HANDLE g_ended = nullptr;  // "[READY]" or an "[ERROR]" that ends the start
std::atomic<bool> g_ready{false};
std::atomic<bool> g_stop{false};
ThreadChurn g_churn;

void Callback(int32_t level, const char* message) {
  if (std::strncmp(message, "[READY]", 7) == 0) {
    g_ready = true;
    SetEvent(g_ended);
    return;
  }
  if (level == 0) return;
  strncpy_s(g_rec->last_problem, message, _TRUNCATE);
  if (std::strstr(message, "not installed") != nullptr) InterlockedIncrement64(&g_rec->hooks_left_out);
  if (std::strstr(message, "Hooks could not be removed") != nullptr) InterlockedIncrement64(&g_rec->not_removed);
  if (level == 2) SetEvent(g_ended);
}

struct GameArgs {
  soak::Game* game;
  int index;
};

DWORD WINAPI Frames(void* arg) {
  auto* a = static_cast<GameArgs*>(arg);
  while (!g_stop.load(std::memory_order_relaxed))
    InterlockedAdd64(&g_rec->frames[a->index], a->game->standin_run_frames(1));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) return 2;
  HANDLE mapping = OpenFileMappingW(FILE_MAP_WRITE, FALSE, argv[1]);
  if (mapping == nullptr) return 3;
  g_rec = static_cast<Record*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(Record)));
  if (g_rec == nullptr) return 3;
  const int rounds = _wtoi(argv[2]);
  const bool create = _wtoi(argv[3]) != 0;
  const int busy = _wtoi(argv[4]);

  soak::Game game;
  if (!game.Load().empty()) return 4;
  if (game.standin_set_frame_script("input_system_update, sync_transforms, raycast, display, screen") != 0) return 4;
  g_ended = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HostConfig record = HostRecord();
  SwitchAllLayersOn(record);
  record.bepinex_post_window_grace_ms = 0;
  record.log_to_file = 0;
  record.log_callback = Callback;

  GameArgs args[2] = {{&game, 0}, {&game, 1}};
  HANDLE frames[2];
  for (int i = 0; i < 2; ++i) {
    frames[i] = CreateThread(nullptr, 0, &Frames, &args[i], 0, nullptr);
    if (frames[i] == nullptr) return 5;
  }
  std::optional<BusyThreads> spinners;
  if (busy > 0)
    spinners.emplace(busy, [](const std::atomic<bool>& stop) {
      volatile uint64_t x = 0;
      while (!stop.load(std::memory_order_relaxed)) x = x + 1;
    });
  std::thread creator;
  if (create) creator = std::thread([] { g_churn.Run(&g_rec->created); });

  for (int round = 0; round < rounds; ++round) {
    g_ready = false;
    ResetEvent(g_ended);
    if (game.start(&record) != KINETRA_OK) return 6;
    const bool ended = WaitForSingleObject(g_ended, 60000) == WAIT_OBJECT_0;
    InterlockedIncrement64(!ended ? &g_rec->no_end : g_ready ? &g_rec->ready : &g_rec->ended_early);
    game.shutdown();
    InterlockedIncrement64(&g_rec->rounds);
  }

  g_churn.Stop();
  if (creator.joinable()) creator.join();
  for (int i = 0; i < 100000 && g_churn.live().load() != 0; ++i) Sleep(1);
  for (int i = 0; i < 2; ++i) {
    const DWORD before = SuspendThread(frames[i]);
    ResumeThread(frames[i]);
    if (before != 0) InterlockedIncrement(&g_rec->left_suspended);
    const LONG64 from = g_rec->frames[i];
    bool moved = false;
    for (int k = 0; k < 10000 && !moved; ++k) {
      moved = g_rec->frames[i] != from;
      if (!moved) Sleep(1);
    }
    if (!moved) InterlockedIncrement(&g_rec->no_progress);
  }
  g_stop = true;
  WaitForMultipleObjects(2, frames, TRUE, INFINITE);
  spinners.reset();
  InterlockedExchange(&g_rec->done, 1);
  return 0;
}
