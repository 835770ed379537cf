// The log sink. The lock guards the file only; the host callback is called
// outside it, so a slow host never holds up the file writers.
//
// Calls into the host are counted, without a lock, so that clearing the
// callback can wait until no call that may have read the old pointer is
// still running: a host frees its callback once Kinetra_Shutdown returned.
#include "config/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "config/log_platform.h"
#include "config/settings.h"

namespace {
std::mutex g_lock;
FILE* g_file = nullptr;
std::atomic<HostLogCallback> g_callback{nullptr};
// Writers that may call the host: raised before the pointer is read for the
// call, lowered after the call returned.
std::atomic<int32_t> g_host_calls{0};
// Of those, the ones on this thread (a callback may log or shut down itself).
thread_local constinit int32_t t_host_calls = 0;

struct HostCallScope {
    HostCallScope() {
        g_host_calls.fetch_add(1, std::memory_order_seq_cst);
        ++t_host_calls;
    }
    ~HostCallScope() {
        --t_host_calls;
        g_host_calls.fetch_sub(1, std::memory_order_seq_cst);
    }
    HostCallScope(const HostCallScope&) = delete;
    HostCallScope& operator=(const HostCallScope&) = delete;
};

void CallHost(const char* message) {
    // Without a callback the counter is never touched, so once the pointer
    // is cleared the count can only fall.
    if (!g_callback.load(std::memory_order_seq_cst)) return;
    HostCallScope scope;
    // Read again under the count: a clear that saw no calls running has
    // stored null before, so this load sees null (or a newer callback).
    const HostLogCallback callback = g_callback.load(std::memory_order_seq_cst);
    if (callback) callback(PatchLog::LevelOf(message), message);
}
}  // namespace

namespace PatchLog {

int32_t LevelOf(const char* message) {
    if (std::strncmp(message, "[ERROR]", 7) == 0) return 2;
    if (std::strncmp(message, "[WARN]", 6) == 0) return 1;
    return 0;
}

size_t FormatStamp(char* out, unsigned hour, unsigned minute, unsigned second, unsigned millisecond) {
    const int n = std::snprintf(out, 16, "[%02u:%02u:%02u.%03u] ", hour % 100, minute % 100, second % 100,
                                millisecond % 1000);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

void Open(const std::u16string& directory) {
    if (!g_settings.log_enabled.load(std::memory_order_relaxed) ||
        !g_settings.log_to_file.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_file) return;
    const std::u16string& dir = g_settings.log_directory.empty() ? directory : g_settings.log_directory;
    g_file = OpenLogStream(dir + u"\\quenvar_perf_fix.log");
}

void Write(const char* format, ...) {
    if (!g_settings.log_enabled.load(std::memory_order_relaxed)) return;
    char message[kMessageBufferSize];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    if (n < 0) message[0] = '\0';
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (g_file) {
            unsigned h, m, s, ms;
            LocalClock(h, m, s, ms);
            char stamp[16];
            FormatStamp(stamp, h, m, s, ms);
            std::fprintf(g_file, "%s%s\n", stamp, message);
            std::fflush(g_file);
        }
    }
    CallHost(message);
}

void Close() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_file) {
        std::fclose(g_file);
        g_file = nullptr;
    }
}

void SetHostCallback(HostLogCallback callback) { g_callback.store(callback, std::memory_order_seq_cst); }

void ClearHostCallback() {
    g_callback.store(nullptr, std::memory_order_seq_cst);
    // This thread's own calls (a callback that shuts down) are not waited
    // for, and leave the count while this thread waits, so that two threads
    // doing so at once do not wait for each other.
    const int32_t own = t_host_calls;
    g_host_calls.fetch_sub(own, std::memory_order_seq_cst);
    while (g_host_calls.load(std::memory_order_seq_cst) > 0) PauseBriefly();
    g_host_calls.fetch_add(own, std::memory_order_seq_cst);
}

void DropHostCallback() { g_callback.store(nullptr, std::memory_order_seq_cst); }

}  // namespace PatchLog
