#include "check_command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "settings_check.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kFileName = "quenvar_perf_fix.ini";
constexpr const char* kLegacyFileName = "quenvar_mouse_fix.ini";

constexpr const char* kUsage =
    "usage: quenvar-check [FILE | DIRECTORY]\n"
    "Checks the settings file of the Quenvar Performance Patch with the patch's own\n"
    "reader. Without an argument it checks quenvar_perf_fix.ini in the current\n"
    "directory (or the legacy quenvar_mouse_fix.ini when that is missing), as the\n"
    "patch does in the game's directory.\n"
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

}  // namespace

CheckRun RunQuenvarCheck(const std::vector<fs::path>& args) {
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) return {kCheckClean, kUsage, {}};
    if (args.size() > 1 || (args.size() == 1 && Display(args[0]).starts_with("-")))
        return {kCheckUnreadable, {}, kUsage};

    std::string out;
    std::string contents;
    std::string error;
    fs::path file;
    std::error_code ec;
    if (args.empty() || fs::is_directory(args[0], ec)) {
        // The patch's lookup: the new name, and the legacy one only when the
        // new file cannot be opened.
        const fs::path directory = args.empty() ? fs::path() : args[0];
        file = directory / kFileName;
        if (!ReadWholeFile(file, contents, error)) {
            const fs::path legacy = directory / kLegacyFileName;
            std::string legacy_error;
            contents.clear();
            if (!ReadWholeFile(legacy, contents, legacy_error))
                return {kCheckUnreadable, {},
                        "quenvar-check: cannot read " + Display(file) + " (" + error + ") nor " + Display(legacy) +
                            " (" + legacy_error + "); the patch would use every default\n"};
            out += Display(file) + " cannot be read (" + error + "); the patch reads the legacy " + kLegacyFileName +
                   " instead, and so does this check.\n";
            file = legacy;
        }
    } else {
        file = args[0];
        if (!ReadWholeFile(file, contents, error))
            return {kCheckUnreadable, {}, "quenvar-check: cannot read " + Display(file) + ": " + error + "\n"};
    }

    const std::string label = Display(file);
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

    out = "Checking " + label + "\n" + out + "\n" + FormatReport(report, label);
    return {report.warnings.empty() ? kCheckClean : kCheckWarnings, std::move(out), {}};
}
