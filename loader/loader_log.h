// quenvar_loader.log beside the loader: one line for each thing the loader
// could not do (start the patch, reach a system function), so that a player
// without a quenvar_perf_fix.log finds out why. The same line goes to the
// debugger output.
#pragma once

#include <string>

// "[date time] [ERROR] <name> (Quenvar loader): <text>". The first line of a
// process replaces the file's content; later ones are appended.
void LoaderLogError(const std::wstring& text);
// A start is being made: a file left by an earlier run would tell of a
// problem this run may not have, so it goes, unless this process has already
// written to it.
void LoaderLogRemoveStale();
