// Device-coordinate polylines and polygons: set-ups, the line replay per clip rectangle, the fills.
#include "vrek/device_coords.h"

#include <algorithm>
#include <array>

#include "vrek/engine_registers.h"
#include "vrek/polygon2d.h"
#include "vrek/polyline2d.h"

namespace vrek {

namespace {

// Sends the points of one packet as one connected line: the start, then each further point draws from
// the engine's current point.
void drawPoints(uint32_t points, uint32_t n) {
  const uint32_t first = rd32(points);
  fifoWait(3);
  writeReg(lines::kStart, first);
  writeReg(lines::kStartY, uint32_t(int32_t(int16_t(first >> 16))));
  writeReg(lines::kShift, lines::kStyleRestart);
  // Three ends after the start's writes, then groups of four, each after a wait for its own size.
  uint32_t i = 1;
  for (uint32_t group = 3; i < n; group = 4) {
    const uint32_t k = std::min(group, n - i);
    fifoWait(k);
    for (uint32_t j = 0; j < k; ++j, ++i) writeReg(lines::kEndAndDraw, rd32(points + 4 * i));
  }
}

Routine devPolylineRoutine() {
  const uint32_t rcAddr = engine().currentRc;
  for (;;) {
    const uint32_t n = packetCount();
    // A line needs a start and an end; a count beyond the list would read past it.
    if (n < 2 || !packetFits(kPacketHeader + 4 * n)) return badPacket();
    const uint32_t points = packetData(kPacketHeader);
    const ClipRects rects = loadedClipRects();
    const uint32_t count = rects.count();
    // The clip registers hold the last rectangle; the others follow back to the first.
    for (uint32_t r = count; r-- > 0;) {
      if (r + 1 != count) {
        fifoWait(5);
        writeReg(lines::kShift, lines::kStyleRestart);
        writeClipRegisters(rects.at(r));
      }
      drawPoints(points, n);
    }
    if (count > 1) {
      fifoWait(4);
      writeClipRegisters(rects.at(count - 1));
    }
    advance(kPacketHeader + 4 * n);
    if (!nextPacketIs(kOpDevPolyline, rcAddr)) return {devPolylineRoutine};
  }
}

DevicePoint devicePoint(uint32_t at) {
  const uint32_t v = rd32(at);
  return {int16_t(v & 0xFFFF), int16_t(v >> 16)};
}

Routine devPolygonRoutine() {
  const uint32_t rcAddr = engine().currentRc;
  for (;;) {
    const bool quad = packetCount() == 4;
    const uint32_t len = kPacketHeader + (quad ? 16 : 12);
    if (!packetFits(len)) return badPacket();
    const uint32_t buffer = takeCommandBuffer();
    std::array<DevicePoint, 4> v{};
    for (uint32_t i = 0; i < (quad ? 4u : 3u); ++i) v[i] = devicePoint(packetData(kPacketHeader + 4 * i));
    uint32_t p = buffer + fill::kClipGroupBytes;
    if (quad) p = appendTriangle(p, v[2], v[3], v[0]);
    p = appendTriangle(p, v[0], v[1], v[2]);
    sendPerClipRect(buffer, p);
    advance(len);
    if (!nextPacketIs(kOpDevPolygon, rcAddr)) return {devPolygonRoutine};
  }
}

// Steps 1 to 3 of the primitive prologue; true when the set-up must be written (another set-up is in
// place, or the RC was just loaded).
bool needsSetup(uint16_t op) {
  const EngineState& e = engine();
  return primitivePrologue((e.setupId & 0xFFFF) == op ? e.setupId : op);
}

}  // namespace

Routine OpDevPolyline() {
  if (needsSetup(kOpDevPolyline)) {
    fifoWait(7);
    const RenderContext& rc = currentRc();
    uint32_t control = lineCode(rc) | lines::kControlLineBits | rc.rasterOp;
    if (!ropIgnoresDestination(rc.rasterOp)) control |= lines::kControlReadsDestination;
    if (rc.flags & kFlagEngineBit30) control |= lines::kControlTransparent;
    writeReg(reg::kControl, control);
    writeReg(reg::kForeground, rc.colorPixel);
    writeReg(reg::kBackground, rc.backPixel);
    writeReg(lines::kStyle, rc.transparency);
    writeReg(lines::kShift, lines::kStyleRestart);
    engine().setupId = kOpDevPolyline;
  }
  return devPolylineRoutine();
}

Routine OpDevPolygon() {
  if (needsSetup(kOpDevPolygon)) {
    fifoWait(7);
    const RenderContext& rc = currentRc();
    writePolygonSetup(rc, polygonControlWord(rc));
    engine().setupId = kOpDevPolygon;
  }
  return devPolygonRoutine();
}

}  // namespace vrek
