// ov-scene: a probe of the scene library on the KVX card. It opens the library on the card at
// 640 x 400 x 16, builds the generated test scene and renders it for a few frames (the argument, 4 by
// default, at most 1000); the platform's captures keep the pictures.
#include <cstdlib>

#include "orvane/orvane.h"
#include "platform/core/machine.h"
#include "platform/dos/dos.h"
#include "tools/ov_scene/scene_builder.h"

namespace {

int ov_scene_main(int argc, char** argv) {
  int frames = 4;
  if (argc > 1) {
    char* end = nullptr;
    const long n = std::strtol(argv[1], &end, 10);
    if (*argv[1] == '\0' || *end != '\0' || n < 1 || n > 1000) {
      dos::printf("usage: ov-scene [FRAMES]   (1 to 1000 frames, 4 by default)\n");
      return 2;
    }
    frames = int(n);
  }
  const ov_scene::SceneDescription description = ov_scene::describeScene();
  OvOpenOption options[] = {{OvOptionWidth, description.width},
                            {OvOptionHeight, description.height},
                            {OvOptionDepth, 16}};
  if (!OvOpen("KVX", nullptr, 3, options)) {
    dos::printf("ov-scene: the library does not open on the KVX card (error %d)\n", int(OvGetError()));
    return 1;
  }
  const ov_scene::BuiltScene built = ov_scene::buildScene(description, "C:\\OVSCENE.BMP");
  if (!built.scene) {
    dos::printf("ov-scene: the scene cannot be built (error %d)\n", int(OvGetError()));
    OvClose();
    return 1;
  }
  size_t polygons = 0;
  for (const auto& s : description.shapes) polygons += s.polygons.size();
  for (int i = 0; i < frames; ++i) {
    OvBeginCameraUpdate(built.camera);
    OvClearCameraViewport(built.camera);
    OvRenderScene(built.scene);
    OvEndCameraUpdate(built.camera);
    OvShowCameraImage(built.camera, nullptr);
  }
  dos::printf("ov-scene: %d frames of %d objects, %d polygons, at %dx%dx16\n", frames,
              int(description.shapes.size()), int(polygons), int(description.width), int(description.height));
  OvClose();
  return 0;
}

}  // namespace

int main(int argc, char** argv) { return pc::host_main(argc, argv, ov_scene_main); }
