// The span kernels of the drawing ops: the general kernel, compiled per pixel size and feature set, and
// the shaded copy span in 32-bit lanes (with its SIMD form for 16-bit pixels with depth).
#include "platform/kvx/kvx_spans.h"

#include <limits>

#include "platform/kvx/kvx_simd.h"

namespace pc::kvx::detail {
namespace {

// Per-pixel span kernel: the template flags pick plain fill, depth test, Gouraud shading and the
// general path (stipple, bit source, raster op, write mask, fast-clear tags); `acc` holds depth in
// v[0] and red, green, blue in v[1..3], all stepped by `step` per pixel.
template <unsigned S, bool Z, bool Shaded, bool General>
void draw_span(const Pipe& p, Target& t, int64_t x0, int64_t a0, int64_t count, const Acc4& start,
               const Acc4& step, uint8_t src_bits, int64_t src_off, uint8_t stip) {
  // With no depth, shading or general features the span is a solid fill of `p.fg` over count*S
  // bytes from byte a0*S.
  if constexpr (!Z && !Shaded && !General) {
    fill_word(t.vram, static_cast<uint64_t>(a0) * S, static_cast<uint64_t>(count) * S, p.fg);
    (void)x0, (void)start, (void)step, (void)src_bits, (void)src_off, (void)stip;
    return;
  }
  Acc4 acc = start;
  uint8_t* px = t.vram + static_cast<uint64_t>(a0) * S;
  uint8_t* zc = nullptr;
  // Depth cells are two bytes per position, counted from `p.zbias` and placed at `p.zbase` in the
  // same memory.
  if constexpr (Z) zc = t.vram + p.zbase + 2 * static_cast<uint64_t>(a0 - p.zbias);
  for (int64_t i = 0; i < count; ++i, px += S) {
    const int64_t x = x0 + i;
    const int64_t a = a0 + i;
    // The do/while(false) lets `break` skip a pixel's writes while still reaching the accumulator
    // step below.
    do {
      uint32_t src;
      if constexpr (General) {
        // The stipple bit for x mod 8 decides; for example stip = 0b101 and x = 9 read bit 1,
        // which is clear, so the pixel is skipped.
        if (p.stipple != 0 && !((stip >> (x & 7)) & 1u)) break;
      }
      if constexpr (Shaded) {
        src = p.fmt.convert(static_cast<uint32_t>(clamp_channel(acc.v[1], 255)),
                            static_cast<uint32_t>(clamp_channel(acc.v[2], 255)),
                            static_cast<uint32_t>(clamp_channel(acc.v[3], 255)));
        src = lane(src, S, 0);
      } else if constexpr (General) {
        // Source bits are read most significant first: x + src_off = 3 reads bit 4. A clear bit
        // draws the background colour, or nothing when transparent.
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
            // A tagged (fast-cleared) block has no valid cells in memory, so its stored depth is
            // taken as `p.clear_depth`.
            tagged = p.tag_lookup && tag_test(t, a);
          }
          if (tagged) {
            stored = p.clear_depth;
          } else {
            std::memcpy(&stored, zc + 2 * i, 2);
          }
          // With z_eq the pixel passes when z <= stored, otherwise only when z < stored.
          if (p.z_eq ? z > stored : z >= stored) break;
        }
        if constexpr (General) {
          const uint32_t d = load_px<S>(px);
          const uint32_t m = lane(p.mask, S, a);
          // Only the bits set in the write mask take the raster op's result; the rest keep the
          // destination.
          store_px<S>(px, (d & ~m) | (rop(p.rop, src, d) & m));
        } else {
          store_px<S>(px, src);
        }
        if constexpr (Z) {
          if constexpr (General) {
            if (tagged) {
              // First Z write into a fast-cleared block: materialise the block's 16 cells.
              const int64_t first = a & ~int64_t{15};
              // The 16 cells of the aligned block, e.g. a = 37 gives cells 32 to 47; addresses are
              // computed in 128 bits and written only inside the target, and each write is
              // recorded before the tag is cleared, so the store below overwrites this pixel's
              // cell last.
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
    // Skipped pixels are stepped too, so position i always sees start + i*step.
    if constexpr (Shaded || Z) {
      for (int k = 0; k < 4; ++k) acc.v[k] += step.v[k];
    }
  }
}

// Shaded spans that copy whole pixels (raster op copy, full write mask, no stipple, pattern or tags),
// the common case of every Gouraud triangle. When every accumulator value of the span fits in 32 bits
// (checked once per span) the values are stepped in 32-bit lanes, which gives exactly the 64-bit
// results; otherwise the span goes to the exact general path.
bool fits_int32(int64_t v0, int64_t step, int64_t count) {
  constexpr int64_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  if (step < lo || step > hi || v0 < lo || v0 > hi) return false;
  int64_t end;
  // The values are linear, so both ends in range means all are: v0 = 2^31 - 10 with step 3 fits
  // for count 4 (end v0 + 9) but not for count 5 (v0 + 12).
  if (__builtin_mul_overflow(step, count - 1, &end) || __builtin_add_overflow(end, v0, &end)) return false;
  return end >= lo && end <= hi;
}

bool span_fits(const Acc4& acc, const Acc4& step, int64_t count, bool z) {
  // Depth is checked only when the span uses it.
  for (int k = z ? 0 : 1; k < 4; ++k)
    if (!fits_int32(acc.v[k], step.v[k], count)) return false;
  return true;
}

template <unsigned S, bool Z>
void draw_shaded_copy_span(const Pipe& p, Target& t, int64_t x0, int64_t a0, int64_t count, const Acc4& acc,
                           const Acc4& step, uint8_t src_bits, int64_t src_off, uint8_t stip) {
  if (!span_fits(acc, step, count, Z)) {
    // Out of range, the exact 64-bit kernel draws it, shaded but not general.
    draw_span<S, Z, true, false>(p, t, x0, a0, count, acc, step, src_bits, src_off, stip);
    return;
  }
  // The last field masks S bytes of a pixel; S == 4 needs ~0u since a 32-bit shift by 32 is
  // undefined.
  const ShadedPixel f{p.fmt.rcut, p.fmt.rpos, p.fmt.gcut, p.fmt.gpos, p.fmt.bcut, p.fmt.bpos, p.fmt.rep,
                      S == 4 ? ~0u : (1u << (8 * S)) - 1};
  uint8_t* px = t.vram + static_cast<uint64_t>(a0) * S;
  uint8_t* zc = nullptr;
  if constexpr (Z) zc = t.vram + p.zbase + 2 * static_cast<uint64_t>(a0 - p.zbias);
  auto i32 = [](int64_t v) { return static_cast<int32_t>(v); };
  if constexpr (S == 2 && Z) {
    // The SIMD kernel takes only 16-bit pixels with depth, four or more positions, at SSE4.1 level
    // or above.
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
  // Bits: depth 4, shaded 2, general 1; shaded without general is the copy kernel (keys 2 and 6),
  // and key 7 is the default.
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

}  // namespace

SpanFn pick_span(const Pipe& p) {
  const bool general = !p.simple;
  // Any size other than 1 or 2 gets the 4-byte kernels.
  switch (p.size) {
    case 1: return pick_span_sized<1>(p.z, p.shaded, general);
    case 2: return pick_span_sized<2>(p.z, p.shaded, general);
    default: return pick_span_sized<4>(p.z, p.shaded, general);
  }
}

}  // namespace pc::kvx::detail
