// The Layers that defer the game's calls within an update (Layer 5's visual
// batch, Layer 10's keyword queue), for the shutdown: they stop deferring
// before it waits for the updates in progress to end.
#pragma once

// From now on the deferring Layers act as if switched off; what the calling
// thread holds reaches the engine at once (a host that shuts down from inside
// a frame: the game's later writes go straight to the engine).
void StopDeferring();
// Each start, before its hooks are enabled.
void AllowDeferring();
