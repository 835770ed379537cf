// A live thread no thread hold can confirm held: for the paths where the
// hooking engine reports the game's threads busy.
#pragma once

#include <windows.h>

namespace win_test {

// A live thread suspended as often as the system allows: a further
// suspension fails, so no hold can confirm it held. Let go at the end.
class UnholdableThread {
 public:
  UnholdableThread()
      : stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), thread_(CreateThread(nullptr, 0, &Wait, stop_, 0, nullptr)) {
    while (thread_ != nullptr && count_ < 1000 && SuspendThread(thread_) != static_cast<DWORD>(-1)) ++count_;
  }
  ~UnholdableThread() {
    Free();
    SetEvent(stop_);
    if (thread_ != nullptr) {
      WaitForSingleObject(thread_, 30000);
      CloseHandle(thread_);
    }
    CloseHandle(stop_);
  }
  UnholdableThread(const UnholdableThread&) = delete;
  UnholdableThread& operator=(const UnholdableThread&) = delete;

  // At the limit: one more suspension fails.
  bool at_limit() const { return thread_ != nullptr && count_ > 0 && count_ < 1000; }
  // Its suspension count as this object left it (no hold kept one).
  DWORD count_now() const {
    const DWORD before = ResumeThread(thread_);
    SuspendThread(thread_);
    return before;
  }
  void Free() {
    for (; count_ > 0; --count_) ResumeThread(thread_);
  }

 private:
  static DWORD WINAPI Wait(void* stop) { return WaitForSingleObject(static_cast<HANDLE>(stop), INFINITE); }
  HANDLE stop_;
  HANDLE thread_;
  int count_ = 0;
};

}  // namespace win_test
