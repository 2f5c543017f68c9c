// Display buffers and flips: the OpSelectBuffers handlers engine initialisation chooses per mode.
#pragma once

#include <cstdint>

#include "vrek/engine_state.h"

namespace vrek {

// Each handler takes one 8-byte packet: count low byte = buffer shown (0 single buffering, 1, 2),
// high byte = buffer (or pixel half) drawn into.
Routine SelectBuffersPalette();  // halves of 8-bit pixels, shown through the RAMDAC pixel read mask
Routine SelectBuffersWindow();   // chip class 0: the card's double-buffer window shows one half
Routine SelectBuffersHalves();   // chip class 1 or 2: the high half is copied into the low half
Routine SelectBuffersCopy();     // chip class 1 or 2: buffer B is copied onto buffer A

// Polls the status register until the vertical retrace, unless the RC asked for no retrace waits.
void retraceWait(const RenderContext& rc);

}  // namespace vrek

// Registers a block of 16-bit words (x origin, y origin, width, height, divisor, ..., words 9-10 the
// owner RC) that places the chip-class-0 double-buffer window; the value is kept beside it.
void cvnSetBufferWindowBlock(pc::FarPtr block, uint32_t value);
