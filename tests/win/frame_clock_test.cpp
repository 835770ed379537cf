// The frame monitor's clock against QueryPerformanceCounter: the same units
// and, over a long run, the same elapsed time within 1%, read by a thread
// that moves from core to core; never running backwards on that thread. And
// its check at each report, with a wrong rate or a step back injected.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "config/settings.h"
#include "frame/clock.h"
#include "log/log.h"

namespace {

int64_t Qpc() {
    LARGE_INTEGER v;
    QueryPerformanceCounter(&v);
    return v.QuadPart;
}

int64_t Frequency() {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f.QuadPart;
}

// Reads the clock until `seconds` of the performance counter passed, moving
// the thread to the next core every 1000 reads. False when it ran backwards.
bool ReadAcrossCores(double seconds, DWORD_PTR cores) {
    const int64_t until = Qpc() + static_cast<int64_t>(seconds * static_cast<double>(Frequency()));
    int64_t last = PerfCounter();
    int core = 0;
    for (int reads = 0; Qpc() < until; ++reads) {
        if (reads % 1000 == 0 && cores != 0) {
            do core = (core + 1) % 64;
            while (!(cores & (DWORD_PTR{1} << core)));
            SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR{1} << core);
        }
        const int64_t now = PerfCounter();
        if (now < last) return false;
        last = now;
    }
    return true;
}

TEST(FrameClock, AgreesWithThePerformanceCounterAcrossCores) {
    DWORD_PTR process = 0, system = 0;
    GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
    // The calibration ends at the first read a quarter second after the first.
    ASSERT_TRUE(ReadAcrossCores(0.3, process));
    PerfCounter();
    std::printf("frame clock: %s\n", PerfCounterFromTsc() ? "time-stamp counter" : "performance counter");

    for (double seconds : {0.05, 2.0}) {
        const int64_t q0 = Qpc(), p0 = PerfCounter();
        ASSERT_TRUE(ReadAcrossCores(seconds, process)) << "the clock ran backwards";
        const int64_t p1 = PerfCounter(), q1 = Qpc();
        const double q = static_cast<double>(q1 - q0), p = static_cast<double>(p1 - p0);
        // The two reads of each pair lie a few hundred ns apart, in
        // opposite order: allow that beside the 1%.
        const double slack = 0.01 * q + 1e-5 * static_cast<double>(Frequency());
        EXPECT_NEAR(p, q, slack) << seconds << " s";
    }
    SetThreadAffinityMask(GetCurrentThread(), process);
}

std::mutex g_lines_lock;
std::vector<std::string> g_lines;

void Capture(int32_t, const char* message) {
    std::lock_guard<std::mutex> hold(g_lines_lock);
    g_lines.emplace_back(message);
}

std::vector<std::string> ClockLines() {
    std::lock_guard<std::mutex> hold(g_lines_lock);
    std::vector<std::string> found;
    for (const std::string& line : g_lines)
        if (line.find("Frame clock") != std::string::npos) found.push_back(line);
    return found;
}

// A fresh calibration, read until it ends; false where the processor has no
// invariant time-stamp counter.
bool Calibrate() {
    FrameClockRecalibrateForTest();
    const int64_t until = Qpc() + 5 * Frequency();
    while (Qpc() < until) {
        PerfCounter();
        if (PerfCounterFromTsc()) return true;
    }
    return false;
}

struct Judged {
    ClockCheck result = ClockCheck::kNotJudged;
    int64_t before = 0, after = 0;  // the clock read right around that check
};

// Checks until one judges (the check leaves intervals under 0.1 s and
// preempted reads to the next report), within a bound.
Judged CheckUntilJudged() {
    Judged j;
    const int64_t until = Qpc() + 20 * Frequency();
    while (Qpc() < until) {
        j.before = PerfCounter();
        j.result = CheckFrameClock();
        j.after = PerfCounter();
        if (j.result != ClockCheck::kNotJudged) break;
    }
    return j;
}

// Where PerfCounter lies from the performance counter: between the clock
// read and the two counter reads around it.
struct OffsetRange {
    int64_t low, high;
};
OffsetRange OffsetFromQpc() {
    const int64_t q0 = Qpc();
    const int64_t p = PerfCounter();
    const int64_t q1 = Qpc();
    return {p - q1, p - q0};
}

class FrameClockCheck : public ::testing::Test {
protected:
    void SetUp() override {
        g_settings.log_enabled.store(true);
        PatchLog::SetHostCallback(Capture);
    }
    void TearDown() override {
        PatchLog::ClearHostCallback();
        g_settings.log_enabled.store(false);
    }
};

TEST_F(FrameClockCheck, FallsBackForGoodOnADriftOrAStepBack) {
    struct Case {
        const char* name;
        double rate_factor;
        bool step_back;
        const char* line;  // null: the clock is kept, with no line
    };
    const Case cases[] = {
        {"rate as calibrated", 1.0, false, nullptr},
        {"rate 0.3% fast, within the bound", 1.003, false, nullptr},
        {"rate 0.8% fast", 1.008, false,
         "[INFO] Frame clock: the processor's time-stamp counter drifted 0.8% from the performance counter; timing "
         "uses the performance counter from now on"},
        {"rate 1.5% slow", 0.985, false, "time-stamp counter drifted 1.5% from the performance counter"},
        {"stepped back", 1.0, true,
         "[INFO] Frame clock: the processor's time-stamp counter stepped back since the last report; timing uses "
         "the performance counter from now on"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard<std::mutex> hold(g_lines_lock);
            g_lines.clear();
        }
        if (!Calibrate()) GTEST_SKIP() << "no invariant time-stamp counter on this processor";
        if (c.rate_factor != 1.0) FrameClockSkewRateForTest(c.rate_factor);
        if (c.step_back) FrameClockStepBackForTest();
        const Judged j = CheckUntilJudged();
        const std::vector<std::string> lines = ClockLines();
        if (c.line == nullptr) {
            EXPECT_EQ(j.result, ClockCheck::kAgrees);
            EXPECT_TRUE(PerfCounterFromTsc());
            EXPECT_TRUE(lines.empty()) << lines.front();
            continue;
        }
        EXPECT_EQ(j.result, ClockCheck::kFellBack);
        EXPECT_FALSE(PerfCounterFromTsc());
        EXPECT_GE(j.after, j.before) << "the change of counter made the clock run backwards";
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
        // For the rest of the session: later checks judge nothing and write
        // nothing, and the clock runs with the performance counter.
        EXPECT_EQ(CheckFrameClock(), ClockCheck::kNotJudged);
        // the same offset from it 20 ms apart, bracketed by reads on both
        // sides, so that no preemption between them can blur it.
        const OffsetRange early = OffsetFromQpc();
        const int64_t later = Qpc() + Frequency() / 50;
        while (Qpc() < later) PerfCounter();
        const OffsetRange late = OffsetFromQpc();
        EXPECT_LE(early.low, late.high);
        EXPECT_LE(late.low, early.high);
        EXPECT_EQ(ClockLines().size(), 1u);
    }
}

}  // namespace
