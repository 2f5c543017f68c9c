// The empty serial-port and network drivers of the delivered game.
#include "platform/link/link.h"

namespace pc::link {

// Every entry ignores its arguments and `ctx` stays null, since no call reads it; open answers -1,
// so a program finds no port and never reaches the other calls in normal use.
SerialOps serial_stub() {
  SerialOps ops;
  ops.open = [](void*, int, int) { return -1; };
  ops.set_speed = [](void*, int, int) { return 1; };
  ops.write = [](void*, int, const uint8_t*, int) { return 0; };
  ops.read = [](void*, int, uint8_t*, int) { return 0; };
  ops.busy = [](void*, int) { return 0; };
  ops.close = [](void*, int) { return 0; };
  return ops;
}

// Open and send answer -1 and close answers 1, so a program sees no network; reset accepts
// anything, including a ring address of 0.
NetOps net_stub() {
  NetOps ops;
  ops.open = [](void*, const char*) { return -1; };
  ops.send = [](void*, int, int, const uint8_t*) { return -1; };
  ops.close = [](void*, const char*) { return 1; };
  ops.reset = [](void*, int, int, uint32_t, NetReceiver) { return 0; };
  return ops;
}

}  // namespace pc::link
