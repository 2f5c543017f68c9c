// The outline step of the hidden-line modes: a triangle's edges as engine lines whose depth follows the
// triangle's plane, so that they meet the triangle's own fill.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vrek/pipeline/setup.h"

namespace vrek {

// Which edges of a triangle are drawn: all three, the two that touch the marked vertex, or the one
// opposite it.
enum class OutlineEdges : uint8_t { All, AtMark, OppositeMark };

}  // namespace vrek

// Appends one, two or three lines of the triangle p, q, r at guest address `at` (a command buffer
// behind its head), each a start group and an end group that draws it, and returns the position behind
// them. `marked` names p, q or r by 0, 1 or 2; it is not read for OutlineEdges::All. Lines run down the
// screen, and left to right along a row. Depth steps come from the triangle's plane, or from each edge's
// own end points when the triangle has no area or is too thin to carry a plane.
uint32_t cvnOutlineTriangle(const vrek::SetupVertex& p, const vrek::SetupVertex& q, const vrek::SetupVertex& r,
                            vrek::OutlineEdges edges, size_t marked, uint32_t at);
