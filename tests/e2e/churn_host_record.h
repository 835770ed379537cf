// What churn_host.exe shares with the e2e test that watches it from outside:
// a named mapping, written by the host, read by the watchdog.
#pragma once

#include <windows.h>

namespace churn_host {

struct Record {
  volatile LONG64 rounds;          // starts that ended and were shut down: the heartbeat
  volatile LONG64 ready;           // starts that reached "[READY]"
  volatile LONG64 ended_early;     // starts that ended with an "[ERROR]" line instead
  volatile LONG64 no_end;          // starts with neither line within a minute
  volatile LONG64 hooks_left_out;  // "[WARN] Hook ... not installed" lines
  volatile LONG64 not_removed;     // "[ERROR] Hooks could not be removed" lines
  volatile LONG64 created;         // threads the creating thread made
  volatile LONG64 frames[2];       // frames run by each game thread
  volatile LONG left_suspended;    // game threads found suspended after the rounds
  volatile LONG no_progress;       // game threads that ran no frame after the rounds
  volatile LONG done;
  char last_problem[256];          // the last "[WARN]" or "[ERROR]" line
};

}  // namespace churn_host
