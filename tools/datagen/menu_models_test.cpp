// The point stars and the two menu pointers drawn on the KVX card as the fighting game draws them: the stars
// alone through the camera 0.4 before them at the top of every match picture, the pointers in the menu scene
// with the light where the end of a match leaves it, behind them.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "orvane/devices/kvx_device.h"
#include "orvane/library_state.h"
#include "orvane/orvane.h"
#include "platform/core/machine.h"
#include "platform/dos/test_folder.h"
#include "tools/datagen/data_test_support.h"
#include "vrek/boards.h"

namespace menu_models_test {

using namespace datagen::testing;

struct MenuModels : ::testing::Test {
  pc::testing::TestFolder c;
  std::unique_ptr<pc::Machine> machine;
  std::unique_ptr<pc::Machine::Scope> scope;
  OvCamera* camera = nullptr;
  OvScene* scene = nullptr;
  OvLight* light = nullptr;

  void SetUp() override {
    orvane::resetState();
    machine = std::make_unique<pc::Machine>(
        pc::Config::headless().drive('C', c.str()).drive('D', (data_dir() / "dravik-cd").string(), "ro"));
    scope = std::make_unique<pc::Machine::Scope>(*machine);
    OvOpenOption options[] = {{OvOptionWidth, 640}, {OvOptionHeight, 400}, {OvOptionDepth, 16}};
    ASSERT_EQ(OvOpen("KVX", nullptr, 3, options), 1) << "error " << OvGetError();
    // The game's renderer: a screen-sized camera at (0, 0, 3) through the 1.0 x 0.75 window, a scene and its
    // point light.
    camera = OvCreateCamera(640, 400, nullptr);
    ASSERT_NE(camera, nullptr);
    OvSetCameraViewport(camera, 0, 0, 640, 400);
    OvSetCameraBackColor(camera, 0, 0, 0);
    menuCamera();
    OvSetCameraViewwindow(camera, 1.0, 0.75);
    scene = OvCreateScene();
    light = OvCreateLight(OvLightPoint, 0, 0, 3.0, 0.5);
    ASSERT_TRUE(scene && light);
    OvAddLightToScene(scene, light);
  }
  void TearDown() override {
    if (scene) OvDestroyScene(scene);
    if (camera) OvDestroyCamera(camera);
    OvClose();
    scope.reset();
    machine.reset();
    orvane::resetState();
  }
  void menuCamera() {
    OvSetCameraPosition(camera, 0, 0, 3);
    OvSetCameraLookAt(camera, 0, 0, -1);
    OvSetCameraLookUp(camera, 0, 1, 0);
  }
  static OvClump* read(const char* name) {
    OvClump* c = OvReadShape((std::string("D:\\OVX\\BLOOD\\") + name).c_str());
    EXPECT_NE(c, nullptr) << name << " error " << OvGetError();
    return c;
  }
  static void moveTo(OvClump* c, double x, double y, double z) {
    OvMatrix m;
    OvIdentityMatrix(&m);
    OvTranslateMatrix(&m, x, y, z, OvReplace);
    OvTransformClump(c, &m, OvReplace);
  }
  pc::Frame shown() {
    return machine->display().current();
  }
  // Pixels within r of (cx, cy) brighter than the black background, and their mean brightness (0..255).
  static std::pair<int, double> litAround(const pc::Frame& f, int cx, int cy, int r) {
    int n = 0;
    double sum = 0;
    for (int y = std::max(0, cy - r); y <= std::min(f.height - 1, cy + r); ++y)
      for (int x = std::max(0, cx - r); x <= std::min(f.width - 1, cx + r); ++x) {
        const uint32_t p = f.pixel(x, y);
        const int v = int((p >> 16 & 255) + (p >> 8 & 255) + (p & 255)) / 3;
        if (v > 16) ++n, sum += v;
      }
    return {n, n ? sum / n : 0.0};
  }
};

TEST_F(MenuModels, TheFourStarsStandClearlyInThePicturesTopCorners) {
  // The match's stars: Starry.ovx and three duplicates at (+-0.37, 0.27, 0) and (+-0.33, 0.27, 0).
  std::array<OvClump*, 4> stars{};
  stars[0] = read("Starry.ovx");
  ASSERT_NE(stars[0], nullptr);
  for (int i = 1; i < 4; ++i) stars[size_t(i)] = OvDuplicateClump(stars[0]);
  const double xs[4] = {0.37, 0.33, -0.33, -0.37};
  for (int i = 0; i < 4; ++i) moveTo(stars[size_t(i)], xs[i], 0.27, 0);
  // The frame: the scene (empty here) from the match camera, then each star alone from (0, 0, -0.4) looking
  // at +z, where +x is on the left of the picture.
  OvBeginCameraUpdate(camera);
  OvClearCameraViewport(camera);
  OvRenderScene(scene);
  OvSetCameraPosition(camera, 0, 0, -0.4);
  OvSetCameraLookAt(camera, 0, 0, 1);
  OvSetCameraLookUp(camera, 0, 1, 0);
  for (OvClump* s : stars) OvRenderClump(s);
  OvEndCameraUpdate(camera);
  OvShowCameraImage(camera, nullptr);
  const pc::Frame f = shown();
  // x = 320 - 320 x / 0.4, y = 200 - 200 (0.27 / 0.4) / 0.75; a star 0.012 across its points is 19 pixels.
  int total = 0;
  for (int i = 0; i < 4; ++i) {
    const int cx = int(320 - 320 * xs[i] / 0.4 + 0.5), cy = 20;
    const auto [n, brightness] = litAround(f, cx, cy, 13);
    EXPECT_GE(n, 60) << "star " << i << " at " << cx;
    EXPECT_GE(brightness, 180) << "star " << i << ": lit whatever the light";
    total += n;
  }
  EXPECT_EQ(litAround(f, 320, 200, 400).first, total) << "nothing but the stars";
  for (OvClump* s : stars) OvDestroyClump(s);
}

TEST_F(MenuModels, BothPointersAreLitWithTheLightBehindThemAsAMatchLeavesIt) {
  // After a match the light is at (0, 0, -3) with brightness 0.5: behind the menu models seen from (0, 0, 3).
  OvSetLightPosition(light, 0, 0, -3);
  OvSetLightBrightness(light, 0.5);
  OvClump* pointer = read("pointer.ovx");
  OvClump* happy = read("happy.ovx");
  ASSERT_TRUE(pointer && happy);
  // The menu's pointer moved to item 0; the selection pointer placed at index 0 of the top row, squashed flat
  // (a scale of 0.5, 0.5 and 0 after the translation) and painted green.
  moveTo(pointer, 0, 0, 0);
  OvMatrix m;
  OvIdentityMatrix(&m);
  OvTranslateMatrix(&m, -2.0, 1.8, 0, OvReplace);
  OvTransformClump(pointer, &m, OvPostconcat);
  OvIdentityMatrix(&m);
  OvTranslateMatrix(&m, -1.2, 2.0, 0, OvReplace);
  OvScaleMatrix(&m, 0.5, 0.5, 0, OvPostconcat);
  OvTransformClump(happy, &m, OvReplace);
  OvForAllPolygonsInClump(happy, [](OvPolygon* p) -> OvPolygon* {
    OvSetMaterialColor(&p->material, 0, 1, 0);
    return p;
  });
  OvAddClumpToScene(scene, pointer);
  OvAddClumpToScene(scene, happy);
  OvBeginCameraUpdate(camera);
  OvClearCameraViewport(camera);
  OvRenderScene(scene);
  OvEndCameraUpdate(camera);
  OvShowCameraImage(camera, nullptr);
  const pc::Frame f = shown();
  // Where each stands: its origin seen from (0, 0, 3), 320 pixels to 3 units across, 200 to 2.25 up.
  auto pixel = [](OvClump* c) {
    OvMatrix ltm;
    OvGetClumpLTM(c, &ltm);
    return std::pair<int, int>{int(320 + ltm.m[3][0] / 3 * 320 + 0.5), int(200 - ltm.m[3][1] / 2.25 * 200 + 0.5)};
  };
  const auto [px, py] = pixel(pointer);
  EXPECT_NEAR(px, 107, 1) << "the pointer before the first item";
  const auto [onPointer, pointerLight] = litAround(f, px, py, 12);
  EXPECT_GE(onPointer, 60);
  EXPECT_GE(pointerLight, 100);
  const uint32_t gold = f.pixel(px - 10, py);
  EXPECT_GT(gold >> 16 & 255, 200) << std::hex << gold << ": gold, as it is";
  EXPECT_LT(gold & 255, 80) << std::hex << gold;
  const auto [hx, hy] = pixel(happy);
  const auto [onHappy, happyLight] = litAround(f, hx, hy, 12);
  EXPECT_GE(onHappy, 100);
  EXPECT_GT(happyLight, 60);
  const uint32_t centre = f.pixel(hx, hy);
  EXPECT_GT(centre >> 8 & 255, 200) << std::hex << centre << ": green";
  EXPECT_LT(centre >> 16 & 255, 16) << std::hex << centre;
  // The light behind adds nothing and takes nothing: every vertex and face of both at the level that shows
  // the colour itself, which a squashed (singular) matrix turning into NaN on the way to the light would spoil.
  for (OvClump* c : {pointer, happy}) {
    if (OvGetClumpLightSampling(c) & OvVertexLit) {
      for (int i = 1; i <= OvGetClumpNumVertices(c); ++i) EXPECT_EQ(OvVertexAt(c->vertices, i)->shade >> 16, 24) << i;
    }
    if (OvGetClumpLightSampling(c) & OvFacet) {
      OvForAllPolygonsInClump(c, [](OvPolygon* p) -> OvPolygon* {
        EXPECT_EQ(p->facetShade & 31, 24);
        return p;
      });
    }
  }
  OvRemoveClumpFromScene(pointer);
  OvRemoveClumpFromScene(happy);
  OvDestroyClump(pointer);
  OvDestroyClump(happy);
}

}  // namespace menu_models_test
