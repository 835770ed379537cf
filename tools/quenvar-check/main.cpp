// quenvar-check [FILE | DIRECTORY]
//
// Checks a settings file of the Quenvar Performance Patch with the patch's own
// reader: prints every setting with its effective value and where it comes
// from, and warns about every line the patch would ignore or change.
// Exit status 0 without warnings, 1 with warnings, 2 when nothing could be read.
#ifdef _WIN32
#include <windows.h>
#endif

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "check_command.h"

namespace fs = std::filesystem;

namespace {

// Sizes, not terminators: a report may show "\x00" but never holds a NUL,
// and the summary must reach the screen whatever came before it.
void Print(const std::string& text, FILE* stream) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

#ifdef _WIN32

fs::path ProgramDirectory() {
    std::wstring buffer(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size()) return {};
    buffer.resize(n);
    return fs::path(buffer).parent_path();
}

bool IsConsole(DWORD which) {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

// A double-click gives the program a console window of its own, which closes
// with the program: this process is then the console's only one. Waiting
// makes sense only where someone sees the report and can press Enter: never
// on a console without a window, nor with the input or output redirected.
bool OwnConsoleWindow() {
    DWORD processes[2];
    return GetConsoleProcessList(processes, 2) == 1 && GetConsoleWindow() != nullptr &&
           IsConsole(STD_INPUT_HANDLE) && IsConsole(STD_OUTPUT_HANDLE);
}

// The title bar (and the task bar) says it too.
void SayTheWindowWaits() { SetConsoleTitleW(L"quenvar-check: press Enter to close this window"); }

// The report is UTF-8; the console shows it as such while the program runs
// and gets its own code page back afterwards.
struct Utf8Console {
    UINT previous = GetConsoleOutputCP();
    Utf8Console() {
        if (previous != 0) SetConsoleOutputCP(CP_UTF8);
    }
    ~Utf8Console() {
        if (previous != 0) SetConsoleOutputCP(previous);
    }
};

#else

fs::path ProgramDirectory() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

bool OwnConsoleWindow() { return false; }

void SayTheWindowWaits() {}

struct Utf8Console {};

#endif

int Run(const std::vector<fs::path>& args) {
    [[maybe_unused]] const Utf8Console console;
    int status = kCheckUnreadable;
    try {
        const CheckRun run = RunQuenvarCheck(args, ProgramDirectory());
        Print(run.out, stdout);
        Print(run.err, stderr);
        status = run.status;
    } catch (const std::exception& e) {
        Print(std::string("quenvar-check: ") + e.what() + "\n", stderr);
    }
    if (OwnConsoleWindow()) {
        Print("\nPress Enter to close this window.", stdout);
        SayTheWindowWaits();
        for (int c = std::getchar(); c != '\n' && c != EOF; c = std::getchar()) {
        }
    }
    return status;
}

}  // namespace

#ifdef _WIN32
// Wide arguments, so that a path in any language reaches the file system.
int wmain(int argc, wchar_t** argv) { return Run({argv + 1, argv + argc}); }
#else
int main(int argc, char** argv) { return Run({argv + 1, argv + argc}); }
#endif
