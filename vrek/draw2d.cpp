// The 2D convenience calls, built in the library's packet buffer for the current board's RC.
#include "vrek/draw2d.h"

#include <initializer_list>

#include "vrek/boards.h"
#include "vrek/engine_state.h"

namespace vrek {

namespace {

// The values last given to cvnSetColor and cvnSetRasterOp, for all boards of the machine.
struct Remembered {
  uint64_t machine = 0;  // the machine's serial
  uint32_t color = 0, rasterOp = 0;
};
Remembered& remembered() {
  thread_local Remembered r;
  const uint64_t m = pc::Machine::current().serial();
  if (r.machine != m) r = Remembered{m};
  return r;
}

// The current board's RC: the library's own until cvnSelectRC makes another current.
uint32_t boardRc() { return cvnSelectedRC(); }

uint32_t boardCl() {
  const BoardState& s = boards();
  return s.current < s.count ? s.cl[s.current] : 0;
}

uint32_t packetBuffer() { return boards().packetBuffer.off; }

uint32_t packed(int32_t x, int32_t y) { return uint32_t(uint16_t(int16_t(y))) << 16 | uint16_t(int16_t(x)); }

// Writes one packet of `points` packed points, OpEnd behind it, and posts it.
int postPoints(uint16_t opcode, std::initializer_list<uint32_t> points) {
  const uint32_t p = packetBuffer();
  if (!p) return 0;
  wr16(p, opcode);
  wr16(p + 2, uint16_t(points.size()));
  wr32(p + 4, boardRc());
  uint32_t at = p + kPacketHeader;
  for (uint32_t v : points) wr32(at, v), at += 4;
  cvnMakeEnd(at);
  return cvnPostBuffer(p, boards().packetBuffer.sel);
}

}  // namespace

}  // namespace vrek

using namespace vrek;

int cvnSetColor(uint32_t color) {
  remembered().color = color;
  const uint32_t p = packetBuffer();
  if (!p) return 0;
  auto channel = [&](int i) { return float(double((color >> (8 * i)) & 0xFF) / 255.0); };
  cvnMakeEnd(p + cvnMakeSetColor(p, boardRc(), channel(0), channel(1), channel(2)));
  return cvnPostBuffer(p, boards().packetBuffer.sel);
}

uint32_t cvnGetColor() { return remembered().color; }

uint32_t cvnSetRasterOp(uint32_t r) {
  remembered().rasterOp = r;
  if (const uint32_t p = packetBuffer()) {
    cvnMakeEnd(p + cvnMakeSetRasterOp(p, boardRc(), uint16_t(r)));
    cvnPostBuffer(p, boards().packetBuffer.sel);
  }
  return r;
}

uint32_t cvnGetRasterOp() { return remembered().rasterOp; }

int cvnSetClipRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  const uint32_t p = packetBuffer();
  if (!p) return 0;
  // One rectangle, passed as given (an empty one included), and the same rectangle as the bound.
  const uint32_t r[4] = {uint16_t(x0), uint16_t(y0), uint16_t(x1), uint16_t(y1)};
  wr16(p, kOpSetClipList);
  wr16(p + 2, 12);
  wr32(p + 4, boardRc());
  wr32(p + 8, boardCl());
  wr32(p + 12, 1);
  for (uint32_t i = 0; i < 3; ++i) wr32(p + 16 + 4 * i, 0);
  for (uint32_t i = 0; i < 4; ++i) wr32(p + 28 + 4 * i, r[i]), wr32(p + 44 + 4 * i, r[i]);
  cvnMakeEnd(p + 60);
  return cvnPostBuffer(p, boards().packetBuffer.sel);
}

int cvnDrawPoint(int32_t x, int32_t y) { return postPoints(kOpDevPolyline, {packed(x, y), packed(x, y)}); }

int cvnDrawLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  return postPoints(kOpDevPolyline, {packed(x0, y0), packed(x1, y1)});
}

int cvnFillRect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // The outer corners: a fill leaves out its last column and row.
  const int32_t r = int16_t(x1) + 1, b = int16_t(y1) + 1;
  return postPoints(kOpDevPolygon, {packed(x0, y0), packed(r, y0), packed(r, b), packed(x0, b)});
}
