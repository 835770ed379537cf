// The real patch started as a host and shut down in rounds inside the
// stand-in game while the game creates threads: churn_host.exe runs the
// rounds, this test watches it from another process and ends it, with its
// threads' stacks, when it stops making rounds. Every start must end (with
// "[READY]", or a line saying what was left out and why), every shutdown
// return, and the game threads keep running.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "child_watchdog.h"
#include "churn_host_record.h"
#include "exe_directory.h"

namespace {

using churn_host::Record;

struct ChurnCase {
    const char* name;
    bool create;
    int busy;
    int rounds;
};

constexpr DWORD kStallMs = 90000;  // above a start's own bound of a minute
constexpr DWORD kRunMs = 600000;

TEST(HookChurnE2e, StartsAndShutdownsWhileTheGameCreatesThreads) {
    const ChurnCase cases[] = {
        {"threads created beside", true, 0, 24},
        {"threads created beside, busy threads", true, 4, 24},
        {"no threads created (control)", false, 0, 8},
    };
    int index = 0;
    for (const ChurnCase& cc : cases) {
        SCOPED_TRACE(cc.name);
        const std::wstring name =
            L"Local\\churn_host_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(index++);
        HANDLE mapping =
            CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(Record), name.c_str());
        ASSERT_NE(mapping, nullptr);
        auto* rec = static_cast<Record*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof(Record)));
        ASSERT_NE(rec, nullptr);
        const std::wstring cmd = L"\"" + ExeDirectory() + L"\\churn_host.exe\" " + name + L" " +
                                 std::to_wstring(cc.rounds) + L" " + (cc.create ? L"1" : L"0") + L" " +
                                 std::to_wstring(cc.busy);
        const WatchResult run = RunWatched(cmd, &rec->rounds, kStallMs, kRunMs, [rec] {
            return std::to_string(rec->rounds) + " rounds done, " + std::to_string(rec->created) + " threads created";
        });
        std::printf("%s: %lld rounds, ready %lld, ended early %lld, hooks left out %lld, not removed %lld, "
                    "%lld threads created, frames %lld/%lld%s%s\n",
                    cc.name, static_cast<long long>(rec->rounds), static_cast<long long>(rec->ready),
                    static_cast<long long>(rec->ended_early), static_cast<long long>(rec->hooks_left_out),
                    static_cast<long long>(rec->not_removed), static_cast<long long>(rec->created),
                    static_cast<long long>(rec->frames[0]), static_cast<long long>(rec->frames[1]),
                    rec->last_problem[0] ? "; last problem: " : "", rec->last_problem);
        EXPECT_TRUE(run.stuck.empty()) << run.stuck;
        EXPECT_EQ(run.exit_code, 0u);
        EXPECT_EQ(rec->done, 1);
        EXPECT_EQ(rec->rounds, cc.rounds);
        EXPECT_EQ(rec->no_end, 0);
        EXPECT_EQ(rec->ready + rec->ended_early, cc.rounds);
        EXPECT_GT(rec->ready, 0);
        EXPECT_EQ(rec->left_suspended, 0);
        EXPECT_EQ(rec->no_progress, 0);
        if (cc.create) EXPECT_GT(rec->created, 0);
        UnmapViewOfFile(rec);
        CloseHandle(mapping);
    }
}

}  // namespace
