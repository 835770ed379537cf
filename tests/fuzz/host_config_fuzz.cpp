// The host record on any bytes: the first input byte chooses start or update
// and whether a log directory is passed, the rest is the record with its
// declared size and version (at least the 8 header bytes are always there).
//
// The check reads the record from a buffer exactly as long as the input; an
// accepted record is then applied from a buffer exactly as long as its
// declared size, so reading one byte beyond what a host of that version
// passes is an ASan report. Afterwards every setting is in its range, fields
// of later versions and start-only fields (on update) keep what they held,
// and fields no record carries never change.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "config/settings.h"
#include "fuzz_check.h"
#include "host/host_config.h"

namespace {

// Values in range but unlike the defaults and unlike any record's result.
void Preset(PatchSettings& s) {
    s.target_process = u"game.exe";
    s.optimize_video_player = false;
    s.video_rt_cap_to_screen = false;
    s.video_rt_max_height = 720;
    s.reduce_post_process_blur = true;
    s.fix_rt_leak = false;
    s.fmod_dsp_buffer_length = 512;
    s.fmod_dsp_num_buffers = 4;
    s.fix_boss_vfx_keyword_thrash = false;
    s.boss_vfx_rt_scale = 61;
    s.judgement_vfx_rt_scale = 73;
    s.log_to_file = false;
    s.log_directory = u"before";
    s.il2cpp_init_grace_ms = 1234;
    s.init_timeout_sec = 77;
    s.bepinex_compat_mode = 1;
    s.bepinex_init_timeout_sec = 99;
    s.bepinex_post_window_grace_ms = 4321;
}

bool In(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool at_start = (data[0] & 1) != 0;
    const bool with_directory = (data[0] & 2) != 0;
    const uint8_t* bytes = data + 1;
    const size_t length = size - 1;

    std::vector<uint8_t> given(length < 8 ? 8 : length, 0);
    std::memcpy(given.data(), bytes, length);
    const auto* header = reinterpret_cast<const HostConfig*>(given.data());
    uint32_t declared_size, version;
    std::memcpy(&declared_size, given.data(), 4);
    std::memcpy(&version, given.data() + 4, 4);
    const bool valid = HostConfigValid(header);
    FUZZ_CHECK(valid == ((version == 1 && declared_size == 80) || (version == 2 && declared_size == 112) ||
                         (version == 3 && declared_size == 128)));
    if (!valid) return 0;

    // The host's record: its declared size, the input's bytes, the rest 0.
    std::vector<uint8_t> record(declared_size, 0);
    std::memcpy(record.data(), bytes, length < declared_size ? length : declared_size);
    // The directory pointer must point at a string; the callback pointer
    // stays whatever the input says, since applying never follows it.
    const std::u16string directory = u"C:\\logs\\" + std::u16string(data[0] >> 2, u'x');
    const QuenvarChar16* dir_ptr = with_directory ? directory.c_str() : nullptr;
    std::memcpy(record.data() + offsetof(HostConfig, log_directory), &dir_ptr, sizeof dir_ptr);

    PatchSettings s;
    Preset(s);
    ApplyHostConfig(*reinterpret_cast<const HostConfig*>(record.data()), at_start, s);

    FUZZ_CHECK(In(s.display_cache_refresh_ms, 50, 10000));
    FUZZ_CHECK(s.log_stats_interval_sec >= 0 && s.log_hitch_ms >= 0);
    if (version >= 2) {
        FUZZ_CHECK(s.video_rt_max_height == 0 || In(s.video_rt_max_height, 240, 2160));
        FUZZ_CHECK(s.fmod_dsp_buffer_length == 0 ||
                   (In(s.fmod_dsp_buffer_length, 256, 2048) && s.fmod_dsp_buffer_length % 64 == 0));
        FUZZ_CHECK(s.fmod_dsp_num_buffers == 0 || In(s.fmod_dsp_num_buffers, 2, 8));
    } else {
        FUZZ_CHECK(!s.optimize_video_player && !s.video_rt_cap_to_screen && s.video_rt_max_height == 720 &&
                   s.reduce_post_process_blur && !s.fix_rt_leak && s.fmod_dsp_buffer_length == 512 &&
                   s.fmod_dsp_num_buffers == 4);
    }
    if (version >= 3) {
        FUZZ_CHECK(In(s.boss_vfx_rt_scale, 50, 100) && In(s.judgement_vfx_rt_scale, 50, 100));
    } else {
        FUZZ_CHECK(!s.fix_boss_vfx_keyword_thrash && s.boss_vfx_rt_scale == 61 && s.judgement_vfx_rt_scale == 73);
    }
    if (at_start) {
        FUZZ_CHECK(s.host_configured && s.bepinex_compat_mode == 2);
        FUZZ_CHECK(In(s.bepinex_init_timeout_sec, 30, 600) && In(s.bepinex_post_window_grace_ms, 0, 15000));
        FUZZ_CHECK(s.log_directory == (with_directory ? directory : u""));
    } else {
        FUZZ_CHECK(!s.host_configured && s.bepinex_compat_mode == 1 && s.bepinex_init_timeout_sec == 99 &&
                   s.bepinex_post_window_grace_ms == 4321 && !s.log_to_file && s.log_directory == u"before");
    }
    FUZZ_CHECK(s.target_process == u"game.exe" && s.il2cpp_init_grace_ms == 1234 && s.init_timeout_sec == 77);
    return 0;
}
