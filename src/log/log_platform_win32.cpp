#include <windows.h>

#include <io.h>

#include "log/log_platform.h"
#include "config/win_str.h"

FILE* OpenLogStream(const std::u16string& path) { return _wfopen(W(path), L"w"); }

void* SystemHandleOf(FILE* stream) { return reinterpret_cast<void*>(_get_osfhandle(_fileno(stream))); }

void LocalClock(unsigned& hour, unsigned& minute, unsigned& second, unsigned& millisecond) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    hour = t.wHour;
    minute = t.wMinute;
    second = t.wSecond;
    millisecond = t.wMilliseconds;
}

void PauseBriefly() { Sleep(1); }
