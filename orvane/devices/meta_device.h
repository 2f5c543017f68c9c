// The MetaDevice: hands every camera operation and every triangle to routines of the program, which
// passes them as the open's mode argument.
#pragma once

#include <cstdint>

#include "orvane/orvane.h"

// One corner of an emitted triangle.
struct OvMetaVertex {
  int32_t x, y;    // 16.16 pixels in the camera image
  int32_t depth;   // depth-buffer value, larger is nearer
  int32_t u;       // the low half of the texture word, unsigned
  int32_t v;       // the high half, signed
  uint32_t shade;  // whole part of the vertex light plus the polygon's device colour
};

// The triangle block, rewritten for every triangle.
struct OvMetaTriangle {
  OvMetaVertex vertex[3];
  OvTexture* texture;        // or null
  int32_t facetShade;        // 16.16 facet lighting of the polygon
  int32_t geometrySampling;  // 1 points, 2 wire frame, 3 solid
  int32_t lightSampling;     // 1 facet, 2 vertex
};

// The program's block: the shade-level count and eleven routines. The device copies it at open.
// An image handle is the raster the program gave the camera, or what createImage returned.
struct OvMetaCallbacks {
  int32_t shadeLevels;
  void* (*createImage)(int32_t width, int32_t height);   // null for failure
  void (*describeImage)(void* handle, OvRaster* image);  // fills the camera's image raster record
  void (*destroyImage)(void* handle);                    // only for handles createImage made
  uint32_t (*packColor)(const uint16_t* rgb);            // installed as the device's own
  void (*unpackColor)(uint32_t color, uint16_t* rgb);
  uint32_t (*shadeColor)(uint32_t color, int32_t shade);
  void (*begin)(void* handle);
  void (*clear)(void* handle, const OvScreenRect* rect, uint32_t backColor);
  int32_t (*triangle)(const OvMetaTriangle* block);
  void (*end)(void* handle);
  void (*show)(void* handle, const OvScreenRect* rect);
};

// `mode` is the address of the program's OvMetaCallbacks.
int32_t OvMetaDeviceOpen(OvDevice* record, void* mode, int32_t count, OvOpenOption* options);
int32_t OvMetaCreateCameraBuffer(OvCamera* camera, int32_t width, int32_t height);
void OvMetaDestroyCameraBuffer(OvCamera* camera);
void OvMetaBeginUpdate(OvCamera* camera);
void OvMetaEndUpdate(OvCamera* camera);
void OvMetaClearRect(OvCamera* camera, const OvScreenRect* rect);
void OvMetaShowCamera(OvCamera* camera, const OvScreenRect* rect, void* deviceArgument);
void OvMetaClose();
void OvMetaDrawPointsFacet(OvPolygon* polygon);
void OvMetaDrawPointsVertex(OvPolygon* polygon);
void OvMetaDrawWireFacet(OvPolygon* polygon);
void OvMetaDrawWireVertex(OvPolygon* polygon);
void OvMetaDrawSolidFacet(OvPolygon* polygon);
void OvMetaDrawSolidVertex(OvPolygon* polygon);
// Emits the polygon as the fan (0, k+1, k), k from count - 2 down to 1, with the samplings already in
// the block; nothing for fewer than three vertices. The program's answer for the last triangle.
int32_t OvMetaEmitTriangle(OvPolygon* polygon);

namespace orvane {

struct MetaDeviceState {
  OvMetaCallbacks callbacks{};
  OvMetaTriangle block{};
};

}  // namespace orvane
