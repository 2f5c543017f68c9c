// The direct way of the Gouraud mesh modules: a triangle's starts and steps streamed into the window as
// groups, its edges, sign and lengths written one register at a time.
#include <array>
#include <cmath>
#include <utility>

#include "vrek/engine_registers.h"
#include "vrek/pipeline/mesh.h"
#include "vrek/pipeline/send.h"

namespace vrek::pipe {

namespace {

constexpr uint32_t kGroupSpanStart = groupIndex(LeftX, RightX, TrapTop, PatternPhase);
constexpr uint32_t kGroupSteps1 = groupIndex(DepthStepX, DepthStepY, RedStepX, RedStepY);
constexpr uint32_t kGroupSteps2 = groupIndex(GreenStepX, GreenStepY, BlueStepX, BlueStepY);
static_assert(kGroupSpanStart == 0x14242B2A && kGroupSteps1 == 0x37363332 && kGroupSteps2 == 0x3F3E3B3A);

// An edge's registers: its height, error term and minus-dx value, and its bit in the sign word.
struct EdgeRegisters {
  Register dy, err, dx;
  uint32_t leftward;
};
constexpr EdgeRegisters kLeft{LeftEdgeDy, LeftEdgeErr, LeftEdgeDx, kSignLeftLeftward};
constexpr EdgeRegisters kRight{RightEdgeDy, RightEdgeErr, RightEdgeDx, kSignRightLeftward};

// A step in 17.15 as sent: nearest, ties to even; 0 where it is not a number of any size.
uint32_t stepWord(double v) { return std::isfinite(v) ? uint32_t(roundInt(v)) : 0u; }

// The edge from S to E: minus-dx and error term, x moving right (-dx, -dx) or left (-|dx|, dy - 1 - |dx|).
void writeEdge(const EdgeRegisters& r, uint32_t& sign, const DirectCorner& s, const DirectCorner& e) {
  const int32_t dx = wordDiff(e.x, s.x), dy = wordDiff(e.y, s.y);
  if (dx >= 0) {
    sign &= ~r.leftward;
    setRegister(r.dx, 0u - uint32_t(dx));
    setRegister(r.err, 0u - uint32_t(dx));
  } else {
    sign |= r.leftward;
    setRegister(r.dx, uint32_t(dx));
    setRegister(r.err, uint32_t(dy) - 1u + uint32_t(dx));
  }
}

}  // namespace

void directMeshTriangle(const SetupVertex& p, const SetupVertex& q, const SetupVertex& r) {
  auto corner = [](const SetupVertex& v) {
    return DirectCorner{v.x, v.y, {v.z, v.colour[0], v.colour[1], v.colour[2]},
                        {toFixed(v.z), toFixed(v.colour[0]), toFixed(v.colour[1]), toFixed(v.colour[2])}};
  };
  directTriangle(corner(p), corner(q), corner(r));
}

void directTriangle(const DirectCorner& p, const DirectCorner& q, const DirectCorner& r) {
  WindowStream::awaitTriangle();
  // Order by y (equal y never exchanges); of two top vertices the one further left is T.
  const DirectCorner *T = &p, *M = &q, *B = &r;
  if (T->y > M->y) std::swap(T, M);
  if (T->y > B->y) std::swap(T, B);
  if (M->y > B->y) std::swap(M, B);
  if (M->y == T->y && T->x > M->x) std::swap(T, M);
  const bool flatTop = M->y == T->y;

  // Plane steps relative to the top vertex, over the doubled signed area D. Collinear vertices have no
  // plane: D = 0 sends steps of 0.
  const double dx1 = double(int64_t(M->x) - T->x), dy1 = double(int64_t(M->y) - T->y);
  const double dx2 = double(int64_t(B->x) - T->x), dy2 = double(int64_t(B->y) - T->y);
  const double D = dx1 * dy2 - dx2 * dy1;
  const double k = 32768.0 / D;
  std::array<uint32_t, 4> stepX{}, stepY{};
  const std::array<uint32_t, 4>& start = T->start;
  for (size_t i = 0; i < 4 && D != 0.0; ++i) {
    const double t = T->attribute[i], q1 = M->attribute[i] - t, q2 = B->attribute[i] - t;
    stepX[i] = stepWord((q1 * dy2 - q2 * dy1) * k);
    stepY[i] = stepWord((q2 * dx1 - q1 * dx2) * k);
  }
  const std::array<uint32_t, 20> groups = {
      kGroupSpanStart, uint32_t(T->x), uint32_t(flatTop ? M->x : T->x), uint32_t(T->y), 0,
      kGroupSteps1,    stepX[0],       stepY[0],                         stepX[1],       stepY[1],
      kGroupSteps2,    stepX[2],       stepY[2],                         stepX[3],       stepY[3],
      kGroupStarts,    start[0],       start[1],                         start[2],       start[3]};
  pc::far_write_block32(regAt(reg::kWindow), groups.data(), groups.size());

  // D >= 0: M lies right of the long edge T-B, which is then the left edge; else the right edge. The
  // heights go out short side first, and register 0x1C6C takes both, ending with the long edge's.
  const bool longLeft = D >= 0.0;
  const EdgeRegisters &longEdge = longLeft ? kLeft : kRight, &shortEdge = longLeft ? kRight : kLeft;
  const uint32_t h1 = uint32_t(wordDiff(M->y, T->y)), h2 = uint32_t(wordDiff(B->y, T->y));
  if (longLeft) {
    setRegister(EdgeHeights, h1);
    setRegister(RightEdgeDy, h1);
    setRegister(LeftEdgeDy, h2);
    setRegister(EdgeHeights, h2);
  } else {
    setRegister(LeftEdgeDy, h1);
    setRegister(EdgeHeights, h1);
    setRegister(EdgeHeights, h2);
    setRegister(RightEdgeDy, h2);
  }
  uint32_t sign = 0;
  writeEdge(longEdge, sign, *T, *B);
  if (h1 != 0) {
    writeEdge(shortEdge, sign, *T, *M);
    setRegister(TrapSign, sign);
    startRegister(TrapLength, h1);  // the upper trapezoid
  }
  const uint32_t h3 = uint32_t(wordDiff(B->y, M->y));
  setRegister(shortEdge.dy, h3);
  if (h3 != 0) {
    sign &= ~shortEdge.leftward;
    writeEdge(shortEdge, sign, *M, *B);
    setRegister(TrapSign, sign);
    startRegister(TrapLength, h3);  // the lower trapezoid; the long edge goes on where it stopped
  }
}

}  // namespace vrek::pipe
