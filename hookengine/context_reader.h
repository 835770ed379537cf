// Reads the contexts of suspended threads on helper threads, so that the
// thread holding the others can stop waiting for one.
//
// GetThreadContext waits until the thread's suspension has taken effect, and
// nothing bounds that wait.  Under Wine a thread listed while its creator is
// still inside CreateThread (the creator suspended by the hold) gives no
// context until the creation completes, and some threads acknowledge a
// suspension but never report a context.  The reads therefore run on reader
// threads, and the holding thread only waits for their answers, with a bound.
//
// The readers are never among the held threads (ThreadHold leaves them out)
// and are made only while no thread is held: making a thread allocates and
// takes the loader lock.  A reader stuck in a read stays stuck until the
// thread answers or ends; it is not replaced beyond kMaxReaders, so at most
// that many can ever be left behind.  Each reader keeps its module loaded
// until it ends, as it may return from a read long after the engine let go.
//
// While threads are held the calls here allocate nothing and take no lock:
// the requests and the readers' own contexts live in memory reserved before
// the first suspension, and the readers are woken through a semaphore.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace hookengine {

constexpr int kMaxReaders = 4;

// Before any thread is held: makes readers until two are free (or the cap is
// reached) and waits, bounded, until new ones run.  False when no reader is
// free: then no context can be read.
bool PrepareReaders();

// True for the id of a live reader.
bool IsReader(DWORD id);

// Ends the free readers (engine uninitialised); a reader stuck in a read ends
// when its read returns.  Waits at most `wait_ms` for them.
void StopReaders(DWORD wait_ms);

// One batch of reads at a time.  Begin with the count, fill each request, then
// Start; poll with Wait and State; End drops what is left.
enum class ReadState { kQueued, kReading, kRead, kFailed, kDropped };

bool BeginReads(size_t count);  // false: more requests than the memory holds
void SetRead(size_t k, HANDLE thread, CONTEXT* dest);
void StartReads();
// Wakes one more reader, for requests queued behind one stuck in a read.
void WakeReader();
// Waits at most `ms` for a reader to finish what it could take.
void WaitForReaders(DWORD ms);
ReadState StateOf(size_t k);
// Gives up request k: a reader that answers later writes nothing.  Returns
// the state the request ended in (kRead or kFailed when the answer came
// first).
ReadState Drop(size_t k);
void EndReads();

// Readers that are not inside a read; whether any reader lives.
int FreeReaders();
bool AnyReader();

}  // namespace hookengine
