// Frame-time histogram and the A/B statistic, with synthetic frame times.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "frame/ab_test.h"
#include "frame/frame_histogram.h"

namespace {

// Exact percentile of a sorted sample (the value at rank ceil(q * n)).
double ExactPercentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    const size_t rank = static_cast<size_t>(std::ceil(q * static_cast<double>(v.size())));
    return v[std::max<size_t>(rank, 1) - 1];
}

FrameHistogram Of(const std::vector<double>& frames) {
    FrameHistogram h;
    for (double ms : frames) h.Add(ms);
    return h;
}

// Relative error a value read from the histogram may have: one bucket.
constexpr double kBucket = kFrameBucketRatio - 1.0;

TEST(FrameHistogram, BucketsAreLogSpacedAndClampAtBothEnds) {
    struct Case {
        double ms;
        int bucket;
    };
    const Case cases[] = {
        {-5.0, 0}, {0.0, 0}, {NAN, 0}, {0.05, 0}, {0.101, 0},
        {1.01, 64}, {1.05, 65},     // 64 buckets per decade
        {16.7, 142}, {33.3, 161},  // 60 and 30 frames per second
        {999.0, 255}, {1000.5, 255}, {60000.0, 255},
    };
    for (const Case& c : cases) EXPECT_EQ(FrameBucketOf(c.ms), c.bucket) << c.ms;
    for (int b = 1; b < kFrameBuckets; ++b) {
        EXPECT_NEAR(FrameBucketLowMs(b) / FrameBucketLowMs(b - 1), kFrameBucketRatio, 1e-9);
        // Each bucket holds the values from its lower edge up.
        EXPECT_EQ(FrameBucketOf(FrameBucketLowMs(b) * 1.0001), b);
    }
    EXPECT_NEAR(std::sqrt(kFrameBucketRatio) - 1.0, kFrameBucketHalfWidth, 1e-6);
}

TEST(FrameHistogram, PercentilesMatchTheExactOnesWithinABucket) {
    std::vector<double> smooth;  // 10 to 20 ms, evenly
    for (int i = 0; i < 1000; ++i) smooth.push_back(10.0 + i * 0.01);
    std::vector<double> stutter(990, 16.7);  // 60 fps with 1% of 100 ms frames
    stutter.insert(stutter.end(), 10, 100.0);
    std::vector<double> wide;  // 0.5 ms to 400 ms, geometric
    for (int i = 0; i < 2000; ++i) wide.push_back(0.5 * std::pow(800.0, i / 1999.0));

    for (const auto* sample : {&smooth, &stutter, &wide}) {
        const FrameHistogram h = Of(*sample);
        for (double q : {0.5, 0.95, 0.99}) {
            const double exact = ExactPercentile(*sample, q);
            EXPECT_NEAR(h.Percentile(q), exact, exact * kBucket) << "q=" << q << " of " << sample->size();
        }
        double sum = 0.0;
        for (double ms : *sample) sum += ms;
        EXPECT_DOUBLE_EQ(h.MeanMs(), sum / static_cast<double>(sample->size()));
        EXPECT_EQ(h.frames, sample->size());
    }
    // The 1% low: the slowest 10 of 1000 frames are the 100 ms ones.
    EXPECT_NEAR(Of(stutter).LowFps(0.01), 10.0, 10.0 * kBucket);
    // Under 100 frames it is the slowest frame.
    EXPECT_NEAR(Of({10.0, 10.0, 50.0}).LowFps(0.01), 20.0, 20.0 * kBucket);
}

TEST(FrameHistogram, EmptyMergedAndLive) {
    const FrameSummary none = FrameHistogram{}.Summary();
    EXPECT_EQ(none.frames, 0u);
    EXPECT_EQ(none.median_ms, 0.0);
    EXPECT_EQ(none.low1_fps, 0.0);

    FrameHistogram a = Of({5.0, 6.0, 7.0});
    a.Merge(Of({20.0, 30.0}));
    const FrameHistogram all = Of({5.0, 6.0, 7.0, 20.0, 30.0});
    EXPECT_EQ(a.frames, 5u);
    EXPECT_DOUBLE_EQ(a.sum_ms, all.sum_ms);
    EXPECT_TRUE(std::equal(std::begin(a.counts), std::end(a.counts), std::begin(all.counts)));

    static LiveFrameHistogram live;
    live.Add(5.0);
    live.Add(0.0);
    live.Add(250.0);
    FrameHistogram taken;
    live.TakeInto(taken);
    EXPECT_EQ(taken.frames, 3u);
    EXPECT_NEAR(taken.sum_ms, 255.0, 1e-6);
    EXPECT_EQ(taken.counts[0], 1u);
    FrameHistogram again;
    live.TakeInto(again);
    EXPECT_EQ(again.frames, 0u);  // taking clears
}

TEST(AbStatistic, PairedDifferencesGiveStudentsInterval) {
    AbPairStats s;
    double lo = 0, hi = 0;
    s.Add(-3.0);
    EXPECT_FALSE(s.Interval(0.0, lo, hi));  // one pair: no interval
    for (double d : {-2.8, -3.2, -3.1}) s.Add(d);
    EXPECT_EQ(s.pairs, 4u);
    EXPECT_NEAR(s.mean, -3.025, 1e-12);
    ASSERT_TRUE(s.Interval(0.0, lo, hi));
    // t(3) = 3.182, sample deviation 0.170783, sqrt(4) = 2.
    EXPECT_NEAR(hi - s.mean, 3.182 * 0.1707825 / 2, 1e-6);
    EXPECT_NEAR(s.mean - lo, hi - s.mean, 1e-12);
    // The resolution widens both sides.
    double lo2 = 0, hi2 = 0;
    ASSERT_TRUE(s.Interval(0.25, lo2, hi2));
    EXPECT_NEAR(lo - lo2, 0.25, 1e-12);
    EXPECT_NEAR(hi2 - hi, 0.25, 1e-12);

    EXPECT_DOUBLE_EQ(StudentT95(1), 12.706);
    EXPECT_DOUBLE_EQ(StudentT95(30), 2.042);
    EXPECT_NEAR(StudentT95(60), 2.000, 0.003);
    EXPECT_NEAR(StudentT95(120), 1.980, 0.003);
    EXPECT_NEAR(StudentT95(100000), 1.960, 0.001);
}

TEST(AbStatistic, VerdictSentences) {
    struct Case {
        std::vector<double> differences;  // on minus off, ms
        double resolution;
        const char* verdict;
    };
    const Case cases[] = {
        {{-3.0, -2.8, -3.2, -3.0}, 0.0,
         "with the patch, median frame time was 3.00 ms lower (95% interval 2.74..3.26)"},
        {{1.0, 1.0, 1.0}, 0.1, "with the patch, median frame time was 1.00 ms higher (95% interval 0.90..1.10)"},
        {{0.5, -0.4, 0.1}, 0.0, "no difference detected (95% interval of on-off -1.05..+1.19 ms)"},
        // A difference smaller than the histogram can tell is none.
        {{-0.1, -0.1, -0.1}, 0.2, "no difference detected (95% interval of on-off -0.30..+0.10 ms)"},
        {{-3.0}, 0.0, "not enough pairs for an interval (1 of 2)"},
    };
    for (const Case& c : cases) {
        AbPairStats s;
        for (double d : c.differences) s.Add(d);
        char out[256];
        FormatAbVerdict(s, c.resolution, out, sizeof out);
        EXPECT_EQ(std::string(out), c.verdict);
    }
}

}  // namespace
