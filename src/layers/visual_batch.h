// Layer 5: transform and material writes of locked gameplay, collapsed per
// frame. Inside the game's input update, while the player is in locked
// gameplay, each thread keeps a small batch: repeated writes to the same
// object and property keep only the last value and reach the engine once
// when the update ends; reads are answered from what the batch knows.
// Outside locked gameplay nothing is batched, and whatever is pending is
// applied before the next call reaches the engine.
#pragma once

#include <cstdint>

// Managed value types as the engine passes them.
struct BatchVector2 {
    float x, y;
};
struct BatchVector3 {
    float x, y, z;
};
struct BatchColor {
    float r, g, b, a;
};

// Detours in the IL2CPP calling form of the methods they replace; each calls
// the method through its trampoline, arguments unchanged, when it does not
// answer or defer the call itself.

// Transform.get_position -> Vector3 and Transform.get_localPosition ->
// Vector3, returned through the caller's buffer, passed first.
void* Transform_get_position_Detour(void* result, void* self, const void* method);
void* Transform_get_localPosition_Detour(void* result, void* self, const void* method);
// Transform.set_localPosition(Vector3); the value arrives by pointer.
void Transform_set_localPosition_Detour(void* self, const BatchVector3* value, const void* method);
// Material.SetFloat(int, float)
void Material_SetFloat_Detour(void* self, int32_t name_id, float value, const void* method);
// Material.SetTextureOffset(int, Vector2); the Vector2 is passed by value.
void Material_SetTextureOffset_Detour(void* self, int32_t name_id, BatchVector2 value, const void* method);
// Material.set_color(Color); the value arrives by pointer.
void Material_set_color_Detour(void* self, const BatchColor* value, const void* method);
// Component.get_transform -> Transform
void* Component_get_transform_Detour(void* self, const void* method);

// Applies the calling thread's pending writes, in the order transforms,
// floats, texture offsets, colors, each in the order first written; the
// batch is emptied before the first engine call.
void flush_visual_batch();

// The Layer's frame work (see frame_work.h). At the end of the outermost
// input update the thread's pending writes are applied and the batch is
// emptied; after an aborted one (the game's update or this flush threw) the
// batch is emptied unapplied.
void visual_batch_frame_end();
void visual_batch_frame_abort();

// False for a managed wrapper whose engine object was destroyed; true when
// the native-pointer offset was not reflected (nothing can be told then).
bool native_object_alive(const void* object);
