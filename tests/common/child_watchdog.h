// Runs a child process and watches it from outside: for a child whose
// threads may all be held by one of its own (the hooking engine's thread
// hold), where no watchdog inside it could run. A child whose heartbeat
// stops moving is stuck: its threads' stacks are taken and it is ended.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "stack_dump.h"

struct WatchResult {
    DWORD exit_code = 0;
    std::string stuck;  // empty unless the child was ended as stuck
};

// `heartbeat` is read from memory the child writes; `state` describes where
// it was when it got stuck.
inline WatchResult RunWatched(std::wstring command, const volatile LONG64* heartbeat, DWORD stall_ms, DWORD run_ms,
                              const std::function<std::string()>& state) {
    WatchResult result;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
        result.stuck = "the child could not be started";
        result.exit_code = static_cast<DWORD>(-1);
        return result;
    }
    LONG64 seen = -1;
    const ULONGLONG started = GetTickCount64();
    ULONGLONG moved_at = started;
    while (WaitForSingleObject(pi.hProcess, 50) == WAIT_TIMEOUT) {
        const ULONGLONG now = GetTickCount64();
        if (*heartbeat != seen) {
            seen = *heartbeat;
            moved_at = now;
        }
        if (now - moved_at > stall_ms || now - started > run_ms) {
            result.stuck = "no progress for " + std::to_string((now - moved_at) / 1000) + " s (" + state() +
                           "); the child's threads:\n" + soak::DumpProcessStacks(pi.dwProcessId, 10000);
            TerminateProcess(pi.hProcess, 99);
            WaitForSingleObject(pi.hProcess, 10000);
            break;
        }
    }
    GetExitCodeProcess(pi.hProcess, &result.exit_code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return result;
}
