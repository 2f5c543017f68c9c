// The knights as the knight demonstration reads them: both models carry the 20 tagged parts of one rig
// under an untagged root; the script loads through the demonstration's own loader with 86 keyframes a
// part equal to the generated poses; the library's matrices put the sword where the poses' checks found
// it; the castle panoramas have their sizes and tile across their width.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "demos/tolvar/tolvar.h"
#include "orvane/test_machine.h"
#include "tools/datagen/data_test_support.h"
#include "tools/datagen/knight_data.h"

namespace knight_data_test {

using namespace datagen::testing;
namespace kn = datagen::knights;

struct KnightData : orvane::testing::LibraryTest {
  void SetUp() override {
    copy_tree(data_dir() / "demos", folder.path());
    LibraryTest::SetUp();
    tolvar::reset_demo();
    ASSERT_EQ(OvOpen("NullDevice", nullptr, 0, nullptr), 1);
    ASSERT_EQ(OvSetShapePath("C:\\;C:\\TEXTURES;C:\\SCRIPTS", 1), 1);
  }
  void TearDown() override {
    tolvar::reset_demo();
    LibraryTest::TearDown();
  }
};

OvClump* countTagged(OvClump* c, void* count) {
  if (OvGetClumpTag(c) > 0) ++*static_cast<int*>(count);
  return c;
}

TEST_F(KnightData, BothKnightsLoadTheScriptWith86KeyframesAPartEqualToTheGeneratedPoses) {
  const std::vector<move_frames::Frame> script = kn::script();
  ASSERT_EQ(script.size(), 86u) << "frames 0 to 85";
  for (const char* file : {"knight1.ovx", "knight2.ovx"}) {
    OvClump* k = OvReadShape(file);
    ASSERT_NE(k, nullptr) << file << " " << OvGetError();
    EXPECT_EQ(OvGetClumpTag(k), 0);
    EXPECT_EQ(OvGetClumpNumPolygons(k), 0) << "the root holds the placement only";
    int tagged = 0;
    OvForAllClumpsInHierarchyPointer(k, countTagged, &tagged);
    EXPECT_EQ(tagged, kn::kParts) << file;
    ASSERT_EQ(tolvar::LoadKnightScript(k, "SCRIPTS\\knight.ovv"), 1) << file;
    for (int32_t tag = 1; tag <= kn::kParts; ++tag) {
      OvClump* part = OvFindTaggedClump(k, tag);
      ASSERT_NE(part, nullptr) << tag;
      const tolvar::KeyframeList* list = tolvar::keyframes_of(part);
      ASSERT_NE(list, nullptr) << tag;
      ASSERT_EQ(list->size(), 86u) << tag;
      for (int f = 0; f < kn::kFrames; ++f) {
        const move_frames::Record& r = script[size_t(f)].records[size_t(tag - 1)];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j)
            ASSERT_NEAR(OvGetMatrixElement(&(*list)[size_t(f)], i, j), r.rotation[size_t(3 * i + j)], 1e-5) << tag << " " << f;
        for (int j = 0; j < 3; ++j)
          ASSERT_NEAR(OvGetMatrixElement(&(*list)[size_t(f)], 3, j), r.translation[size_t(j)], 1e-5) << tag << " " << f;
      }
      // The model holds frame 0.
      OvMatrix m;
      OvGetClumpMatrix(part, &m);
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(OvGetMatrixElement(&m, i, j), OvGetMatrixElement(&list->front(), i, j), 1e-4);
    }
    tolvar::demo().lists.clear();
    OvDestroyClump(k);
  }
}

TEST_F(KnightData, TheLibrarysMatricesHoldTheSwordAndSolesWhereThePosesChecksFoundThem) {
  EXPECT_NO_THROW(kn::check());
  OvClump* k = OvReadShape("knight1.ovx");
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(tolvar::LoadKnightScript(k, "SCRIPTS\\knight.ovv"), 1);
  for (int f : {0, 13, 22, 49, 80}) {
    for (int32_t tag = 1; tag <= kn::kParts; ++tag) {
      OvClump* part = OvFindTaggedClump(k, tag);
      OvTransformClump(part, &(*tolvar::keyframes_of(part))[size_t(f)], OvReplace);
    }
    const kn::Posed pose = kn::frame(f);
    auto world = [&](int32_t tag, OvVector p) {
      OvMatrix ltm;
      OvGetClumpLTM(OvFindTaggedClump(k, tag), &ltm);
      OvTransformPoint(&p, &ltm);
      return p;
    };
    const kn::Vec tip = kn::sword_tip(pose);
    const OvVector seen = world(14, {0, -0.45f, 0});
    EXPECT_NEAR(seen.x, tip.x, 1e-4) << f;
    EXPECT_NEAR(seen.y, tip.y, 1e-4) << f;
    EXPECT_NEAR(seen.z, tip.z, 1e-4) << f;
    // The left sole's back corner stands on the floor at -0.90.
    const OvVector sole = world(13, {0.04f, -0.04f, -0.04f});
    EXPECT_NEAR(sole.y, -0.90, 0.003) << f;
    // The eye is the head's origin.
    const OvVector eye = world(7, {0, 0, 0});
    EXPECT_NEAR(eye.z, pose.pivot[7].z, 1e-4) << f;
  }
  // The eye sits 0.07 in front of the helmet's centre: the head's vertices (the helmet sphere) centre
  // that far from the head's own origin.
  {
    OvClump* head = OvFindTaggedClump(k, 7);
    const int32_t n = OvGetClumpNumVertices(head);
    ASSERT_GT(n, 0);
    double c[3] = {0, 0, 0};
    for (int32_t v = 1; v <= n; ++v) {
      const OvVertex* q = OvVertexAt(head->vertices, v);
      c[0] += q->x / n, c[1] += q->y / n, c[2] += q->z / n;
    }
    EXPECT_NEAR(std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]), 0.07, 0.002);
  }
  // The guard's blade is raised 65 degrees, its tip 0.45 ahead of the body axis.
  const kn::Vec d = kn::blade_direction(kn::frame(0));
  EXPECT_NEAR(std::asin(d.y) * 180 / M_PI, 65, 3);
  EXPECT_NEAR(kn::sword_tip(kn::frame(0)).z - 0.85, 0.45, 0.05);
  tolvar::demo().lists.clear();
  OvDestroyClump(k);
}

// The eye is the head's origin at (0, -0.03, 0.92) at rest, looking along the head's -y with its +z up;
// the placed knights face each other across the plane z = 1.3 of their model space. The sword's tip shows
// in the eye camera's window (0.4 to the side, 0.235 up or down at depth 1) in the strike (frames 12-14)
// and the parry (48-50), and the strike's blade crosses the middle within 0.03 of the centre line.
TEST_F(KnightData, TheEyeSitsOnTheHeadAndSeesTheBladeInItsWindow) {
  OvClump* k = OvReadShape("knight1.ovx");
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(tolvar::LoadKnightScript(k, "SCRIPTS\\knight.ovv"), 1);
  auto world = [&](int32_t tag, OvVector p) {
    OvMatrix ltm;
    OvGetClumpLTM(OvFindTaggedClump(k, tag), &ltm);
    OvTransformPoint(&p, &ltm);
    return kn::Vec{p.x, p.y, p.z};
  };
  auto pose = [&](int f) {
    for (int32_t tag = 1; tag <= kn::kParts; ++tag) {
      OvClump* part = OvFindTaggedClump(k, tag);
      OvTransformClump(part, &(*tolvar::keyframes_of(part))[size_t(f)], OvReplace);
    }
  };
  auto minus = [](kn::Vec a, kn::Vec b) { return kn::Vec{a.x - b.x, a.y - b.y, a.z - b.z}; };
  auto dot = [](kn::Vec a, kn::Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  // The guard moves neither the pelvis' nor the torso's nor the head's angle: the eye keeps its place
  // over the pelvis, (0, -0.03 + 0.42, 0.92 - 0.85), and the head its frame.
  pose(0);
  const kn::Vec eye = world(7, {0, 0, 0}), over = minus(eye, world(1, {0, 0, 0}));
  EXPECT_NEAR(over.x, 0, 1e-4);
  EXPECT_NEAR(over.y, 0.39, 1e-4);
  EXPECT_NEAR(over.z, 0.07, 1e-4);
  const kn::Vec back = minus(world(7, {0, 1, 0}), eye), up = minus(world(7, {0, 0, 1}), eye);
  EXPECT_NEAR(back.z, -1, 1e-4) << "local -y looks along the model's +z";
  EXPECT_NEAR(up.y, 1, 1e-4) << "local +z is up";

  for (int f : {12, 13, 14, 48, 49, 50}) {
    pose(f);
    const kn::Vec e = world(7, {0, 0, 0}), tip = world(14, {0, -0.45f, 0});
    const kn::Vec right = minus(world(7, {1, 0, 0}), e), ahead = minus(e, world(7, {0, 1, 0})),
                  above = minus(world(7, {0, 0, 1}), e), d = minus(tip, e);
    const double depth = dot(d, ahead);
    ASSERT_GT(depth, 0) << f;
    EXPECT_LE(std::abs(dot(d, right) / depth), 0.4) << f;
    EXPECT_LE(std::abs(dot(d, above) / depth), 0.235) << f;
    if (f <= 14) {
      const kn::Vec from = world(14, {0, -0.05f, 0});
      ASSERT_LT(from.z, 1.3) << f;
      ASSERT_GT(tip.z, 1.3) << f;
      const double s = (1.3 - from.z) / (tip.z - from.z);
      EXPECT_LE(std::abs(from.x + s * (tip.x - from.x)), 0.03) << f;
    }
  }
  tolvar::demo().lists.clear();
  OvDestroyClump(k);

  // The generator's own window test, on points placed in the eye's frame of a strike pose.
  const kn::Posed p = kn::frame(13);
  const kn::Axes& a = p.axes[7];
  const struct {
    double right, up, depth;
    bool inside;
  } cases[] = {{0.398, 0, 1, true},   {0.402, 0, 1, false}, {-0.402, 0, 1, false}, {0, 0.233, 1, true},
               {0, 0.237, 1, false}, {0, -0.237, 1, false}, {0.3, 0.2, 2, true},   {0, 0, -1, false}};
  for (const auto& c : cases) {
    const kn::Vec at{p.pivot[7].x + c.right * a[0][0] - c.depth * a[0][1] + c.up * a[0][2],
                     p.pivot[7].y + c.right * a[1][0] - c.depth * a[1][1] + c.up * a[1][2],
                     p.pivot[7].z + c.right * a[2][0] - c.depth * a[2][1] + c.up * a[2][2]};
    EXPECT_EQ(kn::in_eye_window(p, at), c.inside) << c.right << " " << c.up << " " << c.depth;
  }
}

TEST_F(KnightData, TheCastlePanoramasHaveTheirSizesAndTileAcrossTheirWidth) {
  for (const auto& [file, w, h] : {std::tuple{"castles.bmp", 640, 480}, std::tuple{"castleb.bmp", 800, 640}}) {
    OvRaster* r = OvReadRaster(file, 0);
    ASSERT_NE(r, nullptr) << file << " " << OvGetError();
    EXPECT_EQ(r->width, w);
    EXPECT_EQ(r->height, h);
    OvDestroyRaster(r);
    const datagen::Canvas c = read_bmp24(data_dir() / "demos" / "textures" / file);
    ASSERT_EQ(c.width(), w);
    // The last column runs into the first as any column into the next.
    auto step = [&](int x0, int x1) {
      double sum = 0;
      for (int y = 0; y < h; ++y) {
        const image_writer::Rgb a = c.at(x0, y), b = c.at(x1, y);
        sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
      }
      return sum / h;
    };
    double typical = 0;
    for (int x = 1; x < w; ++x) typical = std::max(typical, step(x - 1, x));
    EXPECT_LE(step(w - 1, 0), typical) << file;
    // Sky above the horizon at 55 %, ground below.
    EXPECT_GT(c.at(w / 3, 2).b, c.at(w / 3, 2).r) << file;
    EXPECT_LT(c.at(w / 3, h - 2).b, c.at(w / 3, h - 2).r) << file;
    // The courtyard's earth tones (red over blue, darker than the stone above) start on the row at 55 %
    // and fill every row below it, in a column between two towers.
    auto earth = [&](int y) {
      const image_writer::Rgb p = c.at(w / 6, y);
      return p.r > p.b && p.r < 130;
    };
    const int horizon = h * 55 / 100;
    EXPECT_FALSE(earth(horizon - 1)) << file;
    for (int y = horizon; y < h; ++y) ASSERT_TRUE(earth(y)) << file << " row " << y;
  }
}

}  // namespace knight_data_test
