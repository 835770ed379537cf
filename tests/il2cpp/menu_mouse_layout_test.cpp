// The input event and ring layouts Layer 4 learns at start-up, against the
// stand-in runtime with its model changed the ways a game update could.
#include <climits>
#include <functional>

#include "layers/menu_mouse.h"
#include "standin_fixture.h"

namespace {

constexpr const char* kNs = "qvapp.Game.Input";
constexpr const char* kRing = "RingBuffer`1";
constexpr int32_t kI4 = 0x08, kSzArray = 0x1D, kPrivate = 0x0001;

class MenuMouseLayout : public StandinTest {
protected:
    void TearDown() override {
        reset_input_layout();
        StandinTest::TearDown();
    }
    // What a start does: the header sizes first, then this Layer's step.
    bool Reflect() {
        reset_input_layout();
        ReflectAbiLayout(g_il2cpp, g_il2cpp.FindImage("UnityEngine.CoreModule.dll"));
        return reflect_input_layout(g_il2cpp, g_il2cpp.FindImage("Game.Input.dll"));
    }
};

TEST_F(MenuMouseLayout, ModelledGameGivesBothLayoutsAndNamedCursors) {
    Use();
    ASSERT_TRUE(Reflect());
    const std::vector<std::string> expected = {
        "[OK] Reflected enum InputEventType.MousePosition = 3",
        "[INFO] Reflected InputEvent layout: stride=40 (dev=0x0, time=0x8, type=0x10, pos=(0x14,0x18), "
        "delta=(0x1C,0x20), replayed=0x24)",
        "[OK] Reflected RingBuffer layout: field=+0x18, array=+0x10, write=+0x18, read=+0x1C -> Layer 4 active",
    };
    EXPECT_EQ(Lines(), expected);
    const InputEventLayout& e = g_input_event_layout;
    EXPECT_EQ(e.stride, 40);
    EXPECT_EQ(e.device_offset, 0);
    EXPECT_EQ(e.time_offset, 8);
    EXPECT_EQ(e.type_offset, 0x10);
    EXPECT_EQ(e.position_x_offset, 0x14);
    EXPECT_EQ(e.position_y_offset, 0x18);
    EXPECT_EQ(e.delta_x_offset, 0x1C);
    EXPECT_EQ(e.delta_y_offset, 0x20);
    EXPECT_EQ(e.replayed_offset, 0x24);
    EXPECT_EQ(e.mouse_position_type, 3);
    const RingBufferLayout& r = g_ring_layout;
    EXPECT_EQ(r.manager_field_offset, 0x18);
    EXPECT_EQ(r.array_offset, 0x10);
    EXPECT_EQ(r.cursor_a_offset, 0x18);
    EXPECT_EQ(r.cursor_b_offset, 0x1C);
    EXPECT_EQ(r.write_offset, 0x18);
    EXPECT_EQ(r.read_offset, 0x1C);
    EXPECT_TRUE(g_input_layout_ready.load());
    EXPECT_TRUE(g_ring_cursors_confirmed.load());
}

struct CursorCase {
    const char* name;
    std::function<int(StandinControl&)> change;  // 0 when the model took it
    bool confirmed;
    const char* ring_line;
};

// The names decide which cursor is which, in any letter case and whatever
// the field order; without telling names the cursors wait for an enqueue.
TEST_F(MenuMouseLayout, CursorNamesDecideOrLeaveItToTheFirstEnqueue) {
    const CursorCase cases[] = {
        {"names tell nothing",
         [](StandinControl& s) {
             return s.standin_rename_field(kNs, kRing, "writeIndex", "head") |
                    s.standin_rename_field(kNs, kRing, "readIndex", "tail");
         },
         false,
         "[INFO] Reflected RingBuffer structure (field=+0x18, array=+0x10, cursors=+0x18/+0x1C); will auto-confirm "
         "write/read cursors on first input enqueue"},
        {"only the write cursor named",
         [](StandinControl& s) { return s.standin_rename_field(kNs, kRing, "readIndex", "tail"); }, false,
         "[INFO] Reflected RingBuffer structure (field=+0x18, array=+0x10, cursors=+0x18/+0x1C); will auto-confirm "
         "write/read cursors on first input enqueue"},
        {"both named 'write'",
         [](StandinControl& s) { return s.standin_rename_field(kNs, kRing, "readIndex", "rewriteAt"); }, false,
         "[INFO] Reflected RingBuffer structure (field=+0x18, array=+0x10, cursors=+0x18/+0x1C); will auto-confirm "
         "write/read cursors on first input enqueue"},
        {"names in other letter cases",
         [](StandinControl& s) {
             return s.standin_rename_field(kNs, kRing, "writeIndex", "m_WRITEPos") |
                    s.standin_rename_field(kNs, kRing, "readIndex", "ReadPos");
         },
         true, "[OK] Reflected RingBuffer layout: field=+0x18, array=+0x10, write=+0x18, read=+0x1C -> Layer 4 active"},
        {"read cursor stored first",
         [](StandinControl& s) {
             return s.standin_set_field(kNs, kRing, "writeIndex", 0x1C, INT_MIN) |
                    s.standin_set_field(kNs, kRing, "readIndex", 0x18, INT_MIN);
         },
         true, "[OK] Reflected RingBuffer layout: field=+0x18, array=+0x10, write=+0x1C, read=+0x18 -> Layer 4 active"},
        {"an array of something else beside the events",
         [](StandinControl& s) {
             return s.standin_add_field(kNs, kRing, "stamps", kSzArray, "System.Int32", 0x20, kPrivate, 0);
         },
         true, "[OK] Reflected RingBuffer layout: field=+0x18, array=+0x10, write=+0x18, read=+0x1C -> Layer 4 active"},
    };
    for (const CursorCase& c : cases) {
        SCOPED_TRACE(c.name);
        StandinControl& s = Use();
        ASSERT_EQ(c.change(s), 0);
        EXPECT_TRUE(Reflect());
        EXPECT_TRUE(g_input_layout_ready.load());
        EXPECT_EQ(g_ring_cursors_confirmed.load(), c.confirmed);
        ASSERT_FALSE(Lines().empty());
        EXPECT_EQ(Lines().back(), c.ring_line) << Dump();
    }
}

struct FailureCase {
    const char* name;
    const wchar_t* module;
    std::function<int(StandinControl&)> change;  // 0 when the model took it
    const char* warning;
};

TEST_F(MenuMouseLayout, EachMissingPieceTurnsOnlyThisLayerOff) {
    const char* const kClasses = "[WARN] Could not inspect InputManager/InputEvent classes; Layer 4 disabled";
    const char* const kField = "[WARN] Could not inspect inputEventRingBuffer field; Layer 4 disabled";
    const char* const kIncomplete =
        "[WARN] Dynamic InputEvent layout incomplete; Layer 4 safely disabled (other layers unaffected)";
    const char* const kRingFields = "[WARN] Could not reflect RingBuffer<InputEvent> fields; Layer 4 safely disabled";
    auto none = [](StandinControl&) { return 0; };
    const FailureCase cases[] = {
        {"no header sizes", kNoHeaderSizes, none,
         "[WARN] IL2CPP header sizes unavailable; Layer 4 coalescing disabled"},
        {"no InputEvent", kStandin, [](StandinControl& s) { return s.standin_remove_class(kNs, "InputEvent"); },
         kClasses},
        {"no InputManager", kStandin, [](StandinControl& s) { return s.standin_remove_class(kNs, "InputManager"); },
         kClasses},
        {"no ring field", kStandin,
         [](StandinControl& s) { return s.standin_remove_field(kNs, "InputManager", "inputEventRingBuffer"); }, kField},
        {"ring field inside the object header", kStandin,
         [](StandinControl& s) {
             return s.standin_set_field(kNs, "InputManager", "inputEventRingBuffer", 0x8, INT_MIN);
         },
         kField},
        {"no IsReplayed", kStandin,
         [](StandinControl& s) { return s.standin_remove_field(kNs, "InputEvent", "IsReplayed"); }, kIncomplete},
        {"no Vector2.y", kStandin,
         [](StandinControl& s) { return s.standin_remove_field("UnityEngine", "Vector2", "y"); }, kIncomplete},
        {"no MousePosition", kStandin,
         [](StandinControl& s) { return s.standin_remove_field(kNs, "InputEventType", "MousePosition"); }, kIncomplete},
        {"element one byte short of IsReplayed", kStandin,
         [](StandinControl& s) { return s.standin_set_class_sizes(kNs, "InputEvent", 36, 36); }, kIncomplete},
        {"a third int32 field", kStandin,
         [](StandinControl& s) {
             return s.standin_add_field(kNs, kRing, "count", kI4, "System.Int32", 0x20, kPrivate, 0);
         },
         kRingFields},
        {"a second event array", kStandin,
         [](StandinControl& s) {
             return s.standin_add_field(kNs, kRing, "spare", kSzArray, "qvapp.Game.Input.InputEvent", 0x20, kPrivate,
                                        0);
         },
         kRingFields},
        // Without the flags the ring's constant counts as a third int32.
        {"no field flags export", kNoFieldFlags, none, kRingFields},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        StandinControl& s = Use(c.module);
        ASSERT_EQ(c.change(s), 0);
        EXPECT_FALSE(Reflect());
        EXPECT_TRUE(HasLine(c.warning)) << Dump();
        EXPECT_EQ(Lines().back(), c.warning);
        EXPECT_FALSE(g_input_layout_ready.load());
        EXPECT_FALSE(g_ring_cursors_confirmed.load());
        // Nothing half-learnt is left behind.
        EXPECT_EQ(g_input_event_layout.stride, 0);
        EXPECT_EQ(g_ring_layout.manager_field_offset, -1);
        EXPECT_EQ(g_ring_layout.write_offset, -1);
    }
}

TEST_F(MenuMouseLayout, ElementExactlyLongEnoughIsAccepted) {
    StandinControl& s = Use();
    ASSERT_EQ(s.standin_set_class_sizes(kNs, "InputEvent", 37, 0), 0);  // IsReplayed is its last byte
    EXPECT_TRUE(Reflect()) << Dump();
    EXPECT_EQ(g_input_event_layout.stride, 37);
}

}  // namespace
