// The static data of the cursor, mouse and palette code: the cursor plane buffer, the per-board
// type-9 cursor state, the palette ramp table and the guest address of the locked mouse block.
#pragma once

#include <array>
#include <cstdint>

#include "vrek/boards.h"

namespace vrek {

// Per board: what a type-9 RAMDAC needs to shift its cursor image near the right edge of the display.
struct Type9Cursor {
  uint32_t copy = 0;     // guest block with the planes of the last load (boards other than the first)
  uint8_t reg1 = 0xFF;   // the RAMDAC's indexed register 1 at the last load; 0xFF before the first
  uint16_t shift = 0;    // pixels the image in cursor memory is moved to the right (0..63)
};

struct DacStatics {
  // Plane 0 of the last converted shape, then plane 1: rows of width / 8 bytes, leftmost pixel in bit 7.
  std::array<uint8_t, 1024> CursorPlaneBuffer{};
  std::array<Type9Cursor, kMaxBoards> type9{};
  std::array<uint8_t, 256> PaletteRampTable{};  // intensity -> byte written to the RAMDAC; starts as the identity
  uint32_t mouseBlock = 0;          // guest address of the 44-byte mouse state
};

// The one instance, bound to the machine the calling thread runs: a new machine starts afresh. A guest
// fault when guest memory for its block is short.
DacStatics& dacStatics();
// Binds the statics to the current machine when they are not; false when guest memory is short (the entry
// points that start the library fail then).
bool dacStaticsBound();
// True when [a, a + len) touches the cookie that binds these statics to the machine: no address from
// outside the library may.
bool dacCookieAt(uint32_t a, uint32_t len);

}  // namespace vrek
