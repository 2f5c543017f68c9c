// The hidden-line modes' set-up: each element filled and then outlined with depth on its fill's plane,
// accepted elements as they are and crossing ones as the clipped polygon's fan.
#pragma once

#include <array>
#include <cstdint>

#include "vrek/pipeline/clip_polygon.h"
#include "vrek/pipeline/work_slots.h"

namespace vrek::pipe {

// The clipped polygon of a hidden-line element at `at`, a command buffer position behind its head: for
// each fan triangle (v0, v(k-2), v(k-1)), k = n down to 3, the fill word, its fill, the outline colour and
// line word and its outer edge v(k-2)-v(k-1); then the edges v0-v1, v1-v2 and v(n-1)-v0, v(n-1)-v(n-2).
// Full buffers are sent on the way. Returns the advanced position (unchanged for two vertices or fewer).
uint32_t hiddenLineFan(const ClippedPolygon& polygon, uint32_t at);

// An element inside the view volume, mapped to the screen in `slots`: one command buffer with the fill
// word, the fill of its one or two triangles (Gouraud when lit, else flat), the outline colour with the
// line word and its outer edges, sent once or per clip rectangle. A quad whose fourth vertex equals its
// third is one triangle with three edges.
void hiddenLineElement(const std::array<MeshWorkSlot, 4>& slots, bool quads, bool lit);

}  // namespace vrek::pipe
