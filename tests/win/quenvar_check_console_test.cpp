// quenvar-check.exe as a player starts it: from the game's tools folder, by
// double-click (a console window of its own, which closes with the program)
// or from a command line or another program (output captured).
#include <gtest/gtest.h>

#include <string>

#include "win_test_util.h"

namespace {

class CheckerProgram : public ::testing::Test {
protected:
    std::wstring dir;

    void SetUp() override {
        dir = MakeTempDirectory();
        CreateDirectoryW((dir + L"\\tools").c_str(), nullptr);
        ASSERT_TRUE(CopyInto(ExeDirectory() + L"\\quenvar-check.exe", dir + L"\\tools", L"quenvar-check.exe"));
        // Notepad's "Unicode" save of a file with a misspelt key.
        ASSERT_TRUE(WriteTextFile(dir + L"\\quenvar_perf_fix.ini",
                                  std::string("\xFF\xFE" "f\0i\0x\0_\0c\0u\0r\0s\0o\0r\0_\0s\0p\0m\0=\0" "0\0\r\0\n\0",
                                              38)));
    }
    void TearDown() override { RemoveTree(dir); }

    std::wstring Exe() const { return L"\"" + dir + L"\\tools\\quenvar-check.exe\""; }
};

// The text on the screen of the console this process is attached to.
std::string ScreenText() {
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return {};
    CONSOLE_SCREEN_BUFFER_INFO info{};
    std::string text;
    if (GetConsoleScreenBufferInfo(out, &info)) {
        const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
        std::wstring wide(cells, L' ');
        DWORD read = 0;
        if (ReadConsoleOutputCharacterW(out, wide.data(), cells, COORD{0, 0}, &read)) {
            for (DWORD i = 0; i < read; ++i) text += wide[i] < 0x80 ? static_cast<char>(wide[i]) : '?';
        }
    }
    CloseHandle(out);
    return text;
}

BOOL CALLBACK FindTitle(HWND window, LPARAM found) {
    wchar_t title[128] = {};
    GetWindowTextW(window, title, 128);
    if (wcscmp(title, L"quenvar-check: press Enter to close this window") != 0) return TRUE;
    *reinterpret_cast<bool*>(found) = true;
    return FALSE;
}

// The waiting program's console window, by the title it gets once the
// program has decided to wait. (Attaching to the console before that would
// make the program one of two on it, and it would not wait.)
bool WaitingWindowExists() {
    bool found = false;
    EnumWindows(FindTitle, reinterpret_cast<LPARAM>(&found));
    return found;
}

bool PressEnter() {
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    INPUT_RECORD keys[2] = {};
    for (int i = 0; i < 2; ++i) {
        keys[i].EventType = KEY_EVENT;
        keys[i].Event.KeyEvent.bKeyDown = i == 0;
        keys[i].Event.KeyEvent.wRepeatCount = 1;
        keys[i].Event.KeyEvent.wVirtualKeyCode = VK_RETURN;
        keys[i].Event.KeyEvent.uChar.UnicodeChar = L'\r';
    }
    DWORD written = 0;
    const bool ok = WriteConsoleInputW(in, keys, 2, &written) && written == 2;
    CloseHandle(in);
    return ok;
}

// Double-clicked: no argument, a console of its own. It finds the settings
// one folder up, shows its report and keeps the window open until Enter.
TEST_F(CheckerProgram, ItsOwnConsoleWindowWaitsForEnter) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring line = Exe();
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_CONSOLE, nullptr,
                               (dir + L"\\tools").c_str(), &startup, &process));
    const bool titled = WaitUntil(WaitingWindowExists, 60000);
    // It has not ended by itself, and its screen asks for Enter.
    const bool still_running = WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT;
    FreeConsole();
    const bool attached = titled && AttachConsole(process.dwProcessId) != 0;
    const std::string screen = attached ? ScreenText() : "";
    const bool pressed = attached && PressEnter();
    const bool ended = WaitForSingleObject(process.hProcess, 30000) == WAIT_OBJECT_0;
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    if (!ended) TerminateProcess(process.hProcess, 99);
    FreeConsole();
    AttachConsole(ATTACH_PARENT_PROCESS);  // this program's own, if it had one
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    ASSERT_TRUE(titled);
    EXPECT_TRUE(still_running);
    ASSERT_TRUE(attached);
    EXPECT_NE(screen.find("1 warning. "), std::string::npos) << screen;
    EXPECT_NE(screen.find("Press Enter to close this window."), std::string::npos) << screen;
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(ended);
    EXPECT_EQ(code, 1u);
    EXPECT_NE(screen.find("The file is UTF-16 LE text; the patch reads it as such."), std::string::npos) << screen;
    EXPECT_NE(screen.find("quenvar_perf_fix.ini:1: fix_cursor_spm: unknown key; did you mean fix_cursor_spam?"),
              std::string::npos)
        << screen;
}

// With its output captured it never waits: the status comes back at once.
TEST_F(CheckerProgram, CapturedOutputNeverWaits) {
    std::string output;
    EXPECT_EQ(RunProcess(Exe(), dir, 60000, output), 1) << output;
    EXPECT_NE(output.find("Checking " + std::string(dir.begin(), dir.end()) + "\\quenvar_perf_fix.ini\r\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("\r\n1 warning.\r\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("Press Enter"), std::string::npos) << output;

    output.clear();
    EXPECT_EQ(RunProcess(Exe() + L" /?", dir, 60000, output), 0) << output;
    EXPECT_EQ(output.rfind("usage: quenvar-check [FILE | DIRECTORY]\r\n", 0), 0u) << output;
}

}  // namespace
