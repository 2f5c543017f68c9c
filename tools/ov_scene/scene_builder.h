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

namespace ov_scene {

// The surface of one object: colour components and opacity as the material calls take them,
// reflections in 256ths (so the material keeps them exactly), and how it is lit.
struct Finish {
  std::array<double, 3> colour{1.0, 1.0, 1.0};
  double opacity = 1.0;
  int32_t ambient = 64, diffuse = 192;  // 256ths
  bool vertexLit = false;
};

// One object: its world-space vertices, its polygons as 1-based vertex indices in winding order, and
// for vertex-lit objects a unit normal per vertex.
struct Shape {
  std::vector<OvVector> vertices;
  std::vector<std::vector<int32_t>> polygons;
  std::vector<OvVector> normals;
  Finish finish;
};

struct SceneDescription {
  int32_t width = 640, height = 400;
  double viewWindowHeight = 400.0 / 640.0;
  // The camera stays where a reset puts it: at the origin, looking along -z with +y up and +x right;
  // its viewport covers the whole screen, and its view window is 1 wide and as high as square pixels
  // need (90 degrees across).
  std::array<double, 3> lightDirection{-0.4, -0.5, -0.75};  // the way the directional light shines
  double lightBrightness = 0.75;
  std::vector<Shape> shapes;
  image_writer::Image backdrop;  // 24-bit, the size of the screen
};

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
