// Image transfers through the pseudo-DMA window: own-format, one-bit, RGB and bit-plane loads, screen and
// plane copies, and host reads, each behind a set-up that writes its registers only when they are not in
// place. Host memory is touched only inside the caller's image: the last partial dword of a load is
// padded with zeros and the last partial dword of a read is stored byte by byte.
#include "vrek/image_transfer.h"

#include <algorithm>
#include <array>

#include "vrek/engine_registers.h"

namespace vrek {

namespace {

// Drawing-control words of the transfers (op in bits 0-3, raster operation in bits 16-19).
constexpr uint32_t kCtlHostLoad = 0x040C0009;   // op 9, own-format pixels, copy
constexpr uint32_t kCtlRgbLoad = 0x060C0009;    // op 9, 0x00RRGGBB source converted to pixels
constexpr uint32_t kCtlMono8 = 0x480C0009;      // op 9, one-bit source, clear bits leave the screen
constexpr uint32_t kCtlMono = 0x480C0049;       // the same at 16 and 32 bits a pixel
constexpr uint32_t kCtlOneLine = 0x80;          // the whole image is one line of bits
constexpr uint32_t kCtlPlane8 = 0x080C0009;     // op 9, one-bit source, clear bits write the background
constexpr uint32_t kCtlHostRead = 0x040C000A;   // op A, screen to host
constexpr uint32_t kCtlCopy = 0x0C0C0008;       // op 8, plain copy
constexpr uint32_t kCtlCopyRop = 0x0C000018;    // op 8 with a raster operation that reads the screen
constexpr uint32_t kCtlPlaneCopy = 0x4A0C0008;  // op 8 expanding one source bit to fg, clear bits kept
constexpr uint32_t kCtlPlaneCopyRop = 0x4A000018;

constexpr uint32_t kRowReadTiming = 0xC4001000;  // read timing of revision-0 row-by-row reads
constexpr uint32_t kWideMonoSkip = 0x180000;     // source skip of 24 bits for rows wider than 128
constexpr uint32_t kWideMonoStart = 8;

constexpr uint32_t kHalfBits = 0x0C;  // buffer-half code in the pixel-access register
constexpr uint32_t kChipId = 0x1E48;      // bits 0-3: chip revision
constexpr uint32_t kConfig = 0x1E50;      // configuration word
constexpr uint32_t kConfigReadStrap = 1u << 28;  // the chip streams whole rectangles to the host
constexpr uint8_t kUseLoad = 4, kUseRead = 12, kOnLoad = 0x05, kOnRead = 0x0D;

constexpr uint32_t start(uint32_t r) { return r + reg::kStartOffset; }
void put(uint32_t offset, int64_t v) { writeReg(offset, uint32_t(v)); }

// Takes the window over for a pixel stream: off, the use, then on with the kept bits.
void openWindow(uint8_t use, uint8_t on) {
  uint8_t m = readReg8(reg::kWindowMode);
  writeReg8(reg::kWindowMode, 0);
  writeReg8(reg::kWindowMode, use);
  writeReg8(reg::kWindowMode, uint8_t((m & kWinUseMask) | on));
}
void openForLoad() { openWindow(kUseLoad, kOnLoad); }
void openForRead() { openWindow(kUseRead, kOnRead); }

void windowPut(uint32_t v) { pc::far_write32(regAt(reg::kWindow), v); }
uint32_t windowGet() { return pc::far_read32(regAt(reg::kWindow)); }

// The caller's image in guest memory: `bytes` long from `base`.
class HostImage {
 public:
  HostImage(uint32_t base, uint64_t bytes) : base_(base), bytes_(bytes) {}

  // The little-endian dword at byte `at`; bytes past the image read as 0.
  uint32_t dword(uint64_t at) const {
    if (at + 4 <= bytes_) return rd32(base_ + uint32_t(at));
    uint32_t v = 0;
    for (uint64_t i = 0; i < 4 && at + i < bytes_; ++i) v |= uint32_t(*host(base_ + uint32_t(at + i))) << (8 * i);
    return v;
  }
  uint32_t word(uint64_t j) const { return dword(4 * j); }

  // Sends n dwords from byte `at` into the window. `kind` chooses plain, byte-swapped or swapped and
  // inverted writes.
  enum class Kind { Plain, Swapped, SwappedInverted };
  void send(uint64_t at, uint64_t n, Kind kind = Kind::Plain) const {
    uint64_t whole = whole_dwords(at, n);
    if (whole) {
      emit(pc::ptr<const uint32_t>(base_ + uint32_t(at), size_t(whole)), whole, kind);
      at += 4 * whole;
      n -= whole;
    }
    std::array<uint32_t, 256> chunk;
    while (n) {
      uint32_t k = uint32_t(std::min<uint64_t>(chunk.size(), n));
      for (uint32_t i = 0; i < k; ++i) chunk[i] = dword(at + 4 * uint64_t(i));
      emit(chunk.data(), k, kind);
      at += 4 * uint64_t(k);
      n -= k;
    }
  }

  // Stores a dword at byte `at`, keeping only the bytes inside the image.
  void store(uint64_t at, uint32_t v) const {
    if (at + 4 <= bytes_) {
      wr32(base_ + uint32_t(at), v);
      return;
    }
    for (uint64_t i = 0; i < 4 && at + i < bytes_; ++i) *host(base_ + uint32_t(at + i)) = uint8_t(v >> (8 * i));
  }

  // Reads n dwords from the window to byte `at`.
  void receive(uint64_t at, uint64_t n) const {
    uint64_t whole = whole_dwords(at, n);
    for (uint64_t done = 0; done < whole;) {
      uint32_t k = uint32_t(std::min<uint64_t>(whole - done, 0x10000));
      cvnWindowRead(pc::ptr<uint32_t>(base_ + uint32_t(at + 4 * done), k), k);
      done += k;
    }
    at += 4 * whole;
    n -= whole;
    std::array<uint32_t, 256> chunk;
    while (n) {
      uint32_t k = uint32_t(std::min<uint64_t>(chunk.size(), n));
      cvnWindowRead(chunk.data(), k);
      for (uint32_t i = 0; i < k; ++i) store(at + 4 * uint64_t(i), chunk[i]);
      at += 4 * uint64_t(k);
      n -= k;
    }
  }

 private:
  // How many of n dwords from byte `at` can be handed over in place: aligned and inside the image.
  uint64_t whole_dwords(uint64_t at, uint64_t n) const {
    if ((base_ + at) % 4 != 0 || at >= bytes_) return 0;
    return std::min(n, (bytes_ - at) / 4);
  }
  static void emit(const uint32_t* src, uint64_t n, Kind kind) {
    for (uint64_t done = 0; done < n;) {
      uint32_t k = uint32_t(std::min<uint64_t>(n - done, 0x10000));
      if (kind == Kind::Plain)
        cvnWindowWrite(src + done, k);
      else if (kind == Kind::Swapped)
        cvnWindowWriteSwapped(src + done, k);
      else
        cvnWindowWriteSwappedInverted(src + done, k);
      done += k;
    }
  }

  uint32_t base_;
  uint64_t bytes_;
};

HostImage imageOf(const ImageArgs& a) {
  return {a.image, imageBytes(engine().depthCode, a.width, a.height, a.format)};
}

// Left x of the clip rectangle the engine holds (the last of the loaded clip list).
int32_t clipLeft() {
  uint32_t r = engine().currentClipRect;
  return guestRange(r, 16) ? rdi32(r) : 0;
}

// Steps 1 to 5 of every set-up up to the register writes: true when they must be written (after the
// FIFO wait for `slots`). Loads and reads change registers of the RC state and so forget the loaded RC.
bool setupNeeded(int32_t id, uint32_t slots, bool keepsLoadedRc) {
  EngineState& e = engine();
  transferWait();
  if (e.resync[1]) cvnSyncRegisters();
  bool reloaded = false;
  if (e.loadedRc != e.currentRc) {
    cvnLoadEngineState();
    reloaded = true;
  }
  if (!keepsLoadedRc) e.loadedRc = kNone;
  if (e.setupId == id && !reloaded) return false;
  fifoWait(slots);
  return true;
}

// Pixel-access register with the buffer-half code cleared, so whole pixels are written or read.
void wholePixels() {
  EngineState& e = engine();
  e.accessShadow &= ~kHalfBits;
  writeReg(reg::kAccess, e.accessShadow);
}

// ---- One-bit images ------------------------------------------------------------------------------

// How a one-bit image goes to the card: A whole 32-bit rows up to 128 wide, B the whole image as one
// line of at most 128 bits, C each row realigned to a word boundary (wide rows above 128 bits).
struct BitShape {
  char kind;
  uint32_t w, h;
  uint64_t words;   // A and B: words sent
  uint32_t perRow;  // C: words per row
  bool wide;
};

BitShape bitShape(uint32_t w, uint32_t h) {
  uint64_t bits = uint64_t(w) * h;
  BitShape s{'C', w, h, (bits + 31) / 32, (w + 31) / 32, w > 128};
  if (w % 32 == 0 && w <= 128)
    s.kind = 'A';
  else if (bits <= 128)
    s.kind = 'B';
  return s;
}

uint32_t sourceEnd(const BitShape& s) {
  if (s.kind == 'B') return s.w * s.h - 1;
  if (s.kind == 'C' && s.wide) return s.w + 31;
  return s.w - 1;
}
uint32_t sourceStart(const BitShape& s) { return s.kind == 'C' && s.wide ? kWideMonoStart : 0; }

// The bit stream of the image, as the card takes it.
void sendBits(const HostImage& img, const BitShape& s, bool inverted) {
  if (s.kind != 'C') {
    img.send(0, s.words, inverted ? HostImage::Kind::SwappedInverted : HostImage::Kind::Swapped);
    return;
  }
  fifoWait(kFifoSlots);
  uint32_t flip = inverted ? 0xFFFFFFFFu : 0;
  for (uint32_t r = 0; r < s.h; ++r) {
    if (s.wide) windowPut(0);
    uint64_t first = uint64_t(r) * s.w;
    uint64_t j0 = first / 32;
    uint32_t shift = uint32_t(first % 32);
    for (uint32_t i = 0; i < s.perRow; ++i) {
      uint64_t j = j0 + i;
      uint32_t v = shift == 0 ? img.word(j) : img.word(j) << shift | img.word(j + 1) >> (32 - shift);
      windowPut(__builtin_bswap32(v ^ flip));
    }
  }
}

// Control word, source skip, optional plane mask and the rectangle of a one-bit pass.
void bitRegisters(const ImageArgs& a, const BitShape& s, uint32_t control, const uint32_t* planeMaskValue) {
  put(reg::kControl, control);
  put(reg::kPhase, s.kind == 'C' && s.wide ? kWideMonoSkip : 0);
  if (planeMaskValue) put(reg::kWriteMask, *planeMaskValue);
  put(reg::kSpanLeft, a.x);
  put(reg::kSpanRight, int64_t(a.x) + s.w - 1);
  put(reg::kFirstLine, a.y);
  put(reg::kRows, s.h);
  put(reg::kSourceEnd, sourceEnd(s));
  put(reg::kSourceStart, sourceStart(s));
}

// ---- Screen copies -------------------------------------------------------------------------------

bool readsDestinationOnly(uint32_t rop) {
  uint32_t op = rop >> 16 & 0xF;
  return op == 0x0 || op == 0x3 || op == 0xC || op == 0xF;
}

// The copy's rows, direction and source, for a source `base` in pixels added to the row address.
void copyRegisters(const CopyArgs& a, uint32_t slots, int64_t base, const uint32_t* planeShift) {
  const EngineState& e = engine();
  int64_t pitch = e.pitch;
  bool down = a.sy < a.dy, rightward = a.sx < a.dx;
  fifoWait(slots);
  uint32_t dir = (down ? 4u : 0u) | (rightward ? 1u : 0u);
  put(reg::kSourceStep, down ? -pitch : pitch);
  put(reg::kDirection, dir);
  if (planeShift) put(reg::kPhase, *planeShift);
  put(reg::kSpanLeft, a.dx);
  put(reg::kSpanRight, int64_t(a.dx) + a.width - 1);
  put(reg::kFirstLine, down ? int64_t(a.dy) + a.height - 1 : a.dy);
  put(reg::kRows, a.height);
  int64_t s = a.sx + base + pitch * (down ? int64_t(a.sy) + a.height - 1 : a.sy);
  // The source runs from its right end when the copy moves right, so an overlap reads each pixel
  // before it is overwritten.
  if (rightward) {
    put(reg::kSourceEnd, s);
    put(start(reg::kSourceStart), s + a.width - 1);
  } else {
    put(reg::kSourceEnd, s + a.width - 1);
    put(start(reg::kSourceStart), s);
  }
}

}  // namespace

uint64_t imageBytes(uint32_t depthCode, uint32_t width, uint32_t height, uint32_t format) {
  uint64_t pixels = uint64_t(width) * height;
  if (format == kImageOwnFormat) return pixels * bytesPerPixel(depthCode);
  if (format == kImageRgb) return pixels * 4;
  // One-bit images are held, and sent, in whole 32-bit words.
  return (pixels + 31) / 32 * 4;
}

// ---- Own-format loads ----------------------------------------------------------------------------

PutTransfer SetupHostLoad(const ImageArgs& a) {
  EngineState& e = engine();
  if (setupNeeded(setup::kHostLoad, 7, false)) {
    wholePixels();
    put(reg::kDepthControl, 0);
    put(reg::kControl, kCtlHostLoad);
    put(reg::kPhase, 0);
    put(reg::kDirection, 0);
    put(reg::kSourceStep, 0);
    e.setupId = setup::kHostLoad;
  }
  HostLoad(a);
  return HostLoad;
}

void HostLoad(const ImageArgs& a) {
  const EngineState& e = engine();
  const uint32_t d = e.depthCode, ppd = pixelsPerDword(d), bpp = bytesPerPixel(d);
  const int64_t x = a.x, y = a.y, w = a.width, h = a.height;
  const HostImage img = imageOf(a);
  const int32_t L = clipLeft();
  const uint64_t rowBytes = uint64_t(w) * bpp;
  // A start at x with bit 1 (16-bit pixels) or bit 2 (8-bit pixels) set goes through a lead-in dword
  // that a temporary clip left hides.
  const bool secondDword = (d == 1 && (x & 2)) || (d == 0 && (x & 4));
  const bool wholeRows = d >= 2 || w % ppd == 0;
  if (wholeRows) {
    const uint64_t n = uint64_t(w) * uint64_t(h) / ppd;
    if (secondDword && w > int64_t(4 * ppd)) {
      // Pass 1: the image shifted by one dword; each row's last dword wraps onto the clipped columns
      // in front of the next row.
      fifoWait(7);
      if (x > L) put(reg::kClipLeft, x);
      put(reg::kSpanLeft, x - ppd);
      put(reg::kSpanRight, x + w - 1 - ppd);
      put(reg::kFirstLine, y);
      put(reg::kRows, h);
      put(reg::kSourceEnd, w - 1);
      put(start(reg::kSourceStart), 0);
      openForLoad();
      img.send(0, 1);
      img.send(0, n);
      // Pass 2: the last dword of each row, twice, into the last 2 x ppd columns.
      fifoWait(5);
      if (x + w - ppd > L) put(reg::kClipLeft, x + w - ppd);
      put(reg::kSpanLeft, x + w - 2 * ppd);
      put(reg::kSpanRight, x + w - 1);
      put(reg::kFirstLine, y);
      put(reg::kRows, h);
      put(reg::kSourceEnd, 2 * ppd - 1);
      put(start(reg::kSourceStart), 0);
      openForLoad();
      fifoWait(kFifoSlots);
      for (int64_t r = 0; r < h; ++r) {
        uint32_t last = img.dword(uint64_t(r + 1) * rowBytes - 4);
        windowPut(last);
        windowPut(last);
      }
    } else {
      fifoWait(6);
      put(reg::kSpanLeft, x);
      put(reg::kSpanRight, x + w - 1);
      put(reg::kFirstLine, y);
      put(reg::kRows, h);
      put(reg::kSourceEnd, w - 1);
      put(start(reg::kSourceStart), 0);
      openForLoad();
      img.send(0, n);
    }
  } else {
    const uint64_t perRow = (uint64_t(w) + ppd - 1) / ppd;
    for (int64_t r = 0; r < h; ++r) {
      const uint64_t at = uint64_t(r) * rowBytes;
      if (secondDword) {
        fifoWait(7);
        if (x > L) put(reg::kClipLeft, x);
        put(reg::kSpanLeft, x - ppd);
        put(reg::kSpanRight, x + w - 1);
        put(reg::kFirstLine, y + r);
        put(reg::kRows, 1);
        put(reg::kSourceEnd, w - 1 + ppd);
        put(start(reg::kSourceStart), 0);
        openForLoad();
        img.send(at, 1);
        img.send(at, perRow);
      } else {
        fifoWait(6);
        put(reg::kSpanLeft, x);
        put(reg::kSpanRight, x + w - 1);
        put(reg::kFirstLine, y + r);
        put(reg::kRows, 1);
        put(reg::kSourceEnd, w - 1);
        put(start(reg::kSourceStart), 0);
        openForLoad();
        img.send(at, perRow);
      }
    }
  }
  fifoWait(1);
  put(reg::kClipLeft, L);
}

// ---- One-bit loads -------------------------------------------------------------------------------

PutTransfer SetupMonoLoad(const ImageArgs& a) {
  EngineState& e = engine();
  if (setupNeeded(setup::kMonoLoad, 4, false)) {
    wholePixels();
    put(reg::kDirection, 0);
    put(reg::kDepthControl, 0);
    put(reg::kSourceStep, 0);
    e.setupId = setup::kMonoLoad;
  }
  MonoLoad(a);
  return MonoLoad;
}

void MonoLoad(const ImageArgs& a) {
  const EngineState& e = engine();
  const BitShape s = bitShape(a.width, a.height);
  const HostImage img = imageOf(a);
  const uint32_t colour = currentRc().colorPixel;
  const uint32_t oneLine = s.kind == 'B' ? kCtlOneLine : 0;
  if (e.depthCode == 0) {
    fifoWait(11);
    bitRegisters(a, s, kCtlMono8 | oneLine, nullptr);
    put(reg::kBackground, 0);
  } else {
    fifoWait(10);
    bitRegisters(a, s, kCtlMono | oneLine, nullptr);
    fifoWait(3);
  }
  put(start(reg::kForeground), colour);
  openForLoad();
  sendBits(img, s, false);
}

// ---- RGB loads -----------------------------------------------------------------------------------

PutTransfer SetupRgbLoad(const ImageArgs& a) {
  EngineState& e = engine();
  // The pixel-access register keeps the half code the RC gave it: RGB converts to the half's format.
  if (setupNeeded(setup::kRgbLoad, 7, false)) {
    put(reg::kDepthControl, 0);
    put(reg::kControl, kCtlRgbLoad);
    put(reg::kPhase, 0);
    put(reg::kDirection, 0);
    put(reg::kSourceStep, 0);
    e.setupId = setup::kRgbLoad;
  }
  RgbLoad(a);
  return RgbLoad;
}

void RgbLoad(const ImageArgs& a) {
  const int64_t x = a.x, w = a.width;
  const HostImage img = imageOf(a);
  fifoWait(6);
  put(reg::kSpanLeft, x);
  put(reg::kSpanRight, x + w - 1);
  put(reg::kFirstLine, a.y);
  put(reg::kRows, a.height);
  put(reg::kSourceEnd, w - 1);
  put(start(reg::kSourceStart), 0);
  openForLoad();
  img.send(0, uint64_t(a.width) * a.height);
}

// ---- Bit-plane loads -----------------------------------------------------------------------------

PutTransfer SetupPlaneLoad(const ImageArgs& a) {
  EngineState& e = engine();
  if (setupNeeded(setup::kPlaneLoad, 4, false)) {
    wholePixels();
    put(reg::kDirection, 0);
    put(reg::kDepthControl, 0);
    put(reg::kSourceStep, 0);
    e.setupId = setup::kPlaneLoad;
  }
  PlaneLoad(a);
  return PlaneLoad;
}

void PlaneLoad(const ImageArgs& a) {
  const EngineState& e = engine();
  const BitShape s = bitShape(a.width, a.height);
  const HostImage img = imageOf(a);
  const uint32_t mask = planeMask(e.depthCode, a.format);
  const uint32_t oneLine = s.kind == 'B' ? kCtlOneLine : 0;
  if (e.depthCode == 0) {
    // Set bits write the foreground (all ones), clear bits the background (0), into the one plane.
    fifoWait(12);
    bitRegisters(a, s, kCtlPlane8 | oneLine, &mask);
    put(reg::kBackground, 0);
    put(start(reg::kForeground), 0xFFFFFFFFu);
    openForLoad();
    sendBits(img, s, false);
    return;
  }
  // Wider pixels take two transparent passes: the complemented image clears, the image sets.
  fifoWait(11);
  bitRegisters(a, s, kCtlMono | oneLine, &mask);
  fifoWait(3);
  put(start(reg::kForeground), 0);
  openForLoad();
  sendBits(img, s, true);
  fifoWait(3);
  put(reg::kFirstLine, a.y);
  put(reg::kRows, s.h);
  put(reg::kSourceStart, sourceStart(s));
  put(start(reg::kForeground), 0xFFFFFFFFu);
  openForLoad();
  sendBits(img, s, false);
}

// ---- Screen copies -------------------------------------------------------------------------------

CopyTransfer SetupScreenCopy(const CopyArgs& a) {
  EngineState& e = engine();
  if (setupNeeded(setup::kScreenCopy, 4, true)) {
    uint32_t rop = currentRc().rasterOp;
    put(reg::kControl, readsDestinationOnly(rop) ? kCtlCopy : (rop & 0xF0000) | kCtlCopyRop);
    put(reg::kDirection, 0);
    put(reg::kSourceStep, e.pitch);
    put(reg::kPhase, 0);
    e.setupId = setup::kScreenCopy;
  }
  ScreenCopy(a);
  return ScreenCopy;
}

void ScreenCopy(const CopyArgs& a) { copyRegisters(a, 8, engine().currentOrigin, nullptr); }

CopyTransfer SetupPlaneCopy(const CopyArgs& a) {
  EngineState& e = engine();
  if (setupNeeded(setup::kPlaneCopy, 2, true)) {
    const RenderContext& rc = currentRc();
    put(reg::kControl, readsDestinationOnly(rc.rasterOp) ? kCtlPlaneCopy : (rc.rasterOp & 0xF0000) | kCtlPlaneCopyRop);
    put(reg::kForeground, rc.colorPixel);
    e.setupId = setup::kPlaneCopy;
  }
  PlaneCopy(a);
  return PlaneCopy;
}

// The source is taken in the buffer being drawn, like the destination, so a plane copy within the
// second buffer reads that buffer.
void PlaneCopy(const CopyArgs& a) {
  const uint32_t shift = (a.plane & 0x3F) << 16;
  copyRegisters(a, 9, engine().currentOrigin, &shift);
}

// ---- Host reads ----------------------------------------------------------------------------------

PutTransfer SetupHostRead(const ImageArgs& a) {
  EngineState& e = engine();
  if (setupNeeded(setup::kHostRead, 4, false)) {
    wholePixels();
    put(reg::kControl, kCtlHostRead);
    put(reg::kPhase, 0);
    put(reg::kDirection, 0);
    e.setupId = setup::kHostRead;
  }
  // Chips from revision 1 on, or with the read-timing strap, stream whole rectangles; the first
  // revision reads each row and watches the engine finish it.
  uint32_t config = pc::far_read32(regAt(kConfig));
  uint32_t chip = pc::far_read32(regAt(kChipId));
  PutTransfer t = (chip & 0xF) >= 1 || (config & kConfigReadStrap) ? HostRead : HostReadByRows;
  t(a);
  return t;
}

void HostRead(const ImageArgs& a) {
  const EngineState& e = engine();
  const uint32_t d = e.depthCode, ppd = pixelsPerDword(d);
  const uint32_t f = uint32_t(int64_t(e.pitch) * a.y + a.x), g = f + a.width - 1;
  const HostImage img = imageOf(a);
  if (a.width % ppd != 0) {
    static constexpr uint32_t kReadShift[3] = {2, 1, 0}, kByteShift[3] = {0, 1, 2};
    const uint32_t k = std::min<uint32_t>(d, 2);
    uint64_t bytes = imageBytes(d, a.width, a.height, kImageOwnFormat);
    cvnWindowReadRows(host(a.image, size_t(bytes)), uint32_t(bytes), a.width, a.height, ppd - 1, kByteShift[k], kReadShift[k], f, g,
                      e.pitch);
    return;
  }
  fifoWait(6);
  put(reg::kSourceEnd, g);
  put(reg::kSourceStart, f);
  put(reg::kSourceStep, e.pitch);
  put(reg::kSpanLeft, 0);
  put(reg::kSpanRight, a.width - 1);
  openForRead();
  put(reg::kStartRowsRead, a.height);
  img.receive(0, uint64_t(a.height) * a.width / ppd);
}

void HostReadByRows(const ImageArgs& a) {
  const EngineState& e = engine();
  const uint32_t ppd = pixelsPerDword(e.depthCode), bpp = bytesPerPixel(e.depthCode);
  const uint64_t perRow = (uint64_t(a.width) + ppd - 1) / ppd;
  const HostImage img = imageOf(a);
  fifoWait(4);
  put(reg::kReadTiming, kRowReadTiming);
  put(reg::kSpanLeft, 0);
  put(reg::kSpanRight, a.width - 1);
  put(reg::kSourceStep, 0);
  auto busy = [] { return (readReg8(reg::kBusy) & 1) != 0; };
  for (uint32_t r = 0; r < a.height; ++r) {
    const uint32_t f = uint32_t(int64_t(e.pitch) * (int64_t(a.y) + r) + a.x), g = f + a.width - 1;
    const uint64_t at = uint64_t(r) * a.width * bpp;
    for (uint32_t tries = 0;; ++tries) {
      fifoWait(3);
      put(reg::kSourceEnd, g);
      put(reg::kSourceStart, f);
      openForRead();
      put(reg::kStartRowsRead, 1);
      if (perRow > 1) img.receive(at, perRow - 1);
      // The row is good when the engine has finished it by the time its last dword is due; otherwise
      // the row's data is drained into its first dword and the row is read again.
      if (!busy() || tries >= kRowReadRetries) break;
      bool still = true;
      for (uint32_t drained = 0; still && drained < kRowReadRetries; ++drained) {
        img.store(at, windowGet());
        for (int i = 0; i < 5; ++i) still = busy();
      }
      img.store(at, windowGet());
    }
    img.store(at + 4 * (perRow - 1), windowGet());
  }
  put(reg::kReadTiming, cvnRegister08Value());
}

void NoPlaneRead(const ImageArgs&) {}
PutTransfer SetupNoPlaneRead(const ImageArgs&) { return NoPlaneRead; }

}  // namespace vrek
