// hook_bench: what a hook costs.
//
//  1. Nanoseconds per call of an empty function called directly, through an
//     enabled hook whose detour calls the trampoline at once, and through the
//     trampoline alone.
//  2. Holding 1 to 64 idle threads, their list walked (NtGetNextThread) and
//     read from the system's process list, a fresh hold's first pass and
//     later ones: where the engine's walk limit comes from.  Taken before
//     anything else starts threads: Wine walks a thread that has ended as
//     long as a handle to it is open.
//  3. Time to enable 40 hooks with 16 busy threads alive, and the hold of an
//     enable of all 40 with 0, 16 and 64 game threads, with and without a
//     thread creating short-lived threads beside (`--enable-rows` prints
//     only these rows).
//  4. How the other threads can be held while code is patched, with the
//     same 16 busy threads: the engine's pipelined suspension, suspending
//     and reading each thread in turn, and trapping execution of the patched
//     page with a vectored exception handler.
//  5. What the patch's SEH clean-up frame adds to a call into the game (the
//     detours that keep thread state around the game's update use it).
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "hookengine/hookengine.h"
#include "unwind/unwind_cleanup.h"
#include "thread_hold.h"
#include "busy_threads.h"
#include "thread_churn.h"

extern "C" int bench_empty();
extern "C" char bench_hook_targets[];
extern "C" char bench_trap_page[];

namespace {

using IntFn = int (*)();

double Now() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

template <typename F>
double Median(int runs, F f) {
  std::vector<double> v;
  for (int i = 0; i < runs; ++i) v.push_back(f());
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

volatile IntFn g_call_target;
IntFn g_trampoline;

int PassThroughDetour() { return g_trampoline(); }

double NsPerCall(IntFn fn) {
  constexpr int kCalls = 20000000;
  g_call_target = fn;
  int sink = 0;
  const double t0 = Now();
  for (int i = 0; i < kCalls; ++i) sink += g_call_target();
  const double t1 = Now();
  if (sink == -1) std::puts("");
  return (t1 - t0) * 1e9 / kCalls;
}

void CallCosts() {
  const double direct = Median(5, [] { return NsPerCall(&bench_empty); });
  void* tramp = nullptr;
  MH_CreateHook(reinterpret_cast<void*>(&bench_empty), reinterpret_cast<void*>(&PassThroughDetour), &tramp);
  g_trampoline = reinterpret_cast<IntFn>(tramp);
  MH_EnableHook(reinterpret_cast<void*>(&bench_empty));
  const double hooked = Median(5, [] { return NsPerCall(&bench_empty); });
  const double trampoline = Median(5, [] { return NsPerCall(g_trampoline); });
  MH_RemoveHook(reinterpret_cast<void*>(&bench_empty));
  std::printf("call cost (ns per call, median of 5 x 20M calls)\n");
  std::printf("  direct            %6.2f ns   1.00x\n", direct);
  std::printf("  hooked+trampoline %6.2f ns   %.2fx  (+%.2f ns)\n", hooked, hooked / direct, hooked - direct);
  std::printf("  trampoline alone  %6.2f ns   %.2fx  (+%.2f ns)\n", trampoline, trampoline / direct,
              trampoline - direct);
}

volatile int g_cleanup_sink = 0;

void CallEmpty(void*) { g_cleanup_sink = bench_empty(); }
void NoCleanup(void*) {}
int ThroughCleanupFrame() {
  call_with_unwind_cleanup(CallEmpty, NoCleanup, nullptr);
  return g_cleanup_sink;
}

void CleanupFrameCost() {
  const double direct = Median(5, [] { return NsPerCall(&bench_empty); });
  const double framed = Median(5, [] { return NsPerCall(&ThroughCleanupFrame); });
  std::printf("SEH clean-up frame around a call (ns per call, median of 5 x 20M calls)\n");
  std::printf("  direct            %6.2f ns\n", direct);
  std::printf("  through the frame %6.2f ns   (+%.2f ns)\n", framed, framed - direct);
}

int Detour40() { return 0; }

void EnableCost(int other_threads) {
  IntFn targets[40];
  for (int i = 0; i < 40; ++i) {
    targets[i] = reinterpret_cast<IntFn>(bench_hook_targets + 16 * i);
    MH_CreateHook(reinterpret_cast<void*>(targets[i]), reinterpret_cast<void*>(&Detour40), nullptr);
  }
  BusyThreads busy(other_threads, [](const std::atomic<bool>& stop) {
    volatile uint64_t x = 0;
    while (!stop.load(std::memory_order_relaxed)) x = x + 1;
  });
  std::vector<double> times;
  for (int i = 0; i < 9; ++i) {
    const double t0 = Now();
    const MH_STATUS st = MH_EnableHook(MH_ALL_HOOKS);
    times.push_back((Now() - t0) * 1e3);
    MH_DisableHook(MH_ALL_HOOKS);
    if (st != MH_OK) std::printf("  MH_EnableHook: %s\n", MH_StatusToString(st));
  }
  std::sort(times.begin(), times.end());
  std::printf("enable 40 hooks, %2d busy threads: median %7.3f ms, min %7.3f ms, max %7.3f ms\n", other_threads,
              times[times.size() / 2], times.front(), times.back());
  for (IntFn t : targets) MH_RemoveHook(reinterpret_cast<void*>(t));
}

// What a game does while it starts, beside the enables.
ThreadChurn g_churn;

// The enable of all 40 hooks, timed, with `game_threads` threads that wait
// in the kernel (most of a game's threads do) and, if asked, threads being
// created beside: median and worst of 31, and how many answered otherwise
// than MH_OK.
void EnableHoldRow(int game_threads, bool creating) {
  IntFn targets[40];
  for (int i = 0; i < 40; ++i) {
    targets[i] = reinterpret_cast<IntFn>(bench_hook_targets + 16 * i);
    MH_CreateHook(reinterpret_cast<void*>(targets[i]), reinterpret_cast<void*>(&Detour40), nullptr);
  }
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<HANDLE> idle;
  for (int i = 0; i < game_threads; ++i) {
    idle.push_back(CreateThread(
        nullptr, 0, [](void* e) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(e), INFINITE); }, stop, 0,
        nullptr));
  }
  g_churn.Restart();
  std::thread creator;
  if (creating) creator = std::thread([] { g_churn.Run(); });
  std::vector<double> times;
  int not_ok = 0;
  for (int i = 0; i < 32; ++i) {
    const double t0 = Now();
    const MH_STATUS st = MH_EnableHook(MH_ALL_HOOKS);
    const double ms = (Now() - t0) * 1e3;
    if (i > 0) times.push_back(ms);  // the first opens the threads
    not_ok += st != MH_OK;
    MH_DisableHook(MH_ALL_HOOKS);
  }
  g_churn.Stop();
  if (creator.joinable()) creator.join();
  while (g_churn.live().load() != 0) SwitchToThread();
  SetEvent(stop);
  for (HANDLE h : idle) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  CloseHandle(stop);
  std::sort(times.begin(), times.end());
  std::printf("enable 40 hooks, %2d game threads, %s: hold median %7.3f ms, worst %7.3f ms", game_threads,
              creating ? "threads created beside" : "nothing created      ", times[times.size() / 2], times.back());
  if (not_ok > 0) std::printf("  (%d of 32 not MH_OK)", not_ok);
  std::printf("\n");
  std::fflush(stdout);
  for (IntFn t : targets) MH_RemoveHook(reinterpret_cast<void*>(t));
}

void EnableHoldRows() {
  for (bool creating : {false, true}) {
    for (int n : {0, 16, 64}) EnableHoldRow(n, creating);
  }
}

// Suspends and reads one thread after the other (each read waits for its
// thread to stop before the next is asked).
double SerialSuspension() {
  const double t0 = Now();
  std::vector<HANDLE> held;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  THREADENTRY32 te{};
  te.dwSize = sizeof te;
  for (BOOL ok = Thread32First(snap, &te); ok; ok = Thread32Next(snap, &te)) {
    if (te.th32OwnerProcessID != GetCurrentProcessId() || te.th32ThreadID == GetCurrentThreadId()) continue;
    HANDLE h = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, te.th32ThreadID);
    if (h == nullptr) continue;
    SuspendThread(h);
    CONTEXT ctx{};
    ctx.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(h, &ctx);
    held.push_back(h);
  }
  CloseHandle(snap);
  for (HANDLE h : held) {
    ResumeThread(h);
    CloseHandle(h);
  }
  return (Now() - t0) * 1e3;
}

double PipelinedSuspension() {
  const double t0 = Now();
  hookengine::ThreadHold hold;
  hold.Hold();
  hold.Release();
  return (Now() - t0) * 1e3;
}

std::atomic<bool> g_trap_active{false};
std::atomic<long> g_trapped{0};

LONG CALLBACK TrapHandler(EXCEPTION_POINTERS* info) {
  const auto* rec = info->ExceptionRecord;
  if (rec->ExceptionCode != EXCEPTION_ACCESS_VIOLATION) return EXCEPTION_CONTINUE_SEARCH;
  const auto addr = reinterpret_cast<uintptr_t>(rec->ExceptionAddress);
  const auto page = reinterpret_cast<uintptr_t>(bench_trap_page);
  if (addr < page || addr >= page + 4096) return EXCEPTION_CONTINUE_SEARCH;
  ++g_trapped;
  while (g_trap_active.load()) SwitchToThread();
  return EXCEPTION_CONTINUE_EXECUTION;
}

// The page the busy threads execute is made non-executable, written and
// made executable again; threads that run into it wait in the handler.
double PageTrap() {
  const double t0 = Now();
  DWORD old = 0;
  g_trap_active = true;
  VirtualProtect(bench_trap_page, 4096, PAGE_READWRITE, &old);
  bench_trap_page[5] = static_cast<char>(0x90);  // the byte is a nop already
  VirtualProtect(bench_trap_page, 4096, old, &old);
  g_trap_active = false;
  FlushInstructionCache(GetCurrentProcess(), bench_trap_page, 4096);
  return (Now() - t0) * 1e3;
}

void HoldCosts() {
  std::printf("holding 16 busy threads once (median of 15)\n");
  PVOID veh = nullptr;
  {
    const IntFn trap = reinterpret_cast<IntFn>(bench_trap_page);
    BusyThreads busy(16, [trap](const std::atomic<bool>& stop) {
      volatile uint64_t x = 0;
      while (!stop.load(std::memory_order_relaxed)) x = x + trap();
    });
    std::printf("  pipelined suspension (engine)  %8.3f ms\n", Median(15, PipelinedSuspension));
    std::printf("  one thread after the other     %8.3f ms\n", Median(15, SerialSuspension));
    DWORD old = 0;
    VirtualProtect(bench_trap_page, 4096, PAGE_EXECUTE_READWRITE, &old);
    veh = AddVectoredExceptionHandler(1, TrapHandler);
    std::printf("  page trap (vectored handler)   %8.3f ms", Median(15, PageTrap));
    std::printf("  (%ld threads trapped in 15 passes)\n", g_trapped.load());
  }
  // Only once the busy threads have ended: a thread that faulted on the page
  // in the last pass may not have reached the handler yet (Wine delivers the
  // fault as a signal, and the thread may wait for a core long after).
  RemoveVectoredExceptionHandler(veh);
}

// One pass of a hold: Hold and Release.
double HoldPass(hookengine::ThreadHold* hold) {
  const double t0 = Now();
  hold->Hold();
  hold->Release();
  return (Now() - t0) * 1e3;
}

// The first pass of a fresh hold (what a start-up's first enable pays) and
// later passes of a hold kept between them, the two listings alternating.
void ListingCosts() {
  std::printf("holding idle threads, own threads walked / system list (ms per pass; first pass of a fresh hold,\n"
              "median of 7; later passes, median of 15)\n");
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::vector<HANDLE> idle;
  for (int n : {1, 2, 4, 8, 12, 16, 32, 64}) {
    while (static_cast<int>(idle.size()) < n) {
      idle.push_back(CreateThread(
          nullptr, 0, [](void* e) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(e), INFINITE); }, stop, 0,
          nullptr));
    }
    std::vector<double> first[2], later[2];
    for (int i = 0; i < 7; ++i) {
      for (int k = 0; k < 2; ++k) {
        hookengine::ThreadHold fresh;
        fresh.set_walk_limit(k == 0 ? SIZE_MAX : 0);
        first[k].push_back(HoldPass(&fresh));
      }
    }
    hookengine::ThreadHold kept[2];
    kept[0].set_walk_limit(SIZE_MAX);
    kept[1].set_walk_limit(0);
    for (int i = 0; i < 16; ++i) {
      for (int k = 0; k < 2; ++k) {
        const double ms = HoldPass(&kept[k]);
        if (i > 0) later[k].push_back(ms);  // the first opened the threads
      }
    }
    for (auto* v : {&first[0], &first[1], &later[0], &later[1]}) std::sort(v->begin(), v->end());
    std::printf("  %2d threads: first %7.3f / %7.3f ms, later %7.3f / %7.3f ms\n", n, first[0][3], first[1][3],
                later[0][7], later[1][7]);
  }
  SetEvent(stop);
  for (HANDLE h : idle) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  CloseHandle(stop);
}

}  // namespace

int main(int argc, char** argv) {
  if (MH_Initialize() != MH_OK) {
    std::puts("MH_Initialize failed");
    return 1;
  }
  if (argc > 1 && std::string(argv[1]) == "--enable-rows") {
    EnableHoldRows();
    MH_Uninitialize();
    return 0;
  }
  CallCosts();
  ListingCosts();
  EnableCost(0);
  EnableCost(16);
  EnableHoldRows();
  HoldCosts();
  CleanupFrameCost();
  MH_Uninitialize();
  return 0;
}
