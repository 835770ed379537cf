// The filter runs on a thread that may be broken in any way and may hold any
// lock (the log's own among them): it formats into stack buffers, writes
// the log file's handle and the pre-opened record directly (one write
// each), calls no host callback and allocates nothing.
#include <windows.h>

#include <atomic>

#include "log/log.h"
#include "config/settings.h"
#include "host/crash_attribution.h"
#include "host/crash_filter.h"
#include "host/crash_guard.h"
#include "host/run_state.h"
#include "host/session_file.h"

namespace {

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_previous{nullptr};
std::atomic<bool> g_installed{false};
std::atomic<bool> g_armed{false};
std::atomic<bool> g_entered{false};
std::atomic<bool> g_recorded{false};
std::atomic<int> g_earlier_layer{-1};

void RecordCrash(const EXCEPTION_POINTERS& info) {
    const EXCEPTION_RECORD& exception = *info.ExceptionRecord;
    const CrashAttribution way = info.ContextRecord ? AttributeCrash(info.ContextRecord) : CrashAttribution{};

    const auto address = reinterpret_cast<uintptr_t>(exception.ExceptionAddress);
    char module[kModuleNameMax + 1];
    uintptr_t base = 0;
    const bool in_module = ModuleOfAddress(address, &base, module, sizeof module);

    CrashFacts facts;
    facts.code = exception.ExceptionCode;
    facts.module = in_module ? module : nullptr;
    facts.offset = in_module ? address - base : address;
    facts.thread = GetCurrentThreadId();
    facts.kind = way.kind;
    if (way.kind == CrashKind::Detour) {
        facts.label = RowLabel(way.row);
        facts.layer = RowLayer(way.row);
    }
    char line[kCrashLineSize];
    FormatCrashLine(line, sizeof line, facts);

    const bool log_on = g_settings.log_enabled.load(std::memory_order_relaxed);
    if (void* log = PatchLog::FileHandle(); log != nullptr && log_on) {
        char text[kCrashLineSize + 24];
        TextBuilder b(text, sizeof text);
        SYSTEMTIME now;
        GetLocalTime(&now);
        AppendStamp(b, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
        b.Text(line);
        b.Char('\r');  // the log's text-mode line end
        b.Char('\n');
        DWORD written = 0;
        WriteFile(log, text, static_cast<DWORD>(b.length()), &written, nullptr);
    }

    SessionRecord record;
    record.crashed = true;
    record.crash_named = true;
    record.kind = way.kind;
    record.row = way.kind == CrashKind::Detour ? way.row : -1;
    record.layer = way.kind == CrashKind::Detour ? facts.layer : -1;
    record.earlier_layer = g_earlier_layer.load(std::memory_order_relaxed);
    // The next start writes the log file anew, and a log that goes to a
    // host only took nothing: either way that start repeats the line.
    if (log_on) {
        TextBuilder keep(record.line, sizeof record.line);
        keep.Text(line);
    }
    char bytes[kSessionRecordSize];
    EncodeSessionRecord(record, bytes);
    WriteSessionFile(bytes);
    g_recorded.store(true);
}

LONG WINAPI CrashFilter(EXCEPTION_POINTERS* info) {
    const LPTOP_LEVEL_EXCEPTION_FILTER previous = g_previous.load();
    // Once per process: a second thread crashing meanwhile, or a fault in
    // here, goes straight on to the replaced filter.
    if (g_armed.load() && info != nullptr && info->ExceptionRecord != nullptr && !g_entered.exchange(true))
        RecordCrash(*info);
    return previous != nullptr ? previous(info) : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void ArmCrashFilter(int earlier_layer) {
    g_earlier_layer.store(earlier_layer);
    g_armed.store(true);
    if (g_installed.exchange(true)) return;
    g_previous.store(SetUnhandledExceptionFilter(&CrashFilter));
}

void DisarmCrashFilter() {
    g_armed.store(false);
    if (!g_installed.load()) return;
    const LPTOP_LEVEL_EXCEPTION_FILTER current = SetUnhandledExceptionFilter(g_previous.load());
    if (current == &CrashFilter) {
        g_installed.store(false);
        return;
    }
    // Someone's filter came after ours and may chain to it: theirs goes back
    // on top, ours stays callable.
    SetUnhandledExceptionFilter(current);
    PinModule();
}

bool CrashRecorded() { return g_recorded.load(); }
