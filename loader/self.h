// The loader's own module: where it lies and the name it was copied under,
// which its messages carry (the same binary serves as version.dll and as
// winmm.dll).
#pragma once

#include <windows.h>

#include <string>

HMODULE SelfModule();
// Full path of a module; empty if it cannot be had.
std::wstring ModulePath(HMODULE module);
// Without the trailing backslash.
std::wstring SelfDirectory();
// "winmm.dll", "version.dll", or whatever the file is called, in lower case.
std::wstring SelfName();
// Narrow (UTF-8) for the log and the debugger.
std::string Utf8(const std::wstring& text);
