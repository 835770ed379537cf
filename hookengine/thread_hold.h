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
// held thread could own: the thread table, the contexts and the buffer for
// the system's process list live in memory reserved before the first
// suspension (the toolhelp snapshot allocates from the process heap).
//
// Two ways to list the threads, chosen per round:
//  - the process's own threads, one by one, with NtGetNextThread, which
//    hands out a fresh handle to each and needs no buffer at all;
//  - the whole system's process list, with NtQuerySystemInformation.
// Under Wine the own walk costs a few wine-server round trips per thread of
// this process, the system list a fixed price for every Wine process's
// threads (Wine reads /proc for each); the walk is cheaper only for a
// process with few threads (hook_bench prints both), so it is used while
// the process has at most walk_limit() other threads.  A walk that lists
// more stops there and the system list carries on; a walk that fails, or an
// ntdll without NtGetNextThread, leaves the system list alone.
//
// Under Wine every thread operation is a round trip to the wine server, and
// while busy threads still run each round trip waits for a share of the CPU.
// The object is therefore kept from pass to pass with its thread handles, so
// a pass through the system list costs a suspension and a resumption per
// thread, not also an open and a close.  A cached handle whose thread has
// ended fails to suspend or to give its context and is replaced by a fresh
// one for the listed thread.  The walk's fresh handle replaces the cached
// one at no extra cost: one of the two is closed either way.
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
};

class ThreadHold {
 public:
  // Threads besides the caller up to which the process's own threads are
  // walked: under Wine 8 on 2 cores a pass costs the same both ways at 8 to
  // 16 idle threads (hook_bench), the walk dearer the more there are.
  static constexpr size_t kDefaultWalkLimit = 8;

  ThreadHold() = default;
  ThreadHold(const ThreadHold&) = delete;
  ThreadHold& operator=(const ThreadHold&) = delete;
  ~ThreadHold();

  // Suspends every other thread of the process, including threads started
  // while the suspension is under way.  False when the memory for the thread
  // list could not be had or no listing worked; then no thread is held.
  bool Hold();

  // Writes back changed contexts, resumes every held thread and closes the
  // handles of threads that have ended.
  void Release();

  // Closes the cached handles and frees the memory.
  void Reset() {
    Release();
    CloseAll();
    FreeMemory();
  }

  // Known threads; those with a context are held.
  size_t count() const { return count_; }
  HeldThread& thread(size_t i) { return threads_[i]; }

  // 0: never walk; SIZE_MAX: always walk (for tests and the benchmark).
  void set_walk_limit(size_t limit) { walk_limit_ = limit; }
  size_t walk_limit() const { return walk_limit_; }

  // Rounds of the last Hold that listed the threads completely, by listing.
  struct Rounds {
    unsigned walked = 0;
    unsigned system = 0;
  };
  Rounds last_rounds() const { return rounds_; }

 private:
  enum class Pass { kDone, kTableFull, kListTooSmall, kFailed };
  enum class Round { kListed, kTableFull, kListTooSmall, kTooMany, kFailed };

  bool GrowTable(size_t threads);
  bool SizeList(size_t bytes);
  void FreeMemory();
  void CloseAll();
  Pass SuspendAll();
  Round WalkRound(DWORD self, bool* any_new);
  Round SystemRound(DWORD self, bool* any_new);
  HeldThread* Find(DWORD id);
  bool SuspendOne(HeldThread* t);
  void ReadContext(size_t i);

  void* table_ = nullptr;
  HeldThread* threads_ = nullptr;
  CONTEXT* contexts_ = nullptr;
  size_t capacity_ = 0;
  size_t count_ = 0;
  void* info_ = nullptr;
  size_t info_size_ = 0;
  size_t info_needed_ = 0;  // what the system last said its list needs
  size_t walk_limit_ = kDefaultWalkLimit;
  size_t last_listed_ = 0;  // other threads in the latest complete listing
  bool walk_failed_ = false;
  Rounds rounds_;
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
