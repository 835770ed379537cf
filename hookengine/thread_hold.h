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
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace hookengine {

struct HeldThread {
  DWORD id;
  HANDLE handle;
  CONTEXT* context;  // null when the context could not be read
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

  // Writes back changed contexts and resumes every held thread.
  void Release();

  size_t count() const { return count_; }
  HeldThread& thread(size_t i) { return threads_[i]; }

 private:
  enum class Pass { kDone, kNeedMoreRoom, kFailed };

  bool Reserve(size_t threads, size_t info_bytes);
  void FreeMemory();
  Pass SuspendAll();
  bool Known(DWORD id) const;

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
