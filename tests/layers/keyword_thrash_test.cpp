// Layer 10 over a fake engine: every engine-side Material call and the end
// of the game's scene update go into one trace, so a test states which
// switches reached the engine, in which order, relative to the update.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "config/settings.h"
#include "fake_game.h"
#include "hooks/hook_table.h"
#include "il2cpp/method_slots.h"
#include "il2cpp/abi.h"
#include "layers/audio_reaper.h"
#include "layers/keyword_thrash.h"
#include "frame/patch_stats.h"
#include "stats_reset.h"

namespace {

constexpr int32_t kCachedPtrOffset = 0x10;

// A managed Material: header, then m_CachedPtr at 0x10.
struct Material {
    void* klass = nullptr;
    void* monitor = nullptr;
    void* cached_ptr = nullptr;
    char name = '?';
};
static_assert(offsetof(Material, cached_ptr) == kCachedPtrOffset);

// The engine's LocalKeyword as it arrives by reference: 24 bytes, space
// first, index at 16.
struct Keyword {
    uint64_t space = 0x5000;
    void* name = nullptr;
    uint32_t index = 0;
    uint32_t pad = 0;
};
static_assert(sizeof(Keyword) == 24);

char g_native[8];  // engine objects
Material g_a{nullptr, nullptr, &g_native[0], 'a'};
Material g_b{nullptr, nullptr, &g_native[1], 'b'};
int g_method_info;
int g_scene;
int g_shader;

std::string g_trace;
const void* g_last_method = nullptr;
uint8_t g_engine_answer = 0;
std::function<void()> g_scene_body;

void Trace(char op, const void* material, const void* keyword, const void* method) {
    const auto* m = static_cast<const Material*>(material);
    const auto* k = static_cast<const Keyword*>(keyword);
    if (!g_trace.empty()) g_trace += ' ';
    g_trace += op;
    g_trace += m ? m->name : '0';
    if (k) g_trace += std::to_string(k->index);
    g_last_method = method;
}

void EngineDisable(void* m, void* k, const void* method) { Trace('-', m, k, method); }
void EngineEnable(void* m, void* k, const void* method) { Trace('+', m, k, method); }
void EngineSetKeyword(void* m, void* k, uint8_t value, const void* method) { Trace(value ? 'T' : 'F', m, k, method); }
uint8_t EngineIsEnabled(void* m, void* k, const void* method) {
    Trace('?', m, k, method);
    return g_engine_answer;
}
void EngineSetShader(void* m, void*, const void* method) { Trace('S', m, nullptr, method); }
void GameUpdate(void*, const void*) {
    if (g_scene_body) {
        auto body = g_scene_body;  // a nested update replaces it
        body();
    }
    g_trace += g_trace.empty() ? "|" : " |";  // the game's update returns
}
void GameOnDestroy(void*, const void*) { g_trace += g_trace.empty() ? "X" : " X"; }

Keyword Kw(uint32_t index) {
    Keyword k;
    k.index = index;
    return k;
}

void Disable(Material& m, Keyword k) { Material_DisableKeyword_Detour(&m, &k, &g_method_info); }
void Enable(Material& m, Keyword k) { Material_EnableKeyword_Detour(&m, &k, &g_method_info); }
void SetKw(Material& m, Keyword k, uint8_t value) { Material_SetKeyword_Detour(&m, &k, value, &g_method_info); }
uint8_t IsEnabled(Material& m, Keyword k) { return Material_IsKeywordEnabled_Detour(&m, &k, &g_method_info); }
void SetShader(Material& m) { Material_set_shader_Detour(&m, &g_shader, &g_method_info); }
void SceneUpdate(std::function<void()> body) {
    g_scene_body = std::move(body);
    GameScene_Update_Detour(&g_scene, &g_method_info);
    g_scene_body = nullptr;
}

uint64_t Skipped() { return stat_pending(Stat::mat_kw_skipped); }
uint64_t SkippedEnables() { return stat_pending(Stat::mat_kw_skipped_secondary); }

class KeywordLayer : public ::testing::Test {
protected:
    void SetUp() override {
        ResetFakeWorld();
        g_settings.fix_boss_vfx_keyword_thrash.store(true);
        g_abi.cached_ptr_offset = kCachedPtrOffset;
        g_a.cached_ptr = &g_native[0];
        g_b.cached_ptr = &g_native[1];
        clear_keyword_state();
        g_trace.clear();
        g_last_method = nullptr;
        g_engine_answer = 0;
        g_scene_body = nullptr;
        g_slots[HookRow::GameScene_Update] = reinterpret_cast<void*>(&GameUpdate);
        g_slots[HookRow::GameScene_OnDestroy] = reinterpret_cast<void*>(&GameOnDestroy);
        g_slots[HookRow::Material_DisableKeyword] = reinterpret_cast<void*>(&EngineDisable);
        g_slots[HookRow::Material_EnableKeyword] = reinterpret_cast<void*>(&EngineEnable);
        g_slots[HookRow::Material_SetKeyword] = reinterpret_cast<void*>(&EngineSetKeyword);
        g_slots[HookRow::Material_IsKeywordEnabled] = reinterpret_cast<void*>(&EngineIsEnabled);
        g_slots[HookRow::Material_set_shader] = reinterpret_cast<void*>(&EngineSetShader);
        for (HookRow row : {HookRow::GameScene_Update, HookRow::GameScene_OnDestroy, HookRow::Material_DisableKeyword,
                            HookRow::Material_EnableKeyword, HookRow::Material_SetKeyword,
                            HookRow::Material_IsKeywordEnabled, HookRow::Material_set_shader})
            SetInstalled(row, true);
    }
    void TearDown() override {
        clear_keyword_state();
        g_abi.cached_ptr_offset = -1;
    }
};

TEST_F(KeywordLayer, OutsideTheSceneUpdateRepeatedSwitchesAreDropped) {
    Disable(g_a, Kw(1));
    EXPECT_EQ(g_last_method, &g_method_info);
    Disable(g_a, Kw(1));
    Enable(g_a, Kw(1));
    Enable(g_a, Kw(1));
    Disable(g_b, Kw(1));  // another material, another key
    EXPECT_EQ(g_trace, "-a1 +a1 -b1");
    EXPECT_EQ(Skipped(), 1u);
    EXPECT_EQ(SkippedEnables(), 1u);
}

TEST_F(KeywordLayer, AKeyIsMaterialSpaceAndIndexTogether) {
    Keyword other_space = Kw(1);
    other_space.space = 0x6000;
    Keyword other_name = Kw(1);
    static char name;
    other_name.name = &name;  // bytes 8..15 are not part of the key
    Disable(g_a, Kw(1));
    Disable(g_a, other_space);
    Disable(g_a, other_name);
    Disable(g_a, Kw(2));
    EXPECT_EQ(g_trace, "-a1 -a1 -a2");
    EXPECT_EQ(Skipped(), 1u);
}

TEST_F(KeywordLayer, InsideTheSceneUpdateAnOffAndOnAgainCostsNothing) {
    Enable(g_a, Kw(1));
    g_trace.clear();
    SceneUpdate([] {
        Disable(g_a, Kw(1));  // queued
        Enable(g_a, Kw(1));   // cancels it; the engine has it enabled already
    });
    EXPECT_EQ(g_trace, "|");
    EXPECT_EQ(Skipped(), 1u);
    EXPECT_EQ(SkippedEnables(), 1u);
}

TEST_F(KeywordLayer, QueuedDisablesReachTheEngineOnceWhenTheUpdateReturns) {
    SceneUpdate([] {
        Disable(g_a, Kw(1));
        Disable(g_b, Kw(2));
        Disable(g_a, Kw(1));  // already queued
        Disable(g_a, Kw(3));
    });
    EXPECT_EQ(g_trace, "| -a1 -b2 -a3");
    EXPECT_EQ(g_last_method, nullptr);  // executed from the queue
    EXPECT_EQ(Skipped(), 1u);
    // They count as disabled now.
    g_trace.clear();
    Disable(g_a, Kw(1));
    EXPECT_EQ(g_trace, "");
    EXPECT_EQ(Skipped(), 2u);
}

TEST_F(KeywordLayer, AnEnableCancelsAQueuedDisableOfAnUnknownKeyAndReachesTheEngine) {
    SceneUpdate([] {
        Disable(g_a, Kw(1));
        Enable(g_a, Kw(1));
    });
    EXPECT_EQ(g_trace, "+a1 |");
    EXPECT_EQ(Skipped(), 0u);
    EXPECT_EQ(SkippedEnables(), 0u);
}

TEST_F(KeywordLayer, TheSixtyFifthQueuedDisableDrainsTheQueueInOrderFirst) {
    std::string first64;
    for (uint32_t i = 0; i < 64; ++i) first64 += (i ? " -a" : "-a") + std::to_string(i);
    SceneUpdate([&] {
        for (uint32_t i = 0; i < 64; ++i) Disable(g_a, Kw(i));
        EXPECT_EQ(g_trace, "");
        Disable(g_a, Kw(64));
        EXPECT_EQ(g_trace, first64);
        EXPECT_EQ(g_last_method, &g_method_info);  // the drain passes the call's method-info on
    });
    EXPECT_EQ(g_trace, first64 + " | -a64");
    EXPECT_EQ(Skipped(), 0u);
}

TEST_F(KeywordLayer, AQueryExecutesOnlyTheQueuedDisableOfItsOwnKeyFirst) {
    g_engine_answer = 1;
    uint8_t answer = 0;
    SceneUpdate([&] {
        Disable(g_a, Kw(1));
        Disable(g_a, Kw(2));
        answer = IsEnabled(g_a, Kw(2));
        EXPECT_EQ(g_last_method, &g_method_info);
        IsEnabled(g_b, Kw(1));  // nothing of its own queued
    });
    EXPECT_EQ(g_trace, "-a2 ?a2 ?b1 | -a1");
    EXPECT_EQ(answer, 1);  // the engine answers, never the cache
    Disable(g_a, Kw(2));  // recorded as disabled when it was executed
    EXPECT_EQ(g_trace, "-a2 ?a2 ?b1 | -a1");
    EXPECT_EQ(Skipped(), 1u);
}

TEST_F(KeywordLayer, AShaderChangeLandsTheMaterialsQueuedDisablesAndForgetsIt) {
    Disable(g_a, Kw(5));
    Disable(g_b, Kw(5));
    g_trace.clear();
    SceneUpdate([] {
        Disable(g_a, Kw(1));
        Disable(g_b, Kw(1));
        Disable(g_a, Kw(2));
        SetShader(g_a);
        Disable(g_a, Kw(5));  // forgotten with the old shader: queued again
        Disable(g_b, Kw(5));  // b kept its entries
    });
    EXPECT_EQ(g_trace, "-a1 -a2 Sa | -b1 -a5");
    EXPECT_EQ(Skipped(), 1u);
    // The executed disables were not recorded either.
    g_trace.clear();
    Disable(g_a, Kw(1));
    EXPECT_EQ(g_trace, "-a1");
}

TEST_F(KeywordLayer, AShaderChangeWithNothingQueuedStillForgetsTheMaterial) {
    // The last entry, moved into a freed place, is looked at as well.
    Disable(g_a, Kw(1));
    Disable(g_b, Kw(1));
    Disable(g_a, Kw(2));
    SetShader(g_a);
    EXPECT_EQ(g_last_method, &g_method_info);
    Disable(g_a, Kw(1));
    Disable(g_a, Kw(2));
    Disable(g_b, Kw(1));
    EXPECT_EQ(g_trace, "-a1 -b1 -a2 Sa -a1 -a2");
}

TEST_F(KeywordLayer, OnlyTheOutermostSceneUpdateFlushes) {
    SceneUpdate([] {
        Disable(g_a, Kw(1));
        SceneUpdate([] { Disable(g_a, Kw(2)); });
        Disable(g_a, Kw(3));
    });
    EXPECT_EQ(g_trace, "| | -a1 -a2 -a3");
}

TEST_F(KeywordLayer, TheUpdatesExceptionStillLeavesTheQueueExecutedAndTheDepthRight) {
    EXPECT_THROW(SceneUpdate([] {
                     Disable(g_a, Kw(1));
                     throw std::runtime_error("managed exception");
                 }),
                 std::runtime_error);
    EXPECT_EQ(g_trace, "-a1");
    Disable(g_a, Kw(2));  // outside any update again: straight to the engine
    EXPECT_EQ(g_trace, "-a1 -a2");
}

TEST_F(KeywordLayer, TheHundredTwentyNinthKeyEvictsTheLeastRecentlyUsed) {
    for (uint32_t i = 0; i < 128; ++i) Disable(g_a, Kw(i));
    Disable(g_a, Kw(0));  // a use: key 1 is now the oldest
    EXPECT_EQ(Skipped(), 1u);
    Disable(g_a, Kw(128));  // evicts key 1
    g_trace.clear();
    Disable(g_a, Kw(0));
    Disable(g_a, Kw(2));
    Disable(g_a, Kw(128));
    Disable(g_a, Kw(1));  // forgotten: reaches the engine, and evicts key 3
    Disable(g_a, Kw(3));
    EXPECT_EQ(g_trace, "-a1 -a3");
    EXPECT_EQ(Skipped(), 4u);
}

TEST_F(KeywordLayer, CallsTheLayerCannotFilterPassThroughUnchanged) {
    struct Case {
        const char* name;
        bool enabled, layer;
        int32_t offset;
        bool null_material, null_keyword;
    };
    const Case cases[] = {
        {"layer off", true, false, kCachedPtrOffset, false, false},
        {"patch off", false, true, kCachedPtrOffset, false, false},
        {"offset not reflected", true, true, -1, false, false},
        {"null material", true, true, kCachedPtrOffset, true, false},
        {"null keyword", true, true, kCachedPtrOffset, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_settings.enabled.store(c.enabled);
        g_settings.fix_boss_vfx_keyword_thrash.store(c.layer);
        g_abi.cached_ptr_offset = c.offset;
        Material* m = c.null_material ? nullptr : &g_a;
        Keyword k = Kw(1);
        Keyword* kp = c.null_keyword ? nullptr : &k;
        g_scene_body = [&] {
            for (int i = 0; i < 2; ++i) {
                Material_DisableKeyword_Detour(m, kp, &g_method_info);
                Material_EnableKeyword_Detour(m, kp, &g_method_info);
                Material_SetKeyword_Detour(m, kp, 1, &g_method_info);
                Material_SetKeyword_Detour(m, kp, 0, &g_method_info);
            }
        };
        GameScene_Update_Detour(&g_scene, &g_method_info);
        g_scene_body = nullptr;
        const std::string key = std::string(c.null_material ? "0" : "a") + (c.null_keyword ? "" : "1");
        const std::string once = "-" + key + " +" + key + " T" + key + " F" + key;
        EXPECT_EQ(g_trace, once + " " + once + " |");
        EXPECT_EQ(g_last_method, &g_method_info);
        EXPECT_EQ(Skipped() + SkippedEnables(), 0u);
    }
}

TEST_F(KeywordLayer, SetKeywordGoesThroughTheFilterWhenBothSwitchHooksExist) {
    SetKw(g_a, Kw(1), 1);
    EXPECT_EQ(g_last_method, nullptr);  // re-issued as EnableKeyword without method-info
    SetKw(g_a, Kw(1), 2);
    SetKw(g_a, Kw(1), 0);
    SetKw(g_a, Kw(1), 0);
    EXPECT_EQ(g_trace, "+a1 -a1");
    EXPECT_EQ(Skipped(), 1u);
    EXPECT_EQ(SkippedEnables(), 1u);

    SetInstalled(HookRow::Material_EnableKeyword, false);  // an earlier run's slot, not hooked this run
    g_trace.clear();
    SetKw(g_a, Kw(1), 0);
    EXPECT_EQ(g_trace, "Fa1");
    EXPECT_EQ(g_last_method, &g_method_info);
}

TEST_F(KeywordLayer, SwitchesOfADestroyedMaterialAreDroppedAndItsQueuedDisablesNotExecuted) {
    g_a.cached_ptr = nullptr;
    Disable(g_a, Kw(1));
    Enable(g_a, Kw(1));
    SetKw(g_a, Kw(1), 1);
    EXPECT_EQ(g_trace, "");

    g_a.cached_ptr = &g_native[0];
    SceneUpdate([] {
        Disable(g_a, Kw(2));
        Disable(g_b, Kw(2));
        g_a.cached_ptr = nullptr;  // destroyed while its disable waits
    });
    EXPECT_EQ(g_trace, "| -b2");
    // Its key still counts as disabled (under the engine object it had).
    g_a.cached_ptr = &g_native[0];
    Disable(g_a, Kw(2));
    EXPECT_EQ(g_trace, "| -b2");
    EXPECT_EQ(Skipped(), 1u);
}

TEST_F(KeywordLayer, QueriesAndShaderChangesWithoutTheOffsetOnlyReachTheEngine) {
    SceneUpdate([] {
        Disable(g_a, Kw(1));
        g_abi.cached_ptr_offset = -1;
        IsEnabled(g_a, Kw(1));
        SetShader(g_a);
        g_abi.cached_ptr_offset = kCachedPtrOffset;
    });
    EXPECT_EQ(g_trace, "?a1 Sa | -a1");
}

TEST_F(KeywordLayer, SwitchingTheLayerOffDrainsAndForgetsAtTheNextSceneUpdate) {
    Disable(g_a, Kw(1));
    SceneUpdate([] {
        Disable(g_a, Kw(2));  // queued by this (outer) update
        g_settings.fix_boss_vfx_keyword_thrash.store(false);
        SceneUpdate(nullptr);  // the next update sees the Layer off
    });
    EXPECT_EQ(g_trace, "-a1 -a2 | |");
    g_settings.fix_boss_vfx_keyword_thrash.store(true);
    g_trace.clear();
    Disable(g_a, Kw(1));  // forgotten: reaches the engine again
    EXPECT_EQ(g_trace, "-a1");
}

// Switched at run time between two scene updates or inside one: whatever the
// game's last call asked for is what the engine ends with.
TEST_F(KeywordLayer, SwitchingTheLayerAtRunTimeKeepsTheGamesLastWord) {
    auto off = [] { g_settings.fix_boss_vfx_keyword_thrash.store(false); };
    auto on = [] { g_settings.fix_boss_vfx_keyword_thrash.store(true); };

    // Off inside the update: the queued disable lands before the enable
    // that now passes through, not after it.
    SceneUpdate([&] {
        Disable(g_a, Kw(1));
        off();
        Enable(g_a, Kw(1));
    });
    EXPECT_EQ(g_trace, "-a1 +a1 |");

    // Off and on again with no update between: what the thread remembered
    // from before may be stale, so the next disable reaches the engine.
    on();
    g_trace.clear();
    Disable(g_a, Kw(2));
    off();
    Enable(g_a, Kw(2));
    SetKw(g_a, Kw(3), 1);
    on();
    Disable(g_a, Kw(2));
    EXPECT_EQ(g_trace, "-a2 +a2 Ta3 -a2");
}

// Whichever of the three switch calls comes first after the Layer went off
// inside a scene update lands the queued disable before itself, and leaves
// nothing remembered: with the Layer on again the same disable reaches the
// engine.
TEST_F(KeywordLayer, TheFirstSwitchAfterTheLayerWentOffLandsTheQueueBeforeItself) {
    struct Case {
        const char* name;
        void (*call)();
        const char* trace;
    };
    const Case cases[] = {
        {"disable", [] { Disable(g_b, Kw(2)); }, "-a1 -b2 | -a1"},
        {"enable", [] { Enable(g_b, Kw(2)); }, "-a1 +b2 | -a1"},
        {"set keyword", [] { SetKw(g_b, Kw(2), 1); }, "-a1 Tb2 | -a1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_settings.fix_boss_vfx_keyword_thrash.store(true);
        clear_keyword_state();
        g_trace.clear();
        SceneUpdate([&] {
            Disable(g_a, Kw(1));  // queued
            g_settings.fix_boss_vfx_keyword_thrash.store(false);
            c.call();
        });
        g_settings.fix_boss_vfx_keyword_thrash.store(true);
        Disable(g_a, Kw(1));
        EXPECT_EQ(g_trace, c.trace);
    }
}

// The teardown hook may be there for this Layer alone.
TEST_F(KeywordLayer, SceneTeardownLandsQueuedDisablesThenForgetsEverything) {
    g_settings.fix_audio_thread_leak.store(false);
    Disable(g_a, Kw(1));
    g_trace.clear();
    SceneUpdate([] {
        Disable(g_a, Kw(2));
        Disable(g_b, Kw(2));
        GameScene_OnDestroy_Detour(&g_scene, &g_method_info);  // the scene ends inside its update
        Disable(g_a, Kw(3));  // no longer deferred
    });
    EXPECT_EQ(g_trace, "-a2 -b2 X -a3 |");
    g_trace.clear();
    Disable(g_a, Kw(1));                       // forgotten
    SceneUpdate([] { Disable(g_a, Kw(4)); });  // the depth is back at exactly 0
    EXPECT_EQ(g_trace, "-a1 | -a4");

    // Without a DisableKeyword hook nothing can have been queued; the state
    // is still forgotten.
    SetInstalled(HookRow::Material_DisableKeyword, false);
    g_trace.clear();
    GameScene_OnDestroy_Detour(&g_scene, &g_method_info);
    SetInstalled(HookRow::Material_DisableKeyword, true);
    Disable(g_a, Kw(1));
    EXPECT_EQ(g_trace, "X -a1");
    g_settings.fix_audio_thread_leak.store(true);
}

// Between two starts of the patch the game switched keywords unhooked: a
// new start must not trust what the thread remembered, but what it had
// queued still reaches the engine.
TEST_F(KeywordLayer, ANewStartForgetsWhatTheThreadRememberedButLandsItsQueue) {
    Disable(g_a, Kw(1));
    g_trace.clear();
    SceneUpdate([] {
        Disable(g_a, Kw(2));
        keyword_filter_new_run();  // a restart while this update runs
        Enable(g_b, Kw(3));
        Disable(g_a, Kw(4));  // the new start knows of no update in progress
    });
    EXPECT_EQ(g_trace, "-a2 +b3 -a4 |");
    g_trace.clear();
    Disable(g_a, Kw(4));  // remembered by the new start
    Disable(g_a, Kw(1));  // from before: forgotten
    EXPECT_EQ(g_trace, "-a1");
    EXPECT_EQ(Skipped(), 1u);
}

// The hook plan: rows 23 to 25 come only together; the optional rows 26 to
// 28 follow them; the scene teardown row serves either Layer.
const HookTableRow& RowOf(HookRow row) {
    for (size_t i = 0; i < kHookTableSize; ++i)
        if (kHookTable[i].row == row) return kHookTable[i];
    ADD_FAILURE() << "row missing";
    return kHookTable[0];
}

TEST(KeywordHookRows, InstallConditions) {
    const HookRow core[] = {HookRow::GameScene_Update, HookRow::Material_DisableKeyword,
                            HookRow::Material_EnableKeyword};
    const HookRow optional[] = {HookRow::Material_SetKeyword, HookRow::Material_IsKeywordEnabled,
                                HookRow::Material_set_shader};
    struct Case {
        const char* name;
        bool host, keyword_layer, audio_layer;
        int missing_core;  // index into core, -1 none
        bool core_rows, teardown_row;
    };
    const Case cases[] = {
        {"standalone, keyword layer on", false, true, false, -1, true, true},
        {"standalone, only the audio layer", false, false, true, -1, false, true},
        {"standalone, both off", false, false, false, -1, false, false},
        {"host start, both off", true, false, false, -1, true, true},
        {"GameScene.Update missing", false, true, false, 0, false, true},
        {"EnableKeyword missing", true, true, false, 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_settings.fix_boss_vfx_keyword_thrash.store(c.keyword_layer);
        g_settings.fix_audio_thread_leak.store(c.audio_layer);
        for (void*& target : g_targets) target = &g_scene;
        if (c.missing_core >= 0) g_targets[static_cast<int>(core[c.missing_core])] = nullptr;
        for (HookRow row : core) EXPECT_EQ(RowConditionsHold(RowOf(row), c.host), c.core_rows);
        for (HookRow row : optional) EXPECT_EQ(RowConditionsHold(RowOf(row), c.host), c.core_rows);
        EXPECT_EQ(RowConditionsHold(RowOf(HookRow::GameScene_OnDestroy), c.host), c.teardown_row);
    }
    // An optional row missing takes nothing else with it (its own missing
    // target keeps it out of the install, whatever its conditions say).
    g_settings.fix_boss_vfx_keyword_thrash.store(true);
    for (void*& target : g_targets) target = &g_scene;
    g_targets[static_cast<int>(HookRow::Material_SetKeyword)] = nullptr;
    for (HookRow row : core) EXPECT_TRUE(RowConditionsHold(RowOf(row), false));
    for (void*& target : g_targets) target = nullptr;
    g_settings.fix_audio_thread_leak.store(true);
}

}  // namespace
