// The scene library's public interface: its records, the device slot record and the Ov calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "orvane/constants.h"

// Records owned by later modules of the library; the calls below only pass them through.
struct OvClump;
struct OvPolygon;
struct OvScene;
struct OvLight;
struct OvTexture;
struct OvUserDraw;

// ---- Small geometry records ----------------------------------------------------------------------------

struct OvVector {
  float x, y, z;
};

// Three signed 16.16 values.
struct OvFixedVector {
  int32_t x, y, z;
};

// Covers x .. x+w-1 by y .. y+h-1; w or h of 0 or less covers nothing.
struct OvScreenRect {
  int32_t x, y, w, h;
  friend bool operator==(const OvScreenRect&, const OvScreenRect&) = default;
};

// One heap node per rectangle of a rectangle list; a list is its first node (null when empty).
struct OvRectNode {
  OvRectNode* next;
  OvScreenRect rect;
};

// One heap block: this header, then `capacity` entries of which the first `count` are in use.
struct OvPointerArray {
  int32_t count;
  int32_t capacity;
  void** items() { return reinterpret_cast<void**>(this + 1); }
  void* const* items() const { return reinterpret_cast<void* const*>(this + 1); }
};
static_assert(sizeof(OvPointerArray) % alignof(void*) == 0);

// ---- Matrices ---------------------------------------------------------------------------------------------

// Points are row vectors multiplied on the left (p' = p x M); rows 0..2 are the images of the axes,
// row 3 the translation; column 3 is (0, 0, 0, 1) in every matrix the library builds.
struct OvMatrix {
  float m[4][4];
  uint8_t identity;  // 1 only while the values are known to be the identity
  uint8_t changed;   // set by every write; cleared only by consumers that cache a derived matrix
};

// How a modifying operation combines the matrix M with a new matrix N.
enum OvCombineMode : int32_t {
  OvReplace = 1,     // M = N
  OvPreconcat = 2,   // M = N x M: N acts first, in M's own frame
  OvPostconcat = 3,  // M = M x N: N acts after M, in the parent frame
};

struct OvMatrixStack {
  OvMatrix** items;  // slots above the top keep matrices of earlier pushes for reuse, or are null
  int32_t capacity;
  int32_t top;  // index of the current matrix; 0 is the bottom identity matrix
};

// ---- Pictures and geometry records the device slots see -------------------------------------------------

struct OvRaster {
  uint8_t* pixels;  // owned by the raster; null when it has none
  int32_t width;
  int32_t height;
  int32_t depth;   // bits per pixel
  int32_t stride;  // bytes from one row to the next, a multiple of 4
  uint8_t* palette;  // 256 x R, G, B while an image file is being read, else null
  intptr_t userData;
  intptr_t deviceWord;  // the device's own use; the library never touches it
  OvTexture* texture;   // the texture that keeps its frames in this raster, or null
};

struct OvVertex {
  float x, y, z;              // model space
  int32_t screenX, screenY;   // 16.16 pixels in the camera image
  int32_t depth;              // depth-buffer value, larger is nearer
  float cameraDepth;
  uint8_t ambient, diffuse, specular;
  uint8_t flags;
  int16_t normalX, normalY, normalZ;  // 2.14 fixed point
  int32_t shade;                      // 16.16 lighting result
  uint16_t u, v;                      // 8.8 texel units
  int16_t polygonCount;
  int16_t polygonCapacity;
  OvPolygon** polygons;
};

struct OvCamera {
  OvCamera* next;
  OvVector position;
  OvVector lookAt;
  OvVector lookUp;
  OvVector viewOffset;
  OvScreenRect viewport;
  float nearClipping;  // the distance divided by 65536
  float viewWindow[2];  // 1/width and 1/height
  uint32_t backColor;   // device colour
  OvRaster* backdrop;
  OvScreenRect backdropViewport;
  int32_t backdropOffset[2];
  OvMatrix viewMatrix;
  OvRaster image;  // the camera image as the device describes it
  void* target;
  int32_t ownRaster;
  OvUserDraw* userDraws;
  int32_t cellShift;
  std::array<uint32_t, 32> damage;
  std::array<uint32_t, 32> previousDamage;
  int32_t projection;  // 1 perspective, 2 parallel
  intptr_t userData;
  uint16_t changedFlag;
  int32_t changeCounter;
};

// ---- The device -----------------------------------------------------------------------------------------

// {code, value}; the device sets the code of every pair it accepts to OvOptionAccepted.
struct OvOpenOption {
  int32_t code;
  int32_t value;
};

using OvDrawFn = void (*)(OvPolygon* polygon);

// The two routines of one draw-slot pair: painter order, and with the depth buffer.
struct OvDrawPair {
  OvDrawFn list;
  OvDrawFn depth;
};

// The two slots of one pair in a device record, to read or set together.
struct OvDrawSlots {
  OvDrawFn& list;
  OvDrawFn& depth;
  operator OvDrawPair() const { return {list, depth}; }
  const OvDrawSlots& operator=(const OvDrawPair& p) const {
    list = p.list;
    depth = p.depth;
    return *this;
  }
  const OvDrawSlots& operator=(const OvDrawSlots& other) const { return *this = OvDrawPair(other); }
};

// Draw-slot pairs in the order the material code searches them.
enum OvDrawPairIndex : int32_t {
  OvPairPointsFacet = 0,
  OvPairPointsVertex = 1,
  OvPairWireFacet = 2,
  OvPairWireVertex = 3,
  OvPairSolidFacet = 4,
  OvPairSolidVertex = 5,
  OvPairTranslucentFacet = 6,
  OvPairTranslucentVertex = 7,
  OvPairTexturedFacet = 8,
  OvPairTexturedVertex = 9,
  OvPairTexturedTranslucentFacet = 10,
  OvPairTexturedTranslucentVertex = 11,
  OvDrawPairCount = 12,
};

// The table of device operations and values the chosen device fills when it opens. The library
// reads slots by name; materials find their sampling by comparing routines with the draw pairs, so
// each slot keeps the identity of the routine put there.
struct OvDevice {
  int32_t rasterDepth;          // depth of the rasters the device makes
  int32_t shadeLevels;          // shade levels lighting produces
  int32_t maxPolygonVertices;   // larger polygons are split before drawing
  int32_t (*createCameraBuffer)(OvCamera* camera, int32_t width, int32_t height);
  void (*destroyCameraBuffer)(OvCamera* camera);
  void (*beginUpdate)(OvCamera* camera);
  void (*clearRect)(OvCamera* camera, const OvScreenRect* rect);
  void (*drawBackdropRect)(OvCamera* camera, const OvScreenRect* source, int32_t x, int32_t y);
  void (*clearDepthRect)(const OvScreenRect* rect);
  void (*clumpHook)(OvClump* clump);  // called for each clump about to be drawn, when set
  OvRaster* (*convertRaster)(OvRaster* raster, int32_t flags);
  int32_t (*importImage)(void* source, int32_t flag, OvRaster* raster);
  OvRaster* (*readCameraImage)(OvCamera* camera, OvRaster* raster);
  // The draw slots, a painter-order routine and a depth-buffered one for each kind of polygon: geometry
  // sampling (points, wire, solid), light sampling (facet, vertex), opacity and texture.
  OvDrawFn drawPointsFacet, drawPointsFacetDepth;
  OvDrawFn drawPointsVertex, drawPointsVertexDepth;
  OvDrawFn drawWireFacet, drawWireFacetDepth;
  OvDrawFn drawWireVertex, drawWireVertexDepth;
  OvDrawFn drawSolidFacet, drawSolidFacetDepth;
  OvDrawFn drawSolidVertex, drawSolidVertexDepth;
  OvDrawFn drawTranslucentFacet, drawTranslucentFacetDepth;
  OvDrawFn drawTranslucentVertex, drawTranslucentVertexDepth;
  OvDrawFn drawTexturedFacet, drawTexturedFacetDepth;
  OvDrawFn drawTexturedVertex, drawTexturedVertexDepth;
  OvDrawFn drawTexturedTranslucentFacet, drawTexturedTranslucentFacetDepth;
  OvDrawFn drawTexturedTranslucentVertex, drawTexturedTranslucentVertexDepth;
  int32_t (*frontFacing)(OvVertex* const* vertices);
  void (*endUpdate)(OvCamera* camera);
  void (*showCamera)(OvCamera* camera, const OvScreenRect* rect, void* deviceArgument);
  void (*close)();
  uint32_t (*packColor)(const uint16_t* rgb);  // three components, 0xFFFF = 1.0
  void (*unpackColor)(uint32_t color, uint16_t* rgb);
  uint32_t (*shadeColor)(uint32_t color, int32_t shade);
  int32_t (*info)(int32_t code, int32_t* out);
  int32_t (*control)(int32_t code, int32_t argument, void* block);

  // The draw slots of the pair at an index of OvDrawPairIndex, for the code that searches them in order.
  OvDrawSlots drawPair(size_t index);
  OvDrawPair drawPair(size_t index) const;

 private:
  using Slot = OvDrawFn OvDevice::*;
  static constexpr std::array<std::array<Slot, 2>, OvDrawPairCount> kDrawSlots = {{
      {&OvDevice::drawPointsFacet, &OvDevice::drawPointsFacetDepth},
      {&OvDevice::drawPointsVertex, &OvDevice::drawPointsVertexDepth},
      {&OvDevice::drawWireFacet, &OvDevice::drawWireFacetDepth},
      {&OvDevice::drawWireVertex, &OvDevice::drawWireVertexDepth},
      {&OvDevice::drawSolidFacet, &OvDevice::drawSolidFacetDepth},
      {&OvDevice::drawSolidVertex, &OvDevice::drawSolidVertexDepth},
      {&OvDevice::drawTranslucentFacet, &OvDevice::drawTranslucentFacetDepth},
      {&OvDevice::drawTranslucentVertex, &OvDevice::drawTranslucentVertexDepth},
      {&OvDevice::drawTexturedFacet, &OvDevice::drawTexturedFacetDepth},
      {&OvDevice::drawTexturedVertex, &OvDevice::drawTexturedVertexDepth},
      {&OvDevice::drawTexturedTranslucentFacet, &OvDevice::drawTexturedTranslucentFacetDepth},
      {&OvDevice::drawTexturedTranslucentVertex, &OvDevice::drawTexturedTranslucentVertexDepth},
  }};
};

inline OvDrawSlots OvDevice::drawPair(size_t index) {
  return {this->*kDrawSlots[index][0], this->*kDrawSlots[index][1]};
}
inline OvDrawPair OvDevice::drawPair(size_t index) const {
  return {this->*kDrawSlots[index][0], this->*kDrawSlots[index][1]};
}

// A device's open: fills the record, reads the options and marks those it accepts. The mode word is
// the device's own (the MetaDevice takes it as its callback block).
using OvDeviceOpenFn = int32_t (*)(OvDevice* record, void* mode, int32_t count, OvOpenOption* options);

// ---- Library open, close and devices ----------------------------------------------------------------------

int32_t OvOpen(const char* deviceName, void* mode, int32_t count, OvOpenOption* options);
int32_t OvOpenNoOptions(const char* deviceName, void* mode);
int32_t OvOpenLibrary(const char* deviceName, void* mode, int32_t count, OvOpenOption* options);
void OvClose();
int32_t OvGetLibraryInfo(int32_t number, void* answer);
int32_t OvDeviceInfo(int32_t code, int32_t* out);
int32_t OvDeviceControl(int32_t code, int32_t argument, void* block);
void OvSetGamma(double value);
float OvGetGamma();
int32_t OvSetTraceMode(int32_t value);
int32_t OvGetTraceMode();
OvDeviceOpenFn OvFindDevice(const char* name);
int32_t OvPrepareDevice(OvDevice* record, OvDeviceOpenFn open, void* mode, int32_t count,
                        OvOpenOption* options);
void OvCloseDevice();
// The library's device record (the one instance).
OvDevice* OvGetDevice();
// The library's own empty draw routine for slots a device leaves to it.
void OvDeviceStub(OvPolygon* polygon);
// The facing test on the 16.16 screen positions of the first three vertices, in exact integer
// arithmetic: nonzero when they turn the way of a polygon facing the viewer.
int32_t OvIntegerFrontFacing(OvVertex* const* vertices);

// The NullDevice: draws nothing.
int32_t OvNullDeviceOpen(OvDevice* record, void* mode, int32_t count, OvOpenOption* options);
void OvNullDeviceNothing(OvPolygon* polygon);
int32_t OvNullCreateCameraBuffer(OvCamera* camera, int32_t width, int32_t height);
void OvNullClearDepthRect(const OvScreenRect* rect);
OvRaster* OvNullConvertRaster(OvRaster* raster, int32_t flags);
int32_t OvNullDeviceReturnZero(void* source, int32_t flag, OvRaster* raster);
OvRaster* OvNullReadCameraImage(OvCamera* camera, OvRaster* raster);
int32_t OvNullFrontFacing(OvVertex* const* vertices);
uint32_t OvNullPackColor(const uint16_t* rgb);
void OvNullUnpackColor(uint32_t color, uint16_t* rgb);
uint32_t OvNullShadeColor(uint32_t color, int32_t shade);
int32_t OvNullDeviceInfo(int32_t code, int32_t* out);
int32_t OvNullDeviceControl(int32_t code, int32_t argument, void* block);

// ---- Error state ----------------------------------------------------------------------------------------

int32_t OvSetError(int32_t code);
int32_t OvRestoreError(int32_t code);
int32_t OvPeekError();
int32_t OvGetError();
int32_t OvGetRawError();
int32_t OvSetUnsupportedError();
// The name and meaning of an error code, for messages and logs ("" names for unknown codes).
const char* OvGetErrorName(int32_t code);
const char* OvGetErrorText(int32_t code);

// ---- Rectangle lists and pointer arrays ---------------------------------------------------------------

int32_t OvClassifyRects(const OvScreenRect* a, const OvScreenRect* b);
int32_t OvSubtractRect(const OvScreenRect* a, const OvScreenRect* b, OvScreenRect* out);
OvScreenRect* OvUnionRectBounds(const OvScreenRect* a, const OvScreenRect* b, OvScreenRect* out);
OvRectNode* OvAddRectToList(OvRectNode* list, const OvScreenRect* rect);
OvRectNode* OvRemoveRectFromList(OvRectNode* list, const OvScreenRect* rect);
int32_t OvFreeRectList(OvRectNode* list);

OvPointerArray* OvCreatePointerArray(int32_t capacity);
void OvFreePointerArray(OvPointerArray* array);
OvPointerArray* OvGrowPointerArray(OvPointerArray* array);
OvPointerArray* OvAppendPointer(OvPointerArray* array, void* pointer);
void OvRemovePointerSwap(OvPointerArray* array, const void* pointer);
void OvRemovePointerShift(OvPointerArray* array, const void* pointer);
uint16_t* OvMakeIndexMap(const OvPointerArray* a, const OvPointerArray* b);
void OvFreeIndexMap(uint16_t* map);
void OvApplyIndexMap(const OvPointerArray* source, const uint16_t* map, OvPointerArray* destination);

// ---- Vectors and square roots ---------------------------------------------------------------------------

OvVector* OvAddVector(const OvVector* a, const OvVector* b, OvVector* out);
OvVector* OvSubtractVector(const OvVector* a, const OvVector* b, OvVector* out);
OvVector* OvScaleVector(const OvVector* v, double s, OvVector* out);
OvVector* OvAddScaledVector(const OvVector* a, const OvVector* b, double s, OvVector* out);
double OvDotProduct(const OvVector* a, const OvVector* b);
OvVector* OvCrossProduct(const OvVector* a, const OvVector* b, OvVector* out);
OvVector* OvReflectVector(const OvVector* v, const OvVector* n, OvVector* out);
double OvUnitVector(OvVector* dst, const OvVector* src);
OvVector* OvNormalizeVector(OvVector* v);
int32_t OvFixedUnitVector(OvFixedVector* v);
OvFixedVector* OvNormalizeFixedVector(OvFixedVector* v);
float OvTableSqrt(float x);
uint32_t OvFixedSqrt(uint32_t a);
int32_t OvOpenVectorModule();
int32_t OvCloseVectorModule();

// ---- Matrices and matrix stacks -------------------------------------------------------------------------

OvMatrix* OvCreateMatrix();
OvMatrix* OvDestroyMatrix(OvMatrix* m);
OvMatrix* OvDuplicateMatrix(const OvMatrix* m);
OvMatrix* OvCopyMatrix(const OvMatrix* src, OvMatrix* dst);
OvMatrix* OvIdentityMatrix(OvMatrix* m);
int32_t OvIsIdentityMatrix(const OvMatrix* m);
OvMatrix* OvSetMatrixElement(OvMatrix* m, int32_t row, int32_t column, double value);
double OvGetMatrixElement(const OvMatrix* m, int32_t row, int32_t column);
OvMatrix* OvSetMatrixArray(OvMatrix* m, const float* a);
float* OvGetMatrixArray(const OvMatrix* m, float* a);
OvMatrix* OvSetMatrixColumns(OvMatrix* m, const float* a);
float* OvGetMatrixColumns(const OvMatrix* m, float* a);
OvMatrix* OvMultiplyMatrix(const OvMatrix* a, const OvMatrix* b, OvMatrix* out);
OvMatrix* OvTransformMatrix(OvMatrix* m, const OvMatrix* n, int32_t mode);
OvMatrix* OvInvertMatrix(const OvMatrix* src, OvMatrix* dst);
OvMatrix* OvInvertFullMatrix(const OvMatrix* src, OvMatrix* dst);
OvMatrix* OvOrthonormalizeMatrix(const OvMatrix* src, OvMatrix* dst);
OvMatrix* OvTranslateMatrix(OvMatrix* m, double x, double y, double z, int32_t mode);
OvMatrix* OvScaleMatrix(OvMatrix* m, double x, double y, double z, int32_t mode);
OvMatrix* OvRotateMatrix(OvMatrix* m, double x, double y, double z, double angle, int32_t mode);
OvMatrix* OvRotateMatrixCos(OvMatrix* m, double x, double y, double z, double cosine, double sign,
                            int32_t mode);
OvMatrix* OvGetMatrixRotation(OvMatrix* m, OvVector* axis, float* angle);
OvVector* OvTransformPoint(OvVector* p, const OvMatrix* m);
OvVector* OvTransformVector(OvVector* v, const OvMatrix* m);
OvVector* OvTransformNormal(OvVector* out, const OvVector* n, const OvMatrix* m);

// Unchecked cores the library's own modules call.
OvMatrix* OvMatrixCopy(const OvMatrix* src, OvMatrix* dst);
OvMatrix* OvMatrixIdentity(OvMatrix* m);
void OvMarkMatrixChanged(OvMatrix* m);
OvMatrix* OvMatrixMultiply(const OvMatrix* a, const OvMatrix* b, OvMatrix* out);
OvMatrix* OvMatrixMultiplyFull(const OvMatrix* a, const OvMatrix* b, OvMatrix* out);
OvMatrix* OvMatrixTransform(OvMatrix* m, const OvMatrix* n, int32_t mode);
OvMatrix* OvMatrixInvert(const OvMatrix* src, OvMatrix* dst);
OvMatrix* OvMatrixInvertFull(const OvMatrix* src, OvMatrix* dst);
OvMatrix* OvMatrixOrthonormalize(const OvMatrix* src, OvMatrix* dst);
OvMatrix* OvMatrixTranslate(OvMatrix* m, double x, double y, double z, int32_t mode);
OvMatrix* OvMatrixScale(OvMatrix* m, double x, double y, double z, int32_t mode);
OvMatrix* OvMatrixRotate(OvMatrix* m, double x, double y, double z, double angle, int32_t mode);
OvMatrix* OvMatrixRotateCos(OvMatrix* m, double x, double y, double z, double cosine, double sign,
                            int32_t mode);
OvMatrix* OvMatrixRotateAxis(OvMatrix* m, float x, float y, float z, float a, float b, int32_t mode);
OvMatrix* OvMatrixCross(OvMatrix* m, double x, double y, double z, int32_t mode);

OvMatrixStack* OvCreateMatrixStack(int32_t capacity);
void OvDestroyMatrixStack(OvMatrixStack* stack);
OvMatrix* OvPushMatrixStack(OvMatrixStack* stack);
OvMatrix* OvPopMatrixStack(OvMatrixStack* stack);
OvMatrix* OvGetMatrixStackTop(OvMatrixStack* stack);
int32_t OvGetMatrixStackIndex(const OvMatrixStack* stack);
int32_t OvGetMatrixStackDepth(const OvMatrixStack* stack);
int32_t OvTrimMatrixStack(OvMatrixStack* stack);
int32_t OvOpenMatrixStacks();
void OvCloseMatrixStacks();
OvMatrix* OvPushTransformMatrix();
OvMatrix* OvGetTransformMatrix();
OvMatrix* OvPopTransformMatrix();
int32_t OvGetTransformStackIndex();
OvMatrix* OvPushScratchMatrix();
OvMatrix* OvGetScratchMatrix();
OvMatrix* OvPopScratchMatrix();
OvMatrix* OvDiscardScratchMatrix();

// ---- Shape search path ----------------------------------------------------------------------------------

int32_t OvSetShapePath(const char* path, int32_t mode);
char* OvGetShapePath(char* buffer);
// The path under which the name can be opened for reading (for a relative name, in the library's
// found-path buffer, valid until the next search), or null. Records no error.
const char* OvFindShapeFile(const char* name);

// ---- Rasters ----------------------------------------------------------------------------------------------

OvRaster* OvCreateRaster(int32_t width, int32_t height, int32_t depth);
OvRaster* OvCreateDeviceRaster(int32_t width, int32_t height);
int32_t OvDestroyRaster(OvRaster* raster);

// ---- File and text utilities -------------------------------------------------------------------------------

// Streams are the run-time library's buffered files (dos::fopen).
void* OvAllocZeroed(size_t count, size_t size);
void OvFree(void* block);
int32_t OvSwapBytes(void* buffer, int32_t count, int32_t unit);
int32_t OvReadSwapped(std::FILE* stream, void* buffer, int32_t count, int32_t unit);
int32_t OvWriteSwapped(std::FILE* stream, void* buffer, int32_t count, int32_t unit);
int32_t OvScanInt(std::FILE* stream, int32_t* out);
int32_t OvScanReal(std::FILE* stream, double* out);
// Words longer than the buffer are cut to it.
int32_t OvScanWord(std::FILE* stream, char* out, size_t size);
// Letters S/s (a word into a buffer of at least 251 bytes), D/d (int32_t*), F/f (double*).
int32_t OvScan(std::FILE* stream, const char* format, ...);
int32_t OvReadToken(std::FILE* stream, char* buffer, int32_t size);
int32_t OvReadTokenInt(std::FILE* stream, int32_t* out);
int32_t OvReadTokenReal(std::FILE* stream, double* out);
// As OvScan on tokens; an S/s token goes into a buffer of at least 100 bytes.
int32_t OvReadTokens(std::FILE* stream, const char* format, ...);
int32_t OvFileAccess(const char* name, int32_t mode);
int32_t OvIsAbsolutePath(const char* name);
// directory '\\' name; null when it does not fit the buffer.
char* OvJoinPath(char* out, size_t size, const char* directory, const char* name);
// Null (buffer untouched) when the name holds the extension's first character or the result does
// not fit.
char* OvAddExtension(const char* name, const char* extension, char* out, size_t size);
// The name without directories, drive and extension; returns the end of the written text.
char* OvBaseName(const char* path, char* out, size_t size);
int32_t OvSameNameNoCase(const char* a, const char* b);

// ---- Clumps, vertices, polygons and materials ---------------------------------------------------------

#include "orvane/geometry.h"
#include "orvane/texture.h"
#include "orvane/image.h"

// ---- Cameras, clump geometry operations and services ------------------------------------------------

#include "orvane/camera.h"
#include "orvane/clump_ops.h"
#include "orvane/light.h"
#include "orvane/scene.h"
#include "orvane/scene_tree.h"
#include "orvane/submission.h"
#include "orvane/devices/meta_device.h"
#include "orvane/user_draw.h"
#include "orvane/render.h"

// ---- Model scripts, the modelling calls and shape files ----------------------------------------------------

#include "orvane/model.h"
