// Tests of the outline step: edge choice and direction, depth steps on the plane and along each edge,
// the thin test and the packing of the line registers, with values worked by hand.
#include "vrek/pipeline/outline_setup.h"

#include <gtest/gtest.h>

#include <vector>

#include "vrek/testing/recording_engine.h"

namespace vrek {
namespace outline_setup_test {

constexpr uint32_t u(int64_t v) { return uint32_t(v); }

SetupVertex V(int32_t x, int32_t y, float z = 0) { return {x, y, z, {}}; }

// One line as the two groups carry it.
struct Line {
  int32_t x0, y0, x1, y1;
  uint32_t depth, axial, diagonal;
  bool operator==(const Line&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Line& l) {
  return os << "(" << l.x0 << "," << l.y0 << ")->(" << l.x1 << "," << l.y1 << ") z " << l.depth << " axial "
            << int32_t(l.axial) << " diagonal " << int32_t(l.diagonal);
}

struct OutlineSetup : test::RecordingEngine {
  uint32_t out = buffer(64);

  std::vector<uint32_t> words(SetupVertex p, SetupVertex q, SetupVertex r, OutlineEdges e, size_t mark = 0) {
    const uint32_t end = cvnOutlineTriangle(p, q, r, e, mark, out);
    std::vector<uint32_t> w;
    for (uint32_t a = out; a < end; a += 4) w.push_back(rd32(a));
    return w;
  }
  // The lines of the stream; every group must have the line layout.
  std::vector<Line> lines(SetupVertex p, SetupVertex q, SetupVertex r, OutlineEdges e, size_t mark = 0) {
    const std::vector<uint32_t> w = words(p, q, r, e, mark);
    EXPECT_EQ(w.size() % 10, 0u);
    std::vector<Line> l;
    for (size_t i = 0; i + 10 <= w.size(); i += 10) {
      EXPECT_EQ(w[i], 0x32301E10u);
      EXPECT_EQ(w[i + 5], 0x1F1F5133u);
      EXPECT_EQ(w[i + 2], u(int16_t(w[i + 1] >> 16))) << "start y, sign-extended";
      EXPECT_EQ(w[i + 8], w[i + 7]);
      EXPECT_EQ(w[i + 9], w[i + 7]);
      l.push_back({int16_t(w[i + 1]), int16_t(w[i + 1] >> 16), int16_t(w[i + 7]), int16_t(w[i + 7] >> 16), w[i + 3],
                   w[i + 4], w[i + 6]});
    }
    return l;
  }
};

// Depth 100 + 2x + 3y: the plane's gradients are 65536 and 98304 per pixel.
float plane(int32_t x, int32_t y) { return float(100 + 2 * x + 3 * y); }
SetupVertex P(int32_t x, int32_t y) { return V(x, y, plane(x, y)); }

TEST_F(OutlineSetup, PlaneSteps_XMajorYMajorDiagonalAndHorizontal) {
  constexpr uint32_t dx = 65536, dy = 98304;
  // Acute: T (0, 0), M (10, 4), B (3, 9), given out of order.
  EXPECT_EQ(lines(P(3, 9), P(0, 0), P(10, 4), OutlineEdges::All),
            (std::vector<Line>{{0, 0, 10, 4, 3276800, dx, dx + dy},           // x-major, rightward
                               {0, 0, 3, 9, 3276800, dy, dx + dy},            // y-major
                               {10, 4, 3, 9, 132 * 32768, u(-65536), 32768}}));  // x-major, leftward
  // A right angle at B (4, 4) far from TM keeps the plane: a horizontal edge and two at 45 degrees,
  // which count as x-major.
  EXPECT_EQ(lines(P(8, 0), P(4, 4), P(0, 0), OutlineEdges::All),
            (std::vector<Line>{{0, 0, 8, 0, 3276800, dx, dx + dy},
                               {0, 0, 4, 4, 3276800, dx, dx + dy},
                               {8, 0, 4, 4, 116 * 32768, u(-65536), 32768}}));
  // Long and narrow, every angle acute: the plane's steps, not the edges' own.
  EXPECT_EQ(lines(P(0, 0), P(2, 0), P(1, 40), OutlineEdges::All),
            (std::vector<Line>{{0, 0, 2, 0, 3276800, dx, dx + dy},
                               {0, 0, 1, 40, 3276800, dy, dx + dy},
                               {2, 0, 1, 40, 104 * 32768, dy, 32768}}));
}

TEST_F(OutlineSetup, NoPlane_EachEdgeStepsFromItsOwnEnds) {
  // Depths chosen off any plane, so the edges' own steps show.
  struct Case {
    const char* name;
    SetupVertex p, q, r;
    std::vector<Line> want;
  } cases[] = {
      // Obtuse at (1, 1), 1/13 square pixels from the line through the other two.
      {"obtuse and thin", V(0, 0, 0), V(1, 1, 100), V(3, 2, 10),
       {{0, 0, 1, 1, 0, 3276800, 3276800}, {0, 0, 3, 2, 0, 109227, 109227}, {1, 1, 3, 2, 3276800, u(-1474560), u(-1474560)}}},
      // A right angle at (0, 0) exactly 0.5 square pixels from its opposite edge.
      {"right angle at the limit", V(0, 0, 0), V(1, 0, 8), V(0, 1, 2),
       {{0, 0, 1, 0, 0, 262144, 262144}, {0, 0, 0, 1, 0, 65536, 65536}, {1, 0, 0, 1, 262144, u(-196608), u(-196608)}}},
      // Collinear: the doubled area is 0.
      {"collinear", V(0, 0, 0), V(4, 2, 4), V(8, 4, 16),
       {{0, 0, 4, 2, 0, 32768, 32768}, {0, 0, 8, 4, 0, 65536, 65536}, {4, 2, 8, 4, 131072, 98304, 98304}}},
      // Two ends in one pixel: no steps on that edge. Equal x on the top row exchanges, so T is the
      // one of depth 9.
      {"coincident ends", V(5, 5, 1), V(5, 5, 9), V(9, 7, 3),
       {{5, 5, 5, 5, 294912, 0, 0}, {5, 5, 9, 7, 294912, u(-49152), u(-49152)}, {5, 5, 9, 7, 32768, 16384, 16384}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines(c.p, c.q, c.r, OutlineEdges::All), c.want);
  }
}

TEST_F(OutlineSetup, EdgeChoice_ByMarkWhateverTheScreenOrder) {
  // Element order a, b, c; screen order T = c (1, 0), M = a (9, 5), B = b (2, 12).
  const SetupVertex a = P(9, 5), b = P(2, 12), c = P(1, 0);
  struct Pt {
    int32_t x, y;
    bool operator==(const Pt&) const = default;
  };
  using Edges = std::vector<std::pair<Pt, Pt>>;
  const Pt T{1, 0}, M{9, 5}, B{2, 12};
  struct Case {
    OutlineEdges e;
    size_t mark;
    Edges want;
  } cases[] = {
      {OutlineEdges::All, 1, {{T, M}, {T, B}, {M, B}}},
      {OutlineEdges::AtMark, 2, {{T, M}, {T, B}}},     // marked T
      {OutlineEdges::AtMark, 0, {{T, M}, {M, B}}},     // marked M
      {OutlineEdges::AtMark, 1, {{T, B}, {M, B}}},     // marked B
      {OutlineEdges::OppositeMark, 2, {{M, B}}},
      {OutlineEdges::OppositeMark, 0, {{T, B}}},
      {OutlineEdges::OppositeMark, 1, {{T, M}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "choice " << int(k.e) << " mark " << k.mark);
    Edges got;
    for (const Line& l : lines(a, b, c, k.e, k.mark)) got.push_back({{l.x0, l.y0}, {l.x1, l.y1}});
    EXPECT_TRUE(got == k.want);
  }
}

TEST_F(OutlineSetup, RowTies_RunLeftToRight_ThreeOnARowLeaveTheLastInPlace) {
  auto ends = [&](SetupVertex p, SetupVertex q, SetupVertex r) {
    std::vector<std::array<int32_t, 4>> e;
    for (const Line& l : lines(p, q, r, OutlineEdges::All)) e.push_back({l.x0, l.y0, l.x1, l.y1});
    return e;
  };
  using E = std::vector<std::array<int32_t, 4>>;
  // Two on the top row, given right first; equal x on the top row exchanges too.
  EXPECT_EQ(ends(P(8, 2), P(1, 2), P(4, 9)), (E{{1, 2, 8, 2}, {1, 2, 4, 9}, {8, 2, 4, 9}}));
  EXPECT_EQ(ends(P(3, 2), P(3, 2), P(4, 9)), (E{{3, 2, 3, 2}, {3, 2, 4, 9}, {3, 2, 4, 9}}));
  // Two on the bottom row, given right first.
  EXPECT_EQ(ends(P(9, 7), P(4, 0), P(2, 7)), (E{{4, 0, 2, 7}, {4, 0, 9, 7}, {2, 7, 9, 7}}));
  // Three on one row: T and M by x, B where the sort left it, so its edges run right to left.
  EXPECT_EQ(ends(P(9, 3), P(5, 3), P(1, 3)), (E{{5, 3, 9, 3}, {5, 3, 1, 3}, {9, 3, 1, 3}}));
}

TEST_F(OutlineSetup, PointsPackSixteenBitHalves_StartDepthRoundsToNearest) {
  // Negative and wide coordinates go in as their low 16 bits; the start y is sign-extended from them.
  // Depth 0.5 / 32768 rounds to even (0), 1.5 / 32768 to 2; collinear, so the steps are the edges' own.
  const std::vector<uint32_t> w =
      words(V(-3, -2, 0.5f / 32768), V(0x12345, 0x10005, 1.5f / 32768), V(-3, -2, 0), OutlineEdges::AtMark, 1);
  ASSERT_EQ(w.size(), 20u);
  // T (-3, -2) given first, M the third (-3, -2) by x, B (0x12345, 0x10005) marked.
  EXPECT_EQ(w[1], 0xFFFEFFFDu);
  EXPECT_EQ(w[2], u(-2));
  EXPECT_EQ(w[3], 0u);
  EXPECT_EQ(w[7], 0x00052345u);
}

}  // namespace outline_setup_test
}  // namespace vrek
