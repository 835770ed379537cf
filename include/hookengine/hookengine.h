/*
 * Inline-hooking engine with MinHook's public C interface: same names, same
 * values, same behaviour.
 *
 * A hook patches the first five bytes of the target with a relative jump to
 * the detour (directly, or through a 14-byte relay placed near the target when
 * the detour is farther than 2 GB).  The trampoline returned through
 * `ppOriginal` runs the displaced instructions and continues in the target.
 *
 * Lifetime of trampolines: the memory holding trampolines and relays is never
 * released, not even by MH_Uninitialize, and a trampoline once handed out is
 * never rewritten nor used for another target.  A detour that is still
 * running, or about to call its trampoline, while the hooks are torn down
 * therefore stays correct.  A re-initialised engine that creates a hook on a
 * target whose prologue still holds the bytes an earlier trampoline copied
 * hands out that same trampoline again, so a previously stored pointer keeps
 * working.
 *
 * Coexistence: when a hook is disabled or removed and the target no longer
 * holds this engine's jump (another tool patched over it), the bytes are left
 * as they are, the hook counts as disabled (or removed), and the call returns
 * MH_UNKNOWN.  No other path of the engine returns MH_UNKNOWN, so the value
 * identifies exactly this situation; the other statuses all describe failures
 * that left the target untouched, which is not the case here.
 *
 * Enabling and disabling hold every other thread of the process still while
 * the jumps are written. Holding is bounded: a call that cannot hold them
 * all in time, after a few tries, writes nothing and returns
 * MH_ERROR_THREADS_BUSY, with every thread running again; it never waits
 * without end.
 *
 * All calls are serialised inside the engine and may come from any thread.
 * The engine never loads a module and never writes a log.
 */
#ifndef HOOKENGINE_HOOKENGINE_H_
#define HOOKENGINE_HOOKENGINE_H_

#ifdef __cplusplus
extern "C" {
#endif

typedef enum MH_STATUS {
  MH_UNKNOWN = -1,
  MH_OK = 0,
  MH_ERROR_ALREADY_INITIALIZED,
  MH_ERROR_NOT_INITIALIZED,
  MH_ERROR_ALREADY_CREATED,
  MH_ERROR_NOT_CREATED,
  MH_ERROR_ENABLED,
  MH_ERROR_DISABLED,
  MH_ERROR_NOT_EXECUTABLE,
  MH_ERROR_UNSUPPORTED_FUNCTION,
  MH_ERROR_MEMORY_ALLOC,
  MH_ERROR_MEMORY_PROTECT,
  MH_ERROR_MODULE_NOT_FOUND,
  MH_ERROR_FUNCTION_NOT_FOUND,
  /* Not in MinHook: the other threads could not all be held still in time
   * (each try bounded, a few tries), so nothing was written; the hooks keep
   * the state they had. Seen while the process is busy creating threads. */
  MH_ERROR_THREADS_BUSY
} MH_STATUS;

/* Stands for every created hook in the enable/disable calls. */
#define MH_ALL_HOOKS NULL

#if defined(_WIN32)
#define MH_WINAPI __stdcall
#else
#define MH_WINAPI
#endif

MH_STATUS MH_WINAPI MH_Initialize(void);
MH_STATUS MH_WINAPI MH_Uninitialize(void);
MH_STATUS MH_WINAPI MH_CreateHook(void* pTarget, void* pDetour, void** ppOriginal);
MH_STATUS MH_WINAPI MH_RemoveHook(void* pTarget);
MH_STATUS MH_WINAPI MH_EnableHook(void* pTarget);
MH_STATUS MH_WINAPI MH_DisableHook(void* pTarget);
MH_STATUS MH_WINAPI MH_QueueEnableHook(void* pTarget);
MH_STATUS MH_WINAPI MH_QueueDisableHook(void* pTarget);
MH_STATUS MH_WINAPI MH_ApplyQueued(void);
const char* MH_WINAPI MH_StatusToString(MH_STATUS status);

#ifdef __cplusplus
}
#endif

#endif /* HOOKENGINE_HOOKENGINE_H_ */
