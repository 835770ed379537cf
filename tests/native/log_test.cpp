#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "log/log.h"
#include "config/settings.h"

namespace {

TEST(PatchLogLevel, DerivedFromTheExactLeadingTag) {
    struct Case { const char* message; int32_t level; };
    const Case cases[] = {
        {"[ERROR] Timed out waiting for GameAssembly.dll (timeout=60s)", 2},
        {"[WARN] Null method pointer for x", 1},
        {"[OK] Resolved", 0},      {"[INFO] x", 0},       {"[READY] x", 0},   {"[STATS 10s] x", 0},
        {"[HITCH] x", 0},          {"[error] x", 0},      {"[WARNING] x", 0}, {"[WARN x", 0},
        {"[ERRORS] x", 0},         {"plain", 0},          {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(PatchLog::LevelOf(c.message), c.level) << c.message;
}

TEST(PatchLogStamp, TwoDigitFieldsAndThreeDigitMilliseconds) {
    char stamp[16];
    EXPECT_EQ(PatchLog::FormatStamp(stamp, 9, 5, 3, 7), 15u);
    EXPECT_STREQ(stamp, "[09:05:03.007] ");
    PatchLog::FormatStamp(stamp, 23, 59, 59, 999);
    EXPECT_STREQ(stamp, "[23:59:59.999] ");
}

std::vector<std::pair<int, std::string>> g_seen;
void Capture(int32_t level, const char* message) { g_seen.emplace_back(level, message); }

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct LogFile : ::testing::Test {
    std::string dir;
    void SetUp() override {
        char tmpl[] = "/tmp/quenvar-log-XXXXXX";
        dir = mkdtemp(tmpl);
        g_seen.clear();
        g_settings.log_enabled = true;
        g_settings.log_to_file = true;
        g_settings.log_directory.clear();
    }
    void TearDown() override {
        PatchLog::ClearHostCallback();
        PatchLog::Close();
        g_settings.log_enabled = true;
        std::remove((dir + "/quenvar_perf_fix.log").c_str());
        rmdir(dir.c_str());
    }
    std::u16string Dir() const { return std::u16string(dir.begin(), dir.end()); }
};

TEST_F(LogFile, LongMessagesAreCutTo1023BytesForFileAndHost) {
    PatchLog::SetHostCallback(Capture);
    PatchLog::Open(Dir());
    const std::string long_text(2000, 'x');
    PatchLog::Write("[WARN] %s", long_text.c_str());
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].first, 1);
    EXPECT_EQ(g_seen[0].second.size(), 1023u);
    PatchLog::Close();
    const std::string file = ReadAll(dir + "/quenvar_perf_fix.log");
    ASSERT_EQ(file.size(), 15u + 1023u + 1u);
    EXPECT_EQ(file.substr(15, 7), "[WARN] ");
    EXPECT_EQ(file.back(), '\n');
}

TEST_F(LogFile, DisabledLogReachesNeitherFileNorHost) {
    PatchLog::SetHostCallback(Capture);
    PatchLog::Open(Dir());
    g_settings.log_enabled = false;
    PatchLog::Write("[ERROR] %s", "lost");
    g_settings.log_enabled = true;
    PatchLog::Write("[INFO] %s", "kept");
    PatchLog::Close();
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].second, "[INFO] kept");
    const std::string file = ReadAll(dir + "/quenvar_perf_fix.log");
    EXPECT_EQ(file.find("lost"), std::string::npos);
    EXPECT_NE(file.find("kept"), std::string::npos);
}

TEST_F(LogFile, NoFileWhenLoggingWasOffAtOpenOrFileLoggingIsOff) {
    for (int variant = 0; variant < 2; ++variant) {
        (variant == 0 ? g_settings.log_enabled : g_settings.log_to_file) = false;
        PatchLog::Open(Dir());
        g_settings.log_enabled = true;
        g_settings.log_to_file = true;
        PatchLog::SetHostCallback(Capture);
        PatchLog::Write("[INFO] host only");
        PatchLog::Close();
        EXPECT_NE(access((dir + "/quenvar_perf_fix.log").c_str(), F_OK), 0) << variant;
    }
    EXPECT_EQ(g_seen.size(), 2u);
}

TEST_F(LogFile, ReopenTruncatesAndHostDirectoryWins) {
    PatchLog::Open(Dir());
    PatchLog::Write("first run");
    PatchLog::Close();
    PatchLog::Open(Dir());
    PatchLog::Write("second run");
    PatchLog::Close();
    const std::string file = ReadAll(dir + "/quenvar_perf_fix.log");
    EXPECT_EQ(file.find("first run"), std::string::npos);
    EXPECT_NE(file.find("second run"), std::string::npos);

    g_settings.log_directory = Dir();
    PatchLog::Open(u"/nonexistent-directory");
    PatchLog::Write("placed by host");
    PatchLog::Close();
    g_settings.log_directory.clear();
    EXPECT_NE(ReadAll(dir + "/quenvar_perf_fix.log").find("placed by host"), std::string::npos);
}

// Clearing the callback waits for a call running on another thread, but not
// for a call on its own thread: a callback may log again and clear.
namespace clearing {
std::atomic<bool> entered{false}, release{false}, finished{false};
void Held(int32_t, const char*) {
    entered = true;
    while (!release) std::this_thread::yield();
    finished = true;
}
void ClearsFromInside(int32_t level, const char* message) {
    Capture(level, message);
    if (std::string(message) != "outer") return;
    PatchLog::Write("inner");
    PatchLog::ClearHostCallback();
}
}  // namespace clearing

TEST_F(LogFile, ClearWaitsForAnotherThreadsCallButNotForItsOwn) {
    using namespace clearing;
    PatchLog::SetHostCallback(Held);
    std::thread writer([] { PatchLog::Write("held"); });
    while (!entered) std::this_thread::yield();
    std::atomic<bool> began{false}, cleared{false};
    bool finished_at_return = false;
    std::thread clearer([&] {
        began = true;
        PatchLog::ClearHostCallback();
        finished_at_return = finished;
        cleared = true;
    });
    while (!began) std::this_thread::yield();
    // Give a clear that did not wait the time to return.
    for (int i = 0; i < 50 && !cleared; ++i) usleep(1000);
    EXPECT_FALSE(cleared);
    release = true;
    writer.join();
    clearer.join();
    EXPECT_TRUE(finished_at_return);

    PatchLog::SetHostCallback(ClearsFromInside);
    PatchLog::Write("outer");  // returns: the clear inside does not wait for itself
    PatchLog::Write("after");
    ASSERT_EQ(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[0].second, "outer");
    EXPECT_EQ(g_seen[1].second, "inner");
}

// A clear waits for the calls of the callback it removed only: a callback
// set after it (a host that started again) may be called, and held, without
// holding the clear up. And a callback left by an exception counts as ended.
namespace epochs {
std::atomic<bool> old_entered{false}, old_release{false}, new_entered{false}, new_release{false};
std::atomic<int> old_probes{0};
void Old(int32_t, const char* message) {
    if (std::string(message) != "old") {
        ++old_probes;
        return;
    }
    old_entered = true;
    while (!old_release) std::this_thread::yield();
}
void New(int32_t, const char*) {
    new_entered = true;
    while (!new_release) std::this_thread::yield();
}
void Throws(int32_t, const char*) { throw std::runtime_error("host"); }
}  // namespace epochs

TEST_F(LogFile, ClearWaitsOnlyForTheCallbackItRemovedAndNotForOneThatThrew) {
    using namespace epochs;
    PatchLog::SetHostCallback(Old);
    std::thread old_call([] { PatchLog::Write("old"); });
    while (!old_entered) std::this_thread::yield();
    std::atomic<bool> cleared{false};
    std::thread clearer([&] {
        PatchLog::ClearHostCallback();
        cleared = true;
    });
    // The clear has removed Old once a line no longer reaches it.
    bool removed = false;
    for (int i = 0; i < 5000 && !removed; ++i) {
        const int before = old_probes;
        PatchLog::Write("probe");
        removed = old_probes == before;
        if (!removed) usleep(1000);
    }
    ASSERT_TRUE(removed);
    PatchLog::SetHostCallback(New);
    std::thread new_call([] { PatchLog::Write("new"); });
    while (!new_entered) std::this_thread::yield();
    EXPECT_FALSE(cleared);
    old_release = true;
    old_call.join();
    // Returns while New's call still runs.
    for (int i = 0; i < 5000 && !cleared; ++i) usleep(1000);
    EXPECT_TRUE(cleared);
    new_release = true;
    new_call.join();
    clearer.join();
    PatchLog::ClearHostCallback();

    PatchLog::SetHostCallback(Throws);
    EXPECT_THROW(PatchLog::Write("boom"), std::runtime_error);
    std::atomic<bool> done{false};
    std::thread after([&] {
        PatchLog::ClearHostCallback();
        done = true;
    });
    for (int i = 0; i < 5000 && !done; ++i) usleep(1000);
    EXPECT_TRUE(done);
    after.join();
}

}  // namespace
