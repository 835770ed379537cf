// quenvar-check [path]: finds the configuration file the way the patch does,
// checks it and composes the output and the exit status. Everything it
// prints from a path or the file goes through Printable.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

enum CheckStatus : int {
    kCheckClean = 0,       // every line is read as written
    kCheckWarnings = 1,    // at least one warning
    kCheckUnreadable = 2,  // no file could be read, or the command line is wrong
};

struct CheckRun {
    int status;
    std::string out;  // the report
    std::string err;  // why nothing could be checked
};

// `args`: nothing (the program's own directory, then the one above it, where
// the package's tools folder puts it in the game's directory), a directory
// (looked up as the patch looks in the game's directory) or a file (checked
// as it is). "/?", "-h" and "--help" give the usage.
CheckRun RunQuenvarCheck(const std::vector<std::filesystem::path>& args, const std::filesystem::path& program_directory);
