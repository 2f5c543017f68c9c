// The model viewer: models named on the command line, picked with the mouse to rotate, drag, push into
// depth or destroy; a continuous spin, a file-name prompt on the status line, a camera that orbits and
// tilts about a pivot, a light that turns, and animated textures.
#pragma once

#include <cstdint>
#include <string>

#include "demos/common/demo.h"

namespace varnel {

enum Mode : int {
  kModeNone = 0,
  kModeOrbit = 1,      // pan and zoom the camera about the pivot
  kModeTilt = 2,       // tilt the camera
  kModeRotate = 3,     // rotate the clump
  kModeDrag = 4,       // drag the clump
  kModeDragDepth = 5,  // drag the clump in depth
  kModeLight = 6,      // pan the light
};
// A left press on a clump with left Shift and Ctrl held destroys it.
inline constexpr int kDestroy = -1;

struct Viewer {
  double pivot = -7.0;  // the camera's distance to the point it turns about (negative: behind it)
  double tilt = 0.0;    // degrees
  int mode = kModeNone;
  OvClump* selected = nullptr;
  OvMatrix* spin = nullptr;
  bool spinning = false;
  int32_t spinCount = 0;
  int32_t lastX = 0, lastY = 0;
};
Viewer& viewer();
void reset_viewer();

// The camera and light the viewer starts with, and its title.
demos::DemoSetup viewer_setup();

// The mode a press gives with the shift flags: kDestroy, or 4, 5, 3 for the left button; 6, 2, 1 for the
// right.
int left_press_mode(int shift);
int right_press_mode(int shift);

int LoadModels(int argc, char** argv);
void ShowClumpInfo();
// Reads a file name on the status line until Enter: at most 25 characters, codes 33 to 126.
std::string read_file_name();

void left_press(int32_t x, int32_t y, int shift);
void right_press(int32_t x, int32_t y, int shift);
void release(bool left);
void motion(int32_t x, int32_t y);
void frame();
void destroy_objects();
// Makes the spin matrix and loads the command line's models; null, or the failure's message.
const char* setup_objects(int argc, char** argv);

int varnel_main(int argc, char** argv);

}  // namespace varnel
