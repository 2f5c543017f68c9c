// Tests of the clipped polygon path on its own: the near-plane split's cases worked by hand, exact
// clipping where the split's rule would leave the edge, the side passes by mask and the screen mapping.
#include "vrek/pipeline/clip_polygon.h"

#include <gtest/gtest.h>

#include <vector>

namespace vrek {
namespace clip_polygon_test {

using Clip = std::array<float, 4>;

std::array<MeshWorkSlot, 4> quad(const std::array<Clip, 4>& clip, const std::array<float, 4>& red = {}) {
  std::array<MeshWorkSlot, 4> s{};
  for (size_t i = 0; i < 4; ++i) {
    s[i].clip = clip[i];
    s[i].screen.colour = {red[i], 0, 0};
    const float x = clip[i][0], y = clip[i][1], z = clip[i][2], w = clip[i][3];
    s[i].planeCode = w <= 0 ? 0x80
                            : uint8_t((x > w ? 0x20 : 0) | (x < -w ? 0x10 : 0) | (y > w ? 0x08 : 0) |
                                      (y < -w ? 0x04 : 0) | (z > w ? 0x02 : 0) | (z < -w ? 0x01 : 0));
  }
  return s;
}

// The store as the path fills it before the split: the projected vertices, references 0-3.
ClipStore projected(const std::array<MeshWorkSlot, 4>& s) {
  ClipStore st;
  for (size_t i = 0; i < 4; ++i) {
    const float w = s[i].clip[3];
    st.vertex[i] = {s[i].clip[0] / w, s[i].clip[1] / w, s[i].clip[2] / w, s[i].screen.colour, s[i].planeCode};
    st.refs[0][i] = uint8_t(i);
  }
  return st;
}

struct Point {
  float x, y, z, red;
};
std::vector<Point> polygon(const ClipStore& st) {
  std::vector<Point> p;
  for (size_t i = 0; i < st.count; ++i) {
    const ClipVertex& v = st.vertex[st.refs[0][i]];
    p.push_back({v.x, v.y, v.z, v.colour[0]});
  }
  return p;
}

// Behind the eye with z + w < 0, as a perspective projection places such points.
constexpr Clip kBehind1 = {2, 0, -3, -1}, kBehind2 = {2, 2, -3, -1}, kBehind3 = {0, 2, -3, -1};

TEST(ClipPolygon, NearSplit_Cases) {
  // From (0, 0, 0, 1) towards a behind vertex: t = -1 / ((-3 - 0) + (-1 - 1)) = 0.2, w' = 0.6, so the cut
  // lies at 0.4 / 0.6 = 2/3 on the behind vertex's nonzero axes, z = -1, red 20 of 100.
  constexpr float k = 0.4 / 0.6;
  struct Case {
    const char* name;
    std::array<Clip, 4> clip;
    uint32_t n;
    std::vector<Point> want;
    std::array<float, 4> red = {0, 100, 100, 100};  // behind the eye 100, in front 0
  } cases[] = {
      {"one in front: s, I1, I1, I2",
       {{{0, 0, 0, 1}, kBehind1, kBehind2, kBehind3}},
       1,
       {{0, 0, 0, 0}, {k, 0, -1, 20}, {k, 0, -1, 20}, {0, k, -1, 20}}},
      {"three in front: five vertices from I2",
       {{{0, 0, 0, 1}, {0.5f, 0, 0, 1}, kBehind2, {0, 0.5f, 0, 1}}},
       3,
       {{float(0.4 / 0.6), float(0.8 / 0.6), -1, 20},
        {0, 0.5f, 0, 0},
        {0, 0, 0, 0},
        {0.5f, 0, 0, 0},
        {float(0.8 / 0.6), float(0.4 / 0.6), -1, 20}},
       {0, 0, 100, 0}},
      {"all in front lie beyond z = -w: nothing", {{{0, 0, -2, 1}, kBehind1, kBehind2, kBehind3}}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto slots = quad(c.clip, c.red);
    ClipStore st = projected(slots);
    ASSERT_EQ(cvnSplitNearPlane(slots, st), c.n);
    if (c.n == 0) continue;
    const std::vector<Point> got = polygon(st);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].x, c.want[i].x, 1e-6) << i;
      EXPECT_NEAR(got[i].y, c.want[i].y, 1e-6) << i;
      EXPECT_NEAR(got[i].z, c.want[i].z, 1e-6) << i;
      EXPECT_NEAR(got[i].red, c.want[i].red, 1e-4) << i;
    }
  }
}

TEST(ClipPolygon, NearSplit_FrontVertexBeyondThePlane_IsClippedExactly) {
  // Slot 1 has w > 0 but lies beyond z = -w: the part in front is slot 0 and the cuts on its two edges,
  // (0, 0, -1) on both, where the split's rule would place a point off the edge from slot 1.
  const auto slots = quad({{{0, 0, 0, 1}, {0, 0, -3, 1}, {0, 1, -3, -1}, {1, 0, -3, -1}}});
  ClipStore st = projected(slots);
  ASSERT_EQ(cvnSplitNearPlane(slots, st), 2u);
  const std::vector<Point> got = polygon(st);
  ASSERT_EQ(got.size(), 3u);
  // Edge 3 -> 0: q = 1 and -4, t = 0.2 from slot 0: (0.2, 0, -0.6, 0.6); edge 0 -> 1: t = 1/3, (0, 0, -1, 1).
  const Point want[3] = {{float(0.2 / 0.6), 0, -1, 0}, {0, 0, 0, 0}, {0, 0, -1, 0}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-6) << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-6) << i;
    EXPECT_NEAR(got[i].z, want[i].z, 1e-6) << i;
  }
  // An edge whose behind end is in front of z = -w runs through infinity on the screen: dropped.
  const auto wild = quad({{{0, 0, 0, 1}, {0, 0, 5, -1}, {0, 0, -5, -1}, {0, 0, -3, 1}}});
  ClipStore st2 = projected(wild);
  EXPECT_EQ(cvnSplitNearPlane(wild, st2), 0u);
}

// Clip x, y from -1 to 1 onto 0 .. 200 and 0 .. 100, depth onto 1000 .. 3000.
constexpr std::array<float, 16> kView = {100, 0, 0, 0, 0, 50, 0, 0, 0, 0, 1000, 0, 100, 50, 2000, 1};

struct Screen {
  int32_t x, y;
};
std::vector<Screen> screen(const ClippedPolygon& p) {
  std::vector<Screen> s;
  for (size_t i = 0; i < p.count; ++i) s.push_back({p.vertex[i].x, p.vertex[i].y});
  return s;
}
bool operator==(const Screen& a, const Screen& b) { return a.x == b.x && a.y == b.y; }
void PrintTo(const Screen& s, std::ostream* os) { *os << "(" << s.x << ", " << s.y << ")"; }

TEST(ClipPolygon, SidePasses_ByMask) {
  struct Case {
    const char* name;
    std::array<Clip, 4> clip;
    uint8_t mask;
    std::vector<Screen> want;
  } cases[] = {
      // Each pass starts its output with the last vertex, so a clipped list turns by one.
      {"x > 1 clipped",
       {{{-0.5f, -0.5f, 0, 1}, {1.5f, -0.5f, 0, 1}, {1.5f, 0.5f, 0, 1}, {-0.5f, 0.5f, 0, 1}}},
       0x3F,
       {{200, 75}, {50, 75}, {50, 25}, {200, 25}}},
      {"mask 0 leaves the sides to the engine",
       {{{-0.5f, -0.5f, 0, 1}, {1.5f, -0.5f, 0, 1}, {1.5f, 0.5f, 0, 1}, {-0.5f, 0.5f, 0, 1}}},
       0,
       {{50, 25}, {250, 25}, {250, 75}, {50, 75}}},
      {"only x < -1 enabled keeps x > 1",
       {{{-0.5f, -0.5f, 0, 1}, {1.5f, -0.5f, 0, 1}, {1.5f, 0.5f, 0, 1}, {-0.5f, 0.5f, 0, 1}}},
       0x01,
       {{50, 75}, {50, 25}, {250, 25}, {250, 75}}},
      {"a vertex on x = 1 is inside",
       {{{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1.5f, 0, 1}, {0, 0.5f, 0, 1}}},
       0x3F,
       {{100, 100}, {100, 75}, {100, 50}, {200, 50}, {133, 100}}},
      {"two vertices on a plane are doubled",
       {{{1, -0.5f, 0, 1}, {2, -0.5f, 0, 1}, {2, 0.5f, 0, 1}, {1, 0.5f, 0, 1}}},
       0x3F,
       {{200, 75}, {200, 75}, {200, 25}, {200, 25}}},
      {"wholly outside one side but not rejected: nothing",
       {{{1.5f, 0.9f, 0, 1}, {0.9f, 1.5f, 0, 1}, {3, 3, 0, 1}, {3, 3, 0, 1}}},
       0x3F,
       {}},
      {"bit 1 clips y > w",
       {{{-0.5f, -0.5f, 0, 1}, {0.5f, -0.5f, 0, 1}, {0.5f, 1.5f, 0, 1}, {-0.5f, 1.5f, 0, 1}}},
       0x02,
       {{50, 100}, {50, 25}, {150, 25}, {150, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(screen(cvnClipToScreen(quad(c.clip), c.mask, kView)), c.want);
  }
}

TEST(ClipPolygon, FiveVertexSplitCutByTwoPlanes_GivesSevenVertices) {
  // Slot 2 behind the eye: I2, 3, 0, 1, I1. Slot 0 sticks out past x = 1 and y = 1: the x pass cuts it
  // into (1, 0.5) and (1, 1.25), the y pass the latter into two more.
  const auto slots = quad({{{1.5f, 1.5f, 0, 1}, {-0.5f, 0.5f, 0, 1}, {-5, -5, -9, -1}, {0.5f, -0.5f, 0, 1}}});
  const ClippedPolygon p = cvnClipToScreen(slots, 0x06, kView);
  ASSERT_EQ(p.count, 7u);
  for (size_t i = 0; i < p.count; ++i) {
    EXPECT_LE(p.vertex[i].x, 200) << i;
    EXPECT_LE(p.vertex[i].y, 100) << i;
  }
}

TEST(ClipPolygon, ScreenMapping_RoundsToNearestEvenAndKeepsDepthAndColour) {
  // x = -0.985 and 0.005 map to 1.5 and 100.5: to 2 and 100; y = 0.01 maps to 50.5: to 50.
  const auto slots = quad({{{-0.985f, 0.01f, 0.25f, 1}, {2, 0.01f, 0.25f, 1}, {2, 0.5f, 0.25f, 1}, {0.005f, 0.5f, 0.25f, 1}}},
                          {10, 20, 30, 40});
  const ClippedPolygon p = cvnClipToScreen(slots, 0, kView);
  ASSERT_EQ(p.count, 4u);
  EXPECT_EQ(p.vertex[0].x, 2);
  EXPECT_EQ(p.vertex[0].y, 50);
  EXPECT_EQ(p.vertex[3].x, 100);
  EXPECT_FLOAT_EQ(p.vertex[0].z, 2250.0f);
  EXPECT_EQ(p.vertex[1].colour[0], 20.0f);
}

}  // namespace clip_polygon_test
}  // namespace vrek
