// The fatal exit as the library has it until start-up and shutdown exist: the message and exit code 1
// through the DOS run time. Kept alone in its file so that test binaries can link a recording one.
#include "farsel/fatal_exit.h"

#include "platform/dos/dos.h"

namespace farsel {

void fatal_exit(const char* message) {
  dos::printf("%s", message);
  dos::exit(1);
}

}  // namespace farsel
