// What a start makes of the record an earlier session left: the warning
// lines, the "[CRASH]" text that session could not write, and the Layer it
// switches off for this session after two crashes in a row through it. And
// the hold on that Layer against a host's settings updates.
#pragma once

#include <cstdint>

#include "host/session_record.h"
#include "quenvar/host_api.h"

struct PatchSettings;

inline constexpr int kLayerCount = 11;

// The Layer a hook row belongs to: 1..11, 0 for the frame monitor's row,
// -1 for a row that does not exist.
int RowLayer(int row);
// The row's label from the hook table, or null.
const char* RowLabel(int row);
// The settings that switch the Layer off, as a player writes them
// ("fix_rt_leak=0"; "a=0 and b=0" for a Layer with two), for "set %s"; and
// the keys' names alone.
const char* LayerKeys(int layer);
const char* LayerKeyNames(int layer);

struct StartPlan {
    enum Warning : uint8_t { kNone, kPlain, kLayer, kInside } warning = kNone;
    int row = -1;
    int layer = -1;
    const char* preserved_line = nullptr;  // the earlier session's "[CRASH]" text, or null
    int switch_off = -1;                   // the Layer to switch off for this session, or -1
    int earlier_layer = -1;                // for this session's record
};

// `previous` is null when no record was there (the last session ended cleanly).
StartPlan PlanStart(const SessionRecord* previous, bool crash_guard);
// The plan's lines, in order, through the log.
void WriteStartLines(const StartPlan& plan);

// Switches `layer` off in `settings` and holds it off against host updates
// until ReleaseLayerHold.
void HoldLayerOff(int layer, PatchSettings& settings);
void ReleaseLayerHold();
int HeldLayer();
// A host's update with the held Layer's switches turned off; when the host
// asked for that Layer, the "[INFO]" line saying it stays off.
HostConfig MaskHostUpdate(const HostConfig& given);
