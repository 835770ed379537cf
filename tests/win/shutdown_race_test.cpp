// Kinetra_Shutdown as real hosts call it: after their log callback threw a
// foreign exception, from two threads at once, from inside a callback that
// starts the patch again, after a host closed the patch's thread handle.
// Every shutdown here runs on a thread of its own with a bound: one that does
// not return is a failure, and the patch is then left loaded and untouched so
// the rest of the suite can go on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "unwind/catch_frame.h"
#include "host_record.h"
#include "patch_module.h"
#include "win_test_util.h"

namespace {

constexpr DWORD kShutdownBoundMs = 15000;

// Runs `body` on a thread of its own; false when it did not end within
// `timeout_ms` (the thread is then left running).
bool ReturnsWithin(DWORD timeout_ms, std::function<void()> body) {
    auto* heap_body = new std::function<void()>(std::move(body));
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            auto* f = static_cast<std::function<void()>*>(p);
            (*f)();
            delete f;
            return 0;
        },
        heap_body, 0, nullptr);
    if (!thread) return false;
    const bool ended = WaitForSingleObject(thread, timeout_ms) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
}

// Every CloseHandle the patch makes goes through here; one that fails closed
// a handle that was no longer open (a double close).
std::atomic<int> g_failed_closes{0};
BOOL WINAPI CountingCloseHandle(HANDLE handle) {
    const BOOL closed = CloseHandle(handle);
    if (!closed) ++g_failed_closes;
    return closed;
}

bool GuardHeld() {
    wchar_t name[96];
    swprintf(name, 96, L"Local\\QuenvarPerfPatch_Active_%lu", GetCurrentProcessId());
    HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, name);
    if (!event) return false;
    CloseHandle(event);
    return true;
}

struct ShutdownRaces : ::testing::Test {
    std::wstring dir;
    std::unique_ptr<Patch> patch;
    bool stuck = false;

    void SetUp() override {
        dir = MakeTempDirectory();
        patch = std::make_unique<Patch>(ExeDirectory() + L"\\QuenvarPerfPatch.dll");
        ASSERT_NE(patch->module, nullptr);
    }
    void TearDown() override {
        // A patch whose shutdown hung is left as it is: a second shutdown
        // would hang the suite.
        if (stuck) patch->module = nullptr;
        patch.reset();
        RemoveTree(dir);
    }
    HostConfig Record(HostLogCallback callback) const {
        HostConfig r = HostRecord();
        r.bepinex_init_timeout_sec = 60;
        r.log_directory = dir.c_str();
        r.log_callback = callback;
        return r;
    }
    // Kinetra_Shutdown within the bound; a failure marks the patch stuck.
    bool ShutdownReturns() {
        Kinetra_Shutdown_fn shutdown = patch->shutdown;
        const bool returned = ReturnsWithin(kShutdownBoundMs, [shutdown] { shutdown(); });
        if (!returned) stuck = true;
        return returned;
    }
};

// A managed host's callback throws (a CLR exception, an MSVC C++ exception, a
// fault after its log source was disposed) and the host catches it around its
// own Kinetra_UpdateRuntimeConfig, as a plug-in's try/catch does.
namespace throwing {
std::atomic<uint32_t> raise_code{0};
std::atomic<int> calls{0};
__attribute__((noinline)) void Fault() {
    volatile uintptr_t address = 0;
    *reinterpret_cast<volatile int*>(address) = 1;
}
void Callback(int32_t, const char* message) {
    ++calls;
    if (std::strstr(message, "Live runtime config") == nullptr) return;
    const uint32_t code = raise_code.exchange(0);
    if (code == 0xC0000005) Fault();
    if (code != 0) RaiseException(code, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}
struct Update {
    Kinetra_UpdateRuntimeConfig_fn update;
    const HostConfig* record;
};
void UpdateBody(void* context) {
    const Update& u = *static_cast<const Update*>(context);
    u.update(u.record);
}
}  // namespace throwing

TEST_F(ShutdownRaces, ACallbackThatThrowsAForeignExceptionLeavesNothingBehind) {
    HostConfig r = Record(throwing::Callback);
    r.enabled = 0;  // the start-up thread ends at once; the calls come from the updates
    struct Kind {
        const char* name;
        uint32_t code;
    };
    for (const Kind kind : {Kind{"CLR", 0xE0434352}, Kind{"MSVC C++", 0xE06D7363}, Kind{"access violation", 0xC0000005}}) {
        SCOPED_TRACE(kind.name);
        ASSERT_EQ(patch->initialize_ex(&r), 0);
        for (int i = 0; i < 3; ++i) {
            throwing::raise_code = kind.code;
            throwing::Update update{patch->update, &r};
            EXPECT_EQ(call_catching_exceptions(throwing::UpdateBody, &update), kind.code);
        }
        ASSERT_TRUE(ShutdownReturns());
        // The callback is gone once the shutdown returned.
        const int seen = throwing::calls;
        EXPECT_EQ(patch->update(&r), 0);
        EXPECT_EQ(throwing::calls, seen);
    }
    // And the next run talks to its host as before.
    ASSERT_EQ(patch->initialize_ex(&r), 0);
    const int seen = throwing::calls;
    EXPECT_EQ(patch->update(&r), 0);
    EXPECT_GT(throwing::calls, seen);
    ASSERT_TRUE(ShutdownReturns());
}

// A host built with this toolchain throws a C++ exception from its callback
// (on Windows an SEH exception of its own code, which the export's catch-all
// takes). The "Live runtime config" line is written after the settings were
// applied, so the update still succeeded: 0, not "bad record".
namespace cxx_throwing {
std::atomic<int> throws{0};
std::string seen;
void Callback(int32_t, const char* message) {
    if (std::strstr(message, "Live runtime config") == nullptr) return;
    seen = message;
    ++throws;
    throw std::runtime_error("host log sink disposed");
}
}  // namespace cxx_throwing

TEST_F(ShutdownRaces, AnUpdateWhoseCallbackThrowsReportsTheSettingsApplied) {
    cxx_throwing::throws = 0;
    cxx_throwing::seen.clear();
    HostConfig r = Record(cxx_throwing::Callback);
    r.enabled = 0;
    ASSERT_EQ(patch->initialize_ex(&r), 0);
    HostConfig update = r;
    update.log_stats_interval_sec = 7;
    update.log_hitch_ms = 33;
    EXPECT_EQ(patch->update(&update), 0);
    EXPECT_EQ(cxx_throwing::throws, 1);
    EXPECT_NE(cxx_throwing::seen.find("stats=7s, hitch=33ms"), std::string::npos) << cxx_throwing::seen;
    // A bad record is still told apart.
    update.size = 81;
    EXPECT_EQ(patch->update(&update), -1);
    EXPECT_EQ(cxx_throwing::throws, 1);
    ASSERT_TRUE(ShutdownReturns());
}

// A framework shuts down from two paths at once while a start comes in and
// another thread of the host opens and closes handles. No shutdown returns
// before the run is released; no handle is closed twice (the import table
// counts the patch's failed closes, the host thread sees its own handles
// die); a start after them runs with its log file.
namespace quiet {
void Callback(int32_t, const char*) {}
}  // namespace quiet

TEST_F(ShutdownRaces, TwoShutdownsAtOnceReleaseOnceAndBothWaitForTheRelease) {
    void* const original = PatchImport(patch->module, "CloseHandle", reinterpret_cast<void*>(&CountingCloseHandle));
    ASSERT_NE(original, nullptr);
    g_failed_closes = 0;

    std::atomic<bool> stop{false};
    std::atomic<int> host_handles_lost{0};
    std::thread churn([&] {
        while (!stop) {
            HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
            if (!event) continue;
            for (int i = 0; i < 4; ++i) SwitchToThread();
            if (WaitForSingleObject(event, 0) != WAIT_OBJECT_0) ++host_handles_lost;
            if (!CloseHandle(event)) ++host_handles_lost;
        }
    });

    HostConfig r = Record(quiet::Callback);
    const std::wstring log = dir + L"\\quenvar_perf_fix.log";
    std::atomic<int> early_returns{0};
    std::atomic<int> hung{0};
    int late_starts = 0;
    for (int round = 0; round < 30 && hung == 0; ++round) {
        SCOPED_TRACE(round);
        // The run is in its start-up wait (no engine window in this process).
        ASSERT_EQ(patch->initialize_ex(&r), 0);
        ASSERT_TRUE(WaitUntil([&] { return ReadTextFile(log).find("deferring hooks") != std::string::npos; }, 10000));

        std::atomic<int> ready{0};
        std::atomic<int> start_result{-99};
        std::atomic<int> guard_seen{0};
        auto wait_all = [&] {
            ++ready;
            while (ready < 3) SwitchToThread();
        };
        auto shut = [&] {
            wait_all();
            Kinetra_Shutdown_fn shutdown = patch->shutdown;
            if (!ReturnsWithin(kShutdownBoundMs, shutdown)) {
                ++hung;
                return;
            }
            // Released before returning: the single-instance guard is gone
            // (unless the racing start took it again; see below).
            if (GuardHeld()) ++guard_seen;
        };
        std::thread a(shut), b(shut);
        std::thread starter([&] {
            wait_all();
            for (int i = 0; i < 8; ++i) SwitchToThread();
            start_result = patch->initialize_ex(&r);
        });
        a.join();
        b.join();
        starter.join();
        if (hung) stuck = true;
        ASSERT_EQ(hung, 0);
        if (start_result == 0) {
            // The start came after a shutdown had finished: it was not
            // refused, and it holds the guard until it is shut down too.
            ++late_starts;
            ASSERT_TRUE(ShutdownReturns());
        } else {
            EXPECT_EQ(start_result, 1);
            early_returns += guard_seen;
        }
        EXPECT_FALSE(GuardHeld());
    }
    stop = true;
    churn.join();
    PatchImport(patch->module, "CloseHandle", original);

    EXPECT_EQ(early_returns, 0);
    EXPECT_EQ(g_failed_closes, 0);
    EXPECT_EQ(host_handles_lost, 0);
    // Later starts work.
    ASSERT_EQ(patch->initialize_ex(&r), 0);
    EXPECT_TRUE(ShutdownReturns());
    RecordProperty("late_starts", late_starts);
}

// While the host shuts down, a callback on another thread shuts the patch
// down and starts it again, and threads keep logging through the callback
// it set. The shutdown waits only for the calls into the callback it
// removed, so it returns however long the others go on.
namespace restart {
Kinetra_InitializeEx_fn start = nullptr;
Kinetra_Shutdown_fn shutdown = nullptr;
HostConfig record{};
std::atomic<bool> restarting{false};
std::atomic<bool> final_shutdown_returned{false};
std::atomic<int> late_calls{0};
std::atomic<uint64_t> calls{0};
std::atomic<uint64_t> restarts{0};
thread_local bool t_writer = false;
void Callback(int32_t, const char*) {
    if (final_shutdown_returned) ++late_calls;
    ++calls;
    if (restarting && t_writer) {
        shutdown();
        if (start(&record) == 0) ++restarts;
    }
    // A host that formats, queues and prints the line stays a while (about
    // 200 us), so that with a few writers some call is nearly always running.
    LARGE_INTEGER frequency, now, until;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&until);
    until.QuadPart += frequency.QuadPart / 5000;
    do QueryPerformanceCounter(&now);
    while (now.QuadPart < until.QuadPart);
}
}  // namespace restart

TEST_F(ShutdownRaces, AShutdownIsNotHeldUpByACallbackThatRestartsThePatch) {
    restart::start = patch->initialize_ex;
    restart::shutdown = patch->shutdown;
    restart::record = Record(restart::Callback);
    restart::record.log_to_file = 0;
    restart::restarting = false;
    restart::final_shutdown_returned = false;
    restart::late_calls = 0;

    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (int i = 0; i < 4; ++i)
        writers.emplace_back([&] {
            restart::t_writer = true;
            while (!stop) patch->update(&restart::record);
        });
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        restart::restarting = false;
        // Started by the host (or still by a callback of the last round).
        const uint64_t calls = restart::calls;
        ASSERT_TRUE(WaitUntil([&] {
            if (restart::calls > calls + 20) return true;
            patch->initialize_ex(&restart::record);
            return false;
        }, 10000));
        const uint64_t restarts = restart::restarts;
        restart::restarting = true;
        // A callback's start is refused while the start-up thread it shut
        // down is still ending, and leaves no callback to restart from: the
        // host starts again then.
        ASSERT_TRUE(WaitUntil([&] {
            if (restart::restarts > restarts + 3) return true;
            patch->initialize_ex(&restart::record);
            return false;
        }, 10000));
        ASSERT_TRUE(ShutdownReturns());
    }
    restart::restarting = false;
    stop = true;
    for (auto& t : writers) t.join();
    ASSERT_TRUE(ShutdownReturns());
    restart::final_shutdown_returned = true;
    EXPECT_EQ(patch->update(&restart::record), 0);
    EXPECT_EQ(restart::late_calls, 0);
}

// The same race, step by step. A callback call of the first start holds on
// (W) while the host shuts down; from inside it the patch is shut down and
// started again, and a call into the new start's callback holds on (V). The
// host's shutdown waits for W's call only: it returns while V still runs.
namespace stepwise {
Kinetra_InitializeEx_fn start = nullptr;
Kinetra_Shutdown_fn shutdown = nullptr;
HostConfig record{};
enum Role { kNone, kW, kV, kProbe };
thread_local Role t_role = kNone;
HANDLE w_in, w_go, w_restarted, w_leave, v_in, v_leave;
std::atomic<int> probes{0};
std::atomic<int> restart_result{-99};
void Callback(int32_t, const char* message) {
    if (std::strstr(message, "Live runtime config") == nullptr) return;
    switch (t_role) {
        case kW:
            SetEvent(w_in);
            WaitForSingleObject(w_go, 10000);
            shutdown();
            restart_result = start(&record);
            SetEvent(w_restarted);
            WaitForSingleObject(w_leave, 10000);
            break;
        case kV:
            SetEvent(v_in);
            // Longer than the host's shutdown is given below.
            WaitForSingleObject(v_leave, 60000);
            break;
        case kProbe: ++probes; break;
        default: break;
    }
}
}  // namespace stepwise

TEST_F(ShutdownRaces, AShutdownWaitsOnlyForTheCallsOfTheCallbackItRemoved) {
    using namespace stepwise;
    start = patch->initialize_ex;
    shutdown = patch->shutdown;
    record = Record(Callback);
    record.log_to_file = 0;
    for (HANDLE* e : {&w_in, &w_go, &w_restarted, &w_leave, &v_in, &v_leave}) *e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    auto as = [&](Role role) {
        return std::thread([&, role] {
            t_role = role;
            patch->update(&record);
        });
    };
    ASSERT_EQ(patch->initialize_ex(&record), 0);
    std::thread w = as(kW);
    ASSERT_EQ(WaitForSingleObject(w_in, 10000), WAIT_OBJECT_0);

    // The host shuts down: the callback is removed (a probe's line no longer
    // reaches it) and the shutdown waits for W's call.
    std::atomic<bool> host_shutdown_returned{false};
    std::thread host([&] {
        shutdown();
        host_shutdown_returned = true;
    });
    ASSERT_TRUE(WaitUntil([&] {
        const int before = probes;
        as(kProbe).join();
        return probes == before;
    }, 10000));
    EXPECT_FALSE(host_shutdown_returned);

    // W shuts down and starts again from inside its call; V's call into the
    // new start's callback holds on; then W's call ends.
    SetEvent(w_go);
    ASSERT_EQ(WaitForSingleObject(w_restarted, 10000), WAIT_OBJECT_0);
    EXPECT_EQ(restart_result, 0);
    std::thread v = as(kV);
    ASSERT_EQ(WaitForSingleObject(v_in, 10000), WAIT_OBJECT_0);
    SetEvent(w_leave);
    w.join();

    EXPECT_TRUE(WaitUntil([&] { return host_shutdown_returned.load(); }, 10000));
    SetEvent(v_leave);
    v.join();
    host.join();
    for (HANDLE e : {w_in, w_go, w_restarted, w_leave, v_in, v_leave}) CloseHandle(e);
    EXPECT_TRUE(ShutdownReturns());
}

// A start slips in while a shutdown waits for a callback call of the run
// before (that call shut the run down from inside itself and still runs).
// The shutdown then ends the new run, and must take its callback with it:
// no call may begin once the shutdown returned. The patch's Sleep import
// tells when the shutdown waits; the rounds repeat the whole sequence.
namespace late_start {
Kinetra_Shutdown_fn shutdown = nullptr;
thread_local bool t_holder = false;
std::atomic<DWORD> waiting_thread{0};
HANDLE holder_in, holder_leave, shutdown_waits;
std::atomic<bool> host_shutdown_returned{false};
std::atomic<int> late_calls{0};
void Callback(int32_t, const char* message) {
    if (host_shutdown_returned) ++late_calls;
    if (!t_holder || std::strstr(message, "Live runtime config") == nullptr) return;
    t_holder = false;
    shutdown();
    SetEvent(holder_in);
    WaitForSingleObject(holder_leave, 10000);
}
VOID WINAPI WatchingSleep(DWORD ms) {
    if (GetCurrentThreadId() == waiting_thread) SetEvent(shutdown_waits);
    Sleep(ms);
}
}  // namespace late_start

TEST_F(ShutdownRaces, AStartDuringAShutdownsCallbackWaitLeavesNoCallbackBehind) {
    using namespace late_start;
    void* const original = PatchImport(patch->module, "Sleep", reinterpret_cast<void*>(&WatchingSleep));
    ASSERT_NE(original, nullptr);
    shutdown = patch->shutdown;
    HostConfig r = Record(Callback);
    r.log_to_file = 0;
    for (HANDLE* e : {&holder_in, &holder_leave, &shutdown_waits}) *e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    for (int round = 0; round < 10 && !stuck; ++round) {
        SCOPED_TRACE(round);
        for (HANDLE e : {holder_in, holder_leave, shutdown_waits}) ResetEvent(e);
        host_shutdown_returned = false;
        late_calls = 0;
        waiting_thread = 0;
        ASSERT_EQ(patch->initialize_ex(&r), 0);
        std::thread holder([&] {
            t_holder = true;
            patch->update(&r);
        });
        ASSERT_EQ(WaitForSingleObject(holder_in, 10000), WAIT_OBJECT_0);
        std::thread host([&] {
            waiting_thread = GetCurrentThreadId();
            shutdown();
            host_shutdown_returned = true;
        });
        ASSERT_EQ(WaitForSingleObject(shutdown_waits, 10000), WAIT_OBJECT_0);
        EXPECT_EQ(patch->initialize_ex(&r), 0);  // the run before is over
        SetEvent(holder_leave);
        holder.join();
        if (!WaitUntil([] { return host_shutdown_returned.load(); }, 15000)) {
            stuck = true;
            host.detach();
            break;
        }
        host.join();
        // A line after the host's shutdown returned reaches nobody.
        EXPECT_EQ(patch->update(&r), 0);
        EXPECT_EQ(late_calls, 0);
        ASSERT_TRUE(ShutdownReturns());
    }
    EXPECT_FALSE(stuck);
    PatchImport(patch->module, "Sleep", original);
    for (HANDLE e : {holder_in, holder_leave, shutdown_waits}) CloseHandle(e);
}

// A host closes the patch's start-up thread handle by mistake (a double
// close of its own). The shutdown's wait on it fails; later starts must
// still work instead of taking the thread for alive for good.
namespace thread_id {
std::atomic<DWORD> init_thread{0};
void Callback(int32_t, const char* message) {
    if (std::strstr(message, "starting (")) init_thread = GetCurrentThreadId();
}
}  // namespace thread_id

TEST_F(ShutdownRaces, AStartUpThreadHandleClosedByTheHostDoesNotBlockLaterStarts) {
    HostConfig r = Record(thread_id::Callback);
    thread_id::init_thread = 0;
    ASSERT_EQ(patch->initialize_ex(&r), 0);
    ASSERT_TRUE(WaitUntil([] { return thread_id::init_thread != 0; }, 10000));
    int closed = 0;
    for (uintptr_t value = 4; value < 0x40000; value += 4) {
        HANDLE handle = reinterpret_cast<HANDLE>(value);
        if (GetThreadId(handle) == thread_id::init_thread && CloseHandle(handle)) ++closed;
    }
    ASSERT_EQ(closed, 1);
    ASSERT_TRUE(ShutdownReturns());
    EXPECT_TRUE(WaitUntil([&] {
        if (patch->initialize_ex(&r) != 0) return false;
        return true;
    }, 10000));
    EXPECT_TRUE(ShutdownReturns());
}

// The start-up thread's very first line reaches a callback that shuts down
// and starts again. The thread is recorded before it runs, so the start finds
// it alive and is refused: there is never a second, untracked start-up thread.
namespace first_line {
Kinetra_InitializeEx_fn start = nullptr;
Kinetra_Shutdown_fn shutdown = nullptr;
HostConfig record{};
std::atomic<bool> armed{false};
std::atomic<int> start_inside{-99};
void Callback(int32_t, const char*) {
    if (!armed.exchange(false)) return;
    shutdown();
    start_inside = start(&record);
}
}  // namespace first_line

TEST_F(ShutdownRaces, ARestartFromTheFirstLineFindsTheStartUpThreadRecorded) {
    const int baseline = ThreadCount();
    first_line::start = patch->initialize_ex;
    first_line::shutdown = patch->shutdown;
    first_line::record = Record(first_line::Callback);
    first_line::record.log_to_file = 0;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        first_line::start_inside = -99;
        first_line::armed = true;
        ASSERT_EQ(patch->initialize_ex(&first_line::record), 0);
        ASSERT_TRUE(WaitUntil([] { return first_line::start_inside != -99; }, 10000));
        EXPECT_EQ(first_line::start_inside, 1);
        // The one start-up thread sees the stop and ends.
        ASSERT_TRUE(WaitUntil([&] { return ThreadCount() <= baseline; }, 10000));
        ASSERT_TRUE(ShutdownReturns());
    }
}

}  // namespace
