// The RenderTextureDescriptor layout the render-target scaling Layer reads,
// reflected from the stand-in runtime and its variants.
#include <climits>

#include "layers/vfx_rt_scale.h"
#include "standin_fixture.h"

namespace {

using DescriptorLayoutTest = StandinTest;

TEST_F(DescriptorLayoutTest, UnboxedSizeAndOffsetsOrNothing) {
    struct Case {
        const char* label;
        void (*alter)(StandinControl&);
        int32_t header;  // object header size the ABI step found
        bool found;
    };
    const Case cases[] = {
        {"as modelled", [](StandinControl&) {}, 16, true},
        {"class missing",
         [](StandinControl& s) { s.standin_remove_class("UnityEngine", "RenderTextureDescriptor"); }, 16, false},
        {"height field missing",
         [](StandinControl& s) {
             s.standin_remove_field("UnityEngine", "RenderTextureDescriptor", "<height>k__BackingField");
         },
         16, false},
        {"value larger than 256 bytes",
         [](StandinControl& s) { s.standin_set_class_sizes("UnityEngine", "RenderTextureDescriptor", 300, 300); },
         16, false},
        {"width reaching past the value",
         [](StandinControl& s) {
             s.standin_set_field("UnityEngine", "RenderTextureDescriptor", "<width>k__BackingField", 0x10 + 49,
                                 INT_MIN);
         },
         16, false},
        {"width at the last whole int32",
         [](StandinControl& s) {
             s.standin_set_field("UnityEngine", "RenderTextureDescriptor", "<width>k__BackingField", 0x10 + 48,
                                 INT_MIN);
         },
         16, true},
        {"header size unknown", [](StandinControl&) {}, -1, false},
    };
    for (const Case& c : cases) {
        StandinControl& s = Use();
        c.alter(s);
        ClearLines();
        g_abi.object_header_size = c.header;
        g_rt_descriptor = {1, 2, 3};  // an earlier run's layout must not survive
        reflect_render_texture_descriptor(g_il2cpp, g_il2cpp.FindImage("UnityEngine.CoreModule.dll"));
        EXPECT_EQ(vfx_descriptor_layout_ready(), c.found) << c.label;
        if (!c.found) {
            EXPECT_EQ(g_rt_descriptor.value_size, -1) << c.label;
            EXPECT_TRUE(Lines().empty()) << c.label << Dump();
            continue;
        }
        EXPECT_EQ(g_rt_descriptor.value_size, 52) << c.label;
        EXPECT_EQ(g_rt_descriptor.height_offset, 4) << c.label;
        const int32_t width = g_rt_descriptor.width_offset;
        EXPECT_TRUE(width == 0 || width == 48) << c.label;
        char line[128];
        std::snprintf(line, sizeof line,
                      "[OK] Reflected RenderTextureDescriptor layout: size=52, width=+0x%X, height=+0x4", width);
        ASSERT_EQ(Lines().size(), 1u) << c.label;
        EXPECT_EQ(Lines()[0], line) << c.label;
    }
}

}  // namespace
