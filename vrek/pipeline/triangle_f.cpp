// Float triangles: screen triangles with float coordinates and colours, rounded to whole pixels into the
// first three work slots, set up into a command buffer and sent.
#include <cmath>
#include <cstring>

#include "vrek/pipeline/pipeline.h"
#include "vrek/pipeline/send.h"
#include "vrek/polyline2d.h"

using namespace vrek;
using namespace vrek::pipe;

namespace {

constexpr uint32_t kVertexBytes = 24;  // x, y, z, red, green, blue as floats

// Loads the packet's vertices into slots 0-2; false when a coordinate is not a number of pixels.
bool loadSlots(uint32_t p, SetupShading shading) {
  auto& slots = lib().pipeline.slots;
  std::array<float, 18> v;
  static_assert(sizeof v == 3 * kVertexBytes);
  std::memcpy(v.data(), host(p + kPacketHeader, sizeof v), sizeof v);
  for (size_t i = 0; i < 3; ++i)
    if (!std::isfinite(v[6 * i]) || !std::isfinite(v[6 * i + 1])) return false;
  for (size_t i = 0; i < 3; ++i) {
    const float* f = &v[6 * i];
    const float* colour = shading == SetupShading::Flat ? &v[3] : f + 3;
    SetupVertex& s = slots[i].screen;
    s.x = roundInt(f[0]);
    s.y = roundInt(f[1]);
    s.z = f[2];
    for (size_t c = 0; c < 3; ++c) s.colour[c] = float(double(colour[c]) * 255.0);
    slots[i].flags = 0;
  }
  return true;
}

void drawTriangles(SetupShading shading) {
  EngineState& e = engine();
  e.loadedRc = kNone;  // a multi-rectangle send changes the clip registers
  const uint32_t rc = e.currentRc;
  do {
    if (!packetFits(kTriangleFPacketSize)) {
      badPacket();
      return;
    }
    const uint32_t p = e.currentPacket;
    advance(kTriangleFPacketSize);
    if (!loadSlots(p, shading)) continue;
    const auto& slots = lib().pipeline.slots;
    uint32_t at = beginSetupOutput();
    at = cvnSetupTriangle(slots[0].screen, slots[1].screen, slots[2].screen, shading, at);
    sendSetupOutput(at);
  } while (nextPacketIs(kOpTriangleF, rc));
}

}  // namespace

void cvnDrawTriangleFGouraud() { drawTriangles(SetupShading::Gouraud); }
void cvnDrawTriangleFFlat() { drawTriangles(SetupShading::Flat); }
