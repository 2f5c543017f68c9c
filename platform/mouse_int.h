// The mouse driver's software interrupt as programs call it.
#pragma once

#include <cstdint>

#include "platform/pc.h"

namespace pc {

// int 33h: AX = function, CX and DX as given, the other registers as a fresh Regs has them; the registers
// the driver returns.
inline Regs mouse_int(uint16_t function, uint16_t cx = 0, uint16_t dx = 0) {
  Regs r;
  r.eax = function;
  r.ecx = cx;
  r.edx = dx;
  int86(0x33, r);
  return r;
}

}  // namespace pc
