// The KVX device: open and close, the frame cycle, clears, backdrops, raster conversion, reading the
// camera image back and the device colour format.
#include "orvane/devices/kvx_device.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "orvane/camera.h"
#include "orvane/image.h"
#include "orvane/library_state.h"
#include "platform/core/machine.h"
#include "platform/pc.h"
#include "vrek/constants.h"
#include "vrek/cursor.h"
#include "vrek/display_mode.h"
#include "vrek/hw_modes.h"
#include "vrek/mouse.h"

namespace orvane::kvx {

namespace {

struct Binding {
  uint64_t machine = 0;  // the serial of the machine the state belongs to; 0 for none
  KvxDeviceState state;
};

thread_local Binding t_binding;

uint64_t serialOfCurrent() {
  const pc::Machine* m = pc::Machine::current_or_null();
  return m ? m->serial() : 0;
}

void wr16(uint32_t at, uint16_t v) { pc::poke(at, v); }
void wr32(uint32_t at, uint32_t v) { pc::poke(at, v); }
void wrf(uint32_t at, float v) { pc::poke(at, v); }

uint32_t header(uint32_t p, uint16_t opcode, uint16_t count, uint32_t rc) {
  wr16(p, opcode);
  wr16(p + 2, count);
  wr32(p + 4, rc);
  return 8;
}

}  // namespace

KvxDeviceState& device() {
  if (serialOfCurrent() != t_binding.machine) resetDevice();
  return t_binding.state;
}

void resetDevice() {
  t_binding.machine = serialOfCurrent();
  t_binding.state = KvxDeviceState{};
}

int32_t attachClip(uint32_t rc, OneRectClip& clip, const ClipRect& rect) {
  clip.rect = rect;
  // n = 1, three reserved words, the rectangle, the bounding rectangle.
  const uint32_t x0 = uint32_t(rect.x0), y0 = uint32_t(rect.y0), x1 = uint32_t(rect.x1), y1 = uint32_t(rect.y1);
  const std::array<uint32_t, 12> words{1, 0, 0, 0, x0, y0, x1, y1, x0, y0, x1, y1};
  std::memcpy(pc::ptr<uint8_t>(clip.rects, sizeof words), words.data(), sizeof words);
  if (device().clipWatcher) device().clipWatcher(rc, clip);
  return cvnSetCL(rc, clip.list, clip.rects);
}

ClipRect screenRect() {
  const KvxSettings& s = device().settings;
  return {0, 0, s.screenWidth - 1, s.screenHeight - 1};
}

int32_t postList(uint32_t list) {
  if (device().postWatcher) device().postWatcher(list);
  return cvnPostBuffer(list, pc::kFlatData) == 1 ? 1 : 0;
}

int32_t postPackets() { return postList(device().packetBuffer); }

uint32_t makeSetNoRetraceWait(uint32_t p, uint32_t rc, uint16_t noWait) {
  return header(p, vrek::kOpSetNoRetraceWait, noWait, rc);
}

uint32_t makeSetMaterialPercent(uint32_t p, uint32_t rc, uint16_t percent) {
  // Every material value 0 but the specular exponent: the card draws the triangles with their own
  // colours, only the transparency percent (the count word) matters.
  static constexpr float kMaterial[13] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.0f};
  const uint32_t n = cvnMakeSetMaterial(p, rc, kMaterial);
  wr16(p + 2, percent);
  return n;
}

uint32_t makeClear(uint32_t p, uint32_t rc, uint16_t what, float r, float g, float b, float depth) {
  header(p, vrek::kOpClear, what, rc);
  wrf(p + 8, r);
  wrf(p + 12, g);
  wrf(p + 16, b);
  wrf(p + 20, depth);
  return 24;
}

}  // namespace orvane::kvx

// ---- Open and close ----------------------------------------------------------------------------------------

namespace orvane::kvx {

namespace {

constexpr uint32_t kDepthMode = 1;         // the depth test of OpSetZBuffer: nearer (smaller) passes
constexpr uint32_t kDisplayZoom = 0x10001;  // no zoom in either direction
constexpr uint32_t kClipRectBytes = 48;     // header, one rectangle, the bound
constexpr uint32_t kPageCopyMemory = 0x200000;

// The built-in pointer: a 32 x 32 arrow in the top-left corner, two bits a pixel, four pixels a byte
// (the leftmost in the low bits); code 2 draws colour 1 (white), code 3 colour 2 (black).
constexpr std::array<uint8_t, 256> makePointer() {
  constexpr uint8_t rows[16][3] = {
      {0x0A, 0, 0},    {0x2E, 0, 0},    {0xBE, 0, 0},    {0xFE, 0x02, 0}, {0xFE, 0x0B, 0}, {0xFE, 0x2F, 0},
      {0xFE, 0xBF, 0}, {0xFE, 0xFF, 0x02}, {0xFE, 0xEF, 0x0B}, {0xBE, 0xAF, 0x02}, {0xAE, 0x2F, 0},
      {0x0A, 0xBE, 0}, {0x00, 0xBE, 0}, {0x00, 0xF8, 0x02}, {0x00, 0xF8, 0x02}, {0x00, 0xA0, 0}};
  std::array<uint8_t, 256> image{};
  for (size_t r = 0; r < 16; ++r)
    for (size_t b = 0; b < 3; ++b) image[r * 8 + b] = rows[r][b];
  return image;
}
constexpr std::array<uint8_t, 256> kPointer = makePointer();

// Whole-open resources in the reverse order of their allocation, as a failed open and the close free
// them; null ones were never allocated.
void freeResources(KvxDeviceState& k) {
  for (OneRectClip* c : {&k.screenClip, &k.transferClip, &k.clearClip, &k.viewportClip}) {
    if (c->list) cvnFreeCL(c->list);
    c->list = 0;
  }
  for (uint32_t* rc : {&k.halfContext2, &k.halfContext1, &k.transferContext, &k.clearContext, &k.frameContext}) {
    if (*rc) cvnFreeRC(*rc);
    *rc = 0;
  }
  for (uint32_t* b : {&k.triangleBuffer, &k.packetBuffer}) {
    if (*b) cvnFreeBuffer(*b);
    *b = 0;
  }
  k.batchWords = nullptr;
  orvane::release(k.clipRectBlock ? pc::ptr<void>(k.clipRectBlock) : nullptr);
  k.clipRectBlock = 0;
}

void freeShadeTable(KvxDeviceState& k) {
  orvane::release(k.shadeTable);
  k.shadeTable = nullptr;
}

// The early failures (before the display mode is programmed): the mouse is closed, and the shade
// table is not kept.
int32_t failBeforeDisplay(KvxDeviceState& k) {
  freeShadeTable(k);
  if (k.mousePresent) cvnCloseMouse();
  return 0;
}

// The late failures: everything allocated so far, native mode, the system and the mouse.
int32_t failAfterDisplay(KvxDeviceState& k) {
  freeResources(k);
  cvnSetNativeMode(k.savedNativeMode);
  cvnCloseSystem();
  freeShadeTable(k);
  if (k.mousePresent) cvnCloseMouse();
  return 0;
}

// The first mode of the list with the screen settings that has a depth buffer and suits the board's
// double buffering: two display buffers, or on chip class 0 boards the buffers in the pixel halves.
HwMode* findMode(const KvxDeviceState& k) {
  const KvxSettings& s = k.settings;
  HwMode* m = cvnGetHwModeList();
  for (; m && m->width != kHwModeListEnd; ++m) {
    if (m->width != s.screenWidth || m->height != s.screenHeight || m->depth != s.screenDepth) continue;
    if (m->depthBuffer == 0) continue;
    if (k.halfPixelBuffers ? m->flags == 0 : (m->flags & vrek::kModeTwoBuffers) != 0) return m;
  }
  return nullptr;
}

uint32_t fullPlaneMask(int32_t depth) { return depth == 16 ? 0xFFFFu : depth == 32 ? 0xFFFFFFFFu : 0xFFu; }

OvScreenRect rectOf(const HwRegion& r) { return {r.x, r.y, r.width, r.height}; }

// The off-screen area and the back-buffer offset from the mode's region list.
void placeOffscreenArea(KvxDeviceState& k, const HwMode& mode) {
  const int32_t depth = k.settings.screenDepth;
  const auto regions = std::span<const HwRegion>(mode.regions, mode.regions ? mode.regionCount : 0);
  k.offscreenArea = {};
  if (k.halfPixelBuffers) {
    // The second build puts backdrops at their own position on these boards.
    if (kPageCopyBuild) k.backBufferOffset = {};
    // The largest free region of full planes; among equal ones the first in list order.
    for (size_t i = regions.size(); i-- > 0;) {
      const HwRegion& r = regions[i];
      if ((r.kind & 9) != 0 || r.planeMask != fullPlaneMask(depth)) continue;
      if (r.width >= k.offscreenArea.w && r.height >= k.offscreenArea.h) k.offscreenArea = rectOf(r);
    }
    return;
  }
  k.backBufferOffset = {};
  if (!k.pageCopyBuffers) {
    const HwRegion* second = nullptr;
    for (const HwRegion& r : regions)
      if ((r.kind & 8) && !(r.kind & 1)) {
        second = &r;
        break;
      }
    k.backBufferOffset.y = second ? second->y : 400;
    if (depth == 8) {
      // Pixel (x + offset x, y + offset y) of a region as wide as the pitch lies 1 MB (at 8 bits)
      // beyond (x, y). Without a second-buffer region the pitch stands in for its width.
      k.backBufferOffset.y -= 1;
      const int32_t width = second ? second->width : mode.pitch;
      k.backBufferOffset.x = 0x100000 - width * k.backBufferOffset.y;
    }
  }
  if (regions.empty()) return;
  const HwRegion& first = regions[0];
  if (depth == 8) {
    if (!(first.kind & 1)) k.offscreenArea = rectOf(first);
    return;
  }
  k.offscreenArea = rectOf(first);
  if (!(first.kind & 1)) {
    // A depth buffer right below the area extends it.
    for (const HwRegion& r : regions)
      if (r.kind & 1) {
        if (r.y == k.offscreenArea.y + k.offscreenArea.h) k.offscreenArea.h += r.height;
        break;
      }
  }
}

ClipRect clipOf(const OvScreenRect& r) { return {r.x, r.y, r.x + r.w - 1, r.y + r.h - 1}; }

}  // namespace

const std::array<uint8_t, 256>& builtInPointer() { return kPointer; }

}  // namespace orvane::kvx

using namespace orvane::kvx;

void OvKvxReadOptions(int32_t count, OvOpenOption* options) {
  KvxSettings& s = device().settings;
  for (int32_t i = 0; options && i < count; ++i) {
    OvOpenOption& o = options[i];
    switch (o.code) {
      case OvOptionWidth: s.screenWidth = o.value; break;
      case OvOptionHeight: s.screenHeight = o.value; break;
      case OvOptionDepth: s.screenDepth = o.value; break;
      case 2:
      case 3:
      case 1004: break;  // accepted, the value does not matter
      default: continue;
    }
    o.code = OvOptionAccepted;
  }
}

int32_t OvKvxBuildShadeTable() {
  KvxDeviceState& k = device();
  freeShadeTable(k);
  auto* table = static_cast<ShadeTable*>(orvane::allocate(sizeof(ShadeTable)));
  if (!table) {
    OvSetError(OvErrNoMemory);
    return 0;
  }
  for (int32_t i = 0; i < 32; ++i) {
    const float step = float(i) / 23.0f;  // rounded to single precision before use
    for (int32_t j = 0; j < 32; ++j) {
      // Levels up to 23 darken towards 4, levels from 24 lighten towards 248 (real division by 7).
      (*table)[size_t(i)][size_t(j)] =
          i <= 23 ? 8.0f * (0.5f + float(j) * step)
                  : 8.0f * (float(j) + float(31 * i - 744 + j * (24 - i)) / 7.0f);
    }
  }
  k.shadeTable = table;
  orvane::state().image.paletteCount = 0;
  return 1;
}

int32_t OvKvxDeviceOpen(OvDevice* d, void*, int32_t count, OvOpenOption* options) {
  KvxDeviceState& k = device();
  OvKvxReadOptions(count, options);
  orvane::state().gamma = std::bit_cast<float>(OvDefaultGammaBits);
  const KvxSettings& s = k.settings;

  k.open = false;
  k.mousePresent = cvnInitMouse() == 0 ? 1 : 0;
  if (k.mousePresent) {
    cvnSetMouseScale(0);
    const MouseWindow window{0, 0, s.screenWidth, s.screenHeight};
    cvnSetMouseWindow(&window);
  }
  if (!OvKvxBaseOpen(d, s.screenWidth, s.screenHeight, 8, kBaseShadeLevels)) return failBeforeDisplay(k);
  d->rasterDepth = s.screenDepth;
  d->shadeLevels = kShadeLevels;
  if (!OvKvxBuildShadeTable()) return failBeforeDisplay(k);

  k.baseInfo = d->info;
  k.baseControl = d->control;
  d->createCameraBuffer = OvKvxCreateCamera;
  d->destroyCameraBuffer = OvKvxDestroyCamera;
  d->beginUpdate = OvKvxBeginUpdate;
  d->clearRect = OvKvxClearRect;
  d->drawBackdropRect = OvKvxDrawBackdrop;
  d->clearDepthRect = OvKvxClearDepthRect;
  d->convertRaster = OvKvxConvertRaster;
  d->readCameraImage = OvKvxReadCameraImage;
  for (size_t p = OvPairPointsFacet; p <= OvPairWireVertex; ++p) d->drawPair(p) = {OvKvxDrawNothing, OvKvxDrawNothing};
  d->drawSolidFacet = OvKvxDrawFlatNoDepth;
  d->drawSolidFacetDepth = OvKvxDrawFlatDepth;
  d->drawSolidVertex = OvKvxDrawShadedNoDepth;
  d->drawSolidVertexDepth = OvKvxDrawShadedDepth;
  for (size_t p : {OvPairTranslucentFacet, OvPairTexturedFacet, OvPairTexturedTranslucentFacet})
    d->drawPair(p) = {OvKvxDrawFlatNoDepth2, OvKvxDrawFlatDepth2};
  for (size_t p : {OvPairTranslucentVertex, OvPairTexturedVertex, OvPairTexturedTranslucentVertex})
    d->drawPair(p) = {OvKvxDrawShadedNoDepth2, OvKvxDrawShadedDepth2};
  d->frontFacing = OvKvxFrontFacing;
  d->endUpdate = OvKvxEndUpdate;
  d->showCamera = OvKvxShow;
  d->close = OvKvxClose;
  d->packColor = OvKvxPackColor;
  d->unpackColor = OvKvxUnpackColor;
  d->info = OvKvxInfo;
  d->control = OvKvxControl;

  k.board = cvnInitSystem();
  if (!k.board || cvnSelectHw(k.board) == 0) return failBeforeDisplay(k);

  k.halfPixelBuffers = (k.board->chipCode & 0xF0) == 0 ? 1 : 0;
  k.pageCopyBuffers = 0;
  k.hardwareMode = findMode(k);
  if (!k.hardwareMode) return failBeforeDisplay(k);
  k.settings.screenHeight = k.hardwareMode->height;
  if (kPageCopyBuild && !k.halfPixelBuffers) {
    const HwMode& m = *k.hardwareMode;
    const bool pageSize = (m.width == 800 && m.height == 600) || (m.width == 640 && m.height == 480);
    k.pageCopyBuffers = pageSize && m.depth == 8 && k.board->memorySize == kPageCopyMemory ? 1 : 0;
  }
  placeOffscreenArea(k, *k.hardwareMode);
  k.cachedBackdrop = nullptr;
  if (k.offscreenArea.w < kMinOffscreenWidth || k.offscreenArea.h < kMinOffscreenHeight)
    return failBeforeDisplay(k);

  k.savedNativeMode = cvnGetNativeMode();
  if (cvnSelectHwMode(k.hardwareMode) == 0) {
    // Selecting the mode may already have left pass-through: go back to what was there.
    cvnSetNativeMode(k.savedNativeMode);
    return failBeforeDisplay(k);
  }
  if (cvnSetDisplayMode(k.hardwareMode, kDisplayZoom) == 0) return failAfterDisplay(k);

  k.packetBuffer = cvnAllocBuffer(kPacketBufferDwords).off;
  if (!k.packetBuffer) return failAfterDisplay(k);
  k.triangleBuffer = cvnAllocBuffer(kTriangleBufferDwords).off;
  if (!k.triangleBuffer) return failAfterDisplay(k);
  k.pendingTriangles = 0;
  for (uint32_t* rc : {&k.frameContext, &k.clearContext, &k.transferContext, &k.halfContext1, &k.halfContext2})
    if (!(*rc = cvnAllocRC())) return failAfterDisplay(k);
  for (OneRectClip* c : {&k.viewportClip, &k.clearClip, &k.transferClip, &k.screenClip})
    if (!(c->list = cvnAllocCL(1))) return failAfterDisplay(k);
  // The rectangle lists the clip lists are compiled from, in guest memory.
  void* block = orvane::allocate(4 * kClipRectBytes);
  if (!block) return failAfterDisplay(k);
  k.clipRectBlock = pc::lin(block);
  uint32_t at = k.clipRectBlock;
  for (OneRectClip* c : {&k.viewportClip, &k.clearClip, &k.transferClip, &k.screenClip}) {
    c->rects = at;
    at += kClipRectBytes;
  }

  const ClipRect screen = screenRect();
  if (!attachClip(k.frameContext, k.viewportClip, {0, 0, 1, 1}) || !attachClip(k.frameContext, k.screenClip, screen) ||
      !attachClip(k.clearContext, k.clearClip, screen) ||
      !attachClip(k.transferContext, k.transferClip, clipOf(k.offscreenArea)))
    return failAfterDisplay(k);

  k.cursor = {};
  if (const CursorInfo* info = cvnGetCursorInfo()) {
    k.cursor.maxWidth = info->maxWidth;
    k.cursor.maxHeight = info->maxHeight;
    k.cursor.present = 1;
    k.cursor.color1 = 0xFFFFFF;
    k.cursor.color2 = 0;
    cvnSetCursorColors(0, 0, k.cursor.color1, k.cursor.color2);
    const CursorShape pointer{32, 32, 8, 2, 1, kPointer.data()};
    if (cvnSetCursorShape(&pointer) == 0) k.cursor.present = 0;
  }

  // Both buffers black: clear the drawn buffer, swap, clear the other, swap back.
  k.shownBuffer = 1;
  k.drawnBuffer = 2;
  uint32_t p = k.packetBuffer;
  p += cvnMakeSelectBuffers(p, k.frameContext, 1, 2);
  p += cvnMakeSelectBuffers(p, k.clearContext, 1, 2);
  p += cvnMakeSelectBuffers(p, k.halfContext1, 1, 1);
  p += cvnMakeSelectBuffers(p, k.halfContext2, 1, 2);
  p += cvnMakeSetZBuffer(p, k.frameContext, 1, kDepthMode);
  p += makeClear(p, k.frameContext, 1, 0, 0, 0, 1.0f);
  p += cvnMakeSelectBuffers(p, k.frameContext, 2, 1);
  p += makeClear(p, k.frameContext, 1, 0, 0, 0, 1.0f);
  p += cvnMakeSelectBuffers(p, k.frameContext, 1, 2);
  cvnMakeEnd(p);
  if (!postPackets()) return failAfterDisplay(k);

  k.flipDone = 1;
  p = k.packetBuffer;
  p += makeSetNoRetraceWait(p, k.frameContext, 1);
  p += makeSetNoRetraceWait(p, k.clearContext, 1);
  if constexpr (kPageCopyBuild) {
    p += makeSetNoRetraceWait(p, k.halfContext1, 1);
    p += makeSetNoRetraceWait(p, k.halfContext2, 1);
  }
  cvnMakeEnd(p);
  if (!postPackets()) return failAfterDisplay(k);

  k.depthTest = 1;
  k.transparency = 0;
  k.viewportOrigin = {};
  k.open = true;
  return 1;
}

void OvKvxClose() {
  KvxDeviceState& k = device();
  if (!k.open) return;
  if (k.cursor.present) cvnShowCursor(0);
  freeResources(k);
  cvnSetNativeMode(k.savedNativeMode);
  cvnCloseSystem();
  if (k.mousePresent) cvnCloseMouse();
  freeShadeTable(k);
  k.cachedBackdrop = nullptr;
  k.open = false;
}

// ---- Cameras and the frame cycle ---------------------------------------------------------------------------

int32_t OvKvxCreateCamera(OvCamera* camera, int32_t, int32_t) {
  const KvxSettings& s = device().settings;
  OvRaster& image = camera->image;
  image.width = s.screenWidth;
  image.height = s.screenHeight;
  image.depth = s.screenDepth;
  image.deviceWord = 0;
  return 1;
}

void OvKvxDestroyCamera(OvCamera*) {}

void OvKvxBeginUpdate(OvCamera* camera) {
  KvxDeviceState& k = device();
  const OvScreenRect& v = camera->viewport;
  ClipRect rect = k.viewportClip.rect;
  if (v.w > 0 && v.h > 0) rect = clipOf(v);
  attachClip(k.frameContext, k.viewportClip, rect);
  uint32_t p = k.packetBuffer;
  p += cvnMakeSetZBuffer(p, k.frameContext, 1, kDepthMode);
  p += makeSetMaterialPercent(p, k.frameContext, 0);
  cvnMakeEnd(p);
  postPackets();
  k.depthTest = 1;
  k.transparency = 0;
  k.viewportOrigin = {v.x, v.y};
}

void OvKvxClearRect(OvCamera* camera, const OvScreenRect* r) {
  KvxDeviceState& k = device();
  if (r->w == 0 || r->h == 0) return;
  const CardOffset o = k.viewportOrigin;
  attachClip(k.clearContext, k.clearClip, {o.x + r->x, o.y + r->y, o.x + r->x + r->w - 1, o.y + r->y + r->h - 1});
  // The background colour's three bytes on the 0..1 scale.
  constexpr double kByteScale = 0.00392156862745098;
  const uint32_t c = camera->backColor;
  uint32_t p = k.packetBuffer;
  p += makeClear(p, k.clearContext, 1, float(double(c >> 24 & 0xFF) * kByteScale),
                 float(double(c >> 16 & 0xFF) * kByteScale), float(double(c >> 8 & 0xFF) * kByteScale), 1.0f);
  cvnMakeEnd(p);
  postPackets();
}

void OvKvxClearDepthRect(const OvScreenRect* r) {
  KvxDeviceState& k = device();
  if (r->w == 0 || r->h == 0) return;
  OvKvxFlushTriangles();
  const CardOffset o = k.viewportOrigin;
  attachClip(k.clearContext, k.clearClip, {o.x + r->x, o.y + r->y, o.x + r->x + r->w - 1, o.y + r->y + r->h - 1});
  uint32_t p = k.packetBuffer;
  p += makeClear(p, k.clearContext, 2, 0, 0, 0, 1.0f);
  cvnMakeEnd(p);
  postPackets();
}

void OvKvxDrawBackdrop(OvCamera* camera, const OvScreenRect* s, int32_t x, int32_t y) {
  KvxDeviceState& k = device();
  OvRaster* b = camera->backdrop;
  if (!b || !b->pixels) return;
  const OvScreenRect& area = k.offscreenArea;
  const uint32_t pixels = pc::lin(b->pixels);
  auto cached = [&] { return k.cachedBackdrop == b->pixels && k.cachedBackdropStamp == b->deviceWord && b->deviceWord; };
  if (!cached() && b->width <= area.w && b->height <= area.h) {
    attachClip(k.transferContext, k.transferClip, clipOf(area));
    cvnSelectRC(k.transferContext);
    cvnPutImage(int16_t(area.x), int16_t(area.y), uint16_t(b->width), uint16_t(b->height), vrek::kImageOwnFormat,
                pixels);
    // The raster's stamp tells it from a later raster that gets the same pixel block.
    b->deviceWord = ++k.nextBackdropStamp;
    k.cachedBackdrop = b->pixels;
    k.cachedBackdropStamp = b->deviceWord;
  }
  const int32_t dx = k.backBufferOffset.x + x + k.viewportOrigin.x;
  const int32_t dy = k.backBufferOffset.y + y + k.viewportOrigin.y;
  const uint32_t rc = k.halfPixelBuffers ? (k.drawnBuffer == 1 ? k.halfContext1 : k.halfContext2) : k.transferContext;
  attachClip(rc, k.transferClip, {dx, dy, dx + s->w - 1, dy + s->h - 1});
  cvnSelectRC(rc);
  // The whole raster goes so that its pixel (s.x, s.y) lands on (dx, dy); the clip list keeps the
  // copy to the destination rectangle.
  if (cached())
    cvnCopyRect(int16_t(area.x), int16_t(area.y), int16_t(dx - s->x), int16_t(dy - s->y), uint16_t(b->width),
                uint16_t(b->height), vrek::kImageAllPlanes);
  else
    cvnPutImage(int16_t(dx - s->x), int16_t(dy - s->y), uint16_t(b->width), uint16_t(b->height),
                vrek::kImageOwnFormat, pixels);
}

void OvKvxEndUpdate(OvCamera*) {
  KvxDeviceState& k = device();
  OvKvxFlushTriangles();
  uint32_t p = k.packetBuffer;
  p += cvnMakeSync(p);
  cvnMakeEnd(p);
  postPackets();
  k.flipDone = 0;
}

void OvKvxShow(OvCamera* camera, const OvScreenRect* rect, void*) {
  KvxDeviceState& k = device();
  const bool halves = kPageCopyBuild && (k.halfPixelBuffers || k.pageCopyBuffers);
  if (!k.flipDone) {
    k.shownBuffer = k.shownBuffer == 1 ? 2 : 1;
    k.drawnBuffer = k.drawnBuffer == 1 ? 2 : 1;
    uint32_t p = k.packetBuffer;
    if (halves) {
      attachClip(k.halfContext1, k.viewportClip, k.viewportClip.rect);
      attachClip(k.halfContext2, k.viewportClip, k.viewportClip.rect);
      p += cvnMakeSelectBuffers(p, k.halfContext1, k.shownBuffer, 1);
      p += cvnMakeSelectBuffers(p, k.halfContext2, k.shownBuffer, 2);
    }
    // Where the buffers share the pixels, each flip also places the card's half window over the
    // flipping context's clip, and the clear context flips last: with the last cleared rectangle the
    // rest of the screen would show both buffers' halves together as one pixel.
    if (k.halfPixelBuffers) attachClip(k.clearContext, k.screenClip, screenRect());
    p += cvnMakeSelectBuffers(p, k.frameContext, k.shownBuffer, k.drawnBuffer);
    p += cvnMakeSelectBuffers(p, k.clearContext, k.shownBuffer, k.drawnBuffer);
    cvnMakeEnd(p);
    postPackets();
    k.flipDone = 1;
  }
  // The last show of a frame: the next frame is drawn whole, the buffers hold different frames.
  if (halves && rect && rect->x == 0 && rect->y == 0 && rect->w == 0 && rect->h == 0) OvInvalidateCameraViewport(camera);
}

// ---- Rasters -----------------------------------------------------------------------------------------------

namespace {

// Bytes of one device pixel: page-copy buffers keep both buffers' pixels side by side.
int32_t devicePixelBytes(const KvxDeviceState& k) {
  return k.settings.screenDepth / 8 * (k.pageCopyBuffers ? 2 : 1);
}

// Puts an RGB image through the contexts that write off-screen memory: both pixel halves where the
// buffers share the pixels, so both hold the converted colour.
void putRgb(const KvxDeviceState& k, int16_t x, int16_t y, uint16_t w, uint16_t h, uint32_t image) {
  if (k.halfPixelBuffers || k.pageCopyBuffers) {
    cvnSelectRC(k.halfContext1);
    cvnPutImage(x, y, w, h, vrek::kImageRgb, image);
    cvnSelectRC(k.halfContext2);
    cvnPutImage(x, y, w, h, vrek::kImageRgb, image);
  } else {
    cvnSelectRC(k.transferContext);
    cvnPutImage(x, y, w, h, vrek::kImageRgb, image);
  }
  cvnSelectRC(k.transferContext);
}

void attachTransfer(KvxDeviceState& k, const ClipRect& rect) {
  if (k.halfPixelBuffers || k.pageCopyBuffers) {
    attachClip(k.halfContext1, k.transferClip, rect);
    attachClip(k.halfContext2, k.transferClip, rect);
  }
  attachClip(k.transferContext, k.transferClip, rect);
}

}  // namespace

OvRaster* OvKvxConvertRaster(OvRaster* image, int32_t) {
  KvxDeviceState& k = device();
  if (orvane::nullArgument(image)) return nullptr;
  const int32_t w = image->width, h = image->height;
  OvRaster* t = OvCreateRaster(w, h, 32);
  if (!t) return nullptr;
  // 0x00RRGGBB words; a 24-bit black becomes 1, which the card does not take for black's index.
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* src = image->pixels + size_t(y) * size_t(image->stride);
    uint8_t* dst = t->pixels + size_t(y) * size_t(t->stride);
    for (int32_t x = 0; x < w; ++x) {
      uint32_t rgb;
      if (image->depth == 8) {
        const uint8_t* pal = image->palette ? image->palette + 3 * size_t(src[x]) : nullptr;
        rgb = pal ? uint32_t(pal[0]) << 16 | uint32_t(pal[1]) << 8 | pal[2] : 0;
      } else {
        const uint8_t* px = src + 3 * size_t(x);
        rgb = uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
        if (rgb == 0) rgb = 1;
      }
      std::memcpy(dst + 4 * size_t(x), &rgb, 4);
    }
  }
  const int32_t bytes = devicePixelBytes(k);
  OvRaster* d = OvCreateRaster(w, h, bytes * 8);
  if (!d) {
    OvDestroyRaster(t);
    return nullptr;
  }
  d->depth = k.settings.screenDepth;
  k.cachedBackdrop = nullptr;
  const OvScreenRect& area = k.offscreenArea;
  const uint32_t rowBytes = uint32_t(w * bytes);
  if (w == 0 || h == 0) {
    // Nothing to transfer.
  } else if (w <= area.w && h <= area.h) {
    attachTransfer(k, clipOf(area));
    putRgb(k, int16_t(area.x), int16_t(area.y), uint16_t(w), uint16_t(h), pc::lin(t->pixels));
    cvnGetImage(int16_t(area.x), int16_t(area.y), uint16_t(w), uint16_t(h), vrek::kImageAllPlanes, pc::lin(d->pixels));
  } else {
    // Row by row through a window of 512 x 16 pixels.
    attachTransfer(k, {area.x, area.y, area.x + kMinOffscreenWidth - 1, area.y + kMinOffscreenHeight - 1});
    for (int32_t i = 0; i < h; ++i) {
      const int16_t y = int16_t(area.y + i % kMinOffscreenHeight);
      for (int32_t j = 0; j < (w / kMinOffscreenWidth + 1) * kMinOffscreenWidth; j += kMinOffscreenWidth) {
        const int32_t n = std::min(kMinOffscreenWidth, w - j);
        if (n == 0) continue;  // a width that is a multiple of 512 ends with an empty chunk
        putRgb(k, int16_t(area.x), y, uint16_t(n), 1, pc::lin(t->pixels + size_t(i) * size_t(t->stride) + 4 * size_t(j)));
        cvnGetImage(int16_t(area.x), y, uint16_t(n), 1, vrek::kImageAllPlanes,
                    pc::lin(d->pixels + size_t(i) * rowBytes + size_t(j) * size_t(bytes)));
      }
    }
  }
  d->stride = int32_t(rowBytes);  // rows packed, as the card's own-format transfers take them
  OvDestroyRaster(t);
  return d;
}

OvRaster* OvKvxReadCameraImage(OvCamera* camera, OvRaster* r) {
  const KvxDeviceState& k = device();
  const OvScreenRect& v = camera->viewport;
  const int32_t rowBytes = v.w * devicePixelBytes(k);
  if (v.w <= 0 || v.h <= 0) return r;
  if (k.pageCopyBuffers && r->stride < rowBytes) {
    // Both buffers' pixels come back: the block must hold the wider rows.
    orvane::release(r->pixels);
    r->pixels = static_cast<uint8_t*>(orvane::allocate(size_t(rowBytes) * size_t(v.h)));
    if (!r->pixels) return r;
  }
  if (!r->pixels) return r;
  cvnGetImage(int16_t(v.x), int16_t(v.y), uint16_t(v.w), uint16_t(v.h), vrek::kImageAllPlanes, pc::lin(r->pixels));
  r->width = v.w;
  r->height = v.h;
  r->stride = v.w * (k.settings.screenDepth / 8);
  if (k.pageCopyBuffers) r->stride = rowBytes;
  return r;
}

uint32_t OvKvxPackColor(const uint16_t* rgb) {
  return uint32_t(rgb[0] & 0xFF00) << 16 | uint32_t(rgb[1] & 0xFF00) << 8 | uint32_t(rgb[2] & 0xFF00);
}

void OvKvxUnpackColor(uint32_t color, uint16_t* rgb) {
  rgb[0] = uint16_t((int32_t(color) >> 16) & 0xFF00);
  rgb[1] = uint16_t((color >> 8) & 0xFF00);
  rgb[2] = uint16_t(color & 0xFF00);
}

