// The shared camera drag and its status texts.
#include "demos/common/camera_drag.h"

#include "demos/common/demo.h"

namespace demos {

// The 34-cell blank is drawn first so that a shorter text fully covers a longer one left on the
// status line.
void show_camera_status(const char* text) {
  const Skeleton& s = skeleton();
  draw_text_line(0, s.height - 8, "                                  ", s.white);
  draw_text_line(0, s.height - 8, text, s.white);
}

void CameraDrag::leftPress(int32_t x, int32_t y) {
  mode |= kLeft;
  lastX = x;
  lastY = y;
  // A press while the other button is already held switches the text to zoom. The press position
  // becomes the start of the drag.
  show_camera_status(mode & kRight ? "Zoom Camera" : "Pan and Tilt Camera");
}

void CameraDrag::rightPress(int32_t x, int32_t y) {
  mode |= kRight;
  lastX = x;
  lastY = y;
  show_camera_status(mode & kLeft ? "Zoom Camera" : "Pan and Zoom Camera");
}

void CameraDrag::leftRelease() {
  mode &= ~kLeft;
  show_camera_status(mode & kRight ? "Pan and Zoom Camera" : "");
}

void CameraDrag::rightRelease() {
  mode &= ~kRight;
  show_camera_status(mode & kLeft ? "Pan and Tilt Camera" : "");
}

void CameraDrag::motion(int32_t x, int32_t y) {
  OvCamera* camera = skeleton().camera;
  // The deltas run from the new position back to the last one. Moving the pointer 10 pixels up
  // gives dy = 10, which under the right button moves the camera 10 * 0.02 = 0.2 along z.
  const double dx = lastX - x, dy = lastY - y;
  switch (mode) {
    case kLeft:
      OvPanCamera(camera, dx);
      OvTiltCamera(camera, dy);
      break;
    case kRight:
      OvMoveCamera(camera, 0, 0, dy * kZoomPerPixel);
      if (dx != 0) {
        OvMatrix turn{};
        OvMatrixIdentity(&turn);
        // The turn is built fresh on an identity matrix, about the axis (0, 1, 0), by dx.
        OvRotateMatrix(&turn, 0, 1, 0, dx, OvReplace);
        OvTransformCameraOrientation(camera, &turn);
      }
      break;
    case kLeft | kRight:
      OvMoveCamera(camera, 0, 0, dy * kZoomPerPixel);
      break;
    default: break;
  }
  // The last position is updated even with no button held, so each call measures only its own
  // step.
  lastX = x;
  lastY = y;
}

}  // namespace demos
