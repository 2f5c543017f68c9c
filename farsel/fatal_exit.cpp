// The fatal exit: release what start-up made, the message, exit code 1. Kept alone in its file so that
// test binaries can link a recording one.
#include "farsel/fatal_exit.h"

#include "platform/dos/dos.h"

namespace farsel {

void fatal_exit(const char* message) {
  if (fatal_release) fatal_release();
  dos::printf("%s", message);
  dos::exit(1);
}

}  // namespace farsel
