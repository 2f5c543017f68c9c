// Sending set-up output from the alternating command buffers, the window stream and direct writes.
#include "vrek/pipeline/send.h"

#include "vrek/polyline2d.h"

namespace vrek::pipe {

uint32_t beginSetupOutput() { return takeCommandBuffer() + kBufferHead; }

uint32_t setupRoom(uint32_t at, uint32_t bytes) {
  if (at + bytes <= engine().current.linear + kCommandBufferSize) return at;
  sendSetupOutput(at);
  return beginSetupOutput();
}

void sendSetupOutput(uint32_t end) {
  const uint32_t buffer = engine().current.linear;
  if (end <= buffer + kBufferHead) return;  // the set-up drew nothing
  if (!(currentRc().flags & kFlagManyClipRects)) {
    sendCommands(buffer + kBufferHead, end);  // the engine holds the one rectangle already
    return;
  }
  wr32(buffer, kGroupClip);
  const ClipRects rects = loadedClipRects();
  for (uint32_t i = rects.count(); i-- > 0;) {
    // The head is rewritten only when no transfer can still be reading it.
    transferWait();
    const CompiledRect r = rects.at(i);
    wr32(buffer + 4, r.left);
    wr32(buffer + 8, r.right);
    wr32(buffer + 12, r.top);
    wr32(buffer + 16, r.bottom);
    sendCommands(buffer, end);
  }
}

WindowStream::WindowStream() {
  const uint8_t m = readReg8(TransferMode);
  writeReg8(TransferMode, 0);
  writeReg8(TransferMode, 0);
  writeReg8(TransferMode, uint8_t((m & kWinUseMask) | kWinOn));
}

void WindowStream::group(uint32_t index, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  for (uint32_t v : {index, a, b, c, d}) {
    writeReg(reg::kWindow + offset_, v);
    offset_ = (offset_ + 4) & 12;
  }
}

}  // namespace vrek::pipe
