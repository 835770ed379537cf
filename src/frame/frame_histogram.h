// Frame-time histograms: fixed log-spaced buckets, so a frame costs one
// increment, and percentiles come from walking 256 counters.
//
// Buckets: 64 per decade from 0.1 ms to 1 s (each 3.7% wider than the one
// before); shorter frames count in the first bucket, longer ones in the last.
// A percentile is interpolated inside its bucket, so it is exact to within
// that bucket's width, about +-1.8% of its value.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr int kFrameBuckets = 256;
inline constexpr int kFrameBucketsPerDecade = 64;
inline constexpr double kFrameBucketMinMs = 0.1;
// Width of a bucket as a ratio (10^(1/64)) and half of it, the most a value
// read from a bucket can be off by.
inline constexpr double kFrameBucketRatio = 1.0366329284377;
inline constexpr double kFrameBucketHalfWidth = 0.0181517;  // sqrt(ratio) - 1

// Bucket of a frame time; 0 for anything not above 0.1 ms (NaN included).
int FrameBucketOf(double ms);
// Lower edge of a bucket in ms.
double FrameBucketLowMs(int bucket);

struct FrameSummary {
    uint64_t frames = 0;
    double mean_ms = 0.0;
    double median_ms = 0.0;
    double p95_ms = 0.0;
    double p99_ms = 0.0;
    // Frame rate over the slowest 1% of frames (at least one frame).
    double low1_fps = 0.0;
};

// A plain histogram owned by one thread at a time.
struct FrameHistogram {
    uint32_t counts[kFrameBuckets] = {};
    uint64_t frames = 0;
    double sum_ms = 0.0;  // exact, for the mean

    void Add(double ms);
    void Merge(const FrameHistogram& other);
    void Clear() { *this = FrameHistogram{}; }
    // The value below which a fraction `q` (0 < q <= 1) of the frames lie;
    // 0.0 without frames.
    double Percentile(double q) const;
    double MeanMs() const { return frames ? sum_ms / static_cast<double>(frames) : 0.0; }
    // 1000 / the mean of the slowest `fraction` of frames (at least one).
    double LowFps(double fraction) const;
    FrameSummary Summary() const;
};

// The histogram the game's threads add to: relaxed atomics, no lock, no
// allocation. An add is a load and a store per counter, not a locked
// read-modify-write: frames come from one thread in practice, and two
// threads adding at the same moment can at worst lose a count.
class LiveFrameHistogram {
public:
    void Add(double ms);
    // Moves the counts into `out` (added to what it holds) and clears them.
    void TakeInto(FrameHistogram& out);
    void Clear();

private:
    std::atomic<uint32_t> counts_[kFrameBuckets] = {};
    std::atomic<uint64_t> sum_ns_{0};
};
