#include "layers/menu_mouse.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "log/log.h"
#include "config/settings.h"
#include "unwind/unwind_cleanup.h"
#include "il2cpp/method_slots.h"
#include "il2cpp/abi.h"
#include "il2cpp/il2cpp_api.h"
#include "frame/clock.h"
#include "frame/frame_state.h"
#include "frame/patch_stats.h"

InputEventLayout g_input_event_layout;
RingBufferLayout g_ring_layout;
std::atomic<bool> g_input_layout_ready{false};
std::atomic<bool> g_ring_cursors_confirmed{false};

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

using InputSystemUpdateFn = void (*)(const void* method);

constexpr const char* kInputNs = "qvapp.Game.Input";
constexpr const char* kRingField = "inputEventRingBuffer";
constexpr const char* kMousePosition = "MousePosition";

// A ring larger than this is not the game's input queue.
constexpr uint32_t kMaxRingCapacity = 0x100000;

// Managed memory is read and written through memcpy: the reflected offsets
// carry no alignment promise.
template <class T>
T read_field(const void* base, int32_t offset) {
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(base) + offset, sizeof value);
    return value;
}

template <class T>
void write_field(void* base, int32_t offset, T value) {
    std::memcpy(static_cast<uint8_t*>(base) + offset, &value, sizeof value);
}

bool power_of_two(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

bool field_fits(int32_t offset, int32_t size, int32_t stride) {
    return offset >= 0 && static_cast<int64_t>(offset) + size <= stride;
}

// ---- The coalescing pass -----------------------------------------------------

bool is_mouse_move(const uint8_t* e, const InputEventLayout& l) {
    return read_field<int32_t>(e, l.type_offset) == l.mouse_position_type && read_field<uint8_t>(e, l.replayed_offset) == 0;
}

bool same_device(const uint8_t* a, const uint8_t* b, const InputEventLayout& l) {
    return std::memcmp(a + l.device_offset, b + l.device_offset, 8) == 0;
}

// `kept` absorbs `e`: the newest position and time, the summed movement.
void merge_into(uint8_t* kept, const uint8_t* e, const InputEventLayout& l) {
    write_field(kept, l.position_x_offset, read_field<float>(e, l.position_x_offset));
    write_field(kept, l.position_y_offset, read_field<float>(e, l.position_y_offset));
    write_field(kept, l.delta_x_offset, read_field<float>(kept, l.delta_x_offset) + read_field<float>(e, l.delta_x_offset));
    write_field(kept, l.delta_y_offset, read_field<float>(kept, l.delta_y_offset) + read_field<float>(e, l.delta_y_offset));
    write_field(kept, l.time_offset, read_field<double>(e, l.time_offset));
}

// ---- Reflection ----------------------------------------------------------------

// The offset of a value type's field inside the unboxed value: the runtime
// reports it as in a boxed object. A missing field ends up negative.
int32_t unboxed_offset(const Il2CppApi& api, Il2CppField* field, int32_t header) {
    return api.FieldOffset(field) - header;
}

int32_t combined_offset(int32_t outer, int32_t inner) {
    if (outer < 0 || inner < 0) return -1;
    const int64_t sum = static_cast<int64_t>(outer) + inner;
    return sum <= INT32_MAX ? static_cast<int32_t>(sum) : -1;
}

unsigned hex(int32_t value) { return static_cast<unsigned>(value); }

// The InputEvent half of the reflection; false after its "[WARN]" line.
bool reflect_event_layout(const Il2CppApi& api, Il2CppClass* event, int32_t header, InputEventLayout& l) {
    Il2CppField* device = api.FindField(event, "TargetDevice");
    Il2CppField* time = api.FindField(event, "StopwatchTime");
    Il2CppField* type = api.FindField(event, "EventType");
    Il2CppField* position = api.FindField(event, "Vector2Value");
    Il2CppField* delta = api.FindField(event, "DeltaVector2Value");
    Il2CppField* replayed = api.FindField(event, "IsReplayed");
    const int32_t raw_size = api.ValueSize(event);
    l.stride = raw_size > 0 ? raw_size : 0;

    Il2CppClass* vector2 = api.FieldClass(position);
    const int32_t x = vector2 ? api.FieldOffsetByName(vector2, "x") - header : -1;
    const int32_t y = vector2 ? api.FieldOffsetByName(vector2, "y") - header : -1;

    int32_t mouse_position = -1;
    if (api.StaticLiteralInt32(api.FieldClass(type), kMousePosition, &mouse_position)) {
        l.mouse_position_type = mouse_position;
        PatchLog::Write("[OK] Reflected enum InputEventType.%s = %d", kMousePosition, mouse_position);
    }

    l.device_offset = unboxed_offset(api, device, header);
    l.time_offset = unboxed_offset(api, time, header);
    l.type_offset = unboxed_offset(api, type, header);
    l.replayed_offset = unboxed_offset(api, replayed, header);
    const int32_t position_at = unboxed_offset(api, position, header);
    const int32_t delta_at = unboxed_offset(api, delta, header);
    l.position_x_offset = combined_offset(position_at, x);
    l.position_y_offset = combined_offset(position_at, y);
    l.delta_x_offset = combined_offset(delta_at, x);
    l.delta_y_offset = combined_offset(delta_at, y);

    PatchLog::Write(
        "[INFO] Reflected InputEvent layout: stride=%u (dev=0x%X, time=0x%X, type=0x%X, pos=(0x%X,0x%X), "
        "delta=(0x%X,0x%X), replayed=0x%X)",
        hex(l.stride), hex(l.device_offset), hex(l.time_offset), hex(l.type_offset), hex(l.position_x_offset),
        hex(l.position_y_offset), hex(l.delta_x_offset), hex(l.delta_y_offset), hex(l.replayed_offset));

    if (!input_event_layout_fits(l)) {
        PatchLog::Write(
            "[WARN] Dynamic InputEvent layout incomplete; Layer 4 safely disabled (other layers unaffected)");
        return false;
    }
    return true;
}

// ---- Detour helpers ------------------------------------------------------------

// The ring whose cursors the next enqueue should reveal, or null when there
// is nothing left to learn.
void* ring_to_watch(void* manager) {
    if (!g_input_layout_ready.load(std::memory_order_acquire)) return nullptr;
    if (g_ring_cursors_confirmed.load(std::memory_order_acquire)) return nullptr;
    const int32_t field = g_ring_layout.manager_field_offset;
    if (manager == nullptr || field < 0) return nullptr;
    return read_field<void*>(manager, field);
}

// An enqueue advances the write cursor only: if exactly one candidate moved,
// that one is it. Otherwise wait for a clearer event.
[[gnu::cold, gnu::noinline]] void confirm_cursors(void* ring, int32_t a_before, int32_t b_before) {
    RingBufferLayout& r = g_ring_layout;
    const bool a_moved = read_field<int32_t>(ring, r.cursor_a_offset) != a_before;
    const bool b_moved = read_field<int32_t>(ring, r.cursor_b_offset) != b_before;
    if (a_moved == b_moved) return;
    r.write_offset = a_moved ? r.cursor_a_offset : r.cursor_b_offset;
    r.read_offset = a_moved ? r.cursor_b_offset : r.cursor_a_offset;
    g_ring_cursors_confirmed.store(true, std::memory_order_release);
    PatchLog::Write("[OK] RingBuffer cursors dynamically confirmed on enqueue: array=+0x%X, write=+0x%X, read=+0x%X "
                    "-> Layer 4 active",
                    hex(r.array_offset), hex(r.write_offset), hex(r.read_offset));
}

// One call of the game's event handler, with the depth before it. The depth
// comes first so that the clean-up need not know the parameters' shape.
struct EventDepthSaved {
    int32_t depth;
};

template <class First, class Second>
struct EventCall : EventDepthSaved {
    void (*trampoline)(void* self, First first, Second second, const void* method);
    void* self;
    First first;
    Second second;
    const void* method;

    static void call_game_handler(void* context) {
        const EventCall& c = *static_cast<const EventCall*>(context);
        c.trampoline(c.self, c.first, c.second, c.method);
    }
};

// Also when the game's handler is left by an exception of any kind.
void restore_event_depth(void* context) { t_input_event_depth = static_cast<const EventDepthSaved*>(context)->depth; }

// After the input system delivered this frame's events: compact the mouse
// moves waiting in the current manager's ring, in menus only.
void coalesce_waiting_events() {
    if (!g_settings.enabled.load(kRelaxed) || !g_settings.coalesce_menu_mouse.load(kRelaxed)) return;
    const FrameThreadState& st = t_frame_state;
    if (st.input_update_depth <= 0) return;
    if (!g_input_layout_ready.load(std::memory_order_acquire)) return;
    if (!g_ring_cursors_confirmed.load(std::memory_order_acquire)) return;
    void* const manager = st.current_input_manager;
    const RingBufferLayout r = g_ring_layout;  // after the flags: the cursors may have been learnt late
    const int32_t array_header = g_abi.array_header_size;
    if (manager == nullptr || r.manager_field_offset < 0 || array_header < 0) return;
    // Locked gameplay reads every move; its ring stays as the game filled it.
    if (is_gameplay_locked()) return;

    void* const ring = read_field<void*>(manager, r.manager_field_offset);
    if (ring == nullptr) return;
    auto* const array = read_field<Il2CppArray*>(ring, r.array_offset);
    if (array == nullptr) return;
    const uint32_t capacity = g_il2cpp.ArrayLength(array);
    if (capacity < 2 || capacity > kMaxRingCapacity || !power_of_two(capacity)) return;

    const int32_t read = read_field<int32_t>(ring, r.read_offset);
    int32_t write = read_field<int32_t>(ring, r.write_offset);
    uint8_t* const first = reinterpret_cast<uint8_t*>(array) + array_header;
    const uint32_t merged = coalesce_mouse_events(first, capacity, read, write, g_input_event_layout, -1.0);
    if (merged == 0) return;
    write_field(ring, r.write_offset, write);
    stat_add(Stat::menu_coalesced, merged);
}

}  // namespace

void reset_input_layout() {
    g_input_layout_ready.store(false, kRelaxed);
    g_ring_cursors_confirmed.store(false, kRelaxed);
    g_input_event_layout = InputEventLayout{};
    g_ring_layout = RingBufferLayout{};
}

bool input_event_layout_fits(const InputEventLayout& l) {
    const int32_t s = l.stride;
    return s > 0 && l.mouse_position_type >= 0 && field_fits(l.device_offset, 8, s) &&
           field_fits(l.time_offset, 8, s) && field_fits(l.type_offset, 4, s) &&
           field_fits(l.position_x_offset, 4, s) && field_fits(l.position_y_offset, 4, s) &&
           field_fits(l.delta_x_offset, 4, s) && field_fits(l.delta_y_offset, 4, s) &&
           field_fits(l.replayed_offset, 1, s);
}

uint32_t coalesce_mouse_events(uint8_t* first, uint32_t capacity, int32_t read, int32_t& write,
                               const InputEventLayout& l, double window) {
    if (first == nullptr || !input_event_layout_fits(l)) return 0;
    if (capacity <= 1 || !power_of_two(capacity) || window == 0.0) return 0;
    const uint32_t mask = capacity - 1;
    const uint32_t start = static_cast<uint32_t>(read) & mask;
    const uint32_t waiting = ((static_cast<uint32_t>(write) & mask) - start) & mask;
    if (waiting <= 1) return 0;

    const size_t stride = static_cast<size_t>(l.stride);
    auto slot = [&](uint32_t index) { return first + static_cast<size_t>(index & mask) * stride; };
    uint32_t kept = 0;
    uint32_t merged = 0;
    double last_time = 0.0;  // time of the last kept event as it was kept
    for (uint32_t i = 0; i < waiting; ++i) {
        uint8_t* const e = slot(start + i);
        if (kept > 0 && is_mouse_move(e, l)) {
            uint8_t* const k = slot(start + kept - 1);
            const double age = read_field<double>(e, l.time_offset) - last_time;
            if (is_mouse_move(k, l) && same_device(k, e, l) && (window < 0.0 || (age >= 0.0 && age < window))) {
                merge_into(k, e, l);
                ++merged;
                continue;
            }
        }
        uint8_t* const to = slot(start + kept);
        if (to != e) std::memcpy(to, e, stride);  // down over merged slots
        ++kept;
        last_time = read_field<double>(e, l.time_offset);
    }
    if (merged == 0) return 0;
    write = static_cast<int32_t>((start + kept) & mask);
    return merged;
}

bool infer_ring_buffer_fields(const Il2CppApi& api, Il2CppClass* ring, Il2CppClass* element,
                              RingBufferLayout& out) {
    auto clear = [&] {
        out.array_offset = out.cursor_a_offset = out.cursor_b_offset = out.write_offset = out.read_offset = -1;
    };
    clear();
    if (!api.class_get_fields || !api.field_get_type || !api.field_get_offset || !api.type_get_type) return false;
    if (ring == nullptr) return false;

    int arrays = 0;
    int cursors = 0;
    void* iterator = nullptr;
    while (Il2CppField* field = api.class_get_fields(ring, &iterator)) {
        if (api.field_get_flags && (api.field_get_flags(field) & kFieldAttributeStatic) != 0) continue;
        Il2CppType* type = api.field_get_type(field);
        if (type == nullptr) continue;
        const int32_t kind = api.type_get_type(type);
        if (kind == kTypeSzArray) {
            // An array the runtime says holds something else is not the queue.
            if (api.type_get_class_or_element_class) {
                Il2CppClass* held = api.type_get_class_or_element_class(type);
                if (held != nullptr && held != element) continue;
            }
            ++arrays;
            out.array_offset = api.FieldOffset(field);
        } else if (kind == kTypeInt32) {
            const int32_t offset = api.FieldOffset(field);
            if (cursors == 0) out.cursor_a_offset = offset;
            else if (cursors == 1) out.cursor_b_offset = offset;
            ++cursors;
            const char* name = api.field_get_name ? api.field_get_name(field) : nullptr;
            if (name == nullptr) continue;
            if (ContainsNoCase(name, "write")) out.write_offset = offset;
            else if (ContainsNoCase(name, "read")) out.read_offset = offset;
        }
    }
    if (arrays != 1 || cursors != 2) {
        clear();
        return false;
    }
    return out.array_offset >= 0 && out.cursor_a_offset >= 0 && out.cursor_b_offset >= 0 &&
           out.cursor_a_offset != out.cursor_b_offset;
}

bool reflect_input_layout(const Il2CppApi& api, Il2CppImage* game_input) {
    const int32_t header = g_abi.object_header_size;
    if (header < 1 || g_abi.array_header_size < 1) {
        PatchLog::Write("[WARN] IL2CPP header sizes unavailable; Layer 4 coalescing disabled");
        return false;
    }
    Il2CppClass* manager = api.FindClass(game_input, kInputNs, "InputManager");
    Il2CppClass* event = api.FindClass(game_input, kInputNs, "InputEvent");
    if (manager == nullptr || event == nullptr) {
        PatchLog::Write("[WARN] Could not inspect InputManager/InputEvent classes; Layer 4 disabled");
        return false;
    }
    RingBufferLayout ring;
    Il2CppField* ring_field = api.FindField(manager, kRingField);
    ring.manager_field_offset = api.FieldOffset(ring_field);
    Il2CppClass* ring_class = api.FieldClass(ring_field);
    // An offset inside the object header cannot be an instance field.
    if (ring.manager_field_offset < header || ring_class == nullptr) {
        PatchLog::Write("[WARN] Could not inspect %s field; Layer 4 disabled", kRingField);
        return false;
    }
    InputEventLayout layout;
    if (!reflect_event_layout(api, event, header, layout)) return false;
    if (!infer_ring_buffer_fields(api, ring_class, event, ring)) {
        PatchLog::Write("[WARN] Could not reflect RingBuffer<InputEvent> fields; Layer 4 safely disabled");
        return false;
    }

    g_input_event_layout = layout;
    g_ring_layout = ring;
    g_input_layout_ready.store(true, std::memory_order_release);
    if (ring.write_offset >= 0 && ring.read_offset >= 0 && ring.write_offset != ring.read_offset) {
        g_ring_cursors_confirmed.store(true, std::memory_order_release);
        PatchLog::Write("[OK] Reflected RingBuffer layout: field=+0x%X, array=+0x%X, write=+0x%X, read=+0x%X -> "
                        "Layer 4 active",
                        hex(ring.manager_field_offset), hex(ring.array_offset), hex(ring.write_offset),
                        hex(ring.read_offset));
    } else {
        PatchLog::Write("[INFO] Reflected RingBuffer structure (field=+0x%X, array=+0x%X, cursors=+0x%X/+0x%X); "
                        "will auto-confirm write/read cursors on first input enqueue",
                        hex(ring.manager_field_offset), hex(ring.array_offset), hex(ring.cursor_a_offset),
                        hex(ring.cursor_b_offset));
    }
    return true;
}

namespace {

// The ring cursors as they were before the game's handler ran.
struct CursorWatch {
    void* ring = nullptr;
    int32_t a = 0;
    int32_t b = 0;
};

CursorWatch begin_event(void* self) {
    if (g_settings.log_hitch_ms.load(kRelaxed) > 0) t_frame_state.frame_input_events += 1;
    CursorWatch watch;
    watch.ring = ring_to_watch(self);
    if (watch.ring != nullptr) {
        watch.a = read_field<int32_t>(watch.ring, g_ring_layout.cursor_a_offset);
        watch.b = read_field<int32_t>(watch.ring, g_ring_layout.cursor_b_offset);
    }
    return watch;
}

// One detour per shape of the game's two parameters, each passing them on in
// the registers they arrived in.
template <class First, class Second>
void OnInputSystemEvent(void* self, First first, Second second, const void* method) {
    using Fn = void (*)(void* self, First first, Second second, const void* method);
    const auto trampoline = reinterpret_cast<Fn>(g_slots[HookRow::InputManager_OnInputSystemEvent]);
    if (trampoline == nullptr) return;  // never installed without one
    if (!g_settings.enabled.load(kRelaxed)) {
        trampoline(self, first, second, method);
        return;
    }
    const CursorWatch watch = begin_event(self);
    EventCall<First, Second> call{{t_input_event_depth}, trampoline, self, first, second, method};
    t_input_event_depth = call.depth + 1;
    call_with_unwind_cleanup(EventCall<First, Second>::call_game_handler, restore_event_depth, &call);
    t_input_event_depth = call.depth;
    if (watch.ring != nullptr) confirm_cursors(watch.ring, watch.a, watch.b);
}

}  // namespace

void InputManager_OnInputSystemEvent_Detour(void* self, void* first, void* second, const void* method) {
    OnInputSystemEvent<void*, void*>(self, first, second, method);
}

void* InputManager_OnInputSystemEvent_DetourFor(const MethodShape& shape) {
    if (shape.param_count != 2) return nullptr;
    return WithValueType(shape.params[0], [&]<class First>() {
        return WithValueType(shape.params[1], [&]<class Second>() {
            if constexpr (std::is_same_v<First, void*> && std::is_same_v<Second, void*>)
                return reinterpret_cast<void*>(&InputManager_OnInputSystemEvent_Detour);
            else
                return reinterpret_cast<void*>(&OnInputSystemEvent<First, Second>);
        });
    });
}

void InputSystem_Update_Detour(const void* method) {
    const auto trampoline = reinterpret_cast<InputSystemUpdateFn>(g_slots[HookRow::InputSystem_Update]);
    if (trampoline == nullptr) return;
    // Timed for the next "[HITCH]" line, whether or not the Layer is on.
    if (g_settings.log_hitch_ms.load(kRelaxed) > 0) {
        const int64_t t0 = PerfCounter();
        trampoline(method);
        const int64_t t1 = PerfCounter();
        t_frame_state.frame_input_system_ticks += t1 - t0;
    } else {
        trampoline(method);
    }
    coalesce_waiting_events();
}
