// Constant-colour mesh outlines: an element's closed outline drawn by the engine's automatic line mode.
#pragma once

#include <span>

#include "vrek/pipeline/setup.h"

namespace vrek::pipe {

// Draws the closed outline v0 -> v1 -> ... -> v(n-1) -> v0 by direct register writes, once, or once per
// clip rectangle from the last to the first with `manyRects`. Depth values go with each edge when
// `depth`; without, one wait covers all end points. Fewer than three vertices draw nothing.
void drawOutline(std::span<const SetupVertex> v, bool depth, bool manyRects);

}  // namespace vrek::pipe
