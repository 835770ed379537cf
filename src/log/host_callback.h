// The host's log callback: who may call it, and waiting until nobody does.
//
// Writers stay lock-free. Every set gives the callback a new epoch; a call
// counts itself in its epoch's slot, so clearing waits only for the calls of
// the callback it cleared, never for calls of a callback set after it (a
// callback that shuts down and starts again from another thread would
// otherwise keep the wait going). A call is counted however it is left,
// also when an exception the host raised (of any kind) leaves the callback.
#pragma once

#include <cstdint>

#include "quenvar/host_api.h"

namespace HostCallback {

// Installs `callback` (null: none). Calls still running on a callback this
// replaces are not waited for.
void Set(HostLogCallback callback);
// Removes the callback and returns once no call into the callback it removed
// (or, when none was set, the last one set) is running on another thread.
// This thread's own calls (a callback that shuts down) are not waited for.
void Clear();
// Removes the callback without waiting and without a lock: the process is
// ending and threads that were inside it may be gone.
void Drop();
// Calls the current callback, if any.
void Call(int32_t level, const char* message);

}  // namespace HostCallback
