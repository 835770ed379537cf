// What a game does while it starts: short-lived threads created without
// pause, every other one created suspended and then resumed, at most 64
// alive at once. The engine's and the end-to-end churn tests and the
// benchmark run it beside hooks going in and out.
#pragma once

#include <windows.h>

#include <atomic>

class ThreadChurn {
 public:
  // Creates threads until Stop(); counts each into `created` when given.
  void Run(volatile LONG64* created = nullptr) {
    for (unsigned n = 0; !stop_.load(std::memory_order_relaxed); ++n) {
      const DWORD flags = STACK_SIZE_PARAM_IS_A_RESERVATION | (n % 2 ? CREATE_SUSPENDED : 0);
      live_.fetch_add(1);
      HANDLE h = CreateThread(nullptr, 64 << 10, &End, &live_, flags, nullptr);
      if (h == nullptr) {
        live_.fetch_sub(1);
        continue;
      }
      if (flags & CREATE_SUSPENDED) ResumeThread(h);
      CloseHandle(h);
      if (created != nullptr) InterlockedIncrement64(created);
      while (live_.load() > 64 && !stop_.load()) SwitchToThread();
    }
  }
  void Stop() { stop_ = true; }
  void Restart() { stop_ = false; }
  // Threads created that have not ended yet.
  const std::atomic<long>& live() const { return live_; }

 private:
  static DWORD WINAPI End(void* live) {
    static_cast<std::atomic<long>*>(live)->fetch_sub(1);
    return 0;
  }

  std::atomic<bool> stop_{false};
  std::atomic<long> live_{0};
};
