// Layer 9's detour over a fake FMOD wrapper: what is passed on and which
// line each call writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log/log.h"
#include "config/settings.h"
#include "il2cpp/method_slots.h"
#include "layers/fmod_dsp.h"

namespace {

struct Mixer {
    int calls = 0;
    void* self = nullptr;
    uint32_t length = 0;
    int32_t count = 0;
    const void* method = nullptr;
    int32_t result = 0;
};
Mixer g_mixer;
int g_system;
int g_method_info;
std::vector<std::string> g_lines;

int32_t FakeSetDspBufferSize(void* self, uint32_t length, int32_t count, const void* method) {
    ++g_mixer.calls;
    g_mixer.self = self;
    g_mixer.length = length;
    g_mixer.count = count;
    g_mixer.method = method;
    return g_mixer.result;
}

void Capture(int32_t, const char* message) { g_lines.emplace_back(message); }

class FmodDsp : public ::testing::Test {
protected:
    void SetUp() override {
        g_settings.enabled.store(true);
        g_settings.log_enabled.store(true);
        g_mixer = Mixer{};
        g_lines.clear();
        g_slots[HookRow::FMOD_System_setDSPBufferSize] = reinterpret_cast<void*>(&FakeSetDspBufferSize);
        PatchLog::SetHostCallback(&Capture);
    }
    void TearDown() override {
        PatchLog::ClearHostCallback();
        g_settings.fmod_dsp_buffer_length.store(0);
        g_settings.fmod_dsp_num_buffers.store(0);
        g_settings.enabled.store(true);
    }
};

TEST_F(FmodDsp, PassesTheConfiguredValuesAndLogsEachCall) {
    struct Case {
        bool enabled;
        uint32_t length;
        int32_t count;
        int32_t length_setting, count_setting;  // stored as is, unnormalised
        uint32_t passed_length;
        int32_t passed_count;
        const char* line;
    };
    const Case cases[] = {
        {true, 1024, 4, 0, 0, 1024, 4, "[INFO] Layer 9: FMOD.System.setDSPBufferSize called (1024x4, vanilla preserved)"},
        {true, 1024, 4, 512, 0, 512, 4, "[OK] Layer 9: FMOD.System.setDSPBufferSize overridden: 1024x4 -> 512x4"},
        {true, 512, 2, 512, 2, 512, 2, "[INFO] Layer 9: FMOD.System.setDSPBufferSize called (512x2, vanilla preserved)"},
        {true, 2048, 8, 2048, 8, 2048, 8, "[INFO] Layer 9: FMOD.System.setDSPBufferSize called (2048x8, vanilla preserved)"},
        {true, 1024, 4, 300, 1, 320, 2, "[OK] Layer 9: FMOD.System.setDSPBufferSize overridden: 1024x4 -> 320x2"},
        {true, 1024, 4, 0, 12, 1024, 8, "[OK] Layer 9: FMOD.System.setDSPBufferSize overridden: 1024x4 -> 1024x8"},
        {true, 1024, 4, 100, -3, 256, 4, "[OK] Layer 9: FMOD.System.setDSPBufferSize overridden: 1024x4 -> 256x4"},
        {true, 1024, 4, 5000, 0, 2048, 4, "[OK] Layer 9: FMOD.System.setDSPBufferSize overridden: 1024x4 -> 2048x4"},
        {true, 1024, 4, 1000, 0, 1024, 4, "[INFO] Layer 9: FMOD.System.setDSPBufferSize called (1024x4, vanilla preserved)"},
        {false, 1024, 4, 512, 2, 1024, 4, "[INFO] Layer 9: FMOD.System.setDSPBufferSize called (1024x4, vanilla preserved)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SetUp();
        g_settings.enabled.store(c.enabled);
        g_settings.fmod_dsp_buffer_length.store(c.length_setting);
        g_settings.fmod_dsp_num_buffers.store(c.count_setting);
        g_mixer.result = 17;
        const int32_t result = FMOD_System_setDSPBufferSize_Detour(&g_system, c.length, c.count, &g_method_info);
        EXPECT_EQ(result, 17);
        EXPECT_EQ(g_mixer.calls, 1);
        EXPECT_EQ(g_mixer.self, &g_system);
        EXPECT_EQ(g_mixer.method, &g_method_info);
        EXPECT_EQ(g_mixer.length, c.passed_length);
        EXPECT_EQ(g_mixer.count, c.passed_count);
        ASSERT_EQ(g_lines.size(), 1u);
        EXPECT_EQ(g_lines[0], c.line);
    }
}

// Nothing is suppressed: a repeated call logs again.
TEST_F(FmodDsp, EveryCallWritesItsLine) {
    g_settings.fmod_dsp_buffer_length.store(512);
    for (int i = 0; i < 3; ++i) FMOD_System_setDSPBufferSize_Detour(&g_system, 1024, 4, &g_method_info);
    EXPECT_EQ(g_lines.size(), 3u);
    EXPECT_EQ(g_mixer.calls, 3);
}

}  // namespace
