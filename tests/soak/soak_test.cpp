// The soak in short: the same runs as soak.exe with small counts, and
// tolerances wide enough for any machine yet far below what a leak per
// cycle, a wrong call or a lost write would show.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>

#include "soak.h"
#include "stack_dump.h"
#include "win_test_util.h"

namespace {

soak::Game& LoadedGame() {
    static soak::Game game;
    static const std::string missing = game.Load();
    EXPECT_EQ(missing, "");
    return game;
}

std::string Table(const std::vector<soak::Sample>& samples) {
    std::string text = "cycle handles threads private exec\n";
    for (const soak::Sample& s : samples)
        text += std::to_string(s.cycle) + " " + std::to_string(s.resources.handles) + " " +
                std::to_string(s.resources.threads) + " " + std::to_string(s.resources.private_bytes) + " " +
                std::to_string(s.resources.exec_bytes) + "\n";
    return text;
}

// The watchdog's stack dump: a thread blocked in a wait shows, under its id,
// a frame inside the function that waits (module name and offset), found
// through the system's wait functions' unwind data.
__attribute__((noinline)) DWORD WINAPI BlockedInHere(void* event) {
    const DWORD waited = WaitForSingleObject(static_cast<HANDLE>(event), 30000);
    asm volatile("" ::: "memory");  // no tail call: this frame stays on the stack
    return waited;
}

// The frames listed under thread `id`: offsets in `module`.
std::vector<uintptr_t> FramesIn(const std::string& dump, DWORD id, const std::string& module) {
    std::vector<uintptr_t> offsets;
    std::istringstream lines(dump);
    std::string line;
    bool inside = false;
    const std::string head = "thread " + std::to_string(id);
    while (std::getline(lines, line)) {
        if (line.rfind("thread ", 0) == 0) {
            inside = line == head;
            continue;
        }
        const size_t at = line.find(module + "+0x");
        if (inside && at != std::string::npos)
            offsets.push_back(std::strtoull(line.c_str() + at + module.size() + 3, nullptr, 16));
    }
    return offsets;
}

TEST(StackDump, AThreadBlockedInAWaitShowsTheFunctionThatWaits) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, BlockedInHere, event, 0, &id);
    ASSERT_NE(thread, nullptr);
    const uintptr_t function =
        reinterpret_cast<uintptr_t>(&BlockedInHere) - reinterpret_cast<uintptr_t>(GetModuleHandleW(nullptr));
    // Until the thread is in its wait: a bounded poll of dumps.
    std::string dump;
    bool found = false;
    for (int attempt = 0; attempt < 100 && !found; ++attempt) {
        dump = soak::DumpThreadStacks(15000);
        for (uintptr_t offset : FramesIn(dump, id, "win_soak_tests.exe"))
            found |= offset > function && offset < function + 64;
        if (!found) Sleep(50);
    }
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(thread, 15000), WAIT_OBJECT_0);
    CloseHandle(thread);
    CloseHandle(event);
    EXPECT_TRUE(found) << "BlockedInHere at win_soak_tests.exe+0x" << std::hex << function << "\n" << dump;
    // The dumping thread's caller (this one) is listed too, and held.
    EXPECT_NE(dump.find("thread " + std::to_string(GetCurrentThreadId()) + "\n"), std::string::npos) << dump;
}

// 50 start/shutdown cycles with four game threads in frames, each writing
// its log file: after 10 cycles of warm-up nothing may pile up. A handle, a
// thread or 200 KB left behind per cycle would exceed these bounds.
TEST(Soak, HostCyclesWhileGameThreadsRunFramesLeaveNothingBehind) {
    soak::Game& game = LoadedGame();
    soak::CycleOptions options;
    options.cycles = 50;
    options.sample_every = 10;
    options.log_directory = MakeTempDirectory();
    const soak::CycleResult result = soak::RunHostCycles(game, options, nullptr);
    RemoveTree(options.log_directory);
    ASSERT_EQ(result.error, "");
    ASSERT_EQ(result.samples.size(), 6u);
    EXPECT_GT(result.frames, 0u);
    EXPECT_EQ(result.problems, 0u);
    EXPECT_EQ(soak::GrowthBeyond(result.samples, 10, {20, 2, 8 * 1024 * 1024, 0}), "") << Table(result.samples);
}

// 200 rounds of enabling and disabling every hook while eight threads call
// the hooked methods: each call returns what the method returns, calls went
// both ways, and uninitialising the engine gives back what it held.
TEST(Soak, EnableDisableRoundsWhileThreadsCallTheHookedMethods) {
    soak::Game& game = LoadedGame();
    soak::ToggleOptions options;
    options.rounds = 200;
    const soak::ToggleResult result = soak::RunToggleRounds(game, options);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.hooks, 20);
    EXPECT_EQ(result.wrong, 0u) << "of " << result.calls;
    EXPECT_GT(result.detoured, 0u);
    EXPECT_LT(result.detoured, result.calls);
    EXPECT_LE(result.after.handles, result.before.handles);
    EXPECT_LE(result.after.exec_bytes, result.before.exec_bytes + 64 * 1024);  // the trampolines' first block
}

// Thousands of random Layer switches while 8000 frames write: every frame ends
// with the game's last writes in the engine, never more engine writes than
// game writes, and the switches still act afterwards.
TEST(Soak, LayersSwitchedAtRandomMomentsLoseAndDoubleNoWrite) {
    soak::Game& game = LoadedGame();
    soak::SwitchOptions options;
    options.frames = 8000;
    options.min_switches = 1000;
    options.seed = 7;
    const soak::SwitchResult result = soak::RunLayerSwitches(game, options);
    ASSERT_EQ(result.error, "");
    EXPECT_GE(result.switches, 1000u);
    EXPECT_GE(result.frames, 8000u);
    EXPECT_GT(result.engine_writes, 0u);
    EXPECT_LT(result.engine_writes, result.game_writes);  // the Layers were on some of the time
    std::string faults;
    for (const std::string& f : result.faults) faults += f + "\n";
    EXPECT_EQ(result.fault_count, 0u) << faults;
}

// 20 host starts and shutdowns while three game threads log through a
// callback that spends 100 us per line, each shutdown made while the
// callback holds a Layer 6 join time-out or a "[STATS 1s]" line for 400 ms
// on its game thread. Every round ends within 10 s (else the test fails
// with every thread's stack, and the stuck threads are left alone: the
// test is the suite's last, so nothing after it uses the stuck patch), every
// shutdown returns only after the held line was let go, and both kinds of
// line were held.
TEST(Soak, ShutdownsWhileASlowHostHoldsALineOfAGameThreadEnd) {
    soak::Game& game = LoadedGame();
    soak::CallbackOptions options;
    options.rounds = 20;
    const soak::CallbackResult result = soak::RunCallbackRounds(game, options);
    ASSERT_FALSE(result.stuck) << result.error << "\n" << result.stacks;
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.rounds, 20);
    EXPECT_EQ(result.held_join_lines, 10);
    EXPECT_EQ(result.held_stats_lines, 10);
    EXPECT_GT(result.frames, 0u);
    RecordProperty("slowest_round_ms", static_cast<int>(result.slowest_round_ms));
}

}  // namespace
