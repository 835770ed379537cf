#include "thread_hold.h"

namespace hookengine {
namespace {

using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);
NtQuerySystemInformationFn g_query = nullptr;

constexpr ULONG kSystemProcessInformation = 5;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);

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

// Size of the process list now and the number of threads of this process.
bool MeasureSystem(size_t* info_bytes, size_t* threads) {
  size_t size = 1 << 16;
  for (int i = 0; i < 16; ++i) {
    void* buf = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (buf == nullptr) return false;
    ULONG needed = 0;
    const LONG st = g_query(kSystemProcessInformation, buf, static_cast<ULONG>(size), &needed);
    if (st >= 0) {
      const uint8_t* own = OwnProcess(buf);
      *threads = own ? Field<ULONG>(own, kProcessThreadCount) : 1;
      *info_bytes = size;
      VirtualFree(buf, 0, MEM_RELEASE);
      return true;
    }
    VirtualFree(buf, 0, MEM_RELEASE);
    if (st != kStatusInfoLengthMismatch) return false;
    size = (needed > size ? needed : size) * 2;
  }
  return false;
}

}  // namespace

bool InitThreadEnumeration() {
  if (g_query != nullptr) return true;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return false;
  g_query = reinterpret_cast<NtQuerySystemInformationFn>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
  return g_query != nullptr;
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
  if (memory_ != nullptr) VirtualFree(memory_, 0, MEM_RELEASE);
  memory_ = nullptr;
  capacity_ = 0;
}

bool ThreadHold::Reserve(size_t threads, size_t info_bytes) {
  CloseAll();
  FreeMemory();
  const size_t context_bytes = (sizeof(CONTEXT) + 15) / 16 * 16;
  const size_t list_bytes = (threads * sizeof(HeldThread) + 15) / 16 * 16;
  memory_size_ = info_bytes + list_bytes + threads * context_bytes;
  memory_ = VirtualAlloc(nullptr, memory_size_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (memory_ == nullptr) return false;
  auto* base = static_cast<uint8_t*>(memory_);  // page aligned
  info_ = base;
  info_size_ = info_bytes;
  threads_ = reinterpret_cast<HeldThread*>(base + info_bytes);
  contexts_ = reinterpret_cast<CONTEXT*>(base + info_bytes + list_bytes);
  capacity_ = threads;
  return true;
}

HeldThread* ThreadHold::Find(DWORD id) {
  for (size_t i = 0; i < count_; ++i) {
    if (threads_[i].id == id) return &threads_[i];
  }
  return nullptr;
}

constexpr DWORD kThreadAccess =
    THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_INFORMATION;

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

ThreadHold::Pass ThreadHold::SuspendAll() {
  const DWORD self = GetCurrentThreadId();
  for (size_t i = 0; i < count_; ++i) {
    threads_[i].held = threads_[i].changed = false;
    threads_[i].context = nullptr;
  }
  // Threads started by not yet suspended threads show up in the next round;
  // the rounds end when a fresh list holds no thread that is not held.
  for (int round = 0; round < 64; ++round) {
    ULONG needed = 0;
    const LONG st = g_query(kSystemProcessInformation, info_, static_cast<ULONG>(info_size_), &needed);
    if (st == kStatusInfoLengthMismatch) return Pass::kNeedMoreRoom;
    if (st < 0) return Pass::kFailed;
    const uint8_t* own = OwnProcess(info_);
    if (own == nullptr) return Pass::kFailed;
    const ULONG listed = Field<ULONG>(own, kProcessThreadCount);
    bool any_new = false;
    // All suspensions are requested first; the contexts are read afterwards
    // so that the waits for the threads to stop overlap.
    for (ULONG i = 0; i < listed; ++i) {
      const uint8_t* entry = own + kProcessHeaderSize + i * kThreadEntrySize;
      const auto id = static_cast<DWORD>(Field<uintptr_t>(entry, kThreadId));
      if (id == self) continue;
      HeldThread* t = Find(id);
      if (t != nullptr && t->held) continue;
      if (t == nullptr) {
        if (count_ == capacity_) return Pass::kNeedMoreRoom;
        t = &threads_[count_++];
        *t = HeldThread{id, nullptr, nullptr, false, false};
      }
      t->held = SuspendOne(t);
      any_new |= t->held;
    }
    if (!any_new) return Pass::kDone;
    for (size_t i = 0; i < count_; ++i) {
      if (threads_[i].held && threads_[i].context == nullptr) ReadContext(i);
    }
  }
  return Pass::kDone;
}

bool ThreadHold::Hold() {
  if (!InitThreadEnumeration()) return false;
  if (memory_ != nullptr) {
    const Pass pass = SuspendAll();
    if (pass == Pass::kDone) return true;
    Release();
    if (pass == Pass::kFailed) return false;
  }
  size_t info_bytes = 0, threads = 0;
  if (!MeasureSystem(&info_bytes, &threads)) return false;
  size_t room = threads * 2 + 64;
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (!Reserve(room, info_bytes * 2)) return false;
    const Pass pass = SuspendAll();
    if (pass == Pass::kDone) return true;
    Release();
    if (pass == Pass::kFailed) return false;
    room *= 2;
    info_bytes *= 2;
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
