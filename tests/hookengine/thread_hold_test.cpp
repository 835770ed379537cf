// The thread hold under Wine: every other thread of the process is suspended
// with its context, threads started while the hold is under way included,
// whichever way the threads are listed -- the process's own threads walked,
// the system's process list, or the walk failing or stopping midway.
//
// While threads are held the checks only count into locals: a held thread
// may own the heap lock a failing assertion's message would need.  No thread
// here starts threads on its own while a hold is under way: under Wine 8 a
// thread suspended before it first ran can keep GetThreadContext waiting for
// seconds (seen with either listing); a late thread is started by the
// listing itself instead, at the moment that matters.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>

#include "thread_hold.h"
#include "win_test_support.h"

namespace {

using hookengine::NextThreadFn;
using hookengine::SystemQueryFn;
using hookengine::ThreadHold;

constexpr LONG kStatusNotImplemented = static_cast<LONG>(0xC0000002);
constexpr LONG kStatusAccessDenied = static_cast<LONG>(0xC0000022);
constexpr LONG kStatusNoMoreEntries = static_cast<LONG>(0x8000001A);

// Threads made by a test, each with a handle kept; joined at the end.
class Crew {
 public:
  static constexpr int kMax = 32;

  Crew() : stop_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Crew() {
    stop_ = true;
    SetEvent(stop_event_);
    for (int i = 0; i < count_.load(); ++i) {
      WaitForSingleObject(handles_[i], INFINITE);
      CloseHandle(handles_[i]);
    }
    CloseHandle(stop_event_);
  }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;

  // Runs in user code until the end.
  void AddSpinner() { Add(CreateThread(nullptr, 0, &Spin, this, 0, nullptr)); }
  // Waits in the kernel until the end.
  void AddWaiter() { Add(CreateThread(nullptr, 0, &Wait, this, 0, nullptr)); }

  int count() const { return count_.load(); }
  HANDLE handle(int i) const { return handles_[i]; }

 private:
  // Returns once the thread runs: a thread that has not started yet is held
  // without its context (it is in no code), which is not what these tests
  // look at.
  void Add(HANDLE h) {
    const int i = count_.load();
    if (h == nullptr || i == kMax) return;
    handles_[i] = h;
    count_.store(i + 1);
    for (int k = 0; k < 30000 && started_.load() <= i; ++k) Sleep(1);
  }

  static DWORD WINAPI Spin(void* self) {
    auto* crew = static_cast<Crew*>(self);
    ++crew->started_;
    volatile uint64_t x = 0;
    while (!crew->stop_.load(std::memory_order_relaxed)) x = x + 1;
    return 0;
  }
  static DWORD WINAPI Wait(void* self) {
    auto* crew = static_cast<Crew*>(self);
    ++crew->started_;
    return WaitForSingleObject(crew->stop_event_, INFINITE);
  }

  HANDLE stop_event_;
  std::atomic<bool> stop_{false};
  std::atomic<int> count_{0};
  std::atomic<int> started_{0};
  HANDLE handles_[kMax] = {};
};

struct Check {
  int threads = 0;
  int not_suspended = 0;    // the hold left it running
  int without_context = 0;  // the hold has no context for it
  int still_suspended = 0;  // after the release
};

bool HasContext(ThreadHold& hold, DWORD id) {
  for (size_t i = 0; i < hold.count(); ++i) {
    if (hold.thread(i).id == id) return hold.thread(i).context != nullptr;
  }
  return false;
}

// Counts, for every thread of the crew, whether the hold suspended it and
// read its context; no allocation.
void CountWhileHeld(ThreadHold& hold, const Crew& crew, Check* c) {
  c->threads = crew.count();
  for (int i = 0; i < c->threads; ++i) {
    const DWORD before = SuspendThread(crew.handle(i));
    ResumeThread(crew.handle(i));
    if (before == 0 || before == static_cast<DWORD>(-1)) ++c->not_suspended;
    if (!HasContext(hold, GetThreadId(crew.handle(i)))) ++c->without_context;
  }
}

void CountAfterRelease(const Crew& crew, Check* c) {
  for (int i = 0; i < crew.count(); ++i) {
    const DWORD before = SuspendThread(crew.handle(i));
    ResumeThread(crew.handle(i));
    if (before != 0) ++c->still_suspended;
  }
}

// Replaces the own-thread walk for one test.
class WalkReplaced {
 public:
  explicit WalkReplaced(NextThreadFn fn) : real_(hookengine::ReplaceNextThreadForTest(fn)) { g_real = real_; }
  // The replaced walk, for replacements that call it.
  ~WalkReplaced() { hookengine::ReplaceNextThreadForTest(real_); }
  WalkReplaced(const WalkReplaced&) = delete;
  WalkReplaced& operator=(const WalkReplaced&) = delete;

  static NextThreadFn g_real;
  static std::atomic<int> g_calls;

 private:
  NextThreadFn real_;
};
NextThreadFn WalkReplaced::g_real = nullptr;
std::atomic<int> WalkReplaced::g_calls{0};

NextThreadFn RealWalk() {
  const NextThreadFn real = hookengine::ReplaceNextThreadForTest(nullptr);
  hookengine::ReplaceNextThreadForTest(real);
  return real;
}

class ListReplaced {
 public:
  explicit ListReplaced(SystemQueryFn fn) : real_(hookengine::ReplaceSystemQueryForTest(fn)) { g_real = real_; }
  ~ListReplaced() { hookengine::ReplaceSystemQueryForTest(real_); }
  ListReplaced(const ListReplaced&) = delete;
  ListReplaced& operator=(const ListReplaced&) = delete;

  static SystemQueryFn g_real;

 private:
  SystemQueryFn real_;
};
SystemQueryFn ListReplaced::g_real = nullptr;

SystemQueryFn RealList() {
  const SystemQueryFn real = hookengine::ReplaceSystemQueryForTest(nullptr);
  hookengine::ReplaceSystemQueryForTest(real);
  return real;
}

LONG WINAPI WalkNotImplemented(HANDLE, HANDLE, ACCESS_MASK, ULONG, ULONG, HANDLE*) { return kStatusNotImplemented; }

// Lists the first two threads, then fails.
LONG WINAPI WalkFailsMidway(HANDLE process, HANDLE thread, ACCESS_MASK access, ULONG attributes, ULONG flags,
                            HANDLE* next) {
  if (WalkReplaced::g_calls.fetch_add(1) >= 2) return kStatusAccessDenied;
  return WalkReplaced::g_real(process, thread, access, attributes, flags, next);
}

// Lists every thread, then fails where it would say there are no more.
LONG WINAPI WalkFailsAtItsEnd(HANDLE process, HANDLE thread, ACCESS_MASK access, ULONG attributes, ULONG flags,
                              HANDLE* next) {
  const LONG st = WalkReplaced::g_real(process, thread, access, attributes, flags, next);
  return st == kStatusNoMoreEntries ? kStatusAccessDenied : st;
}

enum class Walk { kReal, kAbsent, kNotImplemented, kFailsMidway, kFailsAtItsEnd };

struct ListingCase {
  const char* name;
  Walk walk;
  size_t limit;
  bool system_list_while_held;
  bool held;  // else the hold fails: no listing that is safe with threads held
  // Complete listings of the first pass and of the later ones, walked and by
  // the system list.
  ThreadHold::Rounds first, later;
};

// Three threads running user code and three waiting in the kernel; five
// passes each.  With threads held only the walk lists them, unless the
// system list is allowed there (Windows, where it is a kernel call).
TEST(ThreadHold, EveryOtherThreadIsHeldWithItsContext) {
  const ListingCase cases[] = {
      {"own threads walked", Walk::kReal, SIZE_MAX, false, true, {2, 0}, {2, 0}},
      {"system list first", Walk::kReal, 0, false, true, {1, 1}, {1, 1}},
      {"past the walk's limit: system list first from the next pass", Walk::kReal, 2, false, true, {2, 0}, {1, 1}},
      {"no NtGetNextThread", Walk::kAbsent, SIZE_MAX, false, false, {}, {}},
      {"walk not implemented", Walk::kNotImplemented, SIZE_MAX, false, false, {}, {}},
      {"walk fails midway", Walk::kFailsMidway, SIZE_MAX, false, false, {}, {}},
      {"walk fails at its end", Walk::kFailsAtItsEnd, SIZE_MAX, false, false, {}, {}},
      {"no NtGetNextThread, system list while held", Walk::kAbsent, SIZE_MAX, true, true, {0, 2}, {0, 2}},
      {"walk not implemented, system list while held", Walk::kNotImplemented, SIZE_MAX, true, true, {0, 2}, {0, 2}},
      {"walk fails midway, system list while held", Walk::kFailsMidway, SIZE_MAX, true, true, {0, 2}, {0, 2}},
      {"walk fails at its end, system list while held", Walk::kFailsAtItsEnd, SIZE_MAX, true, true, {0, 2}, {0, 2}},
  };
  for (const ListingCase& lc : cases) {
    SCOPED_TRACE(lc.name);
    const NextThreadFn fn = lc.walk == Walk::kReal             ? RealWalk()
                            : lc.walk == Walk::kNotImplemented ? &WalkNotImplemented
                            : lc.walk == Walk::kFailsMidway    ? &WalkFailsMidway
                            : lc.walk == Walk::kFailsAtItsEnd  ? &WalkFailsAtItsEnd
                                                               : nullptr;
    if (lc.walk == Walk::kReal) ASSERT_NE(fn, nullptr) << "Wine's ntdll has NtGetNextThread";
    WalkReplaced::g_calls = 0;
    WalkReplaced replaced(fn);

    Crew crew;
    for (int i = 0; i < 3; ++i) crew.AddSpinner();
    for (int i = 0; i < 3; ++i) crew.AddWaiter();
    ThreadHold hold;
    hold.set_walk_limit(lc.limit);
    hold.set_system_list_while_held(lc.system_list_while_held);
    for (int pass = 0; pass < 5; ++pass) {
      SCOPED_TRACE(pass);
      Check c;
      const ThreadHold::Result result = hold.Hold();
      const bool held = result == ThreadHold::Result::kHeld;
      if (held) CountWhileHeld(hold, crew, &c);
      const ThreadHold::Rounds rounds = hold.last_rounds();
      hold.Release();
      CountAfterRelease(crew, &c);
      EXPECT_EQ(c.still_suspended, 0);
      if (!lc.held) {
        EXPECT_EQ(result, ThreadHold::Result::kFailed);
        continue;
      }
      ASSERT_TRUE(held);
      EXPECT_EQ(c.threads, 6);
      EXPECT_EQ(c.not_suspended, 0);
      EXPECT_EQ(c.without_context, 0);
      // Complete listings, the last finding nothing new.
      const ThreadHold::Rounds& want = pass == 0 ? lc.first : lc.later;
      EXPECT_EQ(rounds.walked, want.walked);
      EXPECT_EQ(rounds.system, want.system);
    }
  }
}

// A thread started just after a listing was taken -- by a thread not yet
// stopped, as it may be -- is caught by the next round, either way.
Crew* g_late_crew = nullptr;
bool g_late_started = false;
void StartLateThreadOnce() {
  if (g_late_started) return;
  g_late_started = true;
  g_late_crew->AddSpinner();
}

LONG WINAPI WalkThatStartsAThreadAtTheEnd(HANDLE process, HANDLE thread, ACCESS_MASK access, ULONG attributes,
                                          ULONG flags, HANDLE* next) {
  const LONG st = WalkReplaced::g_real(process, thread, access, attributes, flags, next);
  if (st != 0) StartLateThreadOnce();
  return st;
}

LONG WINAPI ListThatStartsAThreadAfterwards(ULONG info_class, void* buffer, ULONG size, ULONG* needed) {
  const LONG st = ListReplaced::g_real(info_class, buffer, size, needed);
  if (st >= 0) StartLateThreadOnce();
  return st;
}

TEST(ThreadHold, ThreadStartedAfterAListingIsHeldNextRound) {
  for (bool walked : {true, false}) {
    SCOPED_TRACE(walked ? "own threads walked" : "system list");
    WalkReplaced walk(walked ? &WalkThatStartsAThreadAtTheEnd : RealWalk());
    ListReplaced list(walked ? RealList() : &ListThatStartsAThreadAfterwards);
    Crew crew;
    crew.AddSpinner();
    crew.AddWaiter();
    g_late_crew = &crew;
    g_late_started = false;
    ThreadHold hold;
    hold.set_walk_limit(walked ? SIZE_MAX : 0);
    Check c;
    const bool held = hold.Hold() == ThreadHold::Result::kHeld;
    if (held) CountWhileHeld(hold, crew, &c);
    const ThreadHold::Rounds rounds = hold.last_rounds();
    hold.Release();
    ASSERT_TRUE(held);
    ASSERT_TRUE(g_late_started);
    EXPECT_EQ(c.threads, 3);
    EXPECT_EQ(c.not_suspended, 0);
    EXPECT_EQ(c.without_context, 0);
    // The first listing held two, the second the late one, the third found
    // none; after a system list the walks go on behind its newest thread.
    EXPECT_EQ(rounds.walked, walked ? 3u : 2u);
    EXPECT_EQ(rounds.system, walked ? 0u : 1u);
  }
}

// Counts the system list's calls made while a crew thread is held: under
// Wine the list allocates and reads /proc, which a held thread may block.
const Crew* g_watched_crew = nullptr;
std::atomic<int> g_list_calls_while_held{0};
LONG WINAPI ListThatChecksForHeldThreads(ULONG info_class, void* buffer, ULONG size, ULONG* needed) {
  for (int i = 0; i < g_watched_crew->count(); ++i) {
    const DWORD before = SuspendThread(g_watched_crew->handle(i));
    ResumeThread(g_watched_crew->handle(i));
    if (before != 0 && before != static_cast<DWORD>(-1)) {
      ++g_list_calls_while_held;
      break;
    }
  }
  return ListReplaced::g_real(info_class, buffer, size, needed);
}

// The system list is asked for only before the first suspension, unless a
// listing with threads held may use it (Windows); a thread started after the
// list was taken is still held, by the walk behind it.
TEST(ThreadHold, NoSystemListWhileThreadsAreHeld) {
  for (bool allowed : {false, true}) {
    SCOPED_TRACE(allowed ? "allowed while held" : "default under Wine");
    WalkReplaced walk(allowed ? nullptr : RealWalk());
    ListReplaced list(&ListThatChecksForHeldThreads);
    Crew crew;
    crew.AddSpinner();
    crew.AddWaiter();
    g_watched_crew = &crew;
    g_list_calls_while_held = 0;
    ThreadHold hold;
    hold.set_walk_limit(0);
    hold.set_system_list_while_held(allowed);
    for (int pass = 0; pass < 3; ++pass) {
      Check c;
      const bool held = hold.Hold() == ThreadHold::Result::kHeld;
      if (held) CountWhileHeld(hold, crew, &c);
      hold.Release();
      ASSERT_TRUE(held);
      EXPECT_EQ(c.not_suspended, 0);
      EXPECT_EQ(c.without_context, 0);
    }
    if (allowed) {
      EXPECT_GT(g_list_calls_while_held.load(), 0) << "the check sees a held thread";
    } else {
      EXPECT_EQ(g_list_calls_while_held.load(), 0);
    }
  }
}

LONG WINAPI ListDenied(ULONG, void*, ULONG, ULONG*) { return kStatusAccessDenied; }

// With no listing that works the hold fails, and the threads a walk held
// before it failed run again.
TEST(ThreadHold, NoListingNoThreadHeld) {
  WalkReplaced::g_calls = 0;
  WalkReplaced walk(&WalkFailsMidway);
  ListReplaced list(&ListDenied);
  Crew crew;
  for (int i = 0; i < 3; ++i) crew.AddWaiter();
  ThreadHold hold;
  hold.set_walk_limit(SIZE_MAX);
  EXPECT_EQ(hold.Hold(), ThreadHold::Result::kFailed);
  EXPECT_GE(WalkReplaced::g_calls.load(), 3) << "the walk ran and failed";
  Check c;
  CountAfterRelease(crew, &c);
  EXPECT_EQ(c.still_suspended, 0);
}

// A live thread that cannot be suspended might be anywhere: the hold gives
// up after its passes, each bounded, with every thread it held running
// again; the thread's own suspensions are left as they were.
TEST(ThreadHold, ALiveThreadThatCannotBeSuspendedMakesTheHoldBusy) {
  Crew crew;
  crew.AddSpinner();
  crew.AddWaiter();
  ThreadHold hold;
  hold.set_bounds(200, 5, 3, 1);
  {
    win_test::UnholdableThread stuck;
    ASSERT_TRUE(stuck.at_limit());
    const DWORD count = stuck.count_now();
    EXPECT_EQ(hold.Hold(), ThreadHold::Result::kBusy);
    EXPECT_EQ(hold.last_passes(), 3);
    Check c;
    CountAfterRelease(crew, &c);
    EXPECT_EQ(c.still_suspended, 0);
    EXPECT_EQ(stuck.count_now(), count);
    stuck.Free();
    EXPECT_EQ(hold.Hold(), ThreadHold::Result::kHeld);
    hold.Release();
  }
}

// A thread that has ended while a handle to it stays open is still listed by
// Wine's walk; it cannot be held and must not stop the others being held.
TEST(ThreadHold, EndedThreadWithAnOpenHandleIsLeftOut) {
  for (size_t limit : {SIZE_MAX, size_t{0}}) {
    SCOPED_TRACE(limit == 0 ? "system list" : "own threads walked");
    HANDLE ended = CreateThread(nullptr, 0, [](void*) -> DWORD { return 7; }, nullptr, 0, nullptr);
    ASSERT_NE(ended, nullptr);
    ASSERT_EQ(WaitForSingleObject(ended, 30000), WAIT_OBJECT_0);
    Crew crew;
    crew.AddSpinner();
    crew.AddWaiter();
    ThreadHold hold;
    hold.set_walk_limit(limit);
    for (int pass = 0; pass < 2; ++pass) {
      Check c;
      const bool held = hold.Hold() == ThreadHold::Result::kHeld;
      if (held) CountWhileHeld(hold, crew, &c);
      const bool ended_held = held && HasContext(hold, GetThreadId(ended));
      const ThreadHold::Rounds rounds = hold.last_rounds();
      hold.Release();
      ASSERT_TRUE(held);
      EXPECT_EQ(c.not_suspended, 0);
      EXPECT_EQ(c.without_context, 0);
      EXPECT_FALSE(ended_held);
      EXPECT_EQ(rounds.walked + rounds.system, 2u);
    }
    CloseHandle(ended);
  }
}

// The first listing follows the number of threads the last pass saw: past
// the limit the system list, back under it the walk again.
TEST(ThreadHold, ListingFollowsTheThreadCount) {
  Crew few;
  few.AddWaiter();
  few.AddWaiter();
  ThreadHold hold;
  hold.set_walk_limit(4);
  auto pass = [&hold] {
    const bool held = hold.Hold() == ThreadHold::Result::kHeld;
    const ThreadHold::Rounds rounds = hold.last_rounds();
    hold.Release();
    EXPECT_TRUE(held);
    return rounds;
  };
  EXPECT_EQ(pass().walked, 2u);
  {
    Crew many;
    for (int i = 0; i < 4; ++i) many.AddWaiter();
    ThreadHold::Rounds r = pass();  // the last pass saw two: walked, finding six
    EXPECT_EQ(r.walked, 2u);
    EXPECT_EQ(r.system, 0u);
    r = pass();
    EXPECT_EQ(r.walked, 1u);
    EXPECT_EQ(r.system, 1u);
  }
  // The first pass after the four ended goes by the list, as the last saw six.
  const ThreadHold::Rounds r = pass();
  EXPECT_EQ(r.system, 1u);
  EXPECT_EQ(r.walked, 1u);
  EXPECT_EQ(pass().walked, 2u);
}

}  // namespace
