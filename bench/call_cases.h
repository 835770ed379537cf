// The per-call cases of patch_bench, as a table: the per-frame rows the
// patch hooks (each with its floor detour) and, for each, the cases timed
// where the game calls (the Layer off or outside its gate, the Layer
// answering the call itself, the frame monitor), with the patch's settings,
// the state each needs and the call shape that runs it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "patch_world.h"

namespace bench {

// ---- timing loops: the game's call site, n calls with a row's arguments --------

// ---- timing loops: the game's call site, n calls with a row's arguments --------

template <class T>
uint64_t Fold(T v) {
    if constexpr (std::is_pointer_v<T>) return reinterpret_cast<uintptr_t>(v);
    else return static_cast<uint64_t>(v);
}

template <class R, class... P>
struct Fn {
    template <class... A>
    [[gnu::noinline]] static int Loop(void* fn, int n, A... a) {
        const auto f = reinterpret_cast<R (*)(P...)>(fn);
        if constexpr (std::is_void_v<R>) {
            for (int i = 0; i < n; ++i) f(a...);
        } else {
            uint64_t s = 0;
            for (int i = 0; i < n; ++i) s += Fold(f(a...));
            g_sink = s;
        }
        return n;
    }
};

using Runner = int (*)(void* fn, int n);

// Where the floor detours find their trampolines.
extern void* g_floor_trampoline[SM_COUNT];

// ---- the per-frame rows -------------------------------------------------------------

struct Row {
    const char* label;
    int id;
    const char* layer;
    void* floor;
};

inline constexpr int kRowCount = 26;
extern const Row kRows[kRowCount];
int RowOf(int id);

// ---- the cases ------------------------------------------------------------------------

enum class Kind { Pass, Action, Frame };
enum class Where { Inside, Outside, Scene };

struct Case {
    int id;
    Kind kind;
    Where where;
    const char* text;
    void (*config)(HostConfig& r);  // the patch's settings (patched runs only)
    bool locked;                     // the game's cursor lock mode during the case
    void (*prepare)();               // inside the timed frame, before the loop
    Runner run;
    const char* why = nullptr;       // what the path does beyond calling the trampoline
};

inline constexpr int kCaseCount = 86;
extern const Case kCases[kCaseCount];
// The frame monitor's cases (InputManager.Update from the player loop).
inline constexpr int kFrameCaseCount = 4;
extern const Case kFrameCases[kFrameCaseCount];

// What the tables and the unit costs name.
void L3Off(HostConfig& r);
void HitchOn(HostConfig& r);
void HitchOnL3Off(HostConfig& r);
int RunStaticInt(void* f, int n);

}  // namespace bench
