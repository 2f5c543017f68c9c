// Constant-colour mesh outlines: the element walk of render mode 0 draws each element's closed outline
// with auto-continuing engine lines, written straight into the engine's registers.
#include "vrek/pipeline/outline.h"

#include <algorithm>
#include <cstdlib>

#include "vrek/engine_registers.h"
#include "vrek/pipeline/mesh.h"
#include "vrek/pipeline/pipeline.h"
#include "vrek/pipeline/send.h"
#include "vrek/polyline2d.h"

namespace vrek::pipe {

namespace {

uint32_t packed(const SetupVertex& v) { return packPoint(v.x, v.y); }
// The line's start row as the engine's right-edge height register takes it: y sign-extended from its
// low 16 bits, as the packed point carries it.
uint32_t startRow(const SetupVertex& v) { return uint32_t(int32_t(int16_t(uint16_t(uint32_t(v.y))))); }

void outlineOnce(std::span<const SetupVertex> v, bool depth) {
  const size_t n = v.size();
  if (!depth) {
    fifoWait(1);
    setRegister(LineStart, packed(v[0]));
    setRegister(RightEdgeDy, startRow(v[0]));
    // Every end point draws a line on from the one before it.
    fifoWait(uint32_t(n));
    for (size_t b = 1; b <= n; ++b) startRegister(LineEnd, packed(v[b % n]));
    return;
  }
  fifoWait(2);
  setRegister(DepthStart, toFixed(v[0].z));
  setRegister(LineStart, packed(v[0]));
  setRegister(RightEdgeDy, startRow(v[0]));
  for (size_t b = 1; b <= n; ++b) {
    const SetupVertex &from = v[b - 1], &to = v[b % n];
    // Depth changes by one step per pixel along the line's longer axis.
    const int64_t length = std::max(std::llabs(int64_t(to.x) - from.x), std::llabs(int64_t(to.y) - from.y));
    const uint32_t step = length == 0 ? 0u : toFixed((double(to.z) - double(from.z)) / double(length));
    fifoWait(4);
    setRegister(DepthStart, toFixed(from.z));
    setRegister(DepthStepX, step);
    setRegister(DepthStepY, step);
    startRegister(LineEnd, packed(to));
  }
}

}  // namespace

void drawOutline(std::span<const SetupVertex> v, bool depth, bool manyRects) {
  if (v.size() <= 2) return;
  if (!manyRects) {
    outlineOnce(v, depth);
    return;
  }
  const ClipRects rects = loadedClipRects();
  for (uint32_t i = rects.count(); i-- > 0;) {
    fifoWait(4);
    writeClipRegisters(rects.at(i));
    outlineOnce(v, depth);
  }
}

}  // namespace vrek::pipe

void cvnQuadMeshOutline() { vrek::pipe::runMeshModule({true, vrek::kModeConstant}); }
void cvnTriMeshOutline() { vrek::pipe::runMeshModule({false, vrek::kModeConstant}); }
