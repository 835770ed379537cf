// Parts 1 and 2 of patch_bench: every per-call case of the table timed
// unhooked, behind the two floors and behind the patch (and another build
// with --before), in rounds; the per-detour table, the cases that miss their
// aim and the frame monitor's table.
#pragma once

#include <vector>

#include "call_cases.h"

namespace bench {

// Every figure is the median over the rounds of each round's median; the
// rounds repeat direct, floor, relay floor and patched close together, so a
// busy spell of the machine spoils one round's figure, not the result.
struct Figure {
    std::vector<double> rounds;
    double Value() const { return Median(rounds); }
};

struct CaseResult {
    Figure direct, floor, relay, patched, before;
};

extern CaseResult g_case_results[kCaseCount];
// Unit costs the scene's figures reuse: an empty call and the getters.
extern Figure g_empty, g_focus_getter, g_lock_getter, g_visible_getter, g_lock_state_getter;
extern int g_rounds;

// Places the far floor detours; false when no address far enough was free.
bool MakeFarStubs();
// One round: unhooked, the two floors, the patch (and the other build).
bool MeasureRound();
void PrintDetourTable();
void PrintMisses();
void PrintFrameMonitor();

}  // namespace bench
