// Reflected managed layout facts, -1 until reflected (also when that failed).
// Written by the start-up thread before any hook is enabled; read-only after.
#pragma once

#include <cstdint>

struct Il2CppAbi {
    int32_t object_header_size = -1;
    int32_t array_header_size = -1;
    int32_t cached_ptr_offset = -1;  // UnityEngine.Object::m_CachedPtr
};

extern Il2CppAbi g_abi;

// The engine's CursorMode.Locked, reflected from the return type of
// InputManager.get_CursorLockMode. Compare only when the flag is set.
extern int32_t g_cursor_mode_locked;
extern bool g_cursor_mode_locked_known;
