// Triangles by vertex reference: each corner names a vertex record of the sender's by its guest address
// and carries a packed colour; one 16.16 offset pair moves the whole packet. Drawn by the direct way.
#include <array>

#include "vrek/engine_state.h"
#include "vrek/pipeline/mesh.h"
#include "vrek/pipeline/pipeline.h"
#include "vrek/pipeline/send.h"

namespace vrek::pipe {

namespace {

constexpr uint32_t kRefListHead = 16;        // header, render context, x and y offsets
constexpr uint32_t kCornerBytes = 8;         // vertex record address, colour 0x00RRGGBB
constexpr uint32_t kTriangleBytes = 3 * kCornerBytes;
// A vertex record: three words of the sender's, then x and y (16.16) and the depth word.
constexpr uint32_t kRecordPosition = 12, kRecordBytes = 24;

// A corner as the engine takes it: whole pixels from the 16.16 sum (wrapping as a 32-bit word), depth
// stored as 0xFFFF - d, colour bytes; starts are the integers shifted into 17.15.
DirectCorner corner(uint32_t at, uint32_t xOffset, uint32_t yOffset) {
  const uint32_t record = rd32(at), colour = rd32(at + 4);
  const uint32_t x = (rd32(record + kRecordPosition) + xOffset) >> 16;
  const uint32_t y = (rd32(record + kRecordPosition + 4) + yOffset) >> 16;
  const std::array<uint32_t, 4> value = {rd32(record + kRecordPosition + 8) ^ 0xFFFFu, colour >> 16 & 0xFF,
                                         colour >> 8 & 0xFF, colour & 0xFF};
  DirectCorner c{int32_t(x), int32_t(y), {}, {}};
  for (size_t i = 0; i < 4; ++i) {
    c.attribute[i] = double(value[i]);
    c.start[i] = value[i] << 15;
  }
  return c;
}

}  // namespace

}  // namespace vrek::pipe

void cvnDrawTriangleRefList() {
  using namespace vrek;
  using namespace vrek::pipe;
  EngineState& e = engine();
  const uint32_t packet = e.currentPacket;
  const uint32_t length = kRefListHead + 4 * uint32_t(packetCount());
  if (!packetFits(length)) {
    badPacket();
    return;
  }
  // Only whole triangles are read; every record they name must lie in guest RAM before any is drawn.
  const uint32_t first = packet + kRefListHead, triangles = (length - kRefListHead) / kTriangleBytes;
  for (uint32_t at = first; at < first + triangles * kTriangleBytes; at += kCornerBytes)
    if (!guestRange(rd32(at), kRecordBytes)) {
      badPacket();
      return;
    }
  const uint32_t xOffset = rd32(packet + 8), yOffset = rd32(packet + 12);
  advance(length);

  [[maybe_unused]] const WindowStream stream;  // stays open when the packet is done
  for (uint32_t t = 0; t < triangles; ++t) {
    const uint32_t at = first + t * kTriangleBytes;
    const DirectCorner c1 = corner(at, xOffset, yOffset), c2 = corner(at + kCornerBytes, xOffset, yOffset),
                       c3 = corner(at + 2 * kCornerBytes, xOffset, yOffset);
    // The y-sort starts from the second corner, so of corners on one row the second comes out on top.
    directTriangle(c2, c1, c3);
  }
}
