// The KVX card's drawing engine: register file, window streams, trapezoid/line/copy/load/read ops, Z and tags.
#include "platform/kvx/kvx_engine.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif
#include <limits>
#include <utility>

namespace pc::kvx {
namespace {

static_assert(std::endian::native == std::endian::little, "VRAM cells are stored little-endian");

__extension__ typedef __int128 i128;

// Live quantities are kept far inside int64 so that every step of an op stays exact for any
// register value the library can send and cannot overflow for garbage ones.
constexpr int64_t kCoordLimit = int64_t{1} << 40;  // edge x, error terms, rows
constexpr int64_t kAccLimit = int64_t{1} << 62;    // 17.15 accumulators


int64_t sat(i128 v, int64_t lim) {
  if (v > lim) return lim;
  if (v < -lim) return -lim;
  return static_cast<int64_t>(v);
}

// sat(a + k*s) for an accumulator a inside the limit: 64-bit arithmetic unless a product or sum leaves it.
int64_t add_mul_sat(int64_t a, int64_t k, int64_t step) {
  int64_t prod, sum;
  if (!__builtin_mul_overflow(k, step, &prod) && !__builtin_add_overflow(a, prod, &sum))
    return std::clamp(sum, -kAccLimit, kAccLimit);
  return sat(static_cast<i128>(a) + static_cast<i128>(k) * step, kAccLimit);
}

i128 floor_div(i128 a, i128 b) {  // b != 0
  i128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
i128 ceil_div(i128 a, i128 b) { return -floor_div(-a, b); }

// The same in 64 bits, for operands whose negation and quotient fit.
int64_t floor_div64(int64_t a, int64_t b) {  // b != 0
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
int64_t ceil_div64(int64_t a, int64_t b) { return -floor_div64(-a, b); }
constexpr int64_t kSmall = int64_t{1} << 61;  // operands this small keep 64-bit forms exact
bool small(i128 v) { return v > -kSmall && v < kSmall; }

// Stipple keep thresholds per level: a position draws when its 8x8 ordered-dither value is below.
constexpr std::array<unsigned, 16> kStippleKeep = {64, 32, 31, 15, 15, 14, 16, 8, 7, 6, 6, 5, 4, 4, 8, 0};

constexpr unsigned bayer(unsigned x, unsigned y) {
  unsigned v = 0;
  for (unsigned i = 0; i < 3; ++i) {
    v |= (((x ^ y) >> i) & 1u) << (5 - 2 * i);
    v |= ((y >> i) & 1u) << (4 - 2 * i);
  }
  return v;
}

// Bit c of [level][r] set: column c of row r draws at this stipple level.
constexpr std::array<std::array<uint8_t, 8>, 16> kStippleRows = [] {
  std::array<std::array<uint8_t, 8>, 16> rows{};
  for (unsigned level = 0; level < 16; ++level)
    for (unsigned y = 0; y < 8; ++y)
      for (unsigned c = 0; c < 8; ++c)
        if (bayer(c, y) < kStippleKeep[level]) rows[level][y] |= static_cast<uint8_t>(1u << c);
  return rows;
}();

uint8_t stipple_row(unsigned level, int64_t row) {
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

RgbFormat rgb_format(unsigned depth_code, unsigned half_code, bool rgb565) {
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

uint32_t rop(unsigned op, uint32_t s, uint32_t d) {
  uint32_t r = 0;
  if (op & 1) r |= ~s & ~d;
  if (op & 2) r |= ~s & d;
  if (op & 4) r |= s & ~d;
  if (op & 8) r |= s & d;
  return r;
}

uint32_t lane(uint32_t word, unsigned size, int64_t addr) {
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

uint32_t load_any(const uint8_t* p, unsigned s) {
  return s == 1 ? load_px<1>(p) : s == 2 ? load_px<2>(p) : load_px<4>(p);
}
void store_any(uint8_t* p, unsigned s, uint32_t v) {
  if (s == 1) store_px<1>(p, v);
  else if (s == 2) store_px<2>(p, v);
  else store_px<4>(p, v);
}

int64_t clamp_channel(int64_t acc, int64_t hi) { return std::clamp<int64_t>(acc >> 15, 0, hi); }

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

bool tag_test(const Target& t, int64_t a) {
  const uint64_t i = static_cast<uint64_t>(a >> 4) & 0xFFFFu;
  return (t.tags[i >> 6] >> (i & 63)) & 1u;
}
void tag_set(Target& t, int64_t a, bool on) {
  const uint64_t i = static_cast<uint64_t>(a >> 4) & 0xFFFFu;
  if (on) t.tags[i >> 6] |= uint64_t{1} << (i & 63);
  else t.tags[i >> 6] &= ~(uint64_t{1} << (i & 63));
}

// Draws positions x0..x0+count-1 of one row. `a0` is the engine address of x0, `acc` the
// accumulators at x0. The caller has cut the span to VRAM (colour and, with Z, depth cells).
// `src_bits`: bit 7-((x + src_off)&7) is the pattern/style bit of x; `stip`: stipple columns.
template <unsigned S, bool Z, bool Shaded, bool General>
void draw_span(const Pipe& p, Target& t, int64_t x0, int64_t a0, int64_t count, const Acc4& start,
               const Acc4& step, uint8_t src_bits, int64_t src_off, uint8_t stip) {
  if constexpr (!Z && !Shaded && !General) {
    // The foreground copied into every position: byte b of the span is byte b & 3 of the word at any
    // pixel size (its lane by address), so the span is the word repeated from the first 4-byte boundary.
    uint8_t* px = t.vram + static_cast<uint64_t>(a0) * S;
    const uint64_t first = static_cast<uint64_t>(a0) * S, bytes = static_cast<uint64_t>(count) * S;
    uint64_t i = 0;
    for (; i < bytes && ((first + i) & 3) != 0; ++i)
      px[i] = static_cast<uint8_t>(p.fg >> (8 * ((first + i) & 3)));
    const uint64_t word8 = uint64_t{p.fg} | uint64_t{p.fg} << 32;
    if (p.fg == (p.fg & 0xFFu) * 0x01010101u) {
      // One byte throughout (a depth clear to far, a clear to black): the memory's own fill.
      std::memset(px + i, static_cast<int>(p.fg & 0xFFu), bytes - i);
      i = bytes;
    }
    // Whole blocks of 64 bytes at a time, then words.
    std::array<uint64_t, 8> block;
    block.fill(word8);
    for (; i + sizeof block <= bytes; i += sizeof block) std::memcpy(px + i, block.data(), sizeof block);
    for (; i + 8 <= bytes; i += 8) std::memcpy(px + i, &word8, 8);
    for (; i < bytes; ++i) px[i] = static_cast<uint8_t>(p.fg >> (8 * ((first + i) & 3)));
    (void)x0, (void)start, (void)step, (void)src_bits, (void)src_off, (void)stip;
    return;
  }
  Acc4 acc = start;
  uint8_t* px = t.vram + static_cast<uint64_t>(a0) * S;
  uint8_t* zc = nullptr;
  if constexpr (Z) zc = t.vram + p.zbase + 2 * static_cast<uint64_t>(a0 - p.zbias);
  for (int64_t i = 0; i < count; ++i, px += S) {
    const int64_t x = x0 + i;
    const int64_t a = a0 + i;
    do {
      uint32_t src;
      if constexpr (General) {
        if (p.stipple != 0 && !((stip >> (x & 7)) & 1u)) break;
      }
      if constexpr (Shaded) {
        src = p.fmt.convert(static_cast<uint32_t>(clamp_channel(acc.v[1], 255)),
                            static_cast<uint32_t>(clamp_channel(acc.v[2], 255)),
                            static_cast<uint32_t>(clamp_channel(acc.v[3], 255)));
        src = lane(src, S, 0);
      } else if constexpr (General) {
        if (p.bit_source && !((src_bits >> (7 - ((x + src_off) & 7))) & 1u)) {
          if (p.transparent) break;
          src = lane(p.bg, S, a);
        } else {
          src = lane(p.fg, S, a);
        }
      } else {
        src = lane(p.fg, S, a);
      }
      {
        [[maybe_unused]] uint16_t z = 0;
        [[maybe_unused]] bool tagged = false;
        if constexpr (Z) {
          z = static_cast<uint16_t>(clamp_channel(acc.v[0], 65535));
          uint16_t stored;
          if constexpr (General) {
            tagged = p.tag_lookup && tag_test(t, a);
          }
          if (tagged) {
            stored = p.clear_depth;
          } else {
            std::memcpy(&stored, zc + 2 * i, 2);
          }
          if (p.z_eq ? z > stored : z >= stored) break;
        }
        if constexpr (General) {
          const uint32_t d = load_px<S>(px);
          const uint32_t m = lane(p.mask, S, a);
          store_px<S>(px, (d & ~m) | (rop(p.rop, src, d) & m));
        } else {
          store_px<S>(px, src);
        }
        if constexpr (Z) {
          if constexpr (General) {
            if (tagged) {
              // First Z write into a fast-cleared block: materialise the block's 16 cells.
              const int64_t first = a & ~int64_t{15};
              for (int64_t c = first; c < first + 16; ++c) {
                const i128 za = static_cast<i128>(p.zbase) + 2 * (static_cast<i128>(c) - p.zbias);
                if (za >= 0 && za + 2 <= static_cast<i128>(t.size)) {
                  std::memcpy(t.vram + static_cast<uint64_t>(za), &p.clear_depth, 2);
                  t.written->add(static_cast<uint64_t>(za), static_cast<uint64_t>(za) + 2);
                }
              }
              tag_set(t, a, false);
            }
          }
          std::memcpy(zc + 2 * i, &z, 2);
        }
      }
    } while (false);
    if constexpr (Shaded || Z) {
      for (int k = 0; k < 4; ++k) acc.v[k] += step.v[k];
    }
  }
}

using SpanFn = void (*)(const Pipe&, Target&, int64_t, int64_t, int64_t, const Acc4&, const Acc4&, uint8_t,
                        int64_t, uint8_t);

// Shaded spans that copy whole pixels (raster op copy, full write mask, no stipple, pattern or tags),
// the common case of every Gouraud triangle. When every accumulator value of the span fits in 32 bits
// (checked once per span) the values are stepped in 32-bit lanes, which gives exactly the 64-bit
// results; otherwise the span goes to the exact general path.
bool fits_int32(int64_t v0, int64_t step, int64_t count) {
  constexpr int64_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  if (step < lo || step > hi || v0 < lo || v0 > hi) return false;
  int64_t end;
  if (__builtin_mul_overflow(step, count - 1, &end) || __builtin_add_overflow(end, v0, &end)) return false;
  return end >= lo && end <= hi;
}

bool span_fits(const Acc4& acc, const Acc4& step, int64_t count, bool z) {
  for (int k = z ? 0 : 1; k < 4; ++k)
    if (!fits_int32(acc.v[k], step.v[k], count)) return false;
  return true;
}

// The 32-bit form of the per-pixel work: one position of a shaded copy span.
struct ShadedPixel {
  unsigned rcut, rpos, gcut, gpos, bcut, bpos;
  uint32_t rep, keep;  // keep: the pixel's bits (the lane of the converted value)
  static uint32_t channel(int32_t v) { return static_cast<uint32_t>(std::clamp(v >> 15, 0, 255)); }
  uint32_t colour(int32_t r, int32_t g, int32_t b) const {
    return ((((channel(r) >> rcut) << rpos) | ((channel(g) >> gcut) << gpos) | ((channel(b) >> bcut) << bpos)) * rep) &
           keep;
  }
};

template <unsigned S, bool Z>
void shaded_span_scalar(const ShadedPixel& f, bool z_eq, uint8_t* px, uint8_t* zc, int64_t count, int32_t zv,
                        int32_t rv, int32_t gv, int32_t bv, int32_t dz, int32_t dr, int32_t dg, int32_t db) {
  for (int64_t i = 0; i < count; ++i, px += S) {
    bool pass = true;
    uint16_t z = 0;
    if constexpr (Z) {
      z = static_cast<uint16_t>(std::clamp(zv >> 15, 0, 65535));
      uint16_t stored;
      std::memcpy(&stored, zc + 2 * i, 2);
      pass = z_eq ? z <= stored : z < stored;
    }
    if (pass) {
      store_px<S>(px, f.colour(rv, gv, bv));
      if constexpr (Z) std::memcpy(zc + 2 * i, &z, 2);
    }
    // Lanes wrap only past the span's last value, which the caller checked to fit.
    zv = static_cast<int32_t>(static_cast<uint32_t>(zv) + static_cast<uint32_t>(dz));
    rv = static_cast<int32_t>(static_cast<uint32_t>(rv) + static_cast<uint32_t>(dr));
    gv = static_cast<int32_t>(static_cast<uint32_t>(gv) + static_cast<uint32_t>(dg));
    bv = static_cast<int32_t>(static_cast<uint32_t>(bv) + static_cast<uint32_t>(db));
  }
}

#if defined(__x86_64__) || defined(__i386__)
// Four 16-bit pixels and their depth cells per step: depth compared in 32-bit lanes of 16-bit values,
// colour and depth stored under the pass mask. The last partial group goes through the scalar loop.
// (128-bit lanes: on the machines measured, 256-bit lanes interleaved with the per-row scalar work ran
// at half the speed of this.)
__attribute__((target("sse4.1"))) void shaded_span_sse41_16(const ShadedPixel& f, bool z_eq, uint8_t* px,
                                                             uint8_t* zc, int64_t count, int32_t zv, int32_t rv,
                                                             int32_t gv, int32_t bv, int32_t dz, int32_t dr,
                                                             int32_t dg, int32_t db) {
  auto u = [](int32_t v) { return static_cast<uint32_t>(v); };
  auto at = [&](int32_t v, int32_t d, uint32_t k) { return static_cast<int32_t>(u(v) + k * u(d)); };
  __m128i z = _mm_setr_epi32(zv, at(zv, dz, 1), at(zv, dz, 2), at(zv, dz, 3));
  __m128i r = _mm_setr_epi32(rv, at(rv, dr, 1), at(rv, dr, 2), at(rv, dr, 3));
  __m128i g = _mm_setr_epi32(gv, at(gv, dg, 1), at(gv, dg, 2), at(gv, dg, 3));
  __m128i b = _mm_setr_epi32(bv, at(bv, db, 1), at(bv, db, 2), at(bv, db, 3));
  const __m128i z4 = _mm_set1_epi32(static_cast<int32_t>(u(dz) * 4u)), r4 = _mm_set1_epi32(static_cast<int32_t>(u(dr) * 4u));
  const __m128i g4 = _mm_set1_epi32(static_cast<int32_t>(u(dg) * 4u)), b4 = _mm_set1_epi32(static_cast<int32_t>(u(db) * 4u));
  const __m128i zero = _mm_setzero_si128(), c255 = _mm_set1_epi32(255), c65535 = _mm_set1_epi32(65535);
  const __m128i rcut = _mm_cvtsi32_si128(static_cast<int>(f.rcut)), rpos = _mm_cvtsi32_si128(static_cast<int>(f.rpos));
  const __m128i gcut = _mm_cvtsi32_si128(static_cast<int>(f.gcut)), gpos = _mm_cvtsi32_si128(static_cast<int>(f.gpos));
  const __m128i bcut = _mm_cvtsi32_si128(static_cast<int>(f.bcut)), bpos = _mm_cvtsi32_si128(static_cast<int>(f.bpos));
  const __m128i rep = _mm_set1_epi32(static_cast<int32_t>(f.rep)), keep = _mm_set1_epi32(static_cast<int32_t>(f.keep));
  const bool replicate = f.rep != 1;
  int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i zq = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(z, 15), zero), c65535);
    const __m128i stored16 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(zc + 2 * i));
    const __m128i stored = _mm_cvtepu16_epi32(stored16);
    // Pass: z < stored, or z <= stored on equality.
    const __m128i pass = z_eq ? _mm_xor_si128(_mm_cmpgt_epi32(zq, stored), _mm_set1_epi32(-1))
                              : _mm_cmpgt_epi32(stored, zq);
    const int bits = _mm_movemask_epi8(pass);
    if (bits != 0) {
      const __m128i rc = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(r, 15), zero), c255);
      const __m128i gc = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(g, 15), zero), c255);
      const __m128i bc = _mm_min_epi32(_mm_max_epi32(_mm_srai_epi32(b, 15), zero), c255);
      __m128i pix = _mm_or_si128(_mm_or_si128(_mm_sll_epi32(_mm_srl_epi32(rc, rcut), rpos),
                                              _mm_sll_epi32(_mm_srl_epi32(gc, gcut), gpos)),
                                 _mm_sll_epi32(_mm_srl_epi32(bc, bcut), bpos));
      if (replicate) pix = _mm_mullo_epi32(pix, rep);
      pix = _mm_and_si128(pix, keep);
      const __m128i packed = _mm_packus_epi32(pix, zq);  // pixels 0-3 | depths 0-3
      const __m128i m = _mm_packs_epi32(pass, pass);
      uint8_t* cp = px + 2 * i;
      uint8_t* zp = zc + 2 * i;
      if (bits == 0xFFFF) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cp), packed);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(zp), _mm_unpackhi_epi64(packed, packed));
      } else {
        const __m128i oldc = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cp));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(cp), _mm_blendv_epi8(oldc, packed, m));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(zp),
                         _mm_blendv_epi8(stored16, _mm_unpackhi_epi64(packed, packed), m));
      }
    }
    z = _mm_add_epi32(z, z4);
    r = _mm_add_epi32(r, r4);
    g = _mm_add_epi32(g, g4);
    b = _mm_add_epi32(b, b4);
  }
  if (i < count)
    shaded_span_scalar<2, true>(f, z_eq, px + 2 * i, zc + 2 * i, count - i, _mm_cvtsi128_si32(z), _mm_cvtsi128_si32(r),
                                _mm_cvtsi128_si32(g), _mm_cvtsi128_si32(b), dz, dr, dg, db);
}

bool has_sse41() {
  static const bool yes = __builtin_cpu_supports("sse4.1");
  return yes;
}
#else
bool has_sse41() { return false; }
#endif

template <unsigned S, bool Z>
void draw_shaded_copy_span(const Pipe& p, Target& t, int64_t x0, int64_t a0, int64_t count, const Acc4& acc,
                           const Acc4& step, uint8_t src_bits, int64_t src_off, uint8_t stip) {
  if (!span_fits(acc, step, count, Z)) {
    draw_span<S, Z, true, false>(p, t, x0, a0, count, acc, step, src_bits, src_off, stip);
    return;
  }
  const ShadedPixel f{p.fmt.rcut, p.fmt.rpos, p.fmt.gcut, p.fmt.gpos, p.fmt.bcut, p.fmt.bpos, p.fmt.rep,
                      S == 4 ? ~0u : (1u << (8 * S)) - 1};
  uint8_t* px = t.vram + static_cast<uint64_t>(a0) * S;
  uint8_t* zc = nullptr;
  if constexpr (Z) zc = t.vram + p.zbase + 2 * static_cast<uint64_t>(a0 - p.zbias);
  auto i32 = [](int64_t v) { return static_cast<int32_t>(v); };
  if constexpr (S == 2 && Z) {
    if (count >= 4 && has_sse41()) {
      shaded_span_sse41_16(f, p.z_eq, px, zc, count, i32(acc.v[0]), i32(acc.v[1]), i32(acc.v[2]), i32(acc.v[3]),
                          i32(step.v[0]), i32(step.v[1]), i32(step.v[2]), i32(step.v[3]));
      return;
    }
  }
  shaded_span_scalar<S, Z>(f, p.z_eq, px, zc, count, Z ? i32(acc.v[0]) : 0, i32(acc.v[1]), i32(acc.v[2]),
                           i32(acc.v[3]), Z ? i32(step.v[0]) : 0, i32(step.v[1]), i32(step.v[2]), i32(step.v[3]));
}

template <unsigned S>
SpanFn pick_span_sized(bool z, bool shaded, bool general) {
  const int key = (z ? 4 : 0) | (shaded ? 2 : 0) | (general ? 1 : 0);
  switch (key) {
    case 0: return &draw_span<S, false, false, false>;
    case 1: return &draw_span<S, false, false, true>;
    case 2: return &draw_shaded_copy_span<S, false>;
    case 3: return &draw_span<S, false, true, true>;
    case 4: return &draw_span<S, true, false, false>;
    case 5: return &draw_span<S, true, false, true>;
    case 6: return &draw_shaded_copy_span<S, true>;
    default: return &draw_span<S, true, true, true>;
  }
}

SpanFn pick_span(const Pipe& p) {
  const bool general = !p.simple;
  switch (p.size) {
    case 1: return pick_span_sized<1>(p.z, p.shaded, general);
    case 2: return pick_span_sized<2>(p.z, p.shaded, general);
    default: return pick_span_sized<4>(p.z, p.shaded, general);
  }
}

// One edge of a trapezoid: x moves by whole pixels as its error term is corrected.
struct Edge {
  int64_t x, err, dy, inc, dir;

  // One row down. Unclamped: the caller has shown that x and err stay inside the limits.
  template <bool Clamped = true>
  void step() {
    if (dy > 0 && err < 0) {
      // One whole pixel is the common correction (an edge steeper than 45 degrees): no division.
      const int64_t k = err + dy >= 0 ? 1 : (-err + dy - 1) / dy;
      x = Clamped ? std::clamp<int64_t>(x + dir * k, -kCoordLimit, kCoordLimit) : x + dir * k;
      err += k * dy;
    }
    err = Clamped ? std::clamp<int64_t>(err + inc, -kCoordLimit, kCoordLimit) : err + inc;
  }

  // True when `rows` (at most 64) unclamped steps give the clamped ones: from |x|, |err| < 2^38 and
  // register-sized dy and inc, the first correction moves x by at most 2^38 and each later one by at most
  // 2^32 + 1, and err stays below 2^39.
  bool steps_inside_limits() const {
    constexpr int64_t kNear = int64_t{1} << 38, kReg = int64_t{1} << 32;
    return x > -kNear && x < kNear && err > -kNear && err < kNear && dy < kReg && inc > -kReg && inc < kReg;
  }

  // The same as k calls of step(), in closed form.
  void skip(i128 k) {
    if (k <= 0) return;
    constexpr int64_t kReg = int64_t{1} << 32;
    if (k < (i128{1} << 30) && err >= -2 * kCoordLimit && err <= 2 * kCoordLimit && inc > -kReg &&
        inc < kReg && dy < kReg) {
      // Register-sized increments over fewer than 2^30 rows: every product and sum stays below 2^63.
      const int64_t k64 = static_cast<int64_t>(k);
      if (dy > 0) {
        const int64_t worst = err + (inc <= 0 ? (k64 - 1) * inc : 0);
        const int64_t n = worst < 0 ? ceil_div64(-worst, dy) : 0;
        x = std::clamp<int64_t>(x + dir * n, -kCoordLimit, kCoordLimit);
        err = std::clamp<int64_t>(err + n * dy + k64 * inc, -kCoordLimit, kCoordLimit);
      } else {
        err = std::clamp<int64_t>(err + k64 * inc, -kCoordLimit, kCoordLimit);
      }
      return;
    }
    if (dy > 0) {
      const i128 worst = static_cast<i128>(err) + (inc <= 0 ? (k - 1) * inc : 0);
      const i128 n = worst < 0 ? ceil_div(-worst, dy) : 0;
      x = sat(static_cast<i128>(x) + dir * n, kCoordLimit);
      err = sat(static_cast<i128>(err) + n * dy + k * inc, kCoordLimit);
    } else {
      err = sat(static_cast<i128>(err) + k * inc, kCoordLimit);
    }
  }
};

// An edge stepped without a division per row. While its error term before the row's step, e = err - inc,
// lies in [0, dy) with dy > 0 and inc <= 0, a row moves x by q or q + 1 whole pixels, where -inc = q*dy + r:
// by q + 1 exactly when e < r, e then gaining dy - r, else losing r; e stays in [0, dy). The quotient is
// found once per op.
//
// EdgeMoves gives those moves to the general walk, whose edges may meet the coordinate limits: a row takes
// the q or q + 1 move while the error term lies in [0, dy) and x is far from the limits, else step() with
// its division and clamps.
struct EdgeMoves {
  bool on = false;
  int64_t r = 0, dq = 0, dq1 = 0, dyr = 0;

  explicit EdgeMoves(const Edge& ed) {
    constexpr int64_t kReg = int64_t{1} << 32;
    if (ed.dy <= 0 || ed.dy >= kReg || ed.inc > 0 || ed.inc <= -kReg) return;
    // Edges down to 45 degrees need no division at all.
    const int64_t m = -ed.inc, q = m < ed.dy ? 0 : m < 2 * ed.dy ? 1 : m / ed.dy;
    r = m - q * ed.dy;
    dq = ed.dir * q;
    dq1 = ed.dir * (q + 1);
    dyr = ed.dy - r;
    on = true;
  }
  // One row of `ed`: a move of at most 2^32 + 1 from x far inside the limits, and an error term left in
  // (-2^32, 2^32), reach no clamp.
  void step(Edge& ed) const {
    constexpr int64_t kSafe = kCoordLimit - (int64_t{1} << 34);
    const int64_t e = ed.err - ed.inc;
    if (!on || e < 0 || e >= ed.dy || ed.x <= -kSafe || ed.x >= kSafe) {
      ed.step();
    } else if (e < r) {
      ed.x += dq1;
      ed.err = e + dyr + ed.inc;
    } else {
      ed.x += dq;
      ed.err = e - r + ed.inc;
    }
  }
};

// The fast walk's edge, which the caller has shown meets no clamp: the moves with the error term kept in
// e, or the unclamped step() for an edge they do not cover.
struct EdgeRun {
  Edge edge;
  EdgeMoves moves;
  bool fast;
  int64_t e = 0;

  explicit EdgeRun(const Edge& ed) : edge(ed), moves(ed), fast(moves.on) {
    if (!fast) return;
    e = ed.err - ed.inc;
    fast = e >= 0 && e < ed.dy;
  }
  void step() {
    if (!fast) {
      edge.step<false>();
    } else if (e < moves.r) {
      edge.x += moves.dq1;
      e += moves.dyr;
    } else {
      edge.x += moves.dq;
      e -= moves.r;
    }
  }
  Edge end() const {
    Edge out = edge;
    if (fast) out.err = e + edge.inc;
    return out;
  }
};


// Interval [lo, hi] of i in [0, n) with a0 + i*pitch inside [amin, amax]; empty when lo > hi.
struct RowRange {
  i128 lo, hi;
};
RowRange rows_inside(i128 a0, i128 pitch, uint64_t n, i128 amin, i128 amax) {
  RowRange r{0, static_cast<i128>(n) - 1};
  if (amin > amax || n == 0) return {1, 0};
  if (pitch == 0) {
    if (a0 < amin || a0 > amax) return {1, 0};
    return r;
  }
  i128 lo, hi;
  if (small(a0) && small(pitch) && small(amin) && small(amax)) {
    const int64_t a = static_cast<int64_t>(a0), p = static_cast<int64_t>(pitch);
    const int64_t lo_a = static_cast<int64_t>(amin), hi_a = static_cast<int64_t>(amax);
    if (p > 0) {
      lo = ceil_div64(lo_a - a, p);
      hi = floor_div64(hi_a - a, p);
    } else {
      lo = ceil_div64(a - hi_a, -p);
      hi = floor_div64(a - lo_a, -p);
    }
    r.lo = std::max(r.lo, lo);
    r.hi = std::min(r.hi, hi);
    return r;
  }
  if (pitch > 0) {
    lo = ceil_div(amin - a0, pitch);
    hi = floor_div(amax - a0, pitch);
  } else {
    lo = ceil_div(a0 - amax, -pitch);
    hi = floor_div(a0 - amin, -pitch);
  }
  r.lo = std::max(r.lo, lo);
  r.hi = std::min(r.hi, hi);
  return r;
}

// ---------------------------------------------------------------------------------------------
// The Gouraud trapezoid's fast walk: 16-bit pixels, shaded, raster op copy, full write mask, no pattern or
// tags, with or without depth and stipple. The rows go in chunks of up to kChunkRows: a first pass steps
// the edges and notes each row's span; a check on what the chunk touches shows that no row is cut by
// VRAM or the op's budget, that no accumulator saturates and that every drawn value fits 32 bits; then a
// second pass draws the spans, whose every pixel is exactly what the general walk computes. A chunk that
// fails the check is left untouched for the general walk.

#if defined(__x86_64__) || defined(__i386__)
// A 16-bit RGB layout known at compile time. A channel field is clamp(acc >> 15, 0, 255) >> cut, which is
// clamp(acc >> (15 + cut), 0, 255 >> cut).
struct Rgb16 {
  int rcut, rpos, gcut, gpos, bcut, bpos;
  bool twice;  // a byte-sized half pixel, repeated in both bytes
};
constexpr Rgb16 kRgb565{3, 11, 2, 5, 3, 0, false};
constexpr Rgb16 kRgb555{3, 10, 3, 5, 3, 0, false};
constexpr Rgb16 kHalf332{5, 5, 5, 2, 6, 0, true};

// Lanes of 16-bit cells for a group's first n positions.
alignas(16) constexpr std::array<std::array<uint16_t, 8>, 9> kFirstLanes = {{
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFF, 0, 0, 0, 0, 0, 0, 0},
    {0xFFFF, 0xFFFF, 0, 0, 0, 0, 0, 0},
    {0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0, 0},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0, 0},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0, 0},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0, 0},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0},
    {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
}};

// Lanes are 32 bits wide. A colour channel's lane holds its value, which the chunk's check shows to fit;
// its field clamp(c >> 15, 0, 255) >> cut is clamp(c >> (15 + cut), 0, 255 >> cut). The depth lane holds
// the depth less a base, a multiple of 2^15 at or below every depth the chunk draws, so that it is an
// unsigned offset u below 2^32 even where depths pass 2^31 (a far plane at 65535 puts them there):
// clamp(z >> 15, 0, 65535) is clamp((u >> 15) + (base >> 15), 0, 65535), with base >> 15 pinned to
// [-2^17, 65535] for the same clamp.
template <int Cut, int Pos>
__attribute__((target("sse4.1"))) inline __m128i colour_field(__m128i lo, __m128i hi) {
  __m128i c = _mm_packus_epi32(_mm_srai_epi32(lo, 15 + Cut), _mm_srai_epi32(hi, 15 + Cut));
  if constexpr (Cut > 0) c = _mm_min_epu16(c, _mm_set1_epi16(255 >> Cut));
  if constexpr (Pos > 0) c = _mm_slli_epi16(c, Pos);
  return c;
}

__attribute__((target("sse4.1"))) inline __m128i depth_field(__m128i lo, __m128i hi, __m128i q) {
  return _mm_packus_epi32(_mm_add_epi32(_mm_srli_epi32(lo, 15), q), _mm_add_epi32(_mm_srli_epi32(hi, 15), q));
}

// The low 32 bits of a value: a lane steps like the 64-bit value modulo 2^32.
int32_t lane32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
__attribute__((target("sse4.1"))) inline __m128i lanes32(const Acc4& a) {
  return _mm_setr_epi32(lane32(a.v[0]), lane32(a.v[1]), lane32(a.v[2]), lane32(a.v[3]));
}

// Each accumulator's offsets over a group of positions: k*step for k = 0..3 and 4..7, and 8*step, in
// 32-bit lanes (channel order Z, R, G, B), and the depth base's term (see above) of the chunk drawn.
struct Lanes {
  __m128i lo[4], hi[4], step8[4];
  __m128i zq;
};

template <int K>
__attribute__((target("sse4.1"))) inline void set_ramp(Lanes& l, __m128i steps) {
  const __m128i s = _mm_shuffle_epi32(steps, K * 0x55);
  l.lo[K] = _mm_mullo_epi32(s, _mm_setr_epi32(0, 1, 2, 3));
  l.hi[K] = _mm_add_epi32(l.lo[K], _mm_slli_epi32(s, 2));
  l.step8[K] = _mm_slli_epi32(s, 3);
}

__attribute__((target("sse4.1"))) void set_ramps(Lanes& l, const Acc4& sx) {
  const __m128i steps = lanes32(sx);
  set_ramp<0>(l, steps);
  set_ramp<1>(l, steps);
  set_ramp<2>(l, steps);
  set_ramp<3>(l, steps);
}

// Pixels of eight positions from their lanes (positions 0-3 in the first vector, 4-7 in the second; a
// half group passes its four twice).
template <Rgb16 F>
__attribute__((target("sse4.1"))) inline __m128i rgb_pixels(__m128i r0, __m128i r1, __m128i g0, __m128i g1,
                                                            __m128i b0, __m128i b1) {
  const __m128i pix = _mm_or_si128(
      _mm_or_si128(colour_field<F.rcut, F.rpos>(r0, r1), colour_field<F.gcut, F.gpos>(g0, g1)),
      colour_field<F.bcut, F.bpos>(b0, b1));
  if constexpr (F.twice) return _mm_or_si128(pix, _mm_slli_epi16(pix, 8));
  return pix;
}

// Depth passes: z < stored, or z <= stored on equality (unsigned 16-bit lanes).
__attribute__((target("sse4.1"))) inline __m128i depth_ok(bool z_eq, __m128i zq, __m128i stored) {
  return z_eq ? _mm_cmpeq_epi16(_mm_min_epu16(zq, stored), zq)
              : _mm_xor_si128(_mm_cmpeq_epi16(_mm_max_epu16(zq, stored), zq), _mm_set1_epi32(-1));
}

// One row's span of `count` positions: `s` holds the Z, R, G, B lanes at the first, `keep` the lanes the
// stipple lets draw. Groups of eight 16-bit pixels (and depth cells) a step, a span of up to four in one
// half group; the lanes past the span's end read their cells and write them back unchanged.
template <bool Z, Rgb16 F>
__attribute__((target("sse4.1"))) inline void gouraud16_span(uint8_t* px, uint8_t* zc, int64_t count,
                                                             bool z_eq, __m128i s, __m128i keep,
                                                             const Lanes& l) {
  __m128i z0 = _mm_setzero_si128(), z1 = z0;
  if constexpr (Z) z0 = _mm_add_epi32(_mm_shuffle_epi32(s, 0x00), l.lo[0]);
  __m128i r0 = _mm_add_epi32(_mm_shuffle_epi32(s, 0x55), l.lo[1]);
  __m128i g0 = _mm_add_epi32(_mm_shuffle_epi32(s, 0xAA), l.lo[2]);
  __m128i b0 = _mm_add_epi32(_mm_shuffle_epi32(s, 0xFF), l.lo[3]);
  if (count <= 4) {
    __m128i pass =
        _mm_and_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFirstLanes[count].data())), keep);
    __m128i zq = _mm_setzero_si128(), stored = zq;
    if constexpr (Z) {
      zq = depth_field(z0, z0, l.zq);
      stored = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(zc));
      pass = _mm_and_si128(pass, depth_ok(z_eq, zq, stored));
    }
    if (_mm_testz_si128(pass, pass)) return;
    const __m128i pix = rgb_pixels<F>(r0, r0, g0, g0, b0, b0);
    const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(px));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(px), _mm_blendv_epi8(old, pix, pass));
    if constexpr (Z) _mm_storel_epi64(reinterpret_cast<__m128i*>(zc), _mm_blendv_epi8(stored, zq, pass));
    return;
  }
  if constexpr (Z) z1 = _mm_add_epi32(_mm_shuffle_epi32(s, 0x00), l.hi[0]);
  __m128i r1 = _mm_add_epi32(_mm_shuffle_epi32(s, 0x55), l.hi[1]);
  __m128i g1 = _mm_add_epi32(_mm_shuffle_epi32(s, 0xAA), l.hi[2]);
  __m128i b1 = _mm_add_epi32(_mm_shuffle_epi32(s, 0xFF), l.hi[3]);
  for (int64_t i = 0;;) {
    const int64_t left = count - i;
    __m128i pass = _mm_and_si128(
        _mm_load_si128(reinterpret_cast<const __m128i*>(kFirstLanes[left >= 8 ? 8 : left].data())), keep);
    __m128i zq = _mm_setzero_si128(), stored = zq;
    if constexpr (Z) {
      zq = depth_field(z0, z1, l.zq);
      stored = _mm_loadu_si128(reinterpret_cast<const __m128i*>(zc + 2 * i));
      pass = _mm_and_si128(pass, depth_ok(z_eq, zq, stored));
    }
    if (!_mm_testz_si128(pass, pass)) {
      const __m128i pix = rgb_pixels<F>(r0, r1, g0, g1, b0, b1);
      uint8_t* cp = px + 2 * i;
      const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cp));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cp), _mm_blendv_epi8(old, pix, pass));
      if constexpr (Z)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(zc + 2 * i), _mm_blendv_epi8(stored, zq, pass));
    }
    i += 8;
    if (i >= count) break;
    if constexpr (Z) {
      z0 = _mm_add_epi32(z0, l.step8[0]);
      z1 = _mm_add_epi32(z1, l.step8[0]);
    }
    r0 = _mm_add_epi32(r0, l.step8[1]);
    r1 = _mm_add_epi32(r1, l.step8[1]);
    g0 = _mm_add_epi32(g0, l.step8[2]);
    g1 = _mm_add_epi32(g1, l.step8[2]);
    b0 = _mm_add_epi32(b0, l.step8[3]);
    b1 = _mm_add_epi32(b1, l.step8[3]);
  }
}

// What the fast walk needs of the op, fixed for all its chunks.
struct Gouraud16 {
  uint8_t* vram;
  int64_t vram_px;
  int64_t zoff;      // byte offset of the depth cell of engine address a: zoff + 2a
  int64_t zlo, zhi;  // engine addresses whose depth cells lie in VRAM
  int64_t cl, cr, pitch;
  uint64_t budget;
  bool z_eq;
  unsigned stipple;  // level, 0: none
  Acc4 sx, sy;
};

// What the walk has done so far, in the general walk's terms.
struct WalkTotals {
  uint64_t positions = 0, rows = 0;
  int64_t lo_a = std::numeric_limits<int64_t>::max(), hi_a = std::numeric_limits<int64_t>::min();
};

constexpr int kChunkRows = 64;

// Walks `rows` (1..kChunkRows) rows from `arow` (row y), or returns false having changed nothing.
template <bool Z, Rgb16 F>
__attribute__((target("sse4.1"))) bool gouraud16_chunk(const Gouraud16& g, Lanes& lanes, Edge& le, Edge& re,
                                                       Acc4& v, int64_t& arow, int64_t y, int rows,
                                                       WalkTotals& tot) {
  // Far from the limits the edges step unclamped; the accumulators start far from saturation.
  constexpr int64_t kStart = int64_t{1} << 61;
  if (!le.steps_inside_limits() || !re.steps_inside_limits()) return false;
  for (int k = 0; k < 4; ++k)
    if (v.v[k] <= -kStart || v.v[k] >= kStart) return false;
  // Each row's first and last column inside the clip (empty when first > last).
  std::array<int64_t, kChunkRows> first, last;
  EdgeRun left(le), right(re);
  int64_t ar = arow;
  for (int i = 0; i < rows; ++i, ar += g.pitch) {
    first[i] = std::max(left.edge.x, g.cl);
    last[i] = std::min(right.edge.x - 1, g.cr);
    if (first[i] <= last[i]) {
      // The drawing pass comes back for these cells (a hint only: the address is not yet checked).
      const uintptr_t cells =
          reinterpret_cast<uintptr_t>(g.vram) + static_cast<uintptr_t>(2 * (ar + first[i]));
      _mm_prefetch(reinterpret_cast<const char*>(cells), _MM_HINT_T0);
      if constexpr (Z)
        _mm_prefetch(reinterpret_cast<const char*>(cells + static_cast<uintptr_t>(g.zoff)), _MM_HINT_T0);
    }
    left.step();
    right.step();
  }
  const Edge l = left.end(), r = right.end();
  // An edge moves one way only, so the left edge's travel is its end less its start. Register-sized steps
  // over these rows and at most 2^29 columns keep the accumulators at the left edge below 2^62: they are
  // the plane's values, never saturated.
  constexpr int64_t kTravel = int64_t{1} << 29;
  const int64_t x0 = le.x;
  if (l.x - x0 >= kTravel || x0 - l.x >= kTravel) return false;
  // Drawn columns lie in [xlo, xhi] and drawn cells in [alo, ahi]: the rows' first and last columns move one
  // way, so their extremes are at the chunk's ends. Near the memory's ends or the op's budget, the
  // drawn rows alone are looked at.
  const int64_t ar_last = arow + (rows - 1) * g.pitch;
  int64_t xlo = std::min(first[0], first[rows - 1]), xhi = std::max(last[0], last[rows - 1]);
  int64_t alo = std::min(arow, ar_last) + xlo, ahi = std::max(arow, ar_last) + xhi;
  const uint64_t used = tot.positions + tot.rows + static_cast<uint64_t>(rows);
  const uint64_t budget = g.budget - std::min(g.budget, used);
  auto inside = [&] {
    return alo >= 0 && ahi + 8 <= g.vram_px && (!Z || (alo >= g.zlo && ahi + 7 <= g.zhi));
  };
  bool any = xlo <= xhi;
  if (any && (!inside() || static_cast<uint64_t>(xhi - xlo + 1) * static_cast<uint64_t>(rows) > budget)) {
    xlo = alo = std::numeric_limits<int64_t>::max(), xhi = ahi = std::numeric_limits<int64_t>::min();
    uint64_t positions = 0;
    int64_t a = arow;
    for (int i = 0; i < rows; ++i, a += g.pitch) {
      if (first[i] > last[i]) continue;
      xlo = std::min(xlo, first[i]), xhi = std::max(xhi, last[i]);
      alo = std::min(alo, a + first[i]), ahi = std::max(ahi, a + last[i]);
      positions += static_cast<uint64_t>(last[i] - first[i] + 1);
    }
    any = positions != 0;
    if (positions > budget || (any && !inside())) return false;
  }
  if (used > g.budget) return false;
  uint64_t drawn = 0;
  if (any) {
    // A group's colour and depth cells must not overlap.
    if (Z && g.zoff > -16 && g.zoff < 16) return false;
    // Every drawn value lies between the plane's values at the corners of the box of rows and columns.
    const int64_t d0 = xlo - x0, d1 = xhi - x0;
    if (d0 <= -kTravel * 4 || d1 >= kTravel * 4) return false;
    int64_t zbase = 0;
    for (int k = Z ? 0 : 1; k < 4; ++k) {
      const int64_t a = (rows - 1) * g.sy.v[k], b0 = d0 * g.sx.v[k], b1 = d1 * g.sx.v[k];
      const int64_t lo = v.v[k] + std::min<int64_t>(0, a) + std::min(b0, b1);
      const int64_t hi = v.v[k] + std::max<int64_t>(0, a) + std::max(b0, b1);
      if (k == 0) {
        zbase = lo & ~int64_t{0x7FFF};
        if (hi - zbase > std::numeric_limits<uint32_t>::max()) return false;
      } else if (lo < std::numeric_limits<int32_t>::min() || hi > std::numeric_limits<int32_t>::max()) {
        return false;
      }
    }
    if constexpr (Z) lanes.zq = _mm_set1_epi32(lane32(std::clamp<int64_t>(zbase >> 15, -(1 << 17), 65535)));
    // Lanes wrap like the 64-bit sums, and hold exact values (depth: offsets) wherever one is drawn.
    const __m128i sx = lanes32(g.sx), sy = lanes32(g.sy);
    // The plane's lanes at column 0 of each row.
    __m128i row = _mm_setr_epi32(lane32(v.v[0] - zbase - x0 * g.sx.v[0]), lane32(v.v[1] - x0 * g.sx.v[1]),
                                 lane32(v.v[2] - x0 * g.sx.v[2]), lane32(v.v[3] - x0 * g.sx.v[3]));
    int64_t lo_a = std::numeric_limits<int64_t>::max(), hi_a = std::numeric_limits<int64_t>::min();
    ar = arow;
    for (int i = 0; i < rows; ++i, ar += g.pitch, row = _mm_add_epi32(row, sy)) {
      if (first[i] > last[i]) continue;
      const int64_t a = ar + first[i], count = last[i] - first[i] + 1;
      const __m128i s = _mm_add_epi32(row, _mm_mullo_epi32(_mm_set1_epi32(lane32(first[i])), sx));
      __m128i keep = _mm_set1_epi32(-1);
      if (g.stipple != 0) {
        // Lane k is column first + k (+ 8 per group): the row's stipple bits turned to start there.
        const unsigned bits = stipple_row(g.stipple, y + i), turn = static_cast<unsigned>(first[i] & 7);
        const int lanes_kept = static_cast<int>(((bits >> turn) | (bits << (8 - turn))) & 0xFF);
        const __m128i bit = _mm_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128);
        keep = _mm_cmpeq_epi16(_mm_and_si128(_mm_set1_epi16(static_cast<int16_t>(lanes_kept)), bit), bit);
      }
      gouraud16_span<Z, F>(g.vram + 2 * a, Z ? g.vram + (g.zoff + 2 * a) : nullptr, count, g.z_eq, s, keep,
                           lanes);
      drawn += static_cast<uint64_t>(count);
      lo_a = std::min(lo_a, a), hi_a = std::max(hi_a, a + count);
    }
    tot.lo_a = std::min(tot.lo_a, lo_a);
    tot.hi_a = std::max(tot.hi_a, hi_a);
  }
  for (int k = 0; k < 4; ++k) v.v[k] += rows * g.sy.v[k] + (l.x - x0) * g.sx.v[k];
  le = l;
  re = r;
  arow += rows * g.pitch;
  tot.positions += drawn;
  tot.rows += static_cast<uint64_t>(rows);
  return true;
}

using Gouraud16Chunk = bool (*)(const Gouraud16&, Lanes&, Edge&, Edge&, Acc4&, int64_t&, int64_t, int,
                                WalkTotals&);

Gouraud16Chunk pick_gouraud16(bool z, bool half, bool rgb565) {
  if (half) return z ? &gouraud16_chunk<true, kHalf332> : &gouraud16_chunk<false, kHalf332>;
  if (rgb565) return z ? &gouraud16_chunk<true, kRgb565> : &gouraud16_chunk<false, kRgb565>;
  return z ? &gouraud16_chunk<true, kRgb555> : &gouraud16_chunk<false, kRgb555>;
}
#endif

}  // namespace

// Positions plus rows one op may walk: an op whose rows do not overlap draws at most every pixel the
// memory holds once, on at most as many rows. Only a nonsense register set (pitch 0 or rows overlapping,
// billions of rows) gets past it; the rest of such an op is skipped in closed form and the cut counted.
uint64_t KvxEngine::op_budget(unsigned size) const { return 2 * (vram_.size() / size) + 2; }

KvxEngine::KvxEngine(std::span<uint8_t> vram, const EngineConfig& config, Diag& diag)
    : vram_(vram), config_(config), diag_(diag) {
  reset();
}

void KvxEngine::reset() {
  cells_.fill(0);
  written_.fill(false);
  window_mode_ = 0;
  zbase_ = 0;
  z_placed_ = false;
  line_armed_ = false;
  pattern_ref_pending_ = true;
  pattern_ref_x_ = pattern_ref_y_ = 0;
  group_phase_ = 0;
  group_index_ = 0;
  vertex_phase_ = 0;
  vertex_mask_ = 0;
  load_ = Load{};
  read_fifo_.clear();
  tags_.fill(0);
  cycles_ = 0;
  read_started_ = false;
  written_range_ = copy_range_ = VramRange{};
}

namespace {
// Cells the engine gives a meaning to; any other cell is plain storage.
constexpr bool listed_cell(uint32_t off) {
  switch (off) {
    case 0x1C0C: case 0x1C28: case 0x1C2C: case 0x1C48: case 0x1C4C: case 0x1C54:
    case 0x1C80: case 0x1C84: case 0x1C88: case 0x1CB0: case 0x1CB4: case 0x1CB8:
    case 0x1CBC: case 0x1CC4: case 0x1CD4: case 0x1CE4: case 0x1CF4:
      return false;
    default:
      return true;
  }
}

// What a write to a cell does besides storing its value, by cell index.
enum class CellWrite : uint8_t { Store, StoreUnlisted, Strap, StoreCount, StoreArmsLine, StorePhase };
constexpr std::array<CellWrite, 64> kCellWrites = [] {
  std::array<CellWrite, 64> t{};
  for (uint32_t i = 0; i < t.size(); ++i) {
    const uint32_t off = reg::kControl + 4 * i;
    t[i] = !listed_cell(off)                                   ? CellWrite::StoreUnlisted
           : off == reg::kOptionA || off == reg::kOptionB      ? CellWrite::Strap
           : off == reg::kRows                                 ? CellWrite::StoreCount
           : off == reg::kCurrentPoint                         ? CellWrite::StoreArmsLine
           : off == reg::kPhase                                ? CellWrite::StorePhase
                                                               : CellWrite::Store;
  }
  return t;
}();
}  // namespace

inline void KvxEngine::store_cell(size_t i, uint32_t v) {
  const CellWrite what = kCellWrites[i];
  if (what == CellWrite::Store) [[likely]] {
    cells_[i] = static_cast<int32_t>(v);
    return;
  }
  switch (what) {
    case CellWrite::Store: cells_[i] = static_cast<int32_t>(v); return;
    case CellWrite::StoreUnlisted:
      if (!written_[i]) ++diag_.unknown;  // the first write of a cell without a meaning
      written_[i] = true;
      cells_[i] = static_cast<int32_t>(v);
      return;
    case CellWrite::Strap: return;  // read-only
    case CellWrite::StoreCount: cells_[i] = static_cast<int64_t>(v); return;  // unsigned count
    case CellWrite::StoreArmsLine:
      cells_[i] = static_cast<int32_t>(v);
      line_armed_ = true;
      return;
    case CellWrite::StorePhase:
      cells_[i] = static_cast<int32_t>(v);
      pattern_ref_pending_ = true;
      return;
  }
}

void KvxEngine::write_reg(uint32_t off, uint32_t v) {
  off &= ~3u;
  if (off < reg::kControl || off >= reg::kEnd) return;
  store_cell(((off - reg::kControl) >> 2) & (kCells - 1), v);
  if (off >= reg::kStartCopies) start();
}

uint32_t KvxEngine::read_reg(uint32_t off) const {
  off &= ~3u;
  if (off < reg::kControl || off >= reg::kEnd) return 0xFFFFFFFFu;
  if (off >= reg::kStartCopies) off -= 0x100;
  if (off == reg::kOptionA) return config_.option_a;
  if (off == reg::kOptionB) return config_.option_b;
  return static_cast<uint32_t>(static_cast<uint64_t>(cells_[(off - reg::kControl) >> 2]));
}

void KvxEngine::set_window_mode(uint8_t byte) {
  window_mode_ = byte;
  group_phase_ = 0;
  vertex_phase_ = 0;
  read_fifo_.clear();
}

void KvxEngine::set_engine_memory_code(uint32_t reg_1e54) {
  switch ((reg_1e54 >> 20) & 0xF) {
    case 2: zbase_ = 0x200000; z_placed_ = true; break;
    case 3: zbase_ = 0x400000; z_placed_ = true; break;
    case 7: zbase_ = 0x600000; z_placed_ = true; break;
    case 10: zbase_ = 0x100000; z_placed_ = true; break;
    default: zbase_ = 0; z_placed_ = false; break;
  }
}

void KvxEngine::set_rgb565(bool on) { rgb565_ = on; }

void KvxEngine::window_write(uint32_t dword) {
  if (!(window_mode_ & 1)) {
    ++diag_.windowOff;
    return;
  }
  switch ((window_mode_ >> 2) & 3) {
    case 0: group_write(dword); break;
    case 1: load_data(dword); break;
    case 2: vertex_write(dword); break;
    default: ++diag_.windowOff; break;  // the read use takes no data
  }
}

uint32_t KvxEngine::window_read() {
  if ((window_mode_ & 1) == 0 || ((window_mode_ >> 2) & 3) != 3) return 0xFFFFFFFFu;
  if (read_fifo_.empty()) {
    ++diag_.readUnderflow;
    return 0xFFFFFFFFu;
  }
  const uint32_t v = read_fifo_.front();
  read_fifo_.pop_front();
  return v;
}

void KvxEngine::bus_write(uint32_t dword) { group_write(dword); }

// Work is left only by a start, a window write or (before the first write) by earlier writes.
size_t KvxEngine::write_run(uint32_t bias, std::span<const DwordAt> run) {
  if (left_work() && !run.empty()) {
    const uint32_t off = bias + run[0].offset;
    if (off >= reg::kEnd || (off >= reg::kControl && (off & 3) != 0)) return 0;
    if (off < reg::kControl)
      window_write(run[0].value);
    else
      write_reg(off, run[0].value);
    return 1;
  }
  for (size_t i = 0; i < run.size(); ++i) {
    const uint32_t off = bias + run[i].offset;
    if (off >= reg::kEnd || (off >= reg::kControl && (off & 3) != 0)) return i;
    if (off < reg::kControl) {
      window_write(run[i].value);
      if (left_work()) return i + 1;
    } else {
      store_cell((off - reg::kControl) >> 2 & (kCells - 1), run[i].value);
      if (off >= reg::kStartCopies) {
        start();
        if (left_work()) return i + 1;
      }
    }
  }
  return run.size();
}

size_t KvxEngine::window_write_run(std::span<const uint32_t> dwords) {
  const size_t n = dwords.size();
  size_t i = 0;
  auto one_by_one = [&](auto more) {
    for (; i < n && more(); ++i) {
      window_write(dwords[i]);
      if (left_work()) return true;
    }
    return false;
  };
  if ((window_mode_ & 0xD) != 1 || left_work()) {  // not open for general-write groups
    if (one_by_one([] { return true; })) return i + 1;
    return n;
  }
  // The rest of a group an earlier write began, then whole groups, a header and its four dwords, with
  // the header taken once; what is left of the stream dword by dword.
  if (one_by_one([&] { return group_phase_ != 0; })) return i + 1;
  for (; n - i >= 5; i += 5) {
    const uint32_t header = dwords[i];
    for (unsigned b = 0; b < 4; ++b) {
      const uint32_t index = (header >> (8 * b)) & 0xFF;
      if (index >= 0x80) {
        ++diag_.index;
        continue;
      }
      store_cell(index & (kCells - 1), dwords[i + 1 + b]);
      if (index >= 0x40) {
        // An op leaves the parser where it stands: after this dword.
        group_phase_ = b == 3 ? 0 : b + 2;
        group_index_ = header;
        start();
        if (left_work()) return i + 2 + b;
      }
    }
    group_phase_ = 0;
  }
  if (one_by_one([] { return true; })) return i + 1;
  return n;
}

void KvxEngine::group_write(uint32_t dword) {
  if (group_phase_ == 0) {
    group_index_ = dword;
    group_phase_ = 1;
    return;
  }
  const uint32_t index = (group_index_ >> (8 * (group_phase_ - 1))) & 0xFF;
  group_phase_ = group_phase_ == 4 ? 0 : group_phase_ + 1;
  if (index >= 0x80) {
    ++diag_.index;
    return;
  }
  // Indices 0x00-0x3F name the cells 0x1C00-0x1CFC, 0x40-0x7F their start copies.
  store_cell(index & (kCells - 1), dword);
  if (index >= 0x40) start();
}

void KvxEngine::vertex_write(uint32_t dword) {
  if (vertex_phase_ == 0) {
    vertex_mask_ = dword;
    vertex_phase_ = 1;
    return;
  }
  const unsigned k = vertex_phase_ - 1;
  vertex_phase_ = vertex_phase_ == 32 ? 0 : vertex_phase_ + 1;
  if ((vertex_mask_ >> k) & 1u) {
    cells_[(reg::kLineEnd - reg::kControl) >> 2] = static_cast<int32_t>(dword);
    start();
  } else {
    cells_[(reg::kCurrentPoint - reg::kControl) >> 2] = static_cast<int32_t>(dword);
    line_armed_ = true;
  }
}

void KvxEngine::start() {
  if (load_.active) {
    ++diag_.loadAbandoned;
    load_.active = false;
  }
  const uint32_t ctrl = static_cast<uint32_t>(cell(reg::kControl));
  switch (ctrl & 0xF) {
    case 1:
    case 3: op_line(); break;
    case 4: op_fill(); break;
    case 8: op_copy(); break;
    case 9: op_load_start(); break;
    case 0xA: op_read(); break;
    default: ++diag_.op; break;
  }
}

// ---------------------------------------------------------------------------------------------
// Shared set-up of ops 1, 3, 4.

namespace {

Pipe make_pipe(uint32_t ctrl, unsigned op, const std::array<int64_t, 64>& cells, uint64_t zbase, bool rgb565, bool tags_on, uint32_t depth_control) {
  auto c = [&](uint32_t off) { return static_cast<uint32_t>(static_cast<uint64_t>(cells[(off - reg::kControl) >> 2])); };
  Pipe p;
  const unsigned code = c(reg::kAccess) & 3;
  p.size = code == 0 ? 1 : code == 1 ? 2 : 4;
  p.rop = (ctrl >> 16) & 0xF;
  p.mask = c(reg::kWriteMask);
  p.fg = c(reg::kForeground);
  p.bg = c(reg::kBackground);
  p.z = (ctrl >> 25) & 1;
  p.z_eq = (ctrl >> 26) & 1;
  p.shaded = (ctrl >> 5) & 1;
  p.bit_source = !p.shaded && ((ctrl >> 27) & 1) && (op == 4 || op == 3);
  if (p.bit_source && op == 4) {
    // A pattern whose every row is all ones (the rows' bytes 0 and 2 of each word) picks the foreground
    // at every position: the same as no pattern.
    bool solid = true;
    for (uint32_t w = 0; w < 4; ++w)
      solid = solid && (c(reg::kPattern0 + 4 * w) & 0x00FF00FFu) == 0x00FF00FFu;
    p.bit_source = !solid;
  }
  p.transparent = (ctrl >> 30) & 1;
  p.stipple = (ctrl >> 20) & 0xF;
  p.fmt = rgb_format(code, (c(reg::kAccess) >> 2) & 3, rgb565);
  p.zbase = zbase;
  p.zbias = code == 0 ? static_cast<int64_t>(cells[(reg::kOrigin - reg::kControl) >> 2]) : 0;
  p.clear_depth = static_cast<uint16_t>(p.fg);
  if (tags_on) {
    p.tag_lookup = p.z && (depth_control & 0x200);
    p.tag_fill = op == 4 && (depth_control & 0x1F0) && ((depth_control & 0xF) == 0xF || !(depth_control & 0x200));
  }
  // Every pixel size takes each of the mask's bytes at one address or another.
  const bool full_mask = p.mask == ~0u;
  p.copy = p.rop == 0xC && full_mask && !p.bit_source && !p.tag_lookup;
  p.simple = p.copy && p.stipple == 0;
  return p;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Op 4: trapezoid fill.

// A Gouraud fill of 16-bit pixels (raster op copy, full write mask, no tags) of at most one chunk of rows,
// all inside the clip rows: the fast walk without the general set-up. False for any other op or where the
// walk declines; then nothing has changed but the pattern reference, which the general fill sets alike.
bool KvxEngine::fill_gouraud16(uint32_t ctrl) {
#if defined(__x86_64__) || defined(__i386__)
  const uint32_t access = static_cast<uint32_t>(cell(reg::kAccess));
  const bool z = (ctrl >> 25) & 1;
  if (!((ctrl >> 5) & 1) || (access & 3) != 1 || ((ctrl >> 16) & 0xF) != 0xC ||
      static_cast<uint32_t>(cell(reg::kWriteMask)) != ~0u || (z && !z_placed_) || !has_sse41())
    return false;
  if (config_.z_tags) {
    const uint32_t dc = static_cast<uint32_t>(cell(reg::kDepthControl));
    if ((z && (dc & 0x200)) || ((dc & 0x1F0) && ((dc & 0xF) == 0xF || !(dc & 0x200)))) return false;
  }
  const uint64_t n = static_cast<uint64_t>(cell(reg::kRows));
  if (n == 0 || n > kChunkRows) return false;
  const int64_t y0 = cell(reg::kRow), pitch = cell(reg::kPitch), origin = cell(reg::kOrigin);
  const int64_t ctop = cell(reg::kClipTop), cbot = cell(reg::kClipBottom);
  const int64_t cl = cell(reg::kClipLeft), cr = cell(reg::kClipRight);
  const int64_t vram_px = static_cast<int64_t>(vram_.size() >> 1);
  int64_t a0, a_last;
  if (__builtin_mul_overflow(y0, pitch, &a0) || __builtin_add_overflow(a0, origin, &a0) ||
      __builtin_add_overflow(a0, static_cast<int64_t>(n - 1) * pitch, &a_last))
    return false;
  const int64_t amin = std::max(ctop, -cr), amax = std::min(cbot, vram_px - 1 - cl);
  if (a0 < amin || a0 > amax || a_last < amin || a_last > amax) return false;

  if (pattern_ref_pending_) {  // as every fill does
    pattern_ref_x_ = cell(reg::kLeftX);
    pattern_ref_y_ = y0;
    pattern_ref_pending_ = false;
  }
  const uint32_t dirs = static_cast<uint32_t>(cell(reg::kDirection));
  Edge le{cell(reg::kLeftX), cell(reg::kLeftErr), cell(reg::kLeftDy), cell(reg::kLeftInc),
          (dirs & 0x02) ? -1 : 1};
  Edge re{cell(reg::kRightX), cell(reg::kRightErr), cell(reg::kRightDy), cell(reg::kRightInc),
          (dirs & 0x20) ? -1 : 1};
  const uint32_t acc_regs[4] = {reg::kZ, reg::kR, reg::kG, reg::kB};
  Acc4 v, sx, sy;
  for (int k = 0; k < 4; ++k) {
    v.v[k] = cell(acc_regs[k]);
    sx.v[k] = cell(acc_regs[k] + 8);
    sy.v[k] = cell(acc_regs[k] + 12);
  }
  // 16-bit pixels put the depth cell of address a at zbase + 2a.
  const int64_t zbase = static_cast<int64_t>(zbase_);
  const int64_t zlo = -(zbase >> 1), zhi = (static_cast<int64_t>(vram_.size()) - 2 - zbase) >> 1;
  const bool z_eq = (ctrl >> 26) & 1;
  const unsigned stipple = (ctrl >> 20) & 0xF;
  const Gouraud16 g{vram_.data(), vram_px, zbase, zlo,    zhi, cl,
                    cr,           pitch,   op_budget(2), z_eq, stipple, sx, sy};
  Lanes lanes;
  set_ramps(lanes, sx);
  WalkTotals tot;
  int64_t arow = a0;
  const bool half = ((access >> 2) & 3) != 0;
  const Gouraud16Chunk chunk = pick_gouraud16(z, half, rgb565_);
  if (!chunk(g, lanes, le, re, v, arow, y0, static_cast<int>(n), tot)) return false;

  if (tot.lo_a <= tot.hi_a) {
    written_range_.add(static_cast<uint64_t>(tot.lo_a) * 2, static_cast<uint64_t>(tot.hi_a) * 2);
    if (z) {
      const uint64_t zb0 = zbase_ + 2 * static_cast<uint64_t>(tot.lo_a);
      written_range_.add(zb0, zb0 + 2 * static_cast<uint64_t>(tot.hi_a - tot.lo_a));
    }
  }
  cycles_ += 16 + 2 * tot.rows + tot.positions;
  set_live(reg::kRow, std::clamp(y0 + static_cast<int64_t>(n), -kCoordLimit, kCoordLimit));
  set_live(reg::kLeftX, le.x);
  set_live(reg::kLeftErr, le.err);
  set_live(reg::kRightX, re.x);
  set_live(reg::kRightErr, re.err);
  for (int c = 0; c < 4; ++c) set_live(acc_regs[c], v.v[c]);
  return true;
#else
  (void)ctrl;
  return false;
#endif
}

void KvxEngine::op_fill() {
  const uint32_t ctrl = static_cast<uint32_t>(cell(reg::kControl));
  if (fill_gouraud16(ctrl)) return;
  Pipe p = make_pipe(ctrl, 4, cells_, zbase_, rgb565_, config_.z_tags,
                     static_cast<uint32_t>(cell(reg::kDepthControl)));
  if (p.z && !z_placed_) {
    ++diag_.noZ;
    p.z = false;
    p.tag_lookup = false;
  }
  const unsigned s = p.size;
  const int64_t vram_px = static_cast<int64_t>(vram_.size() >> (s >> 1));  // s is 1, 2 or 4
  const uint64_t n = static_cast<uint64_t>(cell(reg::kRows));
  const int64_t y0 = cell(reg::kRow);
  const int64_t pitch = cell(reg::kPitch), origin = cell(reg::kOrigin);
  const int64_t ctop = cell(reg::kClipTop), cbot = cell(reg::kClipBottom);
  const int64_t cl = cell(reg::kClipLeft), cr = cell(reg::kClipRight);
  const uint32_t dirs = static_cast<uint32_t>(cell(reg::kDirection));

  Edge le{cell(reg::kLeftX), cell(reg::kLeftErr), cell(reg::kLeftDy), cell(reg::kLeftInc),
          (dirs & 0x02) ? -1 : 1};
  Edge re{cell(reg::kRightX), cell(reg::kRightErr), cell(reg::kRightDy), cell(reg::kRightInc),
          (dirs & 0x20) ? -1 : 1};
  Acc4 v, sx, sy;
  const uint32_t acc_regs[4] = {reg::kZ, reg::kR, reg::kG, reg::kB};
  for (int k = 0; k < 4; ++k) {
    v.v[k] = cell(acc_regs[k]);
    sx.v[k] = cell(acc_regs[k] + 8);
    sy.v[k] = cell(acc_regs[k] + 12);
  }

  if (pattern_ref_pending_) {
    pattern_ref_x_ = cell(reg::kLeftX);
    pattern_ref_y_ = cell(reg::kRow);
    pattern_ref_pending_ = false;
  }
  const uint32_t phase = static_cast<uint32_t>(cell(reg::kPhase));
  const int64_t phase_x = phase & 7, phase_y = (phase >> 4) & 7;
  std::array<uint8_t, 16> pattern_bytes{};  // read by the spans only where the pattern selects
  for (int w = 0; w < 4 && p.bit_source; ++w) {
    const uint32_t word = static_cast<uint32_t>(cell(reg::kPattern0 + 4 * w));
    for (int b = 0; b < 4; ++b) pattern_bytes[4 * w + b] = static_cast<uint8_t>(word >> (8 * b));
  }

  // Rows whose address is inside the clip and can reach VRAM through the clip columns.
  const i128 a0 = static_cast<i128>(origin) + static_cast<i128>(y0) * pitch;
  const i128 amin = std::max<i128>(ctop, -static_cast<i128>(cr));
  const i128 amax = std::min<i128>(cbot, static_cast<i128>(vram_px) - 1 - cl);
  // An op whose first and last rows are inside has every row inside (the addresses are monotone).
  const i128 alast = a0 + static_cast<i128>(n == 0 ? 0 : n - 1) * pitch;
  const RowRange rr = n != 0 && a0 >= amin && a0 <= amax && alast >= amin && alast <= amax
                          ? RowRange{0, static_cast<i128>(n) - 1}
                          : rows_inside(a0, pitch, n, amin, amax);

  // Depth cells of engine addresses [zlo, zhi] lie in VRAM: zbase + 2*(a - zbias) in [0, size - 2]. (The
  // base is one of the memory codes' few places and the bias a register, so 64 bits hold the sums.)
  int64_t zlo = std::numeric_limits<int64_t>::min(), zhi = std::numeric_limits<int64_t>::max();
  if (p.z) {
    const int64_t z64 = static_cast<int64_t>(zbase_);
    zlo = p.zbias - (z64 >> 1);
    zhi = p.zbias + ((static_cast<int64_t>(vram_.size()) - 2 - z64) >> 1);
  }

  Target t{vram_.data(), vram_.size(), config_.z_tags ? tags_.data() : nullptr, &written_range_};

  auto skip_rows = [&](i128 k) {
    if (k <= 0) return;
    const int64_t xl0 = le.x;
    le.skip(k);
    re.skip(k);
    for (int c = 0; c < 4; ++c)
      v.v[c] = sat(static_cast<i128>(v.v[c]) + k * sy.v[c] + static_cast<i128>(le.x - xl0) * sx.v[c],
                   kAccLimit);
  };

  uint64_t positions = 0, rows_drawn = 0;
  bool cut = false;
  i128 done = 0;  // rows already walked or skipped
  const uint64_t budget = op_budget(s);
  // Bounding ranges of what the rows write, added once after the walk.
  int64_t lo_a = std::numeric_limits<int64_t>::max(), hi_a = std::numeric_limits<int64_t>::min();
  if (rr.lo <= rr.hi) {
    skip_rows(rr.lo);
    done = rr.lo;
    // Rows inside rr have addresses inside the clip rows, so they and y stay far inside int64.
    int64_t y = static_cast<int64_t>(y0 + rr.lo);
    int64_t arow = static_cast<int64_t>(a0 + rr.lo * pitch);
    int64_t vz = v.v[0], vr = v.v[1], vg = v.v[2], vb = v.v[3];
    const int64_t poff = phase_x - pattern_ref_x_;
    uint64_t walked = 0;
    const uint64_t rows = static_cast<uint64_t>(rr.hi - rr.lo + 1);
#if defined(__x86_64__) || defined(__i386__)
    if (p.copy && p.shaded && s == 2 && !p.tag_fill && has_sse41()) {
      const bool half = ((static_cast<uint32_t>(cell(reg::kAccess)) >> 2) & 3) != 0;
      const Gouraud16Chunk chunk = pick_gouraud16(p.z, half, rgb565_);
      const int64_t zoff = static_cast<int64_t>(zbase_) - 2 * p.zbias;
      const Gouraud16 g{vram_.data(), vram_px, zoff, zlo,       zhi, cl, cr,
                        pitch,        budget,  p.z_eq, p.stipple, sx,  sy};
      Lanes lanes;
      set_ramps(lanes, sx);
      WalkTotals tot;
      while (walked < rows) {
        const int n_rows = static_cast<int>(std::min<uint64_t>(rows - walked, kChunkRows));
        if (!chunk(g, lanes, le, re, v, arow, y + static_cast<int64_t>(walked), n_rows, tot)) break;
        walked += static_cast<uint64_t>(n_rows);
      }
      positions = tot.positions;
      rows_drawn = tot.rows;
      lo_a = tot.lo_a;
      hi_a = tot.hi_a;
      y += static_cast<int64_t>(walked);
      vz = v.v[0], vr = v.v[1], vg = v.v[2], vb = v.v[3];
    }
#endif
    const SpanFn span = walked < rows ? pick_span(p) : nullptr;
    const EdgeMoves left_moves(le), right_moves(re);
    for (; walked < rows; ++y, arow += pitch) {
      if (positions + rows_drawn > budget) {
        ++diag_.opCut;
        break;
      }
      ++rows_drawn;
      int64_t xa = std::max({le.x, cl, -arow});
      int64_t xb = std::min({re.x - 1, cr, vram_px - 1 - arow});
      if (p.z) {
        const int64_t za = std::max(xa, zlo - arow), zb = std::min(xb, zhi - arow);
        if (za != xa || zb != xb) {
          if (xa <= xb) cut = true;
          xa = za;
          xb = zb;
        }
      }
      if (xa <= xb) {
        const int64_t count = xb - xa + 1;
        positions += static_cast<uint64_t>(count);
        const int64_t dx = xa - le.x;
        Acc4 start;  // flat spans without depth read no accumulator
        if (p.shaded || p.z) {
          start.v[0] = add_mul_sat(vz, dx, sx.v[0]);
          start.v[1] = add_mul_sat(vr, dx, sx.v[1]);
          start.v[2] = add_mul_sat(vg, dx, sx.v[2]);
          start.v[3] = add_mul_sat(vb, dx, sx.v[3]);
        }
        const int64_t pr = (phase_y + y - pattern_ref_y_) & 7;
        const uint8_t prow = pattern_bytes[static_cast<size_t>((pr >> 1) * 4 + (pr & 1) * 2)];
        const uint8_t stip = p.stipple ? stipple_row(p.stipple, y) : 0xFF;
        const int64_t a = arow + xa;
        if (p.tag_fill) {
          for (int64_t b = a & ~int64_t{15}; b <= a + count - 1; b += 16) tag_set(t, b, true);
        }
        span(p, t, xa, a, count, start, sx, prow, poff, stip);
        lo_a = std::min(lo_a, a);
        hi_a = std::max(hi_a, a + count);
      }
      const int64_t xl0 = le.x;
      left_moves.step(le);
      right_moves.step(re);
      const int64_t moved = le.x - xl0;
      vz = add_mul_sat(vz + sy.v[0], moved, sx.v[0]);
      vr = add_mul_sat(vr + sy.v[1], moved, sx.v[1]);
      vg = add_mul_sat(vg + sy.v[2], moved, sx.v[2]);
      vb = add_mul_sat(vb + sy.v[3], moved, sx.v[3]);
      ++walked;
    }
    done = rr.lo + walked;
    v.v[0] = vz, v.v[1] = vr, v.v[2] = vg, v.v[3] = vb;
  }
  if (lo_a <= hi_a) {
    written_range_.add(static_cast<uint64_t>(lo_a) * s, static_cast<uint64_t>(hi_a) * s);
    if (p.z) {
      const uint64_t zb0 = zbase_ + 2 * static_cast<uint64_t>(lo_a - p.zbias);
      written_range_.add(zb0, zb0 + 2 * static_cast<uint64_t>(hi_a - lo_a));
    }
  }
  skip_rows(static_cast<i128>(n) - done);
  if (cut) ++diag_.vram;

  cycles_ += 16 + 2 * rows_drawn + positions;
  set_live(reg::kRow, sat(static_cast<i128>(y0) + n, kCoordLimit));
  set_live(reg::kLeftX, le.x);
  set_live(reg::kLeftErr, le.err);
  set_live(reg::kRightX, re.x);
  set_live(reg::kRightErr, re.err);
  for (int c = 0; c < 4; ++c) set_live(acc_regs[c], v.v[c]);
}

// ---------------------------------------------------------------------------------------------
// Ops 1 and 3: lines.

void KvxEngine::op_line() {
  const uint32_t ctrl = static_cast<uint32_t>(cell(reg::kControl));
  const unsigned op = ctrl & 0xF;
  Pipe p = make_pipe(ctrl, op, cells_, zbase_, rgb565_, config_.z_tags,
                     static_cast<uint32_t>(cell(reg::kDepthControl)));
  if (p.z && !z_placed_) {
    ++diag_.noZ;
    p.z = false;
    p.tag_lookup = false;
  }
  const unsigned s = p.size;
  const int64_t vram_px = static_cast<int64_t>(vram_.size() / s);
  const uint32_t pt = static_cast<uint32_t>(cell(reg::kCurrentPoint));
  const uint32_t et = static_cast<uint32_t>(cell(reg::kLineEnd));
  const int64_t px = static_cast<int16_t>(pt & 0xFFFF), py = static_cast<int16_t>(pt >> 16);
  const int64_t ex = static_cast<int16_t>(et & 0xFFFF), ey = static_cast<int16_t>(et >> 16);
  const int64_t dx = ex - px, dy = ey - py;
  const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  const bool xmajor = adx >= ady;
  const int64_t dmaj = xmajor ? adx : ady, dmin = xmajor ? ady : adx;
  const int64_t smaj = (xmajor ? dx : dy) < 0 ? -1 : 1;
  const int64_t smin = (xmajor ? dy : dx) < 0 ? -1 : 1;
  const int64_t nsteps = dmaj;

  const int64_t pitch = cell(reg::kPitch), origin = cell(reg::kOrigin);
  const int64_t ctop = cell(reg::kClipTop), cbot = cell(reg::kClipBottom);
  const int64_t cl = cell(reg::kClipLeft), cr = cell(reg::kClipRight);
  const uint32_t style = static_cast<uint32_t>(cell(reg::kPattern0));
  uint32_t idx = static_cast<uint32_t>(cell(reg::kPhase)) & 31;
  const bool styled = p.bit_source && op == 3;
  p.bit_source = styled;

  Acc4 acc, sx, sy;
  const uint32_t acc_regs[4] = {reg::kZ, reg::kR, reg::kG, reg::kB};
  for (int k = 0; k < 4; ++k) {
    acc.v[k] = cell(acc_regs[k]);
    sx.v[k] = cell(acc_regs[k] + 8);
    sy.v[k] = cell(acc_regs[k] + 12);
  }
  Target t{vram_.data(), vram_.size(), config_.z_tags ? tags_.data() : nullptr, &written_range_};
  Pipe pg = p;
  pg.simple = false;  // one position at a time: the general path carries style and stipple
  const SpanFn plot = pick_span(pg);
  const Acc4 zero{};

  uint64_t drawn = 0;
  int64_t last_row = std::numeric_limits<int64_t>::min();
  uint64_t rows = 0;
  bool cut = false;
  auto minor_at = [&](int64_t i) { return dmaj == 0 ? 0 : (2 * i * dmin + dmaj - 1) / (2 * dmaj); };
  auto x_at = [&](int64_t i, int64_t minor) { return xmajor ? px + smaj * i : px + smin * minor; };
  auto y_at = [&](int64_t i, int64_t minor) { return xmajor ? py + smin * minor : py + smaj * i; };

  // The points inside the clip are one run: x and the row address each move one way along the line.
  // Points before and after the run change only the accumulators and the style index.
  int64_t in_first = 0, in_last = nsteps;
  {
    // First point at or past which pred holds, for a pred false then true along the line.
    auto first_true = [&](auto&& pred) {
      int64_t lo = 0, hi = nsteps + 1;
      while (lo < hi) {
        const int64_t mid = lo + (hi - lo) / 2;
        if (pred(mid)) hi = mid;
        else lo = mid + 1;
      }
      return lo;
    };
    // Keeps the run of points whose value f lies in [lo, hi], f moving one way (sign `dir`).
    auto keep = [&](auto&& f, int64_t dir, int64_t lo, int64_t hi) {
      const int64_t a = dir >= 0 ? first_true([&](int64_t i) { return f(i) >= lo; })
                                 : first_true([&](int64_t i) { return f(i) <= hi; });
      const int64_t b = dir >= 0 ? first_true([&](int64_t i) { return f(i) > hi; })
                                 : first_true([&](int64_t i) { return f(i) < lo; });
      in_first = std::max(in_first, a);
      in_last = std::min(in_last, b - 1);
    };
    const int64_t xdir = xmajor ? smaj : smin, ydir = (xmajor ? smin : smaj) * (pitch < 0 ? -1 : 1);
    keep([&](int64_t i) { return x_at(i, minor_at(i)); }, xdir, cl, cr);
    keep([&](int64_t i) { return origin + y_at(i, minor_at(i)) * pitch; }, ydir, ctop, cbot);
  }
  // Steps of points [b, e] (all outside the clip) at once: each point past the first moves the
  // accumulators by the diagonal step where the minor coordinate moves, else by the axial one.
  int64_t prev_minor = 0;
  auto pass_outside = [&](int64_t b, int64_t e) {
    if (b > e) return;
    const int64_t j0 = std::max<int64_t>(b, 1);
    const int64_t steps = e - j0 + 1;
    if (steps > 0) {
      // Far from the limits no step saturates (a line has at most 2^16 steps of 32-bit registers).
      constexpr int64_t kFar = kAccLimit - (int64_t{1} << 50);
      const bool far =
          std::all_of(acc.v.begin(), acc.v.end(), [](int64_t a) { return a > -kFar && a < kFar; });
      if (far) {
        const int64_t diag = minor_at(e) - minor_at(j0 - 1);
        for (int k = 0; k < 4; ++k) acc.v[k] += diag * sy.v[k] + (steps - diag) * sx.v[k];
      } else {
        for (int64_t j = j0; j <= e; ++j) {
          const Acc4& st = minor_at(j) != minor_at(j - 1) ? sy : sx;
          for (int k = 0; k < 4; ++k) acc.v[k] = std::clamp(acc.v[k] + st.v[k], -kAccLimit, kAccLimit);
        }
      }
    }
    const int64_t styled_points = e - b + 1 - (b == 0 && !line_armed_ ? 1 : 0);
    idx = static_cast<uint32_t>((static_cast<int64_t>(idx) - styled_points) & 31);
    prev_minor = minor_at(e);
  };
  pass_outside(0, std::min(nsteps, in_first - 1));
  for (int64_t i = in_first; i <= in_last; ++i) {
    const int64_t minor = minor_at(i);
    if (i > 0) {
      const Acc4& st = minor != prev_minor ? sy : sx;
      for (int k = 0; k < 4; ++k) acc.v[k] = std::clamp(acc.v[k] + st.v[k], -kAccLimit, kAccLimit);
    }
    prev_minor = minor;
    if (i == 0 && !line_armed_) continue;
    const int64_t x = x_at(i, minor);
    const int64_t y = y_at(i, minor);
    const int64_t arow = origin + y * pitch;
    const uint32_t bit = (style >> idx) & 1u;
    idx = (idx + 31) & 31;
    if (x < cl || x > cr || arow < ctop || arow > cbot) continue;
    const int64_t a = arow + x;
    if (a < 0 || a >= vram_px) {
      cut = true;
      continue;
    }
    if (p.z) {
      const i128 za = static_cast<i128>(zbase_) + 2 * (static_cast<i128>(a) - p.zbias);
      if (za < 0 || za + 2 > static_cast<i128>(vram_.size())) {
        cut = true;
        continue;
      }
      written_range_.add(static_cast<uint64_t>(za), static_cast<uint64_t>(za) + 2);
    }
    if (y != last_row) {
      ++rows;
      last_row = y;
    }
    ++drawn;
    const uint8_t stip = p.stipple ? stipple_row(p.stipple, y) : 0xFF;
    plot(pg, t, x, a, 1, acc, zero, bit ? 0xFF : 0x00, 0, stip);
    written_range_.add(static_cast<uint64_t>(a) * s, static_cast<uint64_t>(a + 1) * s);
  }
  pass_outside(std::max(in_first, in_last + 1), nsteps);
  if (cut) ++diag_.vram;
  cycles_ += 16 + 2 * rows + drawn;
  line_armed_ = false;
  cells_[(reg::kCurrentPoint - reg::kControl) >> 2] = static_cast<int32_t>(et);
  const int64_t ph = cell(reg::kPhase);
  cells_[(reg::kPhase - reg::kControl) >> 2] = static_cast<int32_t>((static_cast<uint32_t>(ph) & ~31u) | idx);
  for (int c = 0; c < 4; ++c) set_live(acc_regs[c], acc.v[c]);
}

// ---------------------------------------------------------------------------------------------
// Op 8: screen copy.

void KvxEngine::op_copy() {
  const uint32_t ctrl = static_cast<uint32_t>(cell(reg::kControl));
  const unsigned code = static_cast<uint32_t>(cell(reg::kAccess)) & 3;
  const unsigned s = code == 0 ? 1 : code == 1 ? 2 : 4;
  const int64_t vram_px = static_cast<int64_t>(vram_.size() / s);
  const uint64_t n = static_cast<uint64_t>(cell(reg::kRows));
  const uint32_t dirs = static_cast<uint32_t>(cell(reg::kDirection));
  const bool rtl = dirs & 1;
  const int64_t ystep = (dirs & 4) ? -1 : 1;
  const int64_t y0 = cell(reg::kRow);
  const int64_t L = cell(reg::kLeftX), R = cell(reg::kRightX);
  const int64_t pitch = cell(reg::kPitch), origin = cell(reg::kOrigin);
  const int64_t ctop = cell(reg::kClipTop), cbot = cell(reg::kClipBottom);
  const int64_t cl = cell(reg::kClipLeft), cr = cell(reg::kClipRight);
  const int64_t row_step = cell(reg::kRightInc);
  int64_t src = cell(reg::kSourceStart), src_end = cell(reg::kLeftDy);
  const unsigned rop_code = (ctrl >> 16) & 0xF;
  const uint32_t mask = static_cast<uint32_t>(cell(reg::kWriteMask));
  const uint32_t fg = static_cast<uint32_t>(cell(reg::kForeground));
  const uint32_t bg = static_cast<uint32_t>(cell(reg::kBackground));
  const bool planes = (ctrl >> 25) & 1;
  const bool transparent = (ctrl >> 30) & 1;
  const unsigned shift = (static_cast<uint32_t>(cell(reg::kPhase)) >> 16) & 0x3F;
  const unsigned bits = 8 * s;
  const unsigned rot = shift % bits;
  const uint32_t pix_mask = bits == 32 ? ~0u : ((1u << bits) - 1);
  const bool plain = !planes && rot == 0 && rop_code == 0xC && mask == ~0u;

  // Destination rows inside the clip (the source still advances over the others).
  const i128 a0 = static_cast<i128>(origin) + static_cast<i128>(y0) * pitch;
  const RowRange rr = rows_inside(a0, static_cast<i128>(ystep) * pitch, n, ctop, cbot);
  // Columns j (0 = first traversed) whose destination x lies in the clip.
  const int64_t width = R - L + 1;
  uint64_t positions = 0, rows_drawn = 0;
  bool cut = false;
  i128 done = 0;
  if (rr.lo <= rr.hi && width > 0) {
    src = sat(static_cast<i128>(src) + rr.lo * row_step, kAccLimit);
    src_end = sat(static_cast<i128>(src_end) + rr.lo * row_step, kAccLimit);
    done = rr.lo;
    const int64_t cxa = std::max(L, cl), cxb = std::min(R, cr);
    const uint64_t budget = op_budget(s);
    for (i128 i = rr.lo; i <= rr.hi && cxa <= cxb; ++i) {
      if (positions + rows_drawn > budget) {
        ++diag_.opCut;
        break;
      }
      const int64_t arow = static_cast<int64_t>(a0 + i * ystep * pitch);
      ++rows_drawn;
      const int64_t xa = std::max(cxa, -arow), xb = std::min(cxb, vram_px - 1 - arow);
      if (xa != cxa || xb != cxb) cut = true;
      const int64_t jfirst = rtl ? R - xb : xa - L;
      const int64_t jlast = rtl ? R - xa : xb - L;
      // A plain copy of a row whose source lies in memory apart from its destination gives the same
      // bytes whichever way it is walked: move the row at once.
      if (plain && jfirst <= jlast) {
        const int64_t count = jlast - jfirst + 1;
        const int64_t s0 = rtl ? src - jlast : src + jfirst, d0 = arow + (rtl ? R - jlast : L + jfirst);
        if (s0 >= 0 && s0 + count <= vram_px && (s0 + count <= d0 || d0 + count <= s0)) {
          std::memcpy(vram_.data() + static_cast<uint64_t>(d0) * s, vram_.data() + static_cast<uint64_t>(s0) * s,
                      static_cast<size_t>(count) * s);
          written_range_.add(static_cast<uint64_t>(d0) * s, static_cast<uint64_t>(d0 + count) * s);
          copy_range_.add(static_cast<uint64_t>(d0) * s, static_cast<uint64_t>(d0 + count) * s);
          positions += static_cast<uint64_t>(count);
          src = sat(static_cast<i128>(src) + row_step, kAccLimit);
          src_end = sat(static_cast<i128>(src_end) + row_step, kAccLimit);
          done = i + 1;
          continue;
        }
      }
      for (int64_t j = jfirst; j <= jlast; ++j) {
        const int64_t x = rtl ? R - j : L + j;
        const int64_t sa = rtl ? src - j : src + j;
        const int64_t da = arow + x;
        ++positions;
        uint32_t sp = 0;
        if (sa >= 0 && sa < vram_px) {
          sp = load_any(vram_.data() + static_cast<uint64_t>(sa) * s, s);
        } else {
          cut = true;
        }
        uint32_t in;
        if (planes) {
          if (shift < bits && ((sp >> shift) & 1u)) {
            in = lane(fg, s, da);
          } else {
            if (transparent) continue;
            in = lane(bg, s, da);
          }
        } else {
          in = rot == 0 ? sp : ((sp >> rot) | (sp << (bits - rot))) & pix_mask;
        }
        uint8_t* dp = vram_.data() + static_cast<uint64_t>(da) * s;
        const uint32_t d = load_any(dp, s);
        const uint32_t m = lane(mask, s, da);
        store_any(dp, s, ((d & ~m) | (rop(rop_code, in, d) & m)) & pix_mask);
        written_range_.add(static_cast<uint64_t>(da) * s, static_cast<uint64_t>(da + 1) * s);
        copy_range_.add(static_cast<uint64_t>(da) * s, static_cast<uint64_t>(da + 1) * s);
      }
      src = sat(static_cast<i128>(src) + row_step, kAccLimit);
      src_end = sat(static_cast<i128>(src_end) + row_step, kAccLimit);
      done = i + 1;
    }
  }
  const i128 rest = static_cast<i128>(n) - done;
  if (rest > 0) {
    src = sat(static_cast<i128>(src) + rest * row_step, kAccLimit);
    src_end = sat(static_cast<i128>(src_end) + rest * row_step, kAccLimit);
  }
  if (cut) ++diag_.vram;
  cycles_ += 16 + 2 * rows_drawn + positions;
  set_live(reg::kSourceStart, src);
  set_live(reg::kLeftDy, src_end);
  set_live(reg::kRow, sat(static_cast<i128>(y0) + static_cast<i128>(n) * ystep, kCoordLimit));
}

// ---------------------------------------------------------------------------------------------
// Op 9: host -> screen.

void KvxEngine::op_load_start() {
  const uint32_t ctrl = static_cast<uint32_t>(cell(reg::kControl));
  const unsigned code = static_cast<uint32_t>(cell(reg::kAccess)) & 3;
  Load l;
  l.mono = (ctrl >> 27) & 1;
  l.rgb = !l.mono && ((ctrl >> 25) & 1);
  l.one_line = l.mono && ((ctrl >> 7) & 1);
  l.ppd = l.mono ? 32 : l.rgb ? 1 : (code == 0 ? 4 : code == 1 ? 2 : 1);
  l.first_row = l.row = cell(reg::kRow);
  l.rows = static_cast<uint64_t>(cell(reg::kRows));
  l.left = cell(reg::kLeftX);
  l.right = cell(reg::kRightX);
  const int64_t skip = l.mono ? (static_cast<uint32_t>(cell(reg::kPhase)) >> 16) & 0x3F : 0;
  l.first_index = cell(reg::kSourceStart) + skip;
  const int64_t end = cell(reg::kLeftDy);
  l.dwords_per_row = end + 1 <= 0 ? 0 : static_cast<uint64_t>((end + 1 + l.ppd - 1) / l.ppd);
  l.dword = 0;
  if (l.rows == 0 || l.dwords_per_row == 0 || l.right < l.left) {
    cycles_ += 16;
    return;  // nothing to receive
  }
  l.active = true;
  load_ = l;
  cycles_ += 16;
}

void KvxEngine::load_data(uint32_t dword) {
  if (!load_.active) {
    ++diag_.excessLoad;
    return;
  }
  Load& l = load_;
  const uint32_t ctrl = static_cast<uint32_t>(cell(reg::kControl));
  const unsigned code = static_cast<uint32_t>(cell(reg::kAccess)) & 3;
  const unsigned s = code == 0 ? 1 : code == 1 ? 2 : 4;
  const int64_t vram_px = static_cast<int64_t>(vram_.size() / s);
  const int64_t pitch = cell(reg::kPitch), origin = cell(reg::kOrigin);
  const int64_t ctop = cell(reg::kClipTop), cbot = cell(reg::kClipBottom);
  const int64_t cl = cell(reg::kClipLeft), cr = cell(reg::kClipRight);
  const unsigned rop_code = (ctrl >> 16) & 0xF;
  const uint32_t mask = static_cast<uint32_t>(cell(reg::kWriteMask));
  const uint32_t fg = static_cast<uint32_t>(cell(reg::kForeground));
  const uint32_t bg = static_cast<uint32_t>(cell(reg::kBackground));
  const bool transparent = (ctrl >> 30) & 1;
  const uint32_t acc = static_cast<uint32_t>(cell(reg::kAccess));
  const RgbFormat fmt = rgb_format(code, (acc >> 2) & 3, rgb565_);
  const int64_t width = l.right - l.left + 1;
  const uint32_t pix_mask = s == 4 ? ~0u : ((1u << (8 * s)) - 1);

  uint64_t drawn = 0;
  bool cut = false;
  for (int64_t k = 0; k < l.ppd; ++k) {
    const int64_t rel = static_cast<int64_t>(l.dword) * l.ppd + k - l.first_index;
    if (rel < 0) continue;
    int64_t y, x;
    if (l.one_line) {
      const int64_t r = rel / width;
      if (static_cast<uint64_t>(r) >= l.rows) continue;
      y = l.row + r;
      x = l.left + rel % width;
    } else {
      if (rel >= width) continue;
      y = l.row;
      x = l.left + rel;
    }
    const i128 arow = static_cast<i128>(origin) + static_cast<i128>(y) * pitch;
    if (x < cl || x > cr || arow < ctop || arow > cbot) continue;
    const i128 da = arow + x;
    if (da < 0 || da >= vram_px) {
      cut = true;
      continue;
    }
    const int64_t a = static_cast<int64_t>(da);
    uint32_t in;
    if (l.mono) {
      const unsigned bitpos = 8 * static_cast<unsigned>(k >> 3) + 7 - static_cast<unsigned>(k & 7);
      if ((dword >> bitpos) & 1u) {
        in = lane(fg, s, a);
      } else {
        if (transparent) continue;
        in = lane(bg, s, a);
      }
    } else if (l.rgb) {
      in = fmt.convert((dword >> 16) & 0xFF, (dword >> 8) & 0xFF, dword & 0xFF) & pix_mask;
    } else {
      in = s == 4 ? dword : (dword >> (8 * s * static_cast<unsigned>(k))) & pix_mask;
    }
    uint8_t* dp = vram_.data() + static_cast<uint64_t>(a) * s;
    const uint32_t d = load_any(dp, s);
    const uint32_t m = lane(mask, s, a);
    store_any(dp, s, ((d & ~m) | (rop(rop_code, in, d) & m)) & pix_mask);
    written_range_.add(static_cast<uint64_t>(a) * s, static_cast<uint64_t>(a + 1) * s);
    ++drawn;
  }
  if (cut) ++diag_.vram;
  cycles_ += drawn;

  if (++l.dword == l.dwords_per_row) {
    cycles_ += 2;
    l.dword = 0;
    if (l.one_line || --l.rows == 0) {
      l.active = false;
    } else {
      ++l.row;
    }
  }
  if (!l.active) {
    const i128 total = l.one_line ? static_cast<i128>(l.rows) : l.row - l.first_row + 1;
    set_live(reg::kRow, sat(l.first_row + total, kCoordLimit));
  }
}

// ---------------------------------------------------------------------------------------------
// Op A: screen -> host.

void KvxEngine::op_read() {
  read_started_ = true;
  const unsigned code = static_cast<uint32_t>(cell(reg::kAccess)) & 3;
  const unsigned s = code == 0 ? 1 : code == 1 ? 2 : 4;
  const unsigned ppd = 4 / s;
  const int64_t vram_px = static_cast<int64_t>(vram_.size() / s);
  const uint64_t n = static_cast<uint64_t>(cell(reg::kRows));
  const int64_t count = cell(reg::kRightX) - cell(reg::kLeftX) + 1;
  const int64_t row_step = cell(reg::kRightInc);
  int64_t src = cell(reg::kSourceStart), src_end = cell(reg::kLeftDy);
  // The queue holds at most a whole VRAM's worth of dwords (or 64 Ki).
  const uint64_t cap = std::max<uint64_t>(vram_.size() / 4, 65536);
  const uint64_t per_row = count > 0 ? (static_cast<uint64_t>(count) + ppd - 1) / ppd : 0;
  bool cut = false;
  uint64_t r = 0;
  for (; r < n && per_row > 0; ++r) {
    if (read_fifo_.size() + per_row > cap) {
      ++diag_.fifoOverflow;
      break;
    }
    for (uint64_t d = 0; d < per_row; ++d) {
      uint32_t word = 0;
      for (unsigned k = 0; k < ppd; ++k) {
        const uint64_t i = d * ppd + k;
        if (i >= static_cast<uint64_t>(count)) break;
        const int64_t a = src + static_cast<int64_t>(i);
        uint32_t v = 0;
        if (a >= 0 && a < vram_px) {
          v = load_any(vram_.data() + static_cast<uint64_t>(a) * s, s);
        } else {
          cut = true;
        }
        word |= s == 4 ? v : v << (8 * s * k);
      }
      read_fifo_.push_back(word);
    }
    src = sat(static_cast<i128>(src) + row_step, kAccLimit);
    src_end = sat(static_cast<i128>(src_end) + row_step, kAccLimit);
  }
  if (r < n) {
    const i128 rest = static_cast<i128>(n - r);
    src = sat(static_cast<i128>(src) + rest * row_step, kAccLimit);
    src_end = sat(static_cast<i128>(src_end) + rest * row_step, kAccLimit);
  }
  if (cut) ++diag_.vram;
  set_live(reg::kSourceStart, src);
  set_live(reg::kLeftDy, src_end);
}

}  // namespace pc::kvx
