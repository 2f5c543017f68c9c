// 2D polylines: viewport mapping, the streamed routines, and the general routines that clip each segment.
#include "vrek/polyline2d.h"

#include <algorithm>

#include "vrek/engine_registers.h"

namespace vrek {

namespace {

__extension__ typedef __int128 i128;  // a 33-bit difference times a 0.32 fraction needs 65 bits

// 16.16 rule: a 32-bit product and a logical shift, so the result is exact modulo 65536 whatever the sign.
uint16_t map16(uint32_t d, int32_t scale, int16_t w0) {
  uint32_t p = d * uint32_t(scale) + 0x8000u;
  return uint16_t((p >> 16) + uint32_t(uint16_t(w0)));
}

// 0.32 rule: the nearest integer of d times the fraction; a zero fraction stands for exactly 1.
uint16_t map32(int64_t d, int32_t scale, int16_t w0) {
  int64_t v = d;
  if (scale != 0) v = int64_t((i128(d) * i128(uint32_t(scale)) + (i128(1) << 31)) >> 32);
  return uint16_t(uint64_t(v) + uint16_t(w0));
}

}  // namespace

uint16_t mapX16(const RenderContext& rc, uint32_t x) {
  return map16(x - uint32_t(rc.viewport.x0), rc.scaleX, rc.window.x0);
}
uint16_t mapY16(const RenderContext& rc, uint32_t y) {
  return map16(uint32_t(rc.viewport.y1) - y, rc.scaleY, rc.window.y0);
}
uint16_t mapX32(const RenderContext& rc, int32_t x) {
  return map32(int64_t(x) - rc.viewport.x0, rc.scaleX, rc.window.x0);
}
uint16_t mapY32(const RenderContext& rc, int32_t y) {
  return map32(int64_t(rc.viewport.y1) - y, rc.scaleY, rc.window.y0);
}

CompiledRect ClipRects::at(uint32_t i) const {
  uint32_t a = first + 16 * i;
  if (!guestRange(a, 16)) return {};
  return {rd32(a), rd32(a + 4), rd32(a + 8), rd32(a + 12)};
}

ClipRects loadedClipRects() {
  const EngineState& e = engine();
  ClipRects r{e.firstClipRect, e.currentClipRect};
  // A list the RC load could not read leaves nothing to replay.
  if (r.last < r.first || r.last - r.first > 0xFFFFFFFF - 16 || !guestRange(r.first, r.last - r.first + 16))
    r = {1, 0};
  return r;
}

void writeClipRegisters(const CompiledRect& r) {
  writeReg(reg::kClipLeft, r.left);
  writeReg(reg::kClipRight, r.right);
  writeReg(reg::kClipTop, r.top);
  writeReg(reg::kClipBottom, r.bottom);
}

bool nextPacketIs(uint16_t opcode, uint32_t rc) {
  if (!packetFits(kPacketHeader)) return false;
  uint32_t p = engine().currentPacket;
  return rd16(p) == opcode && rd32(p + 4) == rc;
}

namespace {

// Vertex formats: 16-bit vertices are one dword (x low, y high, unsigned), 32-bit ones two dwords.
template <bool Wide>
struct Format {
  static constexpr uint32_t kBytes = Wide ? 8 : 4;
  static constexpr uint16_t kOpcode = Wide ? kOpPolyline32 : kOpPolyline;
  static void read(uint32_t at, int32_t& x, int32_t& y) {
    if constexpr (Wide) {
      x = rdi32(at);
      y = rdi32(at + 4);
    } else {
      uint32_t v = rd32(at);
      x = int32_t(v & 0xFFFF);
      y = int32_t(v >> 16);
    }
  }
  static uint32_t device(const RenderContext& rc, int32_t x, int32_t y) {
    if constexpr (Wide)
      return packPoint(mapX32(rc, x), mapY32(rc, y));
    else
      return packPoint(mapX16(rc, uint32_t(x)), mapY16(rc, uint32_t(y)));
  }
};

// Packet length for n vertices: a mask dword in front of every 32.
template <bool Wide>
uint64_t polylineLength(uint32_t n) {
  return kPacketHeader + 4ull * ((n + 31) / 32) + uint64_t(n) * Format<Wide>::kBytes;
}

// The packet is refused when it names no vertex or its vertices run past the list's allocation.
template <bool Wide>
bool polylineFits(uint32_t n) {
  uint64_t len = polylineLength<Wide>(n);
  return n != 0 && len <= 0xFFFFFFFFull && packetFits(uint32_t(len));
}

// Streams each group's mask and mapped points into the window in vertex-stream mode; the engine draws
// from the mask.
template <bool Wide>
Routine polylineFast() {
  using F = Format<Wide>;
  const uint32_t rcAddr = engine().currentRc;
  std::array<uint32_t, 33> block;
  for (;;) {
    uint32_t n = packetCount();
    if (!polylineFits<Wide>(n)) return badPacket();
    const RenderContext& rc = currentRc();
    uint8_t m = readReg8(reg::kWindowMode);
    writeReg8(reg::kWindowMode, 0);
    writeReg8(reg::kWindowMode, 8);
    writeReg8(reg::kWindowMode, uint8_t((m & kWinUseMask) | 9));
    uint32_t at = packetData(kPacketHeader);
    for (uint32_t done = 0; done < n;) {
      uint32_t k = std::min<uint32_t>(32, n - done);
      fifoWait(kFifoSlots);
      block[0] = rd32(at);
      at += 4;
      for (uint32_t i = 0; i < k; ++i, at += F::kBytes) {
        int32_t x, y;
        F::read(at, x, y);
        block[1 + i] = F::device(rc, x, y);
      }
      pc::far_write_fifo32(regAt(reg::kWindow), block.data(), k + 1);
      done += k;
    }
    advance(uint32_t(polylineLength<Wide>(n)));
    if (!nextPacketIs(F::kOpcode, rcAddr)) return {polylineFast<Wide>};
  }
}

// Outcode of a viewport point: bit 0 below y0, bit 1 above y1, bit 2 left of x0, bit 3 right of x1.
unsigned outcode(const RenderContext& rc, int32_t x, int32_t y) {
  return (y < rc.viewport.y0 ? 1u : 0u) | (y > rc.viewport.y1 ? 2u : 0u) | (x < rc.viewport.x0 ? 4u : 0u) |
         (x > rc.viewport.x1 ? 8u : 0u);
}

// Draws one segment from the device start to the device end. A started segment (re)writes the start
// point, so its first pixel is drawn; a continued one with a single clip rectangle sends only the end and
// the engine goes on from its current point. With several rectangles the segment is replayed for each,
// last to first, and the clip registers go back to the last one.
void sendSegment(uint32_t start, uint32_t end, bool started, bool many, const ClipRects& rects) {
  const uint32_t style = started ? lines::kStyleRestart : lines::kStyleContinue;
  fifoWait(3);
  if (!many) {
    if (started) {
      writeReg(lines::kShift, lines::kStyleRestart);
      writeReg(lines::kStart, start);
    }
    writeReg(lines::kEndAndDraw, end);
    return;
  }
  uint32_t n = rects.count();
  for (uint32_t i = n; i-- > 0;) {
    if (i + 1 != n) {
      fifoWait(7);
      writeClipRegisters(rects.at(i));
    }
    writeReg(lines::kShift, style);
    writeReg(lines::kStart, start);
    writeReg(lines::kEndAndDraw, end);
  }
  fifoWait(4);
  writeClipRegisters(rects.at(n - 1));
}

// Clips each segment to the viewport in software and sends it as a started or a continued segment.
template <bool Wide>
Routine polylineGeneral() {
  using F = Format<Wide>;
  const uint32_t rcAddr = engine().currentRc;
  for (;;) {
    uint32_t n = packetCount();
    if (!polylineFits<Wide>(n)) return badPacket();
    const RenderContext& rc = currentRc();
    const bool clip = !(rc.flags & kFlagNoWindowClip);
    const bool many = rc.flags & kFlagManyClipRects;
    const ClipRects rects = loadedClipRects();
    bool pen = false, have = false;
    int32_t lx = 0, ly = 0;
    unsigned lcode = 0;
    uint32_t deviceEnd = 0;
    // A segment whose ends needed no clipping is mapped as it is; otherwise the clipped ends are.
    auto started = [&](int32_t px, int32_t py, unsigned pcode, int32_t qx, int32_t qy, unsigned qcode) {
      SegmentEnds s{px, py, qx, qy};
      if ((pcode | qcode) != 0 && cvnClipSegment(s) != 0) return;
      deviceEnd = F::device(rc, s.x1, s.y1);
      sendSegment(F::device(rc, s.x0, s.y0), deviceEnd, true, many, rects);
    };
    uint32_t at = packetData(kPacketHeader);
    for (uint32_t done = 0; done < n;) {
      uint32_t k = std::min<uint32_t>(32, n - done);
      uint32_t mask = rd32(at);
      at += 4;
      fifoWait(kFifoSlots);
      for (uint32_t i = 0; i < k; ++i, at += F::kBytes) {
        int32_t x, y;
        F::read(at, x, y);
        unsigned code = clip ? outcode(rc, x, y) : 0;
        // A draw bit on a packet's first vertex has no vertex to start from: it moves.
        if (!((mask >> i) & 1) || !have) {
          pen = false;
        } else if ((lcode & code) == 0) {
          if (!pen || (lcode | code) != 0) {
            started(lx, ly, lcode, x, y, code);
          } else {
            uint32_t end = F::device(rc, x, y);
            sendSegment(deviceEnd, end, false, many, rects);
            deviceEnd = end;
          }
          pen = true;
        } else {
          pen = true;
        }
        lx = x;
        ly = y;
        lcode = code;
        have = true;
      }
      done += k;
    }
    advance(uint32_t(polylineLength<Wide>(n)));
    if (!nextPacketIs(F::kOpcode, rcAddr)) return {polylineGeneral<Wide>};
  }
}

RoutineFn chosenRoutine(bool fast, bool wide) {
  if (fast) return wide ? polylineFast<true> : polylineFast<false>;
  return wide ? polylineGeneral<true> : polylineGeneral<false>;
}

}  // namespace

Routine OpPolyline() {
  EngineState& e = engine();
  // Either polyline set-up (streamed or general) counts as current while the RC stays loaded.
  int32_t id = (e.setupId & 0xFFFF) == kOpPolyline ? e.setupId : kOpPolyline;
  bool setup = primitivePrologue(id);
  fifoWait(4);
  const RenderContext& rc = currentRc();
  const bool wide = rc.flags & kFlagViewport32;
  if (!setup) return chosenRoutine(e.setupId == lines::kSetupFast, wide)();
  const uint32_t code = lineCode(rc) | lines::kControlLineBits;
  const bool keepRop = ropIgnoresDestination(rc.rasterOp);
  const bool fast = (rc.flags & (kFlagTransparency | kFlagNoWindowClip | kFlagManyClipRects)) == kFlagNoWindowClip;
  if (fast) {
    writeReg(reg::kControl, code | (keepRop ? rc.rasterOp : rc.rasterOp | lines::kControlReadsDestination));
    writeReg(reg::kBackground, rc.colorPixel);
    writeReg(reg::kForeground, rc.colorPixel);
    e.setupId = lines::kSetupFast;
  } else {
    // Operations that need no destination read all draw as a copy here.
    uint32_t control = code | (keepRop ? 0x000C0000u : rc.rasterOp | lines::kControlReadsDestination);
    if ((rc.flags & kFlagTransparency) && (rc.flags & kFlagEngineBit30)) control |= lines::kControlTransparent;
    writeReg(reg::kControl, control);
    writeReg(reg::kForeground, rc.colorPixel);
    writeReg(reg::kBackground, rc.backPixel);
    writeReg(lines::kStyle, rc.transparency);
    e.setupId = kOpPolyline;
  }
  return chosenRoutine(fast, wide)();
}

}  // namespace vrek
