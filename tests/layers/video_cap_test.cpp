// Layer 7 over a fake video player, fake render textures and a fake screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "log/log.h"
#include "config/settings.h"
#include "il2cpp/method_slots.h"
#include "il2cpp/abi.h"
#include "layers/display_cache.h"
#include "frame/patch_stats.h"
#include "layers/video_cap.h"
#include "stats_reset.h"

namespace {

// ---- The size rule ------------------------------------------------------

TEST(VideoTargetCappedSize, ScreenFitHeightLimitAndRounding) {
    struct Case {
        const char* name;
        int32_t w, h, sw, sh;
        bool to_screen;
        int32_t max_height;
        bool capped;
        int32_t nw, nh;
    };
    const Case cases[] = {
        {"larger than the screen", 2560, 1440, 1920, 1080, true, 0, true, 1920, 1080},
        {"screen larger, height limit", 1920, 1080, 3840, 2160, true, 720, true, 1280, 720},
        {"height limit below the screen fit", 1920, 1080, 1280, 1024, true, 480, true, 852, 480},
        {"odd sides made even", 1001, 601, 751, 1080, true, 0, true, 750, 450},
        {"narrower screen only", 1920, 1080, 1920, 1000, true, 0, true, 1778, 1000},
        {"no larger than the screen", 1280, 720, 1920, 1080, true, 0, false, 0, 0},
        {"scale 0.9995 kept", 2000, 1000, 1999, 1000, true, 0, false, 0, 0},
        {"scale 0.998 applied", 1000, 500, 998, 500, true, 0, true, 998, 498},
        {"screen not known yet", 2560, 1440, 0, 0, true, 0, false, 0, 0},
        {"screen not known, height limit", 2560, 1440, 0, 1080, true, 720, true, 1280, 720},
        {"screen fit off", 2560, 1440, 1920, 1080, false, 0, false, 0, 0},
        {"screen fit off, height limit", 2560, 1440, 1920, 1080, false, 1080, true, 1920, 1080},
        {"height within the limit", 1920, 1080, 2560, 1440, true, 1080, false, 0, 0},
        {"limit below 240 counts as 240", 1920, 1080, 3840, 2160, false, 100, true, 426, 240},
        {"limit above 2160 counts as 2160", 4000, 3000, 0, 0, false, 4000, true, 2880, 2160},
        {"tiny texture", 2, 1080, 1, 1, true, 240, false, 0, 0},
        {"sides never below 2", 3000, 4, 30, 2160, true, 0, true, 30, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t nw = 0, nh = 0;
        EXPECT_EQ(video_target_capped_size(c.w, c.h, c.sw, c.sh, c.to_screen, c.max_height, nw, nh), c.capped);
        if (c.capped) {
            EXPECT_EQ(nw, c.nw);
            EXPECT_EQ(nh, c.nh);
        }
    }
}

// ---- The detours over a fake engine -----------------------------------------

constexpr int32_t kCachedPtr = 0x10;

struct Texture {
    char header[kCachedPtr] = {};
    void* native = this;  // the engine object; null once destroyed
    int32_t width = 0, height = 0;
};

int g_player;
int g_method_info;

struct Engine {
    int32_t screen_width = 1280, screen_height = 1024;
    bool skip_on_drop = false;
    std::vector<std::string> calls;  // engine calls in order
    // The game's methods behind the trampolines saw these.
    int set_target_calls = 0;
    void* target_player = nullptr;
    void* target_texture = nullptr;
    int32_t target_size[2] = {0, 0};
    const void* target_method = nullptr;
    int started[2] = {0, 0};  // Prepare, Play
    void* started_player[2] = {nullptr, nullptr};
};
Engine g_engine;
std::vector<std::string> g_lines;

Texture& TextureOf(void* object) { return *static_cast<Texture*>(object); }

int32_t EngineGetWidth(void* t, const void* m) {
    EXPECT_EQ(m, nullptr);
    g_engine.calls.push_back("get_width");
    return TextureOf(t).width;
}
int32_t EngineGetHeight(void* t, const void* m) {
    EXPECT_EQ(m, nullptr);
    g_engine.calls.push_back("get_height");
    return TextureOf(t).height;
}
void EngineSetWidth(void* t, int32_t v, const void* m) {
    EXPECT_EQ(m, nullptr);
    g_engine.calls.push_back("set_width " + std::to_string(v));
    TextureOf(t).width = v;
}
void EngineSetHeight(void* t, int32_t v, const void* m) {
    EXPECT_EQ(m, nullptr);
    g_engine.calls.push_back("set_height " + std::to_string(v));
    TextureOf(t).height = v;
}
void EngineRelease(void*, const void* m) {
    EXPECT_EQ(m, nullptr);
    g_engine.calls.push_back("release");
}
int32_t EngineScreenWidth(const void* m) {
    EXPECT_EQ(m, nullptr);
    return g_engine.screen_width;
}
int32_t EngineScreenHeight(const void* m) {
    EXPECT_EQ(m, nullptr);
    return g_engine.screen_height;
}
uint8_t EngineGetSkipOnDrop(void* player, const void* m) {
    EXPECT_EQ(player, &g_player);
    EXPECT_EQ(m, nullptr);
    g_engine.calls.push_back("get_skipOnDrop");
    return g_engine.skip_on_drop ? 1 : 0;
}
void EngineSetSkipOnDrop(void* player, uint8_t value, const void* m) {
    EXPECT_EQ(player, &g_player);
    EXPECT_EQ(m, nullptr);
    g_engine.calls.push_back("set_skipOnDrop " + std::to_string(value));
    g_engine.skip_on_drop = value != 0;
}
void GameSetTarget(void* player, void* texture, const void* m) {
    ++g_engine.set_target_calls;
    g_engine.target_player = player;
    g_engine.target_texture = texture;
    g_engine.target_method = m;
    if (texture) {
        g_engine.target_size[0] = TextureOf(texture).width;
        g_engine.target_size[1] = TextureOf(texture).height;
    }
}
void GameStart(int which, void* player, const void* m) {
    EXPECT_EQ(m, &g_method_info);
    ++g_engine.started[which];
    g_engine.started_player[which] = player;
}
void GamePrepare(void* player, const void* m) { GameStart(0, player, m); }
void GamePlay(void* player, const void* m) { GameStart(1, player, m); }
void Capture(int32_t, const char* message) { g_lines.emplace_back(message); }

template <class F>
void* Fn(F* f) {
    return reinterpret_cast<void*>(f);
}

class VideoLayer : public ::testing::Test {
protected:
    void SetUp() override {
        g_settings.enabled.store(true);
        g_settings.optimize_video_player.store(true);
        g_settings.video_rt_cap_to_screen.store(true);
        g_settings.video_rt_max_height.store(0);
        g_settings.reduce_post_process_blur.store(true);
        g_settings.log_enabled.store(true);
        g_abi.cached_ptr_offset = kCachedPtr;
        ClearReportedCounters();
        reset_display_metrics_cache();
        g_engine = Engine{};
        g_methods = ResolvedMethods{};
        g_methods.RenderTexture_get_width = Fn(&EngineGetWidth);
        g_methods.RenderTexture_get_height = Fn(&EngineGetHeight);
        g_methods.RenderTexture_set_width = Fn(&EngineSetWidth);
        g_methods.RenderTexture_set_height = Fn(&EngineSetHeight);
        g_methods.RenderTexture_Release = Fn(&EngineRelease);
        g_methods.VideoPlayer_get_skipOnDrop = Fn(&EngineGetSkipOnDrop);
        g_methods.VideoPlayer_set_skipOnDrop = Fn(&EngineSetSkipOnDrop);
        g_slots[HookRow::Screen_get_width] = Fn(&EngineScreenWidth);
        g_slots[HookRow::Screen_get_height] = Fn(&EngineScreenHeight);
        g_slots[HookRow::VideoPlayer_set_targetTexture] = Fn(&GameSetTarget);
        g_slots[HookRow::VideoPlayer_Prepare] = Fn(&GamePrepare);
        g_slots[HookRow::VideoPlayer_Play] = Fn(&GamePlay);
        g_lines.clear();
        PatchLog::SetHostCallback(&Capture);
    }
    void TearDown() override {
        PatchLog::ClearHostCallback();
        g_slots[HookRow::Screen_get_width] = nullptr;
        g_slots[HookRow::Screen_get_height] = nullptr;
    }
};

void SetTarget(Texture* texture) { VideoPlayer_set_targetTexture_Detour(&g_player, texture, &g_method_info); }

TEST_F(VideoLayer, ATargetLargerThanAllowedIsShrunkInPlaceBeforeTheAssignment) {
    g_settings.video_rt_max_height.store(480);
    Texture t;
    t.width = 1920;
    t.height = 1080;
    SetTarget(&t);
    EXPECT_EQ(g_engine.calls, (std::vector<std::string>{"get_width", "get_height", "release", "set_width 852",
                                                         "set_height 480"}));
    EXPECT_EQ(g_engine.set_target_calls, 1);
    EXPECT_EQ(g_engine.target_player, &g_player);
    EXPECT_EQ(g_engine.target_texture, &t);
    EXPECT_EQ(g_engine.target_method, &g_method_info);
    EXPECT_EQ(g_engine.target_size[0], 852) << "the game assigns the shrunk texture";
    EXPECT_EQ(g_engine.target_size[1], 480);
    EXPECT_EQ(stat_pending(Stat::video_rts_capped), 1u);
    EXPECT_EQ(g_lines, (std::vector<std::string>{
                           "[INFO] Layer 7A: capped VideoPlayer RenderTexture 1920x1080 -> 852x480 (screen=1280x1024, "
                           "maxH=480)"}));

    // Assigned again, it already fits.
    g_engine.calls.clear();
    SetTarget(&t);
    EXPECT_EQ(g_engine.calls, (std::vector<std::string>{"get_width", "get_height"}));
    EXPECT_EQ(g_engine.set_target_calls, 2);
    EXPECT_EQ(stat_pending(Stat::video_rts_capped), 1u);
    EXPECT_EQ(g_lines.size(), 1u);
}

// Whatever stops the cap, the game's assignment goes through unchanged.
TEST_F(VideoLayer, TargetsPassUntouchedUnlessEverythingTheCapNeedsIsThere) {
    struct Case {
        const char* name;
        bool enabled, layer, to_screen, with_texture, alive, offset_known;
        void* ResolvedMethods::*missing;
        bool capped;
    };
    const Case cases[] = {
        {"everything there", true, true, true, true, true, true, nullptr, true},
        {"patch off", false, true, true, true, true, true, nullptr, false},
        {"layer off", true, false, true, true, true, true, nullptr, false},
        {"no texture", true, true, true, false, true, true, nullptr, false},
        {"engine object gone", true, true, true, true, false, true, nullptr, false},
        {"not checked without the native pointer offset", true, true, true, true, false, false, nullptr, true},
        {"neither screen fit nor limit", true, true, false, true, true, true, nullptr, false},
        {"Release missing", true, true, true, true, true, true, &ResolvedMethods::RenderTexture_Release, false},
        {"set_height missing", true, true, true, true, true, true, &ResolvedMethods::RenderTexture_set_height, false},
        {"get_width missing", true, true, true, true, true, true, &ResolvedMethods::RenderTexture_get_width, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_settings.enabled.store(c.enabled);
        g_settings.optimize_video_player.store(c.layer);
        g_settings.video_rt_cap_to_screen.store(c.to_screen);
        if (!c.offset_known) g_abi.cached_ptr_offset = -1;
        if (c.missing) g_methods.*c.missing = nullptr;
        Texture t;
        t.width = 2560;
        t.height = 1440;
        if (!c.alive) t.native = nullptr;
        Texture* const texture = c.with_texture ? &t : nullptr;
        SetTarget(texture);
        EXPECT_EQ(g_engine.set_target_calls, 1);
        EXPECT_EQ(g_engine.target_texture, texture);
        EXPECT_EQ(g_engine.target_method, &g_method_info);
        EXPECT_EQ(t.width, c.capped ? 1280 : 2560);
        EXPECT_EQ(t.height, c.capped ? 720 : 1440);
        EXPECT_EQ(stat_pending(Stat::video_rts_capped), c.capped ? 1u : 0u);
        EXPECT_EQ(g_lines.size(), c.capped ? 1u : 0u);
        if (!c.capped) {
            EXPECT_EQ(std::count(g_engine.calls.begin(), g_engine.calls.end(), "release"), 0);
        }
    }
    g_abi.cached_ptr_offset = kCachedPtr;
}

// Without screen getters the size the display cache last saw stands in.
TEST_F(VideoLayer, WithoutScreenGettersTheCachedScreenSizeIsUsed) {
    g_slots[HookRow::Screen_get_width] = nullptr;
    g_slots[HookRow::Screen_get_height] = nullptr;
    Texture t;
    t.width = 2560;
    t.height = 1440;
    SetTarget(&t);
    EXPECT_EQ(t.width, 2560) << "no screen size known yet";

    g_display_cache.screen_width.store(1600);
    g_display_cache.screen_height.store(900);
    SetTarget(&t);
    EXPECT_EQ(t.width, 1600);
    EXPECT_EQ(t.height, 900);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0],
              "[INFO] Layer 7A: capped VideoPlayer RenderTexture 2560x1440 -> 1600x900 (screen=1600x900, maxH=0)");
}

TEST_F(VideoLayer, PrepareAndPlaySwitchFrameDroppingOnFirst) {
    struct Case {
        const char* name;
        bool enabled, layer, with_player, getter, setter, already;
        std::vector<std::string> calls;  // before the game's method
    };
    const Case cases[] = {
        {"off before", true, true, true, true, true, false, {"get_skipOnDrop", "set_skipOnDrop 1"}},
        {"already on", true, true, true, true, true, true, {"get_skipOnDrop"}},
        {"no getter: set anyway", true, true, true, false, true, true, {"set_skipOnDrop 1"}},
        {"no setter", true, true, true, true, false, false, {}},
        {"layer off", true, false, true, true, true, false, {}},
        {"patch off", false, true, true, true, true, false, {}},
        {"no player", true, true, false, true, true, false, {}},
    };
    using Start = void (*)(void*, const void*);
    const Start starts[] = {&VideoPlayer_Prepare_Detour, &VideoPlayer_Play_Detour};
    for (int which = 0; which < 2; ++which) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(which ? "Play: " : "Prepare: ") + c.name);
            SetUp();
            g_settings.enabled.store(c.enabled);
            g_settings.optimize_video_player.store(c.layer);
            g_settings.reduce_post_process_blur.store(false);
            if (!c.getter) g_methods.VideoPlayer_get_skipOnDrop = nullptr;
            if (!c.setter) g_methods.VideoPlayer_set_skipOnDrop = nullptr;
            g_engine.skip_on_drop = c.already;
            void* const player = c.with_player ? &g_player : nullptr;
            starts[which](player, &g_method_info);
            EXPECT_EQ(g_engine.calls, c.calls);
            EXPECT_EQ(g_engine.started[which], 1);
            EXPECT_EQ(g_engine.started_player[which], player);
            EXPECT_EQ(g_engine.started[1 - which], 0);
        }
    }
}

}  // namespace
