// Operations on a clump's whole geometry (finishing, merging, hierarchy walks, tag searches,
// transforms, boxes, screen rectangles, shape files) and the services around it (axis alignment,
// vertex projection and depth mapping, vertex access and moves, screen points, texture coordinates).
#pragma once

#include <cstdint>
#include <cstdio>

#include "orvane/orvane.h"

// Axis alignment of a clump toward the camera.
enum OvAxisAlignment : int32_t { OvAlignNone = 1, OvAlignZOrientX = 2, OvAlignZOrientY = 3, OvAlignXyz = 4 };

// Projection modes of OvProjectVertices.
inline constexpr int32_t OvProjectPerspective = 0;
inline constexpr int32_t OvProjectCameraSpace = 1;
inline constexpr int32_t OvProjectParallel = 2;

// Screen flags of OvComputeClumpScreenRect: -1 invisible, else the OR of these.
inline constexpr int32_t OvScreenInvisible = -1;
inline constexpr int32_t OvScreenCutLeftRight = 3;
inline constexpr int32_t OvScreenCutTopBottom = 12;
inline constexpr int32_t OvScreenCrossesNear = 48;

using OvClumpFn = OvClump* (*)(OvClump* clump);
using OvClumpFnInt = OvClump* (*)(OvClump* clump, int32_t value);
using OvClumpFnUint = OvClump* (*)(OvClump* clump, uint32_t value);
using OvClumpFnReal = OvClump* (*)(OvClump* clump, double value);
using OvClumpFnPointer = OvClump* (*)(OvClump* clump, void* value);
// Find callbacks: nonzero for the clump sought.
using OvClumpTestFn = int32_t (*)(OvClump* clump);
using OvClumpTestFnInt = int32_t (*)(OvClump* clump, int32_t value);
using OvClumpTestFnUint = int32_t (*)(OvClump* clump, uint32_t value);
using OvClumpTestFnReal = int32_t (*)(OvClump* clump, double value);
using OvClumpTestFnPointer = int32_t (*)(OvClump* clump, void* value);

// ---- Building -------------------------------------------------------------------------------------------

OvClump* OvFinishClumpGeometry(OvClump* clump);
OvClump* OvAddClumpGeometry(OvClump* destination, OvClump* source);
OvClump* OvAppendClumpGeometry(OvClump* destination, OvClump* source);
// The builders give the new clump the vertex array at once: on failure it is freed with the clump.
OvClump* OvBuildTextShapeClump(std::FILE* stream, OvVertexArray* array, int32_t polygonCount);
OvClump* OvBuildBinaryShapeClump(std::FILE* stream, OvVertexArray* array, int32_t polygonCount,
                                 int32_t version);
// The order-data step after a binary shape's polygons: nothing is stored there, so it reads nothing
// and succeeds.
int32_t OvReadStoredPolygonOrder(OvClump* clump, std::FILE* stream, int32_t version);

// ---- Hierarchy walks and searches -------------------------------------------------------------------------

// Children's subtrees first, in sibling order, then the clump; null when a callback left an error.
OvClump* OvForAllClumpsInHierarchy(OvClump* clump, OvClumpFn fn);
OvClump* OvForAllClumpsInHierarchyInt(OvClump* clump, OvClumpFnInt fn, int32_t value);
OvClump* OvForAllClumpsInHierarchyUint(OvClump* clump, OvClumpFnUint fn, uint32_t value);
OvClump* OvForAllClumpsInHierarchyReal(OvClump* clump, OvClumpFnReal fn, double value);
OvClump* OvForAllClumpsInHierarchyPointer(OvClump* clump, OvClumpFnPointer fn, void* value);
// The clump first, then each child's subtree; the first clump the callback accepts, or null.
OvClump* OvFindClumpInHierarchy(OvClump* clump, OvClumpTestFn fn);
OvClump* OvFindClumpInHierarchyInt(OvClump* clump, OvClumpTestFnInt fn, int32_t value);
OvClump* OvFindClumpInHierarchyUint(OvClump* clump, OvClumpTestFnUint fn, uint32_t value);
OvClump* OvFindClumpInHierarchyReal(OvClump* clump, OvClumpTestFnReal fn, double value);
OvClump* OvFindClumpInHierarchyPointer(OvClump* clump, OvClumpTestFnPointer fn, void* value);
OvClump* OvFindTaggedClump(OvClump* clump, int32_t tag);
OvPolygon* OvFindTaggedPolygon(OvClump* clump, int32_t tag);

// ---- Geometry
// -------------------------------------------------------------------------------------------------

OvClump* OvTransformClumpVertices(OvClump* clump, const OvMatrix* matrix);
OvClump* OvNormalizeClump(OvClump* clump);
OvClump* OvGetClumpBBox(OvClump* clump, OvVector* minimum, OvVector* maximum);
OvClump* OvGetClumpScreenRect(OvClump* clump, OvCamera* camera, int32_t* x, int32_t* y, int32_t* w,
                              int32_t* h);
// The screen flags; `work` receives local-to-world x view. An aligned clump's matrix is left aligned:
// the caller restores it (OvRestoreClumpLTM).
int32_t OvComputeClumpScreenRect(OvClump* clump, OvMatrix* work, OvCamera* camera, OvScreenRect* rect,
                                 float* nearest, float* farthest);
void OvAccumulateScreenRect(OvPolygon* polygon);

// ---- Shape writers
// --------------------------------------------------------------------------------------------

int32_t OvWriteTextShape(OvClump* clump, std::FILE* stream);
int32_t OvWriteBinaryShape(OvClump* clump, std::FILE* stream);

// ---- Alignment, projection and depth
// --------------------------------------------------------------------------

OvClump* OvSetClumpAxisAlignment(OvClump* clump, int32_t alignment);
int32_t OvGetClumpAxisAlignment(OvClump* clump);
OvClump* OvAlignClump(OvClump* clump, OvCamera* camera);
void OvSaveClumpLTM(OvClump* clump);
void OvRestoreClumpLTM(OvClump* clump);
OvClump* OvCreateSpriteClump(OvTexture* texture);
void OvProjectVertices(OvVertex* first, int32_t count, const OvMatrix* matrix, int32_t centreX,
                       int32_t centreY, int32_t mode);
void OvSetDepthRange(double nearDistance, double farDistance);
void OvBeginDepthGroup();
void OvEndDepthGroup();
int32_t OvInDepthGroup();
void OvClearDepthRects(const OvRectNode* list);

// ---- Vertices
// -------------------------------------------------------------------------------------------------

OvVector* OvGetClumpVertex(OvClump* clump, int32_t index, OvVector* out);
OvClump* OvSetVertexNormal(OvClump* clump, int32_t index, const OvVector* normal);
OvClump* OvResetVertexNormal(OvClump* clump, int32_t index);
OvVector* OvGetVertexNormal(OvClump* clump, int32_t index, OvVector* out);
OvClump* OvSetClumpVertex(OvClump* clump, int32_t index, const OvVector* position);
OvClump* OvSetClumpVertices(OvClump* clump, const int32_t* indices, const OvVector* positions, int32_t count);
int32_t OvResplitPolygon(OvPolygon* polygon);
int32_t OvGetVertexRenderedPoint(OvClump* clump, int32_t index, int32_t* x, int32_t* y);
int32_t OvGetVertexScreenPoint(OvClump* clump, int32_t index, OvCamera* camera, int32_t* x, int32_t* y,
                               int32_t* inside);
int32_t OvNearestPolygonVertex(OvPolygon* polygon, int32_t x, int32_t y, int32_t* squaredDistance);

// ---- Texture-coordinate generators
// ----------------------------------------------------------------------------

OvClump* OvMapTextureCylinder(OvClump* clump);
OvClump* OvMapTextureEnvironment(OvClump* clump);
OvClump* OvMapTextureBox(OvClump* clump);
OvClump* OvMapTextureSphere(OvClump* clump);
OvClump* OvMapTextureReflection(OvClump* clump);
