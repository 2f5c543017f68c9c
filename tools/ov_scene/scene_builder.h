// A generated test scene for the scene library: a grid of lit boxes and spheres in front of a camera,
// some translucent, two of them interpenetrating (a group the renderer draws with the depth buffer),
// with a backdrop picture. The description is plain data, so an independent renderer can draw the
// same scene; the builder makes it with the library's calls.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "orvane/orvane.h"
#include "formats/image_writer.h"
#include "testing/scene_description.h"

namespace ov_scene {

// The scene: a grid of 6 by 4 objects (about four thousand polygons), alternately spheres lit per
// vertex and subdivided boxes lit per facet, some of them translucent in each of the three stipple
// classes, and one cell holding a box and a sphere that pass through each other.
SceneDescription describeScene();

// What the builder made; the library owns every record (the library's close frees them).
struct BuiltScene {
  OvScene* scene = nullptr;
  OvCamera* camera = nullptr;
  OvRaster* backdrop = nullptr;
  std::vector<OvClump*> clumps;
};

// Builds the described scene with the library's calls; the library must be open on its device. The
// backdrop goes through a BMP file written to `backdropPath` and read back by the library. On failure
// the scene is null.
BuiltScene buildScene(const SceneDescription& description, const char* backdropPath);

}  // namespace ov_scene
