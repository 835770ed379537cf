// A session of the patch as the crash guard sees it: it begins once an
// enabled start has opened its log, and ends cleanly at the shutdown or
// when the process exits normally.
#pragma once

#include <string>

// After the start's first lines: reads what the previous session left,
// writes the warnings, switches a Layer off when two crashes in a row went
// through it (unless crash_guard is 0), records this session as running and
// arms the filter. `executable_directory` is where the log file goes unless
// the host chose its own.
void BeginCrashSession(const std::u16string& executable_directory);
// A clean end: the filter disarmed, the record removed, the Layer hold released.
void EndCrashSession();
// The process exits: a clean end unless the filter recorded a crash. No
// heap, no lock.
void EndCrashSessionAtProcessExit();
