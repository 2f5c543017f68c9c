// Drawing-engine initialisation for a mode, the default render state, library information, pixel conversion.
#include <cstddef>

#include "vrek/engine_registers.h"
#include "vrek/packets.h"

namespace vrek {

namespace {

#pragma pack(push, 1)
// Packed so the version text follows the record with no gap: a caller holding the LibraryInfo
// pointer finds the text exactly kLibraryInfoSize bytes further on, which is where the test reads
// it, 140 bytes in.
struct InfoWithText {
  LibraryInfo info;
  char text[64];
};
#pragma pack(pop)
static_assert(offsetof(InfoWithText, text) == kLibraryInfoSize);

constexpr char kVersionText[] = "VREK for KVX 100/200/300 version _VER_MAJOR._VER_MINOR";
// The text is copied together with its terminating NUL, so the array must hold
// sizeof(kVersionText) bytes including it.
static_assert(sizeof(kVersionText) <= sizeof(InfoWithText::text));

// One record serves the whole program. Each cvnGetLibraryInfo call rewrites it in place, so
// pointers handed out earlier stay valid and show the same contents.
InfoWithText& infoRecord() {
  static InfoWithText record{};
  return record;
}

// Drops what the interpreter remembered about the previous mode; after cvnInitEngine the test
// finds loadedRc at kNone, setupId at -1 and no cached opcode. The access shadow returns to 0, so
// later register writes rebuild it from the new mode's bits, and no RC owns the buffers.
void resetInterpreter(EngineState& e) {
  forgetEngineState(e);
  e.currentPacket = 0;
  e.errorSlot = 0;
  e.accessShadow = 0;
  e.bufferOwner = kNone;
}

// Copies the mode description into the engine field by field. installBufferHandler, the pixel
// conversions and register loading read only these copies, never the mode itself.
void copyModeValues(EngineState& e, const EngineMode& m, const ModeTiming* t) {
  e.depthCode = m.depthCode;
  e.pitch = m.pitch;
  e.height = m.height;
  e.window = m.window;
  e.zBuffer = m.depthBufferPresent;
  e.clearFlag = m.depthBufferBank;
  e.clearAddress = m.depthBufferAddress;
  // Without timing, both back-porch values become zero.
  e.timing = t ? std::array<uint16_t, 2>{t->hBackPorch, t->vBackPorch} : std::array<uint16_t, 2>{};
  e.zPitch = m.memoryOptionFlag;
  e.paletteDoubleBuffer = m.paletteDoubleBuffer;
  e.rgb565 = m.rgb565;
  e.twoOrigins = m.doubleBuffer;
  e.halves = m.packed8;
  e.readParamA = m.optionA;
  e.readParamB = m.optionB;
  e.ramdacType = m.ramdacCode;
  e.originA = m.frameStart;
  e.originB = m.secondBuffer;
  e.chipClass = m.revisionCode;
  e.dmaRequest = m.dmaSettings[0];
  e.dmaChannel = m.dmaSettings[1];
  e.eisaTiming = m.dmaSettings[2];
  e.eisaWidth = m.dmaSettings[3];
}

// Picks the buffer-selection handler from the copied mode and patches three opcode slots to match.
// Palette double buffering wins only with neither two origins nor halves. Otherwise a nonzero chip
// class chooses Copy, then Halves, then None. Chip class 0 ignores both flags and chooses None in
// 5:6:5 and Window elsewhere. Example: palette with two origins on chip class 2 gives Copy.
void installBufferHandler(Library& L) {
  EngineState& e = L.engine;
  OpcodeTable& t = L.table;
  bool palette = e.paletteDoubleBuffer && !e.twoOrigins && !e.halves;
  if (palette)
    e.bufferHandler = BufferHandler::Palette;
  else if (e.chipClass != 0)
    e.bufferHandler = e.twoOrigins ? BufferHandler::Copy : e.halves ? BufferHandler::Halves : BufferHandler::None;
  else
    e.bufferHandler = e.rgb565 ? BufferHandler::None : BufferHandler::Window;
  t.slot(kOpSelectBuffers) = t.bufferHandlers[size_t(e.bufferHandler)];
  // In palette modes the colour opcodes run the index forms, which store a palette index as the
  // pixel and leave the RGB form untouched.
  t.slot(kOpSetColor) = palette ? OpSetColorIndex : OpSetColor;
  t.slot(kOpSetBackColor) = palette ? OpSetBackColorIndex : OpSetBackColor;
}

// Runs one state packet on the default image as a nested run.
template <class Build>
void runDefault(uint32_t scratch, Build build) {
  // build writes the packet at scratch and returns its length in bytes, and the end marker goes
  // right behind it. All packets share the one scratch area, so each must run completely before
  // the next is built.
  uint32_t end = scratch + build(scratch);
  cvnMakeEnd(end);
  nestedRun(scratch);
}

// Zeroes the default image, so fields no packet sets stay zero, then runs set packets on it one at
// a time through the interpreter. Each field therefore holds what the interpreter derives for the
// current mode: in an 8-bit mode, white becomes an all-ones 3:3:2 pixel. Needs the mode values,
// the default rectangle list and the default light word written first, as cvnInitEngine does.
void cvnBuildDefaultState(Library& L) {
  const GuestStatics& s = L.statics;
  uint32_t rc = s.defaultImage, sc = s.scratch;
  std::memset(host(rc, kRenderContextSize), 0, kRenderContextSize);
  runDefault(sc, [&](uint32_t p) { return cvnMakeSetWriteMask(p, rc, 0, 0xFFFFFFFFu); });
  runDefault(sc, [&](uint32_t p) { return cvnMakeSelectBuffers(p, rc, 0, 0); });
  runDefault(sc, [&](uint32_t p) { return cvnMakeSetPixelCode(p, rc, 0x3F); });
  runDefault(sc, [&](uint32_t p) { return cvnMakeSetBackColor(p, rc, 0.0f, 0.0f, 0.0f); });
  runDefault(sc, [&](uint32_t p) {
    // The clip list packet holds the opcode, a count of 12 words, the RC and the list address,
    // then the 12 words of the default rectangle list. That is 12 + 48 = 60 bytes, the same layout
    // cvnSetClipRect posts.
    wr16(p, kOpSetClipList);
    wr16(p + 2, 12);
    wr32(p + 4, rc);
    wr32(p + 8, s.defaultClipList);
    std::memmove(host(p + 12, 12 * 4), host(s.defaultRectList, 12 * 4), 12 * 4);
    return 12u + 12 * 4;
  });
  runDefault(sc, [&](uint32_t p) { return cvnMakeSetLineStyle(p, rc, 0); });
  runDefault(sc, [&](uint32_t p) { return cvnMakeSetColor(p, rc, 1.0f, 1.0f, 1.0f); });
  static constexpr uint8_t kNoPattern[8] = {};
  runDefault(sc, [&](uint32_t p) { return cvnMakeSetPattern(p, rc, 0, kNoPattern); });
  runDefault(sc, [&](uint32_t p) { return cvnMakeSetTransparency(p, rc, 0, 0); });
  runDefault(sc, [&](uint32_t p) { return cvnMakeSetRasterOp(p, rc, 0xC); });
  runDefault(sc, [&](uint32_t p) {
    // The light list packet holds one entry word after the list address, 16 bytes in all, and
    // points at the default light word that cvnInitEngine zeroed.
    wr16(p, kOpSetLightList);
    wr16(p + 2, 1);
    wr32(p + 4, rc);
    wr32(p + 8, s.defaultLights);
    wr32(p + 12, 0);
    return 16u;
  });
  runDefault(sc, [&](uint32_t p) { return cvnMakeSetWordPair(p, rc, 0); });
  runDefault(sc, [&](uint32_t p) { return cvnMakeSetRenderMode(p, rc, 0); });
  static constexpr float kZeros[13] = {};
  runDefault(sc, [&](uint32_t p) { return cvnMakeSetMaterial(p, rc, kZeros); });
  runDefault(sc, [&](uint32_t p) { return cvnMakeSetEngineBit30(p, rc, 0); });
  runDefault(sc, [&](uint32_t p) { return cvnMakeSetNoWindowClip(p, rc, 0); });
  static constexpr float kViewer[6] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  runDefault(sc, [&](uint32_t p) { return cvnMakeSetViewer(p, rc, 0, kViewer); });
  runDefault(sc, [&](uint32_t p) { return cvnMakeSetWindow(p, rc, 0, 0, 0, 0); });
  runDefault(sc, [&](uint32_t p) { return cvnMakeSetViewport32(p, rc, 0, 0, 0, 0); });
  runDefault(sc, [&](uint32_t p) { return cvnMakeSetViewport(p, rc, 0, 0, 0, 0); });
  runDefault(sc, [&](uint32_t p) { return cvnMakeSetZBuffer(p, rc, 0, 0); });
}

// Reports 0, the whole-pixel case, when no RC is current or its context does not lie wholly in
// guest memory, so the conversions never read a context outside it.
uint32_t currentHalf() {
  const EngineState& e = engine();
  if (e.currentRc == kNone || !guestRange(e.currentRc, kRenderContextSize)) return 0;
  return currentRc().bufferHalf;
}

// Gives 8-bit 3:3:2 from 0xRRGGBB with red in the top three bits: 0xFF0000 gives 7 << 5 = 0xE0.
uint32_t byte332(uint32_t c) {
  uint32_t r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
  return b >> 6 | (g >> 5) << 2 | (r >> 5) << 5;
}
// Gives 4-bit 1:2:1 with blue in bit 0, green in bits 1-2 and red in bit 3: 0xFF0000 gives 8.
uint32_t nibble(uint32_t c) {
  uint32_t r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
  return b >> 7 | (g >> 6) << 1 | (r >> 7) << 3;
}
// Gives 16-bit 5:6:5 or 5:5:5 with red highest: 0x00FF00 gives 63 << 5 = 0x07E0 in 5:6:5, and
// white gives 0x7FFF in 5:5:5.
uint32_t word16(uint32_t c, bool rgb565) {
  uint32_t r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
  return rgb565 ? b >> 3 | (g >> 2) << 5 | (r >> 3) << 11 : b >> 3 | (g >> 3) << 5 | (r >> 3) << 10;
}

}  // namespace

}  // namespace vrek

using namespace vrek;

// Clears and refills the record on every call, so its fields hold the constants below whatever was
// written through an earlier pointer, and returns the same address each time.
const LibraryInfo* cvnGetLibraryInfo() {
  InfoWithText& r = infoRecord();
  LibraryInfo& i = r.info;
  i = LibraryInfo{};
  i.recordSize = kLibraryInfoSize;
  i.tag = {'V', 'R', 'E', 'K'};
  i.filler = {' ', ' ', ' ', ' '};
  i.major = {'_', 'V', 'E', 'R'};
  i.minor = {0xE1, ' ', ' ', ' '};
  i.rcSize = kRenderContextSize;
  for (size_t k = 0; k < 5; ++k) i.primSizes[k] = kPrimRecordSizes[k];
  std::memcpy(r.text, kVersionText, sizeof(kVersionText));
  return &r.info;
}

// Fills the record first, so the text is present even if nothing has asked for the information
// before.
const char* cvnLibraryVersionText() {
  cvnGetLibraryInfo();
  return infoRecord().text;
}

// A null mode keeps the previously copied mode values but still resets the interpreter and
// reinstalls the handler from them.
void cvnRebindEngine(const EngineMode* mode, const ModeTiming* timing) {
  Library& L = lib();
  resetInterpreter(L.engine);
  if (mode) copyModeValues(L.engine, *mode, timing);
  installBufferHandler(L);
}

// Rebinds first so pitch and height are the new mode's before the default clip list is built from
// them. Example: a 320 x 200 mode gives 0, 0, 319, 199 as both the rectangle and the bound.
const LibraryInfo* cvnInitEngine(const EngineMode* mode, const ModeTiming* timing) {
  Library& L = lib();
  EngineState& e = L.engine;
  cvnRebindEngine(mode, timing);
  // The default clip rectangle list: count 0, three zero words, the whole mode, the same bound.
  uint32_t list = L.statics.defaultRectList;
  const int32_t r[4] = {0, 0, int32_t(e.pitch) - 1, int32_t(e.height) - 1};
  for (uint32_t i = 0; i < 4; ++i) wr32(list + 4 * i, 0);
  for (uint32_t i = 0; i < 4; ++i) {
    wr32(list + 16 + 4 * i, uint32_t(r[i]));
    wr32(list + 32 + 4 * i, uint32_t(r[i]));
  }
  wr32(L.statics.defaultLights, 0);
  cvnBuildDefaultState(L);
  // The transfer method is chosen once per library, so later calls keep the first choice whatever
  // the new mode asks. A DMA request can still end as CPU copying, because cvnSetupCommandDma
  // falls back for channels other than 6 and 7.
  if (!e.transferChosen) {
    e.transferChosen = true;
    if (e.dmaRequest == 1) {
      e.transferMethod = kTransferDma;
      cvnSetupCommandDma();
    } else {
      e.transferMethod = kTransferCpu;
    }
  }
  return cvnGetLibraryInfo();
}

// Replicates the converted colour across a 32-bit word. Depth 0 uses a 3:3:2 byte for the whole
// pixel or a nibble for a half. Depth 1 uses a 16-bit word, or a 3:3:2 byte for a half. Depths 2
// and 3 pass the colour through, or for a half keep each byte's top four bits in both nibbles, so
// 0x123456 gives 0x00113355.
uint32_t cvnColorPixel(uint32_t c) {
  const EngineState& e = engine();
  uint32_t h = currentHalf();
  switch (e.depthCode) {
    case 0:
      return h == 0 ? byte332(c) * 0x01010101u : nibble(c) * 0x11111111u;
    case 1:
      return h == 0 ? word16(c, e.rgb565) * 0x00010001u : byte332(c) * 0x01010101u;
    case 2:
    case 3: {
      if (h == 0) return c;
      uint32_t out = 0;
      for (int i = 0; i < 4; ++i) out |= ((c >> (8 * i) & 0xFF) >> 4) * 0x11u << (8 * i);
      return out;
    }
    default:
      return c;
  }
}

// For halves 1 and 2 this returns the half-sized colour masked to that half's bits: low nibbles or
// bytes for half 1, high ones for half 2. Any other half value takes the whole-pixel path below.
// Example at depth 2: 0x123456 gives 0x00010305 for half 1 and 0x00103050 for half 2.
uint32_t cvnPackPixel(uint32_t v) {
  const EngineState& e = engine();
  uint32_t h = currentHalf();
  if (h == 1 || h == 2) {
    switch (e.depthCode) {
      case 0:
        return nibble(v) * 0x11111111u & (h == 1 ? 0x0F0F0F0Fu : 0xF0F0F0F0u);
      case 1:
        return byte332(v) * 0x01010101u & (h == 1 ? 0x00FF00FFu : 0xFF00FF00u);
      case 2:
      case 3:
        return h == 1 ? v >> 4 & 0x0F0F0F0Fu : v & 0xF0F0F0F0u;
      default:
        return v;
    }
  }
  switch (e.depthCode) {
    case 0:
      return byte332(v) * 0x01010101u;
    case 1: {
      uint32_t w = word16(v, e.rgb565);
      // In 5:5:5 the unused bit 15 comes from bit 31, so 0xFFFFFFFF packs to 0xFFFFFFFF while its
      // colour form is 0x7FFF7FFF.
      if (!e.rgb565) w |= (v >> 31) << 15;
      return w * 0x00010001u;
    }
    default:
      return v;
  }
}
