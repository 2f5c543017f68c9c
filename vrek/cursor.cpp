// The hardware cursor: shape conversion and loading per RAMDAC kind, colours, show and hide, hotspot,
// moves and the type-9 image shift near the right edge of the display.
#include "vrek/cursor.h"

#include <algorithm>
#include <cstring>

#include "platform/pc.h"
#include "vrek/dac_statics.h"
#include "vrek/register_window.h"

namespace vrek {

namespace {

constexpr uint32_t kDac = 0x3C00;
// A type-2 RAMDAC steps its address register through one 256-byte block per pass; one that never comes
// back to 0 is given up on after this many passes instead of hanging the program.
constexpr int kBlockPasses = 16;

// The RAMDAC's byte registers, each named by its distance from 0x3C00.
void DacWriteByte(uint32_t reg, uint8_t v) { WriteWindow8(kDac + reg, v); }
uint8_t DacReadByte(uint32_t reg) { return ReadWindow8(kDac + reg); }
// Type 1: index to 0x3C18, value through 0x3C1C.
void indexed(uint8_t i, uint8_t v) {
  DacWriteByte(0x18, i);
  DacWriteByte(0x1C, v);
}
uint8_t indexedRead(uint8_t i) {
  DacWriteByte(0x18, i);
  return DacReadByte(0x1C);
}

uint8_t ramdacType() { return currentBoard().ramdacType; }
bool hasCursor(uint8_t type) { return type == 0 || type == 1 || type == 2 || type == 7 || type == 9; }

// ---- Loaders ---------------------------------------------------------------------------------------

bool LoadCursorType0(const CursorShape& s) {
  if (!s.pixels) return true;
  CursorToPlanes(s);
  DacWriteByte(0x00, 3);
  const uint8_t saved = DacReadByte(0x08);
  DacWriteByte(0x08, uint8_t(saved | 8));  // control bit 3: the colour data port feeds cursor memory
  DacWriteByte(0x00, 0);
  const auto& planes = dacStatics().CursorPlaneBuffer;
  for (int i = 0; i < 256; ++i) DacWriteByte(0x14, planes[size_t(i)]);
  DacWriteByte(0x00, 3);
  DacWriteByte(0x08, saved);
  return true;
}

// Pixel order within a byte reversed: this RAMDAC wants the leftmost pixel in bits 6-7.
uint8_t reversePixels(uint8_t b) {
  return uint8_t(((b << 2) & 0x30) | ((b << 6) & 0xC0) | ((b >> 2) & 0x0C) | ((b >> 6) & 0x03));
}

bool LoadCursorType1(const CursorShape& s) {
  if (!s.pixels) return true;
  if (s.width > 64 || s.height > 64) return false;
  const uint8_t control = indexedRead(6);
  indexed(6, 0x10);
  indexed(8, 0);
  indexed(9, 0);
  DacWriteByte(0x18, 10);  // every write to 0x3C1C now stores the next byte of cursor memory
  const int rowBytes = s.width / 4;
  int row = 0;
  for (; row < s.height; ++row) {
    for (int b = 0; b < rowBytes; ++b) DacWriteByte(0x1C, reversePixels(s.pixels[row * rowBytes + b]));
    for (int b = rowBytes; b < 16; ++b) DacWriteByte(0x1C, 0);
  }
  for (; row < 64; ++row)
    for (int b = 0; b < 16; ++b) DacWriteByte(0x1C, 0);
  indexed(4, uint8_t(s.width - 1));
  indexed(5, uint8_t(s.height - 1));
  indexed(6, control);
  return true;
}

// One 256-byte block to cursor memory, repeated until the address register has come round to 0.
bool writeBlockType2(const uint8_t* block) {
  for (int pass = 0; pass < kBlockPasses; ++pass) {
    DacWriteByte(0x00, 0);
    for (int i = 0; i < 256; ++i) DacWriteByte(0x2C, block[i]);
    if (DacReadByte(0x00) == 0) return true;
  }
  return false;
}

bool LoadCursorType2(const CursorShape& s) {
  const uint8_t enable = DacReadByte(0x24);
  DacWriteByte(0x24, uint8_t(enable & 0xFC));  // cursor off during the load
  if (s.pixels) CursorToPlanes(s);
  const uint8_t index18 = DacReadByte(0x18);
  DacWriteByte(0x18, uint8_t(index18 | 0x80));  // reach the size and page byte behind 0x3C28
  DacWriteByte(0x00, 1);
  uint8_t r = DacReadByte(0x28);
  const auto& planes = dacStatics().CursorPlaneBuffer;
  bool ok = true;
  if (s.width == 32) {
    r &= 0xF8;
    DacWriteByte(0x00, 1);
    DacWriteByte(0x28, r);
    if (s.pixels) ok = writeBlockType2(planes.data());
  } else if (s.width == 64) {
    r = uint8_t((r & 0xF8) | 4);  // bit 2: 64 x 64
    if (!s.pixels) {
      DacWriteByte(0x28, r);
    } else {
      for (uint8_t p = 0; p < 4 && ok; ++p) {
        DacWriteByte(0x00, 1);
        DacWriteByte(0x28, uint8_t(r | p));
        ok = writeBlockType2(planes.data() + 256 * p);
      }
      DacWriteByte(0x00, 1);
      DacWriteByte(0x28, r);
    }
  } else {
    ok = false;
  }
  DacWriteByte(0x18, index18);
  DacWriteByte(0x24, enable);
  return ok;
}

// Type 9: index 6 is the cursor control byte; bits 2-3 select the page of cursor memory.
void selectPageType9(uint8_t base, int page) {
  DacWriteByte(0x00, 6);
  DacWriteByte(0x28, uint8_t(base | (4 * page)));
  DacWriteByte(0x00, 0);
}

std::array<uint8_t, 4> savePositionType9() {
  std::array<uint8_t, 4> pos{};
  for (uint32_t i = 0; i < 4; ++i) {
    pos[i] = DacReadByte(0x30 + 4 * i);
    DacWriteByte(0x30 + 4 * i, 0);
  }
  return pos;
}
void restorePositionType9(const std::array<uint8_t, 4>& pos) {
  for (uint32_t i = 0; i < 4; ++i) DacWriteByte(0x30 + 4 * i, pos[i]);
}

// The planes the board's last type-9 load left: the plane buffer itself for the first board, the
// board's own copy for the others; null when it has none.
const uint8_t* imageCopy() {
  DacStatics& st = dacStatics();
  const int board = currentIndex();
  if (board == 0) return st.CursorPlaneBuffer.data();
  const uint32_t copy = st.type9[size_t(board)].copy;
  return copy ? pc::ptr<uint8_t>(copy, 1024) : nullptr;
}

uint32_t bigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void writeBigEndian32(uint32_t v) {
  for (int k = 3; k >= 0; --k) DacWriteByte(0x2C, uint8_t(v >> (8 * k)));
}

// One page of 32 memory rows, each row moved `shift` pixels to the right.
void writeShiftedPage(const uint8_t* image, uint32_t first, uint32_t rowBytes, unsigned shift) {
  for (uint32_t row = 0; row < 32; ++row) {
    const uint8_t* at = image + first + rowBytes * row;
    const uint32_t a = bigEndian32(at), b = rowBytes == 8 ? bigEndian32(at + 4) : 0;
    uint32_t hi = a, lo = b;
    if (shift >= 32) {
      hi = 0;
      lo = a >> (shift - 32);
    } else if (shift > 0) {
      hi = a >> shift;
      lo = (a << (32 - shift)) | (b >> shift);
    }
    writeBigEndian32(hi);
    writeBigEndian32(lo);
  }
}

void ShiftCursorImage(unsigned shift) {
  const uint8_t* image = imageCopy();
  if (!image) return;
  const auto pos = savePositionType9();
  DacWriteByte(0x00, 6);
  const uint8_t ctl = DacReadByte(0x28);
  const uint8_t base = ctl & 0xF0;
  const bool wide = currentBoard().cursor.width != 32;
  const uint32_t rowBytes = wide ? 8 : 4, plane1 = wide ? 512 : 128;
  selectPageType9(base, 0);
  writeShiftedPage(image, 0, rowBytes, shift);
  selectPageType9(base, 2);
  writeShiftedPage(image, plane1, rowBytes, shift);
  if (wide) {
    selectPageType9(base, 1);
    writeShiftedPage(image, 256, rowBytes, shift);
    selectPageType9(base, 3);
    writeShiftedPage(image, 768, rowBytes, shift);
  }
  DacWriteByte(0x00, 6);
  DacWriteByte(0x28, ctl);
  restorePositionType9(pos);
}

bool LoadCursorType9(const CursorShape& s) {
  if (!s.pixels) return true;
  CursorToPlanes(s);
  DacStatics& st = dacStatics();
  const int board = currentIndex();
  Type9Cursor& t9 = st.type9[size_t(board)];
  const auto pos = savePositionType9();
  DacWriteByte(0x00, 1);
  t9.reg1 = DacReadByte(0x28);
  DacWriteByte(0x00, 6);
  const uint8_t ctl = DacReadByte(0x28);
  const uint8_t base = ctl & 0xF0;
  const auto& planes = st.CursorPlaneBuffer;
  if (s.width == 32) {
    // The 32 x 32 image in the top-left corner of the 64 x 64 memory.
    for (int page = 0; page < 4; ++page) {
      selectPageType9(base, page);
      for (uint32_t row = 0; row < 32; ++row)
        for (uint32_t b = 0; b < 8; ++b)
          DacWriteByte(0x2C, (page == 0 || page == 2) && b < 4 ? planes[(page == 2 ? 128 : 0) + 4 * row + b] : 0);
    }
  } else {
    for (int page = 0; page < 4; ++page) {
      selectPageType9(base, page);
      for (int i = 0; i < 256; ++i) DacWriteByte(0x2C, planes[size_t(256 * page + i)]);
    }
  }
  // The plane buffer is the first board's copy; the others keep their own, taken before a shift is
  // redone so that the shift moves the new image and not the last one.
  bool ok = true;
  if (board != 0) {
    if (!t9.copy) t9.copy = pc::Machine::current().heap().alloc(1024);
    if (t9.copy) std::memcpy(pc::ptr<uint8_t>(t9.copy, 1024), planes.data(), 1024);
    else ok = false;
  }
  // The size words are already the new shape's, so the shift is redone at the new width.
  if (t9.shift != 0) ShiftCursorImage(t9.shift);
  DacWriteByte(0x00, 6);
  DacWriteByte(0x28, ctl);
  restorePositionType9(pos);
  return ok;
}

void writePosition(uint32_t firstReg, uint16_t X, uint16_t Y) {
  DacWriteByte(firstReg, uint8_t(X));
  DacWriteByte(firstReg + 4, uint8_t(X >> 8));
  DacWriteByte(firstReg + 8, uint8_t(Y));
  DacWriteByte(firstReg + 12, uint8_t(Y >> 8));
}

void writeColorBytes(uint32_t a, uint32_t b) {
  for (uint32_t c : {a, b})
    for (int k = 0; k < 3; ++k) DacWriteByte(0x14, uint8_t(c >> (8 * k)));
}

}  // namespace

void CursorToPlanes(const CursorShape& s) {
  if (!s.pixels || s.bitsPerPixel != 2 || s.format != 1) return;
  const uint32_t words = s.width == 32 ? 128 : 512;
  auto& planes = dacStatics().CursorPlaneBuffer;
  for (uint32_t i = 0; i < words; ++i) {
    const uint16_t w = uint16_t(s.pixels[2 * i] | s.pixels[2 * i + 1] << 8);
    uint8_t p0 = 0, p1 = 0;
    for (int k = 0; k < 8; ++k) {
      p0 = uint8_t(p0 | ((w >> (2 * k)) & 1) << (7 - k));
      p1 = uint8_t(p1 | ((w >> (2 * k + 1)) & 1) << (7 - k));
    }
    planes[i] = p0;
    planes[words + i] = p1;
  }
}

void SetCursorSize(uint16_t width) {
  const CursorShape s{width, width, uint16_t(width / 4), 2, 1, nullptr};
  cvnSetCursorShape(&s);
}

void ShowCursorOnOff(int on) { cvnShowCursor(on ? 1 : 0); }

}  // namespace vrek

using namespace vrek;

int cvnSetCursorShape(const CursorShape* shape) {
  if (!shape) return 0;
  const CursorShape& s = *shape;
  const uint8_t type = ramdacType();
  // Every refusal comes before anything is stored, so a refused shape leaves the size words and the
  // offsets of the shape in use.
  if (!hasCursor(type)) return 0;
  if (s.pixels && ((s.width != 32 && s.width != 64) || s.height != s.width)) return 0;
  if (type == 0 && s.width != 32) return 0;

  HwBoard& b = currentBoard();
  if (s.pixels) {
    b.cursor.offsetX = uint16_t(s.width + b.cursorDisplayOffsetX);
    b.cursor.offsetY = uint16_t(s.width + b.cursorDisplayOffsetY);
    b.cursor.width = s.width;
    b.cursor.height = s.width;
  }
  bool loaded = false;
  switch (type) {
    case 0: loaded = LoadCursorType0(s); break;
    case 1: loaded = LoadCursorType1(s); break;
    case 2:
    case 7: loaded = LoadCursorType2(s); break;
    case 9: loaded = LoadCursorType9(s); break;
    default: break;
  }
  b.cursor.hotX = 0;
  b.cursor.hotY = 0;
  return loaded ? 1 : 0;
}

void cvnSetCursorColors(uint32_t, uint32_t, uint32_t colorA, uint32_t colorB) {
  switch (ramdacType()) {
    case 0: {
      DacWriteByte(0x00, 3);
      const uint8_t saved = DacReadByte(0x08);
      DacWriteByte(0x08, 0);
      DacWriteByte(0x10, 0x11);
      writeColorBytes(colorA, colorB);
      DacWriteByte(0x00, 3);
      DacWriteByte(0x08, saved);
      break;
    }
    case 1:
      for (int k = 0; k < 3; ++k) {
        indexed(uint8_t(35 + k), uint8_t(colorA >> (8 * k)));
        indexed(uint8_t(38 + k), uint8_t(colorB >> (8 * k)));
      }
      break;
    case 2:
    case 7:
    case 9:
      DacWriteByte(0x10, 1);
      writeColorBytes(colorA, colorB);
      break;
    default: break;
  }
}

void cvnShowCursor(uint16_t mode) {
  switch (ramdacType()) {
    case 0: {
      DacWriteByte(0x00, 3);
      const uint8_t v = DacReadByte(0x08) & 0xF8;
      if (mode == 0) DacWriteByte(0x08, v);
      else if (mode == 1) DacWriteByte(0x08, uint8_t(v | 3));
      break;
    }
    case 1:
      DacWriteByte(0x18, 6);
      DacWriteByte(0x1C, mode == 0 ? 0x10 : 0x50);
      break;
    case 2:
    case 7: {
      const uint8_t v = DacReadByte(0x24) & 0xFC;
      if (mode == 0) DacWriteByte(0x24, v);
      else if (mode == 1) DacWriteByte(0x24, uint8_t(v | 3));
      break;
    }
    case 9: {
      DacWriteByte(0x00, 6);
      const uint8_t v = DacReadByte(0x28);
      DacWriteByte(0x28, mode == 0 ? uint8_t(v & 0xFC) : uint8_t(v | 3));
      break;
    }
    default: break;
  }
}

void cvnSetCursorHotspot(uint16_t x, uint16_t y) {
  HwBoard& b = currentBoard();
  b.cursor.hotX = x;
  b.cursor.hotY = y;
  b.cursor.offsetX = uint16_t(b.cursor.width + b.cursorDisplayOffsetX - x);
  b.cursor.offsetY = uint16_t(b.cursor.height + b.cursorDisplayOffsetY - y);
}

void cvnMoveCursor(int32_t x, int32_t y) {
  HwBoard& b = currentBoard();
  uint16_t X = uint16_t(uint32_t(x) + b.cursor.offsetX), Y = uint16_t(uint32_t(y) + b.cursor.offsetY);
  switch (b.ramdacType) {
    case 0:
      for (uint8_t i = 0; i < 4; ++i) {
        DacWriteByte(0x00, uint8_t(4 + i));
        DacWriteByte(0x08, uint8_t((i < 2 ? X : Y) >> (8 * (i & 1))));
      }
      break;
    case 1:
      indexed(0, uint8_t(X));
      indexed(1, uint8_t(X >> 8));
      indexed(2, uint8_t(Y));
      indexed(3, uint8_t(Y >> 8));
      break;
    case 2:
    case 7: writePosition(0x30, X, Y); break;
    case 9: {
      if (b.cursor.width == 32) {
        // The 32 x 32 image sits in the top-left corner of the 64 x 64 cursor memory.
        X = uint16_t(X + 32);
        Y = uint16_t(Y + 32);
      }
      Type9Cursor& t9 = dacStatics().type9[size_t(currentIndex())];
      if (t9.reg1 <= 2) {
        // Near the right edge this RAMDAC cannot place the cursor further right: the position stops two
        // pixels short of the edge and the image moves right within cursor memory instead.
        const int displayWidth = b.displayMode ? b.displayMode->width : 0;
        const int m = std::max(0, int(int16_t(X)) - (displayWidth - 2));
        if (m < 64) {
          X = uint16_t(X - m);
          if (m != t9.shift) {
            t9.shift = uint16_t(m);
            ShiftCursorImage(unsigned(m));
          }
        }
      }
      writePosition(0x30, X, Y);
      break;
    }
    default: break;
  }
}

CursorInfo* cvnGetCursorInfo() { return &currentBoard().cursor; }
