// A scene as plain data, for an independent rendering in tests: objects with their world-space vertices,
// polygons and finish, flat sprites, a directional light, the camera and what fills the viewport behind
// the objects. Programs build the same scene with the library's calls.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "formats/image_writer.h"
#include "orvane/orvane.h"

namespace ov_scene {

// The surface of one object: colour components and opacity as the material calls take them,
// reflections in 256ths (so the material keeps them exactly), and how it is lit.
struct Finish {
  std::array<double, 3> colour{1.0, 1.0, 1.0};
  double opacity = 1.0;
  int32_t ambient = 64, diffuse = 192;  // 256ths
  int32_t specular = 0;                 // 256ths: a highlight where the light falls within about 45 degrees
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

// A square that always faces the camera (a sprite clump): its centre and side in world units.
struct Sprite {
  OvVector centre{0, 0, 0};
  double side = 1.0;
  Finish finish;
};

// Where the camera stands and its unit axes; the default is a reset camera: at the origin, looking
// along -z with +y up and +x right.
struct CameraPlacement {
  std::array<double, 3> position{0, 0, 0};
  std::array<double, 3> right{1, 0, 0}, up{0, 1, 0}, at{0, 0, -1};
};

struct SceneDescription {
  int32_t width = 640, height = 400;  // the screen
  CameraPlacement camera;
  // The view window as the camera calls take it; the default is 1 wide and as high as square pixels
  // need (90 degrees across).
  double viewWindowWidth = 1.0;
  double viewWindowHeight = 400.0 / 640.0;
  // The camera's viewport on the screen; a width of 0 covers the whole screen.
  std::array<int32_t, 4> viewport{0, 0, 0, 0};
  std::array<double, 3> lightDirection{-0.4, -0.5, -0.75};  // the way the directional light shines
  double lightBrightness = 0.75;
  std::vector<Shape> shapes;
  std::vector<Sprite> sprites;
  // 24-bit; it tiles the viewport from the backdrop offset. Without one (width 0) the viewport shows
  // the background colour.
  image_writer::Image backdrop;
  std::array<int32_t, 2> backdropOffset{0, 0};
  std::array<double, 3> backColour{0, 0, 0};
};

}  // namespace ov_scene
