// The flight game's data set read through the game's own loaders: the files it needs and no others,
// reproducible; models whose planes, normals, windings, bounds and guns agree; explosion frames; terrain
// normals from the heights; the pictures as drawn; the sounds' lengths and levels.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "common/jmisc.h"
#include "formats/cvn_writer.h"
#include "platform/core/machine.h"
#include "platform/dos/test_folder.h"
#include "tools/datagen/data_test_support.h"
#include "tools/datagen/zeph.h"
#include "zephrin/r3obj.h"

namespace zeph_data_test {

using namespace datagen::testing;
using common::Vec4;
namespace zeph = datagen::zeph;

// The generated set as the game's C: (read only), the machine current while the test runs.
struct ZephrinData : ::testing::Test {
  pc::Machine m{pc::Config::headless().drive('C', (data_dir() / "zephrin").string(), "ro").cwd("C:\\")};
  // Declared after the machine, so it is built after it and torn down before it; the machine stays
  // current for the whole test body.
  pc::Machine::Scope scope{m};
};

// Each product is widened to double and w is ignored, so a point's w of 1 never enters the plane
// and winding tests.
double dot3(const Vec4& a, const Vec4& b) { return double(a.e[0]) * b.e[0] + double(a.e[1]) * b.e[1] + double(a.e[2]) * b.e[2]; }
Vec4 minus(const Vec4& a, const Vec4& b) { return {{a.e[0] - b.e[0], a.e[1] - b.e[1], a.e[2] - b.e[2], 0}}; }
// The right-handed cross product of the xyz parts with w 0; for example (1,0,0) x (0,1,0) gives
// (0,0,1).
Vec4 cross3(const Vec4& a, const Vec4& b) {
  return {{a.e[1] * b.e[2] - a.e[2] * b.e[1], a.e[2] * b.e[0] - a.e[0] * b.e[2], a.e[0] * b.e[1] - a.e[1] * b.e[0], 0}};
}

TEST(ZephrinDataSet, OnlyItsSetWritesItsFilesTheSameTwiceAndAsTheBuildsManifest) {
  pc::testing::TestFolder one, two;
  const std::string datagen = (build_dir() / "bin/datagen").string();
  // Both folders get the same command, and the folder is quoted for the shell; any non-zero exit
  // stops the test.
  for (const auto* f : {&one, &two})
    ASSERT_EQ(std::system((datagen + " --only zephrin --out '" + f->str() + "'").c_str()), 0);
  const auto files = tree(one.path());
  EXPECT_TRUE(files == tree(two.path()));
  std::map<std::string, int> kinds;
  // Files under zephrin/exps/ are counted by extension, so any extension other than the three
  // expected makes the maps differ.
  for (const auto& [name, bytes] : files)
    if (name.starts_with("zephrin/exps/")) ++kinds[name.substr(name.rfind('.'))];
  // The 3 .cvn files match kPictures and the 6 .raw files match kSounds.
  EXPECT_EQ(kinds, (std::map<std::string, int>{{".3ds", 129}, {".cvn", 3}, {".raw", 6}}));
  // The build's manifest lists the same files with the same hashes.
  std::string build_lines;
  const std::string manifest = read_file(data_dir() / "MANIFEST.sha256");
  // Each line is kept with its newline, so the kept lines concatenate to the same text as the
  // written manifest; substr(66) skips the 64 hex digits of the hash and the two characters before
  // the path.
  for (size_t at = 0, end; at < manifest.size(); at = end + 1) {
    end = manifest.find('\n', at);
    const std::string line = manifest.substr(at, end - at + 1);
    if (line.substr(66).starts_with("zephrin/")) build_lines += line;
  }
  // The written manifest must equal exactly those lines, in the same order.
  EXPECT_EQ(read_file(one.path() / "MANIFEST.sha256"), build_lines);
}

TEST_F(ZephrinData, ModelsHaveOutwardPlanesSymmetricBoundsHoldingTheGunsAndExplosionsOfLooseTriangles) {
  // The polygon range of each intact model; ying's nose point, 5 rings of 8 and tail point give 8
  // + 4*16 + 8 = 80 triangles, and yang's 3 rings of 16 give 16 + 2*32 + 16 = 96.
  const std::map<std::string, std::pair<int, int>> budget = {
      {"ying", {64, 96}}, {"yang", {96, 128}}, {"yung", {64, 96}}, {"shot", {8, 8}}};
  for (const char* set : zeph::kSets)
    for (int frame = 0; frame < zeph::kFrames; ++frame) {
      char name[32];
      // %.6s caps the set at six characters and %02d pads the frame, so set "ying" and frame 7
      // give "exps/ying07.exp".
      std::snprintf(name, sizeof name, "exps/%.6s%02d.exp", set, frame);
      SCOPED_TRACE(name);
      zephrin::R3Model model;
      zephrin::load_model(model, name);
      ASSERT_GE(model.vertex_count, 1);
      ASSERT_GE(model.normal_count, 1);
      ASSERT_GE(model.material_count, 1);
      // Corners 0 and 4 are taken as the low and high corners; exact negation holds because both
      // the intact and explosion models store min as -max.
      const Vec4 &lo = model.corners[0], &hi = model.corners[4];
      for (size_t a = 0; a < 3; ++a) EXPECT_EQ(lo.e[a], -hi.e[a]);
      for (const Vec4& corner : model.corners) EXPECT_EQ(corner.e[3], 1.0f);
      for (const Vec4& v : model.vertices) {
        EXPECT_EQ(v.e[3], 1.0f);
        // An exploded model's bounds are the largest absolute quantised coordinate, so a vertex
        // may sit exactly on them.
        for (size_t a = 0; a < 3; ++a) EXPECT_LE(std::abs(v.e[a]), hi.e[a]);
      }
      for (const Vec4& n : model.normals) {
        EXPECT_NEAR(std::sqrt(dot3(n, n)), 1.0, 1e-4);
        EXPECT_EQ(n.e[3], 0.0f);
      }
      for (const zephrin::R3Polygon& p : model.polygons) {
        for (int32_t i : p.vertex) ASSERT_TRUE(i >= 0 && i < model.vertex_count);
        for (int32_t i : p.corner_normal) ASSERT_TRUE(i >= 0 && i < model.normal_count);
        ASSERT_TRUE(p.face_normal >= 0 && p.face_normal < model.normal_count);
        ASSERT_TRUE(p.material >= 0 && p.material < model.material_count);
        const Vec4& n = model.normals[size_t(p.face_normal)];
        const Vec4 &a = model.vertices[size_t(p.vertex[0])], &b = model.vertices[size_t(p.vertex[1])],
                   &c = model.vertices[size_t(p.vertex[2])];
        // Every corner lies on the polygon's plane n.v + d = 0; d comes from the float normal and
        // the first vertex, and coordinates run to about 300, hence 1e-3.
        for (const Vec4* v : {&a, &b, &c}) EXPECT_NEAR(dot3(n, *v) + p.d, 0.0, 1e-3);
        // The winding agrees with the normal, and an intact model's normals point away from its inside.
        EXPECT_GT(dot3(cross3(minus(b, a), minus(c, a)), n), 0.0);
        if (frame == 0) {
          // A positive sum means the centroid lies on the normal's side, as body() winds every
          // face; explosion frames turn their triangles, so only frame 0 is checked.
          EXPECT_GT(dot3(n, a) + dot3(n, b) + dot3(n, c), 0.0);
        }
      }
      if (frame == 0) {
        const zeph::Vec3 half = zeph::half_extents(set);
        // Exact equality, as the intact model stores float(half[a]) as its max.
        for (size_t a = 0; a < 3; ++a) EXPECT_EQ(hi.e[a], float(half[a]));
        for (const zeph::Vec3& gun : zeph::gun_points(set))
          for (size_t a = 0; a < 3; ++a) EXPECT_LE(std::abs(gun[a]), hi.e[a]);
        EXPECT_GE(model.polygon_count, budget.at(set).first);
        EXPECT_LE(model.polygon_count, budget.at(set).second);
        EXPECT_EQ(model.material_count, std::string(set) == "shot" ? 1 : 2);
      } else {
        // Exploded triangles share nothing: three vertices and one normal each, and every corner
        // uses the face normal.
        EXPECT_EQ(model.vertex_count, 3 * model.polygon_count);
        EXPECT_EQ(model.normal_count, model.polygon_count);
        EXPECT_EQ(model.material_count, 1);
        for (const zephrin::R3Polygon& p : model.polygons)
          EXPECT_EQ(p.corner_normal, (std::array<int32_t, 3>{p.face_normal, p.face_normal, p.face_normal}));
      }
      if (std::string(set) == "shot") {
        EXPECT_EQ(model.material_count, 1);
        // With each channel at most 255, a sum of 765 holds only for pure white.
        EXPECT_EQ(model.materials[0].red + model.materials[0].green + model.materials[0].blue, 3 * 255);
      }
    }
}

TEST_F(ZephrinData, TerrainNormalsAreTheCrossProductsOfItsTrianglesPointingUp) {
  static zephrin::Terrain t;
  zephrin::load_terrain(t, "exps/surf.srf");
  // World x and z step 1000 a cell; & 31 wraps, so z = -1 reads row 31 and z = 32 reads row 0.
  auto corner = [&](int z, int x) {
    return Vec4{{float(x * 1000), float(t.cells[size_t(z & 31)][size_t(x & 31)].height), float(z * 1000), 1}};
  };
  auto unit = [](const Vec4& v) {
    const auto l = float(std::sqrt(dot3(v, v)));
    return Vec4{{v.e[0] / l, v.e[1] / l, v.e[2] / l, 0}};
  };
  for (int z = 0; z < 32; ++z)
    for (int x = 0; x < 32; ++x) {
      const zephrin::TerrainCell& c = t.cells[size_t(z)][size_t(x)];
      EXPECT_TRUE(c.height >= 0 && c.height <= 550);
      const Vec4 here = corner(z, x);
      // The edges are (0, dh, 1000) and (1000, dh', 0), so the cross product's y is 1000*1000
      // whatever the heights; n2 likewise, which is why y > 0 must hold.
      const Vec4 n1 = unit(cross3(minus(corner(z + 1, x), here), minus(corner(z, x + 1), here)));
      const Vec4 n2 = unit(cross3(minus(here, corner(z - 1, x)), minus(here, corner(z, x - 1))));
      for (size_t a = 0; a < 4; ++a) {
        // All four components are compared, including w, which unit() sets to 0.
        EXPECT_NEAR(c.n1.e[a], n1.e[a], 1e-5) << z << "," << x;
        EXPECT_NEAR(c.n2.e[a], n2.e[a], 1e-5) << z << "," << x;
      }
      EXPECT_GT(c.n1.e[1], 0.0f);
      EXPECT_GT(c.n2.e[1], 0.0f);
    }
  // The heights repeat every 32 cells: the step from the last row or column into the first is no larger
  // than the largest step between neighbours inside the grid.
  int inside_x = 0, inside_z = 0, seam_x = 0, seam_z = 0;
  auto h = [&](int z, int x) { return t.cells[size_t(z)][size_t(x)].height; };
  for (int i = 0; i < 32; ++i)
    for (int j = 1; j < 32; ++j) {
      // The largest step between neighbours along x and along z inside the grid.
      inside_x = std::max(inside_x, std::abs(h(i, j) - h(i, j - 1)));
      inside_z = std::max(inside_z, std::abs(h(j, i) - h(j - 1, i)));
    }
  for (int i = 0; i < 32; ++i) {
    // The steps across the wrap from column 31 to 0 and from row 31 to 0.
    seam_x = std::max(seam_x, std::abs(h(i, 0) - h(i, 31)));
    seam_z = std::max(seam_z, std::abs(h(0, i) - h(31, i)));
  }
  EXPECT_LE(seam_x, inside_x);
  EXPECT_LE(seam_z, inside_z);
}

TEST_F(ZephrinData, PicturesAreTheCanvasIn555AndTheSecondTitleIsTheCockpitOutsideTheViewport) {
  std::map<std::string, std::vector<uint16_t>> pixels;
  for (const char* name : zeph::kPictures) {
    SCOPED_TRACE(name);
    long size = 0;
    auto* bytes = static_cast<const uint8_t*>(common::load_file((std::string("exps/") + name + ".cvn").c_str(), &size));
    // An 8-byte header of two int32s (width, height), then 640*400 pixels of 2 bytes: 512008
    // bytes.
    ASSERT_EQ(size, 8 + 640 * 400 * 2);
    int32_t w = 0, h = 0;
    std::memcpy(&w, bytes, 4);
    std::memcpy(&h, bytes + 4, 4);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 400);
    std::vector<uint16_t>& p = pixels[name];
    p.resize(640 * 400);
    // The pixels are copied out, so the loaded buffer can be freed before comparing.
    std::memcpy(p.data(), bytes + 8, p.size() * 2);
    dos::free(const_cast<uint8_t*>(bytes));
    const datagen::Canvas drawn = zeph::picture(name);
    int differ = 0;
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 640; ++x) {
        // 555 keeps five bits a channel, so each drawn channel is compared masked to its top five
        // bits (0xB7 becomes 0xB0), and bit 15 must be clear.
        const datagen::Rgb want = drawn.at(x, y), got = cvn_writer::unpack555(p[size_t(y * 640 + x)]);
        differ += got.r != (want.r & 0xF8) || got.g != (want.g & 0xF8) || got.b != (want.b & 0xF8) ||
                  (p[size_t(y * 640 + x)] & 0x8000) != 0;
      }
    EXPECT_EQ(differ, 0);
  }
  int outside_differ = 0, inside_differ = 0;
  for (int y = 0; y < 400; ++y)
    for (int x = 0; x < 640; ++x) {
      // The viewport bounds count as inside at both ends.
      const bool inside = x >= zeph::kViewX0 && x <= zeph::kViewX1 && y >= zeph::kViewY0 && y <= zeph::kViewY1;
      const bool same = pixels["title2"][size_t(y * 640 + x)] == pixels["cockpit"][size_t(y * 640 + x)];
      (inside ? inside_differ : outside_differ) += !same;
      if (inside) {
        // Black packs to 0 in 555.
        EXPECT_EQ(pixels["cockpit"][size_t(y * 640 + x)], 0);  // the viewport is black
      }
    }
  EXPECT_EQ(outside_differ, 0);
  EXPECT_GT(inside_differ, 1000);  // the mission and the controls
}

// Lengths and peaks follow sound(): 86 * 4096 = 352256 = 32 beats of 11008 samples.
TEST_F(ZephrinData, SoundsHaveTheirLengthsPeaksAndTheMusicLoopsAtTheCentreLine) {
  const struct {
    const char* name;
    long bytes;
    int peak;
  } sounds[] = {{"laser1", 3000, 60}, {"laser2", 3600, 60}, {"hitlo", 6000, 60},
                {"hithi", 2600, 60},  {"exploson", 26666, 60}, {"tool", 86 * 4096, 40}};
  for (const auto& s : sounds) {
    SCOPED_TRACE(s.name);
    long size = 0;
    auto* bytes = static_cast<const uint8_t*>(common::load_file((std::string("exps/") + s.name + ".raw").c_str(), &size));
    ASSERT_EQ(size, s.bytes);
    int top = 0;
    // The largest distance of any sample from the 0x80 centre must be exactly the recipe's peak.
    for (long i = 0; i < size; ++i) top = std::max(top, std::abs(int(bytes[i]) - 0x80));
    EXPECT_EQ(top, s.peak);
    if (std::string(s.name) == "tool") {
      // The music starts at the centre line and ends within one step of it, since each note is
      // silent at both ends, so the loop joins without a click.
      EXPECT_EQ(bytes[0], 0x80);
      EXPECT_LE(std::abs(int(bytes[size - 1]) - 0x80), 1);
    }
    dos::free(const_cast<uint8_t*>(bytes));
  }
}

}  // namespace zeph_data_test
