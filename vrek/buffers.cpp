// Display buffers and flips: the four OpSelectBuffers handlers that double-buffer (pixel halves through
// the RAMDAC mask, the chip-class-0 window, copied halves, copied origins) and the retrace wait.
#include "vrek/buffers.h"

#include <algorithm>
#include <vector>

#include "vrek/engine_registers.h"

namespace vrek {

namespace {

// Byte register through which a RAMDAC of the listed types takes the pixel read mask;
// writePixelReadMask uses it.
constexpr uint32_t kPixelReadMask = 0x3C08;                  // RAMDAC byte
// Byte, index and data registers of the bus. The window registers below are reached by writing
// their index to kBusIndex and their value to kBusData.
constexpr uint32_t kBusByte = 0x3C80, kBusIndex = 0x3C84, kBusData = 0x3C88;
constexpr uint8_t kBusIndexByteReg = 8;                      // makes 0x3C80 reachable
// Bus indices of the chip-class-0 window: its control byte and four edges, each edge a 16-bit
// word.
constexpr uint8_t kWindowControl = 0, kWindowLeft = 3, kWindowRight = 4, kWindowTop = 5, kWindowBottom = 6;
constexpr uint8_t kShowHalf2 = 0x01, kWindowOn = 0x02;       // window control byte
// Status bit that retraceWait polls.
constexpr uint8_t kRetraceBit = 0x08;
// Each drawing sequence below writes one of these two after its span, line and source registers.
constexpr uint32_t kStartRows = 0x1D5C, kStartSource = 0x1D6C;

constexpr uint32_t kFillClearWord = 0x08000004;   // fill with raster op 0: clears the unmasked bits
constexpr uint32_t kCopyWord = 0x0C0C0008;        // screen-to-screen copy, raster op copy
constexpr uint32_t kDepthFillWord = 0x480C0044;
constexpr uint32_t kNibbleRotate = 0x3C0000;      // source rotated by 60 bits: low nibble to high
constexpr uint32_t kByteRotate = 0x80000;         // source rotated by 8 bits: high byte to low

// Buffer numbers from the packet: the shown one and the drawn one, each 0 to 2.
struct Pair {
  uint32_t shown, drawn;
  bool valid() const { return shown <= 2 && drawn <= 2; }
};
// The low byte is the shown buffer and the high byte the drawn one. For example, count 0x0201
// gives shown 1 and drawn 2.
Pair packetPair() {
  const uint16_t c = packetCount();
  return {uint32_t(c & 0xFF), uint32_t(c >> 8)};
}
// True only for buffers 1 and 2 in either order; 0 or equal values never count as a flip.
bool flipPair(uint32_t a, uint32_t b) { return (a == 1 && b == 2) || (a == 2 && b == 1); }

// Every handler ends here. It clears loadedRc so that the next command loads its RC state again,
// steps past the packet header and returns a routine record holding the handler.
Routine finish(RoutineFn self) {
  engine().loadedRc = kNone;
  advance(kPacketHeader);
  return {self};
}

// Null for kNone, or when a whole render context at that address is not in guest range.
RenderContext* rcAt(uint32_t a) {
  return a != kNone && guestRange(a, kRenderContextSize) ? pc::ptr<RenderContext>(a) : nullptr;
}

// Turning double buffering on for the current RC takes it from the previous owner.
void takeOwnership() {
  EngineState& e = engine();
  // The previous owner loses its front buffer. If there was no owner, or its address is out of
  // range, nothing is cleared.
  if (RenderContext* prev = rcAt(e.bufferOwner)) prev->frontBuffer = 0;
  e.bufferOwner = e.currentRc;
}

struct CompiledRect {
  uint32_t x0, y0, x1, y1;  // x in pixels, y as line addresses
};
// An address out of range gives an all-zero rectangle.
CompiledRect readRect(uint32_t a) {
  if (!guestRange(a, 16)) return {};
  return {rd32(a), rd32(a + 4), rd32(a + 8), rd32(a + 12)};
}
// Rectangles of a compiled clip list: the count (0 taken as 1) and the first rectangle's address.
uint32_t rectCount(uint32_t cl) {
  if (!guestRange(cl, 16)) return 0;
  const uint32_t n = std::max<uint32_t>(rd32(cl), 1);
  // Needs room for the count slot, n rectangles and the bound after them (read by depthFill at
  // index n+1). For example, n = 3 needs 80 bytes. A total above 4 GB, or one out of range, gives
  // 0 rectangles.
  const uint64_t bytes = 16 * (uint64_t(n) + 2);
  return bytes <= 0xFFFFFFFF && guestRange(cl, uint32_t(bytes)) ? n : 0;
}

// Puts back the clip of the current clip rectangle after a sequence has used the whole screen.
void restoreClip() {
  const CompiledRect r = readRect(engine().currentClipRect);
  writeReg(reg::kClipLeft, r.x0);
  writeReg(reg::kClipRight, r.x1);
  writeReg(reg::kClipTop, r.y0);
  writeReg(reg::kClipBottom, r.y1);
}

// Resync after OpSync, once any bus transfer has finished.
void transferWaitAndResync() {
  // A resync pending in resync[1] runs only after any bus transfer has finished.
  transferWait();
  if (engine().resync[1]) cvnSyncRegisters();
}

// ---- Palette halves ------------------------------------------------------------------------------

void writePixelReadMask(uint8_t mask) {
  // Only these RAMDACs take the mask at 0x3C08.
  switch (engine().ramdacType & 0xF) {
    // Only the low nibble of the RAMDAC type chooses. Any other type skips the write, so its
    // palette halves are not switched.
    case 0: case 1: case 2: case 4: case 6: case 9: case 10:
      writeReg8(kPixelReadMask, mask);
      break;
    default:
      break;
  }
}

// Leaving palette double buffering: every pixel's high nibble becomes 0.
void clearHighNibbles(const RenderContext& rc) {
  const EngineState& e = engine();
  fifoWait(19);
  // Zeroes the six registers from 0x1C64 to 0x1C78.
  for (uint32_t r = 0x1C64; r <= 0x1C78; r += 4) writeReg(r, 0);
  writeReg(reg::kPhase, 0);
  writeReg(reg::kDirection, 0);
  writeReg(reg::kControl, kFillClearWord);
  // The mask limits the clearing fill to the high nibble of every byte, so the low half of each
  // pixel survives.
  writeReg(reg::kWriteMask, 0xF0F0F0F0u);
  writeReg(reg::kClipLeft, 0);
  writeReg(reg::kClipRight, e.pitch);
  writeReg(reg::kClipTop, 0);
  // Clip y values are line addresses. With pitch 640 and height 480, the bottom is 307200.
  writeReg(reg::kClipBottom, uint32_t(e.pitch) * e.height);
  writeReg(reg::kSpanLeft, 0);
  writeReg(reg::kSpanRight, e.pitch);
  writeReg(reg::kFirstLine, 0);
  writeReg(kStartRows, e.height);
  // Restores the RC's own clip and write mask, so that its next drawing is not limited to high
  // nibbles.
  restoreClip();
  writeReg(reg::kWriteMask, rc.writeMaskPixel);
}

// Entering palette double buffering: every pixel's low nibble is copied into its high nibble.
void copyLowNibbles(const RenderContext& rc) {
  const EngineState& e = engine();
  // The last column is pitch - 1. A zero pitch gives 0 here instead of wrapping round.
  const uint32_t last = e.pitch ? e.pitch - 1u : 0u;
  fifoWait(14);
  writeReg(reg::kControl, kCopyWord);
  writeReg(reg::kWriteMask, 0xF0F0F0F0u);
  // The rotated source puts each byte's low nibble where the high nibble is. With the 0xF0F0F0F0
  // mask, only the high nibbles change.
  writeReg(reg::kPhase, kNibbleRotate);
  writeReg(reg::kSourceStep, e.pitch);
  writeReg(reg::kClipLeft, 0);
  writeReg(reg::kClipRight, last);
  writeReg(reg::kClipTop, 0);
  // The address of the last line is pitch x (height - 1), or 0 when the height is 0.
  writeReg(reg::kClipBottom, uint32_t(e.pitch) * (e.height ? e.height - 1u : 0u));
  writeReg(reg::kSpanLeft, 0);
  writeReg(reg::kSpanRight, last);
  writeReg(reg::kFirstLine, 0);
  writeReg(reg::kRows, e.height);
  writeReg(reg::kSourceEnd, last);
  writeReg(kStartSource, 0);
  restoreClip();
  writeReg(reg::kWriteMask, rc.writeMaskPixel);
}

// ---- Chip-class-0 window -------------------------------------------------------------------------

void busIndex(uint8_t i) { writeReg8(kBusIndex, i); }
// Selects the control byte on the bus and writes it.
void writeControl(uint8_t v) {
  busIndex(kWindowControl);
  writeReg8(kBusData, v);
}
// The low byte goes first, then the high byte, both to the same data register.
void writeBusWord(uint8_t index, uint16_t v) {
  busIndex(index);
  writeReg8(kBusData, uint8_t(v));
  writeReg8(kBusData, uint8_t(v >> 8));
}

// The window over the RC's clip bound, in display coordinates (the bound plus the back porches), or
// placed inside a registered block scaled by its divisor.
void writeWindowRect(const RenderContext& rc) {
  const EngineState& e = engine();
  const auto& b = rc.clipBound;
  // The first two timing words are added to the bound's x and y to give display coordinates.
  const int32_t t1 = e.timing[0], t2 = e.timing[1];
  int32_t left = b.x0 + t1, right = b.x1 + t1, top = b.y0 + t2, bottom = b.y1 + t2;
  // When a block is registered, its words 0 to 4 are x, y, width, height and a divisor.
  if (e.bufferWindowBlock.sel) {
    auto word = [&](uint32_t i) { return int32_t(pc::far_read16({e.bufferWindowBlock.sel, e.bufferWindowBlock.off + 2 * i})); };
    const int32_t bx = word(0), by = word(1), bw = word(2), bh = word(3);
    // A divisor of 0 is taken as 1, so the divisions below never divide by zero.
    const int32_t div = std::max(word(4), 1);
    const int32_t s1 = t1 / div, s2 = t2 / div;
    // For example, with x0 = 100, bx = 40, t1 = 96 and divisor 2: s1 = 48 and left = max(60 + 48,
    // 48) = 108. The edges are clamped to the block's scaled extent.
    left = std::max(b.x0 - bx + s1, s1);
    right = std::min(b.x1 - bx + s1, s1 + bw / div);
    // Vertical edges are computed in scaled units and then multiplied back by the divisor.
    top = std::max(b.y0 - by + s2, s2) * div;
    bottom = std::min(b.y1 - by + s2, s2 + bh / div) * div;
    const bool outside = b.x0 - bx + s1 > s1 + bw / div || b.x1 - bx + s1 < s1 ||
                         b.y0 - by + s2 > s2 + bh / div || b.y1 - by + s2 < s2;
    // A bound lying wholly outside the block gives a zero-size window.
    if (outside) left = right = top = bottom = 0;
  }
  writeBusWord(kWindowLeft, uint16_t(left));
  writeBusWord(kWindowTop, uint16_t(top));
  writeBusWord(kWindowRight, uint16_t(right));
  writeBusWord(kWindowBottom, uint16_t(bottom));
}

// One pixel made into both halves of itself: the shown picture stays the same in either half.
uint32_t toBothHalves(uint32_t p, uint8_t depthCode) {
  switch (depthCode) {
    case 0: {  // 3:3:2 -> nibble B7 G7G6 R7, twice
      // Example: p = 0xFF gives n = 1 | 6 | 8 = 15, returned as 0xFF. p = 0x03 gives n = 1,
      // returned as 0x11.
      const uint32_t n = (p >> 1 & 1) | (p >> 2 & 6) | (p >> 4 & 8);
      return n * 0x11u;
    }
    case 1: {  // 5:5:5 -> 3:3:2 byte, twice
      // Example: p = 0x7FFF gives 3 | 0x1C | 0xE0 = 0xFF, returned as 0xFFFF.
      const uint32_t b = (p >> 3 & 3) | (p >> 5 & 0x1C) | (p >> 7 & 0xE0);
      return b * 0x101u;
    }
    default: {  // each colour byte's top nibble twice, top byte 0
      uint32_t out = 0;
      // Example: 0x00ABCDEF gives 0x00AACCEE.
      for (int i = 0; i < 3; ++i) out |= ((p >> (8 * i + 4)) & 0xF) * 0x11u << (8 * i);
      return out;
    }
  }
}

// Reads one row segment of pixels from the screen through the window (screen-to-host op), converts
// every pixel into both halves and writes it back (host-to-screen op).
void convertSegment(int32_t x0, int32_t x1, int32_t y, std::vector<uint32_t>& buf) {
  EngineState& e = engine();
  // Log2 of the pixels per dword: depth code 0 packs four 1-byte pixels, code 1 two 2-byte pixels,
  // and any other code one 4-byte pixel.
  const uint32_t ppdShift = e.depthCode == 0 ? 2 : e.depthCode == 1 ? 1 : 0;
  const uint32_t bytes = 1u << (2 - ppdShift);
  const uint32_t w = uint32_t(x1 - x0 + 1);
  // Rounds up to whole dwords. For example, 7 pixels at depth code 0 take (7 + 3) >> 2 = 2 dwords.
  const uint32_t dwords = (w + (1u << ppdShift) - 1) >> ppdShift;
  // Screen address of the segment's first pixel: the current origin plus y x pitch plus x0.
  const uint32_t start = e.currentOrigin + uint32_t(y) * e.pitch + uint32_t(x0);
  buf.assign(dwords, 0);
  // The window mode is saved so that the kWinKeep bits can be put back when the write ends.
  const uint8_t m = readReg8(reg::kWindowMode);
  fifoWait(8);
  writeReg(reg::kAccess, e.accessShadow & ~0x0Cu);  // whole pixels
  writeReg(reg::kControl, 0x040C000A);
  writeReg(reg::kSpanLeft, 0);
  writeReg(reg::kSpanRight, w - 1);
  writeReg(reg::kSourceStep, 0);
  writeReg(reg::kSourceEnd, start + w - 1);
  writeReg(reg::kSourceStart, start);
  writeReg8(reg::kWindowMode, 0);
  writeReg8(reg::kWindowMode, 12);
  writeReg8(reg::kWindowMode, uint8_t((m & kWinUseMask) | 0x0D));
  writeReg(kStartRows, 1);
  cvnWindowRead(buf.data(), dwords);
  // A 4-byte pixel takes the full mask, so the shift below is never by 32 bits.
  const uint32_t mask = bytes == 4 ? 0xFFFFFFFFu : (1u << (8 * bytes)) - 1;
  for (uint32_t& d : buf) {
    uint32_t out = 0;
    for (uint32_t k = 0; k < (1u << ppdShift); ++k) {
      const uint32_t shift = 8 * bytes * k;
      // Each converted pixel is masked to its own width before shifting, so it cannot spill into
      // its neighbour in the dword.
      out |= (toBothHalves(d >> shift & mask, e.depthCode) & mask) << shift;
    }
    d = out;
  }
  // Second half: the converted dwords go back to the same row through a host-to-screen operation
  // with every bit writable.
  fifoWait(10);
  writeReg(reg::kWriteMask, 0xFFFFFFFFu);
  writeReg(reg::kControl, 0x040C0009);
  writeReg(reg::kPhase, 0);
  writeReg(reg::kClipLeft, uint32_t(x0));
  writeReg(reg::kSpanLeft, uint32_t(x0));
  writeReg(reg::kSpanRight, uint32_t(x1));
  writeReg(reg::kFirstLine, uint32_t(y));
  writeReg(reg::kRows, 1);
  writeReg(reg::kSourceEnd, w - 1);
  writeReg(kStartSource, 0);
  writeReg8(reg::kWindowMode, 0);
  writeReg8(reg::kWindowMode, 4);
  writeReg8(reg::kWindowMode, uint8_t((m & kWinUseMask) | 5));
  cvnWindowWrite(buf.data(), dwords);
  writeReg8(reg::kWindowMode, uint8_t(m & kWinKeep));
}

// Entering window double buffering: the part of the clip bound that no clip rectangle covers keeps
// the picture already there, so it is rewritten with equal halves. Runs with the default image as
// the current RC (whole pixels, whole screen clip), restored afterwards.
void prepareScreen(const RenderContext& rc) {
  Library& L = lib();
  EngineState& e = L.engine;
  const auto& b = rc.clipBound;
  // An empty bound or a zero pitch leaves the screen untouched.
  if (b.x1 < b.x0 || b.y1 < b.y0 || e.pitch == 0) return;
  const uint32_t n = rectCount(rc.clipList);
  std::vector<CompiledRect> rects;
  // Rectangle i sits at clipList + 16 x (i + 1); the first 16 bytes hold the count.
  for (uint32_t i = 0; i < n; ++i) rects.push_back(readRect(rc.clipList + 16 * (i + 1)));
  std::vector<uint32_t> buf;
  const uint32_t savedRc = e.currentRc;
  e.currentRc = L.statics.defaultImage;
  cvnLoadEngineState();
  for (int32_t y = b.y0; y <= b.y1; ++y) {
    // The row's line address, on the same scale as the rectangles' y values.
    const uint32_t line = uint32_t(y) * e.pitch + e.originA;
    // Columns of this row covered by a rectangle; the rest is converted in maximal segments.
    std::vector<std::pair<int32_t, int32_t>> covered;
    for (const CompiledRect& r : rects)
      if (line >= r.y0 && line <= r.y1) covered.push_back({int32_t(r.x0), int32_t(r.x1)});
    // Sorted by left edge. Example: bound x 0..99 with covered spans 10..19 and 15..29 gives
    // segments 0..9 and 30..99, since x only moves forward.
    std::sort(covered.begin(), covered.end());
    int32_t x = b.x0;
    for (const auto& [c0, c1] : covered) {
      if (c0 > x) convertSegment(x, std::min(c0 - 1, b.x1), y, buf);
      x = std::max(x, c1 + 1);
      if (x > b.x1) break;
    }
    if (x <= b.x1) convertSegment(x, b.x1, y, buf);
  }
  e.currentRc = savedRc;
  e.loadedRc = kNone;
  e.setupId = -1;
}

// Depth of the clip bound filled in 16-pixel columns under the card's cleared-block tags.
void depthFill(const RenderContext& rc) {
  EngineState& e = engine();
  const auto& b = rc.clipBound;
  // The rectangle after the last clip rectangle is the bound; its y values are the line addresses
  // the fill is clipped to.
  const CompiledRect bound = readRect(rc.clipList + 16 * (rectCount(rc.clipList) + 1));
  fifoWait(24);
  for (uint32_t r = 0x1C64; r <= 0x1C78; r += 4) writeReg(r, 0);
  writeReg(reg::kPhase, 0);
  writeReg(reg::kDirection, 0);
  for (uint32_t i = 0; i < 4; ++i) writeReg(reg::kPattern0 + 4 * i, 0xFFFFFFFFu);
  writeReg(reg::kControl, kDepthFillWord);
  // Depth control bit 0x200 is cleared, the access low bits are set to 1, and the write mask is 0,
  // so colour pixels stay unchanged.
  writeReg(reg::kDepthControl, e.zDepthControl & ~0x200u);
  writeReg(reg::kAccess, (e.accessShadow & ~3u) | 1u);
  writeReg(reg::kWriteMask, 0);
  // Columns are rounded down to 16. For example, x0 = 37 and x1 = 100 give left 32, span right 97
  // and clip right 111.
  const uint32_t left = uint32_t(b.x0) & ~0xFu, right = uint32_t(b.x1) & ~0xFu;
  writeReg(reg::kSpanLeft, left);
  writeReg(reg::kClipLeft, left);
  writeReg(reg::kSpanRight, right + 1);
  writeReg(reg::kClipRight, right + 15);
  writeReg(reg::kClipTop, bound.y0);
  writeReg(reg::kClipBottom, bound.y1);
  writeReg(reg::kFirstLine, uint32_t(b.y0));
  writeReg(kStartRows, uint32_t(b.y1 - b.y0 + 1));
  restoreClip();
  writeReg(reg::kAccess, e.accessShadow);
  writeReg(reg::kWriteMask, rc.writeMaskPixel);
  writeReg(reg::kDepthControl, 0);
  // Clearing setupId makes the next command write its engine setup again.
  e.setupId = -1;
}

}  // namespace

// Spins on the status byte until the retrace bit is set, unless the RC's flag skips the wait.
void retraceWait(const RenderContext& rc) {
  if (rc.flags & kFlagNoRetraceWait) return;
  while (!(readReg8(reg::kStatus) & kRetraceBit)) {
  }
}

Routine SelectBuffersPalette() {
  EngineState& e = engine();
  const Pair p = packetPair();
  // An invalid pair changes no state; the packet is only stepped past.
  if (!p.valid()) return finish(SelectBuffersPalette);
  RenderContext& rc = currentRc();
  const uint32_t d = rc.frontBuffer;
  idleWait();
  if (p.shown == 0) {
    // Leaving is recorded only when the front buffer is in range. The high nibbles are cleared
    // only when double buffering was actually on.
    if (d <= 2) {
      e.bufferOwner = kNone;
      rc.frontBuffer = 0;
    }
    if (d == 1 || d == 2) {
      writePixelReadMask(0xFF);
      clearHighNibbles(rc);
    }
  } else if (d == 0) {
    takeOwnership();
    rc.frontBuffer = uint8_t(p.shown);
    // While double buffering is on, mask 0x0F shows the low nibble of each pixel and 0xF0 the high
    // one.
    writePixelReadMask(0x0F);
    copyLowNibbles(rc);
  } else if (d <= 2) {
    rc.frontBuffer = uint8_t(p.shown);
    writePixelReadMask(p.shown == 1 ? 0x0F : 0xF0);
  }
  rc.bufferHalf = uint8_t(p.drawn);
  // The write mask is repacked because the drawn half may have changed.
  rc.writeMaskPixel = cvnPackPixel(rc.writeMaskRgb);
  return finish(SelectBuffersPalette);
}

Routine SelectBuffersWindow() {
  EngineState& e = engine();
  const Pair p = packetPair();
  if (!p.valid()) return finish(SelectBuffersWindow);
  RenderContext& rc = currentRc();
  const uint32_t d = rc.frontBuffer;
  idleWait();
  // Bus index 8 exposes the bus byte. It is saved, zeroed while the window is used, and restored
  // at the end.
  busIndex(kBusIndexByteReg);
  const uint8_t savedBusByte = readReg8(kBusByte);
  writeReg8(kBusByte, 0);
  busIndex(kWindowControl);
  uint8_t ctl = readReg8(kBusData);
  const uint8_t half = p.shown == 2 ? kShowHalf2 : 0;
  // Three cases: leaving, entering, or flipping between 1 and 2. Any other combination leaves the
  // window alone and only updates the drawn half.
  if (p.shown == 0 && d <= 2) {
    e.bufferOwner = kNone;
    rc.frontBuffer = 0;
    // A retrace is waited for only when a window was shown.
    if (d != 0) retraceWait(rc);
    ctl &= uint8_t(~kWindowOn);
    writeControl(ctl);
  } else if (p.shown != 0 && d == 0) {
    if (e.bufferWindowBlock.sel) {
      // Stores the current RC's address in the block as two words, low word at offset 18 and high
      // word at offset 20.
      pc::far_write16({e.bufferWindowBlock.sel, e.bufferWindowBlock.off + 18}, uint16_t(e.currentRc));
      pc::far_write16({e.bufferWindowBlock.sel, e.bufferWindowBlock.off + 20}, uint16_t(e.currentRc >> 16));
    }
    takeOwnership();
    rc.frontBuffer = uint8_t(p.shown);
    prepareScreen(rc);
    // Depth is filled only with a z buffer, the RC's z flag and a z pitch, and for a screen of at
    // most 1 MB. For example, 1024 x 768 = 786432 qualifies, but 1280 x 1024 does not.
    if (e.zBuffer && (rc.flags & kFlagZBuffer) && e.zPitch && uint32_t(e.pitch) * e.height <= 0x100000)
      depthFill(rc);
    retraceWait(rc);
    writeWindowRect(rc);
    // The half is written before the window is switched on, so the first frame shown is the chosen
    // half.
    ctl = uint8_t((ctl & ~kShowHalf2) | half);
    writeControl(ctl);
    ctl |= kWindowOn;
    writeControl(ctl);
  } else if (flipPair(p.shown, d)) {
    rc.frontBuffer = uint8_t(p.shown);
    retraceWait(rc);
    // The window edges are rewritten only when this RC is not the loaded one.
    if (e.currentRc != e.loadedRc) writeWindowRect(rc);
    ctl = uint8_t((ctl & ~kShowHalf2) | half);
    writeControl(ctl);
  }
  busIndex(kBusIndexByteReg);
  writeReg8(kBusByte, savedBusByte);
  const uint32_t old = rc.bufferHalf, now = p.drawn;
  rc.bufferHalf = uint8_t(now);
  // Crossing between single and double buffering rederives the colour and back pixels. A change
  // within double buffering only needs the write mask again.
  if ((old == 0) != (now == 0)) {
    rc.colorPixel = cvnColorPixel(rc.colorRgb);
    rc.backPixel = cvnColorPixel(rc.backRgb);
    rc.writeMaskPixel = cvnPackPixel(rc.writeMaskRgb);
  } else if (old != 0 && old <= 2) {
    rc.writeMaskPixel = cvnPackPixel(rc.writeMaskRgb);
  }
  return finish(SelectBuffersWindow);
}

Routine SelectBuffersHalves() {
  EngineState& e = engine();
  const Pair p = packetPair();
  if (!p.valid()) return finish(SelectBuffersHalves);
  RenderContext& rc = currentRc();
  idleWait();
  // Ownership is taken without clearing the previous owner's front buffer.
  e.bufferOwner = e.currentRc;
  // bufferHalf is 2 when shown and drawn are 1 and 2 in either order, and 1 otherwise.
  rc.bufferHalf = flipPair(p.shown, p.drawn) ? 2 : 1;
  // Copies only on a real flip, where the newly shown buffer is the previous back buffer.
  if ((rc.frontBuffer == 1 && rc.backBuffer == 2 && p.shown == 2) ||
      (rc.frontBuffer == 2 && rc.backBuffer == 1 && p.shown == 1)) {
    retraceWait(rc);
    transferWaitAndResync();
    fifoWait(5);
    writeReg(reg::kAccess, 1);
    // With the byte rotation, each word's high byte is copied into its low byte, and the mask
    // writes only the low bytes.
    writeReg(reg::kWriteMask, 0x00FF00FFu);
    writeReg(reg::kControl, kCopyWord);
    writeReg(reg::kDirection, 0);
    const uint32_t n = rectCount(rc.clipList);
    for (uint32_t i = 0; i < n; ++i) {
      const CompiledRect r = readRect(rc.clipList + 16 * (i + 1));
      fifoWait(15);
      writeReg(reg::kClipLeft, r.x0);
      writeReg(reg::kClipRight, r.x1);
      writeReg(reg::kClipTop, r.y0);
      writeReg(reg::kClipBottom, r.y1);
      writeReg(reg::kSpanLeft, r.x0);
      writeReg(reg::kSpanRight, r.x1);
      writeReg(reg::kSourceStep, e.pitch);
      writeReg(reg::kPhase, kByteRotate);
      writeReg(reg::kFirstLine, e.pitch ? r.y0 / e.pitch : 0);
      writeReg(reg::kRows, e.pitch ? (r.y1 - r.y0) / e.pitch + 1 : 0);
      writeReg(reg::kSourceEnd, r.y0 + r.x1);
      writeReg(kStartSource, r.y0 + r.x0);
    }
    // The write mask is left at 0xFF00FF00 and the access register restored. setupId -1 makes the
    // next command rewrite its setup.
    writeReg(reg::kWriteMask, 0xFF00FF00u);
    writeReg(reg::kAccess, e.accessShadow);
    e.setupId = -1;
  }
  rc.backBuffer = uint8_t(p.drawn);
  rc.frontBuffer = uint8_t(p.shown);
  rc.writeMaskPixel = cvnPackPixel(rc.writeMaskRgb);
  return finish(SelectBuffersHalves);
}

Routine SelectBuffersCopy() {
  EngineState& e = engine();
  const Pair p = packetPair();
  if (!p.valid()) return finish(SelectBuffersCopy);
  RenderContext& rc = currentRc();
  idleWait();
  // A flip pair draws through clip list B; any other pair draws through list A.
  rc.clipList = flipPair(p.shown, p.drawn) ? rc.clipListB : rc.clipListA;
  // Dropping the back buffer returns to list A and reloads the engine state for it.
  if ((rc.backBuffer == 1 || rc.backBuffer == 2) && p.drawn == 0) {
    rc.clipList = rc.clipListA;
    rc.backBuffer = 0;
    rc.frontBuffer = uint8_t(p.shown);
    cvnLoadEngineState();
  }
  if ((rc.frontBuffer == 1 && rc.backBuffer == 2 && p.shown == 2) ||
      (rc.frontBuffer == 2 && rc.backBuffer == 1 && p.shown == 1)) {
    // Show the finished picture: buffer B copied onto buffer A inside every clip rectangle.
    retraceWait(rc);
    transferWaitAndResync();
    fifoWait(7);
    writeReg(reg::kWriteMask, 0xFFFFFFFFu);
    // The destination is buffer A at originA, so clip y values are offset by it. The source
    // addresses come from the matching rectangle of list B.
    writeReg(reg::kOrigin, e.originA);
    writeReg(reg::kControl, kCopyWord);
    writeReg(reg::kDirection, 0);
    writeReg(reg::kSourceStep, e.pitch);
    writeReg(reg::kPhase, 0);
    // Rectangle i of A is paired with rectangle i of B, up to the shorter list.
    const uint32_t n = std::min(rectCount(rc.clipListA), rectCount(rc.clipListB));
    for (uint32_t i = 0; i < n; ++i) {
      const CompiledRect r = readRect(rc.clipListA + 16 * (i + 1));
      const CompiledRect s = readRect(rc.clipListB + 16 * (i + 1));
      fifoWait(10);
      writeReg(reg::kClipLeft, r.x0);
      writeReg(reg::kClipRight, r.x1);
      writeReg(reg::kClipTop, r.y0 + e.originA);
      writeReg(reg::kClipBottom, r.y1 + e.originA);
      writeReg(reg::kSpanLeft, r.x0);
      writeReg(reg::kSpanRight, r.x1);
      writeReg(reg::kFirstLine, e.pitch ? r.y0 / e.pitch : 0);
      writeReg(reg::kRows, e.pitch ? (r.y1 - r.y0) / e.pitch + 1 : 0);
      writeReg(reg::kSourceEnd, s.y0 + s.x1);
      writeReg(kStartSource, s.y0 + s.x0);
    }
    e.setupId = -1;
  }
  rc.backBuffer = uint8_t(p.drawn);
  rc.frontBuffer = uint8_t(p.shown);
  return finish(SelectBuffersCopy);
}

}  // namespace vrek

// Registers the block that writeWindowRect reads edges from and SelectBuffersWindow writes the RC
// address into, plus a value kept beside it.
void cvnSetBufferWindowBlock(pc::FarPtr block, uint32_t value) {
  vrek::EngineState& e = vrek::engine();
  e.bufferWindowBlock = block;
  e.bufferWindowValue = value;
}
