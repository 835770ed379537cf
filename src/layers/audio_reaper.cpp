#include "layers/audio_reaper.h"

#include <cstring>

#include "log/log.h"
#include "config/settings.h"
#include "il2cpp/method_slots.h"
#include "il2cpp/il2cpp_api.h"
#include "layers/keyword_thrash.h"
#include "frame/patch_stats.h"

AudioTrackerLayout g_audio_tracker;
bool g_audio_tracker_reflected = false;
constinit std::atomic<uint64_t> g_audio_threads_reaped_lifetime{0};

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

using OnDestroyFn = void (*)(void* self, const void* method);
using EventSetFn = void (*)(void* event, const void* method);
// Thread.Join(int) returns a managed bool: only its low byte is defined.
using ThreadJoinFn = uint8_t (*)(void* thread, int32_t milliseconds, const void* method);
using DisposeFn = void (*)(void* self, const void* method);

constexpr int32_t kJoinTimeoutMs = 500;

// ---- inference over the runtime's field types ---------------------------

// One instance field as the inference sees it.
struct FieldView {
    int32_t offset;
    int32_t type_code;
    Il2CppClass* klass;  // of a class-typed field; null otherwise or unknown
};

// Calls `visit` with every instance field of `klass` that has a type.
template <class Visit>
void for_each_instance_field(const Il2CppApi& api, Il2CppClass* klass, Visit visit) {
    void* iterator = nullptr;
    while (Il2CppField* field = api.class_get_fields(klass, &iterator)) {
        // Without the flags export every field counts.
        if (api.field_get_flags && (api.field_get_flags(field) & kFieldAttributeStatic)) continue;
        Il2CppType* type = api.field_get_type(field);
        if (!type) continue;
        const int32_t code = api.type_get_type(type);
        visit(FieldView{api.FieldOffset(field), code, code == kTypeClass ? api.class_from_type(type) : nullptr});
    }
}

bool inside_game_assembly(const Il2CppApi& api, const void* address) {
    const auto value = reinterpret_cast<uintptr_t>(address);
    const auto base = reinterpret_cast<uintptr_t>(api.module_base);
    return base <= value && value - base < api.module_size;
}

// A possible inner object of class `inner` (held by tracker class `tracker`):
// it qualifies when exactly one of its class-typed fields has a class with a
// parameterless Dispose that is compiled code.
bool single_disposable(const Il2CppApi& api, Il2CppClass* inner, Il2CppClass* tracker, int32_t* disposable_offset,
                       void** dispose) {
    int accepted = 0;
    for_each_instance_field(api, inner, [&](const FieldView& h) {
        if (h.type_code != kTypeClass || !h.klass || h.klass == inner || h.klass == tracker) return;
        Il2CppMethod* method = api.class_get_method_from_name(h.klass, "Dispose", 0);
        void* address = MethodRecordAddress(method);
        if (!address) return;
        if (api.module_size != 0 && !inside_game_assembly(api, address) && !IsExecutableAddress(address)) return;
        ++accepted;
        *disposable_offset = h.offset;
        *dispose = address;
    });
    return accepted == 1;
}

// Whether the instance fields of class `k` make it a tracker; fills the
// offsets inside it.
bool tracker_class(const Il2CppApi& api, Il2CppClass* k, Il2CppClass* thread_class, Il2CppClass* event_class,
                   AudioTrackerLayout* layout) {
    int threads = 0, events = 0, flags = 0, inners = 0;
    int32_t thread = -1, event = -1, running = -1, inner = -1, disposable = -1;
    void* dispose = nullptr;
    for_each_instance_field(api, k, [&](const FieldView& g) {
        if (g.type_code == kTypeBoolean) {
            ++flags;
            running = g.offset;
            return;
        }
        if (g.type_code != kTypeClass) return;
        if (g.klass && g.klass == thread_class) {
            ++threads;
            thread = g.offset;
        } else if (g.klass && g.klass == event_class) {
            ++events;
            event = g.offset;
        } else if (g.klass && g.klass != k && api.class_get_method_from_name) {
            int32_t h_offset = -1;
            void* h_dispose = nullptr;
            if (single_disposable(api, g.klass, k, &h_offset, &h_dispose)) {
                ++inners;
                inner = g.offset;
                disposable = h_offset;
                dispose = h_dispose;
            }
        }
    });
    if (threads != 1 || events != 1 || flags != 1) return false;
    if (thread < 0 || event < 0 || running < 0) return false;
    if (thread == event || thread == running || event == running) return false;
    layout->thread_offset = thread;
    layout->event_offset = event;
    layout->running_offset = running;
    if (inners == 1) {
        layout->inner_offset = inner;
        layout->disposable_offset = disposable;
        layout->dispose_method = dispose;
    }
    return true;
}

// ---- the detour's object access -----------------------------------------

void* load_ref(void* object, int32_t offset) {
    void* value = nullptr;
    std::memcpy(&value, static_cast<char*>(object) + offset, sizeof value);
    return value;
}

void store_ref(void* object, int32_t offset, void* value) {
    std::memcpy(static_cast<char*>(object) + offset, &value, sizeof value);
}

// Disposes the tracker's inner resource and unlinks it; true when something
// was disposed.
bool dispose_inner(void* tracker) {
    const AudioTrackerLayout& l = g_audio_tracker;
    if (l.inner_offset < 0 || l.disposable_offset < 0 || !l.dispose_method) return false;
    void* inner = load_ref(tracker, l.inner_offset);
    if (!inner) return false;
    void* disposable = load_ref(inner, l.disposable_offset);
    if (!disposable) {
        store_ref(tracker, l.inner_offset, nullptr);
        return false;
    }
    reinterpret_cast<DisposeFn>(l.dispose_method)(disposable, nullptr);
    store_ref(inner, l.disposable_offset, nullptr);
    store_ref(tracker, l.inner_offset, nullptr);
    return true;
}

bool layout_usable(const AudioTrackerLayout& l) {
    if (l.tracker_offset < 0 || l.thread_offset < 0 || l.event_offset < 0 || l.running_offset < 0) return false;
    return l.thread_offset != l.event_offset && l.thread_offset != l.running_offset &&
           l.event_offset != l.running_offset;
}

void reap(void* scene) {
    const AudioTrackerLayout& l = g_audio_tracker;
    void* tracker = load_ref(scene, l.tracker_offset);
    if (!tracker) return;
    void* thread = load_ref(tracker, l.thread_offset);
    if (!thread) {
        // An earlier reap took the thread; a resource may still be attached.
        if (dispose_inner(tracker)) stat_add(Stat::audio_reap_handles);
        return;
    }
    void* event = load_ref(tracker, l.event_offset);
    static_cast<char*>(tracker)[l.running_offset] = 0;  // the thread's loop ends ...
    if (event) reinterpret_cast<EventSetFn>(g_methods.ManualResetEventSlim_Set)(event, nullptr);  // ... now
    const auto join = reinterpret_cast<ThreadJoinFn>(g_methods.Thread_Join);
    if (join(thread, kJoinTimeoutMs, nullptr) == 0) {
        // Still running, maybe still using its resource: leave it all be.
        PatchLog::Write(
            "[WARN] Layer 6: leaked GameScene audio clock thread did not exit within %dms; skipped inner dispose",
            kJoinTimeoutMs);
        return;
    }
    store_ref(tracker, l.thread_offset, nullptr);
    const bool disposed = dispose_inner(tracker);
    stat_add(Stat::audio_threads_reaped);
    if (g_audio_threads_reaped_lifetime.fetch_add(1, kRelaxed) == 0) {
        PatchLog::Write("[OK] Layer 6 active: cleanly stopped leaked GameScene audio clock thread (inner_disposed=%d)",
                        disposed ? 1 : 0);
    }
    if (disposed) stat_add(Stat::audio_reap_handles);
}

}  // namespace

bool infer_audio_tracker(const Il2CppApi& api, Il2CppClass* game_scene, Il2CppClass* thread_class,
                         Il2CppClass* event_class, AudioTrackerLayout* out) {
    *out = AudioTrackerLayout{};
    if (!game_scene || !thread_class || !event_class) return false;
    if (!api.class_get_fields || !api.field_get_type || !api.field_get_offset || !api.type_get_type ||
        !api.class_from_type) {
        return false;
    }
    int matches = 0;
    AudioTrackerLayout found;
    for_each_instance_field(api, game_scene, [&](const FieldView& f) {
        if (f.type_code != kTypeClass || !f.klass) return;
        if (f.klass == game_scene || f.klass == thread_class || f.klass == event_class) return;
        AudioTrackerLayout candidate;
        if (f.offset < 0 || !tracker_class(api, f.klass, thread_class, event_class, &candidate)) return;
        candidate.tracker_offset = f.offset;
        found = candidate;
        ++matches;
    });
    // Two trackers would be a guess, not a finding.
    if (matches != 1) return false;
    *out = found;
    return true;
}

void ResetAudioTracker() {
    g_audio_tracker = AudioTrackerLayout{};
    g_audio_tracker_reflected = false;
}

void ReflectAudioTracker(const Il2CppApi& api, Il2CppImage* game) {
    Il2CppImage* corlib = api.CorlibImage();
    if (!game || !corlib) {
        PatchLog::Write("[WARN] Game.dll or mscorlib.dll unavailable; Layer 6 safely disabled");
        return;
    }
    Il2CppClass* scene = api.FindClass(game, "qvapp.Game.Scenes", "GameScene");
    Il2CppClass* thread = api.FindClass(corlib, "System.Threading", "Thread");
    Il2CppClass* event = api.FindClass(corlib, "System.Threading", "ManualResetEventSlim");
    g_methods.ManualResetEventSlim_Set = api.FindMethodAddress(corlib, "System.Threading", "ManualResetEventSlim", "Set", 0);
    g_methods.Thread_Join = api.FindOverloadByFirstParam(corlib, "System.Threading", "Thread", "Join", 1, "System.Int32");
    AudioTrackerLayout layout;
    if (!g_methods.ManualResetEventSlim_Set || !g_methods.Thread_Join ||
        !infer_audio_tracker(api, scene, thread, event, &layout)) {
        PatchLog::Write("[WARN] Could not reflect GameScene audio clock tracker; Layer 6 safely disabled");
        return;
    }
    g_audio_tracker = layout;
    g_audio_tracker_reflected = true;
    PatchLog::Write(
        "[OK] Reflected GameScene audio clock tracker: field=+0x%X (thread=+0x%X, mre=+0x%X, running=+0x%X, "
        "inner=+0x%X/+0x%X) -> Layer 6 active",
        static_cast<unsigned>(layout.tracker_offset), static_cast<unsigned>(layout.thread_offset),
        static_cast<unsigned>(layout.event_offset), static_cast<unsigned>(layout.running_offset),
        static_cast<unsigned>(layout.inner_offset), static_cast<unsigned>(layout.disposable_offset));
}

void GameScene_OnDestroy_Detour(void* self, const void* method) {
    const auto game = reinterpret_cast<OnDestroyFn>(g_slots[HookRow::GameScene_OnDestroy]);
    if (game == nullptr) return;  // never installed without one
    // No keyword state survives a scene: queued disables land first.
    if (g_slots.ThisRun(HookRow::Material_DisableKeyword) != nullptr) flush_pending_keywords();
    clear_keyword_state();
    game(self, method);

    if (!g_settings.enabled.load(kRelaxed) || !g_settings.fix_audio_thread_leak.load(kRelaxed)) return;
    if (!g_audio_tracker_reflected || !self || !g_methods.ManualResetEventSlim_Set || !g_methods.Thread_Join) return;
    if (!layout_usable(g_audio_tracker)) return;
    reap(self);
}
