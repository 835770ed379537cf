// Layer 6: the audio clock thread a game scene leaks. The scene owns a
// tracker that runs a background Thread, wakes it with a
// ManualResetEventSlim and stops it through a running flag; the game's
// OnDestroy leaves all of it running, with a disposable stream resource
// behind it. After the game's own teardown the Layer stops that thread
// cleanly (flag cleared, event set, join of at most 500 ms), unlinks it and
// disposes the resource.
//
// The tracker's class and fields are not known by name: at start-up their
// places are inferred from the field types of GameScene alone.
//
// The same OnDestroy detour is the scene-teardown point of Layer 10: it lands
// and forgets the thread's keyword state before the game's OnDestroy.
#pragma once

#include <atomic>
#include <cstdint>

struct Il2CppApi;
struct Il2CppClass;
struct Il2CppImage;

// Byte offsets as the runtime reports them for reference types (object
// header included); -1 when absent.
struct AudioTrackerLayout {
    int32_t tracker_offset = -1;     // in GameScene: the tracker reference
    int32_t thread_offset = -1;      // in the tracker: its Thread
    int32_t event_offset = -1;       // in the tracker: its ManualResetEventSlim
    int32_t running_offset = -1;     // in the tracker: its one-byte running flag
    int32_t inner_offset = -1;       // in the tracker: the object holding the resource
    int32_t disposable_offset = -1;  // in that object: the disposable resource
    void* dispose_method = nullptr;  // the resource's parameterless Dispose
};

// Written by the start-up thread before any hook is enabled; read-only
// afterwards. The two core-library methods the detour calls are
// g_methods.ManualResetEventSlim_Set and g_methods.Thread_Join (the Int32
// overload).
extern AudioTrackerLayout g_audio_tracker;

// Threads reaped in the process's life; never cleared, never printed: the
// value before the first increment tells the Layer to write its one-time
// activation line.
extern std::atomic<uint64_t> g_audio_threads_reaped_lifetime;
extern bool g_audio_tracker_reflected;

// Finds the one field of GameScene whose class holds exactly one Thread, one
// ManualResetEventSlim and one bool instance field (plus, optionally, one
// field of a class with exactly one disposable field). False, with `out` at
// its initial values, when there is no such field or more than one.
bool infer_audio_tracker(const Il2CppApi& api, Il2CppClass* game_scene, Il2CppClass* thread_class,
                         Il2CppClass* event_class, AudioTrackerLayout* out);

// The start-up step: resolves ManualResetEventSlim.Set and Thread.Join(int)
// from the core library, infers the layout and logs the outcome. `game` is
// the "Game.dll" image (null when missing). Runs whatever the Layer switch.
void ReflectAudioTracker(const Il2CppApi& api, Il2CppImage* game);

// Forgets an earlier start's layout, so a failed reflection keeps nothing.
void ResetAudioTracker();

// GameScene.OnDestroy() (instance, method-info).
void GameScene_OnDestroy_Detour(void* self, const void* method);
