#include "layers/fmod_dsp.h"

#include "config/config_parse.h"
#include "log/log.h"
#include "config/settings.h"
#include "il2cpp/method_slots.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

using SetDspBufferSizeFn = int32_t (*)(void* self, uint32_t length, int32_t count, const void* method);

void log_preserved(uint32_t length, int32_t count) {
    PatchLog::Write("[INFO] Layer 9: FMOD.System.setDSPBufferSize called (%ux%d, vanilla preserved)", length, count);
}

}  // namespace

DspBufferRequest dsp_buffer_override(DspBufferRequest requested, int32_t length_setting, int32_t count_setting) {
    // The same rules as the settings file's, so a value a host stored
    // without them still reaches FMOD in its valid range.
    const int32_t length = Normalize::DspBufferLength(length_setting);
    const int32_t count = Normalize::DspNumBuffers(count_setting);
    return {length > 0 ? static_cast<uint32_t>(length) : requested.length, count > 0 ? count : requested.count};
}

// The game configures its mixer once or twice per session, so this detour,
// unlike the per-frame ones, logs every call.
int32_t FMOD_System_setDSPBufferSize_Detour(void* self, uint32_t length, int32_t count, const void* method) {
    const auto trampoline = reinterpret_cast<SetDspBufferSizeFn>(g_slots[HookRow::FMOD_System_setDSPBufferSize]);
    if (trampoline == nullptr) return 0;  // never installed without one
    if (!g_settings.enabled.load(kRelaxed)) {
        log_preserved(length, count);
        return trampoline(self, length, count, method);
    }
    const DspBufferRequest requested{length, count};
    const DspBufferRequest passed = dsp_buffer_override(requested, g_settings.fmod_dsp_buffer_length.load(kRelaxed),
                                                        g_settings.fmod_dsp_num_buffers.load(kRelaxed));
    if (passed.length != requested.length || passed.count != requested.count) {
        PatchLog::Write("[OK] Layer 9: FMOD.System.setDSPBufferSize overridden: %ux%d -> %ux%d", requested.length,
                        requested.count, passed.length, passed.count);
    } else {
        log_preserved(length, count);
    }
    return trampoline(self, passed.length, passed.count, method);
}
