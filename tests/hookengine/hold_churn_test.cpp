// The engine enables and disables hooks while the process creates threads:
// hold_churn.exe does the rounds, this test watches it from outside (a hold
// suspends every other thread of its own process). A child that makes no
// round for a while is stuck: its threads' stacks are printed and it is
// ended, and the test fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "hold_churn_record.h"
#include "child_watchdog.h"

namespace {

using hold_churn::Record;

std::wstring ExeDir() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n);
  return dir.substr(0, dir.find_last_of(L"\\/"));
}

struct ChurnCase {
  const char* name;
  bool create;
  int busy;  // spinning threads in the child besides the game's
  int rounds;
};

// Each case a fresh child; the watchdog's bounds are far above a round's
// worst (a few bounded holds).
constexpr DWORD kStallMs = 20000;
constexpr DWORD kRunMs = 240000;

TEST(HoldChurn, HooksGoInAndOutWhileThreadsAreCreated) {
  const ChurnCase cases[] = {
      {"threads created beside", true, 0, 60},
      {"threads created beside, busy threads", true, 4, 60},
      {"no threads created (control)", false, 0, 60},
  };
  int index = 0;
  for (const ChurnCase& cc : cases) {
    SCOPED_TRACE(cc.name);
    const std::wstring name =
        L"Local\\hold_churn_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(index++);
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Record), name.c_str());
    ASSERT_NE(mapping, nullptr);
    auto* rec = static_cast<Record*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(Record)));
    ASSERT_NE(rec, nullptr);

    const std::wstring cmd = L"\"" + ExeDir() + L"\\hold_churn.exe\" " + name + L" " + std::to_wstring(cc.rounds) +
                             L" " + (cc.create ? L"1" : L"0") + L" " + std::to_wstring(cc.busy);
    const WatchResult run = RunWatched(cmd, &rec->rounds, kStallMs, kRunMs, [rec] {
      return std::to_string(rec->rounds) + " rounds done, " + std::to_string(rec->created) + " threads created";
    });
    std::printf("%s: %lld rounds, %lld threads created, enable ok %lld, disable ok %lld, busy %lld, frames %lld/%lld\n",
                cc.name, static_cast<long long>(rec->rounds), static_cast<long long>(rec->created),
                static_cast<long long>(rec->enabled), static_cast<long long>(rec->disabled),
                static_cast<long long>(rec->busy), static_cast<long long>(rec->frames[0]),
                static_cast<long long>(rec->frames[1]));
    EXPECT_TRUE(run.stuck.empty()) << run.stuck;
    EXPECT_EQ(run.exit_code, 0u);
    EXPECT_EQ(rec->done, 1);
    EXPECT_EQ(rec->rounds, cc.rounds);
    EXPECT_EQ(rec->wrong_result, 0);
    EXPECT_EQ(rec->wrong_state, 0);
    EXPECT_EQ(rec->other_status, 0);
    EXPECT_EQ(rec->left_suspended, 0);
    EXPECT_EQ(rec->no_progress, 0);
    // Hooks went in and out: a hold that only ever said busy is no fix.
    EXPECT_GT(rec->enabled, 0);
    if (cc.create) EXPECT_GT(rec->created, 0);
    UnmapViewOfFile(rec);
    CloseHandle(mapping);
  }
}

}  // namespace
