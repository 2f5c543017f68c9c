// Sending set-up output: command buffers sent once or once per clip rectangle, the window stream and
// direct register writes.
#pragma once

#include <cstdint>

#include "vrek/engine_registers.h"
#include "vrek/pipeline/setup.h"

namespace vrek::pipe {

// Every command buffer starts with room for one clip-rectangle group; set-up output follows it.
inline constexpr uint32_t kBufferHead = kGroupBytes;

// Switches to the other command buffer and returns the write position behind its head.
uint32_t beginSetupOutput();
// Makes room for `bytes` more set-up output at `at`: when the buffer cannot take them, sends what it
// holds, switches to the other buffer and returns that buffer's first write position; else returns `at`.
// A producer asks for one triangle's or one element's output at a time, far below a whole buffer.
uint32_t setupRoom(uint32_t at, uint32_t bytes);
// Sends the set-up output of the buffer being filled, up to `end`: nothing when there is none, once when
// the render context has one clip rectangle, else once per rectangle from the last to the first with
// that rectangle in the buffer's head.
void sendSetupOutput(uint32_t end);

// The window stream: groups written straight into the pseudo-DMA window as they are computed.
class WindowStream {
 public:
  // Opens the window for general-write groups; it stays open when the stream ends.
  WindowStream();
  void group(uint32_t index, uint32_t a, uint32_t b, uint32_t c, uint32_t d);
  // Before a triangle: room for a whole triangle's groups in the engine's FIFO.
  static void awaitTriangle() { fifoWait(kFifoSlots); }

 private:
  uint32_t offset_ = 0;  // the window offset does not matter; the stream cycles through 0, 4, 8, 12
};

// Direct writes: the caller waits for as many free FIFO slots as it writes registers.
inline void setRegister(Register r, uint32_t v) { writeReg(windowOffset(r), v); }
inline void startRegister(Register r, uint32_t v) { writeReg(windowOffset(startCopy(r)), v); }

}  // namespace vrek::pipe
