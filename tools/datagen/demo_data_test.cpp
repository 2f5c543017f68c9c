// The demonstrations' set as the programs read it: each target model one clump of the size and counts it
// was built with, the texture image of two frames, the program markers and the card's setup file.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "orvane/test_machine.h"
#include "tools/datagen/data_test_support.h"
#include "tools/datagen/demo_models.h"

namespace demo_data_test {

using namespace datagen::testing;

struct DemoData : orvane::testing::LibraryTest {
  void SetUp() override {
    copy_tree(data_dir() / "demos", folder.path());
    LibraryTest::SetUp();
    ASSERT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1);
    ASSERT_EQ(OvSetShapePath("C:\\;C:\\TEXTURES", 1), 1);
  }
};

TEST_F(DemoData, EveryTargetIsOneClumpOfItsCountsAboutFiveUnitsRoundItsOrigin) {
  struct Expected {
    const char* stem;
    int32_t polygons, vertices;
  };
  // Blocks of 6 quads, tubes of one quad a segment, spheres of 8 d^2 triangles.
  const Expected expected[] = {{"banana", 40, 80}, {"ball", 128, 66}, {"c", 42, 56},     {"table", 30, 40},
                               {"slab", 6, 8},     {"torus", 96, 96}, {"lampshad", 16, 32}, {"dummy", 62, 74}};
  ASSERT_EQ(std::size(expected), datagen::demo_models::kTargets.size());
  for (const Expected& e : expected) {
    OvClump* c = OvReadShape((std::string(e.stem) + ".ovx").c_str());
    ASSERT_NE(c, nullptr) << e.stem << " " << OvGetError();
    EXPECT_EQ(OvGetClumpNumChildren(c), 0) << e.stem;
    EXPECT_EQ(OvGetClumpNumPolygons(c), e.polygons) << e.stem;
    EXPECT_EQ(OvGetClumpNumVertices(c), e.vertices) << e.stem;
    double radius = 0;
    double low[3] = {1e9, 1e9, 1e9}, high[3] = {-1e9, -1e9, -1e9};
    for (int32_t i = 1; i <= OvGetClumpNumVertices(c); ++i) {
      const OvVertex* v = OvVertexAt(c->vertices, i);
      const double p[3] = {v->x, v->y, v->z};
      radius = std::max(radius, std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]));
      for (int k = 0; k < 3; ++k) low[k] = std::min(low[k], p[k]), high[k] = std::max(high[k], p[k]);
    }
    EXPECT_GT(radius, 4.0) << e.stem;
    EXPECT_LT(radius, 6.0) << e.stem;
    // Centred: the box reaches about as far either way on every axis.
    for (int k = 0; k < 3; ++k) EXPECT_LT(std::abs(high[k] + low[k]), 2.5) << e.stem << " axis " << k;
    OvDestroyClump(c);
  }
}

TEST_F(DemoData, TheTextureImageIsTwoFramesOfAWhiteDigitOnRedAndOnBlue) {
  OvRaster* r = OvReadRaster("TEXTURES\\frames.bmp", 0);
  ASSERT_NE(r, nullptr) << OvGetError();
  EXPECT_EQ(r->width, 128);
  EXPECT_EQ(r->height, 256);
  OvDestroyRaster(r);
  const image_writer::Image im = datagen::demo_models::frames_image();
  EXPECT_EQ(im.bits, 8);
  const image_writer::Rgb white{255, 255, 255};
  int digit[2] = {0, 0};
  for (int frame = 0; frame < 2; ++frame) {
    for (int y = 0; y < 128; ++y)
      for (int x = 0; x < 128; ++x) digit[frame] += im.at(x, 128 * frame + y) == white;
    EXPECT_EQ(im.at(2, 128 * frame + 2).r > im.at(2, 128 * frame + 2).b, frame == 0) << frame;
    EXPECT_GT(digit[frame], 500) << frame;
  }
  EXPECT_NE(digit[0], digit[1]);  // a "1" and a "2"
}

TEST(DemoDataFiles, MarkersNameTheirProgramsAndTheSetupFileIsTheCardsOwn) {
  for (const char* name : {"tolvar", "nubrel", "pellam", "varnel"})
    EXPECT_EQ(read_file(data_dir() / "demos" / (std::string(name) + ".exe")), "KVXPROG " + std::string(name) + "\r\n");
  EXPECT_EQ(read_file(data_dir() / "demos" / "kvx.inf"), read_file(data_dir() / "mordane-disk" / "kvx.inf"));
}

}  // namespace demo_data_test
