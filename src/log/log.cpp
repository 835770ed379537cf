// The log sink. The lock guards the file only; the host callback is called
// outside it, so a slow host never holds up the file writers. Who may call
// the host, and the wait for its calls at a shutdown, is host_callback's job.
#include "log/log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "log/host_callback.h"
#include "log/log_platform.h"
#include "config/settings.h"

namespace {
std::mutex g_lock;
FILE* g_file = nullptr;
// g_file's system handle, readable without the lock.
std::atomic<void*> g_handle{nullptr};
// The process is ending: a thread that held the lock may be gone.
std::atomic<bool> g_exiting{false};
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
    if (g_file) g_handle.store(SystemHandleOf(g_file));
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
        std::unique_lock<std::mutex> hold(g_lock, std::defer_lock);
        if (g_exiting.load(std::memory_order_relaxed)) {
            if (!hold.try_lock()) return;
        } else {
            hold.lock();
        }
        if (g_file) {
            unsigned h, m, s, ms;
            LocalClock(h, m, s, ms);
            char stamp[16];
            FormatStamp(stamp, h, m, s, ms);
            std::fprintf(g_file, "%s%s\n", stamp, message);
            std::fflush(g_file);
        }
    }
    HostCallback::Call(LevelOf(message), message);
}

void BeginProcessExit() { g_exiting.store(true, std::memory_order_relaxed); }

void Close() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_file) {
        g_handle.store(nullptr);
        std::fclose(g_file);
        g_file = nullptr;
    }
}

void* FileHandle() { return g_handle.load(); }

void SetHostCallback(HostLogCallback callback) { HostCallback::Set(callback); }

void ClearHostCallback() { HostCallback::Clear(); }

void DropHostCallback() { HostCallback::Drop(); }

}  // namespace PatchLog
