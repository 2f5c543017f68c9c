// The accelerator library's public interface: the cvn calls, the packet format and the records they share.
#pragma once

#include <array>
#include <cstdint>

#include "platform/core/types.h"
#include "vrek/constants.h"

// Every address the library stores in a packet or a record is a 32-bit guest (linear) address:
// packets, render contexts, clip lists and light memory live in guest memory.

// ---- Packets -------------------------------------------------------------------------------------

// The 8-byte header in front of every packet but OpEnd (which is the opcode word and two zero bytes).
struct PacketHeader {
  uint16_t opcode;  // low byte class, high byte function
  uint16_t count;   // per-opcode parameter
  uint32_t rc;      // RenderContext address; OpSync carries 0xFFFFFFFF
};
static_assert(sizeof(PacketHeader) == 8);

// ---- Render context ------------------------------------------------------------------------------

// All drawing state of one client. Reported and allocated as 560 bytes; the fields keep natural
// alignment so the pipeline can read them in place.
struct RenderContext {
  uint32_t flags;        // vrek::kFlag... bits
  uint8_t frontBuffer;   // buffer shown: 0 single buffering, 1 or 2
  uint8_t bufferHalf;    // part of each pixel written: 0 whole, 1 low half, 2 high half
  uint8_t backBuffer;    // buffer drawn into: 0, 1 or 2
  uint8_t pixelCode;     // OpSetPixelCode value (six bits)
  uint8_t pixelCodeMap;  // pixelCode with its bits rearranged, bit 7 set
  uint8_t renderMode;    // shading mode for 3D and spans
  uint8_t renderMode2;   // second byte of OpSetRenderMode
  uint8_t stippleLevel;  // 4-bit transparency stipple level (0 = solid)
  uint32_t backPixel;    // background colour as pixel value
  uint32_t clipList;     // compiled clip list in use: the copy for the buffer origin being drawn
  uint32_t clipListA;    // copy for buffer origin A (two-origin modes)
  uint32_t clipListB;    // copy for buffer origin B (two-origin modes)
  uint32_t colorPixel;   // drawing colour as pixel value
  std::array<uint32_t, 4> pattern;  // 8x8 monochrome pattern in engine form; all ones when off
  uint32_t transparency;            // OpSetTransparency value; 0xFFFFFFFF when off
  uint32_t lightList;               // caller memory holding the copied LightList
  uint32_t compiledLights;          // where the compiled lights are written: behind the copied list
  uint32_t rasterOp;                // boolean raster operation in bits 16-19
  std::array<uint16_t, 2> wordPair;
  std::array<float, 13> material;  // base rgb; ambient rgb; diffuse rgb; specular rgb; exponent
  std::array<float, 3> viewerDir;  // second vector of OpSetViewer, negated
  std::array<float, 3> viewerPos;  // first vector of OpSetViewer
  struct {
    int16_t y0, x0, x1, y1;
  } window;  // device rectangle of 2D drawing
  struct {
    int32_t y0, x0, y1, x1;
  } viewport;  // coordinate rectangle mapped onto the window
  std::array<float, 16> modelMatrix;  // row-major, points are row vectors
  std::array<float, 16> viewMatrix;
  std::array<float, 16> projMatrix;
  std::array<float, 16> modelViewMatrix;  // modelMatrix x viewMatrix
  std::array<float, 16> normalMatrix;     // only the upper-left 3 x 3 is written and read
  uint32_t clearPixel;                    // pixel value of the last colour clear
  uint32_t writeMaskPixel;                // write mask in pixel form for the buffer half
  uint32_t colorRgb;                      // 0x00RRGGBB
  uint32_t backRgb;
  uint32_t clearRgb;
  uint32_t writeMaskRgb;  // write mask as sent (0xFFFFFFFF = all bits)
  uint32_t zMode;         // bit 0 used
  int32_t scaleX, scaleY;  // window extent / viewport extent: 16.16, or 0.32 (0 = exactly 1)
  uint32_t clearDepth;     // depth of the last depth clear in engine units
  struct {
    int32_t x0, y0, x1, y1;
  } clipBound;  // bounding rectangle of the clip list, uncompiled
  std::array<uint8_t, 16> reserved;
};
static_assert(sizeof(RenderContext) == vrek::kRenderContextSize);

// Header of a caller's clip rectangle list (ClipRectList): n, three reserved words, then n
// rectangles {x0, y0, x1, y1} (inclusive, device pixels) and the bounding rectangle.
struct ClipRect {
  int32_t x0, y0, x1, y1;
};
struct ClipRectListHeader {
  int32_t count;  // 0 is taken as 1
  std::array<int32_t, 3> reserved;
};

// ---- Engine mode records -------------------------------------------------------------------------

// The per-board record of the selected hardware mode, as the engine initialisation reads it.
struct EngineMode {
  uint8_t depthCode = 0;  // 0 8-bit, 1 16-bit, 2 32-bit, 0x12 24-bit
  uint16_t pitch = 0;
  uint16_t height = 0;
  pc::FarPtr window;            // register window
  uint8_t depthBufferPresent = 0;
  uint8_t depthBufferBank = 0;
  uint32_t depthBufferAddress = 0;
  uint8_t engineMemoryCode = 0;
  uint8_t busTransferCode = 0;
  uint8_t memoryOptionFlag = 0;
  std::array<uint8_t, 4> dmaSettings{};  // transfer method (1 = ISA DMA), channel, EISA timing, width
  uint8_t paletteDoubleBuffer = 0;
  uint8_t rgb565 = 0;
  uint8_t doubleBuffer = 0;  // two origins
  uint8_t packed8 = 0;       // buffers are the halves of each pixel
  uint32_t optionA = 0, optionB = 0;
  uint32_t ramdacCode = 0;
  uint32_t frameStart = 0;    // origin A, pixels
  uint32_t secondBuffer = 0;  // origin B, pixels
  uint8_t revisionCode = 0;   // chip class 0, 1 or 2
  uint8_t revision0 = 0;
};

// The per-board record of the programmed display timing.
struct ModeTiming {
  uint8_t alw = 0, interlace = 0, refreshCode = 0, vsyncPolarity = 0, hsyncPolarity = 0;
  uint8_t ramdacPipe = 0, clockDivider = 0, clockRange = 0;
  uint32_t busWord7 = 0;
  uint8_t status = 0;
  uint16_t hBackPorch = 0;  // first timing word of the engine
  uint16_t vBackPorch = 0;  // second timing word of the engine
  uint32_t pixelClock = 0;  // kHz
  std::array<uint8_t, 29> crtc{};
};

// ---- Library information -------------------------------------------------------------------------

#pragma pack(push, 1)
struct LibraryInfo {
  uint32_t recordSize;  // 140
  uint32_t word1, word2;
  std::array<char, 4> tag;    // "VREK"
  std::array<char, 4> filler;
  std::array<char, 4> major;  // "_VER"
  std::array<uint8_t, 4> minor;
  std::array<uint8_t, 48> unwritten1;
  uint32_t rcSize;  // 560
  std::array<uint32_t, 5> primSizes;
  std::array<uint8_t, 40> unwritten2;
};
#pragma pack(pop)
static_assert(sizeof(LibraryInfo) == vrek::kLibraryInfoSize);

// ---- Packets and the interpreter -----------------------------------------------------------------

// A packet list: packets back to back in guest memory, ended by the opcode word 1; named by its
// linear address.
using PacketList = uint32_t;

void cvnRunPacketList(PacketList list);
int cvnPostBuffer(uint32_t offset, uint16_t selector, uint32_t unused1 = 0, uint32_t unused2 = 0);
pc::FarPtr cvnAllocBuffer(uint32_t n);   // n dwords for packets; offset 0 when the heap is exhausted
uint32_t cvnAllocPrimBuffer(uint32_t n);  // n primitive records of the largest size
int cvnFreeBuffer(uint32_t p);
int cvnFreeCL(uint32_t p);
int cvnFreeRC(uint32_t p);
uint32_t cvnProbeFreeMemory();
template <class... A>
void cvnNoOp(A...) {}

// Packet builders: each writes one packet at `p` and returns its length in bytes.
uint32_t cvnMakeSetColor(uint32_t p, uint32_t rc, float r, float g, float b);
uint32_t cvnMakeSetBackColor(uint32_t p, uint32_t rc, float r, float g, float b);
uint32_t cvnMakeSetRasterOp(uint32_t p, uint32_t rc, uint16_t value);
uint32_t cvnMakeSetPattern(uint32_t p, uint32_t rc, uint16_t value, const uint8_t* rows8);
uint32_t cvnMakeSetTransparency(uint32_t p, uint32_t rc, uint16_t value, uint32_t dword);
uint32_t cvnMakeSetLineStyle(uint32_t p, uint32_t rc, uint16_t value);
uint32_t cvnMakeSetEngineBit30(uint32_t p, uint32_t rc, uint16_t value);
uint32_t cvnMakeSetNoWindowClip(uint32_t p, uint32_t rc, uint16_t value);
uint32_t cvnMakeSetZBuffer(uint32_t p, uint32_t rc, uint16_t value, uint32_t mode);
uint32_t cvnMakeResetState(uint32_t p, uint32_t rc);
uint32_t cvnMakeSetWindow(uint32_t p, uint32_t rc, int16_t x0, int16_t y0, int16_t x1, int16_t y1);
uint32_t cvnMakeSetViewport(uint32_t p, uint32_t rc, int16_t x0, int16_t y0, int16_t x1, int16_t y1);
uint32_t cvnMakeSetViewport32(uint32_t p, uint32_t rc, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
uint32_t cvnMakeSetViewer(uint32_t p, uint32_t rc, uint16_t value, const float* six);
uint32_t cvnMakeSetMaterial(uint32_t p, uint32_t rc, const float* thirteen);
uint32_t cvnMakeSetPixelCode(uint32_t p, uint32_t rc, uint16_t value);
uint32_t cvnMakeSetWordPair(uint32_t p, uint32_t rc, uint32_t dword);
uint32_t cvnMakeSetRenderMode(uint32_t p, uint32_t rc, uint16_t value);
uint32_t cvnMakeSelectBuffers(uint32_t p, uint32_t rc, uint8_t shown, uint8_t drawn);
uint32_t cvnMakeEnd(uint32_t p);
uint32_t cvnMakeSkip(uint32_t p, uint32_t rcField, uint16_t count);
uint32_t cvnMakeSync(uint32_t p);
uint32_t cvnMakeClear(uint32_t p, uint32_t rc, uint16_t value, const uint32_t* four);
uint32_t cvnMakeSetWriteMask(uint32_t p, uint32_t rc, uint16_t value, uint32_t mask);

// ---- Render contexts and clip lists --------------------------------------------------------------

uint32_t cvnAllocRC(uint32_t unused = 0);
// A clip list: the compiled form of a caller's clip rectangles, once per buffer origin, in guest memory
// the caller owns; named by its linear address.
using ClipList = uint32_t;

ClipList cvnAllocCL(uint32_t n);
int cvnSetCL(uint32_t rc, ClipList cl, uint32_t clipRectList);
void cvnSelectRC(uint32_t rc);
uint32_t cvnSelectedRC();  // the RC the 2D convenience calls put into their packets

// Clips a segment to the current RC's viewport. Returns 0 with both end points moved inside, or
// non-zero when the segment is rejected.
struct SegmentEnds {
  int32_t x0, y0, x1, y1;
};
int cvnClipSegment(SegmentEnds& s);

// ---- Engine initialisation and pixel conversion --------------------------------------------------

const LibraryInfo* cvnInitEngine(const EngineMode* mode, const ModeTiming* timing);
void cvnRebindEngine(const EngineMode* mode, const ModeTiming* timing);
const LibraryInfo* cvnGetLibraryInfo();
const char* cvnLibraryVersionText();  // the text directly behind the record
uint32_t cvnColorPixel(uint32_t rgb);
uint32_t cvnPackPixel(uint32_t value);
void cvnCompileLights();

// ---- Engine registers and command transfer -------------------------------------------------------

void cvnLoadEngineState();
void cvnSyncRegisters();
void cvnWindowWrite(const uint32_t* src, uint32_t n);
void cvnWindowWriteSwapped(const uint32_t* src, uint32_t n);
void cvnWindowWriteSwappedInverted(const uint32_t* src, uint32_t n);
void cvnWindowRead(uint32_t* dst, uint32_t n);
// Row-by-row card-to-host read into dst (dstBytes long: bytes past it are never written).
void cvnWindowReadRows(uint8_t* dst, uint32_t dstBytes, uint32_t w, uint32_t rows, uint32_t mask,
                       uint32_t shift, uint32_t ppdShift, uint32_t start, uint32_t end, uint32_t step);
uint32_t cvnRegister08Value(uint32_t unused1 = 0, uint32_t unused2 = 0);
uint16_t cvnOutWord(uint16_t port, uint16_t value);
uint16_t cvnInWord(uint16_t port);
void cvnSetupCommandDma();

// ---- Image put, rectangle copy and image read ------------------------------------------------------

namespace vrek {
// Format words of cvnPutImage; a value below the plane limit of the depth names one bit plane.
inline constexpr uint16_t kImageOwnFormat = 0xFFFF;  // pixels in the mode's format, rows back to back
inline constexpr uint16_t kImageMono = 0xFFFE;       // one bit per pixel, set bits in the RC colour
inline constexpr uint16_t kImageRgb = 0xFFFD;        // one 0x00RRGGBB dword per pixel
inline constexpr uint16_t kImageAllPlanes = 0xFFFF;  // plane word of cvnCopyRect and cvnGetImage
}  // namespace vrek

// `image` is the guest address of the caller's pixels. The calls read or write exactly the image's own
// bytes (own format width x height pixels, one-bit images ceil(width x height / 8) bytes of 32-bit
// little-endian words, RGB 4 bytes a pixel); an image that does not lie in guest memory is ignored.
void cvnPutImage(int16_t x, int16_t y, uint16_t width, uint16_t height, uint16_t format, uint32_t image);
void cvnCopyRect(int16_t sx, int16_t sy, int16_t dx, int16_t dy, uint16_t width, uint16_t height,
                 uint16_t plane);
void cvnGetImage(int16_t x, int16_t y, uint16_t width, uint16_t height, uint16_t plane, uint32_t image);

// ---- Boards, the setup file and native mode ------------------------------------------------------

// HwBoard, HwMode and the calls that find, initialise and select boards (cvnInitSystem, cvnSelectHw, ...),
// and the switch between VGA pass-through and native mode (cvnSetNativeMode, cvnGetNativeMode).
#include "vrek/boards.h"
#include "vrek/register_window.h"

// ---- 2D convenience calls ---------------------------------------------------------------------------

#include "vrek/draw2d.h"
