// The 3D geometry pipeline's inner routines that the class-3 and two class-4 packet handlers call.
#pragma once

// Each routine reads its packet through the current-packet pointer of the engine state, uses the
// render context the handler loaded, and leaves the current-packet pointer behind what it consumed.
// The routines that set the loaded RC to none do so because they write engine registers of their own.

// OpTriangleRefList (0xFE04): one packet of 16 + 4 x count bytes.
void cvnDrawTriangleRefList();
// OpSpans (0x0204): 52-byte packets, and directly following ones for the same RC.
void cvnDrawSpans();
// OpPolyline3D (0x0103): one packet of 8 + 4 x count bytes.
void cvnDrawPolyline3D();
// OpQuadMesh (0x0203) and OpTriangleMesh (0x0303) by render mode: 9 Gouraud, 8 Flat, 0 Outline,
// 10 Data, 12 HiddenLineLit, 13 and 14 HiddenLineFlat; packets of 8 + 4 x count bytes, and directly
// following ones with the same opcode word and RC.
void cvnQuadMeshGouraud();
void cvnQuadMeshFlat();
void cvnQuadMeshOutline();
void cvnQuadMeshData();
void cvnQuadMeshHiddenLineLit();
void cvnQuadMeshHiddenLineFlat();
void cvnTriMeshGouraud();
void cvnTriMeshFlat();
void cvnTriMeshOutline();
void cvnTriMeshData();
void cvnTriMeshHiddenLineLit();
void cvnTriMeshHiddenLineFlat();
// OpTriangleF (0x0503) for render modes 9 and 8: 80-byte packets, and directly following ones.
void cvnDrawTriangleFGouraud();
void cvnDrawTriangleFFlat();
