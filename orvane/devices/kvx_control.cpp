// The KVX device's information and control codes: screen, off-screen, cursor and mouse facts, colour
// packing, 8 x 8 text, cursor records, the hardware cursor, image writes straight to the screen, the
// retrace switch and, in the second build, lines and filled rectangles.
#include "orvane/devices/kvx_control.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "common/font8x8.h"
#include "orvane/devices/kvx_device.h"
#include "orvane/library_state.h"
#include "platform/core/machine.h"
#include "platform/pc.h"
#include "vrek/cursor.h"
#include "vrek/draw2d.h"
#include "vrek/mouse.h"

using orvane::kvx::device;
using orvane::kvx::KvxDeviceState;

namespace {

// Parameter blocks are 32-bit little-endian words; an address in a block is a guest linear address.
uint32_t word(const void* block, size_t index) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(block) + 4 * index, 4);
  return v;
}
void putWord(void* block, size_t index, uint32_t v) {
  std::memcpy(static_cast<uint8_t*>(block) + 4 * index, &v, 4);
}
int16_t low16(uint32_t v) { return int16_t(uint16_t(v)); }
uint8_t byteAt(const void* block, size_t offset) { return static_cast<const uint8_t*>(block)[offset]; }
float floatWord(const void* block, size_t index) { return std::bit_cast<float>(word(block, index)); }

bool guestReadable(uint32_t linear, uint64_t bytes) {
  if (bytes == 0) return true;
  if (linear == 0 || bytes > 0xFFFFFFFFu) return false;
  return pc::Machine::current().mem().is_readable(linear, uint32_t(bytes));
}

// ---- Cursor records ---------------------------------------------------------------------------------

constexpr uint32_t kRecordHeader = orvane::kvx::kCursorRecordHeader;
constexpr uint32_t kSmallRecord = orvane::kvx::kSmallCursorRecord;
constexpr uint32_t kLargeRecord = orvane::kvx::kLargeCursorRecord;
constexpr uint8_t kCursorBitsPerPixel = 2, kCursorFormat = 1;

// The shape of 12 bytes a record or a control block holds.
struct ShapeWords {
  uint16_t width, height, bytesPerRow;
  uint8_t bitsPerPixel, format;
  uint32_t pixels;
};
ShapeWords readShape(const uint8_t* p) {
  ShapeWords s;
  std::memcpy(&s.width, p, 2);
  std::memcpy(&s.height, p + 2, 2);
  std::memcpy(&s.bytesPerRow, p + 4, 2);
  s.bitsPerPixel = p[6];
  s.format = p[7];
  std::memcpy(&s.pixels, p + 8, 4);
  return s;
}
void writeShape(uint8_t* p, const ShapeWords& s) {
  std::memcpy(p, &s.width, 2);
  std::memcpy(p + 2, &s.height, 2);
  std::memcpy(p + 4, &s.bytesPerRow, 2);
  p[6] = s.bitsPerPixel;
  p[7] = s.format;
  std::memcpy(p + 8, &s.pixels, 4);
}

// Hands a shape to the RAMDAC; pixels that do not lie in guest memory refuse the shape.
int32_t loadShape(const ShapeWords& s) {
  const uint64_t bytes = uint64_t(s.bytesPerRow) * s.height;
  if (s.pixels != 0 && !guestReadable(s.pixels, bytes)) return 0;
  const CursorShape shape{s.width,        s.height, s.bytesPerRow,
                          s.bitsPerPixel, s.format, s.pixels ? pc::ptr<const uint8_t>(s.pixels, size_t(bytes)) : nullptr};
  return cvnSetCursorShape(&shape) == 1 ? 1 : 0;
}

int32_t loadBuiltInPointer() {
  const CursorShape shape{
      32, 32, 8, kCursorBitsPerPixel, kCursorFormat, orvane::kvx::builtInPointer().data()};
  return cvnSetCursorShape(&shape) == 1 ? 1 : 0;
}

void setCursorColours(KvxDeviceState& d, uint32_t colour1, uint32_t colour2) {
  d.cursor.color1 = colour1;
  d.cursor.color2 = colour2;
  cvnSetCursorColors(0, 0, colour1, colour2);
}

// Controls 1007 (one bit per source pixel) and 1008 (one character per source pixel).
int32_t makeCursorRecord(void* block, bool fromText) {
  KvxDeviceState& d = device();
  const uint32_t source = word(block, 0);
  const uint32_t w = word(block, 1), h = word(block, 2);
  uint32_t shapeWidth = 32, shapeHeight = 32, bytes = kSmallRecord;
  if (w > 32 || h > 32) {
    shapeWidth = uint32_t(d.cursor.maxWidth);
    shapeHeight = uint32_t(d.cursor.maxHeight);
    bytes = d.cursor.maxWidth == 64 ? kLargeRecord : kSmallRecord;
  }
  // The record's pixel area holds at most its own shape, whatever the board reported.
  const uint32_t capacityRows = (bytes - kRecordHeader) / (shapeWidth / 4 ? shapeWidth / 4 : 1);
  shapeHeight = std::min(shapeHeight, capacityRows);
  const uint64_t sourceRow = fromText ? w : (uint64_t(w) + 7) / 8;
  const uint32_t rows = std::min(h, shapeHeight), columns = std::min(w, shapeWidth);
  if (rows > 0 && !guestReadable(source, sourceRow * (rows - 1) + (fromText ? columns : (columns + 7) / 8))) {
    OvSetError(OvErrNullArgument);
    return 0;
  }
  auto* record = static_cast<uint8_t*>(orvane::allocate(bytes));
  if (!record) return 0;
  std::memset(record, 0, bytes);
  const uint32_t recordAddress = pc::lin(record);
  putWord(block, 5, recordAddress);
  putWord(record, 0, word(block, 3));
  putWord(record, 1, word(block, 4));
  const uint16_t bytesPerRow = uint16_t(shapeWidth / 4);
  writeShape(record + 8, {uint16_t(shapeWidth), uint16_t(shapeHeight), bytesPerRow, kCursorBitsPerPixel,
                          kCursorFormat, recordAddress + kRecordHeader});
  uint8_t* pixels = record + kRecordHeader;
  const uint8_t* src =
      rows ? pc::ptr<const uint8_t>(source, size_t(sourceRow * (rows - 1) + (fromText ? columns : (columns + 7) / 8)))
           : nullptr;
  for (uint32_t r = 0; r < rows; ++r) {
    const uint8_t* row = src + sourceRow * r;
    for (uint32_t i = 0; i < columns; ++i) {
      uint8_t code;
      if (fromText)
        code = row[i] == 'a' ? 2 : row[i] == 'b' ? 3 : 0;
      else
        code = (row[i / 8] >> (7 - i % 8)) & 1 ? 2 : 0;
      // Pixel i of a row: bits 2 (i mod 16) and up of 32-bit word i / 16, which are bits 2 (i mod 4)
      // and up of byte i / 4.
      pixels[size_t(r) * bytesPerRow + i / 4] |= uint8_t(code << (2 * (i % 4)));
    }
  }
  return 1;
}

// Control 1011.
int32_t setCursor(KvxDeviceState& d, const void* block) {
  const uint32_t record = word(block, 4);
  if (record == 0) {
    setCursorColours(d, word(block, 0), word(block, 1));
    cvnSetCursorHotspot(0, 0);
    return loadBuiltInPointer();
  }
  if (!guestReadable(record, kRecordHeader)) {
    OvSetError(OvErrNullArgument);
    return 0;
  }
  const auto* r = pc::ptr<const uint8_t>(record, kRecordHeader);
  setCursorColours(d, word(r, 0), word(r, 1));
  // Loading a shape puts the hotspot back at (0, 0), so the record's hotspot is set after it.
  const int32_t loaded = loadShape(readShape(r + 8));
  cvnSetCursorHotspot(uint16_t(word(block, 0)), uint16_t(word(block, 1)));
  return loaded;
}

// ---- Text ---------------------------------------------------------------------------------------------

// The glyph being drawn lives in the last two dwords of the packet buffer, where no packet list of the
// device reaches: the card reads one-bit images from guest memory.
constexpr uint32_t kGlyphOffset = 4 * (orvane::kvx::kPacketBufferDwords - 2);

uint32_t glyphAddress(const common::FontGlyph& glyph) {
  const uint32_t at = device().packetBuffer + kGlyphOffset;
  uint32_t* const words = pc::ptr<uint32_t>(at, 2);
  words[0] = glyph[0];
  words[1] = glyph[1];
  return at;
}

float channel(uint32_t colour, int shift) { return float(((colour >> shift) & 0xFF) / 255.0); }

// Controls 1113, 1114, 1116 and 1117: the flags byte chooses the buffer (bit 0: the frame being drawn,
// else the shown one) and the clip (bit 1: the viewport, else the whole screen).
template <class Draw>
void screenWrite(uint8_t flags, const uint32_t* colour, Draw&& draw) {
  KvxDeviceState& d = device();
  const bool viewport = flags & 2;
  uint32_t rc = d.frameContext;
  if (!(flags & 1))
    rc = d.halfPixelBuffers ? (d.shownBuffer == 1 ? d.halfContext1 : d.halfContext2) : d.transferContext;
  if (viewport)
    orvane::kvx::attachClip(rc, d.viewportClip, d.viewportClip.rect);
  else
    orvane::kvx::attachClip(rc, d.screenClip, orvane::kvx::screenRect());
  cvnSelectRC(rc);
  if (colour) cvnSetColor(*colour);
  draw();
  orvane::kvx::attachClip(d.frameContext, d.viewportClip, d.viewportClip.rect);
}

}  // namespace

int32_t OvKvxDrawChar(int32_t x, int32_t y, uint8_t character, uint32_t colour) {
  KvxDeviceState& d = device();
  if (int8_t(character) < 32) return 1;
  const common::FontGlyph* glyph = common::Font8x8Glyph(character);
  if (!glyph) return 1;
  const float r = channel(colour, 0), g = channel(colour, 8), b = channel(colour, 16);
  uint32_t p = d.packetBuffer;
  p += cvnMakeSetColor(p, d.frameContext, r, g, b);
  // The half contexts put the character into both buffers with their own colour: give them the text's.
  if (d.halfPixelBuffers) {
    p += cvnMakeSetColor(p, d.halfContext1, r, g, b);
    p += cvnMakeSetColor(p, d.halfContext2, r, g, b);
  }
  cvnMakeEnd(p);
  if (!orvane::kvx::postPackets()) return 0;

  const uint32_t image = glyphAddress(*glyph);
  const ClipRect whole = orvane::kvx::screenRect();
  auto put = [&](uint32_t rc) {
    orvane::kvx::attachClip(rc, d.screenClip, whole);
    cvnSelectRC(rc);
    cvnPutImage(int16_t(x), int16_t(y), 8, 8, vrek::kImageMono, image);
  };
  put(d.frameContext);
  // The character reaches the shown buffer at once, as well as the one being drawn.
  if (d.halfPixelBuffers) {
    put(d.halfContext1);
    put(d.halfContext2);
  } else {
    cvnMakeEnd(d.packetBuffer +
               cvnMakeSelectBuffers(d.packetBuffer, d.frameContext, d.shownBuffer, d.shownBuffer));
    if (!orvane::kvx::postPackets()) return 0;
    cvnSelectRC(d.frameContext);
    cvnPutImage(int16_t(x), int16_t(y), 8, 8, vrek::kImageMono, image);
    cvnMakeEnd(d.packetBuffer +
               cvnMakeSelectBuffers(d.packetBuffer, d.frameContext, d.shownBuffer, d.drawnBuffer));
    if (!orvane::kvx::postPackets()) return 0;
  }
  orvane::kvx::attachClip(d.frameContext, d.viewportClip, d.viewportClip.rect);
  return 1;
}

int32_t OvKvxInfo(int32_t code, int32_t* out) {
  if (orvane::nullArgument(out)) return 0;
  const KvxDeviceState& d = device();
  switch (code) {
    case OvInfoDepth:
    case OvInfoScreenDepth:
      *out = d.settings.screenDepth;
      return 1;
    case OvInfoCode3:
      *out = 0;
      return 1;
    case OvInfoScreenWidth:
      *out = d.settings.screenWidth;
      return 1;
    case OvInfoScreenHeight:
      *out = d.settings.screenHeight;
      return 1;
    case OvInfoCode1004:
      *out = 1;
      return 1;
    case OvInfoOffscreenHeight:
      *out = d.offscreenArea.h;
      return 1;
    case OvInfoOffscreenWidth:
      *out = d.offscreenArea.w;
      return 1;
    case OvInfoHasCursor:
      *out = d.cursor.present;
      return 1;
    case OvInfoCursorWidth:
      *out = d.cursor.maxWidth;
      return 1;
    case OvInfoCursorHeight:
      *out = d.cursor.maxHeight;
      return 1;
    case OvInfoCursorColor1:
      *out = int32_t(d.cursor.color1);
      return 1;
    case OvInfoCursorColor2:
      *out = int32_t(d.cursor.color2);
      return 1;
    case OvInfoHasMouse:
      *out = d.mousePresent;
      return 1;
    case OvInfoMouseState: {
      if (!d.mousePresent) return 0;
      uint32_t buttons = 0;
      cvnGetMouse(&out[0], &out[1], &buttons);
      out[2] = int32_t(buttons);
      return 1;
    }
    case 7:
    case 8:
    case 9:
    case 10:
      return 0;
    default:
      return d.baseInfo ? d.baseInfo(code, out) : 0;
  }
}

int32_t OvKvxControl(int32_t code, int32_t argument, void* block) {
  KvxDeviceState& d = device();
  const bool cursor = d.cursor.present != 0;
  // Codes that read a parameter block refuse a missing one.
  auto needBlock = [&] { return !orvane::nullArgument(block); };
  switch (code) {
    case OvCtlClearDeviceFlag:
      if (orvane::kvx::kPageCopyBuild) break;
      return 0;
    case OvCtlSetDeviceFlag:
      if (orvane::kvx::kPageCopyBuild) break;
      return 1;
    case OvCtlPackColor: {
      if (!needBlock()) return 0;
      uint32_t packed = 0;
      for (size_t i = 0; i < 3; ++i) {
        const double scaled = double(floatWord(block, i)) * 255.0;
        // NaN counts as 0; the range limit comes before the conversion to an integer.
        const double limited = scaled > 0.0 ? std::min(scaled, 255.0) : 0.0;
        packed |= uint32_t(limited) << (8 * i);
      }
      return int32_t(packed);
    }
    case OvCtlDrawChar: {
      if (!needBlock()) return 0;
      const int32_t x = low16(word(block, 0)), y = low16(word(block, 1));
      // A solid "@" in black clears the cell, then the character is drawn over it.
      OvKvxDrawChar(x, y, '@', 0);
      return OvKvxDrawChar(x, y, byteAt(block, 8), word(block, 3));
    }
    case OvCtlMakeCursorFromBits:
    case OvCtlMakeCursorFromText:
      if (!needBlock()) return 0;
      return makeCursorRecord(block, code == OvCtlMakeCursorFromText);
    case OvCtlNop:
      return 1;
    case OvCtlSetMouseLimits: {
      if (!needBlock()) return 0;
      const MouseWindow window{int32_t(word(block, 0)), int32_t(word(block, 1)), int32_t(word(block, 2)),
                               int32_t(word(block, 3))};
      cvnSetMouseWindow(&window);
      return 1;
    }
    case OvCtlSetCursor:
      if (!cursor || !needBlock()) return 0;
      return setCursor(d, block);
    case OvCtlHideCursor:
      if (!cursor) return 0;
      cvnShowCursor(0);
      return 1;
    case OvCtlReadMouse: {
      if (!cursor || !needBlock()) return 0;
      cvnShowCursor(1);
      int32_t x = 0, y = 0;
      uint32_t buttons = 0;
      cvnGetMouse(&x, &y, &buttons);
      putWord(block, 0, uint32_t(x));
      putWord(block, 1, uint32_t(y));
      putWord(block, 2, buttons);
      cvnMoveCursor(x, y);
      return 1;
    }
    case OvCtlShowCursorAt: {
      if (!cursor || !needBlock()) return 0;
      const uint32_t at = word(block, 0);
      cvnShowCursor(1);
      cvnMoveCursor(low16(at), low16(at >> 16));
      return 1;
    }
    case OvCtlSetCursorColor1:
      if (!cursor) return 0;
      setCursorColours(d, uint32_t(argument), d.cursor.color2);
      return 1;
    case OvCtlSetCursorColor2:
      if (!cursor) return 0;
      setCursorColours(d, d.cursor.color1, uint32_t(argument));
      return 1;
    case OvCtlSetCursorHotspot: {
      if (!cursor || !needBlock()) return 0;
      const uint32_t at = word(block, 0);
      cvnSetCursorHotspot(uint16_t(at), uint16_t(at >> 16));
      return 1;
    }
    case OvCtlLoadCursorShape:
      if (!cursor || !needBlock()) return 0;
      return loadShape(readShape(static_cast<const uint8_t*>(block)));
    case OvCtlPutImage:
    case OvCtlPutImageInColor: {
      if (!needBlock()) return 0;
      const int16_t x = low16(word(block, 0)), y = low16(word(block, 1));
      const auto w = uint16_t(word(block, 2)), h = uint16_t(word(block, 3));
      const uint32_t pixels = word(block, 4);
      const bool mono = code == OvCtlPutImageInColor;
      const uint32_t colour = mono ? word(block, 6) : 0;
      screenWrite(byteAt(block, 20), mono ? &colour : nullptr,
                  [&] { cvnPutImage(x, y, w, h, mono ? vrek::kImageMono : vrek::kImageOwnFormat, pixels); });
      return 1;
    }
    case OvCtlSetDrawFlag: {
      const uint32_t p = d.packetBuffer;
      cvnMakeEnd(p + orvane::kvx::makeSetNoRetraceWait(p, d.frameContext, argument == 0 ? 1 : 0));
      return orvane::kvx::postPackets();
    }
    case OvCtlDrawLine:
    case OvCtlFillRect: {
      if (!orvane::kvx::kPageCopyBuild) break;
      if (!needBlock()) return 0;
      const int32_t x0 = low16(word(block, 0)), y0 = low16(word(block, 1));
      const int32_t x1 = low16(word(block, 2)), y1 = low16(word(block, 3));
      const uint32_t colour = word(block, 5);
      screenWrite(byteAt(block, 16), &colour, [&] {
        if (code == OvCtlDrawLine)
          cvnDrawLine(x0, y0, x1, y1);
        else
          cvnFillRect(x0, y0, x1, y1);
      });
      return 1;
    }
    default:
      break;
  }
  return d.baseControl ? d.baseControl(code, argument, block) : 0;
}
