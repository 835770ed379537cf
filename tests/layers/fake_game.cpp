#include "fake_game.h"

#include "config/settings.h"
#include "il2cpp/method_slots.h"
#include "il2cpp/abi.h"
#include "frame/clock.h"
#include "frame/frame_monitor.h"
#include "frame/frame_state.h"
#include "frame/patch_stats.h"
#include "stats_reset.h"

FakeGame g_game;
int64_t g_perf_now = 0;
int64_t g_perf_step = 0;
int g_perf_reads = 0;
uint64_t g_tick_now = 0;

// Returns the time before adding the step: from 1000 with a step of 5, two reads give 1000 and
// 1005.
int64_t PerfCounter() {
    ++g_perf_reads;
    const int64_t value = g_perf_now;
    g_perf_now += g_perf_step;
    return value;
}

uint64_t TickCount64() { return g_tick_now; }

namespace {

int g_manager;  // stands for the InputManager instance

void FakeUpdate(void*, const void*) {
    if (g_game.update_body) g_game.update_body();
}
uint8_t FakeIsFocused(const void*) {
    ++g_game.focus_calls;
    return g_game.focused;
}
int32_t FakeCursorLockMode(const void*) { return g_game.lock_mode; }

}  // namespace

// Call this before setting up a test's own slots and getters, because it clears them all. Settings
// not listed here keep the previous test's values.
void ResetFakeWorld() {
    g_settings.enabled.store(true);
    g_settings.fix_physics_raycast.store(true);
    g_settings.fix_cursor_spam.store(true);
    g_settings.log_enabled.store(false);
    g_settings.log_stats_interval_sec.store(0);
    g_settings.log_hitch_ms.store(0);
    ClearReportedCounters();
    g_stats.ms_per_tick = 1.0;
    g_stats.last_report_tick = 0;
    t_frame_state = FrameThreadState{};
    for (void*& slot : g_slots.slot) slot = nullptr;
    for (auto& installed : g_slots.installed) installed.store(false);
    g_methods = ResolvedMethods{};
    g_slots[HookRow::InputManager_Update] = reinterpret_cast<void*>(&FakeUpdate);
    g_methods.Application_get_isFocused = reinterpret_cast<void*>(&FakeIsFocused);
    g_methods.InputManager_get_CursorLockMode = reinterpret_cast<void*>(&FakeCursorLockMode);
    g_cursor_mode_locked = kLockedMode;
    g_cursor_mode_locked_known = true;
    g_game = FakeGame{};
    g_perf_now = 1000;
    g_perf_step = 0;
    g_perf_reads = 0;
    g_tick_now = 0;
}

void SetInstalled(HookRow row, bool installed) { g_slots.installed[static_cast<int>(row)].store(installed); }

void RunInputUpdate(std::function<void()> body) {
    g_game.update_body = std::move(body);
    InputManager_Update_Detour(g_game.manager ? g_game.manager : &g_manager, nullptr);
    // The body may capture the caller's locals by reference, so it must not outlive this call.
    g_game.update_body = nullptr;
}
