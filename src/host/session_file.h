// The session record's file: read once at a start, written whole, removed
// at a clean end. The write and the removal run while the process dies
// (filter, process exit): no heap, no lock, the path kept in a fixed buffer.
#pragma once

#include <string>

#include "host/session_record.h"

// The record an earlier session left in `directory`; false when there is none.
bool ReadSessionFile(const std::u16string& directory, SessionRecord* previous);
// Creates (or replaces) the record in `directory` and keeps it open for
// this session; false when it cannot be written.
bool CreateSessionFile(const std::u16string& directory, const SessionRecord& record);
// Rewrites the open record with kSessionRecordSize bytes: one write.
void WriteSessionFile(const char* bytes);
// Closes and removes the record (a clean end).
void RemoveSessionFile();

inline constexpr const char16_t* kSessionFileName = u"quenvar_perf_fix.session";
