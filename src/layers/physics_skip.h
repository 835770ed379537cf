// Layer 1: physics work the game asks for inside its input update that the
// frame never uses. In locked gameplay the update's ray casts, screen rays
// and transform syncs are answered without the engine; outside it only the
// first transform sync of each input update reaches the engine.
#pragma once

#include <cstdint>

// Detours in the IL2CPP calling form of the methods they replace; each calls
// the method through its trampoline, arguments unchanged, when it does not
// skip.

// static Physics.SyncTransforms()
void Physics_SyncTransforms_Detour(const void* method);

// static Physics.RaycastNonAlloc(Ray, RaycastHit[], float, int) -> hits.
// The ray arrives by pointer. A skipped cast reports no hits and leaves the
// results array untouched.
int32_t Physics_RaycastNonAlloc_Detour(void* ray, void* results, float max_distance, int32_t layer_mask,
                                       const void* method);

// Camera.ScreenPointToRay(Vector3) -> Ray. The Ray is returned through the
// caller's buffer, passed first; a skipped call fills it with zeros.
void* Camera_ScreenPointToRay_Detour(void* result, void* self, void* position, const void* method);
