// Layer 1 driven through the real frame monitor: the fake game's input
// update calls the physics detours the way the game's code would.
#include <gtest/gtest.h>

#include <cstring>

#include "config/settings.h"
#include "fake_game.h"
#include "il2cpp/method_slots.h"
#include "il2cpp/abi.h"
#include "frame/frame_state.h"
#include "frame/patch_stats.h"
#include "layers/physics_skip.h"
#include "stats_reset.h"

namespace {

struct Engine {
    int syncs = 0;
    int raycasts = 0;
    int screen_rays = 0;
    // The last raycast's arguments, to check they arrive unchanged.
    void* ray = nullptr;
    void* results = nullptr;
    float distance = 0;
    int32_t mask = 0;
    const void* method = nullptr;
    int32_t hits = 3;
};
Engine g_engine;
int g_method_info;

void EngineSync(const void* method) {
    ++g_engine.syncs;
    g_engine.method = method;
}
int32_t EngineRaycast(void* ray, void* results, float distance, int32_t mask, const void* method) {
    ++g_engine.raycasts;
    g_engine.ray = ray;
    g_engine.results = results;
    g_engine.distance = distance;
    g_engine.mask = mask;
    g_engine.method = method;
    return g_engine.hits;
}
void* EngineScreenRay(void* result, void*, void* position, const void* method) {
    ++g_engine.screen_rays;
    g_engine.method = method;
    if (result) {
        float ray[6] = {1, 2, 3, 0, 0, 1};
        std::memcpy(ray, position, 3 * sizeof(float));
        std::memcpy(result, ray, sizeof ray);
    }
    return result;
}

void Sync() { Physics_SyncTransforms_Detour(&g_method_info); }
int32_t Raycast() {
    static float ray[6] = {0, 1, 0, 0, 0, 1};
    static char results[64];
    return Physics_RaycastNonAlloc_Detour(ray, results, 100.0f, -1, &g_method_info);
}

class PhysicsLayer : public ::testing::Test {
protected:
    void SetUp() override {
        ResetFakeWorld();
        g_engine = Engine{};
        g_slots[HookRow::Physics_SyncTransforms] = reinterpret_cast<void*>(&EngineSync);
        g_slots[HookRow::Physics_RaycastNonAlloc] = reinterpret_cast<void*>(&EngineRaycast);
        g_slots[HookRow::Camera_ScreenPointToRay] = reinterpret_cast<void*>(&EngineScreenRay);
    }
};

// Which calls reach the engine, for each combination of the gate's inputs:
// one input update (or a call from outside it) with two syncs, a raycast and
// a screen ray.
TEST_F(PhysicsLayer, GateDecidesWhatReachesTheEngine) {
    struct Case {
        const char* name;
        bool enabled, layer, inside, locked;
        int syncs, raycasts, screen_rays;
    };
    const Case cases[] = {
        {"locked gameplay", true, true, true, true, 0, 0, 0},
        {"menu", true, true, true, false, 1, 1, 1},
        {"locked, outside the update", true, true, false, true, 2, 1, 1},
        {"layer off", true, false, true, true, 2, 1, 1},
        {"patch off", false, true, true, true, 2, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_settings.enabled.store(c.enabled);
        g_settings.fix_physics_raycast.store(c.layer);
        g_game.lock_mode = c.locked ? kLockedMode : 0;
        float ray[6] = {9, 9, 9, 9, 9, 9};
        float position[3] = {4, 5, 0};
        void* returned = nullptr;
        int32_t hits = -1;
        auto calls = [&] {
            Sync();
            Sync();
            hits = Raycast();
            returned = Camera_ScreenPointToRay_Detour(ray, nullptr, position, &g_method_info);
        };
        if (c.inside) RunInputUpdate(calls);
        else calls();

        EXPECT_EQ(g_engine.syncs, c.syncs);
        EXPECT_EQ(g_engine.raycasts, c.raycasts);
        EXPECT_EQ(g_engine.screen_rays, c.screen_rays);
        EXPECT_EQ(stat_pending(Stat::sync_transforms_skipped), uint64_t(2 - c.syncs));
        EXPECT_EQ(stat_pending(Stat::raycasts_skipped), uint64_t(1 - c.raycasts));
        EXPECT_EQ(stat_pending(Stat::screen_rays_skipped), uint64_t(1 - c.screen_rays));
        EXPECT_EQ(hits, c.raycasts ? g_engine.hits : 0);
        EXPECT_EQ(returned, static_cast<void*>(ray));
        const float expected[6] = {c.screen_rays ? 4.0f : 0.0f, c.screen_rays ? 5.0f : 0.0f, 0, 0, 0,
                                   c.screen_rays ? 1.0f : 0.0f};
        EXPECT_EQ(std::memcmp(ray, expected, sizeof ray), 0);
    }
}

TEST_F(PhysicsLayer, OutsideLockedGameplayOnlyTheFirstSyncOfEachUpdateReachesTheEngine) {
    RunInputUpdate([] {
        Sync();
        Sync();
        Sync();
    });
    EXPECT_EQ(g_engine.syncs, 1);
    EXPECT_EQ(g_engine.method, &g_method_info);
    EXPECT_EQ(stat_pending(Stat::sync_transforms_skipped), 2u);
    RunInputUpdate([] { Sync(); });
    EXPECT_EQ(g_engine.syncs, 2);
    // A nested input update belongs to the same frame: no second sync.
    RunInputUpdate([] {
        Sync();
        RunInputUpdate([] { Sync(); });
    });
    EXPECT_EQ(g_engine.syncs, 3);
    EXPECT_EQ(stat_pending(Stat::sync_transforms_skipped), 3u);
}

TEST_F(PhysicsLayer, PassedThroughCallsKeepTheirArgumentsAndResult) {
    static float ray[6] = {0, 1, 0, 0, 0, 1};
    static char results[64];
    std::memset(results, 0x5a, sizeof results);
    int32_t hits = 0;
    g_engine.hits = 7;
    RunInputUpdate([&] { hits = Physics_RaycastNonAlloc_Detour(ray, results, 42.5f, 0x30, &g_method_info); });
    EXPECT_EQ(hits, 7);
    EXPECT_EQ(g_engine.ray, ray);
    EXPECT_EQ(g_engine.results, results);
    EXPECT_EQ(g_engine.distance, 42.5f);
    EXPECT_EQ(g_engine.mask, 0x30);
    EXPECT_EQ(g_engine.method, &g_method_info);
}

TEST_F(PhysicsLayer, LockedCastLeavesTheResultsArrayUntouched) {
    g_game.lock_mode = kLockedMode;
    char results[64];
    std::memset(results, 0x5a, sizeof results);
    char before[64];
    std::memcpy(before, results, sizeof results);
    float ray[6] = {0, 1, 0, 0, 0, 1};
    int32_t hits = -1;
    RunInputUpdate([&] { hits = Physics_RaycastNonAlloc_Detour(ray, results, 100.0f, -1, &g_method_info); });
    EXPECT_EQ(hits, 0);
    EXPECT_EQ(std::memcmp(results, before, sizeof results), 0);
}

TEST_F(PhysicsLayer, ScreenRayWithoutResultBufferAlwaysPassesThrough) {
    g_game.lock_mode = kLockedMode;
    float position[3] = {1, 2, 0};
    void* returned = &g_engine;
    RunInputUpdate([&] { returned = Camera_ScreenPointToRay_Detour(nullptr, nullptr, position, &g_method_info); });
    EXPECT_EQ(g_engine.screen_rays, 1);
    EXPECT_EQ(returned, nullptr);
    EXPECT_EQ(stat_pending(Stat::screen_rays_skipped), 0u);
}

// Without the reflected Locked value the game never counts as locked: casts
// pass, syncs are still limited to one per update.
TEST_F(PhysicsLayer, UnreflectedLockedValueNeverSkipsCastsButStillLimitsSyncs) {
    for (bool getter_missing : {false, true}) {
        SCOPED_TRACE(getter_missing ? "lock-mode getter missing" : "Locked not reflected");
        SetUp();
        g_game.lock_mode = kLockedMode;
        if (getter_missing) g_methods.InputManager_get_CursorLockMode = nullptr;
        else g_cursor_mode_locked_known = false;
        RunInputUpdate([] {
            Sync();
            Sync();
            Raycast();
        });
        EXPECT_EQ(g_engine.syncs, 1);
        EXPECT_EQ(g_engine.raycasts, 1);
        EXPECT_EQ(stat_pending(Stat::raycasts_skipped), 0u);
    }
}

}  // namespace
