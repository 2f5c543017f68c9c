// Library-wide state of the cameras and of the clump geometry services: the camera list, the current
// camera, the saved local-to-world matrix of an aligned clump, the depth mapping and the screen-
// rectangle accumulator.
#pragma once

#include <cstdint>

#include "orvane/orvane.h"

namespace orvane {

struct ViewState {
  OvCamera* cameras = nullptr;  // newest first
  OvCamera* current = nullptr;  // the camera being updated
  int32_t cameraCounter = 0;    // starting change counter of the next camera; decreases by 1 per camera

  // One buffer: alignment is not nested.
  OvMatrix savedLtm{};
  // Depth mapping constants: perspective A / z + B, parallel (A - z) x B.
  float depthA = 0.0f, depthB = 0.0f;
  int32_t depthGroup = 0;  // set while the scene draws clumps that share one depth range

  // Screen-rectangle accumulator, 16.16.
  int32_t accumMinX = 0, accumMinY = 0, accumMaxX = 0, accumMaxY = 0;
  OvPolygon* taggedPolygon = nullptr;
};

}  // namespace orvane
