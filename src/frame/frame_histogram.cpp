#include "frame/frame_histogram.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr auto kRelaxed = std::memory_order_relaxed;
}

int FrameBucketOf(double ms) {
    if (!(ms > kFrameBucketMinMs)) return 0;
    const double b = std::floor(std::log10(ms / kFrameBucketMinMs) * kFrameBucketsPerDecade);
    return b >= kFrameBuckets - 1 ? kFrameBuckets - 1 : static_cast<int>(b);
}

double FrameBucketLowMs(int bucket) {
    return kFrameBucketMinMs * std::pow(10.0, static_cast<double>(bucket) / kFrameBucketsPerDecade);
}

void FrameHistogram::Add(double ms) {
    counts[FrameBucketOf(ms)] += 1;
    frames += 1;
    if (ms > 0.0) sum_ms += ms;
}

void FrameHistogram::Merge(const FrameHistogram& other) {
    for (int b = 0; b < kFrameBuckets; ++b) counts[b] += other.counts[b];
    frames += other.frames;
    sum_ms += other.sum_ms;
}

double FrameHistogram::Percentile(double q) const {
    if (frames == 0) return 0.0;
    const double target = std::clamp(q, 0.0, 1.0) * static_cast<double>(frames);
    double below = 0.0;
    for (int b = 0; b < kFrameBuckets; ++b) {
        if (counts[b] == 0) continue;
        const double c = counts[b];
        if (below + c >= target) {
            // Spread the bucket's frames evenly over its logarithmic width.
            const double inside = std::clamp((target - below) / c, 0.0, 1.0);
            return FrameBucketLowMs(b) * std::pow(kFrameBucketRatio, inside);
        }
        below += c;
    }
    return FrameBucketLowMs(kFrameBuckets);
}

double FrameHistogram::LowFps(double fraction) const {
    if (frames == 0) return 0.0;
    const double want = std::max(1.0, fraction * static_cast<double>(frames));
    double left = want;
    double sum = 0.0;
    for (int b = kFrameBuckets - 1; b >= 0 && left > 0.0; --b) {
        if (counts[b] == 0) continue;
        const double take = std::min(left, static_cast<double>(counts[b]));
        sum += take * FrameBucketLowMs(b) * (1.0 + kFrameBucketHalfWidth);  // the bucket's middle
        left -= take;
    }
    const double mean = sum / (want - left);
    return mean > 0.0 ? 1000.0 / mean : 0.0;
}

FrameSummary FrameHistogram::Summary() const {
    FrameSummary s;
    s.frames = frames;
    if (frames == 0) return s;
    s.mean_ms = MeanMs();
    s.median_ms = Percentile(0.5);
    s.p95_ms = Percentile(0.95);
    s.p99_ms = Percentile(0.99);
    s.low1_fps = LowFps(0.01);
    return s;
}

void LiveFrameHistogram::Add(double ms) {
    std::atomic<uint32_t>& c = counts_[FrameBucketOf(ms)];
    c.store(c.load(kRelaxed) + 1, kRelaxed);
    if (ms > 0.0) sum_ns_.store(sum_ns_.load(kRelaxed) + static_cast<uint64_t>(ms * 1e6), kRelaxed);
}

void LiveFrameHistogram::TakeInto(FrameHistogram& out) {
    for (int b = 0; b < kFrameBuckets; ++b) {
        const uint32_t c = counts_[b].exchange(0, kRelaxed);
        out.counts[b] += c;
        out.frames += c;
    }
    out.sum_ms += static_cast<double>(sum_ns_.exchange(0, kRelaxed)) / 1e6;
}

void LiveFrameHistogram::Clear() {
    for (auto& c : counts_) c.store(0, kRelaxed);
    sum_ns_.store(0, kRelaxed);
}
