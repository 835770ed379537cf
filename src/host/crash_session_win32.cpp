#include <windows.h>

#include "log/log.h"
#include "config/settings.h"
#include "host/crash_filter.h"
#include "host/crash_guard.h"
#include "host/crash_session.h"
#include "host/run_state.h"
#include "host/session_file.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

// Beside the log file; beside this DLL when no log file is open (the log
// goes to a host only).
std::u16string RecordDirectory(const std::u16string& executable_directory) {
    if (PatchLog::FileHandle() != nullptr)
        return g_settings.log_directory.empty() ? executable_directory : g_settings.log_directory;
    wchar_t path[MAX_PATH * 2];
    const DWORD n = GetModuleFileNameW(reinterpret_cast<HMODULE>(&__ImageBase), path, MAX_PATH * 2);
    std::u16string dll(reinterpret_cast<const char16_t*>(path), n < MAX_PATH * 2 ? n : 0);
    const size_t slash = dll.find_last_of(u"\\/");
    return slash == std::u16string::npos ? executable_directory : dll.substr(0, slash);
}

}  // namespace

void BeginCrashSession(const std::u16string& executable_directory) {
    // A shutdown that came first has ended this session already.
    if (StopRequested()) return;
    const std::u16string directory = RecordDirectory(executable_directory);
    SessionRecord previous;
    const bool had_previous = ReadSessionFile(directory, &previous);
    const StartPlan plan = PlanStart(had_previous ? &previous : nullptr, g_settings.crash_guard.load());
    WriteStartLines(plan);
    if (plan.switch_off > 0) HoldLayerOff(plan.switch_off, g_settings);

    SessionRecord running;
    running.earlier_layer = plan.earlier_layer;
    if (!CreateSessionFile(directory, running))
        PatchLog::Write("[WARN] Crash guard: the session record quenvar_perf_fix.session could not be written "
                        "beside the log (or the DLL); a crash in this session will not be known to the next start "
                        "and no Layer will be switched off after it. Check that the folder is writable.");
    ArmCrashFilter(plan.earlier_layer);
}

void EndCrashSession() {
    DisarmCrashFilter();
    RemoveSessionFile();
    ReleaseLayerHold();
}

void EndCrashSessionAtProcessExit() {
    if (!CrashRecorded()) RemoveSessionFile();
}
