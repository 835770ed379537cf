#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "check_command.h"
#include "config/config_keys.h"
#include "config/config_parse.h"
#include "config/settings.h"
#include "key_suggest.h"
#include "settings_check.h"

namespace fs = std::filesystem;

namespace {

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
         {"  log_hitch_ms=0                     default\n"}, ""},
        {"no file in the directory", {}, {"$"}, 2, {},
         "quenvar-check: cannot read $/quenvar_perf_fix.ini (No such file or directory) nor "
         "$/quenvar_mouse_fix.ini (No such file or directory); the patch would use every default\n"},
        {"missing file", {}, {"$/nope.ini"}, 2, {},
         "quenvar-check: cannot read $/nope.ini: No such file or directory\n"},
        {"two arguments", {}, {"$", "$"}, 2, {}, "usage: quenvar-check [FILE | DIRECTORY]\n"},
        {"an option", {}, {"-v"}, 2, {}, "usage: quenvar-check [FILE | DIRECTORY]\n"},
        {"help", {}, {"--help"}, 0, {"usage: quenvar-check [FILE | DIRECTORY]\n"}, ""},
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
        const CheckRun run = RunQuenvarCheck(args);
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

TEST(ShippedIniCheck, IsClean) {
    const CheckRun run = RunQuenvarCheck({fs::path(QUENVAR_SOURCE_DIR) / "quenvar_perf_fix.ini"});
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
    const std::string exe = QUENVAR_CHECK_EXE;

    // Without an argument: the current directory, falling back to the legacy name.
    Spawned run = RunProgram("cd '" + dir.string() + "' && '" + exe + "'");
    EXPECT_EQ(run.status, 1) << run.output;
    for (const char* piece : {"Checking quenvar_mouse_fix.ini\n",
                              "  init_timeout_sec=300               quenvar_mouse_fix.ini:2 (clamped from 999)\n",
                              "  quenvar_mouse_fix.ini: legacy file name; rename it to quenvar_perf_fix.ini\n",
                              "  quenvar_mouse_fix.ini:1: fix_cursor_spm: unknown key; did you mean fix_cursor_spam?\n",
                              "\n3 warnings.\n"})
        EXPECT_NE(run.output.find(piece), std::string::npos) << piece << "\n" << run.output;

    run = RunProgram("'" + exe + "' '" + (dir / "missing.ini").string() + "'");
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_NE(run.output.find("cannot read " + (dir / "missing.ini").string()), std::string::npos) << run.output;

    run = RunProgram("'" + exe + "' '" QUENVAR_SOURCE_DIR "/quenvar_perf_fix.ini'");
    EXPECT_EQ(run.status, 0) << run.output;
}

}  // namespace
