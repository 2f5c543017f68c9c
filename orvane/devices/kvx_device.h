// The KVX device: the scene library's output device on the accelerator card. Its state (one device
// per program, open or closed), the routines it installs in the device record, and the helpers its
// frame cycle, polygon drawing and information and control codes share.
//
// The device is compiled twice from the same sources: the build the fighting games link, and the
// build the tank game and the demonstrations link (OV_KVX_PAGE_COPY_BUILD = 1), which adds the
// page-copy double buffering of 2 MB boards and two drawing controls.
#pragma once

#include <array>
#include <cstdint>

#include "orvane/orvane.h"
#include "vrek/vrek.h"

#ifndef OV_KVX_PAGE_COPY_BUILD
#define OV_KVX_PAGE_COPY_BUILD 0
#endif

namespace orvane::kvx {

// True in the build of the tank game and the demonstrations.
inline constexpr bool kPageCopyBuild = OV_KVX_PAGE_COPY_BUILD != 0;

inline constexpr int32_t kShadeLevels = 32;             // levels lighting produces for this device
inline constexpr int32_t kBaseShadeLevels = 20;         // levels of the base layer's palette groups
inline constexpr uint32_t kPacketBufferDwords = 100;    // the device's own packet lists
inline constexpr uint32_t kTriangleBufferDwords = 380;  // header, context, 21 triangles, end
inline constexpr int32_t kBatchTriangles = 20;          // triangles sent in one packet
inline constexpr uint32_t kTriangleDwords = 18;         // three vertices of six dwords
inline constexpr int32_t kMinOffscreenWidth = 512;      // the row window of raster conversion
inline constexpr int32_t kMinOffscreenHeight = 16;

// One clip list of one rectangle, and the caller's rectangle list it is compiled from (in guest
// memory: header, the rectangle, the bounding rectangle, which is the rectangle itself).
struct OneRectClip {
  ClipList list = 0;
  uint32_t rects = 0;  // guest address of the ClipRectList
  ClipRect rect{};     // the rectangle last attached, inclusive device pixels
};

// x and y offset of a position on the card.
struct CardOffset {
  int32_t x = 0, y = 0;
};

// Settings that keep their values from one open to the next; an open without options reuses them.
struct KvxSettings {
  int32_t screenWidth = 800;
  int32_t screenHeight = 600;
  int32_t screenDepth = 8;  // bits per pixel
};

// The shade table: row = shade level 0..31, column = a 5-bit colour component; an 8-bit colour
// value as a float. Lives in the program's heap from the open to the close.
using ShadeTable = std::array<std::array<float, 32>, 32>;

// The cursor as the information and control codes report and change it.
struct CursorState {
  int32_t present = 0;  // the board has a hardware cursor and took the built-in pointer at open
  int32_t maxWidth = 0, maxHeight = 0;
  uint32_t color1 = 0xFFFFFF, color2 = 0;  // 24-bit colours last given to cvnSetCursorColors
};

struct KvxDeviceState {
  KvxSettings settings;

  bool open = false;  // the last open succeeded and the close has not run
  int32_t mousePresent = 0;
  // The two display buffers share every pixel and are selected per half (chip class 0 boards).
  int32_t halfPixelBuffers = 0;
  // Second build only: a 640 x 480 or 800 x 600 8-bit mode on a 2 MB board, whose buffers are
  // flipped by copying; every frame is then drawn whole. Always 0 in the first build.
  int32_t pageCopyBuffers = 0;
  HwBoard* board = nullptr;
  HwMode* hardwareMode = nullptr;
  OvScreenRect offscreenArea{};  // card memory used for image transfers
  CardOffset backBufferOffset;   // added to the destination of backdrop copies
  uint16_t savedNativeMode = 0;

  uint32_t packetBuffer = 0;    // guest address of kPacketBufferDwords dwords
  uint32_t triangleBuffer = 0;  // guest address of kTriangleBufferDwords dwords
  int32_t pendingTriangles = 0;
  uint8_t* batchWords = nullptr;  // the triangle buffer, checked when the pending batch began; null when closed

  uint32_t frameContext = 0;     // the frame: polygons, depth test, buffer selection, text
  uint32_t clearContext = 0;     // colour and depth clears
  uint32_t transferContext = 0;  // image transfers and backdrop copies without halfPixelBuffers
  uint32_t halfContext1 = 0;     // writes into buffer 1 (the first pixel half)
  uint32_t halfContext2 = 0;     // writes into buffer 2
  OneRectClip viewportClip;      // the camera viewport of the last begin update
  OneRectClip clearClip;         // the rectangle being cleared
  OneRectClip transferClip;      // offscreenArea, or the destination of a backdrop copy
  OneRectClip screenClip;        // the whole screen
  uint32_t clipRectBlock = 0;    // guest block holding the four rectangle lists

  uint8_t shownBuffer = 1;  // sent with every buffer selection of frameContext and clearContext
  uint8_t drawnBuffer = 2;
  int32_t flipDone = 1;  // the current frame has been shown

  // Pixel block of the backdrop raster whose pixels lie in offscreenArea, and the stamp that raster
  // carried in its device word when it was uploaded: a raster allocated later at the same address
  // carries another stamp, so it is never taken for the cached one.
  const uint8_t* cachedBackdrop = nullptr;
  intptr_t cachedBackdropStamp = 0;
  intptr_t nextBackdropStamp = 0;

  CardOffset viewportOrigin;  // top-left of the viewport at the last begin update; also the drawing origin
  int32_t depthTest = 1;      // frameContext has the depth buffer on
  int32_t transparency = 0;   // percent last sent to frameContext with OpSetMaterial

  ShadeTable* shadeTable = nullptr;
  CursorState cursor;

  // The base layer's routines, to which OvKvxInfo and OvKvxControl hand the codes they do not know.
  int32_t (*baseInfo)(int32_t code, int32_t* out) = nullptr;
  int32_t (*baseControl)(int32_t code, int32_t argument, void* block) = nullptr;

  // Watchers of what the device hands the accelerator library, for tests that follow its packet
  // lists: every list as it is posted, every clip as it is attached. Kept across opens.
  void (*postWatcher)(uint32_t list) = nullptr;
  void (*clipWatcher)(uint32_t rc, const OneRectClip& clip) = nullptr;
};

// Posts a packet list of the device (the packet buffer or the triangle buffer); 1 when it succeeded.
int32_t postList(uint32_t list);

// The device of the program the calling thread runs (another machine starts from the program-start
// state: closed, 800 x 600 x 8).
KvxDeviceState& device();
// Back to the program-start state, for tests that make a new machine where an old one was.
void resetDevice();

// Rewrites the clip's rectangle (x0..x1, y0..y1 inclusive) and attaches the clip to the context
// with cvnSetCL; the result of cvnSetCL.
int32_t attachClip(uint32_t rc, OneRectClip& clip, const ClipRect& rect);
// The whole screen, inclusive.
ClipRect screenRect();

// Posts the packet list that starts at the packet buffer; 1 when the post succeeded.
int32_t postPackets();

// The built-in pointer the open loads: a 32 x 32 shape of two bits a pixel, 8 bytes a row.
const std::array<uint8_t, 256>& builtInPointer();

// Packet builders the library does not provide; each returns its length in bytes.
uint32_t makeSetNoRetraceWait(uint32_t p, uint32_t rc, uint16_t noWait);
uint32_t makeSetMaterialPercent(uint32_t p, uint32_t rc, uint16_t percent);
uint32_t makeClear(uint32_t p, uint32_t rc, uint16_t what, float r, float g, float b, float depth);

}  // namespace orvane::kvx

// ---- Open, frames and screen operations --------------------------------------------------------

int32_t OvKvxDeviceOpen(OvDevice* record, void* mode, int32_t count, OvOpenOption* options);
void OvKvxReadOptions(int32_t count, OvOpenOption* options);
int32_t OvKvxBuildShadeTable();
int32_t OvKvxCreateCamera(OvCamera* camera, int32_t width, int32_t height);
void OvKvxDestroyCamera(OvCamera* camera);
void OvKvxBeginUpdate(OvCamera* camera);
void OvKvxClearRect(OvCamera* camera, const OvScreenRect* rect);
void OvKvxDrawBackdrop(OvCamera* camera, const OvScreenRect* source, int32_t x, int32_t y);
void OvKvxClearDepthRect(const OvScreenRect* rect);
OvRaster* OvKvxConvertRaster(OvRaster* image, int32_t mode);
OvRaster* OvKvxReadCameraImage(OvCamera* camera, OvRaster* raster);
void OvKvxEndUpdate(OvCamera* camera);
void OvKvxShow(OvCamera* camera, const OvScreenRect* rect, void* deviceArgument);
void OvKvxClose();
uint32_t OvKvxPackColor(const uint16_t* rgb);
void OvKvxUnpackColor(uint32_t color, uint16_t* rgb);

// ---- Polygon drawing ---------------------------------------------------------------------------

void OvKvxDrawNothing(OvPolygon* polygon);
void OvKvxDrawFlatNoDepth(OvPolygon* polygon);
void OvKvxDrawFlatDepth(OvPolygon* polygon);
void OvKvxDrawShadedNoDepth(OvPolygon* polygon);
void OvKvxDrawShadedDepth(OvPolygon* polygon);
void OvKvxDrawFlatNoDepth2(OvPolygon* polygon);
void OvKvxDrawFlatDepth2(OvPolygon* polygon);
void OvKvxDrawShadedNoDepth2(OvPolygon* polygon);
void OvKvxDrawShadedDepth2(OvPolygon* polygon);
void OvKvxDrawFlat(OvPolygon* polygon);
void OvKvxDrawShaded(OvPolygon* polygon);
int32_t OvKvxFlushTriangles();
int32_t OvKvxFrontFacing(OvVertex* const* vertices);

// ---- Information and control codes -------------------------------------------------------------

int32_t OvKvxInfo(int32_t code, int32_t* out);
int32_t OvKvxControl(int32_t code, int32_t argument, void* block);
