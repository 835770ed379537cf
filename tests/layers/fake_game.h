// A fake engine for the Layers' native tests: the game's input update (the
// frame monitor's trampoline) runs a test-supplied body, the managed getters
// return what the test set, and a fake clock advances by a fixed step.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>

#include "il2cpp/method_slots.h"
#include "il2cpp/method_shape.h"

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

// Argument values for detours that pass the game's own parameter types on:
// one per way of travelling (void* for a whole general register), with bit
// patterns a conversion or a narrower copy would change -- every byte of the
// register used, signalling NaNs for float and double.
template <class T>
T ArgPattern(int which) {
    if constexpr (std::is_same_v<T, float>) {
        const uint32_t bits = 0x7FA00001u + static_cast<uint32_t>(which);
        return std::bit_cast<float>(bits);
    } else if constexpr (std::is_same_v<T, double>) {
        return std::bit_cast<double>(0x7FF4000000000001ull + static_cast<uint64_t>(which));
    } else {
        return reinterpret_cast<T>(0xFEDCBA9876543210ull + static_cast<uint64_t>(which));
    }
}

// The value's bits, zero-extended to 64.
template <class T>
uint64_t ArgBits(T value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof value);
    return bits;
}

// How a value of type T travels, for building the MethodShape a test's fake
// game method has.
template <class T>
constexpr ValueClass ArgClassOf() {
    if constexpr (std::is_same_v<T, float>) return ValueClass::Single;
    else if constexpr (std::is_same_v<T, double>) return ValueClass::Double;
    else return ValueClass::General;
}
