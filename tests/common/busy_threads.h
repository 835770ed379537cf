// Threads kept busy while something is measured: each runs `body` until the
// object goes, and the constructor returns once all of them have started.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

class BusyThreads {
public:
    // `body` loops until `stop` turns true.
    BusyThreads(int n, const std::function<void(const std::atomic<bool>& stop)>& body) {
        for (int i = 0; i < n; ++i) {
            threads_.emplace_back([this, body] {
                ++running_;
                body(stop_);
            });
        }
        while (running_.load() < n) SwitchToThread();
    }
    ~BusyThreads() {
        stop_ = true;
        for (auto& t : threads_) t.join();
    }
    BusyThreads(const BusyThreads&) = delete;
    BusyThreads& operator=(const BusyThreads&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> running_{0};
    std::vector<std::thread> threads_;
};
