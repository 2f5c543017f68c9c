// What the drawing engine's files share: exact arithmetic for live quantities, the stipple pattern, pixel
// formats and raster ops, pixel access in VRAM, and the invariants and target of a drawing op.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "platform/kvx/kvx_engine.h"

namespace pc::kvx::detail {

static_assert(std::endian::native == std::endian::little, "VRAM cells are stored little-endian");

__extension__ typedef __int128 i128;

// Live quantities are kept far inside int64 so that every step of an op stays exact for any
// register value the library can send and cannot overflow for garbage ones.
inline constexpr int64_t kCoordLimit = int64_t{1} << 40;  // edge x, error terms, rows
inline constexpr int64_t kAccLimit = int64_t{1} << 62;    // 17.15 accumulators


inline int64_t sat(i128 v, int64_t lim) {
  if (v > lim) return lim;
  if (v < -lim) return -lim;
  return static_cast<int64_t>(v);
}

// sat(a + k*s) for an accumulator a inside the limit: 64-bit arithmetic unless a product or sum leaves it.
inline int64_t add_mul_sat(int64_t a, int64_t k, int64_t step) {
  int64_t prod, sum;
  if (!__builtin_mul_overflow(k, step, &prod) && !__builtin_add_overflow(a, prod, &sum))
    return std::clamp(sum, -kAccLimit, kAccLimit);
  return sat(static_cast<i128>(a) + static_cast<i128>(k) * step, kAccLimit);
}

inline i128 floor_div(i128 a, i128 b) {  // b != 0
  i128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
inline i128 ceil_div(i128 a, i128 b) { return -floor_div(-a, b); }

// The same in 64 bits, for operands whose negation and quotient fit.
inline int64_t floor_div64(int64_t a, int64_t b) {  // b != 0
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
inline int64_t ceil_div64(int64_t a, int64_t b) { return -floor_div64(-a, b); }
inline constexpr int64_t kSmall = int64_t{1} << 61;  // operands this small keep 64-bit forms exact
inline bool small(i128 v) { return v > -kSmall && v < kSmall; }

// Stipple keep thresholds per level: a position draws when its 8x8 ordered-dither value is below.
inline constexpr std::array<unsigned, 16> kStippleKeep = {64, 32, 31, 15, 15, 14, 16, 8, 7, 6, 6, 5, 4, 4, 8, 0};

constexpr unsigned bayer(unsigned x, unsigned y) {
  unsigned v = 0;
  for (unsigned i = 0; i < 3; ++i) {
    v |= (((x ^ y) >> i) & 1u) << (5 - 2 * i);
    v |= ((y >> i) & 1u) << (4 - 2 * i);
  }
  return v;
}

// Bit c of [level][r] set: column c of row r draws at this stipple level.
inline constexpr std::array<std::array<uint8_t, 8>, 16> kStippleRows = [] {
  std::array<std::array<uint8_t, 8>, 16> rows{};
  for (unsigned level = 0; level < 16; ++level)
    for (unsigned y = 0; y < 8; ++y)
      for (unsigned c = 0; c < 8; ++c)
        if (bayer(c, y) < kStippleKeep[level]) rows[level][y] |= static_cast<uint8_t>(1u << c);
  return rows;
}();

inline uint8_t stipple_row(unsigned level, int64_t row) {
  return kStippleRows[level & 15][static_cast<size_t>(row & 7)];
}

// RGB -> pixel as channel fields: ((R >> rcut) << rpos | ...) * rep.
struct RgbFormat {
  unsigned rcut, rpos, gcut, gpos, bcut, bpos;
  uint32_t rep;
  uint32_t convert(uint32_t r, uint32_t g, uint32_t b) const {
    return (((r >> rcut) << rpos) | ((g >> gcut) << gpos) | ((b >> bcut) << bpos)) * rep;
  }
};

inline RgbFormat rgb_format(unsigned depth_code, unsigned half_code, bool rgb565) {
  const bool half = half_code != 0;
  switch (depth_code) {
    case 0:  // 3:3:2 byte; a half pixel keeps R7, G7-G6, B7
      return half ? RgbFormat{7, 3, 6, 1, 7, 0, 0x11} : RgbFormat{5, 5, 5, 2, 6, 0, 1};
    case 1:
      if (half) return RgbFormat{5, 5, 5, 2, 6, 0, 0x0101};
      return rgb565 ? RgbFormat{3, 11, 2, 5, 3, 0, 1} : RgbFormat{3, 10, 3, 5, 3, 0, 1};
    default:  // 0x00RRGGBB; a half pixel keeps each channel's top nibble, twice
      return half ? RgbFormat{4, 16, 4, 8, 4, 0, 0x11} : RgbFormat{0, 16, 0, 8, 0, 0, 1};
  }
}

inline uint32_t rop(unsigned op, uint32_t s, uint32_t d) {
  uint32_t r = 0;
  if (op & 1) r |= ~s & ~d;
  if (op & 2) r |= ~s & d;
  if (op & 4) r |= s & ~d;
  if (op & 8) r |= s & d;
  return r;
}

inline uint32_t lane(uint32_t word, unsigned size, int64_t addr) {
  switch (size) {
    case 1: return (word >> (8 * (addr & 3))) & 0xFFu;
    case 2: return (word >> (16 * (addr & 1))) & 0xFFFFu;
    default: return word;
  }
}

template <unsigned S>
uint32_t load_px(const uint8_t* p) {
  if constexpr (S == 1) {
    return *p;
  } else if constexpr (S == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  } else {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
}

template <unsigned S>
void store_px(uint8_t* p, uint32_t v) {
  if constexpr (S == 1) {
    *p = static_cast<uint8_t>(v);
  } else if constexpr (S == 2) {
    const uint16_t h = static_cast<uint16_t>(v);
    std::memcpy(p, &h, 2);
  } else {
    std::memcpy(p, &v, 4);
  }
}

inline uint32_t load_any(const uint8_t* p, unsigned s) {
  return s == 1 ? load_px<1>(p) : s == 2 ? load_px<2>(p) : load_px<4>(p);
}
inline void store_any(uint8_t* p, unsigned s, uint32_t v) {
  if (s == 1) store_px<1>(p, v);
  else if (s == 2) store_px<2>(p, v);
  else store_px<4>(p, v);
}

inline int64_t clamp_channel(int64_t acc, int64_t hi) { return std::clamp<int64_t>(acc >> 15, 0, hi); }

struct Acc4 {
  std::array<int64_t, 4> v{};  // Z, R, G, B
};

// Invariants of one drawing op (ops 1, 3, 4).
struct Pipe {
  unsigned size = 1;  // bytes per pixel
  unsigned rop = 0xC;
  uint32_t mask = ~0u, fg = 0, bg = 0;
  bool z = false, z_eq = false;
  bool tag_lookup = false, tag_fill = false;
  bool shaded = false;
  bool bit_source = false;  // pattern (op 4) or style (op 3) selects fg/bg
  bool transparent = false;
  unsigned stipple = 0;
  RgbFormat fmt{};
  uint64_t zbase = 0;
  int64_t zbias = 0;  // Z cell of engine address a: zbase + 2*(a - zbias)
  uint16_t clear_depth = 0;
  bool copy = false;    // copy, full mask, no pattern or tags
  bool simple = false;  // copy without stipple: the fast span
};

// Where an op writes: VRAM plus the fast-Z tags.
struct Target {
  uint8_t* vram;
  uint64_t size;
  uint64_t* tags;  // nullptr: the board has no tag memory
  VramRange* written;
};

inline bool tag_test(const Target& t, int64_t a) {
  const uint64_t i = static_cast<uint64_t>(a >> 4) & 0xFFFFu;
  return (t.tags[i >> 6] >> (i & 63)) & 1u;
}
inline void tag_set(Target& t, int64_t a, bool on) {
  const uint64_t i = static_cast<uint64_t>(a >> 4) & 0xFFFFu;
  if (on) t.tags[i >> 6] |= uint64_t{1} << (i & 63);
  else t.tags[i >> 6] &= ~(uint64_t{1} << (i & 63));
}

}  // namespace pc::kvx::detail
