// The camera handling that the n-body and target-shooting demonstrations share: the left button pans and
// tilts, the right button moves along the view and turns about the world's up axis, both together move
// along the view; each change of buttons shows its text on the status line.
#pragma once

#include <cstdint>

namespace demos {

struct CameraDrag {
  static constexpr int kLeft = 1, kRight = 2;
  static constexpr double kZoomPerPixel = 0.02;
  int mode = 0;  // the buttons held: kLeft, kRight
  int32_t lastX = 0, lastY = 0;

  void leftPress(int32_t x, int32_t y);
  void rightPress(int32_t x, int32_t y);
  void leftRelease();
  void rightRelease();
  // Turns or moves the skeleton's camera by the pointer's way from the last position.
  void motion(int32_t x, int32_t y);
};

// A status text at (0, height - 8) after a blank of 34 cells.
void show_camera_status(const char* text);

}  // namespace demos
