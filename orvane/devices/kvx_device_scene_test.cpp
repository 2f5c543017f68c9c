// The KVX device under the library's own render path: a lit box rendered into a camera shows on the
// reference board's screen.
#include "orvane/devices/kvx_device_test_support.h"
#include "orvane/render.h"
#include "orvane/scene_test_support.h"

namespace orvane::kvx::testing {
namespace kvx_device_scene_test {

TEST_F(KvxDeviceTest, RenderedScene_ShowsItsBoxOverTheBackground) {
  ASSERT_EQ(open(640, 400, 16), 1);
  OvCamera* camera = OvCreateCamera(640, 400, nullptr);
  ASSERT_NE(camera, nullptr);
  OvSetCameraViewport(camera, 0, 0, 640, 400);
  OvSetCameraBackColor(camera, 0.0, 0.0, 0.5);
  OvScene* scene = OvCreateScene();
  OvSetMaterialColor(OvGetCurrentMaterial(), 1.0, 0.5, 0.0);
  OvSetMaterialSurface(OvGetCurrentMaterial(), 0.25, 0.75, 0.0);
  OvClump* box = orvane::testing::boxClump({-1, -1, -6}, {1, 1, -4});
  OvAddClumpToScene(scene, box);
  OvAddLightToScene(scene, OvCreateLight(OvLightDirectional, 0.0, 0.0, -1.0, 1.0));
  take();
  for (int frame = 0; frame < 2; ++frame) {
    OvBeginCameraUpdate(camera);
    OvClearCameraViewport(camera);
    OvRenderScene(scene);
    OvEndCameraUpdate(camera);
    OvShowCameraImage(camera, nullptr);
  }
  const pc::Frame f = machine->display().current();
  const uint32_t background = f.pixel(2, 2);
  EXPECT_EQ(background, 0x000084u);  // blue 0x80 in 5:5:5
  // The face towards the light at full strength: shade level 31, white whatever the colour.
  EXPECT_EQ(f.pixel(320, 200), 0xFFFFFFu);
  EXPECT_EQ(f.pixel(637, 397), background);
  bool triangles = false;
  for (const std::string& l : take()) triangles = triangles || l.rfind("Triangles", 0) == 0;
  EXPECT_TRUE(triangles);
  OvDestroyScene(scene);
  OvDestroyCamera(camera);
}

}  // namespace kvx_device_scene_test
}  // namespace orvane::kvx::testing
