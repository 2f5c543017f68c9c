// The span kernels: one row's positions of a drawing op, written pixel by pixel under the op's raster
// op, mask, pattern, stipple, depth and fast-Z tags, and chosen once per op.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/kvx/kvx_engine_common.h"

namespace pc::kvx::detail {

// Draws positions x0..x0+count-1 of one row. `a0` is the engine address of x0, `acc` the
// accumulators at x0. The caller has cut the span to VRAM (colour and, with Z, depth cells).
// `src_bits`: bit 7-((x + src_off)&7) is the pattern/style bit of x; `stip`: stipple columns.
using SpanFn = void (*)(const Pipe&, Target&, int64_t, int64_t, int64_t, const Acc4&, const Acc4&, uint8_t,
                        int64_t, uint8_t);

// The kernel for the op's pixel size and features.
SpanFn pick_span(const Pipe& p);

// The foreground copied into `bytes` bytes of VRAM from byte address `first`: byte b takes byte b & 3 of
// `word` at any pixel size (each pixel its lane by address), so the bytes are the word repeated from the
// first 4-byte boundary.
inline void fill_word(uint8_t* vram, uint64_t first, uint64_t bytes, uint32_t word) {
  uint8_t* px = vram + first;
  if (word == (word & 0xFFu) * 0x01010101u) {
    // One byte throughout (a depth clear to far, a clear to black): the memory's own fill.
    std::memset(px, static_cast<int>(word & 0xFFu), bytes);
    return;
  }
  // The word turned so that its byte for `first` comes first.
  const unsigned turn = 8 * static_cast<unsigned>(first & 3);
  const uint32_t w = turn == 0 ? word : (word >> turn) | (word << (32 - turn));
  const uint64_t word8 = uint64_t{w} | uint64_t{w} << 32;
  uint64_t i = 0;
  for (; i + 8 <= bytes; i += 8) std::memcpy(px + i, &word8, 8);
  for (; i < bytes; ++i) px[i] = static_cast<uint8_t>(w >> (8 * (i & 3)));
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

}  // namespace pc::kvx::detail
