// Layer 4: mouse moves that pile up in menus. Right after the input system
// ran inside the game's input update, and only outside locked gameplay, every
// run of back-to-back mouse-position events of one device waiting in the
// game's input ring becomes one event: the last position, the summed
// movement and the newest time stamp. The game then handles one move instead
// of many per frame.
//
// Neither the event struct nor the ring is compiled in: their layouts are
// learnt from the runtime at start-up. When the ring's two cursors cannot be
// told apart by name, the write cursor is the one the game's first enqueue
// advances.
#pragma once

#include <atomic>
#include <cstdint>

struct Il2CppApi;
struct Il2CppClass;
struct Il2CppImage;
struct MethodShape;

// One element of the ring's array (the unboxed qvapp.Game.Input.InputEvent);
// offsets are relative to the element's start, -1 until reflected.
struct InputEventLayout {
    int32_t stride = 0;             // bytes per array element
    int32_t device_offset = -1;     // TargetDevice, compared as 8 raw bytes
    int32_t time_offset = -1;       // StopwatchTime, double
    int32_t type_offset = -1;       // EventType, int32 enum
    int32_t position_x_offset = -1; // Vector2Value.x, float
    int32_t position_y_offset = -1; // Vector2Value.y
    int32_t delta_x_offset = -1;    // DeltaVector2Value.x, float
    int32_t delta_y_offset = -1;    // DeltaVector2Value.y
    int32_t replayed_offset = -1;   // IsReplayed, one byte, non-zero = true
    int32_t mouse_position_type = -1;  // InputEventType.MousePosition
};

// Object offsets as the runtime reports them (object header included), -1
// until reflected.
struct RingBufferLayout {
    int32_t manager_field_offset = -1;  // InputManager.inputEventRingBuffer
    int32_t array_offset = -1;          // the ring's InputEvent[] field
    int32_t cursor_a_offset = -1;       // first int32 instance field
    int32_t cursor_b_offset = -1;       // second int32 instance field
    int32_t write_offset = -1;          // once known (by name or first enqueue)
    int32_t read_offset = -1;
};

// Written by the start-up thread before the hooks are enabled. The ring's
// write/read offsets may be completed later by the game's thread in the
// enqueue detour, which then sets g_ring_cursors_confirmed last (release).
extern InputEventLayout g_input_event_layout;
extern RingBufferLayout g_ring_layout;
// Both layouts reflected and valid. Only ever turns true within a run.
extern std::atomic<bool> g_input_layout_ready;
// write_offset and read_offset valid and distinct. Only ever turns true
// within a run.
extern std::atomic<bool> g_ring_cursors_confirmed;


// Back to "nothing reflected" at the start of each run, so a failed
// reflection never keeps an earlier run's layout.
void reset_input_layout();

// Learns both layouts from the runtime; `game_input` is the image holding
// qvapp.Game.Input. Uses g_abi's header sizes, so it runs after the ABI
// reflection. Each failure logs one "[WARN]" line and leaves the Layer off.
// True when the layouts are ready (the cursors may still await the first
// enqueue).
bool reflect_input_layout(const Il2CppApi& api, Il2CppImage* game_input);

// The ring class's array field and its two int32 cursors, in field order;
// the names tell the write and the read cursor apart when they contain
// "write" / "read". False (and every output -1) unless exactly one array of
// `element` and exactly two int32 instance fields exist.
bool infer_ring_buffer_fields(const Il2CppApi& api, Il2CppClass* ring, Il2CppClass* element,
                              RingBufferLayout& out);

// True when every field of `layout` lies inside its stride and the
// MousePosition value is known.
bool input_event_layout_fits(const InputEventLayout& layout);

// Merges each run of consecutive, not replayed mouse-position events of one
// device among the waiting elements [read, write) of a power-of-two ring
// into its first event, moving the later events down. A `window` >= 0 only
// merges events less than `window` after the run's first one (0.0 merges
// nothing). Moves `write` back by the number merged and returns that number;
// nothing is touched when it returns 0.
uint32_t coalesce_mouse_events(uint8_t* first, uint32_t capacity, int32_t read, int32_t& write,
                               const InputEventLayout& layout, double window);

// InputManager.OnInputSystemEvent with two parameters: counts the event for
// the frame monitor and confirms the ring's cursors on enqueue. Passes all
// four arguments on unchanged. The parameters' types are the game's: the
// detour is picked for their classes (null unless there are two). This one
// is the detour for two parameters in general registers.
void InputManager_OnInputSystemEvent_Detour(void* self, void* first, void* second, const void* method);
void* InputManager_OnInputSystemEvent_DetourFor(const MethodShape& shape);

// static InputSystem.Update(): runs the input system (timed for "[HITCH]"
// lines), then coalesces the waiting mouse moves in menus.
void InputSystem_Update_Detour(const void* method);
