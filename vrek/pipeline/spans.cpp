// Depth and colour spans: one scan line per packet, drawn as a one-line trapezoid with vertical edges
// by direct register writes.
#include <algorithm>
#include <array>
#include <cstdint>

#include "vrek/pipeline/pipeline.h"
#include "vrek/pipeline/send.h"
#include "vrek/polyline2d.h"

using namespace vrek;
using namespace vrek::pipe;

namespace {

// What one span sends: the row, both ends and the start and step per pixel of depth, red, green, blue.
struct SpanValues {
  uint32_t y, x1, x2;
  std::array<uint32_t, 4> start, step;
};

SpanValues readSpan(uint32_t p) {
  SpanValues s;
  const int32_t x1 = rdi32(p + 12), x2 = rdi32(p + 16), z1 = rdi32(p + 20), z2 = rdi32(p + 24);
  s.y = rd32(p + 8);
  s.x1 = uint32_t(x1);
  s.x2 = uint32_t(x2);
  const int64_t width = int64_t(x2) - x1;
  // Depth is a whole number of device units: a shift by 15, clamped where it would leave 32 bits.
  s.start[0] = uint32_t(int32_t(std::clamp<int64_t>(int64_t(z1) * 32768, INT32_MIN, INT32_MAX)));
  s.step[0] = width == 0 ? 0 : toFixed((double(z2) - double(z1)) / double(width));
  for (size_t c = 0; c < 3; ++c) {
    const double c1 = rdf(p + 28 + 4 * uint32_t(c)), c2 = rdf(p + 40 + 4 * uint32_t(c));
    s.start[c + 1] = toFixed(c1 * 255.0);
    s.step[c + 1] = width == 0 ? 0 : toFixed((c2 - c1) * 255.0 / double(width));
  }
  return s;
}

void writeRowAndEnds(const SpanValues& s) {
  setRegister(TrapTop, s.y);
  setRegister(LeftX, s.x1);
  setRegister(RightX, s.x2);
  setRegister(TrapLength, 1);
}

void drawSpan(const SpanValues& s) {
  setRegister(DepthStart, s.start[0]);
  setRegister(DepthStepX, s.step[0]);
  setRegister(RedStart, s.start[1]);
  setRegister(RedStepX, s.step[1]);
}

void drawSpanRest(const SpanValues& s) {
  setRegister(GreenStart, s.start[2]);
  setRegister(GreenStepX, s.step[2]);
  setRegister(BlueStart, s.start[3]);
  startRegister(BlueStepX, s.step[3]);  // draws the span
}

}  // namespace

void cvnDrawSpans() {
  EngineState& e = engine();
  e.loadedRc = kNone;  // the clip registers change; the next handler loads the RC again
  const uint32_t rc = e.currentRc;
  const bool many = currentRc().flags & kFlagManyClipRects;
  do {
    if (!packetFits(kSpanPacketSize)) {
      badPacket();
      return;
    }
    const SpanValues s = readSpan(e.currentPacket);
    advance(kSpanPacketSize);
    if (!many) {
      fifoWait(12);
      writeRowAndEnds(s);
      drawSpan(s);
      drawSpanRest(s);
      continue;
    }
    const ClipRects rects = loadedClipRects();
    for (uint32_t i = rects.count(); i-- > 0;) {
      fifoWait(16);
      writeClipRegisters(rects.at(i));
      writeRowAndEnds(s);
      drawSpan(s);
      fifoWait(16);
      drawSpanRest(s);
    }
  } while (nextPacketIs(kOpSpans, rc));
}
