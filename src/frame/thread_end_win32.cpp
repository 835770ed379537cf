#include "frame/thread_end.h"

#include <windows.h>

// A real handle of the thread: it is signalled when the thread ends, whatever
// ends it, and waiting on it orders the thread's last writes before the wait.
uintptr_t watch_current_thread() {
    HANDLE handle = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &handle, SYNCHRONIZE, FALSE,
                         0))
        return 0;
    return reinterpret_cast<uintptr_t>(handle);
}

bool watched_thread_ended(uintptr_t watch) {
    return WaitForSingleObject(reinterpret_cast<HANDLE>(watch), 0) == WAIT_OBJECT_0;
}

void release_thread_watch(uintptr_t watch) { CloseHandle(reinterpret_cast<HANDLE>(watch)); }
