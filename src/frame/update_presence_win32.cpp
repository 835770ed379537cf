#include <windows.h>

#include "frame/update_presence_platform.h"

uint32_t current_thread_key() { return GetCurrentThreadId(); }

// Only the thread's object tells: its id alone may outlive it (an open
// handle keeps the object, signalled) or be gone with it (no such thread).
bool thread_still_runs(uint32_t key) {
    HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, key);
    if (thread == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
    const bool runs = WaitForSingleObject(thread, 0) == WAIT_TIMEOUT;
    CloseHandle(thread);
    return runs;
}

void pause_for_updates() { Sleep(1); }
