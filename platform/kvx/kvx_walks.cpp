// The Gouraud trapezoid's fast walk.
#include "platform/kvx/kvx_walks.h"

#include "platform/kvx/kvx_engine.h"

namespace pc::kvx::detail {

// The Gouraud trapezoid's fast walk: 16-bit pixels, shaded, raster op copy, full write mask, no pattern or
// tags, with or without depth and stipple. The rows go in chunks of up to kChunkRows. A check on what the
// chunk touches shows that no row is cut by VRAM or the op's budget, that no accumulator saturates and
// that every drawn value fits 32 bits; then the spans are drawn, every pixel exactly what the general walk
// computes. Where the edges' moves bound the chunk's columns at once (the common case) one pass steps the
// edges and draws; else a first pass steps the edges and notes each row's span for the check, and a
// second draws. A chunk that fails the check is left untouched for the general walk.

#if defined(__x86_64__) || defined(__i386__)
namespace {

// One copy of the walk per width of span kernel (128-bit and 256-bit lanes), each compiled for its kernels.
namespace sse41 {
using ChunkLanes = Lanes;
using ShortLanes = Lanes;
constexpr int64_t kGroupBytes = 16;
#define KVX_CHUNK_TARGET "sse4.1"
#define KVX_CHUNK_WIDE 0
#include "platform/kvx/kvx_walks_chunk.inc"
#undef KVX_CHUNK_TARGET
#undef KVX_CHUNK_WIDE
}  // namespace sse41

namespace avx2 {
using ChunkLanes = Lanes256;
using ShortLanes = Lanes8;
constexpr int64_t kGroupBytes = 32;
#define KVX_CHUNK_TARGET "avx2"
#define KVX_CHUNK_WIDE 1
#include "platform/kvx/kvx_walks_chunk.inc"
#undef KVX_CHUNK_TARGET
#undef KVX_CHUNK_WIDE
}  // namespace avx2

template <bool Z, Rgb16 F>
Gouraud16Chunk pick_chunk(bool wide) {
  return wide ? &avx2::gouraud16_chunk<Z, F> : &sse41::gouraud16_chunk<Z, F>;
}

template <bool Z, Rgb16 F>
Gouraud16Op pick_op(bool wide) {
  return wide ? &avx2::gouraud16_op<Z, F> : &sse41::gouraud16_op<Z, F>;
}

}  // namespace

Gouraud16Chunk pick_gouraud16(bool z, bool half, bool rgb565) {
  const bool wide = simd_level() >= Simd::Avx2;
  if (half) return z ? pick_chunk<true, kHalf332>(wide) : pick_chunk<false, kHalf332>(wide);
  if (rgb565) return z ? pick_chunk<true, kRgb565>(wide) : pick_chunk<false, kRgb565>(wide);
  return z ? pick_chunk<true, kRgb555>(wide) : pick_chunk<false, kRgb555>(wide);
}

Gouraud16Op pick_gouraud16_op(bool z, bool half, bool rgb565) {
  const bool wide = simd_level() >= Simd::Avx2;
  if (half) return z ? pick_op<true, kHalf332>(wide) : pick_op<false, kHalf332>(wide);
  if (rgb565) return z ? pick_op<true, kRgb565>(wide) : pick_op<false, kRgb565>(wide);
  return z ? pick_op<true, kRgb555>(wide) : pick_op<false, kRgb555>(wide);
}
#endif

}  // namespace pc::kvx::detail
