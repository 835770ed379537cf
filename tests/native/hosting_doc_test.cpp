// The hosting guide's layout of HostConfig (its table and its C#
// declaration) against the header's: a plug-in author copies the guide, so a
// wrong offset there crashes a game as surely as one in the header.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "quenvar/host_api.h"

namespace {

struct Field {
    size_t offset;
    size_t size;
};

// Every field of the header's record.
const std::map<std::string, Field>& HeaderFields() {
#define FIELD(name) {#name, {offsetof(HostConfig, name), sizeof(HostConfig::name)}}
    static const std::map<std::string, Field> fields = {
        FIELD(size), FIELD(version), FIELD(enabled), FIELD(fix_physics_raycast), FIELD(fix_cursor_spam),
        FIELD(cache_display_metrics), FIELD(display_cache_refresh_ms), FIELD(coalesce_menu_mouse),
        FIELD(batch_gameplay_visuals), FIELD(fix_audio_thread_leak), FIELD(bepinex_init_timeout_sec),
        FIELD(bepinex_post_window_grace_ms), FIELD(log_enabled), FIELD(log_stats_interval_sec),
        FIELD(log_hitch_ms), FIELD(log_to_file), FIELD(log_directory), FIELD(log_callback),
        FIELD(optimize_video_player), FIELD(video_rt_cap_to_screen), FIELD(video_rt_max_height),
        FIELD(reduce_post_process_blur), FIELD(fix_rt_leak), FIELD(fmod_dsp_buffer_length),
        FIELD(fmod_dsp_num_buffers), FIELD(reserved_v2), FIELD(fix_boss_vfx_keyword_thrash),
        FIELD(boss_vfx_rt_scale), FIELD(judgement_vfx_rt_scale), FIELD(reserved_v3),
    };
#undef FIELD
    return fields;
}

std::string Guide() {
    std::ifstream in(QUENVAR_SOURCE_DIR "/docs/hosting.md", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// name -> (offset, size) from every match of `pattern`, whose groups are
// offset, type and name; `size_of` maps a type to its width (0: unknown).
std::map<std::string, Field> Documented(const std::string& text, const std::regex& pattern,
                                        size_t (*size_of)(const std::string&)) {
    std::map<std::string, Field> out;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
        const std::string name = (*it)[3];
        EXPECT_EQ(out.count(name), 0u) << name << " documented twice";
        out[name] = {std::stoul((*it)[1], nullptr, 16), size_of((*it)[2])};
    }
    return out;
}

void ExpectSameLayout(const std::map<std::string, Field>& documented, const char* where) {
    SCOPED_TRACE(where);
    for (const auto& [name, field] : HeaderFields()) {
        const auto it = documented.find(name);
        if (it == documented.end()) {
            ADD_FAILURE() << name << " is missing";
            continue;
        }
        EXPECT_EQ(it->second.offset, field.offset) << name;
        EXPECT_EQ(it->second.size, field.size) << name;
    }
    for (const auto& [name, field] : documented) EXPECT_EQ(HeaderFields().count(name), 1u) << name << " is not in the header";
}

TEST(HostingGuide, TableMatchesTheHeader) {
    const std::regex row(R"(\|\s*(0x[0-9A-Fa-f]+)\s*\|\s*(\w+)\s*\|\s*`(\w+)`\s*\|)");
    const auto widths = [](const std::string& type) -> size_t {
        if (type == "int32" || type == "uint32") return 4;
        if (type == "pointer") return 8;
        return 0;
    };
    ExpectSameLayout(Documented(Guide(), row, widths), "table");
}

TEST(HostingGuide, CSharpDeclarationMatchesTheHeader) {
    const std::string guide = Guide();
    const std::regex field(R"(\[FieldOffset\((0x[0-9A-Fa-f]+)\)\]\s*public\s+(\w+)\s+(\w+);)");
    const auto widths = [](const std::string& type) -> size_t {
        if (type == "int" || type == "uint") return 4;
        if (type == "IntPtr") return 8;
        return 0;
    };
    ExpectSameLayout(Documented(guide, field, widths), "C# declaration");
    EXPECT_NE(guide.find("[StructLayout(LayoutKind.Explicit, Size = " + std::to_string(sizeof(HostConfig)) + ")]"),
              std::string::npos);
}

}  // namespace
