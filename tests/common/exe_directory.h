// The directory of the running executable, without a trailing separator:
// test, soak and benchmark programs find the DLLs they load beside
// themselves.
#pragma once

#include <windows.h>

#include <string>

inline std::wstring ExeDirectory() {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring p(path, length);
    return p.substr(0, p.find_last_of(L"\\/"));
}
