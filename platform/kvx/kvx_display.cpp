// Display side of the KVX card: clock synthesiser receiver, sequencer, CRTC, picture decode, scan-out.
#include "platform/kvx/kvx_display.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <tuple>

namespace pc::kvx {

namespace {
// word_hz multiplies this reference by m and divides by n shifted by k. With the default word
// 0xC09B (n 29, k 1, m 51), that is 28636360 × 51 / 58 = 25180247 Hz.
constexpr uint64_t kSynthRefHz = 28636360;  // twice the 14.31818 MHz crystal

// snprintf truncates anything past 159 characters. The format must consume no more than two long
// long arguments; b defaults to 0 for one-argument formats.
std::string fmt(const char* f, long long a, long long b = 0) {
  char buf[160];
  std::snprintf(buf, sizeof buf, f, a, b);
  return buf;
}
}  // namespace

// ---- Clock synthesiser --------------------------------------------------------------------------

ClockSynth::ClockSynth() { regs_ = {0xC09B, 0x960AC, 0x960AC, 0x63AC44}; }

// The word's fields are: n from bits 0-6 plus 2, a power-of-two post divider k from bits 7-9, m
// from bits 10-16 plus 3, and a band index from bits 17-20. Index 15 ignores n and m and divides
// the memory clock by 2^k instead.
uint64_t ClockSynth::word_hz(uint32_t w, uint64_t reg3_hz) {
  const unsigned k = (w >> 7) & 7, index = (w >> 17) & 0xF;
  if (index == 15) return reg3_hz >> k;  // derived from the memory clock
  const uint64_t n = (w & 0x7F) + 2, m = ((w >> 10) & 0x7F) + 3;
  return kSynthRefHz * m / (n << k);
}

// Register 3 is evaluated with a memory clock of 0. If register 3 itself uses index 15, it and
// every register that also uses index 15 yield 0 Hz.
uint64_t ClockSynth::hz(int reg) const {
  const uint64_t mem = word_hz(regs_[3], 0);
  if ((reg & 3) == 3) return mem;
  return word_hz(regs_[reg & 3], mem);
}

// This is the loop frequency before the post divider, in kHz, truncated by two integer divisions.
// Default word 0xC09B gives 50360 kHz.
uint64_t ClockSynth::vco_khz(int reg) const {
  const uint32_t w = regs_[reg & 3];
  return kSynthRefHz * (((w >> 10) & 0x7F) + 3) / ((w & 0x7F) + 2) / 1000;
}

// The index picks the band kBounds[index]..kBounds[index+1], both ends inclusive. Indices 13 and
// 14 have no band and count as unlocked. The default 0xC09B has index 0 and VCO 50360 kHz, inside
// 50000-51000, so it is locked.
bool ClockSynth::locked(int reg) const {
  static constexpr std::array<uint64_t, 14> kBounds{50000, 51000, 53200, 58500, 60700, 64400, 66800,
                                                    73500, 75600, 80900, 83200, 91500, 100000, 120000};
  const unsigned index = (regs_[reg & 3] >> 17) & 0xF;
  if (index == 15) return true;
  if (index > 12) return false;
  const uint64_t vco = vco_khz(reg);
  return vco >= kBounds[index] && vco <= kBounds[index + 1];
}

// Receiver: idle counts consecutive 1 samples; at least five ones then two zeros start a word of
// 21 bits and a 3-bit register number (LSB first), closed by a 1 (stop bit).
bool ClockSynth::sample(bool bit) {
  if (state_ == State::Idle) {
    if (bit) {
      // A 1 after one lone zero breaks the preamble, so the run of ones restarts at this sample.
      if (zeros_) ones_ = 0, zeros_ = 0;
      ++ones_;
    } else if (ones_ >= 5) {
      // Two zeros in a row after at least five ones begin the data bits. Only here does the
      // receiver leave Idle.
      if (++zeros_ == 2) {
        state_ = State::Bits;
        nbits_ = 0;
        bits_ = 0;
        ones_ = zeros_ = 0;
      }
    } else {
      // A zero after fewer than five ones clears the preamble entirely.
      ones_ = 0;
      zeros_ = 0;
    }
    return true;
  }
  // The 24 data bits are stored LSB first: 21 bits of word, then the register number in bits
  // 21-23.
  if (nbits_ < 24) {
    bits_ |= uint32_t(bit) << nbits_;
    ++nbits_;
    return true;
  }
  // The 25th sample is the stop bit.
  state_ = State::Idle;
  // A 1 stop bit also counts as the first one of the next preamble.
  ones_ = bit ? 1 : 0;
  zeros_ = 0;
  if (!bit) return false;  // no stop bit: the word is discarded
  // Only bits 21-22 choose the word, so register number 5 writes word 1. Bit 23 is dropped with
  // the other high bits.
  regs_[(bits_ >> 21) & 3] = bits_ & 0x1FFFFF;
  return true;
}

bool ClockSynth::misc_written(uint8_t old_misc, uint8_t misc) {
  // Misc bit 2 is the serial clock and bit 3 the data. A sample is taken only when bit 2 goes from
  // 0 to 1. Every other write returns true.
  if ((old_misc & 4) || !(misc & 4)) return true;  // not a rising edge of the clock line
  return sample(misc & 8);
}

// ---- Registers ----------------------------------------------------------------------------------

KvxDisplay::KvxDisplay(Diag& diag) : diag_(diag) {}

// Unlisted offsets read as 0xFF. Index registers return the value last written, unmasked.
uint8_t KvxDisplay::read(uint32_t off) const {
  switch (off) {
    case 0x1FC2:
    case 0x1FCC: return misc_;
    case 0x1FC4: return seq_index_;
    case 0x1FC5: return seq_[seq_index_];
    case 0x1FD4: return crtc_index_;
    case 0x1FD5: return crtc_[crtc_index_];
    case 0x1FDE: return ext_index_;
    case 0x1FDF: return ext_[ext_index_];
    default: return 0xFF;
  }
}

// The return value tells the caller which decoded state a write may have changed. Index-only
// writes and writes of an unchanged value return kNothing.
unsigned KvxDisplay::write(uint32_t off, uint8_t v) {
  switch (off) {
    case 0x1FC2: {
      const uint8_t old = misc_;
      misc_ = v;
      // The four words are snapshotted so that a word completed by this write is seen as a change.
      const std::array<uint32_t, 4> before{synth_.word(0), synth_.word(1), synth_.word(2), synth_.word(3)};
      if (!synth_.misc_written(old, v)) ++diag_.synth;
      bool words_changed = false;
      for (int i = 0; i < 4; ++i) words_changed |= before[size_t(i)] != synth_.word(i);
      // Misc bits 2-3 also select the pixel clock in decode, so any change there is a timing
      // change.
      return ((old ^ v) & 0x0C) || words_changed ? kTiming : kNothing;
    }
    case 0x1FC4: seq_index_ = v; return kNothing;
    case 0x1FC5: {
      const uint8_t old = seq_[seq_index_];
      seq_[seq_index_] = v;
      return old != v ? kPicture : kNothing;
    }
    case 0x1FD4: crtc_index_ = v; return kNothing;
    case 0x1FD5: {
      const unsigned i = crtc_index_;
      uint8_t nv = v;
      // CRTC 0x11 bit 7 locks R0-R7. Writes to R0-R6 are then dropped, and R7 keeps all bits but
      // bit 4. For example, R7 = 0x3F written with 0x00 becomes 0x2F.
      if (i <= 7 && (crtc_[0x11] & 0x80)) {  // R0-R7 write-protected, except R7 bit 4
        if (i != 7) return kNothing;
        nv = uint8_t((crtc_[7] & ~0x10) | (v & 0x10));
      }
      const uint8_t old = crtc_[i];
      crtc_[i] = nv;
      if (old == nv) return kNothing;
      // R12 and R13 hold only the start address, so they report kStart rather than a full timing
      // change.
      return (i == 0x0C || i == 0x0D) ? kStart : kTiming;
    }
    case 0x1FDE: ext_index_ = v; return kNothing;
    case 0x1FDF: {
      const uint8_t old = ext_[ext_index_];
      ext_[ext_index_] = v;
      return old != v ? kTiming : kNothing;
    }
    default: return kNothing;
  }
}

// ---- Decode -------------------------------------------------------------------------------------

DisplayState KvxDisplay::decode(const DisplayInputs& in, const Ramdac& dac) const {
  DisplayState s;
  auto R = [&](unsigned i) { return unsigned(crtc_[i]); };
  s.native = !in.pass_through;
  s.depth = int(in.display_control & 3);
  s.bytes_per_pixel = s.depth == 0 ? 1 : s.depth == 1 ? 2 : 4;
  // R1 = 79 gives 640 visible pixels, and R0 = 95 gives a total of 800.
  s.hdisp = int(R(1) + 1) * 8;
  s.htotal = int(R(0) + 5) * 8;
  const unsigned r7 = R(7);
  // The vertical counts are 10-bit: R7 supplies bits 8 and 9. For example, R18 = 0xDF with R7 bit
  // 1 set gives 0x1DF + 1 = 480.
  s.vdisp = int(R(18) | (r7 >> 1 & 1) << 8 | (r7 >> 6 & 1) << 9) + 1;
  s.vtotal = int(R(6) | (r7 & 1) << 8 | (r7 >> 5 & 1) << 9) + 2;
  int vs = int(R(16) | (r7 >> 2 & 1) << 8 | (r7 >> 7 & 1) << 9);
  int ve = vs + 1;
  while ((ve & 0xF) != int(R(17) & 0xF)) ++ve;
  // R23 bit 2 doubles every vertical count, including the sync lines.
  const int vmul = (R(23) & 4) ? 2 : 1;
  s.vdisp *= vmul, s.vtotal *= vmul, vs *= vmul, ve *= vmul;
  s.vsync_start = vs;
  s.vsync_end = ve;
  s.zoom_y = int(R(9) & 0x1F) + 1;
  // Whole rows only, but a row repeated more often than there are visible lines still has its first lines
  // scanned: such a picture is its one row.
  s.lines = s.vdisp > 0 ? std::max(s.vdisp / s.zoom_y, 1) : 0;
  // The start address and pitch are in pixels, not bytes. picture_bytes and scanout multiply by
  // bytes_per_pixel.
  s.start = uint64_t((R(12) << 8) | R(13)) * 8;
  s.interlace = ext_[0x0D] & 0x40;
  // Extension 0x0D bit 6 halves the pitch unit from 16 pixels to 8.
  s.pitch = uint64_t(R(19)) * (s.interlace ? 8 : 16);
  s.format = dac.format(s.depth);
  s.packed8 = dac.packed8() && s.depth == 1;

  std::string unlocked;
  // Pixel clock: the RAMDAC's own loop on type 9, else the synthesiser register the misc output selects.
  if (dac.type() == DacType::T9) {
    s.pixel_clock_hz = dac.pixel_pll_hz();
  } else {
    const unsigned sel = (misc_ >> 2) & 3;
    // Selector value 3 uses register 2 as well, so register 3 (the memory clock) never drives
    // pixels here.
    const int reg = sel == 3 ? 2 : int(sel);
    s.pixel_clock_hz = synth_.hz(reg);
    if (!synth_.locked(reg)) {
      unlocked = fmt("synthesiser register %lld not locked: VCO %lld kHz outside its range", reg,
                     (long long)synth_.vco_khz(reg));
      // An unlocked clock is zeroed so timing turns invalid. Its message replaces the generic "no
      // pixel clock" violation below.
      s.pixel_clock_hz = 0;
    }
  }
  uint32_t num = 1, den = 1;
  dac.clock_factor(s.depth, num, den);
  // The RAMDAC's factor scales the clock per depth. A zero result here also leaves the timing
  // invalid.
  s.pixel_clock_hz = s.pixel_clock_hz * num / den;

  const bool h_ok = s.hdisp > 0 && s.hdisp <= s.htotal, v_ok = s.vdisp > 0 && s.vdisp <= s.vtotal;
  s.timing_valid = h_ok && v_ok && s.pixel_clock_hz > 0 && s.vsync_start < s.vtotal;
  // For example, 25180247 Hz over 800 × 525 gives about 59.95 Hz.
  if (s.timing_valid)
    s.refresh_hz = double(s.pixel_clock_hz) / (double(s.htotal) * double(s.vtotal));

  // Revision-0 cursor display offsets, from the CRTC values.
  if (in.revision == 0) {
    // b is a 6-bit horizontal blank end (R3 bits 0-4, R5 bit 7). It is raised by multiples of 64
    // past the blank start in R2. With R2 = 80 and b = 34: q = 1, b = 98, and with R0 = 95, dx =
    // (99 - 98) × 8 = 8. When b is 0, cursor_dx keeps its default.
    unsigned b = (R(5) >> 7 & 1) * 32 + (R(3) & 0x1F);
    if (b != 0) {
      unsigned q = R(2) / 64 + ((R(2) & 0x3F) > b ? 1 : 0);
      b += q * 64;
      s.cursor_dx = (int(R(0)) + 4 - int(b)) * 8;
    }
    // t is the raw vertical total plus one, and sv the 10-bit blank start. The 8-bit blank end e
    // is raised by 256s against sv. With sv = 487, e = 4, t = 524: q = 2, dy = 524 - 516 = 8.
    const int t = int(R(6)) + 1 + int(r7 & 1) * 256 + int(r7 >> 5 & 1) * 512;
    const int sv = int(R(21)) + int(r7 >> 3 & 1) * 256 + int(R(9) >> 5 & 1) * 512;
    const int e = int(R(22));
    const int q = sv / 256 + ((sv & 0x7F) > e ? 1 : 0);
    s.cursor_dy = t - (e + q * 256);
    if (R(23) & 4) s.cursor_dy *= 2;
  }

  // Each violation blocks the picture. Warnings are reported but do not.
  auto& v = s.violations;
  if (!s.native) v.push_back("VGA pass-through (configuration bit 10 set)");
  if (in.reset_hold) v.push_back("reset held (0x1E40 = 1)");
  if (seq_[1] & 0x20) v.push_back("screen off (sequencer 1 bit 5)");
  if (!(ext_[0x0A] & 0x10)) v.push_back("native CRTC off (extension 0x0A bit 4 clear)");
  if (!h_ok) v.push_back(fmt("bad horizontal timing: %lld visible of %lld", s.hdisp, s.htotal));
  if (!v_ok) v.push_back(fmt("bad vertical timing: %lld visible of %lld", s.vdisp, s.vtotal));
  if (s.pixel_clock_hz == 0) v.push_back(unlocked.empty() ? std::string("no pixel clock") : unlocked);
  // end is exclusive, so a picture ending exactly at the memory size passes.
  const uint64_t end = picture_bytes(s).second;
  if (end > in.vram_bytes)
    v.push_back(fmt("visible bytes end at 0x%llx, beyond video memory of 0x%llx", (long long)end,
                    (long long)in.vram_bytes));
  // A packed 8-bit picture is accepted whatever the format; otherwise depth and format must agree.
  const bool fmt_ok = s.packed8 || (s.depth == 0 && s.format == PixelFormat::P8) ||
                      (s.depth == 1 && (s.format == PixelFormat::Rgb555 || s.format == PixelFormat::Rgb565)) ||
                      (s.depth >= 2 && s.format == PixelFormat::Rgb32);
  if (!fmt_ok)
    v.push_back(std::string("RAMDAC format ") + to_string(s.format) + " does not match display depth " +
                std::to_string(s.depth));
  s.shown = v.empty();
  // Hundredths come from integer truncation, so 45.678 Hz prints as 45.67.
  if (s.timing_valid && (s.refresh_hz < 50 || s.refresh_hz > 120))
    s.warnings.push_back(fmt("refresh %lld.%02lld Hz outside 50-120 Hz", (long long)s.refresh_hz,
                             (long long)(s.refresh_hz * 100) % 100));
  const int tv_bits = int(in.display_control >> 6 & 3);
  // Display control bits 6-7 must be nonzero. tv_control must be non-negative with bit 3 or bit 6
  // set.
  s.tv_on = tv_bits != 0 && in.tv_control >= 0 && (in.tv_control & 0x48) != 0;
  return s;
}

// ---- Scan-out -----------------------------------------------------------------------------------

std::pair<int, int> KvxDisplay::frame_size(const DisplayState& s) {
  // Sizes outside 1-4096 fall back to 640 × 480, so a frame always has pixels to allocate.
  return {s.hdisp > 0 && s.hdisp <= 4096 ? s.hdisp : 640, s.lines > 0 && s.lines <= 4096 ? s.lines : 480};
}

std::pair<uint64_t, uint64_t> KvxDisplay::picture_bytes(const DisplayState& s) {
  const auto [w, h] = frame_size(s);
  const uint64_t bpp = uint64_t(s.bytes_per_pixel);
  // The result is the first and the end byte. For example, start 0, pitch 640, 640 × 480 at one
  // byte per pixel gives 0 and 479 × 640 + 640 = 307200.
  return {s.start * bpp, (s.start + uint64_t(h - 1) * s.pitch + uint64_t(w)) * bpp};
}

namespace {

// One row of Bpp-byte pixels of format F to RGB8 through the RAMDAC's tables.
template <unsigned Bpp, PixelFormat F>
void scan_row(std::span<const uint8_t> src, std::span<uint8_t> out, const Ramdac::PixelLookup& lookup) {
  // Pixels are assembled little-endian from Bpp bytes. The output holds n = size/3 pixels, so src
  // must hold n × Bpp bytes.
  const uint8_t* in = src.data();
  uint8_t* o = out.data();
  for (size_t x = 0, n = out.size() / 3; x < n; ++x, in += Bpp, o += 3) {
    uint32_t p = in[0];
    if constexpr (Bpp >= 2) p |= uint32_t(in[1]) << 8;
    if constexpr (Bpp == 4) p |= uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
    const uint32_t rgb = lookup.in<F>(p);
    o[0] = uint8_t(rgb >> 16), o[1] = uint8_t(rgb >> 8), o[2] = uint8_t(rgb);
  }
}

// The first pixel of the row after the one at px, or `held` (the pixels the memory holds) once the rows
// lie past them, so that no pitch can carry them around.
uint64_t next_row(uint64_t px, uint64_t pitch, uint64_t held) {
  // With held 1000, px 900 and pitch 200, the result is 1000. Every later row then has no pixels
  // and stays black, and px + pitch cannot wrap around.
  return px < held && pitch < held - px ? px + pitch : held;
}

}  // namespace

Frame KvxDisplay::scanout(const DisplayState& s, const DisplayInputs& in, const Ramdac& dac,
                          std::span<const uint8_t> vram) const {
  Frame f;
  std::tie(f.width, f.height) = frame_size(s);
  // The frame starts black. Pixels past the memory, and the whole frame when not shown, stay
  // black.
  f.rgb.assign(size_t(f.width) * size_t(f.height) * 3, 0);
  if (!s.shown) return f;

  const unsigned bpp = unsigned(s.bytes_per_pixel);
  auto fetch = [&](uint64_t px) {
    const uint64_t b = px * bpp;
    uint32_t v = 0;
    // Bytes are read little-endian, as in scan_row.
    for (unsigned i = 0; i < bpp; ++i) v |= uint32_t(vram[b + i]) << (8 * i);
    return v;
  };
  // Revision-0 half window: registers 3-6 hold its left, right, top and bottom (inclusive) counted from
  // the end of the syncs, so the back porches come off to place it on the picture.
  const bool half_window = in.revision == 0 && (in.bus_reg0 & 2);
  int wx0 = 0, wy0 = 0, wx1 = -1, wy1 = -1;
  if (half_window) {
    // The horizontal sync end is the first character count after R4 whose low five bits match R5,
    // searched at most 63 steps. With htotal 800, R4 = 82 and R5 low bits 0, e is 96 and the back
    // porch is 8 × (100 - 96 - 1) = 24.
    int e = int(crtc_[4]) + 1;
    while ((e & 0x1F) != int(crtc_[5] & 0x1F) && e < int(crtc_[4]) + 64) ++e;
    const int hbp = 8 * (s.htotal / 8 - e - 1), vbp = s.vtotal - s.vsync_end - 1;
    wx0 = in.window_rect[0] - hbp, wx1 = in.window_rect[1] - hbp;
    wy0 = in.window_rect[2] - vbp, wy1 = in.window_rect[3] - vbp;
  }
  // Bus register 0 bit 0 picks the high nibble or byte of each pixel inside the window.
  const bool high_half = in.bus_reg0 & 1;
  const PixelFormat pf = s.packed8 ? PixelFormat::P8 : s.format;

  if (!half_window && (bpp == 1 || bpp == 2 || bpp == 4)) {
    // The usual picture: every pixel through the RAMDAC's tables, a row at a time, each row as far as the
    // memory holds it. (A packed 8-bit picture is looked up as P8, which takes the low byte of each pixel.)
    const Ramdac::PixelLookup lookup = dac.lookup(pf);
    const auto rows = [&]<unsigned Bpp, PixelFormat F>() {
      // held counts whole pixels, so a partial pixel at the end of memory is never read.
      const uint64_t held = vram.size() / Bpp;
      uint64_t px = s.start;
      for (int y = 0; y < f.height; ++y, px = next_row(px, s.pitch, held)) {
        // Each row is clipped to the pixels left before held.
        const size_t n = size_t(std::min<uint64_t>(uint64_t(f.width), held - std::min(px, held)));
        if (n == 0) continue;
        scan_row<Bpp, F>(vram.subspan(size_t(px) * Bpp, n * Bpp),
                         std::span(f.rgb).subspan(size_t(y) * size_t(f.width) * 3, n * 3), lookup);
      }
    };
    // Any lookup format other than the three listed is scanned as Rgb32.
    const auto in_format = [&]<unsigned Bpp>() {
      switch (lookup.format()) {
        case PixelFormat::P8: rows.template operator()<Bpp, PixelFormat::P8>(); break;
        case PixelFormat::Rgb555: rows.template operator()<Bpp, PixelFormat::Rgb555>(); break;
        case PixelFormat::Rgb565: rows.template operator()<Bpp, PixelFormat::Rgb565>(); break;
        default: rows.template operator()<Bpp, PixelFormat::Rgb32>(); break;
      }
    };
    if (bpp == 1) in_format.template operator()<1>();
    else if (bpp == 2) in_format.template operator()<2>();
    else in_format.template operator()<4>();
  } else {
  // This is the per-pixel path: it is used for the half window or an unusual pixel width. It clips
  // rows with next_row exactly as the fast path does.
  const uint64_t held = vram.size() / bpp;
  uint64_t row = s.start;
  for (int y = 0; y < f.height; ++y, row = next_row(row, s.pitch, held)) {
    const uint64_t n = std::min<uint64_t>(uint64_t(f.width), held - std::min(row, held));
    uint8_t* out = &f.rgb[size_t(y) * size_t(f.width) * 3];
    for (int x = 0; uint64_t(x) < n; ++x, out += 3) {
      uint32_t p = fetch(row + uint64_t(x));
      uint32_t rgb;
      if (half_window && x >= wx0 && x <= wx1 && y >= wy0 && y <= wy1) {
        if (bpp == 1) {
          // Nibble (bit 3 R7, bits 2-1 G7 G6, bit 0 B7) to a 3:3:2 byte through the palette.
          const unsigned n = high_half ? (p >> 4) & 0xF : p & 0xF;
          // Nibble 0xF becomes 0x80 | 0x18 | 0x02 = 0x9A before the palette lookup.
          const uint32_t b332 = (n >> 3 & 1) << 7 | (n >> 1 & 3) << 3 | (n & 1) << 1;
          rgb = dac.to_rgb(b332, PixelFormat::P8);
        } else if (bpp == 2) {
          // A 3:3:2 byte, each channel widened to 8 bits by repeating its bits, so 7 and 3 are full.
          const unsigned b = high_half ? (p >> 8) & 0xFF : p & 0xFF;
          const unsigned r3 = b >> 5, g3 = b >> 2 & 7;
          // Red 7 widens to 0xFF and red 3 to 0x6D. The 2-bit blue is multiplied by 0x55, so 3
          // becomes 0xFF.
          const uint32_t r8 = r3 << 5 | r3 << 2 | r3 >> 1, g8 = g3 << 5 | g3 << 2 | g3 >> 1, b8 = (b & 3) * 0x55;
          rgb = dac.to_rgb(r8 << 16 | g8 << 8 | b8, PixelFormat::Rgb32);
        } else {
          uint32_t wide = 0;
          for (int c = 0; c < 3; ++c) {
            const unsigned byte = (p >> (8 * c)) & 0xFF;
            // Each of the three low bytes gives one nibble, multiplied by 0x11, so 0xF becomes
            // 0xFF.
            wide |= uint32_t((high_half ? byte >> 4 : byte & 0xF) * 0x11) << (8 * c);
          }
          rgb = dac.to_rgb(wide, PixelFormat::Rgb32);
        }
      } else {
        // Outside the window a packed pixel keeps only its low byte, as P8 in the fast path does.
        if (s.packed8) p &= 0xFF;
        rgb = dac.to_rgb(p, pf);
      }
      out[0] = uint8_t(rgb >> 16), out[1] = uint8_t(rgb >> 8), out[2] = uint8_t(rgb);
    }
  }
  }

  const Ramdac::Cursor c = dac.cursor();
  if (c.on) {
    // The cursor position is offset by its own size and by the revision-0 display offsets (zero
    // unless decode set them).
    const int left = c.x - c.width - s.cursor_dx, top = c.y - c.height - s.cursor_dy;
    for (int cy = 0; cy < c.height; ++cy) {
      const int y = top + cy;
      if (y < 0 || y >= f.height) continue;
      for (int cx = 0; cx < c.width; ++cx) {
        const int x = left + cx;
        if (x < 0 || x >= f.width) continue;
        const unsigned v = dac.cursor_value(cx, cy);
        // Value 0 is transparent, 2 and 3 are the two colours, and any other value inverts the
        // pixel already drawn. Only the low 24 bits of the inversion are written.
        if (v == 0) continue;
        uint8_t* o = &f.rgb[(size_t(y) * size_t(f.width) + size_t(x)) * 3];
        uint32_t rgb = v == 2 ? c.color_a : v == 3 ? c.color_b
                                                   : ~(uint32_t(o[0]) << 16 | uint32_t(o[1]) << 8 | o[2]);
        o[0] = uint8_t(rgb >> 16), o[1] = uint8_t(rgb >> 8), o[2] = uint8_t(rgb);
      }
    }
  }
  // The frame's size always follows frame_size, whether or not a picture was drawn.
  return f;
}

}  // namespace pc::kvx
