// The buffered triangle set-up: one screen triangle as start values, plane steps and trapezoid groups.
#include "vrek/pipeline/setup.h"

#include <cstring>
#include <utility>

#include "vrek/engine_state.h"

using namespace vrek;
using namespace vrek::pipe;

namespace {

// Up to 8 groups of 5 dwords, built in place and copied to the buffer in one go.
struct GroupWriter {
  std::array<uint32_t, 8 * 5> words;
  size_t n = 0;
  void group(uint32_t index, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    words[n] = index;
    words[n + 1] = a;
    words[n + 2] = b;
    words[n + 3] = c;
    words[n + 4] = d;
    n += 5;
  }
};

// The edge from S to E into a left or right edge group. x moves right (error term -dx) or left (error
// term dx + dy - 1) so that row i of the edge lies at S.x + ceil(i dx / dy); the sign word keeps the
// edge's direction bit in step with what is sent.
void edge(GroupWriter& g, uint32_t index, uint32_t bit, uint32_t& sign, const SetupVertex& s, const SetupVertex& e) {
  const int32_t dy = wordDiff(e.y, s.y), dx = wordDiff(e.x, s.x);
  uint32_t minusDx, err;
  if (dx >= 0) {
    minusDx = err = 0u - uint32_t(dx);
    sign &= ~bit;
  } else {
    minusDx = uint32_t(dx);
    err = uint32_t(dx) + uint32_t(dy) - 1u;
    sign |= bit;
  }
  g.group(index, uint32_t(dy), uint32_t(s.x), minusDx, err);
}

void trapezoid(GroupWriter& g, int32_t top, int32_t bottom, uint32_t sign) {
  g.group(kGroupTrapezoid, uint32_t(top), uint32_t(wordDiff(bottom, top)), sign, sign);
}

}  // namespace

uint32_t cvnSetupTriangle(const SetupVertex& p, const SetupVertex& q, const SetupVertex& r, SetupShading shading,
                          uint32_t at) {
  // Order by y; equal y never exchanges, so of two equal vertices the one given first stays first.
  const SetupVertex *T = &p, *M = &q, *B = &r;
  if (T->y > M->y) std::swap(T, M);
  if (T->y > B->y) std::swap(T, B);
  if (M->y > B->y) std::swap(M, B);

  enum class Shape { FlatTop, FlatBottom, RightBend, LeftBend } shape;
  if (M->y == T->y) {
    if (!(T->x < M->x)) std::swap(T, M);  // T upper left, M upper right
    shape = Shape::FlatTop;
  } else if (M->y == B->y) {
    if (!(M->x < B->x)) std::swap(M, B);  // M lower left, B lower right
    shape = Shape::FlatBottom;
  } else {
    // Which side of the long edge T-B the middle vertex lies on; collinear counts as the right side.
    const int64_t side = int64_t(wordDiff(M->x, T->x)) * wordDiff(B->y, T->y) -
                         int64_t(wordDiff(M->y, T->y)) * wordDiff(B->x, T->x);
    shape = side >= 0 ? Shape::RightBend : Shape::LeftBend;
  }

  GroupWriter g;
  const bool gouraud = shading == SetupShading::Gouraud;
  g.group(kGroupStarts, toFixed(T->z), toFixed(T->colour[0]), toFixed(T->colour[1]), toFixed(T->colour[2]));

  // Plane steps from the middle vertex: one reciprocal of the doubled area per triangle. A collinear
  // triangle has none; its steps are not finite and go out as 0.
  const double a = wordDiff(B->x, M->x), b = wordDiff(T->x, M->x);
  const double c = wordDiff(B->y, M->y), d = wordDiff(T->y, M->y);
  const double inv = 1.0 / (a * d - b * c);
  std::array<uint32_t, 4> stepX{}, stepY{};
  const int attributes = gouraud ? 4 : 1;
  for (int i = 0; i < attributes; ++i) {
    const double vm = i == 0 ? M->z : M->colour[size_t(i - 1)];
    const double vB = (i == 0 ? B->z : B->colour[size_t(i - 1)]) - vm;
    const double vT = (i == 0 ? T->z : T->colour[size_t(i - 1)]) - vm;
    stepX[size_t(i)] = toFixed((vB * d - vT * c) * inv);
    stepY[size_t(i)] = toFixed((vT * a - vB * b) * inv);
  }
  g.group(kGroupStepsX, stepX[0], stepX[1], stepX[2], stepX[3]);
  g.group(kGroupStepsY, stepY[0], stepY[1], stepY[2], stepY[3]);

  uint32_t sign = kSignStart;
  switch (shape) {
    case Shape::FlatTop:
      edge(g, kGroupLeftEdge, kSignLeftLeftward, sign, *T, *B);
      edge(g, kGroupRightEdge, kSignRightLeftward, sign, *M, *B);
      trapezoid(g, T->y, B->y, sign);
      break;
    case Shape::FlatBottom:
      edge(g, kGroupLeftEdge, kSignLeftLeftward, sign, *T, *M);
      edge(g, kGroupRightEdge, kSignRightLeftward, sign, *T, *B);
      trapezoid(g, T->y, B->y, sign);
      break;
    case Shape::RightBend:
      edge(g, kGroupLeftEdge, kSignLeftLeftward, sign, *T, *B);
      edge(g, kGroupRightEdge, kSignRightLeftward, sign, *T, *M);
      trapezoid(g, T->y, M->y, sign);
      edge(g, kGroupRightEdge, kSignRightLeftward, sign, *M, *B);
      trapezoid(g, M->y, B->y, sign);
      break;
    case Shape::LeftBend:
      edge(g, kGroupLeftEdge, kSignLeftLeftward, sign, *T, *M);
      edge(g, kGroupRightEdge, kSignRightLeftward, sign, *T, *B);
      trapezoid(g, T->y, M->y, sign);
      edge(g, kGroupLeftEdge, kSignLeftLeftward, sign, *M, *B);
      trapezoid(g, M->y, B->y, sign);
      break;
  }
  std::memcpy(host(at, g.n * 4), g.words.data(), g.n * 4);
  return at + uint32_t(g.n * 4);
}
