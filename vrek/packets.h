// The packet handlers the opcode table names, and the builders' shared helpers.
#pragma once

#include "vrek/engine_state.h"

namespace vrek {

// Control packets of class 1.
Routine OpSkip();
Routine OpSync();

// Render contexts and clip lists.
Routine OpResetState();
Routine OpSetClipList();

// Render state of classes 0 and 2.
Routine OpSetMatrix();
Routine OpSetPixelCode();
Routine OpSetLightList();
Routine OpSetRasterOp();
Routine OpSetWriteMask();
Routine OpSetRenderMode();
Routine OpSetViewer();
Routine OpSetZBuffer();
Routine OpSetWordPair();
Routine OpSetMaterial();
Routine OpSetNoWindowClip();
Routine OpSetEngineBit30();
Routine OpSetPattern();
Routine OpSetLineStyle();
Routine OpSetBackColor();
Routine OpSetBackColorIndex();  // palette-index variant
Routine OpSetStateBit11();
Routine OpSetNoRetraceWait();
Routine OpSetWindow();
Routine OpSetViewport();
Routine OpSetColor();
Routine OpSetColorIndex();  // palette-index variant
Routine OpSetTransparency();
Routine OpSetViewport32();

// The buffer switch that changes nothing (modes without double buffering).
Routine SelectBuffersNone();

}  // namespace vrek
