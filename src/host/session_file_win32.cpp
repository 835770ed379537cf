#include <windows.h>

#include <atomic>

#include "config/win_str.h"
#include "host/session_file.h"

namespace {

std::atomic<HANDLE> g_file{INVALID_HANDLE_VALUE};
// The path of the open record; empty when none.
wchar_t g_path[MAX_PATH * 2] = {};

std::u16string PathIn(const std::u16string& directory) { return directory + u"\\" + kSessionFileName; }

}  // namespace

bool ReadSessionFile(const std::u16string& directory, SessionRecord* previous) {
    HANDLE file = CreateFileW(W(PathIn(directory)), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char bytes[kSessionRecordSize] = {};
    DWORD read = 0;
    const BOOL ok = ReadFile(file, bytes, sizeof bytes, &read, nullptr);
    CloseHandle(file);
    // A file there that is not a record still means an unfinished session.
    if (!ok || !DecodeSessionRecord(bytes, read, previous)) *previous = SessionRecord{};
    return true;
}

bool CreateSessionFile(const std::u16string& directory, const SessionRecord& record) {
    RemoveSessionFile();
    const std::u16string path = PathIn(directory);
    if (path.size() >= MAX_PATH * 2) return false;
    HANDLE file = CreateFileW(W(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char bytes[kSessionRecordSize];
    EncodeSessionRecord(record, bytes);
    DWORD written = 0;
    if (!WriteFile(file, bytes, sizeof bytes, &written, nullptr) || written != sizeof bytes) {
        CloseHandle(file);
        DeleteFileW(W(path));
        return false;
    }
    for (size_t i = 0; i <= path.size(); ++i) g_path[i] = static_cast<wchar_t>(i < path.size() ? path[i] : 0);
    g_file.store(file);
    return true;
}

void WriteSessionFile(const char* bytes) {
    HANDLE file = g_file.load();
    if (file == INVALID_HANDLE_VALUE) return;
    // The offset in the request: one call, whatever the file position is.
    OVERLAPPED at{};
    DWORD written = 0;
    WriteFile(file, bytes, static_cast<DWORD>(kSessionRecordSize), &written, &at);
}

void RemoveSessionFile() {
    HANDLE file = g_file.exchange(INVALID_HANDLE_VALUE);
    if (file == INVALID_HANDLE_VALUE) return;
    CloseHandle(file);
    DeleteFileW(g_path);
}
