// A fake engine for the Layers' native tests: the game's input update (the
// frame monitor's trampoline) runs a test-supplied body, the managed getters
// return what the test set, and a fake clock advances by a fixed step.
#pragma once

#include <cstdint>
#include <functional>

#include "hooks/slots.h"

inline constexpr int32_t kLockedMode = 1;  // the reflected CursorMode.Locked

struct FakeGame {
    uint8_t focused = 1;        // Application.get_isFocused
    int32_t lock_mode = 0;      // InputManager.get_CursorLockMode
    int focus_calls = 0;
    void* manager = nullptr;  // the InputManager instance; null: a dummy
    std::function<void()> update_body;  // what the game does inside its update
};

extern FakeGame g_game;
extern int64_t g_perf_now;
extern int64_t g_perf_step;  // added after every read
extern int g_perf_reads;
extern uint64_t g_tick_now;  // TickCount64()

// Settings on, statistics cleared, this thread's frame state fresh, the
// frame monitor's trampoline and getters pointing at the fakes, Locked
// reflected. Layer slots and getters are left for each test to set.
void ResetFakeWorld();

// Marks a row's hook as created (or not) by this run; its slot is left alone.
void SetInstalled(HookRow row, bool installed);

// One outermost input update through the frame monitor's detour.
void RunInputUpdate(std::function<void()> body);
