// The one log sink: a time-stamped file and the host's callback.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "quenvar/host_api.h"

namespace PatchLog {

// Opens "quenvar_perf_fix.log" (truncated) in log_directory or, when that is
// empty, in `directory`. At most once between two closes.
void Open(const std::u16string& directory);
// printf-style; callable from any thread at any time.
void Write(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Close();
// The open log file's system handle, or null: for the one write of the
// unhandled-exception filter, which must not take the log's lock.
void* FileHandle();
// From now on the process is ending and the threads that might hold the
// file are gone: a write that finds the file held is dropped, not waited for.
void BeginProcessExit();
void SetHostCallback(HostLogCallback callback);
// Removes the callback and returns once no call into it is running on
// another thread; a call on this thread (a callback that shuts down) is not
// waited for, nor are calls into a callback set after it. The writers stay
// lock-free, and a call is over however the callback was left.
void ClearHostCallback();
// Removes the callback without waiting: the process is ending and the
// threads that may be inside it are gone.
void DropHostCallback();

// Severity a host receives for a message: 2 for "[ERROR]", 1 for "[WARN]",
// 0 for everything else.
int32_t LevelOf(const char* message);

// Writes "[hh:mm:ss.mmm] " into `out` (at least 16 bytes); returns its length.
size_t FormatStamp(char* out, unsigned hour, unsigned minute, unsigned second, unsigned millisecond);

inline constexpr size_t kMessageBufferSize = 1024;  // 1023 bytes of text and a NUL

}  // namespace PatchLog
