// Tests of the triangle set-up: group streams derived by hand for every case of the sort and the edges.
#include "vrek/pipeline/setup.h"

#include <gtest/gtest.h>

#include <vector>

#include "vrek/testing/recording_engine.h"

namespace vrek {
namespace setup_test {

using Words = std::vector<uint32_t>;

constexpr uint32_t u(int64_t v) { return uint32_t(v); }

struct TriangleSetup : test::RecordingEngine {
  uint32_t out = buffer(64);

  Words setup(SetupVertex p, SetupVertex q, SetupVertex r, SetupShading s = SetupShading::Gouraud) {
    const uint32_t end = cvnSetupTriangle(p, q, r, s, out);
    Words w;
    for (uint32_t a = out; a < end; a += 4) w.push_back(rd32(a));
    return w;
  }
};

SetupVertex V(int32_t x, int32_t y, float z = 0, float r = 0, float g = 0, float b = 0) { return {x, y, z, {r, g, b}}; }

TEST_F(TriangleSetup, EveryShape_WritesTheHandDerivedGroups) {
  struct Case {
    const char* name;
    SetupVertex p, q, r;
    SetupShading shading;
    Words want;
  } cases[] = {
      // Upper vertices given right first: exchanged so T = (2, 5). Depth 100 + 10x + 20y, red = x,
      // green = y, blue 255: steps 10 and 20, 1 and 0, 0 and 1 units. Right edge leftward (bit 5).
      {"flat top", V(10, 5, 300, 10, 5, 255), V(2, 5, 220, 2, 5, 255), V(6, 13, 420, 6, 13, 255),
       SetupShading::Gouraud,
       {0x3C383430, 7208960, 65536, 163840, 8355840,  //
        0x3E3A3632, 327680, 32768, 0, 0,              //
        0x3F3B3733, 655360, 0, 32768, 0,              //
        0x191A2A18, 8, 2, u(-4), u(-4),               //
        0x1C1D2B1E, 8, 10, u(-4), 3,                  //
        0x56161724, 5, 8, 0x80000020, 0x80000020}},
      // The same triangle flat: the top vertex's colour, only depth steps.
      {"flat top, flat variant", V(10, 5, 300, 10, 5, 255), V(2, 5, 220, 2, 5, 255), V(6, 13, 420, 6, 13, 255),
       SetupShading::Flat,
       {0x3C383430, 7208960, 65536, 163840, 8355840,  //
        0x3E3A3632, 327680, 0, 0, 0,                  //
        0x3F3B3733, 655360, 0, 0, 0,                  //
        0x191A2A18, 8, 2, u(-4), u(-4),               //
        0x1C1D2B1E, 8, 10, u(-4), 3,                  //
        0x56161724, 5, 8, 0x80000020, 0x80000020}},
      // Lower vertices given right first: exchanged so M = (5, 20), B = (9, 20). Constant depth and red.
      {"flat bottom", V(9, 20, 1000, 127.5f), V(1, 2, 1000, 127.5f), V(5, 20, 1000, 127.5f), SetupShading::Gouraud,
       {0x3C383430, 32768000, 4177920, 0, 0,  //
        0x3E3A3632, 0, 0, 0, 0,               //
        0x3F3B3733, 0, 0, 0, 0,               //
        0x191A2A18, 18, 1, u(-4), u(-4),      //
        0x1C1D2B1E, 18, 1, u(-8), u(-8),      //
        0x56161724, 2, 18, 0x80000000, 0x80000000}},
      // M right of T-B (side 90): the right edge changes at y 5 and turns leftward.
      {"side > 0", V(0, 0), V(10, 5), V(2, 10), SetupShading::Gouraud,
       {0x3C383430, 0, 0, 0, 0,                           //
        0x3E3A3632, 0, 0, 0, 0,                           //
        0x3F3B3733, 0, 0, 0, 0,                           //
        0x191A2A18, 10, 0, u(-2), u(-2),                  //
        0x1C1D2B1E, 5, 0, u(-10), u(-10),                 //
        0x56161724, 0, 5, 0x80000000, 0x80000000,         //
        0x1C1D2B1E, 5, 10, u(-8), u(-4),                  //
        0x56161724, 5, 5, 0x80000020, 0x80000020}},
      // M left of T-B (side -90), at negative x: both first edges leftward, then the left edge turns right.
      {"side < 0", V(-10, 0), V(-20, 5), V(-12, 10), SetupShading::Gouraud,
       {0x3C383430, 0, 0, 0, 0,                           //
        0x3E3A3632, 0, 0, 0, 0,                           //
        0x3F3B3733, 0, 0, 0, 0,                           //
        0x191A2A18, 5, u(-10), u(-10), u(-6),             //
        0x1C1D2B1E, 10, u(-10), u(-2), 7,                 //
        0x56161724, 0, 5, 0x80000022, 0x80000022,         //
        0x191A2A18, 5, u(-20), u(-8), u(-8),              //
        0x56161724, 5, 5, 0x80000020, 0x80000020}},
      // Side 0 counts as right. No area: the steps are not finite and go out as 0 (red would be -inf).
      {"collinear", V(0, 0, 0), V(5, 5, 50), V(10, 10, 100, 255), SetupShading::Gouraud,
       {0x3C383430, 0, 0, 0, 0,                           //
        0x3E3A3632, 0, 0, 0, 0,                           //
        0x3F3B3733, 0, 0, 0, 0,                           //
        0x191A2A18, 10, 0, u(-10), u(-10),                //
        0x1C1D2B1E, 5, 0, u(-5), u(-5),                   //
        0x56161724, 0, 5, 0x80000000, 0x80000000,         //
        0x1C1D2B1E, 5, 5, u(-5), u(-5),                   //
        0x56161724, 5, 5, 0x80000000, 0x80000000}},
      // All on row 7: flat top with 0 lines; the given order already has T left of M.
      {"one row", V(3, 7), V(9, 7), V(5, 7), SetupShading::Gouraud,
       {0x3C383430, 0, 0, 0, 0,                    //
        0x3E3A3632, 0, 0, 0, 0,                    //
        0x3F3B3733, 0, 0, 0, 0,                    //
        0x191A2A18, 0, 3, u(-2), u(-2),            //
        0x1C1D2B1E, 0, 9, u(-4), u(-5),            //
        0x56161724, 7, 0, 0x80000020, 0x80000020}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(setup(c.p, c.q, c.r, c.shading), c.want);
  }
}

TEST_F(TriangleSetup, FlatTopWithEqualUpperX_TakesTheLaterVertexAsTop) {
  // Both upper vertices at (4, 0): they are exchanged, so the start depth is the second one's.
  EXPECT_EQ(setup(V(4, 0, 10), V(4, 0, 20), V(8, 6, 30))[1], 20u * 32768u);
}

TEST_F(TriangleSetup, HugeCoordinates_SubtractAsWordsAndNeverOverflow) {
  // Vertices at the ends of the 32-bit range: differences wrap as the engine's registers would carry them.
  const Words w = setup(V(INT32_MIN, INT32_MIN), V(INT32_MAX, 0), V(0, INT32_MAX, 1e30f));
  ASSERT_EQ(w.size() % 5, 0u);
  EXPECT_EQ(w[15], 0x191A2A18u);
  EXPECT_EQ(w[17], uint32_t(INT32_MIN));
}

}  // namespace setup_test
}  // namespace vrek
