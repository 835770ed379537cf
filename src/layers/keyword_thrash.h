// Layer 10: redundant material keyword switches. Boss effects turn the same
// shader keywords of the same materials off and on many times a frame, and
// every switch crosses into the native engine. Each thread remembers what it
// last set per (material, keyword) and drops switches that change nothing;
// inside the game scene's update disables are queued and an enable of the
// same key cancels them, so an off-and-on-again costs no engine call at all.
//
// All state is per thread (no locks); only the two counters are shared.
#pragma once

#include <cstdint>

// Detours in the IL2CPP calling form of the methods they replace. The
// LocalKeyword arrives by reference (a 24-byte value); bools are one byte.

// GameScene.Update(): disables are deferred while it runs on this thread;
// the queue is executed when the outermost call returns (also by exception).
void GameScene_Update_Detour(void* self, const void* method);
// Material.DisableKeyword(LocalKeyword)
void Material_DisableKeyword_Detour(void* material, void* keyword, const void* method);
// Material.EnableKeyword(LocalKeyword); never deferred.
void Material_EnableKeyword_Detour(void* material, void* keyword, const void* method);
// Material.SetKeyword(LocalKeyword, bool): routed through the two above.
void Material_SetKeyword_Detour(void* material, void* keyword, uint8_t value, const void* method);
// Material.IsKeywordEnabled(LocalKeyword): a queued disable of the same key
// reaches the engine before the question does; the engine always answers.
uint8_t Material_IsKeywordEnabled_Detour(void* material, void* keyword, const void* method);
// Material.set_shader(Shader): the material's queued disables reach the
// engine first, and what this thread remembered about it is forgotten.
void Material_set_shader_Detour(void* material, void* shader, const void* method);

// The calling thread's keyword state, for the scene teardown: executes every
// queued disable, oldest first (never counted) ...
void flush_pending_keywords();
// ... and forgets everything without executing anything.
void clear_keyword_state();

// Deferring stops (a shutdown): the calling thread's queued disables reach
// the engine now and what it remembered is forgotten, as when the Layer is
// switched off.
void keyword_filter_settle_thread();

// Called by each start before its hooks are enabled: every thread's state
// is reset at its next use (queued disables still land), because keywords
// changed unseen while no hook was in place.
void keyword_filter_new_run();
