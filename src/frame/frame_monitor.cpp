#include "frame/frame_monitor.h"

#include "log/log.h"
#include "config/settings.h"
#include "unwind/unwind_cleanup.h"
#include "il2cpp/method_slots.h"
#include "frame/ab_test.h"
#include "frame/clock.h"
#include "frame/frame_histogram.h"
#include "frame/frame_state.h"
#include "frame/frame_work.h"
#include "frame/patch_stats.h"
#include "frame/thread_ref.h"
#include "frame/update_presence.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

using UpdateFn = void (*)(void* self, const void* method);

// At most this many "[HITCH]" lines per report interval and thread.
constexpr uint32_t kMaxHitchLinesPerInterval = 60;

// Frame times of the current report interval, for the "[FRAMES]" line.
LiveFrameHistogram g_interval_frames;

// A finished frame of `frame_ms`, into the histograms that want it. An A/B
// run's off-windows count for the comparison only: the "[FRAMES]" line, like
// "[STATS]", describes the patch at work.
void count_frame_time(double frame_ms, bool patch_on = true) {
    if (patch_on && g_settings.log_frame_percentiles.load(kRelaxed)) g_interval_frames.Add(frame_ms);
    AbTestAddFrame(frame_ms);
}

double ticks_to_ms(int64_t ticks) {
    const double ms_per_tick = g_stats.ms_per_tick;
    if (ticks <= 0 || ms_per_tick <= 0.0) return 0.0;
    return static_cast<double>(ticks) * ms_per_tick;
}

[[gnu::cold, gnu::noinline]] void write_hitch_line(const FrameRecord& r, double frame_ms, int64_t t_start) {
    PatchLog::Write(
        "[HITCH] frame=%.1fms (imUpdate=%.2fms [inputSys=%.2fms], refresh=%.2fms, flush=%.2fms, "
        "outside=%.1fms, cursor=%.2fms/%u) | pkts=%u, locked=%d, focused=%d",
        frame_ms, ticks_to_ms(r.update_ticks), ticks_to_ms(r.input_system_ticks), ticks_to_ms(r.refresh_ticks),
        ticks_to_ms(r.flush_ticks), ticks_to_ms(t_start - r.frame_end), ticks_to_ms(r.cursor_ticks), r.cursor_calls,
        r.input_events, r.locked ? 1 : 0, r.focused);
}

// The frame that ended at the previous call: count it and log it when long.
void account_previous_frame(FrameThreadState& st, int64_t t_start, int32_t hitch_ms) {
    const double frame_ms = ticks_to_ms(t_start - st.record.frame_start);
    count_frame_time(frame_ms);
    st.interval_frames += 1;
    if (frame_ms > st.interval_max_frame_ms) st.interval_max_frame_ms = frame_ms;
    if (frame_ms < static_cast<double>(hitch_ms)) return;
    st.interval_hitches += 1;
    if (!g_settings.log_enabled.load(kRelaxed)) return;
    // A line costs time in the patch's on-windows only; it would tilt an A/B
    // comparison. The hitch is still counted.
    if (AbTestActive()) return;
    if (st.interval_hitch_lines >= kMaxHitchLinesPerInterval) return;
    st.interval_hitch_lines += 1;
    write_hitch_line(st.record, frame_ms, t_start);
}

// A frame timed only for the histograms (hitch logging off): its start is all
// the record keeps.
void time_frame(FrameThreadState& st, bool patch_on) {
    const int64_t t_start = PerfCounter();
    if (st.record.valid) count_frame_time(ticks_to_ms(t_start - st.record.frame_start), patch_on);
    st.record = FrameRecord{};
    st.record.valid = true;
    st.record.frame_start = t_start;
    st.record.frame_end = t_start;
}

// The A/B comparison's window change: the frame in progress spans two
// states, so it is not counted.
void ab_tick(FrameThreadState& st) {
    if (AbTestTick()) st.record.valid = false;
}

// Focus and lock changes; the first sample of each is taken silently.
void log_focus_and_lock(FrameThreadState& st, int32_t focused, bool locked) {
    const bool log = g_settings.log_enabled.load(kRelaxed);
    const int32_t locked_now = locked ? 1 : 0;
    if (focused != -1 && focused != st.logged_focused) {
        if (st.logged_focused >= 0 && log) {
            PatchLog::Write("[FOCUS] Application.isFocused: %d -> %d (locked=%d)", st.logged_focused, focused,
                            locked_now);
        }
        st.logged_focused = focused;
    }
    if (locked_now != st.logged_locked) {
        if (st.logged_locked >= 0 && log) {
            PatchLog::Write("[LOCK] CursorLockMode.Locked: %d -> %d (focused=%d)", st.logged_locked, locked_now,
                            focused);
        }
        st.logged_locked = locked_now;
    }
}

#define QUENVAR_STATS_COUNTERS                                                                              \
    "[STATS %ds] skipped: SyncTransforms=%llu, Raycast=%llu, ScreenToRay=%llu, CursorVis=%llu, "          \
    "CursorLock=%llu | cached: Display/Screen=%llu, Platform=%llu | batched Visual=%llu | coalesced "      \
    "menu=%llu | reaped AudioThreads=%llu (handles=%llu) | VideoRTsCapped=%llu, BlurHQDowngraded=%llu, " \
    "LeakedRTsDestroyed=%llu | MatKwSkipped=%llu/%llu, BossVfxRTsScaled=%llu"

void write_frames_line(const FrameHistogram& h) {
    const FrameSummary f = h.Summary();
    PatchLog::Write("[FRAMES] frames=%llu, mean=%.2fms, median=%.2fms, p95=%.2fms, p99=%.2fms, 1%% low=%.1ffps",
                    static_cast<unsigned long long>(f.frames), f.mean_ms, f.median_ms, f.p95_ms, f.p99_ms,
                    f.low1_fps);
}

[[gnu::cold, gnu::noinline]] void write_report(FrameThreadState& st, int32_t interval_sec, uint64_t now) {
    g_stats.last_report_tick = now;
    // Once per report, never per frame: its line comes before the counts.
    CheckFrameClock();
    uint64_t v[kReportedCounterCount];
    const bool any = take_reported_counters(v);
    const uint32_t frames = st.interval_frames;
    const double max_frame_ms = st.interval_max_frame_ms;
    const uint32_t hitches = st.interval_hitches;
    st.interval_frames = 0;
    st.interval_max_frame_ms = 0.0;
    st.interval_hitches = 0;
    st.interval_hitch_lines = 0;

    const int32_t hitch_ms = g_settings.log_hitch_ms.load(kRelaxed);
    // Taken every interval, so switching it on later starts afresh.
    FrameHistogram percentiles;
    g_interval_frames.TakeInto(percentiles);
    const bool frames_line = g_settings.log_frame_percentiles.load(kRelaxed) && percentiles.frames > 0;
    if (!any && !(frames > 0 && hitch_ms > 0)) {
        if (frames_line) write_frames_line(percentiles);
        return;
    }

    using ull = unsigned long long;
    if (hitch_ms > 0) {
        PatchLog::Write(QUENVAR_STATS_COUNTERS " | frames=%u, maxFrame=%.1fms (hitches>=%dms: %u)", interval_sec,
                        ull(v[0]), ull(v[1]), ull(v[2]), ull(v[3]), ull(v[4]), ull(v[5]), ull(v[6]), ull(v[7]),
                        ull(v[8]), ull(v[9]), ull(v[10]), ull(v[11]), ull(v[12]), ull(v[13]), ull(v[14]),
                        ull(v[15]), ull(v[16]), frames, max_frame_ms, hitch_ms, hitches);
    } else {
        PatchLog::Write(QUENVAR_STATS_COUNTERS, interval_sec, ull(v[0]), ull(v[1]), ull(v[2]), ull(v[3]), ull(v[4]),
                        ull(v[5]), ull(v[6]), ull(v[7]), ull(v[8]), ull(v[9]), ull(v[10]), ull(v[11]), ull(v[12]),
                        ull(v[13]), ull(v[14]), ull(v[15]), ull(v[16]));
    }
    if (frames_line) write_frames_line(percentiles);
}

#undef QUENVAR_STATS_COUNTERS

// The Layers' frame work before a game update: every row's before_update,
// and its frame_start when the update is the outermost one.
void run_update_start_work(bool outermost) {
    const FrameWorkTable table = kFrameWork;
    for (size_t i = 0; i < table.count; ++i) {
        const FrameWork& w = table.rows[i];
        if (w.before_update != nullptr) w.before_update();
        if (outermost && w.frame_start != nullptr) w.frame_start();
    }
}

void run_frame_end_work() {
    const FrameWorkTable table = kFrameWork;
    for (size_t i = 0; i < table.count; ++i)
        if (table.rows[i].frame_end != nullptr) table.rows[i].frame_end();
}

void run_frame_abort_work() {
    const FrameWorkTable table = kFrameWork;
    for (size_t i = 0; i < table.count; ++i)
        if (table.rows[i].frame_abort != nullptr) table.rows[i].frame_abort();
}

// One call of the game's update, with what its entry changed.
struct UpdateCall {
    UpdateFn trampoline;
    void* self;
    const void* method;
    FrameThreadState* st;
    int32_t depth;  // the thread's depth before this call
    void* previous_manager;
};

void call_game_update(void* context) {
    const UpdateCall& c = *static_cast<const UpdateCall*>(context);
    c.trampoline(c.self, c.method);
}

// The game's update was left by an exception (of any kind; see
// unwind_cleanup.h): back to the state before the call. An outermost update
// lets the Layers drop their frame's work (pending visual writes), and its
// frame is not recorded, so the next measured frame does not span the
// aborted one.
void abort_frame(FrameThreadState& st) {
    run_frame_abort_work();
    st.record.valid = false;
    st.frame_input_system_ticks = 0;
    st.frame_cursor_ticks = 0;
    st.frame_cursor_calls = 0;
    st.frame_input_events = 0;
}

void unwind_game_update(void* context) {
    const UpdateCall& c = *static_cast<const UpdateCall*>(context);
    FrameThreadState& st = *c.st;
    st.input_update_depth = c.depth;
    st.current_input_manager = c.previous_manager;
    if (c.depth == 0) {
        abort_frame(st);
        leave_update();
    }
}

// The Layers' frame-end work (the frame's batched writes) reaches the engine
// after the game's update returned, outside its clean-up frame; an engine
// exception there (a write to an object the engine refuses) ends the frame
// just the same: the writes not yet made are dropped with it, and the frame
// is not recorded, so the next "[HITCH]" does not span two frames.
void flush_frame_writes(void*) { run_frame_end_work(); }
void unwind_frame_writes(void* context) {
    abort_frame(*static_cast<FrameThreadState*>(context));
    leave_update();
}

}  // namespace

void frame_monitor_announce() {
    if (g_settings.log_frame_percentiles.load(kRelaxed) && g_settings.log_stats_interval_sec.load(kRelaxed) <= 0) {
        PatchLog::Write(
            "[WARN] log_frame_percentiles=1 has no effect: its [FRAMES] line comes with the statistics, which "
            "log_stats_interval_sec=0 switches off. Set log_stats_interval_sec=10 (or any interval).");
    }
    AbTestArm();
}

void frame_report_check(FrameThreadState& st) {
    if (!g_settings.log_enabled.load(kRelaxed)) return;
    const int32_t interval_sec = g_settings.log_stats_interval_sec.load(kRelaxed);
    if (interval_sec <= 0) return;
    const uint64_t now = TickCount64();
    if (g_stats.last_report_tick == 0) {
        // The first check starts the first interval.
        g_stats.last_report_tick = now;
        return;
    }
    if (now - g_stats.last_report_tick < static_cast<uint64_t>(interval_sec) * 1000u) return;
    write_report(st, interval_sec, now);
}

void InputManager_Update_Detour(void* self, const void* method) {
    const auto trampoline = reinterpret_cast<UpdateFn>(g_slots[HookRow::InputManager_Update]);
    if (trampoline == nullptr) return;  // never installed without one
    if (!g_settings.enabled.load(kRelaxed)) {
        FrameThreadState& st = t_frame_state;
        if (AbTestActive() && st.input_update_depth == 0) {
            // An A/B run's off-window: the patch is a pass-through, but the
            // comparison still needs every frame's time.
            time_frame(st, false);
            ab_tick(st);
        } else {
            // The next measured frame must not span the unmeasured ones.
            st.record.valid = false;
        }
        trampoline(self, method);
        return;
    }

    // Its address once: the frame work and the clocks are calls, after each
    // of which the thread-local would otherwise be looked up again.
    FrameThreadState& st = thread_ref(t_frame_state);
    const int32_t depth = st.input_update_depth;
    const int32_t hitch_ms = g_settings.log_hitch_ms.load(kRelaxed);
    // Only the outermost update of a thread is a frame, and only while hitch
    // logging is on is it timed.
    const bool measured = hitch_ms > 0 && depth == 0;

    int32_t focused = -1;
    bool locked = false;
    int64_t t_start = 0;
    int64_t t_refreshed = 0;
    if (measured) {
        focused = sample_focus_into(st.focus_watch);
        t_start = PerfCounter();
        locked = is_gameplay_locked();
        if (st.record.valid) account_previous_frame(st, t_start, hitch_ms);
        log_focus_and_lock(st, focused, locked);
    } else if (depth == 0) {
        sample_focus_into(st.focus_watch);
        if (g_settings.log_frame_percentiles.load(kRelaxed) || AbTestActive()) {
            time_frame(st, true);
        } else {
            st.record.valid = false;
        }
    }
    if (depth == 0) st.frame_serial += 1;
    run_update_start_work(depth == 0);
    if (measured) t_refreshed = PerfCounter();

    UpdateCall call{trampoline, self, method, &st, depth, st.current_input_manager};
    st.current_input_manager = self;
    st.input_update_depth = depth + 1;
    // A frame's batched writes are this thread's until its end work applied
    // them; a shutdown waits for that before it removes the hooks.
    if (depth == 0) enter_update();

    call_with_unwind_cleanup(call_game_update, unwind_game_update, &call);

    // A nested update (even on another instance) hands the outer one back
    // its own manager.
    st.input_update_depth = depth;
    st.current_input_manager = call.previous_manager;
    if (depth == 0) {
        const int64_t t_updated = measured ? PerfCounter() : 0;
        call_with_unwind_cleanup(flush_frame_writes, unwind_frame_writes, &st);
        leave_update();
        if (measured) {
            const int64_t t_end = PerfCounter();
            FrameRecord& r = st.record;
            r.valid = true;
            r.frame_start = t_start;
            r.frame_end = t_end;
            r.refresh_ticks = t_refreshed - t_start;
            r.update_ticks = t_updated - t_refreshed;
            r.flush_ticks = t_end - t_updated;
            r.input_system_ticks = st.frame_input_system_ticks;
            r.cursor_ticks = st.frame_cursor_ticks;
            r.cursor_calls = st.frame_cursor_calls;
            r.input_events = st.frame_input_events;
            r.locked = locked;
            r.focused = focused;
            st.frame_input_system_ticks = 0;
            st.frame_cursor_ticks = 0;
            st.frame_cursor_calls = 0;
            st.frame_input_events = 0;
        }
        if (AbTestActive()) ab_tick(st);
    }

    frame_report_check(st);
}
