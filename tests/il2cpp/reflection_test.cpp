// Field and size queries, the reflected ABI record and CursorMode.Locked,
// against the stand-in runtime and its variants.
#include <climits>

#include "standin_fixture.h"

namespace {

using ReflectionTest = StandinTest;

Il2CppClass* ClassIn(const char* image, const char* name_space, const char* name) {
    return g_il2cpp.FindClass(g_il2cpp.FindImage(image), name_space, name);
}

TEST_F(ReflectionTest, FieldOffsetsAndClasses) {
    StandinControl& s = Use();
    Il2CppClass* manager = ClassIn("Game.Input.dll", "qvapp.Game.Input", "InputManager");
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(g_il2cpp.FieldOffsetByName(manager, "inputEventRingBuffer"), 0x18);
    EXPECT_EQ(g_il2cpp.FieldOffsetByName(manager, "noSuchField"), -1);
    EXPECT_EQ(g_il2cpp.FieldOffsetByName(nullptr, "inputEventRingBuffer"), -1);
    EXPECT_EQ(g_il2cpp.FieldClass(g_il2cpp.FindField(manager, "inputEventRingBuffer")),
              ClassIn("Game.Input.dll", "qvapp.Game.Input", "RingBuffer`1"));
    EXPECT_EQ(g_il2cpp.FieldClass(nullptr), nullptr);
    // The low 32 bits of the runtime's offset, as a signed number.
    s.standin_set_field("qvapp.Game.Input", "InputManager", "isFocused", -8, INT_MIN);
    EXPECT_EQ(g_il2cpp.FieldOffsetByName(manager, "isFocused"), -8);

    Il2CppApi no_offsets = g_il2cpp;
    no_offsets.field_get_offset = nullptr;
    EXPECT_EQ(no_offsets.FieldOffsetByName(manager, "inputEventRingBuffer"), -1);
    Il2CppApi no_types = g_il2cpp;
    no_types.class_from_type = nullptr;
    EXPECT_EQ(no_types.FieldClass(g_il2cpp.FindField(manager, "inputEventRingBuffer")), nullptr);
    EXPECT_TRUE(Lines().empty()) << Dump();
}

TEST_F(ReflectionTest, ReturnClassOfTheCursorLockModeGetter) {
    StandinControl& s = Use();
    auto* getter = static_cast<Il2CppMethod*>(s.standin_method_record("qvapp.Game.Input", "InputManager",
                                                                      "get_CursorLockMode", 0));
    EXPECT_EQ(g_il2cpp.ReturnClass(getter), ClassIn("UnityEngine.CoreModule.dll", "UnityEngine", "CursorMode"));
    EXPECT_EQ(g_il2cpp.ReturnClass(nullptr), nullptr);
}

struct LiteralCase {
    const char* label;
    const wchar_t* module;
    const char* field;
    int32_t flags;  // INT_MIN: as modelled
    bool found;
    int32_t value;
};

TEST_F(ReflectionTest, StaticLiteralNeedsBothFlagsWhenTheRuntimeReportsThem) {
    const LiteralCase cases[] = {
        {"enum constant", kStandin, "Locked", INT_MIN, true, 1},
        {"another constant", kStandin, "Confined", INT_MIN, true, 2},
        {"instance field", kStandin, "value__", INT_MIN, false, 0},
        {"missing", kStandin, "Hidden", INT_MIN, false, 0},
        {"static, not literal", kStandin, "Locked", 0x0016, false, 0},
        {"literal, not static", kStandin, "Locked", 0x0046, false, 0},
        {"static, not literal, no flags export", kNoFieldFlags, "Locked", 0x0016, true, 1},
        {"instance field, no flags export", kNoFieldFlags, "value__", INT_MIN, true, 0},
    };
    for (const LiteralCase& c : cases) {
        StandinControl& s = Use(c.module);
        if (c.flags != INT_MIN) s.standin_set_field("UnityEngine", "CursorMode", c.field, INT_MIN, c.flags);
        Il2CppClass* mode = ClassIn("UnityEngine.CoreModule.dll", "UnityEngine", "CursorMode");
        int32_t value = 77;
        EXPECT_EQ(g_il2cpp.StaticLiteralInt32(mode, c.field, &value), c.found) << c.label;
        EXPECT_EQ(value, c.found ? c.value : 77) << c.label << ": written only on success";
    }
}

struct SizeCase {
    const char* label;
    int32_t value_size;
    int32_t element_size;
    bool drop_value_size_export;
    int32_t expected;
};

TEST_F(ReflectionTest, ValueSizePrefersTheArrayElementSize) {
    const SizeCase cases[] = {
        {"modelled descriptor", 52, 52, false, 52},
        {"element size wins", 68, 52, false, 52},
        {"no element size", 68, 0, false, 68},
        {"negative element size", 68, -1, false, 68},
        {"neither export answers", 68, 0, true, -1},
    };
    for (const SizeCase& c : cases) {
        StandinControl& s = Use();
        s.standin_set_class_sizes("UnityEngine", "RenderTextureDescriptor", c.value_size, c.element_size);
        Il2CppApi api = g_il2cpp;
        if (c.drop_value_size_export) api.class_value_size = nullptr;
        EXPECT_EQ(api.ValueSize(ClassIn("UnityEngine.CoreModule.dll", "UnityEngine", "RenderTextureDescriptor")),
                  c.expected)
            << c.label;
    }
    EXPECT_EQ(g_il2cpp.ValueSize(nullptr), -1);
}

struct AbiCase {
    const char* label;
    const wchar_t* module;
    int32_t cached_ptr_offset;  // INT_MIN: as modelled; INT_MAX: field removed
    bool core_module;
    const char* line;
    int32_t expected_cached_ptr;
};

TEST_F(ReflectionTest, AbiRecordAndItsLine) {
    const AbiCase cases[] = {
        {"all known", kStandin, INT_MIN, true,
         "[INFO] Reflected IL2CPP ABI: objectHeader=0x10, arrayHeader=0x20, unityCachedPtr=0x10", 0x10},
        {"no m_CachedPtr", kStandin, INT_MAX, true,
         "[INFO] Reflected IL2CPP ABI: objectHeader=0x10, arrayHeader=0x20, unityCachedPtr=0xFFFFFFFF", -1},
        {"m_CachedPtr inside the header", kStandin, 0x8, true,
         "[INFO] Reflected IL2CPP ABI: objectHeader=0x10, arrayHeader=0x20, unityCachedPtr=0xFFFFFFFF", -1},
        {"m_CachedPtr right after the header", kStandin, 0x10, true,
         "[INFO] Reflected IL2CPP ABI: objectHeader=0x10, arrayHeader=0x20, unityCachedPtr=0x10", 0x10},
        {"no core module", kStandin, INT_MIN, false,
         "[INFO] Reflected IL2CPP ABI: objectHeader=0x10, arrayHeader=0x20, unityCachedPtr=0xFFFFFFFF", -1},
        {"no header size exports", kNoHeaderSizes, INT_MIN, true,
         "[INFO] Reflected IL2CPP ABI: objectHeader=0xFFFFFFFF, arrayHeader=0xFFFFFFFF, unityCachedPtr=0x10", 0x10},
    };
    for (const AbiCase& c : cases) {
        StandinControl& s = Use(c.module);
        g_abi = Il2CppAbi{};
        if (c.cached_ptr_offset == INT_MAX) {
            s.standin_remove_field("UnityEngine", "Object", "m_CachedPtr");
        } else if (c.cached_ptr_offset != INT_MIN) {
            s.standin_set_field("UnityEngine", "Object", "m_CachedPtr", c.cached_ptr_offset, INT_MIN);
        }
        ReflectAbiLayout(g_il2cpp, c.core_module ? g_il2cpp.FindImage("UnityEngine.CoreModule.dll") : nullptr);
        LogAbiSummary();
        EXPECT_EQ(g_abi.cached_ptr_offset, c.expected_cached_ptr) << c.label;
        ASSERT_EQ(Lines().size(), 1u) << c.label << "\n" << Dump();
        EXPECT_EQ(Lines()[0], c.line) << c.label;
    }
}

struct CursorCase {
    const char* label;
    bool getter_found;
    int32_t locked_flags;   // INT_MIN: as modelled
    int32_t replace_value;  // INT_MIN: keep; else Locked is re-added with this value
    bool known;
    int32_t value;
};

TEST_F(ReflectionTest, CursorModeLockedFromTheGettersReturnType) {
    const CursorCase cases[] = {
        {"modelled enum", true, INT_MIN, INT_MIN, true, 1},
        {"another value", true, INT_MIN, 7, true, 7},
        {"getter not found", false, INT_MIN, INT_MIN, false, -1},
        {"Locked not a constant", true, 0x0016, INT_MIN, false, -1},
    };
    for (const CursorCase& c : cases) {
        StandinControl& s = Use();
        g_cursor_mode_locked = -1;
        g_cursor_mode_locked_known = false;
        if (c.locked_flags != INT_MIN) s.standin_set_field("UnityEngine", "CursorMode", "Locked", INT_MIN, c.locked_flags);
        if (c.replace_value != INT_MIN) {
            s.standin_remove_field("UnityEngine", "CursorMode", "Locked");
            s.standin_add_field("UnityEngine", "CursorMode", "Locked", 0x11, "UnityEngine.CursorMode", 0, 0x8056,
                                c.replace_value);
        }
        Il2CppMethod* getter =
            c.getter_found ? g_il2cpp.FindMethod(g_il2cpp.FindImage("Game.Input.dll"), "qvapp.Game.Input",
                                                 "InputManager", "get_CursorLockMode", 0)
                           : nullptr;
        EXPECT_EQ(ReflectCursorModeLocked(g_il2cpp, getter), c.known) << c.label;
        EXPECT_EQ(g_cursor_mode_locked_known, c.known) << c.label;
        EXPECT_EQ(g_cursor_mode_locked, c.value) << c.label;
        const std::string line =
            c.known ? "[OK] Reflected enum CursorMode.Locked = " + std::to_string(c.value)
                    : "[WARN] Could not reflect CursorMode.Locked; locked-gameplay physics skip disabled";
        EXPECT_TRUE(HasLine(line)) << c.label << "\n" << Dump();
    }
}

}  // namespace
