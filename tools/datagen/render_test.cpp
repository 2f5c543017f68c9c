// Snapshots of models into a canvas: where a model lands, which surface is in front, how the library's
// light shades it, and the card's shade levels.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <vector>

#include "orvane/test_machine.h"
#include "tools/datagen/render.h"

namespace render_test {

namespace render = datagen::render;
using datagen::Canvas;
using datagen::Rgb;

constexpr Rgb kBackground{1, 2, 3};

struct Render : orvane::testing::LibraryTest {
  std::optional<render::Session> session;
  void SetUp() override {
    LibraryTest::SetUp();
    session.emplace();
  }
  void TearDown() override {
    session.reset();
    LibraryTest::TearDown();
  }

  // A one-colour clump through the modelling calls: a block or a sphere at a place.
  static OvClump* solid(Rgb c, double x, double y, double z, double size, bool sphere = false) {
    OvClump* out = nullptr;
    EXPECT_EQ(OvClumpBegin(), 1);
    OvModelColor(c.r / 255.0, c.g / 255.0, c.b / 255.0);
    OvModelSurface(0.4, 0.6, 0.0);
    OvModelLightSampling(sphere ? OvVertexLit : OvFacet);
    OvTransformBegin();
    OvModelTranslate(x, y, z);
    if (sphere)
      OvModelSphere(size, 4);
    else
      OvModelBlock(size, size, size);
    OvTransformEnd();
    OvClumpEnd(&out);
    EXPECT_NE(out, nullptr);
    return out;
  }

  // The levels a colour takes on the card.
  static std::set<uint32_t> shadesOf(Rgb c) {
    std::set<uint32_t> out;
    for (int l = 0; l < 32; ++l) {
      const Rgb s = render::shade(c, l);
      out.insert(uint32_t(s.r) << 16 | uint32_t(s.g) << 8 | s.b);
    }
    return out;
  }
  static uint32_t word(Rgb c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; }
};

TEST_F(Render, ABlockCoversItsProjectedSquareInOneShadeAndLeavesTheRestOfTheCanvas) {
  // A 0.5 cube at the origin seen from (0, 0, 3) through the 1.0 x 0.75 window: its front face, 2.75 away,
  // covers the pixel centres of columns 29..34 (x = 32 +- 32 x 0.25 / 2.75) and rows 21..26, placed at the
  // rectangle's corner (10, 5) of a larger canvas.
  Canvas canvas(80, 60, kBackground);
  OvClump* block = solid({200, 40, 40}, 0, 0, 0, 0.5);
  OvClump* const clumps[] = {block};
  const int drawn = render::snapshot(canvas, {10, 5, 64, 48}, render::View{}, clumps);
  EXPECT_EQ(drawn, 36);
  const auto reds = shadesOf({200, 40, 40});
  const Rgb centre = canvas.at(10 + 32, 5 + 24);
  EXPECT_TRUE(reds.contains(word(centre))) << int(centre.r) << " " << int(centre.g) << " " << int(centre.b);
  EXPECT_GT(centre.r, centre.g);
  for (int y = 0; y < canvas.height(); ++y)
    for (int x = 0; x < canvas.width(); ++x) {
      const bool inside = x >= 10 + 29 && x <= 10 + 34 && y >= 5 + 21 && y <= 5 + 26;
      if (inside)
        EXPECT_EQ(canvas.at(x, y), centre) << x << "," << y;
      else
        EXPECT_EQ(canvas.at(x, y), kBackground) << x << "," << y;
    }
  // The model leaves the snapshot as it came, in the library's global scene, to be drawn again.
  EXPECT_EQ(OvGetClumpScene(block), OvGetGlobalScene());
  EXPECT_EQ(render::snapshot(canvas, {10, 5, 64, 48}, render::View{}, clumps), 36);
  OvDestroyClump(block);
}

TEST_F(Render, CrossingPlatesShowEachWhereItIsNearer) {
  // Two plates crossed like an X seen from above: the blue one nearer on the left, the green one on the
  // right. No order of whole models shows both; the depth buffer does, whichever comes first.
  for (bool blueFirst : {false, true}) {
    SCOPED_TRACE(blueFirst);
    Canvas canvas(64, 48, kBackground);
    auto plate = [](Rgb c, double degrees) {
      OvClump* out = nullptr;
      OvClumpBegin();
      OvModelColor(c.r / 255.0, c.g / 255.0, c.b / 255.0);
      OvModelSurface(0.5, 0.5, 0.0);
      OvTransformBegin();
      OvModelRotate(0, 1, 0, degrees);
      OvModelBlock(1.2, 0.6, 0.02);
      OvTransformEnd();
      OvClumpEnd(&out);
      return out;
    };
    OvClump* blue = plate({40, 40, 200}, 45);
    OvClump* green = plate({40, 200, 40}, -45);
    ASSERT_TRUE(blue && green);
    const std::vector<OvClump*> clumps = blueFirst ? std::vector<OvClump*>{blue, green} : std::vector<OvClump*>{green, blue};
    render::snapshot(canvas, {0, 0, 64, 48}, render::View{}, clumps);
    const Rgb left = canvas.at(32 - 3, 24), right = canvas.at(32 + 3, 24);
    EXPECT_TRUE(shadesOf({40, 40, 200}).contains(word(left))) << int(left.r) << " " << int(left.g) << " " << int(left.b);
    EXPECT_TRUE(shadesOf({40, 200, 40}).contains(word(right))) << int(right.r) << " " << int(right.g) << " " << int(right.b);
    OvDestroyClump(blue);
    OvDestroyClump(green);
  }
}

TEST_F(Render, TheLightShadesTheSideThatFacesIt) {
  // A sphere lit from its right (+x shows on the right from this camera) is lighter there than on its left,
  // every pixel a level of its one colour.
  Canvas canvas(64, 48, kBackground);
  OvClump* ball = solid({180, 180, 60}, 0, 0, 0, 0.5, true);
  OvClump* const clumps[] = {ball};
  render::View view;
  view.light = {4, 0, 0.5};
  view.brightness = 1.0;
  ASSERT_GT(render::snapshot(canvas, {0, 0, 64, 48}, view, clumps), 0);
  const Rgb right = canvas.at(32 + 4, 24), left = canvas.at(32 - 5, 24);  // 13 pixels across
  EXPECT_GT(right.r + right.g + right.b, left.r + left.g + left.b + 30);
  // Gouraud colours lie between levels of the one colour: red and green stay equal, blue below them.
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const Rgb p = canvas.at(x, y);
      if (p == kBackground) continue;
      EXPECT_GE(p.r + 1, p.b) << x << "," << y;
      EXPECT_LE(std::abs(int(p.r) - int(p.g)), 1) << x << "," << y;
    }
  OvDestroyClump(ball);
}

// Views along every axis, straight down and up among them: the camera looks where it is told, with the
// up vector's side of the scene at the top. A red block lies towards -z, a green one towards +z.
TEST_F(Render, ViewsAlongAnyAxisLookWhereToldWithTheUpVectorAtTheTop) {
  struct Row {
    const char* what;
    OvVector position, lookAt, lookUp;
    bool redOnTop;
  };
  const Row rows[] = {
      {"straight down, -z up", {0, 3, 0}, {0, -1, 0}, {0, 0, -1}, true},
      {"straight down, +z up", {0, 3, 0}, {0, -1, 0}, {0, 0, 1}, false},
      {"straight up, -z up", {0, -3, 0}, {0, 1, 0}, {0, 0, -1}, true},
      {"from +x, +z up", {3, 0, 0}, {-1, 0, 0}, {0, 0, 1}, false},
      {"from -x, -z up", {-3, 0, 0}, {1, 0, 0}, {0, 0, -1}, true},
  };
  OvClump* red = solid({200, 40, 40}, 0, 0, -0.8, 0.4);
  OvClump* green = solid({40, 200, 40}, 0, 0, 0.8, 0.4);
  OvClump* const clumps[] = {red, green};
  const auto reds = shadesOf({200, 40, 40}), greens = shadesOf({40, 200, 40});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Canvas canvas(64, 48, kBackground);
    render::View view;
    view.position = row.position;
    view.lookAt = row.lookAt;
    view.lookUp = row.lookUp;
    view.light = row.position;
    EXPECT_GT(render::snapshot(canvas, {0, 0, 64, 48}, view, clumps), 0);
    // The mean row of each colour's pixels.
    double redRows = 0, greenRows = 0;
    int redCount = 0, greenCount = 0;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x) {
        const uint32_t w = word(canvas.at(x, y));
        if (reds.contains(w)) redRows += y, ++redCount;
        if (greens.contains(w)) greenRows += y, ++greenCount;
      }
    ASSERT_GT(redCount, 0);
    ASSERT_GT(greenCount, 0);
    EXPECT_EQ(redRows / redCount < 24, row.redOnTop) << redRows / redCount;
    EXPECT_EQ(greenRows / greenCount < 24, !row.redOnTop) << greenRows / greenCount;
  }
  OvDestroyClump(red);
  OvDestroyClump(green);
}

TEST(RenderShade, LevelsDarkenUpTo23AndLightenFrom24AsTheCardDoes) {
  const Rgb c{200, 100, 16};
  EXPECT_EQ(render::shade(c, 24), (Rgb{200, 96, 16})) << "level 24 is the colour in five bits a channel";
  EXPECT_EQ(render::shade(c, 31), (Rgb{248, 248, 248}));
  EXPECT_EQ(render::shade(c, 0), (Rgb{4, 4, 4}));
  EXPECT_EQ(render::shade(c, 23), (Rgb{204, 100, 20}));
  EXPECT_EQ(render::shade(c, 99), render::shade(c, 31)) << "out-of-range levels are clamped";
}

TEST(RenderSession, ASnapshotNeedsAnOpenSession) {
  Canvas canvas(8, 8);
  EXPECT_THROW(render::snapshot(canvas, {0, 0, 8, 8}, render::View{}, {}), render::RenderError);
}

}  // namespace render_test
