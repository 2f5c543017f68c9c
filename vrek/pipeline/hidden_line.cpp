// The hidden-line mesh modes: fill and outline of each element in one command buffer, and the clipped
// polygon's fan with its outer edges.
#include "vrek/pipeline/hidden_line.h"

#include "vrek/engine_state.h"
#include "vrek/pipeline/mesh.h"
#include "vrek/pipeline/outline_setup.h"
#include "vrek/pipeline/pipeline.h"
#include "vrek/pipeline/send.h"

namespace vrek::pipe {

namespace {

// After a fill the engine holds the fill word and colour steps; an outline needs the line word and the
// outline colour. The flat fill left no colour steps, so one group does.
inline constexpr uint32_t kGroupLineColour = groupIndex(DrawControl, RedStart, GreenStart, BlueStart);
static_assert(kGroupLineColour == 0x3C383400);

uint32_t group(uint32_t at, uint32_t index, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  for (uint32_t v : {index, a, b, c, d}) {
    wr32(at, v);
    at += 4;
  }
  return at;
}

uint32_t fillWord(uint32_t at) {
  const uint32_t w = engine().pipeFillWord;
  return group(at, kGroupControl, w, w, w, w);
}

// The line word and the outline colour with zero colour steps, after a fill that left steps of its own.
uint32_t lineColourWithSteps(uint32_t at) {
  const EngineState& e = engine();
  const auto& c = e.pipeLineColor;
  at = group(at, kGroupLineRed, e.pipeLineWord, uint32_t(c[0]), 0, 0);
  at = group(at, kGroupLineGreen, uint32_t(c[1]), 0, 0, 0);
  return group(at, kGroupLineBlue, uint32_t(c[2]), 0, 0, 0);
}

// Largest output of one fan triangle: fill word, a five-trapezoid fill, the colour groups and one edge.
constexpr uint32_t kFanTriangleBytes = (1 + 8 + 3 + 2) * kGroupBytes;
constexpr uint32_t kTwoEdgesBytes = 4 * kGroupBytes;

}  // namespace

uint32_t hiddenLineFan(const ClippedPolygon& polygon, uint32_t at) {
  const size_t n = polygon.count;
  if (n < 3) return at;
  const auto& v = polygon.vertex;
  for (size_t k = n; k >= 3; --k) {
    at = setupRoom(at, kFanTriangleBytes);
    at = fillWord(at);
    at = cvnSetupTriangle(v[0], v[k - 2], v[k - 1], SetupShading::Gouraud, at);
    at = lineColourWithSteps(at);
    at = cvnOutlineTriangle(v[k - 2], v[0], v[k - 1], OutlineEdges::OppositeMark, 1, at);
  }
  // The line word is still in the engine: the two edges at v1, then the two at v(n-1).
  at = setupRoom(at, kTwoEdgesBytes);
  at = cvnOutlineTriangle(v[0], v[1], v[2], OutlineEdges::AtMark, 1, at);
  at = setupRoom(at, kTwoEdgesBytes);
  return cvnOutlineTriangle(v[0], v[n - 1], v[n - 2], OutlineEdges::AtMark, 1, at);
}

void hiddenLineElement(const std::array<MeshWorkSlot, 4>& slots, bool quads, bool lit) {
  const SetupVertex &v0 = slots[0].screen, &v1 = slots[1].screen, &v2 = slots[2].screen, &v3 = slots[3].screen;
  const bool oneTriangle = !quads || (v3.x == v2.x && v3.y == v2.y && v3.z == v2.z);
  const SetupShading shading = lit ? SetupShading::Gouraud : SetupShading::Flat;
  uint32_t at = beginSetupOutput();
  at = fillWord(at);
  at = cvnSetupTriangle(v0, v1, v2, shading, at);
  if (!oneTriangle) at = cvnSetupTriangle(v0, v2, v3, shading, at);
  if (lit) {
    at = lineColourWithSteps(at);
  } else {
    const EngineState& e = engine();
    const auto& c = e.pipeLineColor;
    at = group(at, kGroupLineColour, e.pipeLineWord, uint32_t(c[0]), uint32_t(c[1]), uint32_t(c[2]));
  }
  if (oneTriangle) {
    at = cvnOutlineTriangle(v0, v1, v2, OutlineEdges::All, 0, at);
  } else {
    // The edges at vertex 1 and at vertex 3: the quad's four sides without the diagonal 0-2.
    at = cvnOutlineTriangle(v0, v1, v2, OutlineEdges::AtMark, 1, at);
    at = cvnOutlineTriangle(v0, v3, v2, OutlineEdges::AtMark, 1, at);
  }
  sendSetupOutput(at);
}

}  // namespace vrek::pipe

void cvnQuadMeshHiddenLineLit() { vrek::pipe::runMeshModule({true, vrek::kModeLitLines}); }
void cvnQuadMeshHiddenLineFlat() { vrek::pipe::runMeshModule({true, vrek::kModeLines}); }
void cvnTriMeshHiddenLineLit() { vrek::pipe::runMeshModule({false, vrek::kModeLitLines}); }
void cvnTriMeshHiddenLineFlat() { vrek::pipe::runMeshModule({false, vrek::kModeLines}); }
