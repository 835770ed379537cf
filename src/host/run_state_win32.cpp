/*
 * Marks the process as taken through an event named after its process id, and pins the module
 * through an address inside it.
 */
#include <windows.h>

#include <cwchar>

#include "host/run_state.h"

LifecycleState g_lifecycle;

extern "C" IMAGE_DOS_HEADER __ImageBase;

bool AcquireInstanceGuard() {
    wchar_t name[96];
    swprintf(name, 96, L"Local\\QuenvarPerfPatch_Active_%lu", GetCurrentProcessId());
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, name);
    if (!event) return true;  // no guard available: run unguarded
    // CreateEventW also succeeds on an existing name; only the last error tells, so no call may
    // come between.
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(event);
        return false;
    }
    void* none = nullptr;
    if (!g_lifecycle.instance_event.compare_exchange_strong(none, event)) CloseHandle(event);
    return true;
}

void PinModule() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&__ImageBase), &self);
}
