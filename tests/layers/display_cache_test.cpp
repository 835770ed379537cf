// Layer 3 through the real frame monitor: a fake engine answers the six
// getters and counts its calls; the refresh runs at every input update.
#include <gtest/gtest.h>

#include "config/settings.h"
#include "fake_game.h"
#include "il2cpp/method_slots.h"
#include "layers/display_cache.h"
#include "frame/frame_state.h"
#include "layers/menu_mouse.h"
#include "frame/patch_stats.h"
#include "stats_reset.h"

namespace {

int g_main_display;   // the engine's main display object
int g_second_display; // another display
int g_method_info;

struct Engine {
    int32_t screen_width = 1920, screen_height = 1080;
    int32_t system_width = 2560, system_height = 1440;
    int32_t second_width = 1280;  // both native sizes of the second display
    int32_t platform = 2;
    void* main = &g_main_display;
    int get_main = 0, system_width_calls = 0, system_height_calls = 0;
    int screen_width_calls = 0, screen_height_calls = 0, platform_calls = 0;
    const void* last_method = &g_method_info;  // what the last call received
    int Calls() const {
        return get_main + system_width_calls + system_height_calls + screen_width_calls + screen_height_calls +
               platform_calls;
    }
};
Engine g_engine;

void* EngineGetMain(const void* m) {
    ++g_engine.get_main;
    g_engine.last_method = m;
    return g_engine.main;
}
int32_t EngineSystemWidth(void* display, const void* m) {
    ++g_engine.system_width_calls;
    g_engine.last_method = m;
    return display == &g_second_display ? g_engine.second_width : g_engine.system_width;
}
int32_t EngineSystemHeight(void* display, const void* m) {
    ++g_engine.system_height_calls;
    g_engine.last_method = m;
    return display == &g_second_display ? g_engine.second_width : g_engine.system_height;
}
int32_t EngineScreenWidth(const void* m) {
    ++g_engine.screen_width_calls;
    g_engine.last_method = m;
    return g_engine.screen_width;
}
int32_t EngineScreenHeight(const void* m) {
    ++g_engine.screen_height_calls;
    g_engine.last_method = m;
    return g_engine.screen_height;
}
int32_t EnginePlatform(const void* m) {
    ++g_engine.platform_calls;
    g_engine.last_method = m;
    return g_engine.platform;
}

constexpr HookRow kRows[] = {HookRow::Display_get_main, HookRow::Display_get_systemWidth,
                             HookRow::Display_get_systemHeight, HookRow::Screen_get_width,
                             HookRow::Screen_get_height, HookRow::Application_get_platform};


uint64_t Served() { return stat_pending(Stat::display_screen_cached); }

class DisplayCache : public ::testing::Test {
protected:
    void SetUp() override {
        ResetFakeWorld();
        reset_display_metrics_cache();
        g_engine = Engine{};
        g_settings.cache_display_metrics.store(true);
        g_settings.display_cache_refresh_ms.store(500);
        t_input_event_depth = 0;
        g_slots[HookRow::Display_get_main] = reinterpret_cast<void*>(&EngineGetMain);
        g_slots[HookRow::Display_get_systemWidth] = reinterpret_cast<void*>(&EngineSystemWidth);
        g_slots[HookRow::Display_get_systemHeight] = reinterpret_cast<void*>(&EngineSystemHeight);
        g_slots[HookRow::Screen_get_width] = reinterpret_cast<void*>(&EngineScreenWidth);
        g_slots[HookRow::Screen_get_height] = reinterpret_cast<void*>(&EngineScreenHeight);
        g_slots[HookRow::Application_get_platform] = reinterpret_cast<void*>(&EnginePlatform);
        for (HookRow row : kRows) SetInstalled(row, true);
    }
    void TearDown() override {
        for (HookRow row : kRows) SetInstalled(row, false);
        t_input_event_depth = 0;
    }
};

// What the game reads inside one input update, and the engine calls that
// reading cost (the refresh before the update excluded).
struct Reads {
    int32_t screen_width = 0, screen_height = 0, system_width = 0, system_height = 0, platform = 0;
    void* main = nullptr;
    int engine_calls = -1;
};

Reads ReadAll() {
    Reads r;
    const int before = g_engine.Calls();
    r.main = Display_get_main_Detour(&g_method_info);
    r.system_width = Display_get_systemWidth_Detour(r.main, &g_method_info);
    r.system_height = Display_get_systemHeight_Detour(r.main, &g_method_info);
    r.screen_width = Screen_get_width_Detour(&g_method_info);
    r.screen_height = Screen_get_height_Detour(&g_method_info);
    r.platform = Application_get_platform_Detour(&g_method_info);
    r.engine_calls = g_engine.Calls() - before;
    return r;
}

Reads ReadAllInUpdate() {
    Reads r;
    RunInputUpdate([&] { r = ReadAll(); });
    return r;
}

TEST_F(DisplayCache, InsideTheInputUpdateAnswersComeFromTheRefreshWithoutEngineCalls) {
    Reads first = ReadAllInUpdate();
    // The refresh filled everything but the platform, which the first
    // call fetches.
    EXPECT_EQ(first.engine_calls, 1);
    EXPECT_EQ(g_engine.platform_calls, 1);
    EXPECT_EQ(g_engine.last_method, &g_method_info) << "a pass-through passes the method-info on";
    EXPECT_EQ(Served(), 5u);
    EXPECT_EQ(stat_pending(Stat::platform_cached), 0u);

    g_engine.screen_width = 1600;  // seen by the next refresh, before the update
    g_engine.platform = 7;         // never refreshed: the cached value stays
    const Reads second = ReadAllInUpdate();
    EXPECT_EQ(second.engine_calls, 0);
    EXPECT_EQ(second.main, &g_main_display);
    EXPECT_EQ(second.screen_width, 1600);
    EXPECT_EQ(second.screen_height, 1080);
    EXPECT_EQ(second.system_width, 2560);
    EXPECT_EQ(second.system_height, 1440);
    EXPECT_EQ(second.platform, 2);
    EXPECT_EQ(Served(), 10u);
    EXPECT_EQ(stat_pending(Stat::platform_cached), 1u);
}

// Only threads inside the input update or the input-event handler are
// served, and only while the patch and the Layer are on; every other call
// reaches the engine and refreshes the cache with its answer.
TEST_F(DisplayCache, ServingGate) {
    struct Case {
        const char* name;
        bool enabled, layer;
        int32_t update_depth, event_depth;
        bool served;
    };
    const Case cases[] = {
        {"input update", true, true, 1, 0, true},
        {"input event handler", true, true, 0, 1, true},
        {"event inside the update", true, true, 2, 1, true},
        {"other thread", true, true, 0, 0, false},
        {"layer off", true, false, 1, 1, false},
        {"patch off", false, true, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ReadAll();  // from outside: fills the cache
        ASSERT_EQ(Served(), 0u);
        g_engine.screen_width = 1280;
        g_engine.system_height = 1200;
        g_engine.platform = 9;
        g_settings.enabled.store(c.enabled);
        g_settings.cache_display_metrics.store(c.layer);
        t_frame_state.input_update_depth = c.update_depth;
        t_input_event_depth = c.event_depth;
        const Reads r = ReadAll();
        t_frame_state.input_update_depth = 0;
        t_input_event_depth = 0;
        EXPECT_EQ(r.engine_calls, c.served ? 0 : 6);
        EXPECT_EQ(Served(), c.served ? 5u : 0u);
        EXPECT_EQ(stat_pending(Stat::platform_cached), c.served ? 1u : 0u);
        EXPECT_EQ(r.screen_width, c.served ? 1920 : 1280);
        EXPECT_EQ(r.system_height, c.served ? 1440 : 1200);
        EXPECT_EQ(r.platform, c.served ? 2 : 9);
        // A pass-through answer is what the next served call returns.
        EXPECT_EQ(g_display_cache.screen_width.load(), r.screen_width);
        EXPECT_EQ(g_display_cache.system_height.load(), r.system_height);
        EXPECT_EQ(g_display_cache.platform.load(), r.platform);
    }
}

// Answers that are not values (a negative platform, a null display, a size
// of 0) are returned unchanged and never cached, so the next call inside the
// gate asks the engine again.
TEST_F(DisplayCache, AnswersThatAreNotValuesAreNeverCached) {
    t_frame_state.input_update_depth = 1;  // inside the gate, no refresh
    g_engine.platform = -1;
    g_engine.main = nullptr;
    g_engine.screen_width = 0;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Application_get_platform_Detour(nullptr), -1);
        EXPECT_EQ(Display_get_main_Detour(nullptr), nullptr);
        EXPECT_EQ(Screen_get_width_Detour(nullptr), 0);
    }
    EXPECT_EQ(g_engine.platform_calls, 2);
    EXPECT_EQ(g_engine.get_main, 2);
    EXPECT_EQ(g_engine.screen_width_calls, 2);
    EXPECT_EQ(Served() + stat_pending(Stat::platform_cached), 0u);

    g_engine.platform = 0;  // the first real platform value is 0
    EXPECT_EQ(Application_get_platform_Detour(nullptr), 0);
    EXPECT_EQ(Application_get_platform_Detour(nullptr), 0);
    EXPECT_EQ(g_engine.platform_calls, 3);
    EXPECT_EQ(stat_pending(Stat::platform_cached), 1u);
    t_frame_state.input_update_depth = 0;
}

// Native sizes of a display other than the cached main display always come
// from the engine and leave the cache alone; while no main display is known,
// the first display with a positive answer becomes it.
TEST_F(DisplayCache, NativeSizeOfOtherDisplays) {
    t_frame_state.input_update_depth = 1;
    // No main display yet: a null instance answers but is not adopted.
    EXPECT_EQ(Display_get_systemWidth_Detour(nullptr, nullptr), 2560);
    EXPECT_EQ(g_display_cache.main_display.load(), nullptr);
    EXPECT_EQ(g_display_cache.system_width.load(), 2560);

    g_engine.second_width = 0;  // a display that answers 0 is not adopted
    EXPECT_EQ(Display_get_systemHeight_Detour(&g_second_display, nullptr), 0);
    EXPECT_EQ(g_display_cache.main_display.load(), nullptr);

    g_engine.second_width = 1280;
    EXPECT_EQ(Display_get_systemHeight_Detour(&g_second_display, nullptr), 1280);
    EXPECT_EQ(g_display_cache.main_display.load(), &g_second_display);
    EXPECT_EQ(g_display_cache.system_height.load(), 1280);
    EXPECT_EQ(Display_get_systemHeight_Detour(&g_second_display, nullptr), 1280);
    EXPECT_EQ(g_engine.system_height_calls, 2);
    EXPECT_EQ(Served(), 1u);

    // The main display is now the second one: the first one's answers pass
    // through and change nothing.
    const int calls = g_engine.system_width_calls;
    EXPECT_EQ(Display_get_systemWidth_Detour(&g_main_display, nullptr), 2560);
    EXPECT_EQ(Display_get_systemWidth_Detour(&g_main_display, nullptr), 2560);
    EXPECT_EQ(g_engine.system_width_calls, calls + 2);
    EXPECT_EQ(g_display_cache.main_display.load(), &g_second_display);
    EXPECT_EQ(g_display_cache.system_width.load(), 2560) << "the value the null instance left";
    t_frame_state.input_update_depth = 0;
}

// The screen size is sampled every input update; the main display and its
// native size at most once per refresh interval, at once after a resize, and
// again at the next update after a failed read.
TEST_F(DisplayCache, RefreshCadence) {
    struct Step {
        const char* name;
        uint64_t tick;
        int32_t screen_width, system_width;
        int native_reads;         // Display.get_main calls of the refresh
        int32_t cached_system_width;
        uint64_t last_refresh_tick;
    };
    const Step steps[] = {
        {"first update", 1000, 1920, 2560, 1, 2560, 1000},
        {"fresh", 1200, 1920, 2000, 0, 2560, 1000},
        {"just before the interval", 1499, 1920, 2000, 0, 2560, 1000},
        {"interval over", 1500, 1920, 2000, 1, 2000, 1500},
        {"resized", 1600, 1280, 1800, 1, 1800, 1600},
        {"steady again", 1700, 1280, 1700, 0, 1800, 1600},
        {"native size unreadable", 2200, 1280, 0, 1, 1800, 1600},
        {"retried next update", 2210, 1280, 0, 1, 1800, 1600},
        {"read again", 2220, 1280, 2400, 1, 2400, 2220},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        g_tick_now = s.tick;
        g_engine.screen_width = s.screen_width;
        g_engine.system_width = s.system_width;
        const int screen_reads = g_engine.screen_width_calls;
        const int native_reads = g_engine.get_main;
        RunInputUpdate([] {});
        EXPECT_EQ(g_engine.screen_width_calls - screen_reads, 1);
        EXPECT_EQ(g_engine.get_main - native_reads, s.native_reads);
        EXPECT_EQ(g_display_cache.screen_width.load(), s.screen_width);
        EXPECT_EQ(g_display_cache.system_width.load(), s.cached_system_width);
        EXPECT_EQ(g_display_cache.last_refresh_tick.load(), s.last_refresh_tick);
        EXPECT_EQ(g_engine.last_method, nullptr) << "the refresh passes a null method-info";
    }
}

TEST_F(DisplayCache, RefreshNeedsTheLayerAndTheThreeDisplayMethods) {
    struct Case {
        const char* name;
        bool layer;
        HookRow missing;  // HookRow::Count: none
        bool installed;   // false: the slot is left from an earlier run
        int screen_reads, native_reads;
    };
    const Case cases[] = {
        {"everything there", true, HookRow::Count, true, 1, 1},
        {"layer off", false, HookRow::Count, true, 0, 0},
        {"no Display.get_main", true, HookRow::Display_get_main, true, 1, 0},
        {"no get_systemHeight", true, HookRow::Display_get_systemHeight, true, 1, 0},
        {"get_systemWidth not hooked in this run", true, HookRow::Display_get_systemWidth, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_settings.cache_display_metrics.store(c.layer);
        if (c.missing != HookRow::Count) {
            if (c.installed) {
                g_slots[c.missing] = nullptr;
            } else {
                SetInstalled(c.missing, false);
            }
        }
        RunInputUpdate([] {});
        EXPECT_EQ(g_engine.screen_width_calls, c.screen_reads);
        EXPECT_EQ(g_engine.get_main + g_engine.system_width_calls, c.native_reads * 2);
        EXPECT_EQ(g_display_cache.screen_width.load(), c.screen_reads ? 1920 : 0);
        EXPECT_EQ(g_display_cache.system_width.load(), c.native_reads ? 2560 : 0);
    }
}

// With the patch off the frame monitor passes straight through: no refresh.
TEST_F(DisplayCache, PatchOffMeansNoRefresh) {
    g_settings.enabled.store(false);
    RunInputUpdate([] {});
    EXPECT_EQ(g_engine.Calls(), 0);
}

// A missing screen getter counts as answering 0: the other one's answer is
// not stored alone.
TEST_F(DisplayCache, ScreenSizeIsStoredOnlyAsAPair) {
    g_slots[HookRow::Screen_get_height] = nullptr;
    RunInputUpdate([] {});
    EXPECT_EQ(g_engine.screen_width_calls, 1);
    EXPECT_EQ(g_display_cache.screen_width.load(), 0);
    EXPECT_EQ(g_display_cache.system_width.load(), 2560) << "a changed size re-reads the native size";
}

}  // namespace
