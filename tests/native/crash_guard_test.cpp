#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "log/log.h"
#include "config/config_parse.h"
#include "config/settings.h"
#include "hooks/hook_table.h"
#include "host/crash_guard.h"
#include "host/session_record.h"

namespace {

std::string Encoded(const SessionRecord& r) {
    std::string bytes(kSessionRecordSize, '\0');
    EncodeSessionRecord(r, bytes.data());
    return bytes;
}

TEST(SessionRecordText, RoundTripsEveryFieldAtItsFixedSize) {
    SessionRecord r;
    r.crashed = true;
    r.crash_named = true;
    r.kind = CrashKind::Detour;
    r.row = 36;
    r.layer = 9;
    r.earlier_layer = 11;
    std::memset(r.line, 'x', sizeof r.line - 1);  // the longest line
    const std::string bytes = Encoded(r);
    ASSERT_EQ(bytes.size(), kSessionRecordSize);
    EXPECT_EQ(bytes.find('\0'), std::string::npos);
    EXPECT_EQ(bytes.back(), '\n');
    SessionRecord back;
    ASSERT_TRUE(DecodeSessionRecord(bytes.data(), bytes.size(), &back));
    EXPECT_TRUE(back.crashed);
    EXPECT_TRUE(back.crash_named);
    EXPECT_EQ(back.kind, CrashKind::Detour);
    EXPECT_EQ(back.row, 36);
    EXPECT_EQ(back.layer, 9);
    EXPECT_EQ(back.earlier_layer, 11);
    EXPECT_STREQ(back.line, r.line);

    for (CrashKind kind : {CrashKind::Inside, CrashKind::Outside}) {
        SessionRecord k;
        k.crashed = k.crash_named = true;
        k.kind = kind;
        ASSERT_TRUE(DecodeSessionRecord(Encoded(k).data(), kSessionRecordSize, &back));
        EXPECT_EQ(back.kind, kind);
        EXPECT_EQ(back.row, -1);
    }
    ASSERT_TRUE(DecodeSessionRecord(Encoded(SessionRecord{}).data(), kSessionRecordSize, &back));
    EXPECT_FALSE(back.crashed);
    EXPECT_FALSE(back.crash_named);
    EXPECT_STREQ(back.line, "");
}

TEST(SessionRecordText, DamagedFilesReadAsAnUnfinishedSessionNamingNothing) {
    SessionRecord full;
    full.crashed = full.crash_named = true;
    full.kind = CrashKind::Detour;
    full.row = 16;
    full.earlier_layer = 5;
    const std::string good = Encoded(full);
    struct Case {
        const char* name;
        std::string text;
        bool is_record;
        int row;
        int earlier;
    };
    const Case cases[] = {
        {"empty", "", false, -1, -1},
        {"other file", "hello\n", false, -1, -1},
        {"header only", "QuenvarPerfPatch session 1\n", true, -1, -1},
        {"header without line end", "QuenvarPerfPatch session 1", false, -1, -1},
        {"cut after the row", good.substr(0, good.find("layer=")), true, 16, -1},
        {"number too long", "QuenvarPerfPatch session 1\nrow=123456\n", true, -1, -1},
        {"not a number", "QuenvarPerfPatch session 1\nrow=1x\nearlier_layer=-\n", true, -1, -1},
        {"negative", "QuenvarPerfPatch session 1\nrow=-7\n", true, -7, -1},
        {"key inside a value", "QuenvarPerfPatch session 1\nline=row=3\n", true, -1, -1},
    };
    for (const Case& c : cases) {
        SessionRecord r;
        r.row = 99;
        EXPECT_EQ(DecodeSessionRecord(c.text.data(), c.text.size(), &r), c.is_record) << c.name;
        EXPECT_FALSE(r.crashed && !c.is_record) << c.name;
        EXPECT_EQ(r.row, c.row) << c.name;
        EXPECT_EQ(r.earlier_layer, c.earlier) << c.name;
    }
}

int Row(HookRow row) { return static_cast<int>(row); }

SessionRecord Crash(CrashKind kind, int row, int earlier_layer, const char* line = "") {
    SessionRecord r;
    r.crashed = r.crash_named = true;
    r.kind = kind;
    r.row = row;
    r.earlier_layer = earlier_layer;
    std::strncpy(r.line, line, sizeof r.line - 1);
    return r;
}

TEST(CrashGuardPlan, WarningsAndSwitchOffFromThePreviousRecord) {
    const int set_position = Row(HookRow::Transform_set_localPosition);
    const int frame_monitor = Row(HookRow::InputManager_Update);
    SessionRecord forced;  // running: the filter never ran
    forced.earlier_layer = 5;
    struct Case {
        const char* name;
        const SessionRecord* previous;
        bool guard;
        StartPlan::Warning warning;
        int layer;
        int switch_off;
        int earlier_layer;
    };
    const SessionRecord once = Crash(CrashKind::Detour, set_position, -1);
    const SessionRecord twice = Crash(CrashKind::Detour, set_position, 5);
    const SessionRecord other_layer_before = Crash(CrashKind::Detour, set_position, 4);
    const SessionRecord monitor_twice = Crash(CrashKind::Detour, frame_monitor, 0);
    const SessionRecord inside = Crash(CrashKind::Inside, -1, 5);
    const SessionRecord outside = Crash(CrashKind::Outside, -1, 5);
    const SessionRecord unknown_row = Crash(CrashKind::Detour, 200, 5);
    const Case cases[] = {
        {"clean end", nullptr, true, StartPlan::kNone, -1, -1, -1},
        {"forced exit, even after a Layer crash", &forced, true, StartPlan::kPlain, -1, -1, -1},
        {"one crash through Layer 5", &once, true, StartPlan::kLayer, 5, -1, 5},
        {"second crash in a row through Layer 5", &twice, true, StartPlan::kLayer, 5, 5, 5},
        {"crash_guard=0", &twice, false, StartPlan::kLayer, 5, -1, 5},
        {"the crash before went through another Layer", &other_layer_before, true, StartPlan::kLayer, 5, -1, 5},
        {"frame monitor twice: no switch", &monitor_twice, true, StartPlan::kPlain, -1, -1, -1},
        {"inside the patch", &inside, true, StartPlan::kInside, -1, -1, -1},
        {"no detour on the way", &outside, true, StartPlan::kPlain, -1, -1, -1},
        {"a row this build does not have", &unknown_row, true, StartPlan::kPlain, -1, -1, -1},
    };
    for (const Case& c : cases) {
        const StartPlan plan = PlanStart(c.previous, c.guard);
        EXPECT_EQ(plan.warning, c.warning) << c.name;
        EXPECT_EQ(plan.layer, c.layer) << c.name;
        EXPECT_EQ(plan.switch_off, c.switch_off) << c.name;
        EXPECT_EQ(plan.earlier_layer, c.earlier_layer) << c.name;
    }
}

TEST(CrashGuardTables, EveryRowHasALayerAndEveryLayerItsKeys) {
    EXPECT_EQ(RowLayer(Row(HookRow::InputManager_Update)), 0);
    EXPECT_EQ(RowLayer(Row(HookRow::Transform_set_localPosition)), 5);
    EXPECT_EQ(RowLayer(Row(HookRow::FMOD_System_setDSPBufferSize)), 9);
    EXPECT_EQ(RowLayer(Row(HookRow::UniversalRenderer_CreateRenderGraphTexture)), 11);
    EXPECT_EQ(RowLayer(-1), -1);
    EXPECT_EQ(RowLayer(kHookRowCount), -1);
    for (int row = 0; row < kHookRowCount; ++row) {
        EXPECT_NE(RowLabel(row), nullptr) << row;
        const int layer = RowLayer(row);
        EXPECT_GE(layer, 0) << row;
        if (layer > 0) {
            EXPECT_NE(LayerKeys(layer), nullptr) << row;
        }
    }
    for (int layer = 1; layer <= kLayerCount; ++layer) {
        // What the lines tell a player to write is taken exactly as written,
        // a line of the settings file per setting named.
        std::string text = LayerKeys(layer);
        ASSERT_NE(LayerKeyNames(layer), nullptr);
        size_t named = 1;
        for (size_t at = text.find(" and "); at != std::string::npos; at = text.find(" and "), ++named)
            text.replace(at, 5, "\n");
        PatchSettings settings;
        size_t applied = 0;
        ApplyConfigText(text, settings, [&](const ConfigLineEvent& e) {
            EXPECT_EQ(e.outcome, ConfigLineOutcome::Applied) << layer << ": " << e.key << "=" << e.value;
            applied += e.outcome == ConfigLineOutcome::Applied;
            EXPECT_NE(std::string(LayerKeyNames(layer)).find(std::string(e.key)), std::string::npos) << layer;
        });
        EXPECT_EQ(applied, named) << layer;
    }
    EXPECT_EQ(LayerKeys(0), nullptr);
    EXPECT_EQ(LayerKeys(12), nullptr);
}

std::vector<std::string> g_lines;
void Capture(int32_t, const char* message) { g_lines.emplace_back(message); }

struct CapturedLog {
    CapturedLog() {
        g_lines.clear();
        PatchLog::SetHostCallback(&Capture);
    }
    ~CapturedLog() { PatchLog::ClearHostCallback(); }
};

TEST(CrashGuardLines, NextStartSaysWhatHappenedInOrder) {
    CapturedLog log;
    const SessionRecord r = Crash(CrashKind::Detour, Row(HookRow::Physics_RaycastNonAlloc), 1,
                                  "[CRASH] Unhandled exception 0xC0000005 at GameAssembly.dll+0x10 on thread 5: x");
    WriteStartLines(PlanStart(&r, true));
    ASSERT_EQ(g_lines.size(), 3u);
    EXPECT_EQ(g_lines[0],
              "[WARN] The previous session ended without a shutdown: it crashed in the patch's detour for "
              "Physics.RaycastNonAlloc(Ray,...) (Layer 1); if this repeats, set fix_physics_raycast=0 in "
              "quenvar_perf_fix.ini.");
    EXPECT_EQ(g_lines[1],
              "[CRASH] (previous session) Unhandled exception 0xC0000005 at GameAssembly.dll+0x10 on thread 5: x");
    EXPECT_EQ(g_lines[2],
              "[WARN] Layer 1 switched off for this session: the two previous sessions both crashed in it. It runs "
              "again next session; set fix_physics_raycast=0 to keep it off, or crash_guard=0 to never switch a "
              "Layer off.");
}

TEST(CrashGuardHold, HostUpdatesCannotSwitchTheHeldLayerBackOn) {
    PatchSettings settings;
    HoldLayerOff(7, settings);
    EXPECT_FALSE(settings.optimize_video_player.load());
    EXPECT_FALSE(settings.reduce_post_process_blur.load());
    EXPECT_EQ(HeldLayer(), 7);

    struct Case {
        const char* name;
        uint32_t size;
        int32_t video, blur;
        bool line;
    };
    const Case cases[] = {
        {"asks for the Layer", HOSTCONFIG_V3_SIZE, 1, 0, true},
        {"asks for the blur only", HOSTCONFIG_V2_SIZE, 0, 1, true},
        {"leaves it off", HOSTCONFIG_V3_SIZE, 0, 0, false},
        {"a record without the Layer's fields", HOSTCONFIG_V1_SIZE, 1, 1, false},
    };
    for (const Case& c : cases) {
        CapturedLog log;
        HostConfig given{};
        given.size = c.size;
        given.fix_physics_raycast = 1;
        given.optimize_video_player = c.video;
        given.reduce_post_process_blur = c.blur;
        const HostConfig masked = MaskHostUpdate(given);
        EXPECT_EQ(masked.fix_physics_raycast, 1) << c.name;
        if (c.size >= HOSTCONFIG_V2_SIZE) {
            EXPECT_EQ(masked.optimize_video_player, 0) << c.name;
            EXPECT_EQ(masked.reduce_post_process_blur, 0) << c.name;
        } else {
            EXPECT_EQ(masked.optimize_video_player, 0) << c.name << ": bytes past the record are not copied";
        }
        ASSERT_EQ(g_lines.size(), c.line ? 1u : 0u) << c.name;
        if (c.line) {
            EXPECT_EQ(g_lines[0],
                      "[INFO] Layer 7 stays off until the session ends (switched off after two crashes in it); the "
                      "host's update for optimize_video_player and reduce_post_process_blur takes effect next "
                      "session.");
        }
    }
    ReleaseLayerHold();
    CapturedLog log;
    HostConfig given{};
    given.size = HOSTCONFIG_V3_SIZE;
    given.optimize_video_player = 1;
    EXPECT_EQ(MaskHostUpdate(given).optimize_video_player, 1);
    EXPECT_TRUE(g_lines.empty());
}

}  // namespace
