// Thread ends as the statistics see them, through a probe instead of the
// system: a thread-local destructor marks an end (as natively), every
// question about an end is counted, and a thread can have its own questions
// held up to show who would wait behind them.
#pragma once

#include <cstdint>

// Questions asked since the last reset, on any thread.
uint64_t ThreadEndQueries();
void ResetThreadEndQueries();
// From now on, questions asked on the calling thread wait until
// ReleaseHeldQueries (or 60 s, so that a failed test ends).
void HoldThreadEndQueriesOnThisThread();
void ReleaseHeldQueries();
// True once a question is being held.
bool QueryHeld();
