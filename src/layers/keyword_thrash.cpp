#include "layers/keyword_thrash.h"

#include <atomic>
#include <cstddef>
#include <cstring>

#include "unwind/catch_frame.h"
#include "log/log.h"
#include "config/settings.h"
#include "unwind/unwind_cleanup.h"
#include "il2cpp/method_slots.h"
#include "il2cpp/abi.h"
#include "frame/patch_stats.h"
#include "frame/thread_ref.h"
#include "frame/update_presence.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

using UpdateFn = void (*)(void* self, const void* method);
using KeywordFn = void (*)(void* material, void* keyword, const void* method);
using SetKeywordFn = void (*)(void* material, void* keyword, uint8_t value, const void* method);
using IsKeywordEnabledFn = uint8_t (*)(void* material, void* keyword, const void* method);
using SetShaderFn = void (*)(void* material, void* shader, const void* method);

constexpr size_t kCacheEntries = 128;
constexpr size_t kPendingEntries = 64;

// The engine's LocalKeyword: its keyword space pointer first, its index at
// byte 16; the whole value is kept for a deferred call.
constexpr size_t kLocalKeywordSize = 24;
constexpr size_t kKeywordIndexOffset = 16;

enum : uint8_t { kStateEnabled = 1, kStateDisabled = 2 };

struct KeywordKey {
    const void* native_material;  // the engine object, not the managed wrapper
    uint64_t keyword_space;
    uint32_t keyword_index;
};

struct KeywordCacheEntry {
    const void* native_material;
    uint64_t keyword_space;
    uint32_t keyword_index;
    uint8_t state;
    uint32_t stamp;  // clock value of the last use
};

struct PendingDisable {
    void* material;
    const void* native_material;  // when queued; part of the key
    unsigned char keyword[kLocalKeywordSize];
};

struct KeywordThreadState {
    KeywordCacheEntry entries[kCacheEntries];
    uint64_t entry_count;
    PendingDisable pending[kPendingEntries];  // oldest first
    uint64_t pending_count;
    int32_t update_depth;  // > 0: inside GameScene.Update, disables are deferred
    uint32_t clock;        // wraps after 2^32 stamps; harmless for an LRU hint
    uint32_t run;          // the start whose detours last used this state
};

// Zero-initialised, trivially destructible: no TLS guard, nothing to free.
thread_local constinit KeywordThreadState t_keyword_state{};

// Bumped by every start. Between two starts the game switched keywords with
// no hook in the way, so what a thread remembered from before may be wrong.
std::atomic<uint32_t> g_run{0};

// A shutdown that stops deferring switches the Layer off for the scene
// updates in progress: their queued disables land at the next keyword call
// (or when the update ends), not after the hooks are gone.
bool layer_on() {
    return g_settings.enabled.load(kRelaxed) && g_settings.fix_boss_vfx_keyword_thrash.load(kRelaxed) &&
           !deferring_stopped();
}

template <class Fn>
Fn slot(HookRow row) {
    return reinterpret_cast<Fn>(g_slots[row]);
}

// The material's engine object; null once the engine destroyed it. Callers
// check that the offset was reflected.
const void* native_of(const void* material) {
    const void* native = nullptr;
    std::memcpy(&native, static_cast<const char*>(material) + g_abi.cached_ptr_offset, sizeof native);
    return native;
}

KeywordKey key_of(const void* native_material, const void* keyword) {
    KeywordKey key{native_material, 0, 0};
    std::memcpy(&key.keyword_space, keyword, sizeof key.keyword_space);
    std::memcpy(&key.keyword_index, static_cast<const char*>(keyword) + kKeywordIndexOffset,
                sizeof key.keyword_index);
    return key;
}

bool same_key(const KeywordCacheEntry& e, const KeywordKey& k) {
    return e.native_material == k.native_material && e.keyword_space == k.keyword_space &&
           e.keyword_index == k.keyword_index;
}

KeywordKey key_of(const PendingDisable& p) { return key_of(p.native_material, p.keyword); }

bool same_key(const KeywordKey& a, const KeywordKey& b) {
    return a.native_material == b.native_material && a.keyword_space == b.keyword_space &&
           a.keyword_index == b.keyword_index;
}

// Cache index of the key, or -1; a hit counts as a use.
int lookup(KeywordThreadState& thread_state, const KeywordKey& key) {
    KeywordThreadState& st = thread_ref(thread_state);  // not re-derived per entry
    for (size_t i = 0; i < st.entry_count; ++i) {
        if (same_key(st.entries[i], key)) {
            st.entries[i].stamp = ++st.clock;
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Remembers the key's state; a full cache gives up its least recently used
// entry (lowest index among equal stamps). Returns whether the key was known.
bool record_keyword_state(KeywordThreadState& st, const KeywordKey& key, uint8_t state) {
    const int hit = lookup(st, key);
    if (hit >= 0) {
        st.entries[hit].state = state;
        return true;
    }
    size_t slot_index = 0;
    if (st.entry_count < kCacheEntries) {
        slot_index = st.entry_count++;
    } else {
        for (size_t i = 1; i < kCacheEntries; ++i)
            if (st.entries[i].stamp < st.entries[slot_index].stamp) slot_index = i;
    }
    st.entries[slot_index] = {key.native_material, key.keyword_space, key.keyword_index, state, ++st.clock};
    return false;
}

int find_pending(const KeywordThreadState& thread_state, const KeywordKey& key) {
    const KeywordThreadState& st = thread_ref(thread_state);  // not re-derived per entry
    for (size_t i = 0; i < st.pending_count; ++i)
        if (same_key(key_of(st.pending[i]), key)) return static_cast<int>(i);
    return -1;
}

// Removes the queued disable at `index`, keeping the order of the rest:
// disables must reach the engine in the order the game issued them.
PendingDisable take_pending(KeywordThreadState& st, size_t index) {
    const PendingDisable taken = st.pending[index];
    std::memmove(&st.pending[index], &st.pending[index + 1], (st.pending_count - index - 1) * sizeof(PendingDisable));
    st.pending_count -= 1;
    return taken;
}

// Hands a queued disable to the engine, unless the material's engine object
// is gone by now; the key counts as disabled either way.
void execute_pending(KeywordThreadState& st, PendingDisable p, const void* method, bool record) {
    const auto engine = slot<KeywordFn>(HookRow::Material_DisableKeyword);
    const bool alive = p.material != nullptr && (g_abi.cached_ptr_offset < 0 || native_of(p.material) != nullptr);
    if (alive && engine != nullptr) engine(p.material, p.keyword, method);
    if (record) record_keyword_state(st, key_of(p), kStateDisabled);
}

void drain_pending(KeywordThreadState& st, const void* method) {
    while (st.pending_count > 0) execute_pending(st, take_pending(st, 0), method, true);
}

void forget_all(KeywordThreadState& st) {
    st.entry_count = 0;
    st.pending_count = 0;
    st.update_depth = 0;
    st.clock = 0;
}

// The calling thread's state, as of the current start: a state last used by
// an earlier start lands its queued disables and forgets the rest.
KeywordThreadState& state() {
    KeywordThreadState& st = t_keyword_state;
    const uint32_t run = g_run.load(kRelaxed);
    if (st.run != run) [[unlikely]] {
        st.run = run;
        drain_pending(st, nullptr);
        forget_all(st);
    }
    return st;
}

// Leaves one scene update; true when it was the outermost, whose queue is
// now due. A scene torn down inside its own update has cleared the depth
// already.
bool leave_update_depth(KeywordThreadState& st) {
    if (st.update_depth <= 0) {
        st.update_depth = 0;
        return true;
    }
    return --st.update_depth == 0;
}

void leave_scene_update(KeywordThreadState& st) {
    if (leave_update_depth(st)) drain_pending(st, nullptr);
}

// One call of the game's GameScene.Update.
struct SceneUpdateCall {
    UpdateFn game;
    void* self;
    const void* method;
    KeywordThreadState* st;
};

void call_scene_update(void* context) {
    const SceneUpdateCall& c = *static_cast<const SceneUpdateCall*>(context);
    c.game(c.self, c.method);
}

void drain_pending_body(void* context) { drain_pending(*static_cast<KeywordThreadState*>(context), nullptr); }

// The game's update was left by an exception of any kind (see
// unwind_cleanup.h): keep the depth right and still run the queue; the
// exception itself goes on unchanged. The queue runs while that exception
// unwinds the thread, so an engine exception out of it would be a second one
// during unwinding, which the game's runtime may end the process for: it
// stops here, and what is left of the queue is dropped.
void unwind_scene_update(void* context) {
    KeywordThreadState& st = *static_cast<const SceneUpdateCall*>(context)->st;
    struct Leave {
        ~Leave() { leave_update(); }
    } presence;
    if (!leave_update_depth(st)) return;
    const uint32_t code = call_catching_exceptions(drain_pending_body, &st);
    if (code == 0) return;
    const uint32_t dropped = st.pending_count;
    st.pending_count = 0;
    PatchLog::Write("[WARN] Material.DisableKeyword raised 0x%08X while an aborted scene update was unwinding; "
                    "%u queued keyword disable(s) dropped",
                    static_cast<unsigned>(code), static_cast<unsigned>(dropped));
}

// The Layer is off: nothing may stay queued or remembered. Queued disables
// reach the engine first, so that a call passed through now lands after them,
// in the order the game made them; the cache goes, since the game may switch
// keywords unseen until the Layer is on again.
void settle_switched_off(KeywordThreadState& st) {
    if (st.pending_count > 0 && g_slots.ThisRun(HookRow::Material_DisableKeyword) != nullptr) drain_pending(st, nullptr);
    if (st.entry_count > 0 || st.pending_count > 0) forget_all(st);
}

// With the Layer on, a call is filtered when both arguments are present and
// the engine-object offset is known; otherwise it goes to the engine as is.
bool filterable(const void* material, const void* keyword) {
    return material != nullptr && keyword != nullptr && g_abi.cached_ptr_offset >= 0;
}

void disable_filtered(void* material, void* keyword, const void* method, KeywordFn engine) {
    const void* native = native_of(material);
    if (native == nullptr) return;  // the engine object is gone: nothing to switch
    KeywordThreadState& st = state();
    const KeywordKey key = key_of(native, keyword);
    const int hit = lookup(st, key);
    if (hit >= 0 && st.entries[hit].state == kStateDisabled) {
        stat_add(Stat::mat_kw_skipped);
        return;
    }
    if (st.update_depth > 0) {
        if (find_pending(st, key) >= 0) {
            stat_add(Stat::mat_kw_skipped);
            return;
        }
        if (st.pending_count == kPendingEntries) drain_pending(st, method);
        PendingDisable& p = st.pending[st.pending_count++];
        p.material = material;
        p.native_material = native;
        std::memcpy(p.keyword, keyword, kLocalKeywordSize);
        return;
    }
    engine(material, keyword, method);
    record_keyword_state(st, key, kStateDisabled);
}

void enable_filtered(void* material, void* keyword, const void* method, KeywordFn engine) {
    const void* native = native_of(material);
    if (native == nullptr) return;
    KeywordThreadState& st = state();
    const KeywordKey key = key_of(native, keyword);
    const int pending = find_pending(st, key);
    const int hit = lookup(st, key);
    // The queued disable never reaches the engine: this enable undoes it.
    if (pending >= 0) take_pending(st, static_cast<size_t>(pending));
    if (hit >= 0 && st.entries[hit].state == kStateEnabled) {
        if (pending >= 0) stat_add(Stat::mat_kw_skipped);
        stat_add(Stat::mat_kw_skipped_secondary);
        return;
    }
    engine(material, keyword, method);
    const bool known = record_keyword_state(st, key, kStateEnabled);
    if (pending >= 0 && known) stat_add(Stat::mat_kw_skipped);
}

// The three keyword detours read the switches once and branch: Layer on, a
// jump to the filter; Layer off, a thread-local test and a jump to the engine
// (or, when an earlier "on" left state on this thread, to settling it first).
// Neither path needs a register frame in the detour itself.
bool left_state_on_thread() {
    const KeywordThreadState& st = t_keyword_state;
    return st.entry_count != 0 || st.pending_count != 0;
}

// The Layer is off: what an earlier "on" left here lands first, so that the
// call passed on follows it in the game's order. The engine comes from the
// row's slot, so every argument stays in a register and the detour jumps here.
template <class Fn, HookRow Row, class... Args>
[[gnu::noinline]] void settle_then_pass(Args... args) {
    settle_switched_off(state());
    if (const auto engine = slot<Fn>(Row)) engine(args...);
}

[[gnu::noinline]] void disable_on(void* material, void* keyword, const void* method, KeywordFn engine) {
    if (filterable(material, keyword)) disable_filtered(material, keyword, method, engine);
    else engine(material, keyword, method);
}

[[gnu::noinline]] void enable_on(void* material, void* keyword, const void* method, KeywordFn engine) {
    if (filterable(material, keyword)) enable_filtered(material, keyword, method, engine);
    else engine(material, keyword, method);
}

[[gnu::noinline]] void set_keyword_on(void* material, void* keyword, uint8_t value, const void* method) {
    // Without the engine-object offset the Layer cannot filter, so the
    // game's own call goes through untouched rather than being rewritten.
    if (filterable(material, keyword)) {
        const auto disable = reinterpret_cast<KeywordFn>(g_slots.ThisRun(HookRow::Material_DisableKeyword));
        const auto enable = reinterpret_cast<KeywordFn>(g_slots.ThisRun(HookRow::Material_EnableKeyword));
        if (disable != nullptr && enable != nullptr) {
            if (value != 0) enable_filtered(material, keyword, nullptr, enable);
            else disable_filtered(material, keyword, nullptr, disable);
            return;
        }
    }
    if (const auto engine = slot<SetKeywordFn>(HookRow::Material_SetKeyword)) engine(material, keyword, value, method);
}

// A query while this thread has disables queued.
[[gnu::noinline]] uint8_t is_enabled_after_queue(void* material, void* keyword, const void* method,
                                                 IsKeywordEnabledFn engine) {
    KeywordThreadState& st = state();
    // The engine must see a queued disable of this key before it answers.
    if (material != nullptr && keyword != nullptr && st.pending_count > 0 &&
        g_slots.ThisRun(HookRow::Material_DisableKeyword) != nullptr && g_abi.cached_ptr_offset >= 0) {
        if (const void* native = native_of(material)) {
            const int pending = find_pending(st, key_of(native, keyword));
            if (pending >= 0) execute_pending(st, take_pending(st, static_cast<size_t>(pending)), nullptr, true);
        }
    }
    return engine(material, keyword, method);
}

// A shader change while this thread remembers or queues keyword switches.
[[gnu::noinline]] void set_shader_tracked(void* material, void* shader, const void* method, SetShaderFn engine) {
    KeywordThreadState& st = state();
    if (material == nullptr) {
        engine(material, shader, method);
        return;
    }
    const bool offset_known = g_abi.cached_ptr_offset >= 0;
    const void* native = offset_known ? native_of(material) : nullptr;
    if (st.pending_count > 0) {
        if (native == nullptr) {
            engine(material, shader, method);
            return;
        }
        // The old shader's keywords: queued disables land before the change.
        // Not recorded, since the entries of this material go next.
        for (size_t i = 0; i < st.pending_count;) {
            if (st.pending[i].native_material == native) execute_pending(st, take_pending(st, i), nullptr, false);
            else ++i;
        }
    } else if (st.entry_count == 0 || native == nullptr) {
        engine(material, shader, method);
        return;
    }
    // A new shader has its own keyword states: forget this material's.
    for (size_t i = 0; i < st.entry_count;) {
        if (st.entries[i].native_material == native) st.entries[i] = st.entries[--st.entry_count];
        else ++i;
    }
    engine(material, shader, method);
}

}  // namespace

void keyword_filter_new_run() { g_run.fetch_add(1, kRelaxed); }

void keyword_filter_settle_thread() { settle_switched_off(state()); }

void flush_pending_keywords() { drain_pending(state(), nullptr); }

void clear_keyword_state() { forget_all(state()); }

void GameScene_Update_Detour(void* self, const void* method) {
    const auto game = slot<UpdateFn>(HookRow::GameScene_Update);
    if (game == nullptr) return;  // never installed without one
    KeywordThreadState& st = state();
    if (layer_on()) {
        st.update_depth += 1;
        enter_update();
        SceneUpdateCall call{game, self, method, &st};
        call_with_unwind_cleanup(call_scene_update, unwind_scene_update, &call);
        leave_scene_update(st);
        leave_update();
        return;
    }
    settle_switched_off(st);
    game(self, method);
}

void Material_DisableKeyword_Detour(void* material, void* keyword, const void* method) {
    const auto engine = slot<KeywordFn>(HookRow::Material_DisableKeyword);
    if (engine == nullptr) return;
    if (layer_on()) return disable_on(material, keyword, method, engine);
    if (left_state_on_thread())
        return settle_then_pass<KeywordFn, HookRow::Material_DisableKeyword>(material, keyword, method);
    engine(material, keyword, method);
}

void Material_EnableKeyword_Detour(void* material, void* keyword, const void* method) {
    const auto engine = slot<KeywordFn>(HookRow::Material_EnableKeyword);
    if (engine == nullptr) return;
    if (layer_on()) return enable_on(material, keyword, method, engine);
    if (left_state_on_thread())
        return settle_then_pass<KeywordFn, HookRow::Material_EnableKeyword>(material, keyword, method);
    engine(material, keyword, method);
}

void Material_SetKeyword_Detour(void* material, void* keyword, uint8_t value, const void* method) {
    const auto engine = slot<SetKeywordFn>(HookRow::Material_SetKeyword);
    if (engine == nullptr) return;
    if (layer_on()) return set_keyword_on(material, keyword, value, method);
    if (left_state_on_thread())
        return settle_then_pass<SetKeywordFn, HookRow::Material_SetKeyword>(material, keyword, value, method);
    engine(material, keyword, value, method);
}

// A query with no disable queued on this thread, and a shader change with
// nothing queued or remembered (always so with the Layer off, once settled),
// go straight to the engine: a thread-local test and a jump. A state left by
// an earlier start is settled by the out-of-line paths, through state().
uint8_t Material_IsKeywordEnabled_Detour(void* material, void* keyword, const void* method) {
    const auto engine = slot<IsKeywordEnabledFn>(HookRow::Material_IsKeywordEnabled);
    if (engine == nullptr) return 0;
    if (t_keyword_state.pending_count == 0) return engine(material, keyword, method);
    return is_enabled_after_queue(material, keyword, method, engine);
}

void Material_set_shader_Detour(void* material, void* shader, const void* method) {
    const auto engine = slot<SetShaderFn>(HookRow::Material_set_shader);
    if (engine == nullptr) return;
    if (!left_state_on_thread()) return engine(material, shader, method);
    set_shader_tracked(material, shader, method, engine);
}
