// The session record "quenvar_perf_fix.session": whether a session of the
// patch is running, and after a crash which of the patch's ways the crash
// took, so that the next start can say so and, after two crashes through
// the same Layer, switch that Layer off for one session.
//
// A fixed-size text of kSessionRecordSize bytes (space-padded, so the
// filter rewrites it whole with one write and never has to truncate):
//   QuenvarPerfPatch session 1
//   state=running | crashed
//   crash=none | detour | inside | outside
//   row=<hook row, -1 none>
//   layer=<1..11; 0 the frame monitor's row; -1 none>
//   earlier_layer=<the Layer the session before this one crashed in, or -1>
//   line=<the "[CRASH]" text, repeated by the next start>
// A clean end removes the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/crash_line.h"

inline constexpr size_t kSessionRecordSize = 512;

struct SessionRecord {
    bool crashed = false;
    bool crash_named = false;  // `kind` holds what the filter found
    CrashKind kind = CrashKind::Outside;
    int row = -1;
    int layer = -1;
    int earlier_layer = -1;
    char line[kCrashLineSize] = {};
};

// Fills all kSessionRecordSize bytes of `out`; heap- and lock-free.
void EncodeSessionRecord(const SessionRecord& record, char* out);
// False when `text` is not a record (then `record` is a running session
// with nothing named: a file of ours that something damaged still means the
// session did not end cleanly).
bool DecodeSessionRecord(const char* text, size_t size, SessionRecord* record);
