// What the update table needs from the platform: a key for the calling
// thread, whether the thread of a key still runs, and a short pause.
#pragma once

#include <cstdint>

// Never 0.
uint32_t current_thread_key();
// False once the thread is gone (ended or terminated, whatever ended it).
bool thread_still_runs(uint32_t key);
void pause_for_updates();
