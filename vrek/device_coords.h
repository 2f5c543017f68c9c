// Drawing in device pixels (OpDevPolyline, OpDevPolygon): no viewport mapping or clipping, only the RC's
// clip list limits them. They carry the 2D convenience calls' points, lines and filled rectangles.
#pragma once

#include "vrek/engine_state.h"

namespace vrek {

// 0x0304: one connected line through n >= 2 packed points (x low, y high, signed), per clip rectangle.
Routine OpDevPolyline();
// 0x0404: a quadrilateral when the count word is 4, else a triangle, filled per clip rectangle.
Routine OpDevPolygon();

}  // namespace vrek
