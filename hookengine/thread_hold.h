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
// held thread could own: the thread list and contexts live in memory
// reserved before the first suspension, and the threads are enumerated with
// NtQuerySystemInformation into that memory (the toolhelp snapshot allocates
// from the process heap).
//
// Under Wine every thread operation is a round trip to the wine server, and
// while busy threads still run each round trip waits for a share of the CPU.
// The object is therefore kept from pass to pass with its thread handles, so
// a pass costs a suspension and a resumption per thread, not also an open and
// a close.  A cached handle whose thread has ended fails to suspend or to
// give its context and is replaced by a fresh one for the listed thread.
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
};

class ThreadHold {
 public:
  ThreadHold() = default;
  ThreadHold(const ThreadHold&) = delete;
  ThreadHold& operator=(const ThreadHold&) = delete;
  ~ThreadHold();

  // Suspends every other thread of the process, including threads started
  // while the suspension is under way.  False when the memory for the thread
  // list could not be had; then no thread is held.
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

 private:
  enum class Pass { kDone, kNeedMoreRoom, kFailed };

  bool Reserve(size_t threads, size_t info_bytes);
  void FreeMemory();
  void CloseAll();
  Pass SuspendAll();
  HeldThread* Find(DWORD id);
  bool SuspendOne(HeldThread* t);
  void ReadContext(size_t i);

  void* memory_ = nullptr;
  size_t memory_size_ = 0;
  HeldThread* threads_ = nullptr;
  CONTEXT* contexts_ = nullptr;
  size_t capacity_ = 0;
  size_t count_ = 0;
  void* info_ = nullptr;
  size_t info_size_ = 0;
};

// Resolves the system call used to enumerate threads; called once, before
// any thread is held (it may take the loader lock).
bool InitThreadEnumeration();

}  // namespace hookengine
