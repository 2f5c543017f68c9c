// Engine register access, the FIFO, busy and transfer waits, the primitive prologue and the command transfer.
#pragma once

#include <cstdint>

#include "vrek/engine_state.h"

namespace vrek {

inline pc::FarPtr regAt(uint32_t offset) {
  const pc::FarPtr w = engine().window;
  return {w.sel, w.off + offset};
}
inline void writeReg(uint32_t offset, uint32_t v) { pc::far_write32(regAt(offset), v); }
inline void writeReg8(uint32_t offset, uint8_t v) { pc::far_write8(regAt(offset), v); }
inline uint8_t readReg8(uint32_t offset) { return pc::far_read8(regAt(offset)); }

// Reads the free-slot byte until it shows at least n.
void fifoWait(uint32_t n);
// Reads the status byte until the engine is no longer busy.
void idleWait();
// Reads the window-mode byte until no bus-DMA command transfer runs.
void transferWait();

// Steps 1 to 3 of every primitive: transfer wait, register resync after OpSync, RC load when another
// RC is loaded. Returns true when the primitive must write its set-up registers (set-up id `id` not
// current, or the RC was just loaded); the caller writes them and sets the set-up id.
bool primitivePrologue(int32_t id);

// Takes the next command buffer (alternating) and returns its linear start.
uint32_t takeCommandBuffer();
// Sends the general-write groups written into the current command buffer from `start` up to `end`
// (linear addresses, whole dwords), by CPU copy or ISA DMA as the engine was set up.
void sendCommands(uint32_t start, uint32_t end);

}  // namespace vrek
