// Which threads are inside a game update whose detour may hold deferred work
// (the input update's batched visual writes, the scene update's queued
// keyword disables), and the switch that makes those Layers stop deferring.
//
// A shutdown turns deferring off, waits (bounded) for the threads inside
// such an update to leave it, and only then removes the hooks: a detour still
// on a thread's stack would otherwise apply its deferred work after the
// writes the game made meanwhile straight to the engine, and the older value
// would win.
//
// Entering and leaving are lock- and allocation-free: a thread-local depth,
// and at the outermost update one compare-exchange on a slot of a fixed table
// that holds the thread's key while it is inside.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<bool> g_deferring_stopped;

// Read by the deferring Layers on every call: while set they behave as if
// switched off (what a thread holds is applied before the call goes on).
// Sequentially consistent against enter_update(): a thread that entered
// after a shutdown saw it outside must see the switch.
inline bool deferring_stopped() { return g_deferring_stopped.load(std::memory_order_seq_cst); }
void stop_deferring();
void allow_deferring();

// Around every call of a game update whose detour may defer work, however the
// call is left (the unwind handlers call leave too). Nested calls only count.
void enter_update();
void leave_update();
// The calling thread is inside such an update.
bool inside_update();

// Returns once no thread but the caller is inside such an update, or after
// `timeout_ms`; a thread that ended inside one no longer counts. The number
// still inside (0 when they all left).
uint32_t wait_for_updates_to_end(uint32_t timeout_ms);
