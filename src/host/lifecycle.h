// Process-wide lifecycle of the library: the starts, the start-up thread and
// the shutdown sequence, in their order. What a run holds that the start-up
// thread also reads is run_state.h, below this unit.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/run_state.h"
#include "quenvar/host_api.h"

void StartInitThread();

// Bodies of the exports. The starts and the shutdown sequence are serialised
// (see lifecycle_win32.cpp); each may be called from any thread, from inside
// the host's callback included.
int32_t HostStart(const HostConfig* record);
int32_t HostUpdate(const HostConfig* record);
void ShutdownSequence();
// Module entry, process detach; `terminating` when the whole process ends.
void OnProcessDetach(bool terminating);
