#include "loader_log.h"

#include <windows.h>

#include <cstdio>

#include "self.h"

namespace {

// Lines may come from the start thread and from game threads calling an
// export at once; a static SRW lock needs no set-up in DllMain.
SRWLOCK g_lock = SRWLOCK_INIT;
bool g_written = false;

std::wstring LogPath() { return SelfDirectory() + L"\\quenvar_loader.log"; }

}  // namespace

void LoaderLogError(const std::wstring& text) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "[%04u-%02u-%02u %02u:%02u:%02u] [ERROR] ", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    const std::string line = stamp + Utf8(SelfName() + L" (Quenvar loader): " + text) + "\r\n";
    OutputDebugStringA(line.c_str());

    AcquireSRWLockExclusive(&g_lock);
    HANDLE file = CreateFileW(LogPath().c_str(), g_written ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ,
                              nullptr, g_written ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        DWORD written = 0;
        WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
        CloseHandle(file);
        g_written = true;
    }
    ReleaseSRWLockExclusive(&g_lock);
}

void LoaderLogRemoveStale() {
    AcquireSRWLockExclusive(&g_lock);
    if (!g_written) DeleteFileW(LogPath().c_str());
    ReleaseSRWLockExclusive(&g_lock);
}
