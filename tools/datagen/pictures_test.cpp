// The pictures as the games show them: each read by the scene library on the KVX card, shown as the
// camera's backdrop and compared with the picture in the file, in the card's 5:5:5 colours; and the arenas'
// panoramas wrap.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "orvane/devices/kvx_device.h"
#include "orvane/library_state.h"
#include "orvane/orvane.h"
#include "platform/core/machine.h"
#include "platform/core/png.h"
#include "platform/dos/capture.h"
#include "platform/dos/test_folder.h"
#include "platform/kvx/kvx_card.h"
#include "tools/datagen/data_test_support.h"
#include "tools/datagen/fighter_pictures.h"
#include "vrek/boards.h"

namespace pictures_test {

using namespace datagen::testing;
namespace fp = datagen::fighter_pictures;

// A PNG file read back as a frame; empty when it cannot be read.
pc::Frame readPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  image.format = PNG_FORMAT_RGB;
  pc::Frame f;
  f.width = int(image.width);
  f.height = int(image.height);
  f.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, f.rgb.data(), 0, nullptr)) return {};
  return f;
}

struct ShownPictures : ::testing::Test {
  pc::testing::TestFolder c, captures;
  std::unique_ptr<pc::Machine> machine;
  std::unique_ptr<pc::Machine::Scope> scope;
  pc::kvx::KvxCard* card = nullptr;

  void SetUp() override {
    orvane::resetState();
    // Named captures only: the test asks for each picture by name.
    machine = std::make_unique<pc::Machine>(pc::Config::headless()
                                                .set("capture.frames", "script")
                                                .drive('C', c.str())
                                                .drive('D', (data_dir() / "dravik-cd").string(), "ro")
                                                .drive('E', (data_dir() / "dravik2").string(), "ro"));
    scope = std::make_unique<pc::Machine::Scope>(*machine);
    for (const auto& k : machine->cards())
      if (auto* p = dynamic_cast<pc::kvx::KvxCard*>(k.get())) card = p;
    ASSERT_NE(card, nullptr);
    // Named captures go to PNG files, as a frontend writes them.
    machine->capture().set_sink([this](const std::string& file, const pc::Frame& frame) {
      EXPECT_TRUE(pc::write_png((captures.path() / file).string(), frame)) << file;
    });
    OvOpenOption options[] = {{OvOptionWidth, 640}, {OvOptionHeight, 400}, {OvOptionDepth, 16}};
    ASSERT_EQ(OvOpen("KVX", nullptr, 3, options), 1);
  }
  void TearDown() override {
    OvClose();
    scope.reset();
    machine.reset();
    orvane::resetState();
  }

  // The picture read with the games' flags, shown as the backdrop of a whole-screen camera and captured as a
  // PNG; every pixel of it in the capture has the canvas's colour in 5 bits a channel.
  void expectShown(const std::string& path, int32_t flags, const datagen::Canvas& canvas, const std::string& name) {
    SCOPED_TRACE(name);
    OvRaster* r = OvReadRaster(path.c_str(), flags);
    ASSERT_NE(r, nullptr) << OvGetError();
    EXPECT_EQ(r->width, canvas.width());
    EXPECT_EQ(r->height, canvas.height());
    EXPECT_EQ(r->width % 2, 0);
    OvCamera* camera = OvCreateCamera(640, 400, nullptr);
    ASSERT_NE(camera, nullptr);
    OvSetCameraViewport(camera, 0, 0, 640, 400);
    OvSetCameraBackColor(camera, 0, 0, 0);
    OvSetCameraBackdrop(camera, r);
    OvSetCameraBackdropViewport(camera, 0, 0, canvas.width(), canvas.height());
    OvBeginCameraUpdate(camera);
    OvClearCameraViewport(camera);
    OvEndCameraUpdate(camera);
    OvShowCameraImage(camera, nullptr);
    machine->capture().capture(name);
    const pc::Frame frame = readPng((captures.path() / (name + ".png")).string());
    ASSERT_EQ(frame.width, 640);
    ASSERT_EQ(frame.height, 400);
    int wrong = 0;
    for (int y = 0; y < canvas.height(); ++y)
      for (int x = 0; x < canvas.width(); ++x) {
        const datagen::Rgb want = canvas.at(x, y);
        const uint32_t got = frame.pixel(x, y);
        const bool same = (got >> 19 & 31) == uint32_t(want.r >> 3) && (got >> 11 & 31) == uint32_t(want.g >> 3) &&
                          (got >> 3 & 31) == uint32_t(want.b >> 3);
        if (!same && ++wrong <= 5)
          ADD_FAILURE() << "(" << x << ", " << y << ") shows " << std::hex << got << ", drawn " << int(want.r) << " "
                        << int(want.g) << " " << int(want.b);
      }
    EXPECT_EQ(wrong, 0);
    OvSetCameraBackdrop(camera, nullptr);
    OvDestroyCamera(camera);
    OvDestroyRaster(r);
  }
};

TEST_F(ShownPictures, EveryPictureOfBothGamesShowsAsDrawn) {
  // The fighting game reads its pictures with flags 18 and its arenas with 17; the self-running build
  // its slides with 8, which a 16-bit screen does not keep.
  // The arenas are drawn here again; the pictures with fighters in them are renders, taken from the files.
  const fs::path cd = data_dir() / "dravik-cd/bmp", two = data_dir() / "dravik2/bmp";
  for (const char* stem : fp::kPictures)
    expectShown(std::string("D:\\BMP\\") + stem + ".bmp", 18, read_bmp24(cd / (std::string(stem) + ".bmp")), stem);
  for (char l : {'a', 's', 'b', 'h'})
    expectShown(std::string("D:\\BMP\\") + l + "back.bmp", 17, fp::arena_backdrop(l, fp::kArenaWidth),
                std::string(1, l) + "back");
  for (const char* stem : fp::kSlides)
    expectShown(std::string("E:\\BMP\\") + stem + ".bmp", 8, read_bmp24(two / (std::string(stem) + ".bmp")),
                std::string("dravik2-") + stem);
  expectShown("E:\\BMP\\bback.bmp", 17, fp::arena_backdrop('b', fp::kPictureWidth), "dravik2-bback");
}

// The mean difference of two columns of a picture, over every row and channel.
double columnDistance(const datagen::Canvas& c, int x0, int x1) {
  double sum = 0;
  for (int y = 0; y < c.height(); ++y) {
    const datagen::Rgb a = c.at(x0, y), b = c.at(x1, y);
    sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
  }
  return sum / (3.0 * c.height());
}

TEST(ArenaBackdrops, TheLastColumnMeetsTheFirstAsNeighboursDo) {
  for (char l : {'a', 's', 'b', 'h'})
    for (int width : {fp::kArenaWidth, fp::kPictureWidth}) {
      const datagen::Canvas c = fp::arena_backdrop(l, width);
      std::vector<double> neighbours;
      for (int x = 0; x + 1 < width; ++x) neighbours.push_back(columnDistance(c, x, x + 1));
      std::sort(neighbours.begin(), neighbours.end());
      const double seam = columnDistance(c, width - 1, 0);
      // Within what 95 % of the neighbour pairs stay under (edges of shapes make the rest): a shape cut at
      // the seam, or a sky that does not close, would stand far above.
      EXPECT_LE(seam, neighbours[neighbours.size() * 95 / 100]) << l << " " << width;
    }
}

}  // namespace pictures_test
