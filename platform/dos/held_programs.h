// Test support: programs whose end is held for ever, for the tests of how a run's end bounds them.
#pragma once

#include "platform/dos/dos.h"

namespace pc::testing {

// A destructor that waits for a key that never comes and says so at every turn: held code that shows
// progress of its own for ever. C:\STARTED says the program stands in its loop, where the first signal's
// stop comes.
inline int prints_while_it_waits_forever(int, char**) {
  struct Waiting {
    ~Waiting() {
      for (int turn = 0;; ++turn) {
        dos::printf("waiting for a key %d\n", turn);
        dos::delay(50);
        if (dos::kbhit()) dos::getch();
      }
    }
  };
  Waiting w;
  dos::fclose(dos::fopen("C:\\STARTED", "w"));
  for (;;) dos::kbhit();
}

}  // namespace pc::testing
