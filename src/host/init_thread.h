// The start-up thread: configuration, checks, the waits for the game, then
// the hand-over to target resolution and hook installation.
#pragma once

#include <cstdint>

// The record the window enumeration hands to MatchUnityWindow.
struct UnityWindowSearch {
    uint32_t process_id = 0;
    void* get_window_thread_process_id = nullptr;  // GetWindowThreadProcessId
    void* get_class_name = nullptr;                // GetClassNameW
    uint8_t found = 0;
};

// True to continue the enumeration; sets `found` on the engine's window.
bool MatchUnityWindow(void* window, UnityWindowSearch& search);

void InitThreadMain();
// InitThreadMain behind the thread's top-level guard: an exception ends the
// start-up with an "[ERROR]" line (what the thread held is released on the
// way out) instead of ending the game.
void RunInitThread() noexcept;

// Sleeps in 50 ms slices; false as soon as a stop was requested.
bool StopAwareSleep(uint32_t ms);
