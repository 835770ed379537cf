#include "context_reader.h"

#include <cstring>
#include <initializer_list>

namespace hookengine {
namespace {

// A request's state word carries the batch it belongs to, so a reader that
// answers after its batch was given up changes nothing.
enum : LONG64 { kQueued, kReading, kCopying, kRead, kFailed, kDropped };
constexpr int kStateBits = 3;

struct Request {
  volatile LONG64 state;
  HANDLE thread;
  CONTEXT* dest;
};

// Enough for every thread a game has; the pages are only committed.
constexpr size_t kMaxRequests = 4096;

struct Reader {
  CONTEXT context;  // the reader's own: a late answer lands here, not in the caller's table
  HANDLE thread;
  volatile LONG id;
  volatile LONG alive;
  volatile LONG busy;  // inside a read
  volatile LONG ready;
};

alignas(16) Reader g_readers[kMaxReaders];
Request* g_requests = nullptr;
HANDLE g_wake = nullptr;      // semaphore: one count per reader wanted
HANDLE g_progress = nullptr;  // auto-reset: a reader found nothing more to take
HANDLE g_ready = nullptr;     // auto-reset: a new reader runs
volatile LONG64 g_batch = 0;
volatile LONG g_count = 0;
volatile LONG g_quit = 0;

LONG64 Word(LONG64 batch, LONG64 state) { return (batch << kStateBits) | state; }
LONG64 BatchOf(LONG64 word) { return word >> kStateBits; }
LONG64 StateBits(LONG64 word) { return word & ((1 << kStateBits) - 1); }

bool Claim(Request& r, LONG64 batch) {
  const LONG64 queued = Word(batch, kQueued);
  return r.state == queued && InterlockedCompareExchange64(&r.state, Word(batch, kReading), queued) == queued;
}

void Answer(Reader& self, Request& r, LONG64 batch, bool ok) {
  const LONG64 reading = Word(batch, kReading);
  if (InterlockedCompareExchange64(&r.state, Word(batch, kCopying), reading) != reading) return;  // given up
  if (ok) std::memcpy(r.dest, &self.context, sizeof self.context);
  InterlockedExchange64(&r.state, Word(batch, ok ? kRead : kFailed));
}

DWORD WINAPI ReaderMain(void* arg) {
  Reader& self = *static_cast<Reader*>(arg);
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ReaderMain), &module);
  InterlockedExchange(&self.ready, 1);
  SetEvent(g_ready);
  for (;;) {
    WaitForSingleObject(g_wake, INFINITE);
    if (g_quit != 0) break;
    const LONG64 batch = InterlockedCompareExchange64(&g_batch, 0, 0);
    const LONG count = g_count;
    for (LONG k = 0; k < count && k < static_cast<LONG>(kMaxRequests); ++k) {
      Request& r = g_requests[k];
      if (!Claim(r, batch)) continue;
      InterlockedExchange(&self.busy, 1);
      std::memset(&self.context, 0, sizeof self.context);
      self.context.ContextFlags = CONTEXT_CONTROL;
      const bool ok = GetThreadContext(r.thread, &self.context) != FALSE;
      Answer(self, r, batch, ok);
      InterlockedExchange(&self.busy, 0);
      if (InterlockedCompareExchange64(&g_batch, 0, 0) != batch || g_quit != 0) break;
    }
    SetEvent(g_progress);
    if (g_quit != 0) break;
  }
  InterlockedExchange(&self.alive, 0);
  if (module != nullptr) FreeLibraryAndExitThread(module, 0);
  return 0;
}

bool MakeShared() {
  if (g_requests == nullptr) {
    g_requests = static_cast<Request*>(
        VirtualAlloc(nullptr, kMaxRequests * sizeof(Request), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  }
  if (g_wake == nullptr) g_wake = CreateSemaphoreW(nullptr, 0, 1 << 16, nullptr);
  if (g_progress == nullptr) g_progress = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (g_ready == nullptr) g_ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return g_requests != nullptr && g_wake != nullptr && g_progress != nullptr && g_ready != nullptr;
}

}  // namespace

bool AnyReader() {
  for (const Reader& r : g_readers) {
    if (r.alive != 0) return true;
  }
  return false;
}

int FreeReaders() {
  int n = 0;
  for (const Reader& r : g_readers) n += r.alive != 0 && r.busy == 0;
  return n;
}

bool PrepareReaders() {
  if (!MakeShared()) return false;
  InterlockedExchange(&g_quit, 0);
  int wanted = 2 - FreeReaders();
  bool started = false;
  for (Reader& r : g_readers) {
    if (wanted <= 0) break;
    if (r.alive != 0) continue;
    if (r.thread != nullptr) CloseHandle(r.thread);  // it ended
    r.thread = nullptr;
    r.busy = 0;
    r.ready = 0;
    r.alive = 1;
    DWORD id = 0;
    r.thread = CreateThread(nullptr, 64 << 10, &ReaderMain, &r, STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    if (r.thread == nullptr) {
      r.alive = 0;
      break;
    }
    InterlockedExchange(&r.id, static_cast<LONG>(id));
    started = true;
    --wanted;
  }
  // A new reader first runs the modules' thread notifications, under the
  // loader lock: it must be past them before anything is held.
  if (started) {
    const DWORD until = GetTickCount() + 1000;
    for (;;) {
      bool all = true;
      for (const Reader& r : g_readers) all = all && (r.alive == 0 || r.ready != 0);
      const DWORD now = GetTickCount();
      if (all || static_cast<LONG>(until - now) <= 0) break;
      WaitForSingleObject(g_ready, until - now);
    }
  }
  int ready_free = 0;
  for (const Reader& r : g_readers) ready_free += r.alive != 0 && r.ready != 0 && r.busy == 0;
  return ready_free > 0;
}

bool IsReader(DWORD id) {
  for (const Reader& r : g_readers) {
    if (r.alive != 0 && static_cast<DWORD>(r.id) == id) return true;
  }
  return false;
}

void StopReaders(DWORD wait_ms) {
  if (g_wake == nullptr) return;
  InterlockedExchange(&g_quit, 1);
  HANDLE free_ones[kMaxReaders];
  DWORD n = 0;
  for (Reader& r : g_readers) {
    if (r.alive != 0 && r.busy == 0) free_ones[n++] = r.thread;
  }
  ReleaseSemaphore(g_wake, kMaxReaders, nullptr);
  if (n > 0) WaitForMultipleObjects(n, free_ones, TRUE, wait_ms);
  // What the ended readers held goes back; the shared objects only once no
  // reader is left that a late answer could bring back to them.
  bool any_alive = false;
  for (Reader& r : g_readers) {
    if (r.alive != 0) {
      any_alive = true;
    } else if (r.thread != nullptr) {
      CloseHandle(r.thread);
      r.thread = nullptr;
    }
  }
  if (any_alive) return;
  for (HANDLE* h : {&g_wake, &g_progress, &g_ready}) {
    CloseHandle(*h);
    *h = nullptr;
  }
  VirtualFree(g_requests, 0, MEM_RELEASE);
  g_requests = nullptr;
}

bool BeginReads(size_t count) {
  if (count > kMaxRequests) return false;
  const LONG64 batch = InterlockedIncrement64(&g_batch);
  InterlockedExchange(&g_count, 0);
  for (size_t k = 0; k < count; ++k) g_requests[k].state = Word(batch, kDropped);
  InterlockedExchange(&g_count, static_cast<LONG>(count));
  return true;
}

void SetRead(size_t k, HANDLE thread, CONTEXT* dest) {
  Request& r = g_requests[k];
  r.thread = thread;
  r.dest = dest;
  InterlockedExchange64(&r.state, Word(g_batch, kQueued));
}

void StartReads() { ReleaseSemaphore(g_wake, 1, nullptr); }

void WakeReader() { ReleaseSemaphore(g_wake, 1, nullptr); }

void WaitForReaders(DWORD ms) { WaitForSingleObject(g_progress, ms); }

ReadState StateOf(size_t k) {
  const LONG64 word = g_requests[k].state;
  if (BatchOf(word) != g_batch) return ReadState::kDropped;
  switch (StateBits(word)) {
    case kQueued:
      return ReadState::kQueued;
    case kReading:
    case kCopying:
      return ReadState::kReading;
    case kRead:
      return ReadState::kRead;
    case kFailed:
      return ReadState::kFailed;
    default:
      return ReadState::kDropped;
  }
}

ReadState Drop(size_t k) {
  Request& r = g_requests[k];
  const LONG64 batch = g_batch;
  for (;;) {
    const LONG64 word = r.state;
    if (BatchOf(word) != batch) return ReadState::kDropped;
    const LONG64 s = StateBits(word);
    if (s == kRead) return ReadState::kRead;
    if (s == kFailed) return ReadState::kFailed;
    if (s == kDropped) return ReadState::kDropped;
    if (s == kCopying) {
      SwitchToThread();  // a copy of one context: the reader is about to finish
      continue;
    }
    if (InterlockedCompareExchange64(&r.state, Word(batch, kDropped), word) == word) return ReadState::kDropped;
  }
}

void EndReads() {
  const LONG count = g_count;
  for (LONG k = 0; k < count; ++k) Drop(static_cast<size_t>(k));
  InterlockedExchange(&g_count, 0);
}

}  // namespace hookengine
