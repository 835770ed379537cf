// A thread-local's address, taken once per detour call.
//
// clang recomputes the address of a thread-local (three dependent loads
// through the thread's TLS array) at every use it cannot prove unchanged:
// after each call and in every iteration of a loop. Binding
// `auto& state = thread_ref(t_state);` keeps the address in a register for
// the rest of the call instead.
#pragma once

template <class T>
inline T& thread_ref(T& object) {
    T* address = &object;
    // Opaque to the optimizer: the address is no longer known to come from
    // the thread-local, so it is kept rather than recomputed.
    asm("" : "+r"(address));
    return *address;
}
