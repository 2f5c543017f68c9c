// zephrin-view: a probe of the flight game's display, input and 3D drawing. It loads the game's data,
// places ships of each type and explosion frame over the terrain, and flies a camera that the mouse
// steers with the game's turn rates, drawn as the game draws a frame, with boxes, text and the cursor.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "common/matrix.h"

namespace zephrin_view {

// The 3D viewport, the projection's scales and the turn rate at the viewport's edge, as the game has them.
inline constexpr int kViewX0 = 8, kViewY0 = 16, kViewX1 = 632, kViewY1 = 289;
inline constexpr int kCentreX = 320, kCentreY = 153, kHalfWidth = 312, kHalfHeight = 137;
inline constexpr double kEdgeTurn = -0.0872664638888889;  // radians a frame: 5 degrees

// One placed object: model set (0..2 ships, 3 shots), explosion frame (0 intact) and its matrix.
struct Placement {
  int set, frame;
  common::Mat4 matrix;
};

// The camera's start (the game's player: at 2000 over the ground, nose along +z) and the objects.
common::Mat4 start_camera();
std::vector<Placement> placements();

// Decimal places of V's numbers: a matrix row's axis components, then its position.
inline constexpr int kAxisDecimals = 6, kPositionDecimals = 2;

// One line of V's state, without the newline: the label, then the matrix's three rows of four numbers in
// plain decimal.
std::string state_line(const char* label, const common::Mat4& m);

// The program: Esc ends it, F1..F4 change the speed as in the game (-40, -20, +20, +40, 0..200), V prints
// the view's state on the console: a line each for the camera matrix, the terrain's matrix and each
// object's matrix, a label ("camera", "terrain", "object") and the matrix's three rows of four numbers in
// plain decimal, e.g. "camera 1.000000 0.000000 0.000000 0.00 0.000000 1.000000 0.000000 2000.00 ...".
int zephrin_view_main(int argc, char** argv);

}  // namespace zephrin_view
