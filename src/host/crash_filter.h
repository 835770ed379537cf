// The unhandled-exception filter: when an exception is about to end the
// process, one "[CRASH]" line to the open log file and the session record
// updated, then the filter it replaced runs (the game's crash handler).
#pragma once

// Installs the filter once per process and arms it for this session, whose
// record carries `earlier_layer` on.
void ArmCrashFilter(int earlier_layer);
// Disarms it and puts the replaced filter back when ours is still the
// current one; otherwise (someone installed theirs over it and may chain to
// it) it stays, disarmed, and the module stays mapped.
void DisarmCrashFilter();
// The filter recorded a crash in this process.
bool CrashRecorded();
