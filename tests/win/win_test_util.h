// Small Win32 helpers for the Windows tests: temporary directories, files,
// child processes, bounded polls.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "exe_directory.h"
#include "thread_count.h"

// A fresh empty directory under the temp path; removed by the caller.
std::wstring MakeTempDirectory();
void RemoveTree(const std::wstring& directory);
bool CopyInto(const std::wstring& source, const std::wstring& directory, const std::wstring& name);
// A game directory: StandinGame.exe, its GameAssembly.dll and the patch,
// copied from this program's directory.
bool CopyStandinGameInto(const std::wstring& directory);
bool WriteTextFile(const std::wstring& path, const std::string& text);
std::string ReadTextFile(const std::wstring& path);
bool FileExists(const std::wstring& path);
std::vector<std::string> SplitLines(const std::string& text);

// Runs `command_line` in `directory`; returns its exit code, or -1 when it
// could not be started or did not end within `timeout_ms`. Standard output
// is captured into `output`.
int RunProcess(const std::wstring& command_line, const std::wstring& directory, DWORD timeout_ms,
               std::string& output);


// Polls every 10 ms until `condition` holds or `timeout_ms` passed.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeout_ms);

// Points the module's import of `name` at `replacement` (a test watching or
// changing what the patch calls); returns the old address, or null when the
// module does not import it.
void* PatchImport(HMODULE module, const char* name, void* replacement);
