// The stack of every thread of this process, as text: what a watchdog prints
// when something it waits for is stuck. One line per frame: module name and
// offset in it (or the bare address outside any module).
#pragma once

#include <windows.h>

#include <string>

namespace soak {

// Suspends each other thread in turn, reads its context, walks its stack
// with the modules' unwind data and resumes it; the names of the modules are
// looked up afterwards, with no thread held. A stuck thread may hold the
// loader lock that the name look-up takes: after `timeout_ms` the text has
// what was collected by then, and the look-up thread is left behind.
std::string DumpThreadStacks(DWORD timeout_ms);

// The same for another process, for a watchdog outside a process whose
// threads may all be held: each thread's instruction pointer, then the
// values on its stack that point into a module's code (return-address
// candidates, innermost first; a scan, so a few may be stale). A thread that
// gives no context is listed as such; after `timeout_ms` the text has what
// was collected by then.
std::string DumpProcessStacks(DWORD pid, DWORD timeout_ms);

}  // namespace soak
