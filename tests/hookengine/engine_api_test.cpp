// The MinHook-compatible surface: statuses, states, queueing, coexistence.
#include <gtest/gtest.h>

#include <vector>

#include "win_test_support.h"

namespace {

using win_test::CodePage;
using win_test::EngineSession;
using win_test::Fn;

// Shared by the tests below and not reset between them, so a test that counts calls sets it to 0
// first and then compares exact totals.
int g_calls = 0;
// Returns the same 7 as kPlain does by itself, so a result cannot tell which of the two ran; only
// g_calls can. It does not call the original, which is why the tests can create their hooks with a
// null slot.
uint64_t CountingDetour() {
  ++g_calls;
  return 7;
}

// The code starts with three 2-byte instructions, so a 5-byte jump over its entry ends in the
// middle of the jz at bytes 4 and 5. That jz is taken, to 6 + 6 = 12, where eax is loaded with 7.
const prologue_cases::Case kPlain = win_test::FindCase("jcc_rel8_taken");  // returns 7
constexpr uint64_t kPlainResult = 7;

TEST(EngineApi, StatusNames) {
  const std::vector<std::pair<MH_STATUS, const char*>> names = {
      {MH_UNKNOWN, "MH_UNKNOWN"},
      {MH_OK, "MH_OK"},
      {MH_ERROR_ALREADY_INITIALIZED, "MH_ERROR_ALREADY_INITIALIZED"},
      {MH_ERROR_NOT_INITIALIZED, "MH_ERROR_NOT_INITIALIZED"},
      {MH_ERROR_ALREADY_CREATED, "MH_ERROR_ALREADY_CREATED"},
      {MH_ERROR_NOT_CREATED, "MH_ERROR_NOT_CREATED"},
      {MH_ERROR_ENABLED, "MH_ERROR_ENABLED"},
      {MH_ERROR_DISABLED, "MH_ERROR_DISABLED"},
      {MH_ERROR_NOT_EXECUTABLE, "MH_ERROR_NOT_EXECUTABLE"},
      {MH_ERROR_UNSUPPORTED_FUNCTION, "MH_ERROR_UNSUPPORTED_FUNCTION"},
      {MH_ERROR_MEMORY_ALLOC, "MH_ERROR_MEMORY_ALLOC"},
      {MH_ERROR_MEMORY_PROTECT, "MH_ERROR_MEMORY_PROTECT"},
      {MH_ERROR_MODULE_NOT_FOUND, "MH_ERROR_MODULE_NOT_FOUND"},
      {MH_ERROR_FUNCTION_NOT_FOUND, "MH_ERROR_FUNCTION_NOT_FOUND"},
      {MH_ERROR_THREADS_BUSY, "MH_ERROR_THREADS_BUSY"},
  };
  int value = -1;
  for (const auto& [status, name] : names) {
    EXPECT_EQ(static_cast<int>(status), value++) << name;
    EXPECT_STREQ(MH_StatusToString(status), name);
  }
  EXPECT_EQ(static_cast<void*>(MH_ALL_HOOKS), nullptr);
}

// Calls MH_Initialize itself instead of using an EngineSession, since the first half needs the
// engine down. It also leaves the engine down at the end.
TEST(EngineApi, EveryCallNeedsInitialization) {
  CodePage page;
  page.Load(kPlain);
  void* slot = nullptr;
  EXPECT_EQ(MH_Uninitialize(), MH_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(MH_CreateHook(page.data(), reinterpret_cast<void*>(&CountingDetour), &slot), MH_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(MH_RemoveHook(page.data()), MH_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(MH_DisableHook(MH_ALL_HOOKS), MH_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(MH_QueueEnableHook(MH_ALL_HOOKS), MH_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(MH_QueueDisableHook(MH_ALL_HOOKS), MH_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(MH_ApplyQueued(), MH_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(MH_Initialize(), MH_OK);
  EXPECT_EQ(MH_Initialize(), MH_ERROR_ALREADY_INITIALIZED);
  EXPECT_EQ(MH_Uninitialize(), MH_OK);
  EXPECT_EQ(MH_Uninitialize(), MH_ERROR_NOT_INITIALIZED);
}

TEST(EngineApi, CreateHookChecksItsArguments) {
  // Declared before the session, so the page outlives it: locals are destroyed in reverse order.
  CodePage page;
  EngineSession session;
  ASSERT_EQ(session.status(), MH_OK);
  page.Load(kPlain);
  void* detour = reinterpret_cast<void*>(&CountingDetour);
  std::vector<uint8_t> data(64, 0x90);  // readable, not executable
  // A non-null marker that is never dereferenced. A refused call that stored anything in the slot,
  // even null, would show up in the comparisons below.
  void* const untouched = reinterpret_cast<void*>(0x5A5A);
  void* slot = untouched;
  EXPECT_EQ(MH_CreateHook(data.data(), detour, &slot), MH_ERROR_NOT_EXECUTABLE);
  EXPECT_EQ(MH_CreateHook(page.data(), data.data(), &slot), MH_ERROR_NOT_EXECUTABLE);
  // Creation needs one real target, so null is refused here rather than taken as MH_ALL_HOOKS.
  EXPECT_EQ(MH_CreateHook(nullptr, detour, &slot), MH_ERROR_NOT_EXECUTABLE);
  EXPECT_EQ(slot, untouched);

  EXPECT_EQ(MH_CreateHook(page.data(), detour, nullptr), MH_OK) << "the slot may be null";
  EXPECT_EQ(MH_CreateHook(page.data(), detour, &slot), MH_ERROR_ALREADY_CREATED);
  EXPECT_EQ(slot, untouched);
  EXPECT_EQ(page.fn()(), kPlainResult) << "created hooks start disabled";
  EXPECT_EQ(MH_RemoveHook(page.data()), MH_OK);
  EXPECT_EQ(MH_RemoveHook(page.data()), MH_ERROR_NOT_CREATED);
}

TEST(EngineApi, EnableAndDisableStates) {
  CodePage a, b, unknown;
  EngineSession session;
  ASSERT_EQ(session.status(), MH_OK);
  a.Load(kPlain);
  b.Load(kPlain);
  unknown.Load(kPlain);
  void* detour = reinterpret_cast<void*>(&CountingDetour);
  EXPECT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK) << "nothing to change is fine";
  ASSERT_EQ(MH_CreateHook(a.data(), detour, nullptr), MH_OK);
  ASSERT_EQ(MH_CreateHook(b.data(), detour, nullptr), MH_OK);
  EXPECT_EQ(MH_EnableHook(unknown.data()), MH_ERROR_NOT_CREATED);
  EXPECT_EQ(MH_DisableHook(unknown.data()), MH_ERROR_NOT_CREATED);
  // Naming a single hook that is already in the requested state is an error, while the same
  // request for all hooks succeeds with nothing to do.
  EXPECT_EQ(MH_DisableHook(a.data()), MH_ERROR_DISABLED);
  EXPECT_EQ(MH_EnableHook(a.data()), MH_OK);
  EXPECT_EQ(MH_EnableHook(a.data()), MH_ERROR_ENABLED);
  EXPECT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK) << "enables b, leaves a";
  g_calls = 0;
  a.fn()();
  b.fn()();
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(MH_DisableHook(MH_ALL_HOOKS), MH_OK);
  EXPECT_EQ(MH_DisableHook(MH_ALL_HOOKS), MH_OK);
  EXPECT_EQ(MH_DisableHook(b.data()), MH_ERROR_DISABLED);
  a.fn()();
  b.fn()();
  // Still 2, because both calls ran the restored code and not the detour.
  EXPECT_EQ(g_calls, 2);
}

// When the other threads cannot all be held, an enable or a disable writes
// nothing and says so, after a bounded number of tries; once they can, it
// goes through.
TEST(EngineApi, ThreadsThatCannotBeHeldLeaveTheHooksAsTheyWere) {
  CodePage a;
  EngineSession session;
  ASSERT_EQ(session.status(), MH_OK);
  a.Load(kPlain);
  ASSERT_EQ(MH_CreateHook(a.data(), reinterpret_cast<void*>(&CountingDetour), nullptr), MH_OK);
  const std::vector<uint8_t> original(a.data(), a.data() + 16);
  g_calls = 0;
  {
    win_test::UnholdableThread stuck;
    ASSERT_TRUE(stuck.at_limit());
    EXPECT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_ERROR_THREADS_BUSY);
    EXPECT_EQ(MH_EnableHook(a.data()), MH_ERROR_THREADS_BUSY);
    EXPECT_EQ(std::vector<uint8_t>(a.data(), a.data() + 16), original) << "nothing written";
    EXPECT_EQ(a.fn()(), kPlainResult);
    EXPECT_EQ(g_calls, 0);
    stuck.Free();
    ASSERT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);
  }
  a.fn()();
  EXPECT_EQ(g_calls, 1);
  {
    win_test::UnholdableThread stuck;
    ASSERT_TRUE(stuck.at_limit());
    EXPECT_EQ(MH_DisableHook(MH_ALL_HOOKS), MH_ERROR_THREADS_BUSY);
    EXPECT_EQ(MH_Uninitialize(), MH_ERROR_THREADS_BUSY) << "the engine stays while its jump is in place";
    a.fn()();
    EXPECT_EQ(g_calls, 2) << "still hooked";
  }
  EXPECT_EQ(MH_DisableHook(MH_ALL_HOOKS), MH_OK);
  EXPECT_EQ(std::vector<uint8_t>(a.data(), a.data() + 16), original);
}

TEST(EngineApi, QueuedChangesApplyTogether) {
  CodePage a, b;
  EngineSession session;
  ASSERT_EQ(session.status(), MH_OK);
  a.Load(kPlain);
  b.Load(kPlain);
  void* detour = reinterpret_cast<void*>(&CountingDetour);
  ASSERT_EQ(MH_CreateHook(a.data(), detour, nullptr), MH_OK);
  ASSERT_EQ(MH_CreateHook(b.data(), detour, nullptr), MH_OK);
  EXPECT_EQ(MH_QueueEnableHook(a.data()), MH_OK);
  // Null is MH_ALL_HOOKS, so this marks b as well and a for the second time.
  EXPECT_EQ(MH_QueueEnableHook(nullptr), MH_OK);
  g_calls = 0;
  a.fn()();
  EXPECT_EQ(g_calls, 0) << "queueing only marks";
  EXPECT_EQ(MH_ApplyQueued(), MH_OK);
  a.fn()();
  b.fn()();
  EXPECT_EQ(g_calls, 2);
  EXPECT_EQ(MH_QueueDisableHook(b.data()), MH_OK);
  EXPECT_EQ(MH_ApplyQueued(), MH_OK);
  a.fn()();
  b.fn()();
  // Only b was queued for disabling, so a alone adds to the count: 2 + 1 = 3.
  EXPECT_EQ(g_calls, 3);
  // Hooks are found by their exact target address; one byte into a hooked function is not a match.
  EXPECT_EQ(MH_QueueEnableHook(a.data() + 1), MH_ERROR_NOT_CREATED);
}

TEST(EngineApi, ForeignJumpOverOursIsLeftAndReported) {
  CodePage page, other;
  EngineSession session;
  ASSERT_EQ(session.status(), MH_OK);
  page.Load(kPlain);
  other.Load(win_test::FindCase("foreign_e9"));  // returns 99 through its helper
  ASSERT_EQ(MH_CreateHook(page.data(), reinterpret_cast<void*>(&CountingDetour), nullptr), MH_OK);
  ASSERT_EQ(MH_EnableHook(page.data()), MH_OK);
  // Another tool hooks over us with its own jump.
  uint8_t foreign[5] = {0xE9};
  // The displacement of E9 counts from the end of the 5-byte jump: if other were 0x1000 above
  // page, rel would be 0xFFB. The two pages must lie within 2 GB of each other for it to fit.
  const auto rel = static_cast<int32_t>(other.data() - (page.data() + 5));
  std::memcpy(foreign + 1, &rel, 4);
  std::memcpy(page.data(), foreign, 5);
  FlushInstructionCache(GetCurrentProcess(), page.data(), 5);

  EXPECT_EQ(MH_DisableHook(page.data()), MH_UNKNOWN);
  EXPECT_EQ(std::memcmp(page.data(), foreign, 5), 0) << "the other tool's jump was overwritten";
  // The call takes two jumps: from page to other, then from other's own E9 to its helper, which
  // returns 99.
  EXPECT_EQ(page.fn()(), 99u);
  EXPECT_EQ(MH_DisableHook(page.data()), MH_ERROR_DISABLED) << "it counts as disabled";
  EXPECT_EQ(MH_RemoveHook(page.data()), MH_OK);

  // The same through removal and through teardown.
  page.Load(kPlain);
  ASSERT_EQ(MH_CreateHook(page.data(), reinterpret_cast<void*>(&CountingDetour), nullptr), MH_OK);
  ASSERT_EQ(MH_EnableHook(page.data()), MH_OK);
  // The same bytes still fit, since neither page has moved and the displacement is unchanged.
  std::memcpy(page.data(), foreign, 5);
  // Removing an enabled hook has to disable it first, so it meets the foreign jump and reports it.
  // The hook is dropped all the same, as the next call shows.
  EXPECT_EQ(MH_RemoveHook(page.data()), MH_UNKNOWN);
  EXPECT_EQ(MH_RemoveHook(page.data()), MH_ERROR_NOT_CREATED);
  EXPECT_EQ(std::memcmp(page.data(), foreign, 5), 0);
}

}  // namespace

namespace {

// A hooked module unloaded before teardown: nothing is left to restore, and
// teardown still completes.
TEST(EngineApi, UninitializeSurvivesAnUnmappedTarget) {
  // Initialized by hand so that the status of MH_Uninitialize can be checked after the page is
  // gone.
  ASSERT_EQ(MH_Initialize(), MH_OK);
  {
    CodePage gone;
    gone.Load(kPlain);
    ASSERT_EQ(MH_CreateHook(gone.data(), reinterpret_cast<void*>(&CountingDetour), nullptr), MH_OK);
    ASSERT_EQ(MH_EnableHook(gone.data()), MH_OK);
  }
  EXPECT_EQ(MH_Uninitialize(), MH_ERROR_MEMORY_PROTECT);
  // Had the failed restore stopped the teardown, this would return MH_ERROR_ALREADY_INITIALIZED.
  EXPECT_EQ(MH_Initialize(), MH_OK) << "the engine was torn down";
  EXPECT_EQ(MH_Uninitialize(), MH_OK);
}

}  // namespace

namespace {

// Differs from the 1, 2 and 3 that the targets return, so the result alone shows whether the
// detour ran.
uint64_t Detour42() { return 42; }

// Two pages of code made execute-read only, as a loaded module's are.
class ReadOnlyCode {
 public:
  // The pages start out writable so that Put can fill them; Seal then takes write access away.
  ReadOnlyCode()
      : base_(static_cast<uint8_t*>(
            VirtualAlloc(nullptr, 2 * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_EXECUTE_READWRITE))) {}
  ~ReadOnlyCode() {
    if (base_ != nullptr) VirtualFree(base_, 0, MEM_RELEASE);
  }
  // A copy would release the same pages a second time.
  ReadOnlyCode(const ReadOnlyCode&) = delete;
  ReadOnlyCode& operator=(const ReadOnlyCode&) = delete;

  // mov eax, value; ret -- at `offset`.
  Fn Put(size_t offset, uint32_t value) {
    // B8 takes a little-endian imm32, so a value of 1 gives B8 01 00 00 00 C3.
    uint8_t code[6] = {0xB8, 0, 0, 0, 0, 0xC3};
    std::memcpy(code + 1, &value, 4);
    std::memcpy(base_ + offset, code, sizeof code);
    return reinterpret_cast<Fn>(base_ + offset);
  }
  // Call after the last Put, which would fault on the sealed pages. The flush is there because the
  // code was written as data.
  bool Seal() {
    // VirtualProtect fails without a place to store the old protection, even though it is not used
    // here.
    DWORD old = 0;
    return VirtualProtect(base_, 2 * kPage, PAGE_EXECUTE_READ, &old) &&
           FlushInstructionCache(GetCurrentProcess(), base_, 2 * kPage);
  }
  // Asks the system for the current protection of page 0 or 1, so it sees whatever the engine left
  // behind.
  DWORD Protection(size_t page) const {
    MEMORY_BASIC_INFORMATION mbi{};
    VirtualQuery(base_ + page * kPage, &mbi, sizeof mbi);
    return mbi.Protect;
  }

  static constexpr size_t kPage = 4096;

 private:
  uint8_t* base_;
};

// Enabling and disabling leave every page the hooks write to as it was: with
// two targets on one page (its protection must not be taken from the first
// target's own change) and with a target across two pages.
TEST(EngineApi, PatchedPagesKeepTheirProtection) {
  EngineSession session;
  ASSERT_EQ(session.status(), MH_OK);
  ReadOnlyCode code;
  const Fn first = code.Put(0x10, 1);
  const Fn second = code.Put(0x40, 2);
  // Starts at 4094, so a 5-byte jump puts 2 bytes on page 0 and 3 on page 1, and both pages have
  // to be made writable and put back.
  const Fn across = code.Put(ReadOnlyCode::kPage - 2, 3);
  ASSERT_TRUE(code.Seal());
  for (Fn f : {first, second, across})
    ASSERT_EQ(MH_CreateHook(reinterpret_cast<void*>(f), reinterpret_cast<void*>(&Detour42), nullptr), MH_OK);

  // All three hooks change in one call, so page 0 is written for three targets and page 1 for one.
  ASSERT_EQ(MH_EnableHook(MH_ALL_HOOKS), MH_OK);
  EXPECT_EQ(first(), 42u);
  EXPECT_EQ(second(), 42u);
  EXPECT_EQ(across(), 42u);
  EXPECT_EQ(code.Protection(0), static_cast<DWORD>(PAGE_EXECUTE_READ));
  EXPECT_EQ(code.Protection(1), static_cast<DWORD>(PAGE_EXECUTE_READ));

  ASSERT_EQ(MH_DisableHook(MH_ALL_HOOKS), MH_OK);
  EXPECT_EQ(first(), 1u);
  EXPECT_EQ(second(), 2u);
  EXPECT_EQ(across(), 3u);
  EXPECT_EQ(code.Protection(0), static_cast<DWORD>(PAGE_EXECUTE_READ));
  EXPECT_EQ(code.Protection(1), static_cast<DWORD>(PAGE_EXECUTE_READ));
}

}  // namespace
