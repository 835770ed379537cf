// Holds every other thread of the process still while code is patched.
//
// Threads are suspended, as opposed to trapped by a vectored exception
// handler on pages made non-executable during the write.  A page trap only
// catches threads that execute on the page while it is protected: a thread
// preempted with its instruction pointer inside the bytes being replaced, and
// not scheduled during the write, would resume in the middle of the new jump.
// Suspension gives every thread's context, so such a thread is moved.  Under
// Wine, a suspension takes effect only when the thread next runs its signal
// handler, which for busy threads costs a scheduling round each; the requests
// are therefore all sent first and the contexts fetched afterwards, so the
// waits overlap instead of adding up (see bench/ for the figures).
//
// While threads are held nothing here allocates from a heap or takes a lock a
// held thread could own, on Wine's Unix side included, where a held thread
// may be stopped inside the C library's allocator or its file-list lock:
// the thread table, the contexts and the buffer for the system's process
// list live in memory reserved before the first suspension (the toolhelp
// snapshot allocates from the process heap), and every call made while
// threads are held is a single system call (under Wine, one wine-server
// request).
//
// Two ways to list the threads:
//  - the process's own threads, one by one, with NtGetNextThread, which
//    hands out a fresh handle to each and needs no buffer at all;
//  - the whole system's process list, with NtQuerySystemInformation.
// Under Wine the system list is built with the C library's allocator and by
// reading /proc files for every thread of every Wine process, so it is asked
// for only before the first suspension: it is the first listing of a pass
// for a process with more than walk_limit() other threads (the walk costs a
// few wine-server round trips per thread, the system list a fixed price; the
// walk is cheaper only for a process with few threads, hook_bench prints
// both).  Every later listing of the pass, with threads held, is a walk that
// starts behind the last thread listed before: both lists keep a process's
// threads in the order they were made, and a thread started meanwhile comes
// after every older one.  A walk that fails, or an ntdll without
// NtGetNextThread, leaves the system list for the first listing; a later
// listing then falls back to the system list only where that list is a
// kernel call (Windows), and under Wine the hold fails.
//
// Every step of a pass is bounded, and so is the pass (kHoldBoundMs).  The
// contexts are read by helper threads (context_reader.h), so that a thread
// whose context does not come cannot keep the pass waiting.  A held thread
// without a context is one of:
//  - a thread that had not started when its read was given up (under Wine:
//    the server knows no start address for it yet, as it has not run its
//    own start-up; its creator was held inside CreateThread).  It has never
//    run, so it is inside no patched bytes, and its suspension keeps it from
//    starting until the release: it counts as held;
//  - a thread that has ended: it runs no code;
//  - a thread whose context did not come within the pass's bound: it may be
//    anywhere, and cannot be moved out of the patched bytes, so the pass
//    fails -- as it does for a thread that could not be suspended and still
//    runs.  A failed pass resumes every thread it held; Hold tries again a
//    few times after a short pause, and then reports the threads busy.
// So when Hold succeeds, every other thread of the process is held and
// either has its context or is known to run no code.
//
// Under Wine every thread operation is a round trip to the wine server, and
// while busy threads still run each round trip waits for a share of the CPU.
// The object is therefore kept from pass to pass with its thread handles, so
// a pass costs a suspension and a resumption per thread, not also an open
// and a close.  A cached handle whose thread has ended fails to suspend or
// to give its context and is replaced by a fresh one for the listed thread.
// The walk's fresh handle replaces the cached one at no extra cost: one of
// the two is closed either way.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace hookengine {

struct HeldThread {
  DWORD id;
  HANDLE handle;
  CONTEXT* context;  // null when not held or the context could not be read
  bool held;         // suspended by the current pass
  bool changed;      // context to be written back before resuming
  bool failed;       // could not be suspended in the current pass
  bool runs_no_code;  // held without a context: not started yet, or ended
  bool reopened;      // its read failed once and it was opened afresh
  bool read_failed;   // its read in the last batch failed
};

class ThreadHold {
 public:
  // Threads besides the caller up to which the first listing of a pass walks
  // the process's own threads: under Wine 8 on 2 cores a pass costs the same
  // both ways at 8 to 16 idle threads (hook_bench), the walk dearer the more
  // there are.
  static constexpr size_t kDefaultWalkLimit = 8;
  // One pass, all of it.
  static constexpr DWORD kHoldBoundMs = 200;
  // A read with no answer for this long counts as slow: a thread that has
  // not started is then let go without its context, and the reads queued
  // behind it go to another reader.
  static constexpr DWORD kThreadBoundMs = 5;
  // Passes before Hold reports the threads busy, and the pause between them
  // (every thread running again).
  static constexpr int kPasses = 4;
  static constexpr DWORD kPassPauseMs = 10;

  enum class Result {
    kHeld,
    kFailed,  // no memory for the thread list, or no listing that works
    kBusy,    // some thread could not be confirmed held in time, each pass
  };

  ThreadHold();
  ThreadHold(const ThreadHold&) = delete;
  ThreadHold& operator=(const ThreadHold&) = delete;
  ~ThreadHold();

  // Suspends every other thread of the process, including threads started
  // while the suspension is under way.  Anything but kHeld: no thread is
  // held.
  Result Hold();

  // Writes back changed contexts, resumes every held thread and closes the
  // handles of threads that have ended.
  void Release();

  // Closes the cached handles and frees the memory.
  void Reset() {
    Release();
    CloseAll();
    FreeMemory();
  }

  // Known threads; those held have a context or run no code.
  size_t count() const { return count_; }
  HeldThread& thread(size_t i) { return threads_[i]; }

  // 0: never walk first; SIZE_MAX: always (for tests and the benchmark).
  void set_walk_limit(size_t limit) { walk_limit_ = limit; }
  size_t walk_limit() const { return walk_limit_; }

  // For tests: the bounds of a pass, the passes, and whether a listing with
  // threads held may use the system list (by default only outside Wine).
  void set_bounds(DWORD hold_ms, DWORD thread_ms, int passes, DWORD pause_ms) {
    hold_ms_ = hold_ms;
    thread_ms_ = thread_ms;
    passes_ = passes;
    pause_ms_ = pause_ms;
  }
  void set_system_list_while_held(bool allowed) { system_list_while_held_ = allowed; }

  // Listings of the last Hold's last pass that were complete, by kind.
  struct Rounds {
    unsigned walked = 0;
    unsigned system = 0;
  };
  Rounds last_rounds() const { return rounds_; }
  // Passes the last Hold took; threads its last pass held without a context.
  int last_passes() const { return last_passes_; }
  size_t last_without_context() const;

 private:
  enum class Pass { kDone, kTableFull, kListTooSmall, kFailed, kBusy, kRestart };
  enum class Round { kListed, kTableFull, kListTooSmall, kFailed };

  bool GrowTable(size_t threads);
  bool SizeList(size_t bytes);
  void FreeMemory();
  void CloseAll();
  Pass SuspendAll(uint64_t deadline);
  Round WalkRound(DWORD self, HANDLE start, bool* any_new);
  Round SystemRound(DWORD self, bool* any_new);
  Pass ReadContexts(uint64_t deadline);
  void SetCursor(HANDLE thread, bool duplicate);
  HeldThread* Find(DWORD id);
  HeldThread* Add(DWORD id);
  bool SuspendOne(HeldThread* t);
  void NoteFailed(HeldThread* t);

  void* table_ = nullptr;
  HeldThread* threads_ = nullptr;
  CONTEXT* contexts_ = nullptr;
  uint32_t* reads_ = nullptr;  // table indices of the current batch of reads
  size_t capacity_ = 0;
  size_t count_ = 0;
  void* info_ = nullptr;
  size_t info_size_ = 0;
  size_t info_needed_ = 0;  // what the system last said its list needs
  size_t walk_limit_ = kDefaultWalkLimit;
  size_t last_listed_ = 0;  // other threads in the latest complete pass
  bool walk_failed_ = false;
  bool running_unheld_ = false;  // a thread could not be suspended and still runs
  HANDLE cursor_ = nullptr;      // the last thread listed in this pass, in list order
  DWORD hold_ms_ = kHoldBoundMs;
  DWORD thread_ms_ = kThreadBoundMs;
  int passes_ = kPasses;
  DWORD pause_ms_ = kPassPauseMs;
  bool system_list_while_held_ = false;
  Rounds rounds_;
  int last_passes_ = 0;
};

// Resolves the system calls used to enumerate threads; called once, before
// any thread is held (it may take the loader lock).  False when not even the
// system's process list can be had.
bool InitThreadEnumeration();

// For tests: replace the own-process walk (NtGetNextThread; null: not
// available) or the system's process list (NtQuerySystemInformation), with
// no hold under way; each returns the function it replaces.
using NextThreadFn = LONG(WINAPI*)(HANDLE process, HANDLE thread, ACCESS_MASK access, ULONG attributes, ULONG flags,
                                   HANDLE* next);
using SystemQueryFn = LONG(WINAPI*)(ULONG info_class, void* buffer, ULONG size, ULONG* needed);
NextThreadFn ReplaceNextThreadForTest(NextThreadFn fn);
SystemQueryFn ReplaceSystemQueryForTest(SystemQueryFn fn);

}  // namespace hookengine
