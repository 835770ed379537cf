#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "check_command.h"
#include "config/config_keys.h"
#include "config/config_parse.h"
#include "config/settings.h"
#include "config/text_encoding.h"
#include "key_suggest.h"
#include "printable.h"
#include "settings_check.h"

namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// The text as Notepad's "Unicode" save: UTF-16 LE with its byte-order mark.
std::string Utf16LeFile(const std::string& utf8) {
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : Utf8ToUtf16(utf8)) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

TEST(EditDistance, CountsInsertDeleteReplaceAndNeighbourSwap) {
    struct Case { const char* a; const char* b; size_t distance; };
    const Case cases[] = {
        {"", "", 0},           {"same", "same", 0},     {"abc", "", 3},         {"", "ab", 2},
        {"kitten", "sitting", 3}, {"ab", "ba", 1},      {"abcd", "acbd", 1},    {"spam", "spma", 1},
        {"ca", "abc", 3},  // a swapped pair is not edited again
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
        EXPECT_EQ(EditDistance(c.b, c.a), c.distance) << c.b << " / " << c.a;
    }
}

TEST(ClosestKnownKey, AtMostOneEditPerFourCharactersOfTheKey) {
    struct Case { const char* typed; const char* expected; bool case_only; };
    const Case cases[] = {
        {"fix_cursor_spm", "fix_cursor_spam", false},
        {"fix_cursor_spma", "fix_cursor_spam", false},
        {"fix_rt_leek", "fix_rt_leak", false},
        {"enable", "enabled", false},
        {"judgment_vfx_rt_scale", "judgement_vfx_rt_scale", false},
        {"log_hitch", "log_hitch_ms", false},               // three edits, twelve characters
        {"video_max_height", "video_rt_max_height", false},  // three is the most ever allowed
        {"Enabled", "enabled", true},
        {"LOG_HITCH_MS", "log_hitch_ms", true},
        {"Enabeld", "enabled", false},
        {"enbld", "", false},     // two edits on a seven-character key
        {"hitch_ms", "", false},  // four edits
        {"frobnicate", "", false},
        {"", "", false},
        {"gameplay_coalesce", "", false},  // the legacy key is never offered
    };
    for (const Case& c : cases) {
        const KeySuggestion s = ClosestKnownKey(c.typed);
        EXPECT_EQ(s.key, c.expected) << c.typed;
        EXPECT_EQ(s.case_only, c.case_only) << c.typed;
    }
}

// Every flag the checker raises, on small files labelled "t.ini".
TEST(CheckConfigText, WarnsAboutEveryLineThePatchIgnoresOrChanges) {
    struct Case { const char* name; std::string text; std::vector<CheckWarning> expected; };
    const Case cases[] = {
        {"read as written",
         "[General]\nenabled = 0 ; off for now\ntarget_process=Game.exe\nbepinex_compat_mode=FORCE\n"
         "fmod_dsp_buffer_length=320\nreduce_post_process_blur=yes\nvideo_rt_max_height=0\ninit_timeout_sec=0x40\n"
         "# fix_cursor_spm=0\n; Enabled=0\n",
         {}},
        {"keys before any header, a blank header, BOM and CR LF",
         "\xEF\xBB\xBFlog_hitch_ms=5\r\n[ ]\r\nlog_enabled=0\r\n", {}},
        {"unknown key close to a known one", "fix_cursor_spm=0\n",
         {{1, "fix_cursor_spm: unknown key; did you mean fix_cursor_spam?"}}},
        {"unknown key in the wrong letter case", "\nEnabled=0\n",
         {{2, "Enabled: unknown key; did you mean enabled? (keys are case-sensitive)"}}},
        {"unknown key far from every known one", "frobnicate=1", {{1, "frobnicate: unknown key; ignored"}}},
        {"unusable switch values",
         "fix_rt_leak=Off\nfix_physics_raycast=2\nlog_enabled=\n",
         {{1, "fix_rt_leak: \"Off\" is not a switch value (write it in lower case); the default 1 applies"},
          {2, "fix_physics_raycast: \"2\" is not a switch value (1, on, yes, true / 0, no, off, false); "
              "the default 1 applies"},
          {3, "log_enabled: empty value; the default 1 applies"}}},
        {"unusable numbers and mode",
         "init_timeout_sec=soon\nlog_hitch_ms=\nbepinex_compat_mode=maybe\n",
         {{1, "init_timeout_sec: \"soon\" is not a number; the default 60 applies"},
          {2, "log_hitch_ms: empty value; the default 0 applies"},
          {3, "bepinex_compat_mode: \"maybe\" is not auto, force (1, on, yes, true) or off (0, no, false); "
              "the default auto applies"}}},
        {"numbers clamped or rounded into range",
         "display_cache_refresh_ms=20000\nfmod_dsp_buffer_length=300\nboss_vfx_rt_scale=0\n"
         "video_rt_max_height=-1\nfmod_dsp_num_buffers=1\nlog_stats_interval_sec=10s\n",
         {{1, "display_cache_refresh_ms=20000: outside the allowed values; clamped to 10000"},
          {2, "fmod_dsp_buffer_length=300: outside the allowed values; clamped to 320"},
          {3, "boss_vfx_rt_scale=0: outside the allowed values; clamped to 100"},
          {4, "video_rt_max_height=-1: outside the allowed values; clamped to 0"},
          {5, "fmod_dsp_num_buffers=1: outside the allowed values; clamped to 2"}}},
        {"repeated keys: the last line wins",
         "init_timeout_sec=120\nlog_hitch_ms=5\ninit_timeout_sec=90\nlog_hitch_ms=5\nlog_hitch_ms=6\nfrobnicate=1\n",
         {{3, "init_timeout_sec: set again (also on line 1); this line wins"},
          {5, "log_hitch_ms: set again (also on lines 2 and 4); this line wins"},
          {6, "frobnicate: unknown key; ignored"}}},
        {"a repeat that falls back still wins", "init_timeout_sec=120\ninit_timeout_sec=soon\n",
         {{2, "init_timeout_sec: \"soon\" is not a number; the default 60 applies"},
          {2, "init_timeout_sec: set again (also on line 1); this line wins"}}},
        {"keys outside [General]",
         "[general]\nlog_hitch_ms=5\n[Other]\nfrobnicate=1\n[General]\nlog_enabled=0\n",
         {{2, "log_hitch_ms: in section [general], which the patch ignores (section names are case-sensitive: "
              "[General])"},
          {4, "frobnicate: in section [Other], which the patch ignores; move it under [General]"},
          {4, "frobnicate: unknown key; ignored"}}},
        {"lines that are not key=value", "stray text\n=5\n",
         {{1, "\"stray text\": not a key=value line; ignored"}, {2, "no key before \"=\"; ignored"}}},
        {"the legacy key", "gameplay_coalesce_ms=16\n",
         {{1, "gameplay_coalesce_ms: legacy key, ignored (gameplay mouse coalescing was removed); delete the line"}}},
        {"values in quotes", "target_process=\"Game.exe\"\nenabled='0'\nlog_hitch_ms=\"5\"\ntarget_process=\"\"\n",
         {{1, "target_process=\"Game.exe\": the quotes are read as part of the value, so no program's name matches "
              "and the patch never starts; write target_process=Game.exe"},
          {2, "enabled='0': the quotes are read as part of the value, so the default 1 applies; write enabled=0"},
          {3, "log_hitch_ms=\"5\": the quotes are read as part of the value, so the default 0 applies; write "
              "log_hitch_ms=5"},
          {4, "target_process=\"\": the quotes are read as part of the value, so no program's name matches and the "
              "patch never starts; write target_process="},
          {4, "target_process: set again (also on line 1); this line wins"}}},
        {"one quote is no quoting", "log_hitch_ms=\"5\ntarget_process=Game.exe\"\n",
         {{1, "log_hitch_ms: \"\"5\" is not a number; the default 0 applies"}}},
        {"Notepad's Unicode save", Utf16LeFile("[General]\r\nlog_hitch_ms=5\r\nfix_cursor_spm=0\r\n"),
         {{3, "fix_cursor_spm: unknown key; did you mean fix_cursor_spam?"}}},
        {"NUL bytes", "log_hitch_ms=5\0\nfix_cursor\0spam=0\n"s,
         {{0, "the file holds NUL bytes (shown as \\x00): it is probably UTF-16 text without a byte-order mark; "
              "save it again as UTF-8"},
          {2, "fix_cursor\0spam: unknown key; did you mean fix_cursor_spam?"s}}},
        {"a NUL character in UTF-16", "\xFF\xFE" "a\0\0\0"s,
         {{0, "the file holds NUL characters (shown as \\x00); delete them"},
          {1, "\"a\0\": not a key=value line; ignored"s}}},
    };
    for (const Case& c : cases) {
        const CheckReport report = CheckConfigText(c.text, "t.ini");
        ASSERT_EQ(report.warnings.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(report.warnings[i].line, c.expected[i].line) << c.name << " #" << i;
            EXPECT_EQ(report.warnings[i].message, c.expected[i].message) << c.name << " #" << i;
        }
    }
}

TEST(CheckConfigText, ListsEverySettingWithValueAndSource) {
    const CheckReport report = CheckConfigText(
        "log_hitch_ms=5\ndisplay_cache_refresh_ms=20000\nfix_rt_leak=Off\ntarget_process=G\xC3\xA4me.exe\n"
        "bepinex_compat_mode=no\nlog_hitch_ms=7\n[Other]\nenabled=0\n",
        "t.ini");
    // One row per setting, in the loader's table order; the legacy key is no setting.
    std::vector<std::string> keys;
    for (const ConfigKey& k : kConfigKeys)
        if (k.kind != ConfigKind::LegacyCoalesce) keys.push_back(k.name);
    ASSERT_EQ(report.settings.size(), keys.size());
    std::map<std::string, SettingRow> rows;
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(report.settings[i].key, keys[i]);
        rows[report.settings[i].key] = report.settings[i];
    }
    struct Case { const char* key; const char* value; const char* source; };
    const Case cases[] = {
        {"log_hitch_ms", "7", "t.ini:6"},
        {"display_cache_refresh_ms", "10000", "t.ini:2 (clamped from 20000)"},
        {"fix_rt_leak", "1", "t.ini:3 (unusable value, default)"},
        {"target_process", "G\xC3\xA4me.exe", "t.ini:4"},
        {"bepinex_compat_mode", "off", "t.ini:5"},
        {"enabled", "1", "default"},  // only set in an ignored section
        {"init_timeout_sec", "60", "default"},
        {"ab_test_sec", "0", "default"},
        {"log_frame_percentiles", "0", "default"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rows[c.key].value, c.value) << c.key;
        EXPECT_EQ(rows[c.key].source, c.source) << c.key;
    }
}

// crash_guard is a switch like the Layers' own: what each spelling leaves in
// effect, and what the checker says about it. The default is on, so a value
// the patch cannot read keeps the guard.
TEST(CheckConfigText, CrashGuardValuesAndMisspellings) {
    struct Case {
        const char* text;
        const char* value;
        const char* source;
        std::vector<CheckWarning> expected;
    };
    const Case cases[] = {
        {"crash_guard=1\n", "1", "t.ini:1", {}},
        {"crash_guard=0\n", "0", "t.ini:1", {}},
        {"crash_guard=off\n", "0", "t.ini:1", {}},
        {"crash_guard=2\n", "1", "t.ini:1 (unusable value, default)",
         {{1, "crash_guard: \"2\" is not a switch value (1, on, yes, true / 0, no, off, false); the default 1 applies"}}},
        {"crash_guard=OFF\n", "1", "t.ini:1 (unusable value, default)",
         {{1, "crash_guard: \"OFF\" is not a switch value (write it in lower case); the default 1 applies"}}},
        {"crash_gaurd=0\n", "1", "default", {{1, "crash_gaurd: unknown key; did you mean crash_guard?"}}},
        {"crashguard=0\n", "1", "default", {{1, "crashguard: unknown key; did you mean crash_guard?"}}},
        {"Crash_Guard=0\n", "1", "default",
         {{1, "Crash_Guard: unknown key; did you mean crash_guard? (keys are case-sensitive)"}}},
        {"[Other]\ncrash_guard=0\n", "1", "default",
         {{2, "crash_guard: in section [Other], which the patch ignores; move it under [General]"}}},
    };
    for (const Case& c : cases) {
        const CheckReport report = CheckConfigText(c.text, "t.ini");
        const auto row = std::find_if(report.settings.begin(), report.settings.end(),
                                      [](const SettingRow& r) { return r.key == "crash_guard"; });
        ASSERT_NE(row, report.settings.end()) << c.text;
        EXPECT_EQ(row->value, c.value) << c.text;
        EXPECT_EQ(row->source, c.source) << c.text;
        ASSERT_EQ(report.warnings.size(), c.expected.size()) << c.text;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(report.warnings[i].line, c.expected[i].line) << c.text << " #" << i;
            EXPECT_EQ(report.warnings[i].message, c.expected[i].message) << c.text << " #" << i;
        }
        // As printed: the row with its source, each warning with its line.
        const std::string printed = FormatReport(report, "t.ini");
        const size_t row_at = printed.find("\n  crash_guard=" + std::string(c.value) + " ");
        ASSERT_NE(row_at, std::string::npos) << printed;
        EXPECT_EQ(printed.substr(printed.find_first_not_of(' ', row_at + 15 + std::strlen(c.value)), std::strlen(c.source)),
                  c.source)
            << printed;
        for (const CheckWarning& w : c.expected)
            EXPECT_NE(printed.find("  t.ini:" + std::to_string(w.line) + ": " + w.message + "\n"), std::string::npos)
                << printed;
        // What the checker lists is what the patch stores.
        PatchSettings loaded;
        ApplyConfigText(c.text, loaded);
        EXPECT_EQ(loaded.crash_guard.load() ? "1" : "0", std::string(c.value)) << c.text;
    }
}

// The listed values are the loader's own: written back as a file, every row
// reads as written and gives the very record the original file gives.
TEST(CheckConfigText, ListedValuesReadBackToTheSameRecord) {
    const std::string files[] = {
        "",
        "enabled=0\ntarget_process=G\xC3\xA4me\xF0\x9F\x8E\xAE.exe\nfix_cursor_spam=off\n"
        "display_cache_refresh_ms=10\nvideo_rt_max_height=4000\nreduce_post_process_blur=TRUE\n"
        "fmod_dsp_buffer_length=1000\nfmod_dsp_num_buffers=12\nboss_vfx_rt_scale=75\njudgement_vfx_rt_scale=25\n"
        "il2cpp_init_grace_ms=-1\ninit_timeout_sec=0x100\nbepinex_compat_mode=FORCE\nbepinex_init_timeout_sec=1000\n"
        "bepinex_post_window_grace_ms=20000\nlog_enabled=no\nlog_stats_interval_sec=-4\nlog_hitch_ms=33ms\n"
        "log_frame_percentiles=yes\nab_test_sec=2\n",
        "bepinex_compat_mode=0\ntarget_process=bad\xFF" "byte.exe\n",
    };
    for (const std::string& file : files) {
        PatchSettings direct, again;
        ApplyConfigText(file, direct);
        std::string written;
        for (const SettingRow& row : CheckConfigText(file, "t.ini").settings) written += row.key + "=" + row.value + "\n";
        ApplyConfigText(written, again, [&](const ConfigLineEvent& e) {
            EXPECT_EQ(e.outcome, ConfigLineOutcome::Applied) << e.key << "=" << e.value;
        });
        for (const ConfigKey& k : kConfigKeys) {
            if (k.bool_field) {
                EXPECT_EQ((again.*k.bool_field).load(), (direct.*k.bool_field).load()) << k.name;
            }
            if (k.int_field) {
                EXPECT_EQ((again.*k.int_field).load(), (direct.*k.int_field).load()) << k.name;
            }
        }
        EXPECT_EQ(again.target_process, direct.target_process);
    }
}

TEST(FormatReport, AlignsSourcesAndListsWarningsWithFileAndLine) {
    CheckReport report = CheckConfigText("target_process=G\xC3\xA4me.exe\nfix_cursor_spm=0\n", "t.ini");
    report.warnings.insert(report.warnings.begin(), {0, "legacy file name; rename it to quenvar_perf_fix.ini"});
    const std::string text = FormatReport(report, "t.ini");
    EXPECT_NE(text.find("\n  target_process=G\xC3\xA4me.exe            t.ini:1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  enabled=1                          default\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nWarnings:\n  t.ini: legacy file name; rename it to quenvar_perf_fix.ini\n"
                        "  t.ini:2: fix_cursor_spm: unknown key; did you mean fix_cursor_spam?\n\n2 warnings.\n"),
              std::string::npos)
        << text;

    const std::string clean = FormatReport(CheckConfigText("enabled=1\n", "t.ini"), "t.ini");
    EXPECT_EQ(clean.substr(clean.size() - 14), "\nNo warnings.\n");
    EXPECT_EQ(clean.find("Warnings:"), std::string::npos);
}

TEST(Printable, EscapesWhatATerminalCannotShow) {
    struct Case { std::string text, shown; };
    const Case cases[] = {
        {"plain text = 1", "plain text = 1"},
        {"G\xC3\xA4me\xE2\x82\xAC\xF0\x9F\x8E\xAE\xC2\xA0", "G\xC3\xA4me\xE2\x82\xAC\xF0\x9F\x8E\xAE\xC2\xA0"},
        {"a\0b"s, "a\\x00b"},
        {"\t\r\n\x1B[2J\x7F", "\\x09\\x0D\\x0A\\x1B[2J\\x7F"},
        {"\xC2\x85\xC2\x9B", "\\u0085\\u009B"},                // C1 controls
        {"a\xFFz\xC0\xAF", "a\\xFFz\\xC0\\xAF"},                 // never UTF-8; overlong
        {"\xE2\x82z\xF0\x9F\x8E", "\\xE2\\x82z\\xF0\\x9F\\x8E"},  // cut short, also at the end
        {"\xED\xA0\x80\xF4\x90\x80\x80", "\\xED\\xA0\\x80\\xF4\\x90\\x80\\x80"},  // surrogate; above U+10FFFF
        {"\\x00", "\\x00"},
    };
    for (const Case& c : cases) EXPECT_EQ(Printable(c.text), c.shown) << c.shown;
}

// A file saved in an unexpected encoding still gets its whole report: every
// byte shown, the summary at the end.
TEST(FormatReport, ShowsEveryByteAndEndsWithTheSummary) {
    std::string unmarked = Utf16LeFile("fix_rt_leak=0\r\ntarget_process=\x1B[2J\xFF.exe\r\n").substr(2);
    const CheckReport report = CheckConfigText(unmarked, "t.ini");
    const std::string text = FormatReport(report, "t.ini");
    for (const char c : text) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c) << "\n" << text;
    EXPECT_NE(text.find("  t.ini:1: f\\x00i\\x00x\\x00_\\x00r\\x00t\\x00_\\x00l\\x00e\\x00a\\x00k\\x00: unknown key"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n" + std::to_string(report.warnings.size()) + " warnings.\n"), std::string::npos) << text;
    EXPECT_EQ(text.substr(text.size() - 11), " warnings.\n");

    // The record holds U+FFFD for the stray byte, as the patch does.
    const std::string shown = FormatReport(CheckConfigText("target_process=\x1B[2J\xFF.exe\n", "t.ini"), "t.ini");
    EXPECT_NE(shown.find("\n  target_process=\\x1B[2J\xEF\xBF\xBD.exe        t.ini:1\n"), std::string::npos) << shown;
}

TEST(FormatReport, SaysHowTheFileWasReadAndWhenItIsEmpty) {
    struct Case { const char* name; std::string file; std::string head; };
    const Case cases[] = {
        {"UTF-16 LE", Utf16LeFile("enabled=1\r\n"), "The file is UTF-16 LE text; the patch reads it as such.\n\nSettings"},
        {"UTF-16 BE", "\xFE\xFF\0a\0=\0" "1"s, "The file is UTF-16 BE text; the patch reads it as such.\n\nSettings"},
        {"empty", "", "The file is empty: every setting has its default.\n\nSettings"},
        {"blanks and marks", "\xEF\xBB\xBF \r\n\t\n\xEF\xBB\xBF\n", "The file is empty: every setting has its default.\n\nSettings"},
        {"an empty UTF-16 file", Utf16LeFile("\r\n"),
         "The file is UTF-16 LE text; the patch reads it as such.\nThe file is empty: every setting has its "
         "default.\n\nSettings"},
        {"comments only", "; nothing yet\n", "Settings"},
        {"UTF-8", "\xEF\xBB\xBF" "enabled=1\n", "Settings"},
    };
    for (const Case& c : cases) {
        const std::string text = FormatReport(CheckConfigText(c.file, "t.ini"), "t.ini");
        EXPECT_EQ(text.substr(0, c.head.size()), c.head) << c.name << "\n" << text;
    }
}

// A scratch directory for configuration files.
struct ScratchDir : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/quenvar-check-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { fs::remove_all(dir); }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
    }
};

constexpr const char* kClean = "[General]\nenabled=1\n";
constexpr const char* kTypo = "[General]\nfix_cursor_spm=0\n";

TEST_F(ScratchDir, ExitStatusAndTheFileThePatchWouldRead) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        std::vector<std::string> args;  // "$" is the scratch directory
        int status;
        std::vector<std::string> out;   // each must appear
        std::string err;
    };
    const Case cases[] = {
        {"clean file in the directory", {{"quenvar_perf_fix.ini", kClean}}, {"$"}, 0,
         {"Checking $/quenvar_perf_fix.ini\n", "$/quenvar_perf_fix.ini:2\n", "\nNo warnings.\n"}, ""},
        {"explicit file with a typo", {{"quenvar_perf_fix.ini", kTypo}}, {"$/quenvar_perf_fix.ini"}, 1,
         {"  $/quenvar_perf_fix.ini:2: fix_cursor_spm: unknown key; did you mean fix_cursor_spam?\n"}, ""},
        {"only the legacy file", {{"quenvar_mouse_fix.ini", kClean}}, {"$"}, 1,
         {"Checking $/quenvar_mouse_fix.ini\n",
          "the patch reads the legacy quenvar_mouse_fix.ini instead",
          "  $/quenvar_mouse_fix.ini: legacy file name; rename it to quenvar_perf_fix.ini\n", "\n1 warning.\n"},
         ""},
        {"both files: the new one is read",
         {{"quenvar_perf_fix.ini", kClean}, {"quenvar_mouse_fix.ini", kTypo}}, {"$"}, 1,
         {"Checking $/quenvar_perf_fix.ini\n",
          "  $/quenvar_perf_fix.ini: quenvar_mouse_fix.ini beside it is ignored by the patch while this file exists; "
          "delete it\n"},
         ""},
        {"the legacy file named while the new one exists",
         {{"quenvar_perf_fix.ini", kClean}, {"quenvar_mouse_fix.ini", kClean}}, {"$/quenvar_mouse_fix.ini"}, 1,
         {"  $/quenvar_mouse_fix.ini: the patch ignores this legacy file because quenvar_perf_fix.ini exists "
          "beside it; delete it\n"},
         ""},
        {"a file of another name", {{"mine.ini", kClean}}, {"$/mine.ini"}, 0,
         {"Note: the patch reads only a file named quenvar_perf_fix.ini", "\nNo warnings.\n"}, ""},
        {"empty file: every default", {{"quenvar_perf_fix.ini", ""}}, {"$"}, 0,
         {"\nThe file is empty: every setting has its default.\n", "  log_hitch_ms=0                     default\n"},
         ""},
        {"Notepad's Unicode save", {{"quenvar_perf_fix.ini", Utf16LeFile("log_hitch_ms=5\r\nfix_cursor_spm=0\r\n")}},
         {"$"}, 1,
         {"\nThe file is UTF-16 LE text; the patch reads it as such.\n",
          "  log_hitch_ms=5                     $/quenvar_perf_fix.ini:1\n",
          "  $/quenvar_perf_fix.ini:2: fix_cursor_spm: unknown key; did you mean fix_cursor_spam?\n", "\n1 warning.\n"},
         ""},
        {"no file in the directory", {}, {"$"}, 2, {},
         "quenvar-check: cannot read $/quenvar_perf_fix.ini (No such file or directory) nor "
         "$/quenvar_mouse_fix.ini (No such file or directory); the patch would use every default\n"},
        {"missing file", {}, {"$/nope.ini"}, 2, {},
         "quenvar-check: cannot read $/nope.ini: No such file or directory\n"},
        {"two arguments", {}, {"$", "$"}, 2, {}, "usage: quenvar-check [FILE | DIRECTORY]\n"},
        {"an option", {}, {"-v"}, 2, {}, "usage: quenvar-check [FILE | DIRECTORY]\n"},
        {"help", {}, {"--help"}, 0, {"usage: quenvar-check [FILE | DIRECTORY]\n"}, ""},
        {"help, short", {}, {"-h"}, 0, {"usage: quenvar-check [FILE | DIRECTORY]\n"}, ""},
        {"help, the Windows way", {}, {"/?"}, 0, {"usage: quenvar-check [FILE | DIRECTORY]\n"}, ""},
    };
    const std::string d = dir.string();
    const auto expand = [&](std::string s) {
        for (size_t at; (at = s.find('$')) != std::string::npos;) s.replace(at, 1, d);
        return s;
    };
    for (const Case& c : cases) {
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove(entry.path());
        for (const auto& [name, text] : c.files) Write(name, text);
        std::vector<fs::path> args;
        for (const std::string& a : c.args) args.emplace_back(expand(a));
        const CheckRun run = RunQuenvarCheck(args, dir);
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.out << run.err;
        for (const std::string& piece : c.out)
            EXPECT_NE(run.out.find(expand(piece)), std::string::npos) << c.name << ": " << expand(piece) << "\n"
                                                                      << run.out;
        if (c.err.empty()) {
            EXPECT_EQ(run.err, "") << c.name;
        } else {
            EXPECT_EQ(run.err.substr(0, expand(c.err).size()), expand(c.err)) << c.name;
            EXPECT_EQ(run.out, "") << c.name;
        }
    }
}

// The package puts the program in the game's tools folder, one below the
// settings; copied beside them it must find them too.
TEST_F(ScratchDir, WithoutAnArgumentLooksBesideTheProgramThenOneFolderUp) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;  // paths below the scratch directory
        int status;
        std::vector<std::string> out;
        std::string err;
    };
    const Case cases[] = {
        {"one folder up", {{"quenvar_perf_fix.ini", kTypo}, {"tools/readme.txt", ""}}, 1,
         {"Checking $/quenvar_perf_fix.ini\n",
          "  quenvar_perf_fix.ini:2: fix_cursor_spm: unknown key; did you mean fix_cursor_spam?\n"},
         ""},
        {"beside the program first", {{"quenvar_perf_fix.ini", kTypo}, {"tools/quenvar_perf_fix.ini", kClean}}, 0,
         {"Checking $/tools/quenvar_perf_fix.ini\n", "  enabled=1                          quenvar_perf_fix.ini:2\n",
          "\nNo warnings.\n"},
         ""},
        {"the patch's lookup in each directory", {{"quenvar_perf_fix.ini", kClean}, {"tools/quenvar_mouse_fix.ini", kTypo}},
         1, {"Checking $/tools/quenvar_mouse_fix.ini\n", "  quenvar_mouse_fix.ini: legacy file name; rename it to "},
         ""},
        {"nowhere", {{"tools/readme.txt", ""}}, 2, {},
         "quenvar-check: no settings file beside this program nor one folder up:\n"
         "  cannot read $/tools/quenvar_perf_fix.ini (No such file or directory) nor $/tools/quenvar_mouse_fix.ini "
         "(No such file or directory)\n"
         "  cannot read $/quenvar_perf_fix.ini (No such file or directory) nor $/quenvar_mouse_fix.ini "
         "(No such file or directory)\n"
         "Name the game's directory or the file: quenvar-check PATH (quenvar-check --help for more)\n"},
    };
    const std::string d = dir.string();
    const auto expand = [&](std::string s) {
        for (size_t at; (at = s.find('$')) != std::string::npos;) s.replace(at, 1, d);
        return s;
    };
    for (const Case& c : cases) {
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        fs::create_directory(dir / "tools");
        for (const auto& [name, text] : c.files) Write(name, text);
        const CheckRun run = RunQuenvarCheck({}, dir / "tools");
        EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.out << run.err;
        for (const std::string& piece : c.out)
            EXPECT_NE(run.out.find(expand(piece)), std::string::npos) << c.name << ": " << expand(piece) << "\n"
                                                                      << run.out;
        EXPECT_EQ(run.err, expand(c.err)) << c.name;
    }
}

TEST(ShippedIniCheck, IsClean) {
    const CheckRun run = RunQuenvarCheck({fs::path(QUENVAR_SOURCE_DIR) / "quenvar_perf_fix.ini"}, {});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("\nNo warnings.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("default\n"), std::string::npos) << "every setting is in the shipped file\n" << run.out;
}

// The built program: output on stdout, the reason on stderr, and the status.
struct Spawned { int status; std::string output; };
Spawned RunProgram(const std::string& command) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {-1, {}};
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int raw = pclose(pipe);
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, output};
}

TEST_F(ScratchDir, BuiltProgramReportsAndExits) {
    Write("quenvar_mouse_fix.ini", "fix_cursor_spm=0\ninit_timeout_sec=999\n");
    // The program in the game's tools folder, as the package lays it out.
    fs::create_directory(dir / "tools");
    fs::copy_file(QUENVAR_CHECK_EXE, dir / "tools" / "quenvar-check");
    const std::string exe = (dir / "tools" / "quenvar-check").string();

    // Without an argument, started from anywhere: one folder up from the
    // program, falling back to the legacy name.
    Spawned run = RunProgram("cd / && '" + exe + "'");
    EXPECT_EQ(run.status, 1) << run.output;
    for (const std::string& piece : {"Checking " + dir.string() + "/quenvar_mouse_fix.ini\n",
                                     "  init_timeout_sec=300               quenvar_mouse_fix.ini:2 (clamped from 999)\n"s,
                                     "  quenvar_mouse_fix.ini: legacy file name; rename it to quenvar_perf_fix.ini\n"s,
                                     "  quenvar_mouse_fix.ini:1: fix_cursor_spm: unknown key; did you mean fix_cursor_spam?\n"s,
                                     "\n3 warnings.\n"s})
        EXPECT_NE(run.output.find(piece), std::string::npos) << piece << "\n" << run.output;

    // UTF-16 without its byte-order mark: NUL bytes all through. The whole
    // report reaches the screen, to its summary.
    Write("unmarked.ini", Utf16LeFile("fix_cursor_spm=0\n").substr(2));
    run = RunProgram("'" + exe + "' '" + (dir / "unmarked.ini").string() + "'");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_EQ(run.output.find('\0'), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(":1: f\\x00i\\x00x\\x00_\\x00"), std::string::npos) << run.output;
    EXPECT_TRUE(run.output.ends_with("\n3 warnings.\n")) << run.output;

    run = RunProgram("'" + exe + "' '" + (dir / "missing.ini").string() + "'");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("cannot read " + (dir / "missing.ini").string()), std::string::npos) << run.output;

    run = RunProgram("'" + exe + "' '/?'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(run.output.starts_with("usage: quenvar-check [FILE | DIRECTORY]\n")) << run.output;

    run = RunProgram("'" + exe + "' '" QUENVAR_SOURCE_DIR "/quenvar_perf_fix.ini'");
    EXPECT_EQ(run.status, 0) << run.output;
}

}  // namespace
