// The MetaDevice: the library still transforms, lights, clips and orders, and every camera operation
// and every triangle goes to the program's routines.
#include <cstring>

#include "orvane/library_state.h"

using orvane::state;

namespace {

// The block copied at open lives in the library state, so every routine here reads that copy and
// later changes to the program's own block have no effect.
OvMetaCallbacks& callbacks() { return state().meta.callbacks; }

// The camera's target is the image handle passed to every program routine: the raster the program
// gave the camera, or what createImage returned.
void* handleOf(const OvCamera* camera) { return camera->target; }

// The samplings go into the shared block before emitting, and OvMetaEmitTriangle leaves them
// alone, so every triangle of the fan carries them.
void emitAs(OvPolygon* polygon, int32_t geometry, int32_t light) {
  OvMetaTriangle& block = state().meta.block;
  block.geometrySampling = geometry;
  block.lightSampling = light;
  OvMetaEmitTriangle(polygon);
}

// The vertex light is 16.16, so only its whole part is added to the colour. With colour 40, a
// shade of 0x00050000 gives 45, 0x0003FFFF gives 43 and -0x00010000 gives 39.
void fillVertex(OvMetaVertex& out, const OvVertex* v, uint32_t color) {
  out.x = v->screenX;
  out.y = v->screenY;
  out.depth = v->depth;
  out.u = v->u;
  // Taking the high half as int16_t makes it signed: 0x8002 becomes -0x7FFE.
  out.v = int16_t(v->v);
  out.shade = uint32_t(v->shade >> 16) + color;
}

}  // namespace

// The count and options are ignored. On failure nothing is copied or installed and the open
// returns 0.
int32_t OvMetaDeviceOpen(OvDevice* record, void* mode, int32_t, OvOpenOption*) {
  const auto* block = static_cast<const OvMetaCallbacks*>(mode);
  // The colour routines go into slots the library calls unchecked.
  if (!block || !block->packColor || !block->unpackColor || !block->shadeColor) {
    OvSetError(OvErrNullArgument);
    return 0;
  }
  // This copies the block, so the program need not keep its block alive after the open.
  callbacks() = *block;
  OvDevice& d = *record;
  d.shadeLevels = block->shadeLevels;
  d.maxPolygonVertices = 3;
  d.createCameraBuffer = OvMetaCreateCameraBuffer;
  d.destroyCameraBuffer = OvMetaDestroyCameraBuffer;
  d.beginUpdate = OvMetaBeginUpdate;
  d.clearRect = OvMetaClearRect;
  d.drawPointsFacet = OvMetaDrawPointsFacet;
  d.drawPointsVertex = OvMetaDrawPointsVertex;
  d.drawWireFacet = OvMetaDrawWireFacet;
  d.drawWireVertex = OvMetaDrawWireVertex;
  d.drawSolidFacet = OvMetaDrawSolidFacet;
  d.drawSolidVertex = OvMetaDrawSolidVertex;
  // The textured slots reuse the solid routines, so textured polygons reach the program with
  // geometry sampling 3 and the texture in the block.
  d.drawTexturedFacet = OvMetaDrawSolidFacet;
  d.drawTexturedVertex = OvMetaDrawSolidVertex;
  d.endUpdate = OvMetaEndUpdate;
  d.showCamera = OvMetaShowCamera;
  d.close = OvMetaClose;
  d.packColor = block->packColor;
  d.unpackColor = block->unpackColor;
  d.shadeColor = block->shadeColor;
  return 1;
}

// Returns 0 when the device must make the image and createImage is missing or returns null. In
// that case describeImage is never called.
int32_t OvMetaCreateCameraBuffer(OvCamera* camera, int32_t width, int32_t height) {
  const OvMetaCallbacks& cb = callbacks();
  if (camera->ownRaster) {  // no raster of the program's own: the program makes the image
    camera->target = cb.createImage ? cb.createImage(width, height) : nullptr;
    if (!camera->target) return 0;
  }
  if (cb.describeImage) cb.describeImage(handleOf(camera), &camera->image);
  return 1;
}

void OvMetaDestroyCameraBuffer(OvCamera* camera) {
  const OvMetaCallbacks& cb = callbacks();
  // Only handles the device got from createImage are handed back, so a program's own raster is
  // never destroyed.
  if (camera->ownRaster && cb.destroyImage) cb.destroyImage(handleOf(camera));
}

void OvMetaBeginUpdate(OvCamera* camera) {
  if (callbacks().begin) callbacks().begin(handleOf(camera));
}

void OvMetaEndUpdate(OvCamera* camera) {
  if (callbacks().end) callbacks().end(handleOf(camera));
}

void OvMetaClearRect(OvCamera* camera, const OvScreenRect* rect) {
  if (callbacks().clear) callbacks().clear(handleOf(camera), rect, camera->backColor);
}

void OvMetaShowCamera(OvCamera* camera, const OvScreenRect* rect, void*) {
  if (callbacks().show) callbacks().show(handleOf(camera), rect);
}

void OvMetaClose() {}

void OvMetaDrawPointsFacet(OvPolygon* polygon) { emitAs(polygon, OvPointCloud, OvFacet); }
void OvMetaDrawPointsVertex(OvPolygon* polygon) { emitAs(polygon, OvPointCloud, OvVertexLit); }
void OvMetaDrawWireFacet(OvPolygon* polygon) { emitAs(polygon, OvWireFrame, OvFacet); }
void OvMetaDrawWireVertex(OvPolygon* polygon) { emitAs(polygon, OvWireFrame, OvVertexLit); }
void OvMetaDrawSolidFacet(OvPolygon* polygon) { emitAs(polygon, OvSolid, OvFacet); }
void OvMetaDrawSolidVertex(OvPolygon* polygon) { emitAs(polygon, OvSolid, OvVertexLit); }

int32_t OvMetaEmitTriangle(OvPolygon* polygon) {
  auto& meta = state().meta;
  const int32_t n = polygon->vertexCount;
  // A polygon of zero, one or two vertices, or a program without a triangle routine, gets no call
  // and the answer 0.
  if (n < 3 || !meta.callbacks.triangle) return 0;
  OvMetaTriangle& block = meta.block;
  OvVertex* const* v = polygon->vertices();
  const uint32_t color = polygon->material.color;
  // The texture and facet shade are set once per polygon, while the three corners are rewritten
  // for each triangle.
  block.texture = polygon->material.texture;
  block.facetShade = polygon->facetShade;
  int32_t result = 0;
  // A clipped triangle arrives with up to seven vertices: its fan covers all of it.
  for (int32_t k = n - 2; k >= 1; --k) {
    // For five vertices the loop emits (0, 4, 3), then (0, 3, 2), then (0, 2, 1). For three
    // vertices it emits just (0, 2, 1).
    fillVertex(block.vertex[0], v[0], color);
    fillVertex(block.vertex[1], v[k + 1], color);
    fillVertex(block.vertex[2], v[k], color);
    result = meta.callbacks.triangle(&block);
  }
  return result;
}
