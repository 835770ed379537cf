#include "layers/visual_batch.h"

#include <cstring>

#include "config/settings.h"
#include "il2cpp/method_slots.h"
#include "il2cpp/abi.h"
#include "frame/frame_state.h"
#include "frame/patch_stats.h"
#include "frame/thread_ref.h"
#include "frame/update_presence.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

using GetVector3Fn = void* (*)(void* result, void* self, const void* method);
using SetVector3Fn = void (*)(void* self, const BatchVector3* value, const void* method);
using SetFloatFn = void (*)(void* self, int32_t name_id, float value, const void* method);
using SetTextureOffsetFn = void (*)(void* self, int32_t name_id, BatchVector2 value, const void* method);
using SetColorFn = void (*)(void* self, const BatchColor* value, const void* method);
using GetTransformFn = void* (*)(void* self, const void* method);

template <class Fn>
Fn engine(HookRow row) {
    return reinterpret_cast<Fn>(g_slots[row]);
}

// Entries stay in the order they were first added (the flush replays them
// in that order) and are found by a linear search over at most 32 of them.
template <class Entry, uint32_t Capacity>
struct FixedList {
    Entry items[Capacity] = {};
    uint32_t count = 0;

    template <class Match>
    Entry* find(Match match) {
        for (uint32_t i = 0; i < count; ++i)
            if (match(items[i])) return &items[i];
        return nullptr;
    }
    // False when the list is full; nothing is ever evicted.
    bool append(const Entry& entry) {
        if (count >= Capacity) return false;
        items[count++] = entry;
        return true;
    }
};

// A transform's local position as far as the batch knows it: either a
// deferred write (write_pending) or the last value read from the engine.
struct PositionEntry {
    void* transform = nullptr;
    BatchVector3 local_position{};
    BatchVector3 world_position{};  // meaningful only while world_valid
    const void* method = nullptr;   // of the deferred call
    bool write_pending = false;
    bool world_valid = false;
};

struct FloatWrite {
    void* material = nullptr;
    int32_t name_id = 0;
    float value = 0;
    const void* method = nullptr;
};

struct TextureOffsetWrite {
    void* material = nullptr;
    int32_t name_id = 0;
    BatchVector2 value{};
    const void* method = nullptr;
};

struct ColorWrite {
    void* material = nullptr;
    BatchColor color{};
    const void* method = nullptr;
};

struct TransformCacheEntry {
    void* component = nullptr;
    void* transform = nullptr;
};

// One outermost input update's worth of batched visuals on one thread.
struct VisualBatch {
    FixedList<PositionEntry, 16> positions;
    FixedList<FloatWrite, 32> floats;
    FixedList<TextureOffsetWrite, 16> texture_offsets;
    FixedList<ColorWrite, 16> colors;
    FixedList<TransformCacheEntry, 16> transforms;

    // The first four lists are the ones a flush applies; positions counts
    // even when it holds only reads, so leaving locked gameplay also drops
    // what was read while locked.
    bool any_write_list() const {
        return (positions.count | floats.count | texture_offsets.count | colors.count) != 0;
    }
    void clear() {
        positions.count = 0;
        floats.count = 0;
        texture_offsets.count = 0;
        colors.count = 0;
        transforms.count = 0;
    }
};

// Only the thread running the game's input update ever fills its batch, so
// no lock is needed.
thread_local constinit VisualBatch t_visual_batch;

// A shutdown that stops deferring switches the Layer off for the frames in
// progress: their pending writes land now, not after the hooks are gone.
bool layer_on() {
    return g_settings.enabled.load(kRelaxed) && g_settings.batch_gameplay_visuals.load(kRelaxed) &&
           !deferring_stopped();
}

bool inside_input_update() { return t_frame_state.input_update_depth > 0; }

// Whether a call with its arguments present is batched: the Layer is on, the
// thread is inside the input update and the player is in locked gameplay.
// A call that is not batched goes to the engine, but what the batch still
// holds is applied first, so the engine sees the writes in the game's order.
// That also holds when the Layer is switched off while an update runs: its
// pending writes must not land after the game's newer, passed-through ones.
bool batching(bool arguments_present) {
    if (!arguments_present || !inside_input_update()) return false;
    if (layer_on() && is_gameplay_locked()) return true;
    if (t_visual_batch.any_write_list()) flush_visual_batch();
    return false;
}

bool same_bits(const BatchVector3& a, const BatchVector3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

PositionEntry* find_position(VisualBatch& batch, const void* transform) {
    return batch.positions.find([transform](const PositionEntry& e) { return e.transform == transform; });
}

// A changed local position may move the children of that transform, and the
// batch cannot tell which transforms those are.
void invalidate_world_positions(VisualBatch& batch) {
    for (uint32_t i = 0; i < batch.positions.count; ++i) batch.positions.items[i].world_valid = false;
}

// A world position depends on the local positions of all ancestors, and any
// batched transform may be one of them: before the engine is asked for one,
// it receives every deferred local position. The count is re-read on each
// step in case an engine call ends up flushing the batch.
void apply_pending_positions(VisualBatch& batch) {
    const auto set = engine<SetVector3Fn>(HookRow::Transform_set_localPosition);
    for (uint32_t i = 0; i < batch.positions.count; ++i) {
        PositionEntry& e = batch.positions.items[i];
        if (!e.write_pending) continue;
        e.write_pending = false;
        e.world_valid = false;
        if (set == nullptr || !native_object_alive(e.transform)) continue;
        const BatchVector3 value = e.local_position;
        set(e.transform, &value, e.method);
    }
}

// Material writes: the same key again replaces the deferred value (one
// engine call saved, whatever the value); a new key is appended. False when
// the list is full, and the caller then sends the write to the engine now.
template <class Write, uint32_t Capacity, class SameKey>
bool defer_write(FixedList<Write, Capacity>& list, const Write& write, SameKey same_key) {
    if (Write* found = list.find([&](const Write& w) { return same_key(w, write); })) {
        *found = write;
        stat_add(Stat::visual_batched);
        return true;
    }
    return list.append(write);
}

bool same_float_key(const FloatWrite& a, const FloatWrite& b) {
    return a.material == b.material && a.name_id == b.name_id;
}
bool same_offset_key(const TextureOffsetWrite& a, const TextureOffsetWrite& b) {
    return a.material == b.material && a.name_id == b.name_id;
}
bool same_color_key(const ColorWrite& a, const ColorWrite& b) { return a.material == b.material; }

// A deferred write reaches the engine only while its target still exists.
bool can_apply(const void* object, const void* trampoline) {
    return object != nullptr && trampoline != nullptr && native_object_alive(object);
}

}  // namespace

bool native_object_alive(const void* object) {
    if (object == nullptr) return false;
    const int32_t offset = g_abi.cached_ptr_offset;
    if (offset < 0) return true;
    const void* native = nullptr;
    std::memcpy(&native, static_cast<const char*>(object) + offset, sizeof native);
    return native != nullptr;
}

void flush_visual_batch() {
    VisualBatch& live = t_visual_batch;
    if (!live.any_write_list()) return;
    // Work from a copy: a detour reached while the writes are applied starts
    // a fresh batch instead of changing the one being replayed.
    const VisualBatch batch = live;
    live.clear();

    const auto set_position = engine<SetVector3Fn>(HookRow::Transform_set_localPosition);
    for (uint32_t i = 0; i < batch.positions.count; ++i) {
        const PositionEntry& e = batch.positions.items[i];
        if (e.write_pending && can_apply(e.transform, reinterpret_cast<const void*>(set_position)))
            set_position(e.transform, &e.local_position, e.method);
    }
    const auto set_float = engine<SetFloatFn>(HookRow::Material_SetFloat);
    for (uint32_t i = 0; i < batch.floats.count; ++i) {
        const FloatWrite& w = batch.floats.items[i];
        if (can_apply(w.material, reinterpret_cast<const void*>(set_float)))
            set_float(w.material, w.name_id, w.value, w.method);
    }
    const auto set_offset = engine<SetTextureOffsetFn>(HookRow::Material_SetTextureOffset);
    for (uint32_t i = 0; i < batch.texture_offsets.count; ++i) {
        const TextureOffsetWrite& w = batch.texture_offsets.items[i];
        if (can_apply(w.material, reinterpret_cast<const void*>(set_offset)))
            set_offset(w.material, w.name_id, w.value, w.method);
    }
    const auto set_color = engine<SetColorFn>(HookRow::Material_set_color);
    for (uint32_t i = 0; i < batch.colors.count; ++i) {
        const ColorWrite& w = batch.colors.items[i];
        if (can_apply(w.material, reinterpret_cast<const void*>(set_color)))
            set_color(w.material, &w.color, w.method);
    }
}

void visual_batch_frame_end() {
    if (t_visual_batch.any_write_list()) flush_visual_batch();
    t_visual_batch.clear();
}

void visual_batch_frame_abort() { t_visual_batch.clear(); }

void Transform_set_localPosition_Detour(void* self, const BatchVector3* value, const void* method) {
    const auto trampoline = engine<SetVector3Fn>(HookRow::Transform_set_localPosition);
    if (trampoline == nullptr) return;  // never installed without one
    if (!batching(self != nullptr && value != nullptr)) {
        trampoline(self, value, method);
        return;
    }
    VisualBatch& batch = thread_ref(t_visual_batch);
    const BatchVector3 v = *value;
    PositionEntry* entry = find_position(batch, self);
    if (entry != nullptr && same_bits(entry->local_position, v)) {
        stat_add(Stat::visual_batched);  // the transform already has it
        return;
    }
    invalidate_world_positions(batch);
    if (entry != nullptr) {
        entry->local_position = v;
        entry->method = method;
        if (entry->write_pending) stat_add(Stat::visual_batched);  // the earlier write is superseded
        entry->write_pending = true;
        return;
    }
    if (!batch.positions.append({self, v, {}, method, true, false})) trampoline(self, value, method);
}

void* Transform_get_localPosition_Detour(void* result, void* self, const void* method) {
    const auto trampoline = engine<GetVector3Fn>(HookRow::Transform_get_localPosition);
    if (trampoline == nullptr) return result;
    if (!batching(result != nullptr && self != nullptr)) return trampoline(result, self, method);
    VisualBatch& batch = thread_ref(t_visual_batch);
    if (const PositionEntry* entry = find_position(batch, self)) {
        std::memcpy(result, &entry->local_position, sizeof(BatchVector3));
        stat_add(Stat::visual_batched);
        return result;
    }
    void* const returned = trampoline(result, self, method);
    BatchVector3 read;
    std::memcpy(&read, result, sizeof read);
    if (PositionEntry* entry = find_position(batch, self)) {
        if (!entry->write_pending) entry->local_position = read;
    } else {
        batch.positions.append({self, read, {}, nullptr, false, false});  // a full list remembers nothing
    }
    return returned;
}

void* Transform_get_position_Detour(void* result, void* self, const void* method) {
    const auto trampoline = engine<GetVector3Fn>(HookRow::Transform_get_position);
    if (trampoline == nullptr) return result;
    if (!batching(result != nullptr && self != nullptr)) return trampoline(result, self, method);
    VisualBatch& batch = thread_ref(t_visual_batch);
    if (const PositionEntry* entry = find_position(batch, self);
        entry != nullptr && !entry->write_pending && entry->world_valid) {
        std::memcpy(result, &entry->world_position, sizeof(BatchVector3));
        stat_add(Stat::visual_batched);
        return result;
    }
    apply_pending_positions(batch);
    void* const returned = trampoline(result, self, method);
    if (PositionEntry* entry = find_position(batch, self); entry != nullptr && !entry->write_pending) {
        std::memcpy(&entry->world_position, result, sizeof(BatchVector3));
        entry->world_valid = true;
    }
    return returned;
}

namespace {

// Material.SetFloat inside the input update, out of line: the float argument
// then has to outlive the calls made here only, not every pass-through call
// of the detour (which would otherwise save and restore it each time).
[[gnu::noinline]] void set_float_in_update(void* self, int32_t name_id, float value, const void* method) {
    const auto trampoline = engine<SetFloatFn>(HookRow::Material_SetFloat);
    if (batching(self != nullptr) &&
        defer_write(thread_ref(t_visual_batch).floats, FloatWrite{self, name_id, value, method}, same_float_key))
        return;
    trampoline(self, name_id, value, method);
}

}  // namespace

void Material_SetFloat_Detour(void* self, int32_t name_id, float value, const void* method) {
    const auto trampoline = engine<SetFloatFn>(HookRow::Material_SetFloat);
    if (trampoline == nullptr) return;
    // Outside the input update nothing is batched: straight to the engine.
    if (!inside_input_update()) return trampoline(self, name_id, value, method);
    set_float_in_update(self, name_id, value, method);
}

void Material_SetTextureOffset_Detour(void* self, int32_t name_id, BatchVector2 value, const void* method) {
    const auto trampoline = engine<SetTextureOffsetFn>(HookRow::Material_SetTextureOffset);
    if (trampoline == nullptr) return;
    if (batching(self != nullptr) &&
        defer_write(thread_ref(t_visual_batch).texture_offsets, TextureOffsetWrite{self, name_id, value, method},
                    same_offset_key))
        return;
    trampoline(self, name_id, value, method);
}

void Material_set_color_Detour(void* self, const BatchColor* value, const void* method) {
    const auto trampoline = engine<SetColorFn>(HookRow::Material_set_color);
    if (trampoline == nullptr) return;
    if (batching(self != nullptr && value != nullptr) &&
        defer_write(thread_ref(t_visual_batch).colors, ColorWrite{self, *value, method}, same_color_key))
        return;
    trampoline(self, value, method);
}

void* Component_get_transform_Detour(void* self, const void* method) {
    const auto trampoline = engine<GetTransformFn>(HookRow::Component_get_transform);
    if (trampoline == nullptr) return nullptr;
    // A component's transform never changes, so leaving locked gameplay
    // needs no flush here.
    if (self == nullptr || !layer_on() || !inside_input_update() || !is_gameplay_locked())
        return trampoline(self, method);
    auto& cache = thread_ref(t_visual_batch).transforms;
    const auto same_component = [self](const TransformCacheEntry& e) { return e.component == self; };
    if (const TransformCacheEntry* entry = cache.find(same_component);
        entry != nullptr && entry->transform != nullptr && native_object_alive(entry->transform)) {
        stat_add(Stat::visual_batched);
        return entry->transform;
    }
    void* const transform = trampoline(self, method);
    if (transform == nullptr || !native_object_alive(transform)) return transform;
    if (TransformCacheEntry* entry = cache.find(same_component)) entry->transform = transform;
    else cache.append({self, transform});
    return transform;
}
