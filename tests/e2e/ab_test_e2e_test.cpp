// Frame-time percentiles and the A/B comparison in the stand-in game: a
// standalone start with the settings file (a host record carries neither
// setting), real frames, real time. The stand-in's physics sync busy-waits a
// configurable time, so a call the patch skips saves that much.
//
// No timed assertion here is tight: the machine may be busy. The saving must
// show with the right sign and within a factor of two of what the skipped
// calls cost (a busy machine inflates it: each busy wait may end a time
// slice late); without a cost, the interval must contain 0. For that the
// frames are paced by a pause, as a frame limiter does: then they take about
// 30 ms however busy the machine is, and the interval, widened by the
// histogram's resolution (3.7% of the median), is wider than the paired
// medians ever differ.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "win_test_util.h"

namespace {

class FrameTiming : public ::testing::Test {
protected:
    std::wstring dir;
    std::string output;

    void SetUp() override {
        dir = MakeTempDirectory();
        ASSERT_TRUE(CopyStandinGameInto(dir));
    }
    void TearDown() override { RemoveTree(dir); }

    void Ini(const std::string& text) { ASSERT_TRUE(WriteTextFile(dir + L"\\quenvar_perf_fix.ini", text)); }
    int Run(const std::wstring& args) {
        output.clear();
        DeleteFileW((dir + L"\\quenvar_perf_fix.log").c_str());
        return RunProcess(L"\"" + dir + L"\\StandinGame.exe\" " + args, dir, 120000, output);
    }
    std::string Log() const { return ReadTextFile(dir + L"\\quenvar_perf_fix.log"); }
    std::vector<std::string> Tagged(const std::string& tag) const {
        std::vector<std::string> out;
        for (const std::string& line : SplitLines(Log())) {
            const size_t at = line.find("] ");  // after the time stamp
            if (at != std::string::npos && line.compare(at + 2, tag.size(), tag) == 0) out.push_back(line.substr(at + 2));
        }
        return out;
    }
};

constexpr char kQuickStart[] = "il2cpp_init_grace_ms=0\nbepinex_compat_mode=off\n";

TEST_F(FrameTiming, FramesLinesComeWithTheStatisticsWhenAskedFor) {
    Ini(std::string(kQuickStart) + "log_stats_interval_sec=1\nlog_frame_percentiles=1\n");
    ASSERT_EQ(Run(L"--start=standalone --wait-text=[READY] --script=\"spin 2000\" --frames-until=[FRAMES] "
                  L"--wait-ms=30000 --shutdown"),
              0)
        << output << Log();
    const auto frames = Tagged("[FRAMES] ");
    ASSERT_FALSE(frames.empty()) << Log();
    unsigned n = 0;
    double mean = 0, median = 0, p95 = 0, p99 = 0, low = 0;
    ASSERT_EQ(std::sscanf(frames[0].c_str(),
                          "[FRAMES] frames=%u, mean=%lfms, median=%lfms, p95=%lfms, p99=%lfms, 1%% low=%lffps", &n,
                          &mean, &median, &p95, &p99, &low),
              6)
        << frames[0];
    // Frames of at least 2 ms (the script's busy wait), ordered percentiles.
    EXPECT_GT(n, 0u);
    EXPECT_GE(median, 1.9);
    EXPECT_LE(median, p95);
    EXPECT_LE(p95, p99);
    EXPECT_LE(low, 1000.0 / median);
    // Off by default: the same run without the key writes none.
    Ini(std::string(kQuickStart) + "log_stats_interval_sec=1\nlog_hitch_ms=1\n");
    ASSERT_EQ(Run(L"--start=standalone --wait-text=[READY] --script=\"spin 2000\" --frames-until=\"[STATS 1s]\" "
                  L"--wait-ms=30000 --shutdown"),
              0)
        << output << Log();
    EXPECT_TRUE(Tagged("[FRAMES]").empty()) << Log();
}

TEST_F(FrameTiming, AbRunFindsWhatTheSkippedCallsCostAndNothingWithoutACost) {
    struct Case {
        const char* name;
        const wchar_t* options;  // the frames: script and pacing
        const wchar_t* until;    // the pair line to run frames until
        double saved_ms;         // what the patch saves per frame; 0: nothing
    };
    const Case cases[] = {
        // Locked gameplay (the stand-in's Locked is 1): Layer 1 skips both
        // physics syncs of a frame, each busy-waiting 4 ms. Three pairs: the
        // frames need the processor, which a busy machine makes uneven.
        {"two 4 ms syncs skipped per frame",
         L"--script=\"set cursor_lock_mode 1, set sync_transforms_cost_us 4000, 2*sync_transforms, spin 4000\"",
         L"(pairs=3)", 8.0},
        // The same frames without a cost, paced by a 30 ms pause as a frame
        // limiter would: the frame times hardly depend on how busy the
        // machine is, so paired medians differ far less than the 1.1 ms
        // resolution the interval includes.
        {"no cost", L"--script=\"set cursor_lock_mode 1, 2*sync_transforms\" --frame-ms=30", L"(pairs=2)", 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Windows of 5 s (the shortest) after a 5 s warm-up.
        Ini(std::string(kQuickStart) + "ab_test_sec=5\nlog_stats_interval_sec=0\n");
        ASSERT_EQ(Run(std::wstring(L"--start=standalone --wait-text=[READY] ") + c.options + L" --frames-until=\"" +
                      c.until + L"\" --wait-ms=90000 --shutdown"),
                  0)
            << output << Log();
        EXPECT_EQ(Tagged("[A/B] on (ab_test_sec=5)").size(), 1u) << Log();
        EXPECT_EQ(Tagged("[A/B] warm-up over; window 1 begins with the patch off").size(), 1u) << Log();
        EXPECT_GE(Tagged("[A/B] windows=").size(), 2u) << Log();
        EXPECT_EQ(Tagged("[A/B] summary: windows=").size(), 1u) << Log();
        const auto result = Tagged("[A/B] result (shutdown): ");
        ASSERT_EQ(result.size(), 1u) << Log();
        std::printf("%s: %s\n", c.name, result[0].c_str());  // the figures, for the record
        if (c.saved_ms > 0) {
            double saved = 0, lo = 0, hi = 0;
            ASSERT_EQ(std::sscanf(result[0].c_str(),
                                  "[A/B] result (shutdown): with the patch, median frame time was %lf ms lower (95%% "
                                  "interval %lf..%lf)",
                                  &saved, &lo, &hi),
                      3)
                << Log();
            EXPECT_GT(lo, 0.0) << "wholly on the faster side\n" << Log();
            // On a busy machine every busy wait can end late by a time slice,
            // so the off-windows lose more than the calls' own cost: the
            // margin above is the wider one.
            EXPECT_GE(saved, c.saved_ms / 2) << Log();
            EXPECT_LE(saved, c.saved_ms * 4) << Log();
        } else {
            EXPECT_EQ(result[0].rfind("[A/B] result (shutdown): no difference detected (95% interval of on-off ", 0),
                      0u)
                << Log();
        }
    }
}

}  // namespace
