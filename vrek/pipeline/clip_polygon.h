// The clipped polygon path: a mesh element that crosses the view volume's boundary is cut at the near
// plane, clipped against the enabled side planes, mapped to the screen and returned as a polygon or set
// up as a fan of triangles.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "vrek/pipeline/setup.h"
#include "vrek/pipeline/work_slots.h"

namespace vrek {

// A polygon vertex in the clipped path: clip coordinates divided by w, colour 0..255, plane bits
// (0x20 x > 1, 0x10 x < -1, 0x08 y > 1, 0x04 y < -1, 0x02 z > 1, 0x01 z < -1, 0x80 behind the eye).
struct ClipVertex {
  float x, y, z;
  std::array<float, 3> colour;
  uint32_t code;
};

// The path's storage: the vertex store (the first five for the input and the near-plane split) and the
// two reference lists the clip passes use in turn. A polygon that would outgrow them is dropped.
inline constexpr size_t kClipVertices = 64, kClipRefs = 48;
struct ClipStore {
  std::array<ClipVertex, kClipVertices> vertex{};
  std::array<std::array<uint8_t, kClipRefs>, 2> refs{};
  size_t used = 5;   // vertices in the store
  size_t count = 4;  // references of the polygon in list 0
};

// What the path does with the clipped polygon.
enum class ClipEntry : uint8_t { Constant = 0, Flat = 1, Gouraud = 2, Wireframe = 3 };

// The clipped polygon in screen form; `count` of 2 or less means nothing is drawn.
struct ClippedPolygon {
  size_t count = 0;
  std::array<SetupVertex, kClipRefs> vertex{};
};

}  // namespace vrek

// Cuts the quadrilateral of `slots` at z = -w when some of its vertices have w <= 0. The store holds the
// four projected vertices and references 0-3 in list 0. Returns how many vertices have w > 0 (0: nothing
// visible) and leaves the polygon in list 0 and `count`: four references for 1 and 2, five for 3. When a
// vertex with w > 0 itself lies beyond z = -w the polygon is instead clipped exactly against z = -w in
// homogeneous coordinates (0 when an edge would run to infinity on the screen).
uint32_t cvnSplitNearPlane(const std::array<vrek::MeshWorkSlot, 4>& slots, vrek::ClipStore& store);

// The path on `slots` with the clip-plane mask (bit 0 x < -w, bit 1 y > w, bit 2 x > w, bit 3 y < -w,
// bit 4 z < -w, bit 5 z > w) and the viewport matrix.
vrek::ClippedPolygon cvnClipToScreen(const std::array<vrek::MeshWorkSlot, 4>& slots, uint8_t mask,
                                     const std::array<float, 16>& viewport);

// The entries on the pipeline's work slots and the current render context. Constant returns the
// polygon; Flat and Gouraud append its fan (0, k - 2, k - 1) for k = n down to 3 at `at`, a command
// buffer position behind its head, sending full buffers on the way, and return the advanced position
// (unchanged when nothing is drawn). Wireframe appends the hidden-line modes' fills and outlines.
vrek::ClippedPolygon cvnClipPolygon();
uint32_t cvnClipPolygon(vrek::ClipEntry entry, uint32_t at);
