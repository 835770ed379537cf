// Layer 4: the coalescing pass over a ring of packed events, then the two
// detours driven through the real frame monitor, with a fake input system
// that hands events to the game's enqueue handler, which writes them into a
// ring laid out like a managed object.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "log/log.h"
#include "config/settings.h"
#include "fake_game.h"
#include "il2cpp/method_slots.h"
#include "il2cpp/abi.h"
#include "il2cpp/il2cpp_api.h"
#include "frame/frame_state.h"
#include "layers/menu_mouse.h"
#include "frame/patch_stats.h"
#include "packed_input_layout.h"
#include "stats_reset.h"

namespace {

// Merging hinges on this number matching the layout's mouse_position_type: the case below that
// sets that field to -1 expects nothing to merge. kKey only has to be a different type.
constexpr int32_t kMove = 7;  // the layout's MousePosition
constexpr int32_t kKey = 2;

// The unpacked form of an event, used to write inputs and expected results. The defaulted ==
// compares floats exactly, so the deltas in the cases are values such as 0.5 and 1.5 whose sums
// have no rounding error.
struct Ev {
    int32_t type;
    bool replayed;
    uint64_t device;
    float x, y, dx, dy;
    double time;
    bool operator==(const Ev&) const = default;
};

Ev Move(uint64_t device, float x, float y, float dx, float dy, double time) {
    return {kMove, false, device, x, y, dx, dy, time};
}
// The flag is the point here; the delta is fixed at 1,1 because no case expects it to be added to
// anything.
Ev Replayed(uint64_t device, float x, float y, double time) { return {kMove, true, device, x, y, 1, 1, time}; }
// Uses device 1, the same as the moves around it, so that in a mixed run it is the type and not
// the device that ends the merging.
Ev Key(double time) { return {kKey, false, 1, 0, 0, 0, 0, time}; }

// gtest finds this by argument-dependent lookup and prints events readably when a comparison
// fails, so it has to stay in the namespace of Ev.
std::ostream& operator<<(std::ostream& out, const Ev& e) {
    return out << (e.type == kMove ? (e.replayed ? "replayed" : "move") : "other") << "{dev " << e.device << " pos "
               << e.x << "," << e.y << " delta " << e.dx << "," << e.dy << " t " << e.time << "}";
}

// Copies with memcpy because packed fields can sit at unaligned offsets, where a write through a
// cast pointer would be undefined. The type T sets how many bytes are written, so callers name it
// wherever the argument's own type has another width.
template <class T>
void Put(uint8_t* at, int32_t offset, T value) {
    std::memcpy(at + offset, &value, sizeof value);
}
template <class T>
T Get(const uint8_t* at, int32_t offset) {
    T value;
    std::memcpy(&value, at + offset, sizeof value);
    return value;
}

// Writes one whole element, so `at` must have room for l.stride bytes. The fill comes first and
// the fields overwrite their part of it; whatever stays 0xA5 is covered by no field.
void Encode(const InputEventLayout& l, const Ev& e, uint8_t* at) {
    std::memset(at, 0xA5, static_cast<size_t>(l.stride));  // padding the pass must carry along
    // The conditional yields an int; without the explicit uint8_t four bytes would be written over
    // the neighbours of a one-byte flag.
    Put<uint8_t>(at, l.replayed_offset, e.replayed ? 1 : 0);
    Put(at, l.type_offset, e.type);
    Put(at, l.device_offset, e.device);
    Put(at, l.time_offset, e.time);
    Put(at, l.position_x_offset, e.x);
    Put(at, l.position_y_offset, e.y);
    Put(at, l.delta_x_offset, e.dx);
    Put(at, l.delta_y_offset, e.dy);
}

// The initialisers follow the member order of Ev, not the order of the fields in memory. Padding
// is dropped, so a test that cares about it has to compare raw bytes instead.
Ev Decode(const InputEventLayout& l, const uint8_t* at) {
    return {Get<int32_t>(at, l.type_offset),  Get<uint8_t>(at, l.replayed_offset) != 0,
            Get<uint64_t>(at, l.device_offset), Get<float>(at, l.position_x_offset),
            Get<float>(at, l.position_y_offset), Get<float>(at, l.delta_x_offset),
            Get<float>(at, l.delta_y_offset),   Get<double>(at, l.time_offset)};
}

// The elements of a ring on their own: `events` wait from `read` on.
struct Ring {
    InputEventLayout layout = PackedInputEventLayout();
    // Must be a power of two for the index masks here to work. Equal cursors mean empty, so at
    // most capacity - 1 events can wait.
    uint32_t capacity;
    int32_t read;
    int32_t write;
    std::vector<uint8_t> bytes;

    // Lays the events out from read_at, wrapping at the end. With capacity 8, read 6 and six
    // events they land in slots 6, 7, 0, 1, 2, 3 and write becomes 12 & 7 = 4. `read` is stored as
    // given, even beyond the capacity, while `write` is reduced. Unused slots keep 0xEE, which
    // differs from the 0xA5 padding of encoded events. The literal 38 has to equal layout.stride,
    // since Slot steps by the stride.
    Ring(uint32_t cap, int32_t read_at, const std::vector<Ev>& events)
        : capacity(cap), read(read_at), bytes(size_t(cap) * 38, 0xEE) {
        const uint32_t mask = cap - 1;
        uint32_t i = uint32_t(read_at);
        for (const Ev& e : events) Encode(layout, e, Slot(i++ & mask));
        write = int32_t(i & mask);
    }
    uint8_t* Slot(uint32_t index) { return bytes.data() + size_t(index) * size_t(layout.stride); }
    // Decodes from read up to write without moving either cursor. Both are masked before they are
    // compared; with an unreduced read of 30 in a ring of 8 the walk starts at slot 6.
    std::vector<Ev> Waiting() {
        std::vector<Ev> out;
        const uint32_t mask = capacity - 1;
        for (uint32_t i = uint32_t(read) & mask; i != (uint32_t(write) & mask); i = (i + 1) & mask)
            out.push_back(Decode(layout, Slot(i)));
        return out;
    }
    // The default window of -1 sets no time limit, unlike 0, which merges nothing. The pass
    // updates `write` in place and returns how many events it removed.
    uint32_t Coalesce(double window = -1.0) {
        return coalesce_mouse_events(bytes.data(), capacity, read, write, layout, window);
    }
};

// In each row `merged` is the number of events minus the number expected, because a merge turns
// two waiting events into one.
struct CoalesceCase {
    const char* name;
    uint32_t capacity;
    int32_t read;
    std::vector<Ev> events;
    std::vector<Ev> expected;
    uint32_t merged;
};

// A merged move takes position and time from the last event of its run and the sum of all deltas.
// For a, b, c that is position 13,15, time 0.3 and delta 1 + 0.5 + 2 = 3.5 by 1 + 2 - 1 = 2, which
// is `abc`.
TEST(CoalesceMouseEvents, RunsOfOneDevicesMovesBecomeOneEvent) {
    const Ev a = Move(1, 10, 10, 1, 1, 0.1), b = Move(1, 11, 12, 0.5f, 2, 0.2), c = Move(1, 13, 15, 2, -1, 0.3);
    const Ev abc = Move(1, 13, 15, 3.5f, 2, 0.3);
    const Ev pen = Move(2, 50, 50, 4, 4, 0.25);
    // In the 16-slot row the eight events fill slots 3 to 10. The runs a+b, a+c and pen+pen each
    // become one event, so five remain in slots 3 to 7 and write drops from 11 to 8. The full-ring
    // row holds three events in four slots, the most that equal-means-empty cursors allow.
    const CoalesceCase cases[] = {
        {"three moves", 8, 0, {a, b, c}, {abc}, 2},
        {"another event type ends the run", 8, 0, {a, Key(0.15), b}, {a, Key(0.15), b}, 0},
        {"another device ends the run", 8, 0, {a, pen, b}, {a, pen, b}, 0},
        {"a replayed move is never merged into", 8, 0, {Replayed(1, 9, 9, 0.05), a}, {Replayed(1, 9, 9, 0.05), a}, 0},
        {"a replayed move is never merged", 8, 0, {a, Replayed(1, 9, 9, 0.15), b},
         {a, Replayed(1, 9, 9, 0.15), b}, 0},
        {"each run collapses, the rest moves down in order", 16, 3,
         {Key(0.0), a, b, Key(0.21), a, c, pen, pen},
         {Key(0.0), Move(1, 11, 12, 1.5f, 3, 0.2), Key(0.21), Move(1, 13, 15, 3, 0, 0.3),
          Move(2, 50, 50, 8, 8, 0.25)},
         3},
        {"waiting events wrap around the array end", 8, 6, {a, b, c, Key(0.4), a, b},
         {abc, Key(0.4), Move(1, 11, 12, 1.5f, 3, 0.2)}, 3},
        {"cursors not reduced by the mask", 8, 6 + 8 * 3, {a, b, Key(0.4), c}, {Move(1, 11, 12, 1.5f, 3, 0.2),
                                                                                  Key(0.4), c}, 1},
        {"a full ring", 4, 1, {a, b, c}, {abc}, 2},
        {"one waiting event", 8, 5, {a}, {a}, 0},
        {"nothing waiting", 8, 5, {}, {}, 0},
    };
    for (const CoalesceCase& c_ : cases) {
        SCOPED_TRACE(c_.name);
        Ring ring(c_.capacity, c_.read, c_.events);
        // Taken after the ring is filled and before the pass, so the byte comparisons below cover
        // padding and unused slots as well as fields.
        const std::vector<uint8_t> before = ring.bytes;
        const int32_t old_write = ring.write;
        EXPECT_EQ(ring.Coalesce(), c_.merged);
        EXPECT_EQ(ring.Waiting(), c_.expected);
        const uint32_t mask = c_.capacity - 1;
        // The read cursor stays put and write ends right after the survivors, reduced by the mask.
        // With read 30, capacity 8 and three survivors it is 33 & 7 = 1.
        EXPECT_EQ(uint32_t(ring.write), (uint32_t(ring.read) + c_.expected.size()) & mask);
        if (c_.merged == 0) {
            EXPECT_EQ(ring.write, old_write);
            EXPECT_EQ(ring.bytes, before) << "nothing may change when nothing merged";
        }
        // Slots that held no waiting event are never written.
        for (uint32_t i = 0; i < c_.capacity; ++i) {
            // Distance of slot i from the read cursor, counted around the ring in unsigned
            // arithmetic. With capacity 8 and read 6, slot 1 gives (1 - 6) & 7 = 3, a waiting
            // event if there are more than three; slot 4 gives 6, which is outside when six events
            // wait.
            const uint32_t from_read = (i - (uint32_t(c_.read) & mask)) & mask;
            // Slots that did hold an event are skipped even if they were freed by merging; their
            // leftover bytes are not part of what is checked.
            if (from_read < c_.events.size()) continue;
            EXPECT_EQ(std::memcmp(ring.Slot(i), before.data() + i * 38, 38), 0) << "slot " << i;
        }
    }
}

// The merged event keeps its own padding bytes: only the named fields change.
TEST(CoalesceMouseEvents, MergingWritesOnlyTheMovedFields) {
    Ring ring(8, 0, {Move(1, 1, 1, 1, 1, 0.1), Move(1, 2, 2, 1, 1, 0.2)});
    ring.Slot(0)[37] = 0x11;  // a byte of the first event no field covers
    // A different value from the first event's, so copying the whole second element over the first
    // would show up as 0x22 in slot 0.
    ring.Slot(1)[37] = 0x22;
    ASSERT_EQ(ring.Coalesce(), 1u);
    EXPECT_EQ(ring.Slot(0)[37], 0x11);
}

// A window limits a run to the moves within it of the run's first event.
TEST(CoalesceMouseEvents, WindowCountsFromTheRunsFirstEvent) {
    struct Case {
        const char* name;
        double window;
        std::vector<double> times;
        std::vector<double> kept_times;  // time stamps left, in order
    };
    // With window 0.01 and times 0, 0.006, 0.012 the second move joins the first and the result
    // carries 0.006. The third is 0.012 away from the run's start, so it stays separate although
    // it is only 0.006 from the merged time. A zero window keeps even moves with equal times
    // apart, and a time earlier than the run's first also ends the run.
    const Case cases[] = {
        {"zero window merges nothing", 0.0, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}},
        {"within the window", 0.01, {0.0, 0.005, 0.009}, {0.009}},
        // The merged event's newer time does not move the window along.
        {"measured from the first, not the last merged", 0.01, {0.0, 0.006, 0.012}, {0.006, 0.012}},
        {"a later run starts its own window", 0.01, {0.0, 0.02, 0.025}, {0.0, 0.025}},
        {"time running backwards", 0.01, {0.5, 0.4}, {0.5, 0.4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Ev> events;
        for (double t : c.times) events.push_back(Move(1, 1, 1, 1, 1, t));
        Ring ring(8, 0, events);
        // All moves share one device and type, so only the window can split them, and the
        // difference in counts is the number merged.
        EXPECT_EQ(ring.Coalesce(c.window), c.times.size() - c.kept_times.size());
        std::vector<double> kept;
        for (const Ev& e : ring.Waiting()) kept.push_back(e.time);
        EXPECT_EQ(kept, c.kept_times);
    }
}

// Three mergeable moves are offered in every row, so a pass that did not reject the bad input
// would return 2 or damage the bytes.
TEST(CoalesceMouseEvents, UnusableRingOrLayoutChangesNothing) {
    struct Case {
        const char* name;
        // Only the value handed to the pass; the ring itself is built with 8 slots in every row,
        // so the buffer stays large enough.
        uint32_t capacity;
        void (*spoil)(InputEventLayout&);
        bool null_elements;
    };
    auto keep = [](InputEventLayout&) {};
    // The offsets miss the end of the element by as little as possible. With stride 38 a float at
    // 35 ends at 39 and an 8-byte device at 31 also ends at 39, each one byte too far; the
    // one-byte flag at 38 starts just past the end.
    const Case cases[] = {
        {"capacity 0", 0, keep, false},
        {"capacity 1", 1, keep, false},
        {"capacity 3", 3, keep, false},
        {"capacity 6", 6, keep, false},
        {"no elements", 8, keep, true},
        {"stride 0", 8, [](InputEventLayout& l) { l.stride = 0; }, false},
        {"MousePosition unknown", 8, [](InputEventLayout& l) { l.mouse_position_type = -1; }, false},
        {"a negative offset", 8, [](InputEventLayout& l) { l.time_offset = -1; }, false},
        {"a float past the stride", 8, [](InputEventLayout& l) { l.delta_y_offset = l.stride - 3; }, false},
        {"the device past the stride", 8, [](InputEventLayout& l) { l.device_offset = l.stride - 7; }, false},
        {"the flag past the stride", 8, [](InputEventLayout& l) { l.replayed_offset = l.stride; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ring ring(8, 0, {Move(1, 1, 1, 1, 1, 0.1), Move(1, 2, 2, 1, 1, 0.2), Move(1, 3, 3, 1, 1, 0.3)});
        // Has to follow the construction, which uses the layout to place and encode the events.
        c.spoil(ring.layout);
        const std::vector<uint8_t> before = ring.bytes;
        // The pass gets a copy, so ring.write keeps the old value to compare against.
        int32_t write = ring.write;
        EXPECT_EQ(coalesce_mouse_events(c.null_elements ? nullptr : ring.bytes.data(), c.capacity, ring.read, write,
                                        ring.layout, -1.0),
                  0u);
        EXPECT_EQ(write, ring.write);
        EXPECT_EQ(ring.bytes, before);
    }
}

// ---- The detours in a fake game ---------------------------------------------

constexpr int32_t kArrayHeader = 0x20;
// 0x18 occurs three times in this group but against three different blocks: the array header, the
// manager and the ring.
constexpr int32_t kLengthAt = 0x18;    // in the array header
constexpr int32_t kRingFieldAt = 0x18; // InputManager.inputEventRingBuffer
constexpr int32_t kArrayAt = 0x10;     // the ring's buffer
constexpr int32_t kReadAt = 0x18;      // the ring's first int32: its read cursor
constexpr int32_t kWriteAt = 0x1C;     // the second: its write cursor
// Only its address matters: it is the method pointer the tests pass in and expect to see arrive
// unchanged.
int g_method_info;

// What GameEnqueue does with an event: store it and move write, ignore it, store it and move both
// cursors, or throw. The arguments are recorded in all four modes.
enum class Enqueue { Write, Drop, WriteAndRead, Throw };

// The game's side: an InputManager holding a ring, the events its input
// system delivers next, and what its enqueue handler saw.
struct World {
    alignas(16) uint8_t manager[0x40] = {};
    alignas(16) uint8_t ring[0x40] = {};
    // Header plus elements of the fake managed array. Resizing it can move the storage, after
    // which the pointer kept in `ring` must be written again.
    std::vector<uint8_t> array;
    InputEventLayout layout = PackedInputEventLayout();
    std::vector<Ev> pending;
    Enqueue enqueue = Enqueue::Write;
    int system_updates = 0;
    int handler_calls = 0;
    // Starts at -1, a value neither the patched path (1) nor the direct path (0) produces, so a
    // handler that never ran cannot look like either.
    int32_t depth_in_handler = -1;
    void* seen[3] = {};
    const void* seen_method = nullptr;
    int64_t system_ticks = 0;  // the input system's own work, on the fake clock

    // Links manager to ring to array by raw address, so it must run on the World that is then
    // used, after any assignment to it. The reported length may differ from the allocated one,
    // which lets a test present an implausible header.
    void Build(uint32_t reported_length, uint32_t allocated_length) {
        array.assign(kArrayHeader + size_t(allocated_length) * 38, 0);
        // Fills eight bytes of the header; the 32-bit reads of the length take the low half on a
        // little-endian machine.
        Put<uint64_t>(array.data(), kLengthAt, reported_length);
        Put<void*>(manager, kRingFieldAt, ring);
        Put<void*>(ring, kArrayAt, array.data());
    }
    uint32_t Capacity() const { return Get<uint32_t>(array.data(), kLengthAt); }
    int32_t Read() const { return Get<int32_t>(ring, kReadAt); }
    int32_t Write() const { return Get<int32_t>(ring, kWriteAt); }
    uint8_t* Slot(uint32_t i) { return array.data() + kArrayHeader + size_t(i) * 38; }
    // Relies on the reported length being a power of two. The cursors are masked because
    // GameEnqueue can advance read without reducing it.
    std::vector<Ev> Waiting() {
        std::vector<Ev> out;
        const uint32_t mask = Capacity() - 1;
        for (uint32_t i = uint32_t(Read()) & mask; i != (uint32_t(Write()) & mask); i = (i + 1) & mask)
            out.push_back(Decode(layout, Slot(i)));
        return out;
    }
};
World* g_world = nullptr;

// Installed as g_il2cpp.array_length, so the code under test sees the length the test wrote into
// the header, not the size of the vector.
uint32_t FakeArrayLength(Il2CppArray* array) {
    return Get<uint32_t>(reinterpret_cast<uint8_t*>(array), kLengthAt);
}

// Stands in for the game's original handler. It notes the arguments and the current event depth
// before it looks at the mode, so dropped and throwing calls are recorded too.
void GameEnqueue(void* self, void* event, void* device, const void* method) {
    World& w = *g_world;
    ++w.handler_calls;
    w.depth_in_handler = t_input_event_depth;
    w.seen[0] = self;
    w.seen[1] = event;
    w.seen[2] = device;
    w.seen_method = method;
    if (w.enqueue == Enqueue::Drop) return;
    if (w.enqueue == Enqueue::Throw) throw std::runtime_error("handler failed");
    // The slot comes from the reported length, so that must be a power of two and backed by
    // storage. With length 16 and write 3 the event goes to slot 3 and write becomes 4. Nothing
    // here tests for a full ring; callers queue fewer events than it can hold.
    const uint32_t mask = w.Capacity() - 1;
    const int32_t write = w.Write();
    std::memcpy(w.Slot(uint32_t(write) & mask), event, 38);
    Put<int32_t>(w.ring, kWriteAt, int32_t((uint32_t(write) + 1) & mask));
    if (w.enqueue == Enqueue::WriteAndRead) Put<int32_t>(w.ring, kReadAt, w.Read() + 1);
}

// InputSystem.Update: delivers the pending events through the hooked handler.
void GameInputSystem(const void* method) {
    World& w = *g_world;
    ++w.system_updates;
    w.seen_method = method;
    // Advances the fake clock while the detour is waiting for this function, which is how a test
    // gives the input system a known duration.
    g_perf_now += w.system_ticks;
    std::vector<Ev> events;
    // Empties `pending` before delivery, so a later update does not hand out the same events
    // again.
    events.swap(w.pending);
    for (const Ev& e : events) {
        uint8_t bytes[38];
        Encode(w.layout, e, bytes);
        // Delivers through the detour, not straight to GameEnqueue. The device number travels as a
        // pointer value that is never dereferenced here.
        InputManager_OnInputSystemEvent_Detour(w.manager, bytes, reinterpret_cast<void*>(e.device), &g_method_info);
    }
}

std::vector<std::string> g_lines;
void CaptureLog(int32_t, const char* message) { g_lines.emplace_back(message); }

class MenuMouse : public ::testing::Test {
protected:
    World world;
    Il2CppApi saved_api;
    Il2CppAbi saved_abi;

    // Saves the global tables before it changes them. The table-driven tests call TearDown and
    // then SetUp for each row; without the TearDown in between, the fake entries would be saved as
    // if they were the originals.
    void SetUp() override {
        ResetFakeWorld();
        world = World{};
        g_world = &world;
        // Comes after the assignment above, which would otherwise wipe the pointers it stores.
        world.Build(16, 16);
        g_game.manager = world.manager;
        g_settings.coalesce_menu_mouse.store(true);
        g_settings.log_enabled.store(true);
        saved_api = g_il2cpp;
        saved_abi = g_abi;
        g_il2cpp.array_length = &FakeArrayLength;
        g_abi.object_header_size = 0x10;
        g_abi.array_header_size = kArrayHeader;
        // The slots hold what the detours forward to, so these two functions play the game's
        // originals.
        g_slots[HookRow::InputSystem_Update] = reinterpret_cast<void*>(&GameInputSystem);
        g_slots[HookRow::InputManager_OnInputSystemEvent] = reinterpret_cast<void*>(&GameEnqueue);
        Reflected(true);
        g_lines.clear();
        PatchLog::SetHostCallback(&CaptureLog);
    }
    // Also called by hand between table rows, so it has to leave the globals ready for another
    // SetUp. The log callback goes first, then the saved tables come back.
    void TearDown() override {
        PatchLog::ClearHostCallback();
        g_il2cpp = saved_api;
        g_abi = saved_abi;
        reset_input_layout();
        g_world = nullptr;
    }

    // What the start-up reflection would have found for this world; the
    // cursors either by name or still to be learnt.
    void Reflected(bool cursors_named) {
        // Clears what an earlier row taught or set, so that with unnamed cursors the write and
        // read offsets are not simply left over.
        reset_input_layout();
        g_input_event_layout = PackedInputEventLayout();
        g_ring_layout.manager_field_offset = kRingFieldAt;
        g_ring_layout.array_offset = kArrayAt;
        // The two candidates in field order. Which one is the write cursor is stated only when
        // cursors_named is true; otherwise the enqueue detour has to find out.
        g_ring_layout.cursor_a_offset = kReadAt;
        g_ring_layout.cursor_b_offset = kWriteAt;
        if (cursors_named) {
            g_ring_layout.write_offset = kWriteAt;
            g_ring_layout.read_offset = kReadAt;
        }
        g_input_layout_ready.store(true);
        g_ring_cursors_confirmed.store(cursors_named);
    }

    // One frame of the game: its input update runs the input system.
    void Frame(std::vector<Ev> events) {
        world.pending = std::move(events);
        // The lambda captures nothing and the events reach the input system through g_world.
        // Running inside the input update matters, since outside it the pass leaves the ring
        // alone.
        RunInputUpdate([] { InputSystem_Update_Detour(&g_method_info); });
    }
    // Events the game enqueued earlier, not through the hook.
    void Queued(const std::vector<Ev>& events) {
        // Calls the handler directly, so the detour does not see these events and cannot learn the
        // cursors from them.
        for (const Ev& e : events) {
            uint8_t bytes[38];
            Encode(world.layout, e, bytes);
            GameEnqueue(world.manager, bytes, nullptr, nullptr);
        }
    }
    size_t LinesStartingWith(const std::string& prefix) const {
        size_t n = 0;
        // rfind with start position 0 can match only at the beginning of the line, and the
        // comparison adds 1 or 0.
        for (const std::string& line : g_lines) n += line.rfind(prefix, 0) == 0;
        return n;
    }
};

// Merged, these give position 3,3, delta 3,3 and time 0.3, with two events removed.
const std::vector<Ev> kThreeMoves = {Move(1, 1, 1, 1, 1, 0.1), Move(1, 2, 2, 1, 1, 0.2), Move(1, 3, 3, 1, 1, 0.3)};

TEST_F(MenuMouse, GateDecidesWhetherTheWaitingMovesAreCoalesced) {
    // The defaults describe a state in which the pass runs, so a row names just the conditions it
    // changes. `merged` defaults to 0 because most rows close the gate.
    struct Case {
        const char* name;
        bool enabled = true, layer = true, inside = true, locked = false, ready = true, confirmed = true;
        bool locked_known = true;
        uint32_t merged = 0;
    };
    const Case cases[] = {
        {.name = "menu", .merged = 2},
        {.name = "locked gameplay", .locked = true},
        {.name = "layer off", .layer = false},
        {.name = "patch off", .enabled = false},
        {.name = "outside the input update", .inside = false},
        {.name = "layout not reflected", .ready = false},
        {.name = "cursors not confirmed", .confirmed = false},
        // Without the reflected Locked value nothing counts as locked.
        {.name = "Locked unknown", .locked = true, .locked_known = false, .merged = 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        g_settings.enabled.store(c.enabled);
        g_settings.coalesce_menu_mouse.store(c.layer);
        g_game.lock_mode = c.locked ? kLockedMode : 0;
        g_cursor_mode_locked_known = c.locked_known;
        // Set after SetUp, which marks both the layout and the cursors as ready.
        g_input_layout_ready.store(c.ready);
        g_ring_cursors_confirmed.store(c.confirmed);
        Queued(kThreeMoves);
        if (c.inside) RunInputUpdate([] { InputSystem_Update_Detour(&g_method_info); });
        else InputSystem_Update_Detour(&g_method_info);

        // The original input system must run exactly once whether or not the gate lets the pass
        // through.
        EXPECT_EQ(world.system_updates, 1);
        EXPECT_EQ(stat_pending(Stat::menu_coalesced), c.merged);
        EXPECT_EQ(world.Read(), 0);
        EXPECT_EQ(world.Write(), int32_t(3 - c.merged));
        if (c.merged == 0) {
            EXPECT_EQ(world.Waiting(), kThreeMoves);
        } else {
            EXPECT_EQ(world.Waiting(), std::vector<Ev>{Move(1, 3, 3, 3, 3, 0.3)});
        }
    }
}

TEST_F(MenuMouse, UnexpectedRingShapesLeaveTheRingAlone) {
    struct Case {
        const char* name;
        uint32_t reported, allocated;
        bool null_ring, null_array;
        uint32_t merged;
    };
    // The moves lie in slots 0 to 2, inside the storage even where the reported length is far
    // larger. So in the 0x200000 row it is the length limit and not a bad access that has to stop
    // the merge. The 0x100000 row really allocates its 1,048,576 slots of 38 bytes.
    const Case cases[] = {
        {"length 1", 1, 16, false, false, 0},
        {"length 3", 3, 16, false, false, 0},
        {"length 12", 12, 16, false, false, 0},
        {"length twice the largest", 0x200000, 16, false, false, 0},
        {"the largest length", 0x100000, 0x100000, false, false, 2},
        {"no ring", 16, 16, true, false, 0},
        {"no array", 16, 16, false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Queued while the length is still 16, because GameEnqueue computes its slots from the
        // reported length.
        Queued(kThreeMoves);
        ASSERT_EQ(world.Write(), 3);
        // The shape the pass then meets.
        world.array.resize(kArrayHeader + size_t(c.allocated) * 38);
        Put<uint64_t>(world.array.data(), kLengthAt, c.reported);
        // Needed even when the pointer is not nulled, since the resize may have moved the array.
        Put<void*>(world.ring, kArrayAt, c.null_array ? nullptr : world.array.data());
        if (c.null_ring) Put<void*>(world.manager, kRingFieldAt, nullptr);
        std::vector<uint8_t> array_before;
        // Copied only when it will be compared, which spares a second copy of the array in the
        // largest row.
        if (c.merged == 0) array_before = world.array;
        // Taken after the array pointer is changed, so the comparison covers just what the pass
        // does.
        const std::vector<uint8_t> ring_before(world.ring, world.ring + sizeof world.ring);

        RunInputUpdate([] { InputSystem_Update_Detour(&g_method_info); });
        EXPECT_EQ(stat_pending(Stat::menu_coalesced), c.merged);
        if (c.merged == 0) {
            EXPECT_EQ(world.array, array_before);
            EXPECT_EQ(std::vector<uint8_t>(world.ring, world.ring + sizeof world.ring), ring_before);
        } else {
            EXPECT_EQ(world.Write(), 1);
        }
    }
}

// Cursors without telling names: the first enqueue that moves exactly one of
// them shows which is the write cursor; from then on the Layer works.
TEST_F(MenuMouse, FirstEnqueueThatMovesOneCursorConfirmsIt) {
    struct Case {
        const char* name;
        Enqueue enqueue;
        bool enabled;
        bool confirmed;
    };
    const Case cases[] = {
        {"write cursor moves", Enqueue::Write, true, true},
        {"nothing enqueued", Enqueue::Drop, true, false},
        {"both cursors move", Enqueue::WriteAndRead, true, false},
        {"patch off", Enqueue::Write, false, false},
    };
    const char* const kConfirmed =
        "[OK] RingBuffer cursors dynamically confirmed on enqueue: array=+0x10, write=+0x1C, read=+0x18 -> Layer 4 "
        "active";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Undoes the named cursors from SetUp: both candidates are known, but not which is which.
        Reflected(false);
        g_settings.enabled.store(c.enabled);
        world.enqueue = c.enqueue;
        Frame({Key(0.0)});
        EXPECT_EQ(g_ring_cursors_confirmed.load(), c.confirmed);
        EXPECT_EQ(LinesStartingWith("[OK] RingBuffer cursors"), c.confirmed ? 1u : 0u);
        if (c.confirmed) {
            EXPECT_EQ(g_lines.back(), kConfirmed);
            EXPECT_EQ(g_ring_layout.write_offset, kWriteAt);
            EXPECT_EQ(g_ring_layout.read_offset, kReadAt);
        }

        // A later clean enqueue teaches it in any case; the line comes once.
        g_settings.enabled.store(true);
        world.enqueue = Enqueue::Write;
        // The first of these frames confirms the cursors if the row has not done so yet; the
        // second shows that a further enqueue does not log again. After the row that moved both
        // cursors, this enqueue moves write alone from 1 to 2.
        Frame({Key(0.05)});
        Frame({Key(0.1)});
        EXPECT_TRUE(g_ring_cursors_confirmed.load());
        EXPECT_EQ(LinesStartingWith("[OK] RingBuffer cursors"), 1u);
        EXPECT_EQ(g_ring_layout.write_offset, kWriteAt);
        EXPECT_EQ(g_ring_layout.read_offset, kReadAt);
    }
}

// The event that confirms the cursors is already followed by a pass.
TEST_F(MenuMouse, MovesOfTheConfirmingFrameAreCoalesced) {
    Reflected(false);
    // The ring is empty when the update begins, so merging two events requires a pass after the
    // input system has delivered them. The first move settles the cursors and all three then
    // collapse into one.
    Frame(kThreeMoves);
    EXPECT_TRUE(g_ring_cursors_confirmed.load());
    EXPECT_EQ(stat_pending(Stat::menu_coalesced), 2u);
    EXPECT_EQ(world.Waiting(), std::vector<Ev>{Move(1, 3, 3, 3, 3, 0.3)});
}

TEST_F(MenuMouse, HandlerGetsItsArgumentsAndRunsOneEventDeeper) {
    Frame({Move(5, 1, 1, 1, 1, 0.1)});
    ASSERT_EQ(world.handler_calls, 1);
    EXPECT_EQ(world.seen[0], world.manager);
    // seen[1] is not checked for this call because it points to a local buffer of GameInputSystem
    // that no longer exists; the direct call below checks it.
    EXPECT_EQ(world.seen[2], reinterpret_cast<void*>(5));
    EXPECT_EQ(world.seen_method, &g_method_info);
    EXPECT_EQ(world.depth_in_handler, 1);
    EXPECT_EQ(t_input_event_depth, 0);

    // A handler that throws leaves the depth as it found it.
    world.enqueue = Enqueue::Throw;
    uint8_t bytes[38] = {};
    EXPECT_THROW(InputManager_OnInputSystemEvent_Detour(world.manager, bytes, nullptr, &g_method_info),
                 std::runtime_error);
    EXPECT_EQ(world.seen[1], bytes);
    EXPECT_EQ(t_input_event_depth, 0);

    // With the patch off the handler runs untouched, outside any depth.
    g_settings.enabled.store(false);
    world.enqueue = Enqueue::Write;
    InputManager_OnInputSystemEvent_Detour(world.manager, bytes, nullptr, &g_method_info);
    EXPECT_EQ(world.depth_in_handler, 0);
}

// The game types the handler's two parameters. Each shape gets a detour that
// passes them on bit for bit (the patch on or off) and is still the whole
// detour (the handler runs one event deeper).
struct TypedSeen {
    int calls = 0;
    void* self = nullptr;
    uint64_t first = 0, second = 0;
    const void* method = nullptr;
    int32_t depth = -1;
};
// Global because the handler is a plain function with no place for test state. It is reset before
// each call so results cannot carry over.
TypedSeen g_typed;

template <class First, class Second>
void TypedHandler(void* self, First first, Second second, const void* method) {
    g_typed.calls += 1;
    g_typed.self = self;
    // Parameters are kept as bit patterns, so the later checks compare exact bits and not
    // floating-point values.
    g_typed.first = ArgBits(first);
    g_typed.second = ArgBits(second);
    g_typed.method = method;
    g_typed.depth = t_input_event_depth;
}

// Builds the shape from the two types, asks for its detour, and calls that through a pointer of
// the same signature. The types must agree at both ends, since common 64-bit calling conventions
// pass floating-point and general arguments in different registers.
template <class First, class Second>
void ExpectShapePassedOn(void* manager) {
    MethodShape shape;
    shape.param_count = 2;
    shape.params[0] = ArgClassOf<First>();
    shape.params[1] = ArgClassOf<Second>();
    void* const detour = InputManager_OnInputSystemEvent_DetourFor(shape);
    // Ends only this helper on failure, before a null pointer would be called; the remaining
    // shapes are still tried.
    ASSERT_NE(detour, nullptr);
    g_slots[HookRow::InputManager_OnInputSystemEvent] = reinterpret_cast<void*>(&TypedHandler<First, Second>);
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "patch on" : "patch off");
        g_settings.enabled.store(enabled);
        g_typed = TypedSeen{};
        using Fn = void (*)(void*, First, Second, const void*);
        reinterpret_cast<Fn>(detour)(manager, ArgPattern<First>(1), ArgPattern<Second>(2), &g_method_info);
        EXPECT_EQ(g_typed.calls, 1);
        EXPECT_EQ(g_typed.self, manager);
        EXPECT_EQ(g_typed.first, ArgBits(ArgPattern<First>(1)));
        EXPECT_EQ(g_typed.second, ArgBits(ArgPattern<Second>(2)));
        EXPECT_EQ(g_typed.method, &g_method_info);
        EXPECT_EQ(g_typed.depth, enabled ? 1 : 0);
    }
}

TEST_F(MenuMouse, EveryShapeOfTheHandlersParametersPassesBitForBit) {
    // All instantiations share the type void(void*), so one table can hold them. The nine rows are
    // the 3 by 3 combinations of general, float and double.
    const std::pair<const char*, void (*)(void*)> shapes[] = {
        {"general, general", &ExpectShapePassedOn<void*, void*>},
        {"general, float", &ExpectShapePassedOn<void*, float>},
        {"general, double", &ExpectShapePassedOn<void*, double>},
        {"float, general", &ExpectShapePassedOn<float, void*>},
        {"float, float", &ExpectShapePassedOn<float, float>},
        {"float, double", &ExpectShapePassedOn<float, double>},
        {"double, general", &ExpectShapePassedOn<double, void*>},
        {"double, float", &ExpectShapePassedOn<double, float>},
        {"double, double", &ExpectShapePassedOn<double, double>},
    };
    for (const auto& [name, check] : shapes) {
        SCOPED_TRACE(name);
        check(world.manager);
    }
    // Any count other than two gets no detour; the caller receives null.
    for (const uint32_t count : {0u, 1u, 3u}) {
        MethodShape shape;
        shape.param_count = count;
        EXPECT_EQ(InputManager_OnInputSystemEvent_DetourFor(shape), nullptr) << count << " parameters";
    }
}

// With frame timing on, the frame monitor's record shows the frame's events
// and the time spent in the input system.
TEST_F(MenuMouse, FeedsTheFrameRecordWhileFramesAreTimed) {
    world.system_ticks = 7;
    g_settings.log_hitch_ms.store(1000);
    Frame(kThreeMoves);
    EXPECT_TRUE(t_frame_state.record.valid);
    EXPECT_EQ(t_frame_state.record.input_events, 3u);
    EXPECT_EQ(t_frame_state.record.input_system_ticks, 7);
    // One event and again 7 ticks, not 4 and 14, shows that both totals start afresh with each
    // frame.
    Frame({Key(0.4)});
    EXPECT_EQ(t_frame_state.record.input_events, 1u);
    EXPECT_EQ(t_frame_state.record.input_system_ticks, 7);

    // Untimed: no counter read, nothing accumulated.
    g_settings.log_hitch_ms.store(0);
    // Cleared here because the timed frames above read the counter. The fake input system still
    // advances g_perf_now, but it does so by touching the variable, which is not a counter read.
    g_perf_reads = 0;
    Frame(kThreeMoves);
    EXPECT_EQ(g_perf_reads, 0);
    EXPECT_EQ(t_frame_state.frame_input_events, 0u);
    EXPECT_EQ(t_frame_state.frame_input_system_ticks, 0);
}

}  // namespace
