// The mesh work slots: the vertex records every mesh module, the clipped polygon path and the float
// triangle share, and the pipeline's library-global state that holds them.
#pragma once

#include <array>
#include <cstdint>

#include "vrek/pipeline/setup.h"

namespace vrek {

// One work-slot vertex. Quad modules use slots 0-3, triangle modules 0-2; a vertex stays in its slot
// until a later element (or a float triangle) replaces it, across packets and calls.
struct MeshWorkSlot {
  std::array<float, 3> lightPosition{};  // for local-viewer and point-light lighting
  std::array<float, 3> normal{};         // after the normal matrix, unit length, possibly negated
  SetupVertex screen{};                  // screen x, y (pixels), z (depth), colour 0..255
  uint32_t flags = 0;                    // kSlot... bits, cleared when a new vertex enters
  std::array<float, 4> clip{};           // x, y, z, w in clip space
  uint8_t outcode = 0;    // 0xFF when w <= 0, else bit 0 |z| > w, bit 1 |y| > w, bit 2 |x| > w
  uint8_t planeCode = 0;  // 0x80 when w <= 0, else 0x20 x > w, 0x10 x < -w, 0x08 y > w, 0x04 y < -w, 0x02 z > w, 0x01 z < -w
  std::array<float, 3> dataColour{};     // colour from the element data, for lighting in mode 10
  std::array<float, 3> modelPosition{};  // the vertex as the element sent it: a relit vertex's light position
};

inline constexpr uint32_t kSlotNormalNegated = 0x1;
inline constexpr uint32_t kSlotLightCurrent = 0x2;

// What the pipeline keeps between calls.
struct PipelineState {
  std::array<MeshWorkSlot, 4> slots{};
};

}  // namespace vrek
