#include <windows.h>

#include <cstdio>

#include "config/config_parse.h"
#include "config/file_read.h"
#include "config/paths.h"
#include "config/settings.h"
#include "config/win_str.h"

bool ReadFileChunked(const std::u16string& path, size_t stop_after, std::string& out) {
    FILE* f = _wfopen(W(path), L"rb");
    if (!f) return false;
    char chunk[4096];
    for (;;) {
        const size_t n = fread(chunk, 1, sizeof chunk, f);
        if (n == 0) break;
        out.append(chunk, n);
        if (out.size() > stop_after) break;
    }
    fclose(f);
    return true;
}

ConfigFileLoad LoadConfigFile(const std::u16string& directory) {
    ConfigFileLoad load;
    std::string contents;
    if (ReadFileChunked(directory + u"\\quenvar_perf_fix.ini", SIZE_MAX - 1, contents)) {
        load.file_name = "quenvar_perf_fix.ini";
    } else {
        if (!ReadFileChunked(directory + u"\\quenvar_mouse_fix.ini", SIZE_MAX - 1, contents)) return load;
        load.file_name = "quenvar_mouse_fix.ini";
        g_settings.legacy_ini_loaded = true;
    }
    load.lines_not_applied = ApplyConfigFile(std::move(contents), g_settings).lines_not_applied;
    return load;
}

static bool ExecutablePath(std::u16string& path) {
    wchar_t buffer[1040] = {};
    if (GetModuleFileNameW(nullptr, buffer, 1040) == 0) return false;
    path = U16(buffer);
    return true;
}

std::u16string ExecutableDirectory() {
    std::u16string path;
    return ExecutablePath(path) ? DirectoryOfPath(path) : u".";
}

std::u16string ExecutableFileName() {
    std::u16string path;
    return ExecutablePath(path) ? FileNameOfPath(path) : u"";
}
