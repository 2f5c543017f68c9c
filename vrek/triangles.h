// Screen-space triangle lists and the set-ups of the primitives the 3D pipeline draws (spans, float
// triangles, 3D polylines, quad and triangle meshes).
#pragma once

#include <cstdint>

#include "vrek/engine_state.h"

namespace vrek {

// Set-up handlers named by the opcode table.
Routine OpTriangleList();  // 0xFF04 and 0xFE04
Routine OpSpans();         // 0x0204
Routine OpTriangleF();     // 0x0503
Routine OpPolyline3D();    // 0x0103
Routine OpQuadMesh();      // 0x0203
Routine OpTriangleMesh();  // 0x0303

// The triangle routine: draws the current OpTriangleList packet and every directly following one for
// the same render context, and returns itself for the handler cache.
Routine cvnDrawTriangleList();

// The control word of Z-buffered screen-space drawing for the current RC: base 0x000C0034, bit 26 from
// zMode, bit 25 when the mode has a depth buffer and the RC turned it on, and (when asked) the stipple
// level in bits 20-23.
uint32_t zBufferedControlWord(const RenderContext& rc, bool stipple);

// The flight game's build of the library leaves the stipple level out of the triangle-list word.
void SetTriangleListStipple(bool on);

}  // namespace vrek
