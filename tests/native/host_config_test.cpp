#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "log/log.h"
#include "host/host_config.h"
#include "host_record.h"

namespace {

HostConfig Record(uint32_t version, uint32_t size) { return HostRecord(version, size); }

TEST(HostConfigValid, AcceptsOnlyTheThreeVersionSizePairs) {
    struct Case { uint32_t version, size; bool valid; };
    const Case cases[] = {
        {1, 80, true},  {2, 112, true}, {3, 128, true}, {2, 128, false}, {3, 112, false},
        {1, 112, false}, {0, 80, false}, {4, 128, false}, {3, 136, false},
    };
    for (const Case& c : cases) {
        HostConfig r = Record(c.version, c.size);
        EXPECT_EQ(HostConfigValid(&r), c.valid) << c.version << "/" << c.size;
    }
    EXPECT_FALSE(HostConfigValid(nullptr));
}

TEST(ApplyHostConfig, NormalisesEveryNumericField) {
    HostConfig r = Record(3, 128);
    r.display_cache_refresh_ms = 10;
    r.bepinex_init_timeout_sec = 5;
    r.bepinex_post_window_grace_ms = -1;
    r.log_stats_interval_sec = -5;
    r.log_hitch_ms = -1;
    r.video_rt_max_height = 100;
    r.fmod_dsp_buffer_length = 300;
    r.fmod_dsp_num_buffers = 1;
    r.boss_vfx_rt_scale = 25;
    r.judgement_vfx_rt_scale = 0;
    PatchSettings s;
    ApplyHostConfig(r, true, s);
    EXPECT_EQ(s.display_cache_refresh_ms, 50);
    EXPECT_EQ(s.bepinex_init_timeout_sec, 30);
    EXPECT_EQ(s.bepinex_post_window_grace_ms, 0);
    EXPECT_EQ(s.log_stats_interval_sec, 0);
    EXPECT_EQ(s.log_hitch_ms, 0);
    EXPECT_EQ(s.video_rt_max_height, 240);
    EXPECT_EQ(s.fmod_dsp_buffer_length, 320);
    EXPECT_EQ(s.fmod_dsp_num_buffers, 2);
    EXPECT_EQ(s.boss_vfx_rt_scale, 50);
    EXPECT_EQ(s.judgement_vfx_rt_scale, 100);

    r.display_cache_refresh_ms = 20000;
    r.bepinex_init_timeout_sec = 1000;
    r.bepinex_post_window_grace_ms = 20000;
    r.video_rt_max_height = 4000;
    r.fmod_dsp_buffer_length = 2047;
    r.fmod_dsp_num_buffers = 12;
    r.boss_vfx_rt_scale = 150;
    r.log_stats_interval_sec = 1 << 30;
    ApplyHostConfig(r, true, s);
    EXPECT_EQ(s.display_cache_refresh_ms, 10000);
    EXPECT_EQ(s.bepinex_init_timeout_sec, 600);
    EXPECT_EQ(s.bepinex_post_window_grace_ms, 15000);
    EXPECT_EQ(s.video_rt_max_height, 2160);
    EXPECT_EQ(s.fmod_dsp_buffer_length, 2048);
    EXPECT_EQ(s.fmod_dsp_num_buffers, 8);
    EXPECT_EQ(s.boss_vfx_rt_scale, 100);
    EXPECT_EQ(s.log_stats_interval_sec, 1 << 30);
}

TEST(ApplyHostConfig, BooleansAreAnyNonZero) {
    HostConfig r = Record(3, 128);
    r.fix_physics_raycast = 7;
    r.fix_cursor_spam = 0;
    r.reduce_post_process_blur = -1;
    r.fix_boss_vfx_keyword_thrash = 0;
    PatchSettings s;
    ApplyHostConfig(r, false, s);
    EXPECT_TRUE(s.fix_physics_raycast);
    EXPECT_FALSE(s.fix_cursor_spam);
    EXPECT_TRUE(s.reduce_post_process_blur);
    EXPECT_FALSE(s.fix_boss_vfx_keyword_thrash);
}

TEST(ApplyHostConfig, VersionOneReadsNothingBeyondEightyBytes) {
    // The record sits at the very end of a buffer: reading past 80 bytes
    // would show up under AddressSanitizer.
    std::vector<unsigned char> buffer(80);
    HostConfig r = Record(1, 80);
    std::memcpy(buffer.data(), &r, 80);
    PatchSettings s;
    s.video_rt_max_height = 720;
    s.boss_vfx_rt_scale = 60;
    ApplyHostConfig(*reinterpret_cast<const HostConfig*>(buffer.data()), true, s);
    EXPECT_EQ(s.video_rt_max_height, 720);
    EXPECT_EQ(s.boss_vfx_rt_scale, 60);
    EXPECT_TRUE(s.enabled);
}

TEST(ApplyHostConfig, VersionTwoLeavesVersionThreeFields) {
    HostConfig r = Record(2, 112);
    r.fix_rt_leak = 0;
    r.boss_vfx_rt_scale = 60;
    PatchSettings s;
    ApplyHostConfig(r, true, s);
    EXPECT_FALSE(s.fix_rt_leak);
    EXPECT_EQ(s.boss_vfx_rt_scale, 100);
}

TEST(ApplyHostConfig, StartOnlyFieldsChangeOnlyAtStart) {
    const char16_t dir[] = u"C:\\logs";
    HostConfig r = Record(3, 128);
    r.log_directory = reinterpret_cast<const QuenvarChar16*>(dir);
    r.log_to_file = 0;
    r.bepinex_init_timeout_sec = 300;
    r.bepinex_post_window_grace_ms = 2000;
    PatchSettings s;
    // What an earlier standalone run in this process read from its file.
    s.ab_test_sec = 30;
    s.log_frame_percentiles = true;
    ApplyHostConfig(r, false, s);
    EXPECT_FALSE(s.host_configured);
    EXPECT_EQ(s.ab_test_sec, 30);
    EXPECT_EQ(s.bepinex_compat_mode, 0);
    EXPECT_TRUE(s.log_to_file);
    EXPECT_TRUE(s.log_directory.empty());
    EXPECT_EQ(s.bepinex_init_timeout_sec, 180);

    ApplyHostConfig(r, true, s);
    EXPECT_TRUE(s.host_configured);
    EXPECT_EQ(s.bepinex_compat_mode, 2);
    EXPECT_FALSE(s.log_to_file);
    EXPECT_EQ(s.log_directory, u"C:\\logs");
    EXPECT_EQ(s.bepinex_init_timeout_sec, 300);
    EXPECT_EQ(s.bepinex_post_window_grace_ms, 2000);
    // The record has no field for these: a host start has them off.
    EXPECT_EQ(s.ab_test_sec, 0);
    EXPECT_FALSE(s.log_frame_percentiles);

    // A later start with no directory clears the copied one.
    r.log_directory = nullptr;
    ApplyHostConfig(r, true, s);
    EXPECT_TRUE(s.log_directory.empty());
}

std::vector<std::pair<int, std::string>> g_lines;
void Capture(int32_t level, const char* message) { g_lines.emplace_back(level, message); }

TEST(LogRuntimeConfigUpdate, ListsTheResultingValuesInOrder) {
    HostConfig r = Record(3, 128);
    r.fix_cursor_spam = 0;
    r.video_rt_max_height = 720;
    r.fmod_dsp_buffer_length = 512;
    r.fmod_dsp_num_buffers = 4;
    r.boss_vfx_rt_scale = 75;
    r.judgement_vfx_rt_scale = 60;
    r.log_stats_interval_sec = 30;
    r.log_hitch_ms = 33;
    PatchSettings s;
    ApplyHostConfig(r, false, s);
    g_lines.clear();
    PatchLog::SetHostCallback(Capture);
    LogRuntimeConfigUpdate(s);
    PatchLog::ClearHostCallback();
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].first, 0);
    EXPECT_EQ(g_lines[0].second,
              "[INFO] Live runtime config updated from host: enabled=1, L1=0, L2=0, L3=0, L4=0, L5=0, L6=0, "
              "L7_vid=0(cap=0,maxH=720,blur=0), L8_rt=0, L9_dsp=512x4, L10_boss_kw=0, L11_vfx_rt=75%/60%, "
              "stats=30s, hitch=33ms");
}

}  // namespace

extern "C" int host_api_c_record_size(void);

namespace {

TEST(HostApiHeader, CompilesAsCWithTheSameLayout) { EXPECT_EQ(host_api_c_record_size(), 256); }

}  // namespace
