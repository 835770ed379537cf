// Layer 5 driven through the real frame monitor: the fake game's input update
// moves transforms and sets material properties the way the game's code
// would; the fake engine keeps the objects' state and records every call
// that reaches it, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/settings.h"
#include "fake_game.h"
#include "il2cpp/method_slots.h"
#include "il2cpp/abi.h"
#include "frame/frame_state.h"
#include "frame/patch_stats.h"
#include "layers/visual_batch.h"
#include "stats_reset.h"

namespace {

// A managed engine object: m_CachedPtr is null once the engine object is
// destroyed. Transforms keep their local position and parent; components
// their transform.
struct FakeObject {
    const char* name = "";
    void* cached_ptr = nullptr;
    BatchVector3 local{};
    FakeObject* parent = nullptr;
    FakeObject* transform = nullptr;
};

int g_native_object;  // what a live object's m_CachedPtr points at

FakeObject Make(const char* name, FakeObject* parent = nullptr) {
    FakeObject o;
    o.name = name;
    o.cached_ptr = &g_native_object;
    o.parent = parent;
    return o;
}

using Calls = std::vector<std::string>;
Calls g_calls;                           // what reached the engine, in order
std::vector<const void*> g_call_methods;  // the method-info of each

FakeObject& Obj(void* self) { return *static_cast<FakeObject*>(self); }

void Record(const void* method, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Record(const void* method, const char* format, ...) {
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    g_calls.push_back(text);
    g_call_methods.push_back(method);
}

BatchVector3 WorldOf(const FakeObject& t) {
    BatchVector3 w = t.local;
    for (const FakeObject* p = t.parent; p != nullptr; p = p->parent) {
        w.x += p->local.x;
        w.y += p->local.y;
        w.z += p->local.z;
    }
    return w;
}

void* EngineGetPosition(void* result, void* self, const void* method) {
    Record(method, "get_position %s", Obj(self).name);
    *static_cast<BatchVector3*>(result) = WorldOf(Obj(self));
    return result;
}
void* EngineGetLocalPosition(void* result, void* self, const void* method) {
    Record(method, "get_localPosition %s%s", Obj(self).name, result ? "" : " null");
    if (result) *static_cast<BatchVector3*>(result) = Obj(self).local;
    return result;
}
void EngineSetLocalPosition(void* self, const BatchVector3* v, const void* method) {
    if (!v) return Record(method, "set_localPosition %s null", Obj(self).name);
    Record(method, "set_localPosition %s %g,%g,%g", Obj(self).name, v->x, v->y, v->z);
    Obj(self).local = *v;
}
void EngineSetFloat(void* self, int32_t id, float value, const void* method) {
    Record(method, "SetFloat %s #%d %g", Obj(self).name, id, value);
}
void EngineSetTextureOffset(void* self, int32_t id, BatchVector2 v, const void* method) {
    Record(method, "SetTextureOffset %s #%d %g,%g", Obj(self).name, id, v.x, v.y);
}
void EngineSetColor(void* self, const BatchColor* c, const void* method) {
    if (!c) return Record(method, "set_color %s null", Obj(self).name);
    Record(method, "set_color %s %g,%g,%g,%g", Obj(self).name, c->r, c->g, c->b, c->a);
}
void* EngineGetTransform(void* self, const void* method) {
    Record(method, "get_transform %s", Obj(self).name);
    return Obj(self).transform;
}

// Method-info pointers the game passes; the deferred call must carry the
// last one it received.
const int kMethodA = 0;

// The game's calls.
BatchVector3 GetPosition(FakeObject& t) {
    BatchVector3 out{-1, -1, -1};
    EXPECT_EQ(Transform_get_position_Detour(&out, &t, &kMethodA), &out);
    return out;
}
BatchVector3 GetLocal(FakeObject& t) {
    BatchVector3 out{-1, -1, -1};
    EXPECT_EQ(Transform_get_localPosition_Detour(&out, &t, &kMethodA), &out);
    return out;
}
void SetLocal(FakeObject& t, BatchVector3 v, const void* method = &kMethodA) {
    Transform_set_localPosition_Detour(&t, &v, method);
}
void SetFloat(FakeObject& m, int32_t id, float v, const void* method = &kMethodA) {
    Material_SetFloat_Detour(&m, id, v, method);
}
void SetOffset(FakeObject& m, int32_t id, BatchVector2 v) { Material_SetTextureOffset_Detour(&m, id, v, &kMethodA); }
void SetColor(FakeObject& m, BatchColor c) { Material_set_color_Detour(&m, &c, &kMethodA); }
void* GetTransform(FakeObject& c) { return Component_get_transform_Detour(&c, &kMethodA); }

uint64_t Batched() { return stat_pending(Stat::visual_batched); }

bool SameBits(const BatchVector3& a, const BatchVector3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

FakeObject* g_first;  // the one material of a capacity case

class VisualBatchLayer : public ::testing::Test {
protected:
    FakeObject t1 = Make("T1"), t2 = Make("T2");
    FakeObject m1 = Make("M1"), m2 = Make("M2");

    void SetUp() override {
        ResetFakeWorld();
        visual_batch_frame_abort();
        g_settings.batch_gameplay_visuals.store(true);
        g_abi.cached_ptr_offset = static_cast<int32_t>(offsetof(FakeObject, cached_ptr));
        g_calls.clear();
        g_call_methods.clear();
        g_slots[HookRow::Transform_get_position] = reinterpret_cast<void*>(&EngineGetPosition);
        g_slots[HookRow::Transform_get_localPosition] = reinterpret_cast<void*>(&EngineGetLocalPosition);
        g_slots[HookRow::Transform_set_localPosition] = reinterpret_cast<void*>(&EngineSetLocalPosition);
        g_slots[HookRow::Material_SetFloat] = reinterpret_cast<void*>(&EngineSetFloat);
        g_slots[HookRow::Material_SetTextureOffset] = reinterpret_cast<void*>(&EngineSetTextureOffset);
        g_slots[HookRow::Material_set_color] = reinterpret_cast<void*>(&EngineSetColor);
        g_slots[HookRow::Component_get_transform] = reinterpret_cast<void*>(&EngineGetTransform);
        g_game.lock_mode = kLockedMode;
    }
    void TearDown() override { g_abi.cached_ptr_offset = -1; }

    // Runs one input update; returns what reached the engine inside it.
    // (The fake game keeps only a small forwarder, so a nested update that
    // replaces it never destroys the body while it runs.)
    Calls Update(const std::function<void()>& body) {
        Calls inside;
        const std::function<void()> run = [&] {
            const size_t before = g_calls.size();
            body();
            inside = Since(before);
        };
        RunInputUpdate([&run] { run(); });
        return inside;
    }
    // What reached the engine after the update's body ended: the flush.
    Calls Since(size_t first) const {
        return Calls(g_calls.begin() + static_cast<std::ptrdiff_t>(first), g_calls.end());
    }
};

TEST_F(VisualBatchLayer, RepeatedMaterialWritesReachTheEngineOnceWithTheLastValueAtTheEndOfTheUpdate) {
    const int method_last = 0;
    const Calls inside = Update([&] {
        SetFloat(m1, 5, 1.0f);
        SetFloat(m1, 5, 2.0f);
        SetFloat(m1, 5, 3.0f, &method_last);
        SetLocal(t1, {1, 1, 1});
        SetLocal(t1, {2, 2, 2});
        SetLocal(t1, {3, 3, 3}, &method_last);
    });
    EXPECT_EQ(inside, Calls{});
    EXPECT_EQ(g_calls, (Calls{"set_localPosition T1 3,3,3", "SetFloat M1 #5 3"}));
    EXPECT_EQ(g_call_methods, (std::vector<const void*>{&method_last, &method_last}));
    EXPECT_EQ(Batched(), 4u);

    // Values are not compared: the same value again still replaces the
    // pending write and counts.
    g_calls.clear();
    Update([&] {
        SetColor(m1, {1, 0, 0, 1});
        SetColor(m1, {1, 0, 0, 1});
    });
    EXPECT_EQ(g_calls, (Calls{"set_color M1 1,0,0,1"}));
    EXPECT_EQ(Batched(), 5u);
}

// The flush applies transforms, floats, texture offsets and colors in this
// order, each list in the order its keys were first written.
TEST_F(VisualBatchLayer, FlushReplaysEachListInFirstWriteOrder) {
    Update([&] {
        SetColor(m2, {0, 0, 1, 1});
        SetFloat(m1, 7, 0.5f);
        SetOffset(m1, 2, {0.25f, 0.75f});
        SetFloat(m2, 7, 1.5f);
        SetLocal(t2, {2, 2, 2});
        SetFloat(m1, 8, 2.5f);
        SetColor(m1, {1, 1, 1, 0});
        SetFloat(m1, 7, 9.0f);  // replaces, keeps its place
        SetLocal(t1, {1, 1, 1});
        SetOffset(m1, 3, {1, 2});
    });
    EXPECT_EQ(g_calls, (Calls{
                           "set_localPosition T2 2,2,2",
                           "set_localPosition T1 1,1,1",
                           "SetFloat M1 #7 9",
                           "SetFloat M2 #7 1.5",
                           "SetFloat M1 #8 2.5",
                           "SetTextureOffset M1 #2 0.25,0.75",
                           "SetTextureOffset M1 #3 1,2",
                           "set_color M2 0,0,1,1",
                           "set_color M1 1,1,1,0",
                       }));
    EXPECT_EQ(Batched(), 1u);
}

// Which of the game's writes reach the engine at once, for each input of
// the gate: two writes of each kind to one object and key per update.
TEST_F(VisualBatchLayer, GateDecidesWhatIsBatched) {
    struct Case {
        const char* name;
        bool enabled, layer, inside, locked, lock_reflected;
        size_t at_once, at_end;
        uint64_t batched;
    };
    const Case cases[] = {
        {"locked gameplay", true, true, true, true, true, 0, 4, 4},
        {"menu", true, true, true, false, true, 8, 0, 0},
        {"locked, outside the update", true, true, false, true, true, 8, 0, 0},
        {"layer off", true, false, true, true, true, 8, 0, 0},
        {"patch off", false, true, true, true, true, 8, 0, 0},
        {"Locked not reflected", true, true, true, true, false, 8, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        g_settings.enabled.store(c.enabled);
        g_settings.batch_gameplay_visuals.store(c.layer);
        g_game.lock_mode = c.locked ? kLockedMode : 0;
        g_cursor_mode_locked_known = c.lock_reflected;
        auto writes = [&] {
            for (float v : {1.0f, 2.0f}) {
                SetLocal(t1, {v, v, v});
                SetFloat(m1, 1, v);
                SetOffset(m1, 1, {v, v});
                SetColor(m1, {v, v, v, v});
            }
        };
        size_t at_once = 0;
        if (c.inside) {
            at_once = Update(writes).size();
        } else {
            writes();
            at_once = g_calls.size();
        }
        EXPECT_EQ(at_once, c.at_once);
        EXPECT_EQ(g_calls.size() - at_once, c.at_end);
        EXPECT_EQ(Batched(), c.batched);
        // Whatever the path, the engine ends with the last values.
        EXPECT_TRUE(SameBits(t1.local, {2, 2, 2}));
        EXPECT_EQ(g_calls.back(), "set_color M1 2,2,2,2");
    }
}

TEST_F(VisualBatchLayer, CallsWithoutTheirObjectOrValuePassThroughUnbatched) {
    BatchVector3 out{};
    const Calls inside = Update([&] {
        SetFloat(m1, 1, 1.0f);  // pending; not flushed by the calls below
        Transform_set_localPosition_Detour(&t1, nullptr, &kMethodA);
        Material_set_color_Detour(&m1, nullptr, &kMethodA);
        Transform_get_localPosition_Detour(nullptr, &t1, &kMethodA);
        Transform_get_position_Detour(&out, &t1, &kMethodA);  // asks the engine: nothing known yet
    });
    EXPECT_EQ(inside.size(), 4u);
    EXPECT_EQ(g_calls.back(), "SetFloat M1 #1 1");
}

TEST_F(VisualBatchLayer, ALocalPositionTheTransformAlreadyHasIsDroppedBitForBit) {
    const float nan = std::nanf("");
    struct Case {
        const char* name;
        BatchVector3 engine_has, written;
        bool dropped;
    };
    const Case cases[] = {
        {"same value", {1, 2, 3}, {1, 2, 3}, true},
        {"negative zero differs from zero", {0, 0, 0}, {-0.0f, 0, 0}, false},
        {"the same NaN", {nan, 0, 0}, {nan, 0, 0}, true},
        {"another value", {1, 2, 3}, {1, 2, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        t1.local = c.engine_has;
        Update([&] {
            GetLocal(t1);
            SetLocal(t1, c.written);
        });
        EXPECT_EQ(g_calls.size(), c.dropped ? 1u : 2u);  // the read, and the write unless dropped
        EXPECT_EQ(Batched(), c.dropped ? 1u : 0u);
        EXPECT_TRUE(SameBits(t1.local, c.written));
    }
}

TEST_F(VisualBatchLayer, ReadsAreAnsweredFromTheBatch) {
    t1.local = {1, 1, 1};
    BatchVector3 first{}, second{}, after_write{}, world{}, world_again{};
    const Calls inside = Update([&] {
        first = GetLocal(t1);   // engine
        second = GetLocal(t1);  // batch
        SetLocal(t1, {4, 5, 6});
        after_write = GetLocal(t1);  // the pending value, no engine call
        world = GetPosition(t1);     // applies the write, then asks the engine
        world_again = GetPosition(t1);
    });
    EXPECT_EQ(inside, (Calls{"get_localPosition T1", "set_localPosition T1 4,5,6", "get_position T1"}));
    EXPECT_TRUE(SameBits(first, {1, 1, 1}));
    EXPECT_TRUE(SameBits(second, {1, 1, 1}));
    EXPECT_TRUE(SameBits(after_write, {4, 5, 6}));
    EXPECT_TRUE(SameBits(world, {4, 5, 6}));
    EXPECT_TRUE(SameBits(world_again, {4, 5, 6}));
    EXPECT_EQ(inside.size(), g_calls.size()) << "the applied write is not written again at the end";
    EXPECT_EQ(Batched(), 3u);  // second read, read after write, cached world position
}

TEST_F(VisualBatchLayer, AChangedLocalPositionInvalidatesEveryCachedWorldPosition) {
    FakeObject t3 = Make("T3");
    struct Case {
        const char* name;
        FakeObject* written;
        BatchVector3 value;
        bool t1_asked_again;
    };
    const Case cases[] = {
        {"another transform, changed value", &t2, {7, 7, 7}, true},
        {"another transform, the value it has", &t2, {0, 0, 0}, false},
        {"a transform new to the batch", &t3, {7, 7, 7}, true},
        {"the same transform", &t1, {7, 7, 7}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        t1.local = t2.local = t3.local = {};
        size_t mark = 0;
        BatchVector3 world{};
        Update([&] {
            GetLocal(t2);
            GetLocal(t1);
            GetPosition(t1);  // asks the engine and caches the answer
            mark = g_calls.size();
            SetLocal(*c.written, c.value);
            world = GetPosition(t1);
        });
        const Calls after = Since(mark);
        EXPECT_EQ(std::count(after.begin(), after.end(), "get_position T1"), c.t1_asked_again ? 1 : 0);
        EXPECT_TRUE(SameBits(world, t1.local));
    }
}

// A world position depends on the parent's local position, so a pending
// write of a parent reaches the engine before a child's world position is
// asked for.
TEST_F(VisualBatchLayer, AWorldPositionSeesThePendingLocalPositionsOfOtherTransforms) {
    FakeObject parent = Make("P");
    FakeObject child = Make("C", &parent);
    child.local = {1, 0, 0};
    BatchVector3 world{};
    const Calls inside = Update([&] {
        SetLocal(parent, {10, 0, 0});
        SetFloat(m1, 1, 1.0f);
        world = GetPosition(child);
    });
    EXPECT_EQ(inside, (Calls{"set_localPosition P 10,0,0", "get_position C"}));
    EXPECT_TRUE(SameBits(world, {11, 0, 0}));
    EXPECT_EQ(Since(inside.size()), (Calls{"SetFloat M1 #1 1"}));
}

// Each list holds a fixed number of keys; the first key beyond it reaches
// the engine at once, the batched ones at the end.
TEST_F(VisualBatchLayer, AFullListSendsANewKeyToTheEngineAtOnce) {
    struct Case {
        const char* name;
        int capacity;
        void (*fill)(FakeObject& o, int i);
        void (*extra)(FakeObject& o, int i);
    };
    const Case cases[] = {
        {"positions, written", 16, [](FakeObject& o, int) { SetLocal(o, {1, 1, 1}); },
         [](FakeObject& o, int) { SetLocal(o, {1, 1, 1}); }},
        {"positions, read", 16, [](FakeObject& o, int) { GetLocal(o); },
         [](FakeObject& o, int) { SetLocal(o, {1, 1, 1}); }},
        {"float properties", 32, [](FakeObject& o, int i) { SetFloat(o, i, 1.0f); },
         [](FakeObject& o, int i) { SetFloat(o, i, 1.0f); }},
        {"float properties of one material", 32, [](FakeObject&, int i) { SetFloat(*g_first, i, 1.0f); },
         [](FakeObject&, int i) { SetFloat(*g_first, i, 1.0f); }},
        {"texture offsets", 16, [](FakeObject& o, int i) { SetOffset(o, i, {1, 1}); },
         [](FakeObject& o, int i) { SetOffset(o, i, {1, 1}); }},
        {"colors", 16, [](FakeObject& o, int) { SetColor(o, {1, 1, 1, 1}); },
         [](FakeObject& o, int) { SetColor(o, {1, 1, 1, 1}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        std::vector<FakeObject> objects(40, Make("X"));
        g_first = &objects[0];
        const bool reads = std::string(c.name) == "positions, read";
        const Calls inside = Update([&] {
            for (int i = 0; i < c.capacity; ++i) c.fill(objects[static_cast<size_t>(i)], i);
            const size_t mark = g_calls.size();
            c.extra(objects[static_cast<size_t>(c.capacity)], c.capacity);
            EXPECT_EQ(g_calls.size() - mark, 1u) << "the new key reaches the engine at once";
            // Keys already in the list are still batched.
            c.extra(objects[0], 0);
            EXPECT_EQ(g_calls.size() - mark, 1u);
        });
        EXPECT_EQ(inside.size(), (reads ? 16u : 0u) + 1u);
        // At the end: every batched write; of the reads only the one that a
        // write turned into a pending write.
        EXPECT_EQ(g_calls.size() - inside.size(), reads ? 1u : static_cast<size_t>(c.capacity));
        EXPECT_EQ(Batched(), reads ? 0u : 1u);
    }
}

TEST_F(VisualBatchLayer, AFullPositionListRemembersNoNewRead) {
    std::vector<FakeObject> transforms(17, Make("X"));
    Update([&] {
        for (int i = 0; i < 16; ++i) GetLocal(transforms[static_cast<size_t>(i)]);
        GetLocal(transforms[16]);
        GetLocal(transforms[16]);
        GetLocal(transforms[0]);
    });
    EXPECT_EQ(g_calls.size(), 18u);
    EXPECT_EQ(Batched(), 1u);
}

// A write whose target was destroyed before the end of the update is
// dropped; without the reflected native-pointer offset nothing can be told
// and it is written. A missing trampoline skips its kind.
TEST_F(VisualBatchLayer, DeferredWritesOfDestroyedObjectsOrWithoutTrampolineAreDropped) {
    struct Case {
        const char* name;
        bool destroy;
        int32_t cached_ptr_offset;  // -1: use the fixture's
        HookRow missing;
        Calls expected;
    };
    const Case cases[] = {
        {"destroyed material", true, -1, HookRow::Count, {"set_localPosition T1 1,1,1"}},
        {"offset not reflected", true, -2, HookRow::Count, {"set_localPosition T1 1,1,1", "set_color M1 1,0,0,1"}},
        {"no set_localPosition trampoline", false, -1, HookRow::Transform_set_localPosition,
         {"set_color M1 1,0,0,1"}},
        {"no set_color trampoline", false, -1, HookRow::Material_set_color, {"set_localPosition T1 1,1,1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        if (c.cached_ptr_offset == -2) g_abi.cached_ptr_offset = -1;
        Update([&] {
            SetLocal(t1, {1, 1, 1});
            SetColor(m1, {1, 0, 0, 1});
            if (c.destroy) m1.cached_ptr = nullptr;
            if (c.missing != HookRow::Count) g_slots[c.missing] = nullptr;
        });
        EXPECT_EQ(g_calls, c.expected);
        m1.cached_ptr = &g_native_object;
    }
}

// Leaving locked gameplay in the middle of an update: the next gated call
// applies everything pending before its own call, and what was read while
// locked is no longer trusted.
TEST_F(VisualBatchLayer, LeavingLockedGameplayMidUpdateAppliesThePendingWritesFirst) {
    BatchVector3 read_after{};
    const Calls inside = Update([&] {
        GetLocal(t2);  // remembered while locked
        SetColor(m1, {1, 0, 0, 1});
        SetFloat(m1, 4, 0.5f);
        SetLocal(t1, {3, 3, 3});
        g_game.lock_mode = 0;
        SetColor(m1, {0, 1, 0, 1});
        SetLocal(t2, {9, 9, 9});  // straight to the engine
        g_game.lock_mode = kLockedMode;
        read_after = GetLocal(t2);
    });
    EXPECT_EQ(inside, (Calls{"get_localPosition T2", "set_localPosition T1 3,3,3", "SetFloat M1 #4 0.5",
                             "set_color M1 1,0,0,1", "set_color M1 0,1,0,1", "set_localPosition T2 9,9,9",
                             "get_localPosition T2"}));
    EXPECT_TRUE(SameBits(read_after, {9, 9, 9}));
    EXPECT_EQ(g_calls.size(), inside.size()) << "nothing left for the end of the update";
}

// A host that switches the Layer off while an update runs: the writes the
// game makes from then on pass through, after the ones already pending.
TEST_F(VisualBatchLayer, SwitchingTheLayerOffMidUpdateKeepsTheWriteOrder) {
    const Calls inside = Update([&] {
        SetFloat(m1, 1, 1.0f);
        SetLocal(t1, {1, 1, 1});
        g_settings.batch_gameplay_visuals.store(false);
        SetFloat(m1, 1, 2.0f);
        SetLocal(t1, {2, 2, 2});
    });
    EXPECT_EQ(inside, (Calls{"set_localPosition T1 1,1,1", "SetFloat M1 #1 1", "SetFloat M1 #1 2",
                             "set_localPosition T1 2,2,2"}));
    EXPECT_EQ(g_calls.size(), inside.size());
    EXPECT_TRUE(SameBits(t1.local, {2, 2, 2}));
}

TEST_F(VisualBatchLayer, ComponentTransformIsCachedOnlyWhileItsNativeObjectExists) {
    FakeObject component = Make("Cmp");
    component.transform = &t1;
    FakeObject dead = Make("Dead");
    dead.cached_ptr = nullptr;
    FakeObject holder = Make("Holder");  // its transform's engine object is gone
    holder.transform = &dead;
    FakeObject empty = Make("Empty");  // no transform at all
    void* results[4] = {};
    const Calls inside = Update([&] {
        results[0] = GetTransform(component);  // engine
        results[1] = GetTransform(component);  // cache
        t1.cached_ptr = nullptr;               // destroyed; the engine now answers t2
        component.transform = &t2;
        results[2] = GetTransform(component);  // engine, cached anew
        results[3] = GetTransform(component);  // cache
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(GetTransform(holder), &dead);
            EXPECT_EQ(GetTransform(empty), nullptr);
        }
    });
    t1.cached_ptr = &g_native_object;
    EXPECT_EQ(results[0], &t1);
    EXPECT_EQ(results[1], &t1);
    EXPECT_EQ(results[2], &t2);
    EXPECT_EQ(results[3], &t2);
    EXPECT_EQ(inside, (Calls{"get_transform Cmp", "get_transform Cmp", "get_transform Holder", "get_transform Empty",
                             "get_transform Holder", "get_transform Empty"}));
    EXPECT_EQ(Batched(), 2u);

    // The transform cache never flushes: outside locked gameplay every call
    // asks the engine, and pending writes stay pending.
    SetUp();
    const Calls menu = Update([&] {
        SetFloat(m1, 1, 1.0f);
        GetTransform(component);  // locked: no flush either
        g_game.lock_mode = 0;
        GetTransform(component);
        GetTransform(component);
    });
    EXPECT_EQ(menu, (Calls{"get_transform Cmp", "get_transform Cmp", "get_transform Cmp"}));
    EXPECT_EQ(Since(menu.size()), (Calls{"SetFloat M1 #1 1"}));
    EXPECT_EQ(Batched(), 0u);
}

TEST_F(VisualBatchLayer, TheBatchLivesForOneOutermostUpdate) {
    // A nested update belongs to the same frame: no flush at its end.
    size_t after_nested = 99;
    Update([&] {
        RunInputUpdate([&] { SetFloat(m1, 1, 1.0f); });
        after_nested = g_calls.size();
    });
    EXPECT_EQ(after_nested, 0u);
    EXPECT_EQ(g_calls, (Calls{"SetFloat M1 #1 1"}));

    // The next update knows nothing of the last one's reads and transforms.
    FakeObject component = Make("Cmp");
    component.transform = &t1;
    g_calls.clear();
    Update([&] {
        GetLocal(t1);
        GetTransform(component);
    });
    Update([&] {
        GetLocal(t1);
        GetTransform(component);
    });
    EXPECT_EQ(g_calls.size(), 4u);
}

TEST_F(VisualBatchLayer, AnUpdateThatThrowsDiscardsTheBatch) {
    EXPECT_THROW(Update([&] {
                     SetFloat(m1, 1, 1.0f);
                     SetLocal(t1, {1, 1, 1});
                     throw std::runtime_error("game fault");
                 }),
                 std::runtime_error);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_EQ(t_frame_state.input_update_depth, 0);
    Update([&] { GetLocal(t1); });
    EXPECT_EQ(g_calls, (Calls{"get_localPosition T1"})) << "nothing of the thrown update is left";
}

}  // namespace
