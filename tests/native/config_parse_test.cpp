#include <gtest/gtest.h>

#include "config/config_keys.h"
#include "config/config_parse.h"
#include "config/text_encoding.h"
#include "config/paths.h"
#include "config/settings.h"

namespace {

TEST(ParseIntOr, FollowsStrtolWithAutomaticBaseAndSaturation) {
    struct Case { const char* text; int32_t fallback; int32_t expected; };
    const Case cases[] = {
        {"250", 7, 250},          {"250ms", 7, 250},     {"0x100", 7, 256},     {"0X1f", 7, 31},
        {"010", 7, 8},            {"  -42", 7, -42},     {"+5", 7, 5},          {"", 7, 7},
        {"ms", 7, 7},             {"-", 7, 7},           {"0x", 7, 0},          {"09", 7, 0},
        {"99999999999", 7, INT32_MAX}, {"-99999999999", 7, INT32_MIN}, {"2147483647", 7, INT32_MAX},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseIntOr(c.text, c.fallback), c.expected) << c.text;
}

TEST(ParseBoolOr, AcceptsExactlyTheWordTable) {
    struct Case { const char* text; bool fallback; bool expected; };
    const Case cases[] = {
        {"1", false, true},     {"on", false, true},     {"yes", false, true},   {"true", false, true},
        {"True", false, true},  {"TRUE", false, true},   {"0", true, false},     {"no", true, false},
        {"off", true, false},   {"false", true, false},  {"False", true, false}, {"FALSE", true, false},
        // Anything else keeps the fallback.
        {"Off", true, true},    {"OFF", true, true},     {"2", true, true},      {"", false, false},
        {"tRue", false, false}, {"Yes", false, false},   {"ON", false, false},   {"y", true, true},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseBoolOr(c.text, c.fallback), c.expected) << c.text;
}

TEST(ParseCompatMode, WordsIgnoreCaseAndBlanks) {
    struct Case { const char* text; int32_t expected; };
    const Case cases[] = {
        {"auto", 0}, {"AUTO", 0}, {"FORCE", 2}, {" force ", 2}, {"1", 2},  {"on", 2},   {"Yes", 2},
        {"true", 2}, {"Off", 1},  {"0", 1},     {"no", 1},      {"false", 1}, {"maybe", 0}, {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseCompatMode(c.text, 0), c.expected) << c.text;
    EXPECT_EQ(ParseCompatMode("bogus", 1), 1);
}

TEST(TrimAscii, RemovesOnlySpaceTabCrLf) {
    EXPECT_EQ(TrimAscii(" \t\r\nx y\r\n\t "), "x y");
    EXPECT_EQ(TrimAscii("\vx\f"), "\vx\f");
    EXPECT_EQ(TrimAscii("   "), "");
}

TEST(Normalize, RangeRulesOfTheNumericSettings) {
    struct Case { int32_t (*rule)(int32_t); int32_t in; int32_t out; };
    const Case cases[] = {
        {Normalize::RefreshMs, 10, 50},           {Normalize::RefreshMs, 20000, 10000},
        {Normalize::VideoMaxHeight, 100, 240},    {Normalize::VideoMaxHeight, 1080, 1080},
        {Normalize::VideoMaxHeight, 4000, 2160},  {Normalize::VideoMaxHeight, 0, 0},
        {Normalize::VideoMaxHeight, -1, 0},       {Normalize::DspBufferLength, 100, 256},
        {Normalize::DspBufferLength, 287, 256},   {Normalize::DspBufferLength, 288, 320},
        {Normalize::DspBufferLength, 300, 320},   {Normalize::DspBufferLength, 1000, 1024},
        {Normalize::DspBufferLength, 2047, 2048}, {Normalize::DspBufferLength, 2048, 2048},
        {Normalize::DspBufferLength, 5000, 2048}, {Normalize::DspBufferLength, -5, 0},
        {Normalize::DspBufferLength, 1, 256},     {Normalize::DspNumBuffers, 1, 2},
        {Normalize::DspNumBuffers, 12, 8},        {Normalize::DspNumBuffers, 0, 0},
        {Normalize::DspNumBuffers, 5, 5},         {Normalize::RtScale, 25, 50},
        {Normalize::RtScale, 75, 75},             {Normalize::RtScale, 100, 100},
        {Normalize::RtScale, 150, 100},           {Normalize::RtScale, 0, 100},
        {Normalize::RtScale, 49, 50},             {Normalize::RtScale, 99, 99},
        {Normalize::InitGraceMs, -1, 0},          {Normalize::InitGraceMs, 9000, 5000},
        {Normalize::InitTimeoutSec, 1, 5},        {Normalize::InitTimeoutSec, 999, 300},
        {Normalize::BepInExTimeoutSec, 5, 30},    {Normalize::BepInExTimeoutSec, 1000, 600},
        {Normalize::PostWindowGraceMs, -1, 0},    {Normalize::PostWindowGraceMs, 20000, 15000},
        {Normalize::NonNegative, -3, 0},          {Normalize::NonNegative, 123456, 123456},
        {Normalize::AbTestSec, 0, 0},             {Normalize::AbTestSec, -10, 0},
        {Normalize::AbTestSec, 1, 5},             {Normalize::AbTestSec, 60, 60},
        {Normalize::AbTestSec, 3600, 300},
    };
    for (const Case& c : cases) EXPECT_EQ(c.rule(c.in), c.out) << c.in;
}

// Configuration files as byte buffers, applied to a fresh record.
struct ConfigFile : ::testing::Test {
    PatchSettings s;
    void Load(const std::string& text) { ApplyConfigText(text, s); }
};

TEST_F(ConfigFile, EmptyFileKeepsDefaults) {
    Load("");
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.display_cache_refresh_ms, 500);
    EXPECT_EQ(s.init_timeout_sec, 60);
    EXPECT_FALSE(s.reduce_post_process_blur);
}

TEST_F(ConfigFile, ByteOrderMarkAndCrLfReadLikePlainLf) {
    const std::string plain = "enabled=0\nlog_hitch_ms=25\n[General]\ninit_timeout_sec=120\n";
    const std::string bom = "\xEF\xBB\xBF" "enabled=0\r\n\xEF\xBB\xBFlog_hitch_ms=25\r\n[General]\r\ninit_timeout_sec=120";
    PatchSettings a, b;
    ApplyConfigText(plain, a);
    ApplyConfigText(bom, b);
    for (PatchSettings* p : {&a, &b}) {
        EXPECT_FALSE(p->enabled);
        EXPECT_EQ(p->log_hitch_ms, 25);
        EXPECT_EQ(p->init_timeout_sec, 120);
    }
}

TEST_F(ConfigFile, CommentsCutValuesAnywhere) {
    Load("enabled = 0 ; the patch is off\ntarget_process=Ga#me.exe\nlog_hitch_ms=40 # remark\n# log_enabled=0\n");
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.target_process, u"Ga");
    EXPECT_EQ(s.log_hitch_ms, 40);
    EXPECT_TRUE(s.log_enabled);
}

TEST_F(ConfigFile, SectionsSelectWhichLinesCount) {
    Load("log_hitch_ms=1\n"
         "[general]\nlog_hitch_ms=2\n"
         "[Other]\nlog_hitch_ms=3\n"
         "[  General  ]\nlog_stats_interval_sec=7\n"
         "[Preloader]\ninit_timeout_sec=200\n"
         "[ ]\nil2cpp_init_grace_ms=900\n");
    EXPECT_EQ(s.log_hitch_ms, 1);
    EXPECT_EQ(s.log_stats_interval_sec, 7);
    EXPECT_EQ(s.init_timeout_sec, 60);
    EXPECT_EQ(s.il2cpp_init_grace_ms, 900);  // a blank header counts as no section
}

TEST_F(ConfigFile, KeysAreCaseSensitiveAndLinesWithoutEqualsAreSkipped) {
    Load("Enabled=0\nenabled\n  fix_cursor_spam   =   off  \nstray text\n=5\n");
    EXPECT_TRUE(s.enabled);
    EXPECT_FALSE(s.fix_cursor_spam);
}

TEST_F(ConfigFile, LaterUnusableValueResetsToTheDefault) {
    Load("init_timeout_sec=120\ninit_timeout_sec=soon\n"
         "display_cache_refresh_ms=20000\n"
         "fix_rt_leak=0\nfix_rt_leak=Off\n"
         "reduce_post_process_blur=yes\nbepinex_compat_mode=FORCE\nbepinex_compat_mode=huh\n"
         "video_rt_max_height=1080\nvideo_rt_max_height=tall\n");
    EXPECT_EQ(s.init_timeout_sec, 60);
    EXPECT_EQ(s.display_cache_refresh_ms, 10000);
    EXPECT_TRUE(s.fix_rt_leak);
    EXPECT_TRUE(s.reduce_post_process_blur);
    EXPECT_EQ(s.bepinex_compat_mode, 0);
    EXPECT_EQ(s.video_rt_max_height, 0);
}

TEST_F(ConfigFile, EveryNumericKeyIsNormalised) {
    Load("fmod_dsp_buffer_length=288\nfmod_dsp_num_buffers=12\nboss_vfx_rt_scale=25\njudgement_vfx_rt_scale=150\n"
         "il2cpp_init_grace_ms=-1\nbepinex_init_timeout_sec=1000\nbepinex_post_window_grace_ms=20000\n"
         "log_stats_interval_sec=-4\ninit_timeout_sec=1\ndisplay_cache_refresh_ms=word\n");
    EXPECT_EQ(s.fmod_dsp_buffer_length, 320);
    EXPECT_EQ(s.fmod_dsp_num_buffers, 8);
    EXPECT_EQ(s.boss_vfx_rt_scale, 50);
    EXPECT_EQ(s.judgement_vfx_rt_scale, 100);
    EXPECT_EQ(s.il2cpp_init_grace_ms, 0);
    EXPECT_EQ(s.bepinex_init_timeout_sec, 600);
    EXPECT_EQ(s.bepinex_post_window_grace_ms, 15000);
    EXPECT_EQ(s.log_stats_interval_sec, 0);
    EXPECT_EQ(s.init_timeout_sec, 5);
    EXPECT_EQ(s.display_cache_refresh_ms, 500);
}

TEST_F(ConfigFile, LegacyCoalesceKeyOnlyRecordsAPositiveNumber) {
    struct Case { const char* value; bool set; };
    const Case cases[] = {{"16", true}, {"0.5", true}, {"0", false}, {"-3", false}, {"fast", false}, {"", false}};
    for (const Case& c : cases) {
        PatchSettings fresh;
        ApplyConfigText(std::string("gameplay_coalesce_ms=") + c.value + "\n", fresh);
        EXPECT_EQ(fresh.legacy_gameplay_coalesce_set, c.set) << c.value;
    }
}

TEST_F(ConfigFile, TargetProcessIsConvertedAndAnEmptyValueClearsIt) {
    Load("target_process=G\xC3\xA4me.exe\n");
    EXPECT_EQ(s.target_process, u"G\u00E4me.exe");
    Load("target_process=\n");
    EXPECT_TRUE(s.target_process.empty());
}

TEST_F(ConfigFile, LastLineWithoutLineFeedCounts) {
    Load("log_enabled=1\nlog_enabled=0");
    EXPECT_FALSE(s.log_enabled);
}

TEST(Paths, SplitAtTheLastSeparator) {
    EXPECT_EQ(DirectoryOfPath(u"C:\\Games\\Q\\Game.exe"), u"C:\\Games\\Q");
    EXPECT_EQ(FileNameOfPath(u"C:\\Games\\Q\\Game.exe"), u"Game.exe");
    EXPECT_EQ(DirectoryOfPath(u"C:/a\\b/Game.exe"), u"C:/a\\b");
    EXPECT_EQ(DirectoryOfPath(u"Game.exe"), u".");
    EXPECT_EQ(FileNameOfPath(u"Game.exe"), u"Game.exe");
}

}  // namespace

namespace {

// The example file shipped beside the DLL documents every key with its
// default: loading it must change nothing.
TEST(ShippedIni, HoldsExactlyTheDefaults) {
    FILE* f = std::fopen(QUENVAR_SOURCE_DIR "/quenvar_perf_fix.ini", "rb");
    ASSERT_NE(f, nullptr);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    PatchSettings loaded, defaults;
    loaded.enabled = false;
    loaded.log_hitch_ms = 99;
    loaded.bepinex_compat_mode = 2;
    loaded.target_process = u"x.exe";
    ApplyConfigText(text, loaded);
    EXPECT_EQ(loaded.enabled, defaults.enabled);
    EXPECT_EQ(loaded.log_hitch_ms, defaults.log_hitch_ms);
    EXPECT_EQ(loaded.bepinex_compat_mode, defaults.bepinex_compat_mode);
    EXPECT_TRUE(loaded.target_process.empty());
    // Every key of the file is known: each one, set to a non-default value,
    // must move its field.
    for (const char* key : {"fix_physics_raycast", "fix_cursor_spam", "cache_display_metrics", "coalesce_menu_mouse",
                            "batch_gameplay_visuals", "fix_audio_thread_leak", "optimize_video_player",
                            "video_rt_cap_to_screen", "fix_rt_leak", "fix_boss_vfx_keyword_thrash", "log_enabled"}) {
        EXPECT_NE(text.find(std::string("\n") + key + "=1\n"), std::string::npos) << key;
    }
    for (const char* key : {"display_cache_refresh_ms=500", "video_rt_max_height=0", "reduce_post_process_blur=0",
                            "fmod_dsp_buffer_length=0", "fmod_dsp_num_buffers=0", "boss_vfx_rt_scale=100",
                            "judgement_vfx_rt_scale=100", "il2cpp_init_grace_ms=300", "init_timeout_sec=60",
                            "bepinex_compat_mode=auto", "bepinex_init_timeout_sec=180",
                            "bepinex_post_window_grace_ms=1500", "log_stats_interval_sec=10", "log_hitch_ms=0"}) {
        EXPECT_NE(text.find(std::string("\n") + key + "\n"), std::string::npos) << key;
    }
}

}  // namespace

namespace {

// The optional observer sees every non-blank line with what the loader did
// to it, and watching never changes what is stored.
TEST(ConfigObserver, ReportsEachLineWithItsOutcome) {
    const std::string text =
        "; comment only\n"
        "log_hitch_ms = 25\n"
        "fix_rt_leak=Off\n"
        "display_cache_refresh_ms=20000\n"
        "\xEF\xBB\xBF" "fmod_dsp_buffer_length=256 ; already a step\r\n"
        "Enabled=0\n"
        "stray text\n"
        "gameplay_coalesce_ms=16\n"
        "[Other]\n"
        "enabled=0\n"
        "[  General  ]\n"
        "bepinex_compat_mode=maybe\n"
        "target_process=\n"
        "\n"
        "init_timeout_sec=0x10";
    struct Seen { size_t line; std::string section, key, value; ConfigLineOutcome outcome; };
    const Seen expected[] = {
        {2, "", "log_hitch_ms", "25", ConfigLineOutcome::Applied},
        {3, "", "fix_rt_leak", "Off", ConfigLineOutcome::Fallback},
        {4, "", "display_cache_refresh_ms", "20000", ConfigLineOutcome::Clamped},
        {5, "", "fmod_dsp_buffer_length", "256", ConfigLineOutcome::Applied},
        {6, "", "Enabled", "0", ConfigLineOutcome::Unknown},
        {7, "", "stray text", "", ConfigLineOutcome::NotKeyValue},
        {8, "", "gameplay_coalesce_ms", "16", ConfigLineOutcome::LegacyKey},
        {10, "Other", "enabled", "0", ConfigLineOutcome::OtherSection},
        {12, "General", "bepinex_compat_mode", "maybe", ConfigLineOutcome::Fallback},
        {13, "General", "target_process", "", ConfigLineOutcome::Applied},
        {15, "General", "init_timeout_sec", "0x10", ConfigLineOutcome::Applied},
    };
    std::vector<Seen> seen;
    PatchSettings watched, plain;
    ApplyConfigText(text, watched, [&](const ConfigLineEvent& e) {
        seen.push_back({e.line, std::string(e.section), std::string(e.key), std::string(e.value), e.outcome});
    });
    ApplyConfigText(text, plain);
    ASSERT_EQ(seen.size(), std::size(expected));
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].line, expected[i].line) << i;
        EXPECT_EQ(seen[i].section, expected[i].section) << i;
        EXPECT_EQ(seen[i].key, expected[i].key) << i;
        EXPECT_EQ(seen[i].value, expected[i].value) << i;
        EXPECT_EQ(seen[i].outcome, expected[i].outcome) << i;
    }
    EXPECT_EQ(watched.log_hitch_ms, 25);
    EXPECT_EQ(watched.display_cache_refresh_ms, 10000);
    EXPECT_EQ(watched.init_timeout_sec, 16);
    EXPECT_TRUE(watched.enabled);
    EXPECT_TRUE(watched.legacy_gameplay_coalesce_set);
    EXPECT_EQ(watched.legacy_gameplay_coalesce_set, plain.legacy_gameplay_coalesce_set);
    EXPECT_EQ(watched.target_process, plain.target_process);
    for (const ConfigKey& k : kConfigKeys) {
        if (k.bool_field) {
            EXPECT_EQ((watched.*k.bool_field).load(), (plain.*k.bool_field).load()) << k.name;
        }
        if (k.int_field) {
            EXPECT_EQ((watched.*k.int_field).load(), (plain.*k.int_field).load()) << k.name;
        }
    }
}

bool SameSettings(const PatchSettings& a, const PatchSettings& b) {
    for (const ConfigKey& k : kConfigKeys) {
        if (k.bool_field && (a.*k.bool_field).load() != (b.*k.bool_field).load()) return false;
        if (k.int_field && (a.*k.int_field).load() != (b.*k.int_field).load()) return false;
    }
    return a.target_process == b.target_process &&
           a.legacy_gameplay_coalesce_set.load() == b.legacy_gameplay_coalesce_set.load();
}

// The text as a UTF-16 file with its byte-order mark.
std::string Utf16File(const std::string& utf8, bool big_endian) {
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (const char16_t unit : Utf8ToUtf16(utf8)) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += big_endian ? high : low;
        bytes += big_endian ? low : high;
    }
    return bytes;
}

// Notepad's "Unicode" save (UTF-16 LE) and its big-endian twin read like the
// UTF-8 file, lines not applied included.
TEST(ConfigFileBytes, Utf16FilesReadLikeTheirUtf8Form) {
    const std::string utf8 =
        "; settings\r\n[General]\r\nenabled=0\r\ntarget_process=G\xC3\xA4me\xF0\x9F\x8E\xAE.exe\r\n"
        "log_hitch_ms=25 ; ms\r\nfix_cursor_spm=0\r\ninit_timeout_sec=1\r\n";
    PatchSettings from_utf8;
    const ConfigFileOutcome plain = ApplyConfigFile(utf8, from_utf8);
    EXPECT_EQ(plain.encoding, FileEncoding::AsIs);
    EXPECT_EQ(plain.lines_not_applied, 2u);
    EXPECT_FALSE(from_utf8.enabled);
    EXPECT_EQ(from_utf8.target_process, u"G\u00E4me\U0001F3AE.exe");
    EXPECT_EQ(from_utf8.log_hitch_ms, 25);
    EXPECT_EQ(from_utf8.init_timeout_sec, 5);
    for (const bool big_endian : {false, true}) {
        PatchSettings from_utf16;
        const ConfigFileOutcome outcome = ApplyConfigFile(Utf16File(utf8, big_endian), from_utf16);
        EXPECT_EQ(outcome.encoding, big_endian ? FileEncoding::Utf16Be : FileEncoding::Utf16Le);
        EXPECT_EQ(outcome.lines_not_applied, plain.lines_not_applied) << big_endian;
        EXPECT_TRUE(SameSettings(from_utf16, from_utf8)) << big_endian;
    }

    // Without its mark UTF-16 is read byte for byte: the NULs make every line
    // unknown ("e\0n\0...=\0" and the "\0" after each line feed).
    std::string unmarked = Utf16File("enabled=0\n", false).substr(2);
    PatchSettings from_unmarked;
    const ConfigFileOutcome outcome = ApplyConfigFile(unmarked, from_unmarked);
    EXPECT_EQ(outcome.encoding, FileEncoding::AsIs);
    EXPECT_EQ(outcome.lines_not_applied, 2u);
    EXPECT_TRUE(from_unmarked.enabled);
}

// The count behind the start-up warning: every line whose outcome is not
// Applied, and nothing else.
TEST(ConfigFileBytes, CountsTheLinesNotAppliedAsWritten) {
    struct Case { const char* text; size_t count; };
    const Case cases[] = {
        {"; comment\n# comment\n\n[General]\nenabled=1\nlog_hitch_ms=5 ; ms\n", 0},
        {"log_hitch_ms=1\nlog_hitch_ms=2\n", 0},  // a repeat is applied as written
        {"fix_cursor_spm=0\n", 1},                 // unknown key
        {"[Other]\nenabled=0\n", 1},               // another section
        {"fix_rt_leak=Off\n", 1},                  // fell back to the default
        {"init_timeout_sec=1\n", 1},               // clamped
        {"stray text\n", 1},                       // no "="
        {"gameplay_coalesce_ms=16\n", 1},          // legacy key
        {"fix_cursor_spm=0\n[general]\nenabled=0\n[General]\nfix_rt_leak=\nfmod_dsp_buffer_length=300\nx\n"
         "enabled=0\n", 5},
    };
    for (const Case& c : cases) {
        PatchSettings s;
        EXPECT_EQ(ApplyConfigFile(c.text, s).lines_not_applied, c.count) << c.text;
    }
}

// Every field the loader writes through the key table is a field of its own,
// and each table default is the record's default.
TEST(ConfigKeys, OneEntryPerFieldWithTheRecordsDefault) {
    const PatchSettings defaults;
    for (size_t i = 0; i < std::size(kConfigKeys); ++i) {
        const ConfigKey& k = kConfigKeys[i];
        for (size_t j = i + 1; j < std::size(kConfigKeys); ++j) {
            EXPECT_STRNE(k.name, kConfigKeys[j].name);
            if (k.bool_field) {
                EXPECT_NE(k.bool_field, kConfigKeys[j].bool_field) << k.name;
            }
            if (k.int_field) {
                EXPECT_NE(k.int_field, kConfigKeys[j].int_field) << k.name;
            }
        }
        if (k.kind == ConfigKind::Bool) {
            EXPECT_EQ((defaults.*k.bool_field).load(), k.fallback != 0) << k.name;
        }
        if (k.kind == ConfigKind::Int || k.kind == ConfigKind::CompatMode) {
            EXPECT_EQ((defaults.*k.int_field).load(), k.fallback) << k.name;
        }
        if (k.kind == ConfigKind::Int) {
            EXPECT_EQ(k.normalize(k.fallback), k.fallback) << k.name;
        }
    }
    EXPECT_EQ(std::size(kConfigKeys), 31u);  // 30 settings and the legacy key
}

}  // namespace
