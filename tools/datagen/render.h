// Pictures of scene-library models for the data set: the library opened on the MetaDevice, which hands
// every lit, projected and clipped triangle to routines here that draw it into a canvas with a depth
// buffer. The library lights the models as it does on the card (a point light, the materials' ambient,
// diffuse and specular), and each of its shade levels becomes a colour the way the card's shade table makes
// it, so a snapshot looks like the card's picture of the same scene.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>

#include "orvane/orvane.h"
#include "tools/datagen/canvas.h"

namespace datagen::render {

struct RenderError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The scene library open on the MetaDevice with the snapshot's routines, for the session's lifetime; it
// must run on a virtual PC (inside a set's run or a test's machine scope). Models built or read while it
// is open carry colours the snapshot can draw, and the model-script writer writes them exactly. One
// session at a time.
class Session {
 public:
  Session();  // throws RenderError when the library does not open
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

// A camera and its one point light, in world coordinates, with the scene library's conventions.
struct View {
  OvVector position{0, 0, 3};
  OvVector lookAt{0, 0, -1};
  OvVector lookUp{0, 1, 0};
  double windowWidth = 1.0, windowHeight = 0.75;  // the camera's view window
  OvVector light{0, 0, 3};
  double brightness = 0.5;
};

// A rectangle of the canvas: x .. x+width-1 by y .. y+height-1.
struct Rect {
  int x, y, width, height;
};

// Draws the hierarchies (roots in no scene; their matrices as they stand) as the view sees them into the
// rectangle of the canvas, nearest surface in front; pixels no polygon covers keep what the canvas holds.
// Returns how many pixels were drawn. Throws RenderError when the library cannot make its camera, scene
// or light.
int snapshot(Canvas& canvas, Rect where, const View& view, std::span<OvClump* const> clumps);

// The colour the card shows for a colour at a shade level (0..31): levels up to 23 darken towards black,
// levels from 24 lighten towards white.
Rgb shade(Rgb colour, int level);

}  // namespace datagen::render
