// stats_bench: what one statistics report costs the thread that writes it,
// with every block of the pool claimed by a thread, those threads idle or
// counting, and with busy loops beside them. The report's take is timed
// alone (the line it writes is the log's cost, not this one's).
// A command of its own, never a test:
//   stats_bench.exe [--quick] [--spin-per-core=N]
// --spin-per-core=N adds N busy loops per core during the last row (2 when
// not given).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "busy_threads.h"
#include "frame/patch_stats.h"

namespace {

constexpr int kBlocks = 64;

double g_us_per_tick = 0.0;

int64_t Qpc() {
    LARGE_INTEGER v;
    QueryPerformanceCounter(&v);
    return v.QuadPart;
}

struct Summary {
    double median, p99, max;
};

Summary Summarize(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100], us.back()};
}

// `takes` reports, each a little over a millisecond after the last, as a
// game's reports come long after each other's caches went cold.
std::vector<double> TimeTakes(int takes, uint64_t& taken) {
    std::vector<double> us;
    uint64_t v[kReportedCounterCount];
    for (int i = 0; i < takes; ++i) {
        Sleep(1);
        const int64_t t0 = Qpc();
        take_reported_counters(v);
        const int64_t t1 = Qpc();
        us.push_back(static_cast<double>(t1 - t0) * g_us_per_tick);
        for (uint64_t n : v) taken += n;
    }
    return us;
}

void PrintRow(const char* what, const Summary& s) {
    std::printf("| %-62s | %10.2f | %10.2f | %10.1f |\n", what, s.median, s.p99, s.max);
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = false;
    int spin_per_core = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            quick = true;
        } else if (a.rfind("--spin-per-core=", 0) == 0) {
            spin_per_core = std::atoi(a.c_str() + 16);
        } else {
            std::fprintf(stderr, "usage: stats_bench.exe [--quick] [--spin-per-core=N]\n");
            return 2;
        }
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    g_us_per_tick = 1e6 / static_cast<double>(f.QuadPart);
    const int takes = quick ? 200 : 2000;
    const int cores = static_cast<int>(std::thread::hardware_concurrency());

    // Every block claimed by a thread that then waits (idle) or counts on.
    std::atomic<bool> counting{false};
    std::atomic<uint64_t> counted{0};
    std::atomic<int> claimed{0};
    auto owners = std::make_unique<BusyThreads>(kBlocks, [&](const std::atomic<bool>& stop) {
        uint64_t mine = 1;
        stat_add(Stat::visual_batched);
        ++claimed;
        while (!stop.load(std::memory_order_relaxed)) {
            if (!counting.load(std::memory_order_relaxed)) {
                Sleep(1);
                continue;
            }
            stat_add(Stat::visual_batched);
            ++mine;
        }
        counted += mine;
    });
    while (claimed.load() < kBlocks) SwitchToThread();
    const bool all_blocks = g_stats.shared[static_cast<size_t>(Stat::visual_batched)].load() == 0;

    std::printf("stats_bench: %d takes per row, %d cores, %d blocks claimed%s\n", takes, cores, kBlocks,
                all_blocks ? "" : " (some threads found no block: figures not comparable)");
    std::printf("| %-62s | %10s | %10s | %10s |\n", "One report's take, us", "median", "p99", "max");
    std::printf("|%s|------------|------------|------------|\n", std::string(64, '-').c_str());

    uint64_t taken = 0;
    PrintRow("64 claimed blocks, their threads idle", Summarize(TimeTakes(takes, taken)));
    counting = true;
    PrintRow("64 claimed blocks, their threads counting", Summarize(TimeTakes(takes, taken)));
    {
        const int spinners = spin_per_core * cores;
        BusyThreads spin(spinners, [](const std::atomic<bool>& stop) {
            while (!stop.load(std::memory_order_relaxed)) {
            }
        });
        const std::string what = "64 claimed blocks counting, " + std::to_string(spinners) + " busy loops beside";
        PrintRow(what.c_str(), Summarize(TimeTakes(takes, taken)));
    }
    counting = false;
    // The threads end here; what they counted after the last take comes with
    // the next one.
    owners.reset();
    uint64_t v[kReportedCounterCount];
    take_reported_counters(v);
    for (uint64_t n : v) taken += n;
    std::printf("counted %llu, reported %llu: %s\n", static_cast<unsigned long long>(counted.load()),
                static_cast<unsigned long long>(taken), counted.load() == taken ? "exact" : "MISMATCH");
    return counted.load() == taken ? 0 : 1;
}
