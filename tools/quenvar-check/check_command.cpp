#include "check_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "printable.h"
#include "settings_check.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "quenvar_perf_fix.ini";
constexpr const char* kLegacyFileName = "quenvar_mouse_fix.ini";

constexpr const char* kUsage =
    "usage: quenvar-check [FILE | DIRECTORY]\n"
    "Checks the settings file of the Quenvar Performance Patch with the patch's own\n"
    "reader. Without an argument it looks for quenvar_perf_fix.ini (or the legacy\n"
    "quenvar_mouse_fix.ini) beside this program, then one folder up: the game's\n"
    "directory when this program lies in the game's tools folder. Given a\n"
    "directory, it looks there as the patch looks in the game's directory.\n"
    "Exit status: 0 no warnings, 1 warnings, 2 no file could be read.\n";

std::string Display(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

bool SameNameNoCase(const fs::path& path, const char* name) {
    const std::string file = Display(path.filename());
    if (file.size() != std::strlen(name)) return false;
    for (size_t i = 0; i < file.size(); ++i) {
        char c = file[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != name[i]) return false;
    }
    return true;
}

// The whole file in 4096-byte reads, as the patch reads it. On failure
// `error` says why.
bool ReadWholeFile(const fs::path& path, std::string& contents, std::string& error) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        error = "it is a directory";
        return false;
    }
#ifdef _WIN32
    FILE* f = _wfopen(path.c_str(), L"rb");
#else
    FILE* f = std::fopen(path.c_str(), "rb");
#endif
    if (f == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) contents.append(chunk, n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) error = "read error";
    return !failed;
}

bool Exists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

std::string Shown(const fs::path& path) { return Printable(Display(path)); }

// The patch's lookup in one directory: the new name, and the legacy one only
// when the new file cannot be opened.
struct Lookup {
    bool found = false;
    fs::path file;
    std::string contents;
    std::string note;   // found: why the legacy file is read
    std::string error;  // not found: why neither could be read
};

Lookup LookIn(const fs::path& directory) {
    Lookup l;
    std::string error;
    l.file = directory / kFileName;
    if (ReadWholeFile(l.file, l.contents, error)) {
        l.found = true;
        return l;
    }
    const fs::path legacy = directory / kLegacyFileName;
    std::string legacy_error;
    l.contents.clear();
    if (!ReadWholeFile(legacy, l.contents, legacy_error)) {
        l.error = "cannot read " + Shown(l.file) + " (" + error + ") nor " + Shown(legacy) + " (" + legacy_error + ")";
        return l;
    }
    l.found = true;
    l.note = Shown(l.file) + " cannot be read (" + error + "); the patch reads the legacy " + kLegacyFileName +
             " instead, and so does this check.\n";
    l.file = legacy;
    return l;
}

bool AsksForHelp(const fs::path& arg) { return arg == "-h" || arg == "--help" || arg == "/?"; }

}  // namespace

CheckRun RunQuenvarCheck(const std::vector<fs::path>& args, const fs::path& program_directory) {
    if (args.size() == 1 && AsksForHelp(args[0])) return {kCheckClean, kUsage, {}};
    if (args.size() > 1 || (args.size() == 1 && Display(args[0]).starts_with("-")))
        return {kCheckUnreadable, {}, kUsage};

    std::string out;
    std::string contents;
    std::string error;
    fs::path file;
    std::string label;
    std::error_code ec;
    if (args.empty()) {
        // Double-clicked in the game's tools folder, or copied beside the
        // settings: the program's own directory, then the one above it.
        std::vector<fs::path> directories{program_directory};
        if (program_directory.has_relative_path()) directories.push_back(program_directory.parent_path());
        Lookup found;
        std::vector<std::string> errors;
        for (const fs::path& directory : directories) {
            found = LookIn(directory);
            if (found.found) break;
            errors.push_back(found.error);
        }
        if (!found.found) {
            std::string err = "quenvar-check: no settings file beside this program nor one folder up:\n";
            for (const std::string& e : errors) err += "  " + e + "\n";
            return {kCheckUnreadable, {},
                    err + "Name the game's directory or the file: quenvar-check PATH (quenvar-check --help for more)\n"};
        }
        out += found.note;
        file = found.file;
        contents = std::move(found.contents);
        label = Display(file.filename());
    } else if (fs::is_directory(args[0], ec)) {
        Lookup found = LookIn(args[0]);
        if (!found.found)
            return {kCheckUnreadable, {}, "quenvar-check: " + found.error + "; the patch would use every default\n"};
        out += found.note;
        file = found.file;
        contents = std::move(found.contents);
        label = Display(file);
    } else {
        file = args[0];
        if (!ReadWholeFile(file, contents, error))
            return {kCheckUnreadable, {}, "quenvar-check: cannot read " + Shown(file) + ": " + error + "\n"};
        label = Display(file);
    }

    CheckReport report = CheckConfigText(contents, label);

    // What the file's name and its neighbour mean to the patch.
    std::vector<CheckWarning> file_warnings;
    const fs::path directory = file.parent_path();
    if (SameNameNoCase(file, kLegacyFileName)) {
        if (Exists(directory / kFileName))
            file_warnings.push_back({0, std::string("the patch ignores this legacy file because ") + kFileName +
                                            " exists beside it; delete it"});
        else
            file_warnings.push_back({0, std::string("legacy file name; rename it to ") + kFileName});
    } else if (SameNameNoCase(file, kFileName)) {
        if (Exists(directory / kLegacyFileName))
            file_warnings.push_back({0, std::string(kLegacyFileName) +
                                            " beside it is ignored by the patch while this file exists; delete it"});
    } else {
        out += std::string("Note: the patch reads only a file named ") + kFileName + " (or the legacy " +
               kLegacyFileName + ").\n";
    }
    report.warnings.insert(report.warnings.begin(), file_warnings.begin(), file_warnings.end());

    out = "Checking " + Shown(file) + "\n" + out + "\n" + FormatReport(report, label);
    return {report.warnings.empty() ? kCheckClean : kCheckWarnings, std::move(out), {}};
}
