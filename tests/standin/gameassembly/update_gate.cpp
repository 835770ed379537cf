// A gate inside the game's update: a frame script step "gate" stops the
// thread running the frame there (inside InputManager.Update, so inside any
// detour on it) while a test keeps the gate closed. Tests hold a game thread
// in the hooked update this way while they shut down or unload the patch.
#include <windows.h>

#include <atomic>

#include "model.h"

namespace standin {

namespace {
HANDLE g_arrived = nullptr;  // manual reset: a thread waits at the closed gate
HANDLE g_opened = nullptr;   // manual reset: the gate is open
std::atomic<bool> g_closed{false};
// Bounded, so that a failed test lets its game thread go instead of hanging.
constexpr DWORD kLongestHoldMs = 60000;
}  // namespace

void PassUpdateGate() {
    if (!g_closed.load()) return;
    SetEvent(g_arrived);
    WaitForSingleObject(g_opened, kLongestHoldMs);
}

}  // namespace standin

using namespace standin;

extern "C" {

STANDIN_API void standin_gate_close(void) {
    if (!g_arrived) g_arrived = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!g_opened) g_opened = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(g_arrived);
    ResetEvent(g_opened);
    g_closed = true;
}

STANDIN_API int standin_gate_wait_arrival(uint32_t timeout_ms) {
    if (!g_closed.load()) return -1;
    return WaitForSingleObject(g_arrived, timeout_ms) == WAIT_OBJECT_0 ? 0 : -1;
}

STANDIN_API void standin_gate_open(void) {
    g_closed = false;
    if (g_opened) SetEvent(g_opened);
}

}  // extern "C"
