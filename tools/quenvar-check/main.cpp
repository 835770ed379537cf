// quenvar-check [FILE | DIRECTORY]
//
// Checks a settings file of the Quenvar Performance Patch with the patch's own
// reader: prints every setting with its effective value and where it comes
// from, and warns about every line the patch would ignore or change.
// Exit status 0 without warnings, 1 with warnings, 2 when nothing could be read.
#include <cstdio>
#include <filesystem>
#include <vector>

#include "check_command.h"

namespace {

int Run(std::vector<std::filesystem::path> args) {
    const CheckRun run = RunQuenvarCheck(args);
    std::fputs(run.out.c_str(), stdout);
    std::fflush(stdout);
    std::fputs(run.err.c_str(), stderr);
    return run.status;
}

}  // namespace

#ifdef _WIN32
// Wide arguments, so that a path in any language reaches the file system.
int wmain(int argc, wchar_t** argv) { return Run({argv + 1, argv + argc}); }
#else
int main(int argc, char** argv) { return Run({argv + 1, argv + argc}); }
#endif
