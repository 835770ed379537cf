// The stand-in game crashing with the patch in it, one process per session,
// each in a game directory of its own. An unhandled exception ends a run;
// the game installs its own crash handler (as games do), which records that
// it ran and whether the patch's "[CRASH]" line was already in the log, and
// ends the process without a debugger.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "win_test_util.h"

namespace {

constexpr DWORD kRunMs = 120000;
constexpr int kAccessViolation = static_cast<int>(0xC0000005u);

struct Session {
    int exit_code = -1;
    std::string out;          // standard output (the host callback's "CB" lines)
    std::string log;          // quenvar_perf_fix.log of this session
    std::string game_filter;  // what the game's crash handler wrote, empty when it did not run
    bool record = false;      // quenvar_perf_fix.session is there afterwards

    bool Logged(const std::string& text) const { return log.find(text) != std::string::npos; }
    bool Printed(const std::string& text) const { return out.find(text) != std::string::npos; }
    // The hook count of the "[READY]" line, -1 without one.
    int Hooks() const {
        const std::string tag = "[READY] Installed and activated ";
        const size_t at = log.find(tag);
        return at == std::string::npos ? -1 : std::atoi(log.c_str() + at + tag.size());
    }
    std::string Dump() const { return "exit " + std::to_string(exit_code) + "\n" + out + "\n--- log\n" + log; }
};

// How a session ends.
const std::wstring kStandalone = L"--start=standalone --wait-text=[READY] --wait-ms=60000";
const std::wstring kHost =
    L"--start=host --window --cfg:bepinex_post_window_grace_ms=0 --cfg:log_stats_interval_sec=0 "
    L"--cfg:log_to_file=0 --wait-text=[READY] --wait-ms=60000";
// (a) the game's code faults inside Transform.set_localPosition, which the
// patch detours (Layer 5), and the player loop does not catch it.
const std::wstring kCrashInDetouredMethod =
    L"--game-filter=before --standin-init=uncaught_faults=1;raise_in_set_position=2 "
    L"--script=set_local_position_1_2_3 --frames=1";
// (b) the game's code faults outside every frame: no detour on the stack.
const std::wstring kCrashOutsideDetours = L"--game-filter=before --raise=av";
// (c) the same fault, caught by the player loop after it passed the detour.
const std::wstring kHandledFault =
    L"--game-filter=before --standin-init=raise_in_set_position=2 --script=set_local_position_1_2_3 --frames=2 "
    L"--print-counters=exceptions_caught";
// (d) the patch's own code faults (the test build's extra export).
const std::wstring kCrashInsidePatch = L"--game-filter=before --call-patch=Kinetra_TestFault";
const std::wstring kClean = L"--shutdown";

const std::string kCrashPrefix = "[CRASH] Unhandled exception 0xC0000005 at ";
const std::string kDetourTail =
    " on thread %: it passed through the patch's detour for Transform.set_localPosition (Layer 5)";
const std::string kPlainWarning =
    "[WARN] The previous session ended without a shutdown (a crash or a forced exit).";
const std::string kLayer5Warning =
    "[WARN] The previous session ended without a shutdown: it crashed in the patch's detour for "
    "Transform.set_localPosition (Layer 5); if this repeats, set batch_gameplay_visuals=0 in quenvar_perf_fix.ini.";
const std::string kInsideWarning =
    "[WARN] The previous session ended without a shutdown: it crashed inside QuenvarPerfPatch.dll.";
const std::string kSwitchedOff =
    "[WARN] Layer 5 switched off for this session: the two previous sessions both crashed in it. It runs again next "
    "session; set batch_gameplay_visuals=0 to keep it off, or crash_guard=0 to never switch a Layer off.";
const std::string kStaysOff =
    "[INFO] Layer 5 stays off until the session ends (switched off after two crashes in it); the host's update for "
    "batch_gameplay_visuals takes effect next session.";

// Whether `text` has a line that starts with `prefix` (after the stamp) and
// ends with `tail`, where '%' in `tail` stands for a decimal number.
bool HasLine(const std::string& text, const std::string& prefix, const std::string& tail) {
    for (std::string line : SplitLines(text)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t at = line.find(prefix);
        if (at == std::string::npos) continue;
        // What is between: a module offset in upper-case hex digits.
        size_t i = at + prefix.size();
        const size_t plus = line.find("+0x", i);
        if (plus == std::string::npos) continue;
        i = plus + 3;
        size_t digits = 0;
        while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])) &&
               !std::islower(static_cast<unsigned char>(line[i])))
            ++i, ++digits;
        if (digits == 0) continue;
        size_t t = 0;
        bool ok = true;
        for (; t < tail.size() && ok; ++t) {
            if (tail[t] == '%') {
                size_t n = 0;
                while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) ++i, ++n;
                ok = n > 0;
            } else {
                ok = i < line.size() && line[i++] == tail[t];
            }
        }
        if (ok && i == line.size()) return true;
    }
    return false;
}

class CrashGuard : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = MakeTempDirectory();
        ASSERT_TRUE(CopyStandinGameInto(dir_));
        SetIni("");
    }
    void TearDown() override { RemoveTree(dir_); }

    void UseFaultingPatch() {
        ASSERT_TRUE(CopyInto(ExeDirectory() + L"\\faulting\\QuenvarPerfPatch.dll", dir_, L"QuenvarPerfPatch.dll"));
    }
    // Quick starts; `extra` lines are added.
    void SetIni(const std::string& extra) {
        ASSERT_TRUE(WriteTextFile(dir_ + L"\\quenvar_perf_fix.ini",
                                  "il2cpp_init_grace_ms=0\nlog_stats_interval_sec=0\n" + extra));
    }

    // One session of the game: `start` and `end` options. Spaces inside a
    // script are written as '_' here.
    Session Run(const std::wstring& start, const std::wstring& end) {
        std::wstring options = start + L" " + end;
        for (size_t at = options.find(L"set_local_position_1_2_3"); at != std::wstring::npos;
             at = options.find(L"set_local_position_1_2_3", at + 1))
            options.replace(at, 24, L"\"set_local_position 1 2 3\"");
        Session s;
        const std::wstring marker = dir_ + L"\\game_crash_handler.txt";
        DeleteFileW(marker.c_str());
        s.exit_code = RunProcess(L"\"" + dir_ + L"\\StandinGame.exe\" " + options, dir_, kRunMs, s.out);
        EXPECT_NE(s.exit_code, -1) << "the game did not end in time\n" << s.out;
        s.log = ReadTextFile(dir_ + L"\\quenvar_perf_fix.log");
        if (FileExists(marker)) s.game_filter = ReadTextFile(marker);
        s.record = FileExists(dir_ + L"\\quenvar_perf_fix.session");
        return s;
    }

    std::wstring dir_;
};

TEST_F(CrashGuard, EachWayOfACrashIsNamedAndTheGamesHandlerRunsAfterTheLine) {
    struct Case {
        const char* name;
        bool faulting_patch;
        const std::wstring* crash;
        const char* module;
        std::string tail;
        const std::string* next_warning;
    };
    const Case cases[] = {
        {"fault in the game's method under a detour", false, &kCrashInDetouredMethod, "GameAssembly.dll", kDetourTail,
         &kLayer5Warning},
        {"fault in the game's code with no detour on the stack", false, &kCrashOutsideDetours, "GameAssembly.dll",
         " on thread %: no detour of the patch was on this thread's way", &kPlainWarning},
        {"fault in the patch's own code", true, &kCrashInsidePatch, "QuenvarPerfPatch.dll",
         " on thread %: inside QuenvarPerfPatch.dll", &kInsideWarning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.faulting_patch) UseFaultingPatch();
        const Session crash = Run(kStandalone, *c.crash);
        EXPECT_EQ(crash.exit_code, kAccessViolation) << crash.Dump();
        EXPECT_TRUE(HasLine(crash.log, kCrashPrefix + c.module, c.tail)) << crash.Dump();
        EXPECT_EQ(crash.game_filter, "GAME-FILTER C0000005 log-had-crash=1\n");
        EXPECT_TRUE(crash.record);

        const Session next = Run(kStandalone, kClean);
        EXPECT_TRUE(next.Logged(*c.next_warning)) << next.Dump();
        EXPECT_FALSE(next.Logged("switched off")) << next.Dump();
        // The start wrote the log anew; the crash line comes back once.
        EXPECT_TRUE(HasLine(next.log, std::string("[CRASH] (previous session) Unhandled exception 0xC0000005 at ") +
                                          c.module, c.tail))
            << next.Dump();
        EXPECT_TRUE(next.Printed("SHUTDOWN 0")) << next.Dump();
        EXPECT_FALSE(next.record) << "a clean shutdown removes the record";

        const Session after = Run(kStandalone, kClean);
        EXPECT_FALSE(after.Logged("[WARN] The previous session")) << after.Dump();
    }
}

TEST_F(CrashGuard, AGameHandlerInstalledAfterThePatchReplacesItsFilter) {
    std::wstring late = kCrashInDetouredMethod;
    late.replace(late.find(L"--game-filter=before"), 20, L"--game-filter=after");
    const Session crash = Run(kStandalone, late);
    EXPECT_EQ(crash.exit_code, kAccessViolation) << crash.Dump();
    EXPECT_EQ(crash.game_filter, "GAME-FILTER C0000005 log-had-crash=0\n");
    EXPECT_FALSE(crash.Logged("[CRASH]")) << crash.Dump();
    // The record still says the session never ended, without a Layer.
    const Session next = Run(kStandalone, kClean);
    EXPECT_TRUE(next.Logged(kPlainWarning)) << next.Dump();
}

TEST_F(CrashGuard, AFaultTheGameHandlesLeavesNoTrace) {
    const Session handled = Run(kStandalone, kHandledFault);
    EXPECT_EQ(handled.exit_code, 0) << handled.Dump();
    EXPECT_TRUE(handled.Printed("COUNTER exceptions_caught 1")) << handled.Dump();
    EXPECT_FALSE(handled.Logged("[CRASH]")) << handled.Dump();
    EXPECT_EQ(handled.game_filter, "");
    // No shutdown: the process exit is the clean end.
    EXPECT_FALSE(handled.record);
    const Session next = Run(kStandalone, kClean);
    EXPECT_FALSE(next.Logged("[WARN] The previous session")) << next.Dump();
}

TEST_F(CrashGuard, TwoCrashesInARowThroughALayerSwitchItOffForOneSession) {
    const Session first = Run(kStandalone, kCrashInDetouredMethod);
    ASSERT_TRUE(first.Logged("[CRASH]")) << first.Dump();
    const int all_hooks = first.Hooks();
    ASSERT_GT(all_hooks, 7);

    const Session second = Run(kStandalone, kCrashInDetouredMethod);
    EXPECT_TRUE(second.Logged(kLayer5Warning)) << second.Dump();
    EXPECT_FALSE(second.Logged("switched off")) << "one crash switches nothing off\n" << second.Dump();
    EXPECT_EQ(second.Hooks(), all_hooks);
    EXPECT_TRUE(HasLine(second.log, kCrashPrefix + "GameAssembly.dll", kDetourTail)) << second.Dump();

    const Session guarded = Run(kStandalone, kClean);
    EXPECT_TRUE(guarded.Logged(kLayer5Warning)) << guarded.Dump();
    EXPECT_TRUE(guarded.Logged(kSwitchedOff)) << guarded.Dump();
    // Layer 5's seven rows are not installed in this standalone session.
    EXPECT_EQ(guarded.Hooks(), all_hooks - 7) << guarded.Dump();

    const Session again = Run(kStandalone, kClean);
    EXPECT_FALSE(again.Logged("[WARN]")) << again.Dump();
    EXPECT_EQ(again.Hooks(), all_hooks) << "the Layer runs again after a clean session\n" << again.Dump();
}

TEST_F(CrashGuard, CrashGuardOffNeverSwitchesALayerOff) {
    SetIni("crash_guard=0\n");
    for (int i = 0; i < 2; ++i) {
        const Session crash = Run(kStandalone, kCrashInDetouredMethod);
        ASSERT_TRUE(crash.Logged("[CRASH]")) << crash.Dump();
    }
    const Session next = Run(kStandalone, kClean);
    EXPECT_TRUE(next.Logged(kLayer5Warning)) << next.Dump();
    EXPECT_FALSE(next.Logged("switched off")) << next.Dump();
}

TEST_F(CrashGuard, AForcedExitNamesNothingAndBreaksTheRow) {
    const Session crash = Run(kStandalone, kCrashInDetouredMethod);
    ASSERT_TRUE(crash.Logged("[CRASH]")) << crash.Dump();
    const Session forced = Run(kStandalone, L"--terminate");
    EXPECT_EQ(forced.exit_code, 9) << forced.Dump();
    EXPECT_TRUE(forced.Logged(kLayer5Warning)) << forced.Dump();
    EXPECT_TRUE(forced.record);
    const Session crash_again = Run(kStandalone, kCrashInDetouredMethod);
    EXPECT_TRUE(crash_again.Logged(kPlainWarning)) << crash_again.Dump();
    // Crash, forced exit, crash: not two in a row.
    const Session next = Run(kStandalone, kClean);
    EXPECT_TRUE(next.Logged(kLayer5Warning)) << next.Dump();
    EXPECT_FALSE(next.Logged("switched off")) << next.Dump();
}

// The log goes to the host's callback only: nothing is sent there at the
// crash; the next start hands the line over, once. The Layer a host start
// switches off stays off when the host's update asks for it.
TEST_F(CrashGuard, WithTheLogAtAHostOnlyTheNextStartHandsTheLineOver) {
    const Session first = Run(kHost, kCrashInDetouredMethod);
    EXPECT_EQ(first.exit_code, kAccessViolation) << first.Dump();
    EXPECT_FALSE(first.Printed("[CRASH]")) << "no host callback at the crash\n" << first.Dump();
    EXPECT_EQ(first.log, "") << "no log file";
    EXPECT_TRUE(first.record) << "the record sits beside the DLL";
    EXPECT_EQ(first.game_filter, "GAME-FILTER C0000005 log-had-crash=0\n");

    const Session second = Run(kHost, kCrashInDetouredMethod);
    EXPECT_TRUE(second.Printed("CB 1 " + kLayer5Warning)) << second.Dump();
    EXPECT_TRUE(HasLine(second.out, "CB 0 [CRASH] (previous session) Unhandled exception 0xC0000005 at GameAssembly.dll",
                        kDetourTail))
        << second.Dump();

    const Session third = Run(kHost, L"--callback-update-on=[READY] --update-cfg:batch_gameplay_visuals=1 "
                                     L"--wait-after-frames=Live --shutdown");
    EXPECT_TRUE(third.Printed("CB 1 " + kSwitchedOff)) << third.Dump();
    EXPECT_TRUE(third.Printed("CB 0 [CRASH] (previous session)")) << third.Dump();
    EXPECT_TRUE(third.Printed("CB 0 " + kStaysOff)) << third.Dump();
    EXPECT_TRUE(third.Printed(", L5=0,")) << "the update's line shows the Layer off\n" << third.Dump();
    EXPECT_FALSE(third.record);

    const Session fourth = Run(kHost, kClean);
    EXPECT_FALSE(fourth.Printed("(previous session)")) << "handed over once\n" << fourth.Dump();
    EXPECT_FALSE(fourth.Printed("[WARN] The previous session")) << fourth.Dump();
}

}  // namespace
