// What hold_churn.exe shares with the test that watches it from outside: a
// named mapping, written by the child, read by the watchdog.
#pragma once

#include <windows.h>

namespace hold_churn {

struct Record {
  volatile LONG64 rounds;        // enable and disable rounds done: the heartbeat
  volatile LONG64 frames[2];     // calls made by each game thread
  volatile LONG64 created;       // threads the creating thread made
  volatile LONG64 enabled;       // MH_EnableHook answered MH_OK
  volatile LONG64 disabled;      // MH_DisableHook answered MH_OK
  volatile LONG64 busy;          // either answered that the threads were busy
  volatile LONG64 other_status;  // any other answer
  volatile LONG64 wrong_result;  // a hooked call gave neither the original's nor the detour's result
  volatile LONG64 wrong_state;   // after an answer, the child's own call went the other way
  volatile LONG left_suspended;  // game threads found suspended after the rounds
  volatile LONG no_progress;     // game threads that made no call after the rounds
  volatile LONG done;            // the child finished its rounds and its checks
};

}  // namespace hold_churn
