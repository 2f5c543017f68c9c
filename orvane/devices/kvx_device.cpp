// The KVX device: open and close, the frame cycle, clears, backdrops, raster conversion, reading the
// camera image back and the device colour format.
#include "orvane/devices/kvx_device.h"

#include <cstring>

#include "orvane/library_state.h"
#include "platform/core/machine.h"
#include "platform/pc.h"
#include "vrek/constants.h"

namespace orvane::kvx {

namespace {

struct Binding {
  pc::Machine* machine = nullptr;
  KvxDeviceState state;
};

thread_local Binding t_binding;

void wr16(uint32_t at, uint16_t v) { std::memcpy(pc::ptr<uint8_t>(at), &v, 2); }
void wr32(uint32_t at, uint32_t v) { std::memcpy(pc::ptr<uint8_t>(at), &v, 4); }
void wrf(uint32_t at, float v) { std::memcpy(pc::ptr<uint8_t>(at), &v, 4); }

uint32_t header(uint32_t p, uint16_t opcode, uint16_t count, uint32_t rc) {
  wr16(p, opcode);
  wr16(p + 2, count);
  wr32(p + 4, rc);
  return 8;
}

}  // namespace

KvxDeviceState& device() {
  pc::Machine* m = pc::Machine::current_or_null();
  if (m != t_binding.machine) resetDevice();
  return t_binding.state;
}

void resetDevice() {
  t_binding.machine = pc::Machine::current_or_null();
  t_binding.state = KvxDeviceState{};
}

int32_t attachClip(uint32_t rc, OneRectClip& clip, const ClipRect& rect) {
  clip.rect = rect;
  // n = 1, three reserved words, the rectangle, the bounding rectangle.
  wr32(clip.rects, 1);
  for (uint32_t i = 1; i < 4; ++i) wr32(clip.rects + 4 * i, 0);
  for (uint32_t at : {clip.rects + 16, clip.rects + 32}) {
    wr32(at, uint32_t(rect.x0));
    wr32(at + 4, uint32_t(rect.y0));
    wr32(at + 8, uint32_t(rect.x1));
    wr32(at + 12, uint32_t(rect.y1));
  }
  return cvnSetCL(rc, clip.list, clip.rects);
}

ClipRect screenRect() {
  const KvxSettings& s = device().settings;
  return {0, 0, s.screenWidth - 1, s.screenHeight - 1};
}

int32_t postPackets() { return cvnPostBuffer(device().packetBuffer, pc::kFlatData) == 1 ? 1 : 0; }

uint32_t makeSetNoRetraceWait(uint32_t p, uint32_t rc, uint16_t noWait) {
  return header(p, vrek::kOpSetNoRetraceWait, noWait, rc);
}

uint32_t makeSetMaterialPercent(uint32_t p, uint32_t rc, uint16_t percent) {
  // Every material value 0 but the specular exponent: the card draws the triangles with their own
  // colours, only the transparency percent (the count word) matters.
  static constexpr float kMaterial[13] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0f};
  const uint32_t n = cvnMakeSetMaterial(p, rc, kMaterial);
  wr16(p + 2, percent);
  return n;
}

uint32_t makeClear(uint32_t p, uint32_t rc, uint16_t what, float r, float g, float b, float depth) {
  header(p, vrek::kOpClear, what, rc);
  wrf(p + 8, r);
  wrf(p + 12, g);
  wrf(p + 16, b);
  wrf(p + 20, depth);
  return 24;
}

}  // namespace orvane::kvx
