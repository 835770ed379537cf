#include "thread_hold.h"

#include <algorithm>
#include <cstring>

namespace hookengine {
namespace {

SystemQueryFn g_query = nullptr;
NextThreadFn g_next_thread = nullptr;
bool g_resolved = false;

constexpr ULONG kSystemProcessInformation = 5;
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

}  // namespace

bool InitThreadEnumeration() {
  if (g_resolved) return g_query != nullptr;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return false;
  g_query = reinterpret_cast<SystemQueryFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
  g_next_thread = reinterpret_cast<NextThreadFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtGetNextThread")));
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
  capacity_ = info_size_ = info_needed_ = 0;
  walk_failed_ = false;
  last_listed_ = 0;
}

// A bigger table keeps the known threads and their handles; only called
// with no thread held.
bool ThreadHold::GrowTable(size_t threads) {
  const size_t list_bytes = (threads * sizeof(HeldThread) + 15) / 16 * 16;
  const size_t context_bytes = (sizeof(CONTEXT) + 15) / 16 * 16;
  void* table = VirtualAlloc(nullptr, list_bytes + threads * context_bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (table == nullptr) return false;
  auto* base = static_cast<uint8_t*>(table);  // page aligned
  auto* list = reinterpret_cast<HeldThread*>(base);
  for (size_t i = 0; i < count_; ++i) list[i] = threads_[i];
  if (table_ != nullptr) VirtualFree(table_, 0, MEM_RELEASE);
  table_ = table;
  threads_ = list;
  contexts_ = reinterpret_cast<CONTEXT*>(base + list_bytes);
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

// Suspends through the cached handle, or a fresh one when that fails (its
// thread ended and the id now names another thread).  A thread that can be
// neither opened nor suspended has exited, or cannot be held at all; it is
// left running, as nothing else can be done about it.
bool ThreadHold::SuspendOne(HeldThread* t) {
  if (t->handle != nullptr && SuspendThread(t->handle) != static_cast<DWORD>(-1)) return true;
  if (t->handle != nullptr) CloseHandle(t->handle);
  t->handle = OpenThread(kThreadAccess, FALSE, t->id);
  return t->handle != nullptr && SuspendThread(t->handle) != static_cast<DWORD>(-1);
}

// Reading the context waits until the suspension has taken effect.
void ThreadHold::ReadContext(size_t i) {
  HeldThread& t = threads_[i];
  CONTEXT* ctx = &contexts_[i];
  for (int attempt = 0; attempt < 2; ++attempt) {
    memset(ctx, 0, sizeof *ctx);
    ctx->ContextFlags = CONTEXT_CONTROL;
    if (GetThreadContext(t.handle, ctx)) {
      t.context = ctx;
      return;
    }
    // A stale cached handle: replace it and suspend the listed thread.
    ResumeThread(t.handle);
    CloseHandle(t.handle);
    t.handle = nullptr;
    t.held = SuspendOne(&t);
    if (!t.held) return;
  }
}

// Walks the process's own threads.  Each step gets a fresh handle to the
// next thread, which is also where the following step continues from: a
// thread not yet known or not yet held keeps it, any other is closed once
// the walk has moved on.  Wine lists threads that have ended while a handle
// to them is open anywhere; they fail to suspend, are not tried again in
// the same pass (a thread's id stays its own while it can be listed) and,
// unless listed again next pass, are dropped by Release.
ThreadHold::Round ThreadHold::WalkRound(DWORD self, bool* any_new) {
  HANDLE cursor = nullptr;
  bool cursor_kept = false;
  size_t listed = 0;
  Round result = Round::kListed;
  for (;;) {
    HANDLE next = nullptr;
    const LONG st = g_next_thread(GetCurrentProcess(), cursor, kThreadAccess, 0, 0, &next);
    if (cursor != nullptr && !cursor_kept) CloseHandle(cursor);
    cursor = nullptr;
    if (st == kStatusNoMoreEntries) break;
    if (st < 0 || next == nullptr) return Round::kFailed;
    cursor = next;
    cursor_kept = false;
    const DWORD id = GetThreadId(next);
    if (id == 0) {
      result = Round::kFailed;
      break;
    }
    if (id == self) continue;
    if (++listed > walk_limit_) {
      result = Round::kTooMany;
      break;
    }
    HeldThread* t = Find(id);
    if (t != nullptr && (t->held || t->failed)) continue;
    if (t == nullptr) {
      if (count_ == capacity_) {
        result = Round::kTableFull;
        break;
      }
      t = &threads_[count_++];
      *t = HeldThread{id, nullptr, nullptr, false, false, false};
    }
    if (t->handle != nullptr) CloseHandle(t->handle);
    t->handle = next;
    cursor_kept = true;
    t->held = SuspendThread(next) != static_cast<DWORD>(-1);
    t->failed = !t->held;
    *any_new |= t->held;
  }
  if (cursor != nullptr && !cursor_kept) CloseHandle(cursor);
  if (result == Round::kListed || result == Round::kTooMany) last_listed_ = listed;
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
  size_t others = 0;
  for (ULONG i = 0; i < listed; ++i) {
    const uint8_t* entry = own + kProcessHeaderSize + i * kThreadEntrySize;
    const auto id = static_cast<DWORD>(Field<uintptr_t>(entry, kThreadId));
    if (id == self) continue;
    ++others;
    HeldThread* t = Find(id);
    if (t != nullptr && t->held) continue;
    if (t == nullptr) {
      if (count_ == capacity_) return Round::kTableFull;
      t = &threads_[count_++];
      *t = HeldThread{id, nullptr, nullptr, false, false, false};
    }
    t->held = SuspendOne(t);
    *any_new |= t->held;
  }
  last_listed_ = others;
  return Round::kListed;
}

ThreadHold::Pass ThreadHold::SuspendAll() {
  const DWORD self = GetCurrentThreadId();
  for (size_t i = 0; i < count_; ++i) {
    threads_[i].held = threads_[i].changed = threads_[i].failed = false;
    threads_[i].context = nullptr;
  }
  rounds_ = Rounds{};
  // Threads started by not yet suspended threads show up in the next round;
  // the rounds end when a fresh list holds no thread that is not held.
  for (int round = 0; round < 64; ++round) {
    bool any_new = false;
    const bool walk = g_next_thread != nullptr && !walk_failed_ && walk_limit_ > 0 && last_listed_ <= walk_limit_;
    const Round r = walk ? WalkRound(self, &any_new) : SystemRound(self, &any_new);
    if (r == Round::kTableFull) return Pass::kTableFull;
    if (r == Round::kListTooSmall) return Pass::kListTooSmall;
    if (r == Round::kFailed && !walk) return Pass::kFailed;
    // A walk that failed or stopped midway is no complete listing: the
    // threads it held stay held, and the system list takes the next round.
    if (r == Round::kFailed) walk_failed_ = true;
    if (r == Round::kListed) {
      ++(walk ? rounds_.walked : rounds_.system);
      if (!any_new) return Pass::kDone;
    }
    // All suspensions are requested first; the contexts are read afterwards
    // so that the waits for the threads to stop overlap.
    for (size_t i = 0; i < count_; ++i) {
      if (threads_[i].held && threads_[i].context == nullptr) ReadContext(i);
    }
  }
  return Pass::kDone;
}

bool ThreadHold::Hold() {
  if (!InitThreadEnumeration()) return false;
  if (table_ == nullptr && !GrowTable(kFirstTableThreads)) return false;
  // Allocated even when the walk is expected to do: a walk that stops midway
  // hands over to the system list while threads are held.
  if (info_ == nullptr && !SizeList(kFirstListBytes)) return false;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const Pass pass = SuspendAll();
    if (pass == Pass::kDone) return true;
    Release();
    if (pass == Pass::kTableFull && !GrowTable(capacity_ * 2)) return false;
    if (pass == Pass::kListTooSmall && !SizeList(std::max(info_size_, info_needed_) * 2)) return false;
    if (pass == Pass::kFailed) return false;
  }
  return false;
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
      threads_[kept].held = threads_[kept].changed = false;
      threads_[kept].context = nullptr;
      ++kept;
    } else if (t.handle != nullptr) {
      CloseHandle(t.handle);  // no longer listed: ended
    }
  }
  count_ = kept;
}

}  // namespace hookengine
