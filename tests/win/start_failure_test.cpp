// Starts that run out of memory, over the library's code linked into this
// program, whose operator new fails on demand: a host start that cannot copy
// its log directory holds nothing afterwards, and an exception on the
// start-up thread ends only the start, with an "[ERROR]" line.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "config/settings.h"
#include "host/lifecycle.h"
#include "host_record.h"
#include "win_test_util.h"

namespace {
std::atomic<size_t> g_fail_from_size{SIZE_MAX};  // allocations at least this large fail
std::atomic<DWORD> g_only_thread{0};             // non-zero: allocations on any other thread fail
}  // namespace

void* operator new(size_t size) {
    if (size >= g_fail_from_size.load()) throw std::bad_alloc();
    const DWORD only = g_only_thread.load();
    if (only != 0 && GetCurrentThreadId() != only) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

// Lines the host received; written without allocating, since the start-up
// thread may not allocate in these tests.
struct Lines {
    SRWLOCK lock = SRWLOCK_INIT;
    int count = 0;
    int level[64] = {};
    char text[64][200] = {};

    void Add(int32_t lv, const char* message) {
        AcquireSRWLockExclusive(&lock);
        if (count < 64) {
            level[count] = lv;
            std::strncpy(text[count], message, sizeof text[count] - 1);
            ++count;
        }
        ReleaseSRWLockExclusive(&lock);
    }
    // The level of the first line that begins with `prefix`, or -1.
    int LevelOf(const char* prefix) {
        AcquireSRWLockShared(&lock);
        int found = -1;
        for (int i = 0; i < count && found < 0; ++i)
            if (std::strncmp(text[i], prefix, std::strlen(prefix)) == 0) found = level[i];
        ReleaseSRWLockShared(&lock);
        return found;
    }
    void Clear() {
        AcquireSRWLockExclusive(&lock);
        count = 0;
        ReleaseSRWLockExclusive(&lock);
    }
};
Lines g_lines;
void Capture(int32_t level, const char* message) { g_lines.Add(level, message); }

struct StartFailure : ::testing::Test {
    std::wstring dir;
    void SetUp() override {
        dir = MakeTempDirectory();
        g_lines.Clear();
    }
    void TearDown() override {
        g_fail_from_size = SIZE_MAX;
        g_only_thread = 0;
        ShutdownSequence();
        RemoveTree(dir);
    }
    HostConfig Record() const {
        HostConfig r = HostRecord();
        r.log_to_file = 0;
        r.log_directory = dir.c_str();
        r.log_callback = Capture;
        return r;
    }
};

TEST_F(StartFailure, AHostStartThatCannotCopyItsLogDirectoryHoldsNothing) {
    const std::wstring huge(600000, L'd');
    HostConfig r = Record();
    r.log_directory = huge.c_str();
    r.fix_cursor_spam = 0;
    g_settings.log_directory = u"earlier";
    g_fail_from_size = 1u << 20;  // the copy needs 1.2 MB
    EXPECT_EQ(HostStart(&r), KINETRA_THREAD_FAILED);
    g_fail_from_size = SIZE_MAX;
    EXPECT_FALSE(g_lifecycle.started);
    EXPECT_EQ(g_lifecycle.instance_event.load(), nullptr);
    EXPECT_EQ(g_lifecycle.init_thread.load(), nullptr);
    // No setting changed, and the callback was not taken over.
    EXPECT_EQ(g_settings.log_directory, u"earlier");
    EXPECT_TRUE(g_settings.fix_cursor_spam);
    EXPECT_EQ(g_lines.count, 0);

    // Neither the start flag nor the guard is left held: the next start runs.
    r.log_directory = dir.c_str();
    ASSERT_EQ(HostStart(&r), KINETRA_OK);
    EXPECT_TRUE(WaitUntil(
        [] { return g_lines.LevelOf("Quenvar Performance Patch v" QUENVAR_VERSION " starting") == 0; }, 10000));
}

TEST_F(StartFailure, AnExceptionOnTheStartUpThreadEndsOnlyTheStart) {
    const int baseline = ThreadCount();
    const HostConfig r = Record();
    g_only_thread = GetCurrentThreadId();  // the start-up thread's first allocation throws
    ASSERT_EQ(HostStart(&r), KINETRA_OK);
    const char* error = "[ERROR] Init thread stopped by an unexpected exception (std::bad_alloc); exiting init.";
    ASSERT_TRUE(WaitUntil([&] { return g_lines.LevelOf(error) >= 0; }, 10000));
    EXPECT_EQ(g_lines.LevelOf(error), 2);
    // The thread ended (and the process lives on).
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline; }, 10000));
    g_only_thread = 0;

    // The start stays in effect until a shutdown, after which a start runs in full.
    EXPECT_EQ(HostStart(&r), KINETRA_REFUSED);
    ShutdownSequence();
    g_lines.Clear();
    ASSERT_EQ(HostStart(&r), KINETRA_OK);
    EXPECT_TRUE(WaitUntil(
        [] { return g_lines.LevelOf("Quenvar Performance Patch v" QUENVAR_VERSION " starting") == 0; }, 10000));
    EXPECT_EQ(g_lines.LevelOf("[ERROR]"), -1);
}

}  // namespace
