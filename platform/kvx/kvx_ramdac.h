// The KVX card's RAMDAC personalities: palette, pixel formats, cursor and the type-9 clock loops.
#pragma once

#include <array>
#include <cstdint>

#include "platform/kvx/kvx_profiles.h"

namespace pc::kvx {

enum class PixelFormat : uint8_t { P8, Rgb555, Rgb565, Rgb32, Unknown };
const char* to_string(PixelFormat f);

class Ramdac {
 public:
  Ramdac(DacType type, uint8_t probe_code, uint8_t profile_byte);

  // Register n sits at window offset 0x3C00 + 4n (n = 0..15); other offsets of 0x3C00-0x3CFF are
  // plain bytes kept by the board.
  uint8_t read(unsigned n);
  void write(unsigned n, uint8_t v);

  DacType type() const { return type_; }
  uint8_t pixel_mask() const { return mask_; }
  const std::array<uint8_t, 768>& palette() const { return pal_; }
  // The format register's meaning; Unknown when it holds no recognised value (type 0 reports Rgb32
  // for an unset register at display depth 2).
  PixelFormat format(int display_depth) const;
  bool packed8() const;  // type 9: 16-bit cells, low byte shown through the palette
  bool rgb565() const { return format(1) == PixelFormat::Rgb565; }

  // A pixel value of the frame buffer to RGB (0xRRGGBB) in the given format.
  uint32_t to_rgb(uint32_t pixel, PixelFormat f) const;

  // to_rgb for a whole picture: the palette colour, or each channel's part of the colour, looked up once.
  // Each channel of a direct-colour format reaches only its own output byte, so the parts add up.
  class PixelLookup {
   public:
    uint32_t operator()(uint32_t p) const {
      switch (format_) {
        case PixelFormat::P8: return in<PixelFormat::P8>(p);
        case PixelFormat::Rgb555: return in<PixelFormat::Rgb555>(p);
        case PixelFormat::Rgb565: return in<PixelFormat::Rgb565>(p);
        default: return in<PixelFormat::Rgb32>(p);
      }
    }
    PixelFormat format() const { return format_; }
    // A pixel of format F, the tables' own (any other than the three named is taken as Rgb32): for a loop
    // over many pixels that picks the format once.
    template <PixelFormat F>
    uint32_t in(uint32_t p) const {
      if constexpr (F == PixelFormat::P8) return r_[p & 0xFF];
      else if constexpr (F == PixelFormat::Rgb555) return r_[p >> 10 & 31] | g_[p >> 5 & 31] | b_[p & 31];
      else if constexpr (F == PixelFormat::Rgb565) return r_[p >> 11 & 31] | g_[p >> 5 & 63] | b_[p & 31];
      else return r_[p >> 16 & 0xFF] | g_[p >> 8 & 0xFF] | b_[p & 0xFF];
    }

   private:
    friend class Ramdac;
    PixelFormat format_ = PixelFormat::P8;
    std::array<uint32_t, 256> r_{}, g_{}, b_{};  // P8: r_ holds the colours
  };
  PixelLookup lookup(PixelFormat f) const;

  // Pixel clock multiplier of the personality, as num/den, for the display depth code.
  void clock_factor(int display_depth, uint32_t& num, uint32_t& den) const;
  // Type 9: the pixel and memory loops in Hz.
  uint64_t pixel_pll_hz() const { return pll_hz(pll_pixel_); }
  uint64_t memory_pll_hz() const { return pll_hz(pll_memory_); }

  // Cursor overlay: shown?, its square/rectangle size, the written position and colours.
  struct Cursor {
    bool on = false;
    int width = 0, height = 0;
    int x = 0, y = 0;  // position registers as written (bottom-right-ish reference, see scan-out)
    uint32_t color_a = 0, color_b = 0;  // 0xRRGGBB
  };
  Cursor cursor() const;
  // 2-bit cursor value at (cx, cy) inside the cursor: bit 0 plane 0, bit 1 plane 1.
  unsigned cursor_value(int cx, int cy) const;

  // Type 0 indirect registers (0x3C08 while 0x3C00 is 2..7).
  uint8_t indirect(unsigned i) const { return indirect_[i & 7]; }
  uint8_t indexed(uint8_t i) const { return idx_[i]; }  // types 1 and 9 indexed registers
  uint8_t write_index() const { return w_; }
  uint8_t tv_latch() const { return tv_latch_; }
  uint8_t cr3() const { return cr3_; }

 private:
  static uint64_t pll_hz(const std::array<uint8_t, 3>& p);
  uint8_t status() const;
  void write_cursor_ram(uint8_t v);
  uint8_t indexed_read(uint8_t i);
  void indexed_write(uint8_t i, uint8_t v);
  uint8_t color_byte(unsigned k) const { return colors_[k % 6]; }

  DacType type_;
  uint8_t probe_code_;
  std::array<uint8_t, 16> regs_{};  // plain register bytes (positions, format, control ...)
  std::array<uint8_t, 768> pal_{};
  uint8_t w_ = 0, r_ = 0;           // palette write/read index (0x3C00 / 0x3C0C)
  unsigned w_phase_ = 0, r_phase_ = 0;
  uint8_t mask_ = 0xFF;
  std::array<uint8_t, 256> idx_{};  // indexed registers (type 1 via 0x3C18/1C, type 9 via 0x3C00/28)
  std::array<uint8_t, 1024> cursor_ram_{};
  uint16_t cursor_addr_ = 0;        // type 1: indices 8/9 auto-increment address
  std::array<uint8_t, 6> colors_{}; // colour A R,G,B then colour B R,G,B
  unsigned color_pos_ = 0;
  std::array<uint8_t, 8> indirect_{};  // type 0
  uint8_t cr3_ = 0;                 // types 2: the byte behind 0x3C28 (index 1 with 0x3C18 bit 7)
  uint8_t tv_latch_ = 0;            // probe code 7: latch loaded through 0x3C28
  // Type 9 loops: three bytes each and the sub-indices kept in index 0x2C.
  std::array<uint8_t, 3> pll_pixel_{}, pll_memory_{}, pll_loop_{};
  uint8_t pll_sub_ = 0;
};

}  // namespace pc::kvx
