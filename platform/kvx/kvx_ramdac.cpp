// RAMDAC personalities of the KVX card (types 1, 9 and 2 in full; 0 and 90 as registers).
#include "platform/kvx/kvx_ramdac.h"

namespace pc::kvx {

namespace {
// Register numbers (window offset 0x3C00 + 4n).
constexpr unsigned kWriteIndex = 0, kPalData = 1, kMask = 2, kReadIndex = 3, kColorAddr = 4,
                   kColorData = 5, kIndex18 = 6, kData1C = 7, kFormat20 = 8, kCursor24 = 9,
                   kData28 = 10, kCursorData = 11, kPosXLo = 12;

// Reference crystal frequency, in Hz, for the type-9 loop formula in pll_hz.
constexpr uint64_t kRefHz = 14318180;

// The top bits are repeated into the freed low bits, so the full range maps onto 0..255: 31 gives
// 248|7 = 255 and 0 gives 0. expand6 likewise maps 63 to 252|3 = 255.
uint8_t expand5(unsigned c) { return uint8_t(c << 3 | c >> 2); }
uint8_t expand6(unsigned c) { return uint8_t(c << 2 | c >> 4); }
}  // namespace

const char* to_string(PixelFormat f) {
  switch (f) {
    case PixelFormat::P8: return "8-bit palette";
    case PixelFormat::Rgb555: return "5:5:5";
    case PixelFormat::Rgb565: return "5:6:5";
    case PixelFormat::Rgb32: return "RGB32";
    case PixelFormat::Unknown: return "unknown";
  }
  return "?";
}

Ramdac::Ramdac(DacType type, uint8_t probe_code, uint8_t profile_byte)
    : type_(type), probe_code_(probe_code) {
  // Index 1 keeps the profile byte because type-9 writes to index 1 are ignored.
  idx_[1] = profile_byte;
  // Type 9 loops at power-on: pixel 25.18 MHz (n 7, m 14, /4), memory 49.98 MHz (n 10, m 17, /2).
  pll_pixel_ = {0x87, 14, 0xF2};
  pll_memory_ = {0x8A, 17, 0xF1};
  pll_loop_ = {0x80, 0x3F, 0xB0};
}

// f = ref * 8 * (65 - m) / ((65 - n) << post), using the six-bit n and m and the two-bit post. For
// the power-on pixel loop: n 7, m 14, post 2 gives 14318180 * 8 * 51 / 232 = 25180247 Hz.
uint64_t Ramdac::pll_hz(const std::array<uint8_t, 3>& p) {
  const uint64_t n = p[0] & 0x3F, m = p[1] & 0x3F, post = p[2] & 3;
  return kRefHz * 8 * (65 - m) / ((65 - n) << post);
}

uint8_t Ramdac::status() const {
  switch (type_) {
    // Only probe code 10 gives 0x50; every other type-2 probe code reads 0x80.
    case DacType::T2: return probe_code_ == 10 ? 0x50 : 0x80;
    case DacType::T90: return 0x40;
    default: return 0;
  }
}

void Ramdac::write_cursor_ram(uint8_t v) {
  // Type 9 selects the 256-byte page from index 6 bits 2-3 and type 2 from cr3 bits 0-1, so four
  // pages fill the 1024 bytes. w_ wraps at 256, which keeps each access inside its page.
  const unsigned page = type_ == DacType::T9 ? (idx_[6] >> 2) & 3 : cr3_ & 3;
  cursor_ram_[page * 256 + w_] = v;
  w_ = uint8_t(w_ + 1);  // the address register doubles as the cursor-memory address
}

uint8_t Ramdac::indexed_read(uint8_t i) {
  if (type_ == DacType::T1) {
    if (i == 0x3F) return 0x20;  // identification
    // Index 10 streams cursor memory at the 16-bit address set through indices 8 and 9. The
    // address auto-increments and is masked to 1024 bytes.
    if (i == 10) return cursor_ram_[cursor_addr_++ & 1023];
    return idx_[i];
  }
  // Type 9.
  if (i == 0x3F) return 0x26;
  if (i == 0x2C) return pll_sub_;
  // pll_sub_ holds a 2-bit byte counter for each loop: bits 0-1 for pixel, 2-3 for memory and 4-5
  // for the third loop. Each read returns the next byte and advances that counter. For example,
  // with pll_sub_ 0, reading 0x2E returns 0x8A and leaves pll_sub_ at 0x04. Once a counter reaches
  // 3, reads return 0x40 until index 0x2C is rewritten.
  if (i >= 0x2D && i <= 0x2F) {
    const unsigned shift = unsigned(i - 0x2D) * 2;
    const unsigned sub = (pll_sub_ >> shift) & 3;
    if (sub == 3) return 0x40;  // locked
    const auto& pll = i == 0x2D ? pll_pixel_ : i == 0x2E ? pll_memory_ : pll_loop_;
    pll_sub_ = uint8_t((pll_sub_ & ~(3u << shift)) | ((sub + 1) << shift));
    return pll[sub];
  }
  return idx_[i];
}

void Ramdac::indexed_write(uint8_t i, uint8_t v) {
  if (type_ == DacType::T1) {
    if (i == 8) cursor_addr_ = uint16_t((cursor_addr_ & 0xFF00) | v);
    else if (i == 9) cursor_addr_ = uint16_t((cursor_addr_ & 0x00FF) | v << 8);
    else if (i == 10) cursor_ram_[cursor_addr_++ & 1023] = v;
    else idx_[i] = v;
    return;
  }
  // Type 9.
  if (i == 1 || i == 0x3F) return;  // read-only: profile byte, identification
  if (i == 0x2C) {
    // Writing index 0x2C sets all three counters at once; the mask keeps only their six bits.
    pll_sub_ = uint8_t(v & 0x3F);
    return;
  }
  if (i >= 0x2D && i <= 0x2F) {
    const unsigned shift = unsigned(i - 0x2D) * 2;
    const unsigned sub = (pll_sub_ >> shift) & 3;
    // After three bytes the loop accepts no more writes until its counter is reset through 0x2C.
    if (sub == 3) return;
    auto& pll = i == 0x2D ? pll_pixel_ : i == 0x2E ? pll_memory_ : pll_loop_;
    pll[sub] = v;
    pll_sub_ = uint8_t((pll_sub_ & ~(3u << shift)) | ((sub + 1) << shift));
    return;
  }
  idx_[i] = v;
}

uint8_t Ramdac::read(unsigned n) {
  // n is masked to 0..15, so every regs_ access stays in range.
  n &= 15;
  switch (n) {
    case kWriteIndex: return w_;
    case kPalData: {
      // Palette entries are read as three bytes (R, G, B). r_ advances after the third byte and
      // wraps at 256, so the highest index used is 767.
      const uint8_t v = pal_[r_ * 3u + r_phase_];
      if (++r_phase_ == 3) {
        r_phase_ = 0;
        r_ = uint8_t(r_ + 1);
      }
      return v;
    }
    case kMask:
      // On type 0 the mask port doubles as indirect registers 2-7, selected by the write index.
      if (type_ == DacType::T0 && w_ >= 2 && w_ <= 7) return indirect_[w_];
      return mask_;
    case kReadIndex: return r_;
    case kIndex18:
      // With probe code 7, bit 7 reads back set while bit 6 of the TV latch is set.
      if (type_ == DacType::T2 && probe_code_ == 7 && (tv_latch_ & 0x40)) return uint8_t(regs_[n] | 0x80);
      return regs_[n];
    case kData1C: return type_ == DacType::T1 ? indexed_read(regs_[kIndex18]) : 0;
    case kData28:
      switch (type_) {
        case DacType::T9: return indexed_read(w_);
        // The type-2 data port shows cr3 only for index 1 with 0x3C18 bit 7 set; otherwise it
        // returns the status byte that tells the probe codes apart.
        case DacType::T2: return (w_ == 1 && (regs_[kIndex18] & 0x80)) ? cr3_ : status();
        case DacType::T90: return status();
        default: return 0;
      }
    case kCursorData:
      if (type_ == DacType::T2 || type_ == DacType::T9) {
        const unsigned page = type_ == DacType::T9 ? (idx_[6] >> 2) & 3 : cr3_ & 3;
        const uint8_t v = cursor_ram_[page * 256 + w_];
        w_ = uint8_t(w_ + 1);
        return v;
      }
      return regs_[n];
    case kPosXLo:
      if (type_ == DacType::T0) return regs_[kColorAddr];  // aliases 0x3C10
      return regs_[n];
    default: return regs_[n];
  }
}

void Ramdac::write(unsigned n, uint8_t v) {
  n &= 15;
  switch (n) {
    case kWriteIndex:
      w_ = v;
      // Resetting the phase makes the next data write land on red.
      w_phase_ = 0;
      return;
    case kPalData:
      pal_[w_ * 3u + w_phase_] = v;
      if (++w_phase_ == 3) {
        w_phase_ = 0;
        w_ = uint8_t(w_ + 1);
      }
      return;
    case kMask:
      if (type_ == DacType::T0 && w_ >= 2 && w_ <= 7) indirect_[w_] = v;
      else mask_ = v;
      return;
    case kReadIndex:
      r_ = v;
      r_phase_ = 0;
      return;
    case kColorAddr:
      regs_[n] = v;
      // Rewriting the colour address restarts the colour data sequence, which cycles through the
      // six cursor colour bytes.
      color_pos_ = 0;
      return;
    case kColorData:
      regs_[n] = v;
      // On type 0 the colour data port loads cursor memory at w_ while indirect register 3 bit 3
      // is set; only the first 256 bytes are reachable this way.
      if (type_ == DacType::T0 && (indirect_[3] & 8)) {
        cursor_ram_[w_] = v;  // loads through the colour data port while control bit 3 is set
        w_ = uint8_t(w_ + 1);
      } else {
        colors_[color_pos_++ % 6] = v;
      }
      return;
    case kData1C:
      if (type_ == DacType::T1) indexed_write(regs_[kIndex18], v);
      else regs_[n] = v;
      return;
    case kData28:
      if (type_ == DacType::T9) {
        indexed_write(w_, v);
      } else if (type_ == DacType::T2) {
        if (w_ == 1 && (regs_[kIndex18] & 0x80)) cr3_ = v;
        else if (probe_code_ == 7 && (regs_[kIndex18] & 0x80)) tv_latch_ = v;
      } else {
        regs_[n] = v;
      }
      return;
    case kCursorData:
      if (type_ == DacType::T2 || type_ == DacType::T9) write_cursor_ram(v);
      else regs_[n] = v;
      return;
    case kPosXLo:
      if (type_ == DacType::T0) {
        regs_[kColorAddr] = v;
        color_pos_ = 0;
      } else {
        regs_[n] = v;
      }
      return;
    default: regs_[n] = v; return;
  }
}

// Each personality decodes its own format register: indexed 0x18 for types 1 and 9, register 8 for
// types 2 and 90, and register 6 for type 0.
PixelFormat Ramdac::format(int display_depth) const {
  uint8_t f = 0;
  switch (type_) {
    case DacType::T1:
      f = idx_[0x18];
      if (f == 0x80) return PixelFormat::P8;
      if (f == 0x44) return PixelFormat::Rgb555;
      if (f == 0x45) return PixelFormat::Rgb565;
      if (f == 0x46) return PixelFormat::Rgb32;
      return PixelFormat::Unknown;
    case DacType::T9:
      f = idx_[0x18];
      if (f == 0xA0) return PixelFormat::P8;
      if (f == 0x64) return PixelFormat::Rgb555;
      if (f == 0x65) return PixelFormat::Rgb565;
      if (f == 0x66) return PixelFormat::Rgb32;
      return PixelFormat::Unknown;
    case DacType::T2:
    case DacType::T90:
      f = regs_[kFormat20];
      if (f == 0x40) return PixelFormat::P8;
      if (f == 0x20) return PixelFormat::Rgb555;
      if (f == 0x28) return PixelFormat::Rgb565;
      if (f == 0x00) return PixelFormat::Rgb32;
      return PixelFormat::Unknown;
    case DacType::T0:
      f = regs_[kIndex18];
      if (f == 0x01) return PixelFormat::P8;
      if (f == 0xA1) return PixelFormat::Rgb555;
      if (f == 0xE1) return PixelFormat::Rgb565;
      return display_depth >= 2 ? PixelFormat::Rgb32 : PixelFormat::Unknown;
  }
  return PixelFormat::Unknown;
}

bool Ramdac::packed8() const { return type_ == DacType::T9 && (idx_[0x0F] & 0x80); }

// The pixel mask is applied only to P8. In direct formats, types 1 and 9 pass each 8-bit expanded
// channel through its palette column, types 2 and 90 index the palette with the raw channel value
// (5-bit red 31 reads entry 31), and type 0 bypasses the palette.
uint32_t Ramdac::to_rgb(uint32_t p, PixelFormat f) const {
  auto pal = [&](unsigned i, unsigned c) { return uint32_t(pal_[(i & 0xFF) * 3 + c]); };
  if (f == PixelFormat::P8) {
    const unsigned i = p & mask_ & 0xFF;
    return pal(i, 0) << 16 | pal(i, 1) << 8 | pal(i, 2);
  }
  unsigned r = 0, g = 0, b = 0;  // raw channel values
  unsigned r8 = 0, g8 = 0, b8 = 0;  // expanded to 8 bits
  if (f == PixelFormat::Rgb555) {
    r = (p >> 10) & 31, g = (p >> 5) & 31, b = p & 31;
    r8 = expand5(r), g8 = expand5(g), b8 = expand5(b);
  } else if (f == PixelFormat::Rgb565) {
    r = (p >> 11) & 31, g = (p >> 5) & 63, b = p & 31;
    r8 = expand5(r), g8 = expand6(g), b8 = expand5(b);
  } else {
    r = r8 = (p >> 16) & 0xFF, g = g8 = (p >> 8) & 0xFF, b = b8 = p & 0xFF;
  }
  switch (type_) {
    case DacType::T1:
    case DacType::T9: return pal(r8, 0) << 16 | pal(g8, 1) << 8 | pal(b8, 2);
    case DacType::T2:
    case DacType::T90: return pal(r, 0) << 16 | pal(g, 1) << 8 | pal(b, 2);
    case DacType::T0: return uint32_t(r8) << 16 | uint32_t(g8) << 8 | b8;
  }
  return 0;
}

// Each table entry is to_rgb of a pixel holding a single channel value, masked to that channel's
// output byte. Blue reuses red's count: 32 in the 16-bit formats and 256 in Rgb32. In Rgb565, for
// example, green takes 64 entries built from v << 5.
Ramdac::PixelLookup Ramdac::lookup(PixelFormat f) const {
  PixelLookup t;
  t.format_ = f;
  if (f == PixelFormat::P8) {
    for (uint32_t i = 0; i < 256; ++i) t.r_[i] = to_rgb(i, f);
    return t;
  }
  // Each channel's field: where it starts and how many values it takes.
  const auto [rs, gs, rn, gn] = f == PixelFormat::Rgb555   ? std::array<uint32_t, 4>{10, 5, 32, 32}
                                : f == PixelFormat::Rgb565 ? std::array<uint32_t, 4>{11, 5, 32, 64}
                                                           : std::array<uint32_t, 4>{16, 8, 256, 256};
  const uint32_t bn = rn;
  for (uint32_t v = 0; v < rn; ++v) t.r_[v] = to_rgb(v << rs, f) & 0xFF0000;
  for (uint32_t v = 0; v < gn; ++v) t.g_[v] = to_rgb(v << gs, f) & 0x00FF00;
  for (uint32_t v = 0; v < bn; ++v) t.b_[v] = to_rgb(v, f) & 0x0000FF;
  return t;
}

// Type 1 always doubles the clock, type 2 doubles it while cr3 bit 3 is set, and type 0 halves it
// at any nonzero depth; all other cases stay 1/1.
void Ramdac::clock_factor(int display_depth, uint32_t& num, uint32_t& den) const {
  num = den = 1;
  if (type_ == DacType::T1) num = 2;
  else if (type_ == DacType::T2 && (cr3_ & 8)) num = 2;
  else if (type_ == DacType::T0 && display_depth != 0) den = 2;
}

Ramdac::Cursor Ramdac::cursor() const {
  Cursor c;
  auto col = [&](unsigned k) {
    return uint32_t(color_byte(k)) << 16 | uint32_t(color_byte(k + 1)) << 8 | color_byte(k + 2);
  };
  switch (type_) {
    case DacType::T1:
      // Type 1 takes everything from its indexed registers. The size is stored minus one, so 63
      // means 64.
      c.on = idx_[6] & 0x40;
      c.width = idx_[4] + 1;
      c.height = idx_[5] + 1;
      c.x = idx_[0] | idx_[1] << 8;
      c.y = idx_[2] | idx_[3] << 8;
      c.color_a = uint32_t(idx_[35]) << 16 | uint32_t(idx_[36]) << 8 | idx_[37];
      c.color_b = uint32_t(idx_[38]) << 16 | uint32_t(idx_[39]) << 8 | idx_[40];
      return c;
    case DacType::T2:
      c.on = regs_[kCursor24] & 3;
      c.width = c.height = (cr3_ & 4) ? 64 : 32;
      break;
    case DacType::T9:
      c.on = idx_[6] & 3;
      c.width = c.height = 64;
      break;
    default: return c;  // types 0 and 90 draw no cursor
  }
  // Types 2 and 9 share the low/high position register pairs 12-15 and the six colour bytes:
  // colour A at 0-2 and colour B at 3-5.
  c.x = regs_[12] | regs_[13] << 8;
  c.y = regs_[14] | regs_[15] << 8;
  c.color_a = col(0);
  c.color_b = col(3);
  return c;
}

unsigned Ramdac::cursor_value(int cx, int cy) const {
  // Outside 64x64 the value is 0, and so is any point beyond 32 in the type-2 small cursor.
  if (cx < 0 || cy < 0 || cx >= 64 || cy >= 64) return 0;
  const unsigned x = unsigned(cx), y = unsigned(cy);
  if (type_ == DacType::T1) {
    // Type 1 packs 2 bits per pixel, four pixels per byte, in 16-byte rows.
    const uint8_t b = cursor_ram_[(y * 16 + x / 4) & 1023];
    return (b >> (6 - 2 * (x & 3))) & 3;  // pixel k in bits 7-2k (plane 1) and 6-2k (plane 0)
  }
  // The other types keep two bit planes of 8-byte rows, with plane 1 at 512; the type-2 32x32 mode
  // uses 4-byte rows with plane 1 at 128. For example, x 9, y 1 in 64 mode gives offset 9, bit 6.
  unsigned row_bytes = 8, plane1 = 512;
  if (type_ == DacType::T2 && !(cr3_ & 4)) {
    if (x >= 32 || y >= 32) return 0;
    row_bytes = 4, plane1 = 128;
  }
  const unsigned off = y * row_bytes + x / 8, bit = 7 - (x & 7);
  return ((cursor_ram_[off] >> bit) & 1) | ((cursor_ram_[plane1 + off] >> bit) & 1) << 1;
}

}  // namespace pc::kvx
