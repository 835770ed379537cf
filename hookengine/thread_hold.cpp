#include "thread_hold.h"

#include <algorithm>
#include <cstring>

#include "context_reader.h"

namespace hookengine {
namespace {

using QueryThreadFn = LONG(WINAPI*)(HANDLE thread, ULONG info_class, void* buffer, ULONG size, ULONG* returned);

SystemQueryFn g_query = nullptr;
NextThreadFn g_next_thread = nullptr;
QueryThreadFn g_query_thread = nullptr;
bool g_under_wine = false;
bool g_wants_readers = false;
bool g_resolved = false;

constexpr ULONG kSystemProcessInformation = 5;
constexpr ULONG kThreadQuerySetWin32StartAddress = 9;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);
constexpr LONG kStatusNoMoreEntries = static_cast<LONG>(0x8000001A);

constexpr DWORD kThreadAccess =
    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_INFORMATION;

// First sizes: a Wine system's list takes a few KB, a Windows desktop's a few
// hundred; pages never written cost nothing but address space.
constexpr size_t kFirstListBytes = 256 << 10;
constexpr size_t kFirstTableThreads = 128;

// x64 layouts of SYSTEM_PROCESS_INFORMATION and SYSTEM_THREAD_INFORMATION,
// reduced to the fields read here.
constexpr size_t kProcessNext = 0;
constexpr size_t kProcessThreadCount = 4;
constexpr size_t kProcessId = 80;
constexpr size_t kProcessHeaderSize = 256;
constexpr size_t kThreadEntrySize = 80;
constexpr size_t kThreadId = 48;

template <typename T>
T Field(const uint8_t* base, size_t offset) {
  T v;
  memcpy(&v, base + offset, sizeof v);
  return v;
}

// Finds this process's record in the system's process list.
const uint8_t* OwnProcess(const void* info) {
  const auto pid = static_cast<uintptr_t>(GetCurrentProcessId());
  const auto* p = static_cast<const uint8_t*>(info);
  for (;;) {
    if (Field<uintptr_t>(p, kProcessId) == pid) return p;
    const ULONG next = Field<ULONG>(p, kProcessNext);
    if (next == 0) return nullptr;
    p += next;
  }
}

uint64_t Ticks() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return static_cast<uint64_t>(c.QuadPart);
}

uint64_t TicksPerMs() {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<uint64_t>(f.QuadPart) / 1000;
}

// The thread runs no code of its own yet: under Wine the server learns a
// thread's start address from the thread itself, when it first runs; until
// then the thread is in no code of the process.  Windows knows the address
// from the creation on, so this never answers true there.
bool NotStarted(HANDLE thread) {
  void* start = reinterpret_cast<void*>(1);
  return g_query_thread != nullptr &&
         g_query_thread(thread, kThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) == 0 &&
         start == nullptr;
}

bool Ended(HANDLE thread) {
  DWORD code = 0;
  return thread != nullptr && GetExitCodeThread(thread, &code) && code != STILL_ACTIVE;
}

// Ourselves and the context readers are never held.
bool LeftOut(DWORD id, DWORD self) { return id == self || IsReader(id); }

}  // namespace

bool InitThreadEnumeration() {
  if (g_resolved) return g_query != nullptr;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return false;
  g_query = reinterpret_cast<SystemQueryFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
  g_next_thread = reinterpret_cast<NextThreadFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtGetNextThread")));
  g_query_thread =
      reinterpret_cast<QueryThreadFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQueryInformationThread")));
  g_under_wine = GetProcAddress(ntdll, "wine_get_version") != nullptr;
  g_resolved = true;
  return g_query != nullptr;
}

NextThreadFn ReplaceNextThreadForTest(NextThreadFn fn) {
  InitThreadEnumeration();
  const NextThreadFn old = g_next_thread;
  g_next_thread = fn;
  return old;
}

SystemQueryFn ReplaceSystemQueryForTest(SystemQueryFn fn) {
  InitThreadEnumeration();
  const SystemQueryFn old = g_query;
  g_query = fn;
  return old;
}

ThreadHold::ThreadHold() {
  InitThreadEnumeration();
  system_list_while_held_ = !g_under_wine;
}

ThreadHold::~ThreadHold() {
  Release();
  CloseAll();
  FreeMemory();
}

void ThreadHold::CloseAll() {
  for (size_t i = 0; i < count_; ++i) CloseHandle(threads_[i].handle);
  count_ = 0;
}

void ThreadHold::FreeMemory() {
  if (table_ != nullptr) VirtualFree(table_, 0, MEM_RELEASE);
  if (info_ != nullptr) VirtualFree(info_, 0, MEM_RELEASE);
  table_ = info_ = nullptr;
  threads_ = nullptr;
  contexts_ = nullptr;
  reads_ = nullptr;
  capacity_ = info_size_ = info_needed_ = 0;
  walk_failed_ = false;
  last_listed_ = 0;
}

size_t ThreadHold::last_without_context() const {
  size_t n = 0;
  for (size_t i = 0; i < count_; ++i) n += threads_[i].held && threads_[i].context == nullptr;
  return n;
}

// A bigger table keeps the known threads and their handles; only called
// with no thread held.
bool ThreadHold::GrowTable(size_t threads) {
  const size_t list_bytes = (threads * sizeof(HeldThread) + 15) / 16 * 16;
  const size_t reads_bytes = (threads * sizeof(uint32_t) + 15) / 16 * 16;
  const size_t context_bytes = (sizeof(CONTEXT) + 15) / 16 * 16;
  void* table = VirtualAlloc(nullptr, list_bytes + reads_bytes + threads * context_bytes, MEM_RESERVE | MEM_COMMIT,
                             PAGE_READWRITE);
  if (table == nullptr) return false;
  auto* base = static_cast<uint8_t*>(table);  // page aligned
  auto* list = reinterpret_cast<HeldThread*>(base);
  for (size_t i = 0; i < count_; ++i) list[i] = threads_[i];
  if (table_ != nullptr) VirtualFree(table_, 0, MEM_RELEASE);
  table_ = table;
  threads_ = list;
  reads_ = reinterpret_cast<uint32_t*>(base + list_bytes);
  contexts_ = reinterpret_cast<CONTEXT*>(base + list_bytes + reads_bytes);
  capacity_ = threads;
  return true;
}

bool ThreadHold::SizeList(size_t bytes) {
  if (info_ != nullptr) VirtualFree(info_, 0, MEM_RELEASE);
  info_ = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  info_size_ = info_ != nullptr ? bytes : 0;
  return info_ != nullptr;
}

HeldThread* ThreadHold::Find(DWORD id) {
  for (size_t i = 0; i < count_; ++i) {
    if (threads_[i].id == id) return &threads_[i];
  }
  return nullptr;
}

HeldThread* ThreadHold::Add(DWORD id) {
  if (count_ == capacity_) return nullptr;
  HeldThread* t = &threads_[count_++];
  *t = HeldThread{id, nullptr, nullptr, false, false, false, false, false, false};
  return t;
}

// A thread that cannot be suspended has ended, or cannot be held at all;
// only the first is harmless.
void ThreadHold::NoteFailed(HeldThread* t) {
  t->failed = true;
  if (t->handle != nullptr && !Ended(t->handle)) running_unheld_ = true;
}

// Suspends through the cached handle, or a fresh one when that fails (its
// thread ended and the id now names another thread).  A thread that cannot
// be opened has ended.
bool ThreadHold::SuspendOne(HeldThread* t) {
  if (t->handle != nullptr && SuspendThread(t->handle) != static_cast<DWORD>(-1)) return true;
  if (t->handle != nullptr) CloseHandle(t->handle);
  t->handle = OpenThread(kThreadAccess, FALSE, t->id);
  return t->handle != nullptr && SuspendThread(t->handle) != static_cast<DWORD>(-1);
}

// The cursor is a handle of our own to the last thread listed, from where
// the next walk goes on.
void ThreadHold::SetCursor(HANDLE thread, bool duplicate) {
  if (cursor_ != nullptr) CloseHandle(cursor_);
  cursor_ = nullptr;
  if (thread == nullptr) return;
  if (!duplicate) {
    cursor_ = thread;
    return;
  }
  if (!DuplicateHandle(GetCurrentProcess(), thread, GetCurrentProcess(), &cursor_, 0, FALSE, DUPLICATE_SAME_ACCESS))
    cursor_ = nullptr;
}

// Walks the process's own threads from `start` (null: from the first).  Each
// step gets a fresh handle to the next thread, which is also where the
// following step continues from: a thread not yet known or not yet held
// keeps it, any other is closed once the walk has moved on; the last one
// becomes the cursor.  Wine lists threads that have ended while a handle to
// them is open anywhere; they fail to suspend, are not tried again in the
// same pass (a thread's id stays its own while it can be listed) and, unless
// listed again next pass, are dropped by Release.
ThreadHold::Round ThreadHold::WalkRound(DWORD self, HANDLE start, bool* any_new) {
  HANDLE cursor = start;
  bool cursor_ours = false;  // a handle from this walk that nothing else keeps
  bool cursor_kept = false;  // the table keeps it
  Round result = Round::kListed;
  for (;;) {
    HANDLE next = nullptr;
    const LONG st = g_next_thread(GetCurrentProcess(), cursor, kThreadAccess, 0, 0, &next);
    if (st == kStatusNoMoreEntries) break;
    if (st < 0 || next == nullptr) {
      result = Round::kFailed;
      break;
    }
    if (cursor_ours) CloseHandle(cursor);
    cursor = next;
    cursor_ours = true;
    cursor_kept = false;
    const DWORD id = GetThreadId(next);
    if (id == 0) {
      result = Round::kFailed;
      break;
    }
    if (LeftOut(id, self)) continue;
    HeldThread* t = Find(id);
    if (t != nullptr && (t->held || t->failed)) continue;
    if (t == nullptr && (t = Add(id)) == nullptr) {
      result = Round::kTableFull;
      break;
    }
    if (t->handle != nullptr) CloseHandle(t->handle);
    t->handle = next;
    cursor_ours = false;
    cursor_kept = true;
    t->held = SuspendThread(next) != static_cast<DWORD>(-1);
    if (!t->held) NoteFailed(t);
    *any_new |= t->held;
  }
  if (cursor != start) {
    // The table's handle may be replaced before the next walk: keep our own.
    SetCursor(cursor, cursor_kept);
  } else if (cursor_ours) {
    CloseHandle(cursor);
  }
  return result;
}

ThreadHold::Round ThreadHold::SystemRound(DWORD self, bool* any_new) {
  ULONG needed = 0;
  const LONG st = g_query(kSystemProcessInformation, info_, static_cast<ULONG>(info_size_), &needed);
  if (st == kStatusInfoLengthMismatch) {
    info_needed_ = needed;
    return Round::kListTooSmall;
  }
  if (st < 0) return Round::kFailed;
  const uint8_t* own = OwnProcess(info_);
  if (own == nullptr) return Round::kFailed;
  const ULONG listed = Field<ULONG>(own, kProcessThreadCount);
  DWORD last = 0;
  for (ULONG i = 0; i < listed; ++i) {
    const uint8_t* entry = own + kProcessHeaderSize + i * kThreadEntrySize;
    const auto id = static_cast<DWORD>(Field<uintptr_t>(entry, kThreadId));
    last = id;
    if (LeftOut(id, self)) continue;
    HeldThread* t = Find(id);
    if (t != nullptr && (t->held || t->failed)) continue;
    if (t == nullptr && (t = Add(id)) == nullptr) return Round::kTableFull;
    t->held = SuspendOne(t);
    if (!t->held) NoteFailed(t);
    *any_new |= t->held;
  }
  // The walk that follows starts behind the newest thread listed.
  if (last == self) {
    SetCursor(GetCurrentThread(), true);
  } else if (HeldThread* t = Find(last); t != nullptr && t->handle != nullptr) {
    SetCursor(t->handle, true);
  } else {
    SetCursor(OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, last), false);
  }
  return Round::kListed;
}

// Reads the contexts of the threads held without one, through the readers.
// A read that fails is tried once more with a fresh handle (the cached one
// was stale); one that does not come in time makes the pass busy unless its
// thread runs no code.
ThreadHold::Pass ThreadHold::ReadContexts(uint64_t deadline) {
  const uint64_t per_ms = TicksPerMs();
  for (int attempt = 0; attempt < 2; ++attempt) {
    size_t n = 0;
    for (size_t i = 0; i < count_; ++i) {
      const HeldThread& t = threads_[i];
      if (t.held && t.context == nullptr && !t.runs_no_code) reads_[n++] = static_cast<uint32_t>(i);
    }
    if (n == 0) return Pass::kDone;
    if (!AnyReader()) {
      // The first thread to read: readers are made before the next pass.
      g_wants_readers = true;
      return Pass::kRestart;
    }
    if (FreeReaders() == 0) return Pass::kBusy;  // every reader is stuck in a read
    if (!BeginReads(n)) return Pass::kFailed;
    for (size_t k = 0; k < n; ++k) {
      memset(&contexts_[reads_[k]], 0, sizeof(CONTEXT));
      SetRead(k, threads_[reads_[k]].handle, &contexts_[reads_[k]]);
    }
    StartReads();
    size_t answered = 0;
    const uint64_t started = Ticks();
    uint64_t last_answer = started;
    bool busy = false;
    for (;;) {
      const uint64_t now = Ticks();
      if (now >= deadline) {
        busy = true;
        break;
      }
      // Most answers come within a scheduling round: look for them without
      // the cost of a wait at first (everything else of the process is held).
      if (now - started < per_ms) {
        SwitchToThread();
      } else {
        WaitForReaders(static_cast<DWORD>(std::min<uint64_t>(thread_ms_, (deadline - now) / per_ms + 1)));
      }
      size_t final_now = 0;
      bool queued = false;
      for (size_t k = 0; k < n; ++k) {
        HeldThread& t = threads_[reads_[k]];
        const ReadState s = StateOf(k);
        if (s == ReadState::kRead) t.context = &contexts_[reads_[k]];
        queued |= s == ReadState::kQueued;
        final_now += s == ReadState::kRead || s == ReadState::kFailed || t.runs_no_code;
      }
      if (final_now == n) break;
      if (final_now > answered) {
        answered = final_now;
        last_answer = Ticks();
        continue;
      }
      if (Ticks() - last_answer < thread_ms_ * per_ms) continue;
      // Nothing answered for a while: a thread not started yet goes without
      // its context, and the reads behind a stuck one get another reader.
      for (size_t k = 0; k < n; ++k) {
        HeldThread& t = threads_[reads_[k]];
        if (StateOf(k) != ReadState::kReading || t.runs_no_code || !NotStarted(t.handle)) continue;
        const ReadState s = Drop(k);
        if (s == ReadState::kRead) t.context = &contexts_[reads_[k]];
        t.runs_no_code = s == ReadState::kDropped;
      }
      if (queued) WakeReader();
      last_answer = Ticks();
    }
    // What did not answer is given up; a reader may still be in its read.
    for (size_t k = 0; k < n; ++k) {
      HeldThread& t = threads_[reads_[k]];
      const ReadState s = t.runs_no_code ? ReadState::kDropped : Drop(k);
      if (s == ReadState::kRead) t.context = &contexts_[reads_[k]];
      t.read_failed = s == ReadState::kFailed;
    }
    EndReads();
    if (busy) return Pass::kBusy;
    bool retry = false;
    for (size_t k = 0; k < n; ++k) {
      HeldThread& t = threads_[reads_[k]];
      if (!t.read_failed) continue;
      t.read_failed = false;
      if (Ended(t.handle)) {
        t.runs_no_code = true;
        continue;
      }
      if (t.reopened) return Pass::kBusy;
      // A stale cached handle: replace it and suspend the listed thread.
      ResumeThread(t.handle);
      CloseHandle(t.handle);
      t.handle = nullptr;
      t.reopened = true;
      t.held = SuspendOne(&t);
      if (!t.held) NoteFailed(&t);
      retry |= t.held;
    }
    if (!retry) return Pass::kDone;
  }
  return Pass::kDone;
}

ThreadHold::Pass ThreadHold::SuspendAll(uint64_t deadline) {
  const DWORD self = GetCurrentThreadId();
  for (size_t i = 0; i < count_; ++i) {
    HeldThread& t = threads_[i];
    t.held = t.changed = t.failed = t.runs_no_code = t.reopened = t.read_failed = false;
    t.context = nullptr;
  }
  rounds_ = Rounds{};
  running_unheld_ = false;
  SetCursor(nullptr, false);
  // The first listing, with nothing held yet, may be the system list.
  bool any_new = false;
  const bool can_walk = g_next_thread != nullptr && !walk_failed_;
  const bool walk_first = can_walk && walk_limit_ > 0 && last_listed_ <= walk_limit_;
  Round r = walk_first ? WalkRound(self, nullptr, &any_new) : SystemRound(self, &any_new);
  if (r == Round::kTableFull) return Pass::kTableFull;
  if (r == Round::kListTooSmall) return Pass::kListTooSmall;
  if (r == Round::kFailed && !walk_first) return Pass::kFailed;
  if (r == Round::kFailed) {
    // Start again by the system list: it may not be asked for with threads held.
    walk_failed_ = true;
    return Pass::kRestart;
  }
  ++(walk_first ? rounds_.walked : rounds_.system);
  // Threads started by not yet suspended threads show up in the next round;
  // the rounds end when a listing finds no thread that is not held.
  for (int round = 1; round < 64; ++round) {
    if (running_unheld_) return Pass::kBusy;
    // All suspensions are requested first; the contexts are read afterwards
    // so that the waits for the threads to stop overlap.
    if (const Pass p = ReadContexts(deadline); p != Pass::kDone) return p;
    if (running_unheld_) return Pass::kBusy;
    if (!any_new) return Pass::kDone;
    if (Ticks() >= deadline) return Pass::kBusy;
    any_new = false;
    if (g_next_thread != nullptr && !walk_failed_) {
      r = WalkRound(self, cursor_, &any_new);
      if (r == Round::kListed) {
        ++rounds_.walked;
        continue;
      }
      if (r == Round::kTableFull) return Pass::kTableFull;
      walk_failed_ = true;
    }
    if (!system_list_while_held_) return Pass::kFailed;
    r = SystemRound(self, &any_new);
    if (r == Round::kTableFull) return Pass::kTableFull;
    if (r == Round::kListTooSmall) return Pass::kListTooSmall;
    if (r == Round::kFailed) return Pass::kFailed;
    ++rounds_.system;
  }
  return Pass::kBusy;
}

ThreadHold::Result ThreadHold::Hold() {
  last_passes_ = 0;
  if (!InitThreadEnumeration()) return Result::kFailed;
  if (table_ == nullptr && !GrowTable(kFirstTableThreads)) return Result::kFailed;
  // Allocated even when the walk is expected to do: a walk that fails hands
  // over to the system list.
  if (info_ == nullptr && !SizeList(kFirstListBytes)) return Result::kFailed;
  const uint64_t per_ms = TicksPerMs();
  int busy_passes = 0;
  for (int attempt = 0; attempt < 16 && busy_passes < passes_; ++attempt) {
    ++last_passes_;
    // Readers are made, and the memory grown, only with nothing held; a
    // process that never had a thread to read has none.
    const bool readers = !(g_wants_readers || AnyReader()) || PrepareReaders();
    const Pass pass = readers ? SuspendAll(Ticks() + hold_ms_ * per_ms) : Pass::kBusy;
    SetCursor(nullptr, false);
    if (pass == Pass::kDone) {
      size_t listed = 0;
      for (size_t i = 0; i < count_; ++i) listed += threads_[i].held;
      last_listed_ = listed;
      return Result::kHeld;
    }
    Release();
    if (pass == Pass::kTableFull && !GrowTable(capacity_ * 2)) return Result::kFailed;
    if (pass == Pass::kListTooSmall && !SizeList(std::max(info_size_, info_needed_) * 2)) return Result::kFailed;
    if (pass == Pass::kFailed) return Result::kFailed;
    if (pass == Pass::kBusy && ++busy_passes < passes_) Sleep(pause_ms_);
  }
  return busy_passes >= passes_ ? Result::kBusy : Result::kFailed;
}

void ThreadHold::Release() {
  size_t kept = 0;
  for (size_t i = 0; i < count_; ++i) {
    HeldThread& t = threads_[i];
    if (t.held) {
      if (t.changed && t.context != nullptr) SetThreadContext(t.handle, t.context);
      ResumeThread(t.handle);
    }
    if (t.held && t.handle != nullptr) {
      threads_[kept] = t;
      HeldThread& k = threads_[kept];
      k.held = k.changed = k.runs_no_code = k.reopened = false;
      k.context = nullptr;
      ++kept;
    } else if (t.handle != nullptr) {
      CloseHandle(t.handle);  // no longer listed: ended
    }
  }
  count_ = kept;
}

}  // namespace hookengine
