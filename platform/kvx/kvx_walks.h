// The walks of the drawing ops: trapezoid edges stepped row by row (exactly, or in closed form over skipped
// rows), the rows of a walk that lie inside the clip, and the Gouraud trapezoid's fast walk.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/kvx/kvx_engine_common.h"
#include "platform/kvx/kvx_simd.h"

namespace pc::kvx::detail {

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
  // 2^32 + 1, and err stays below 2^39. (Tested as x, err in [-2^37, 2^37) and dy, inc in [-2^31, 2^31),
  // which is all a register holds: a value v is in [-2^(k-1), 2^(k-1)) when v + 2^(k-1) is below 2^k, so
  // one test covers the lot.)
  bool steps_inside_limits() const {
    constexpr uint64_t kNear = uint64_t{1} << 37, kReg = uint64_t{1} << 31;
    auto u = [](int64_t v) { return static_cast<uint64_t>(v); };
    return (((u(x) + kNear) | (u(err) + kNear)) >> 38 | ((u(dy) + kReg) | (u(inc) + kReg)) >> 32) == 0;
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
    // One test for all four (as unsigned: dy in [1, 2^32), -inc in [0, 2^32)): edges come in either kind
    // at random, so separate branches would be mispredicted.
    if ((static_cast<uint64_t>(ed.dy) - 1 >= static_cast<uint64_t>(kReg - 1)) |
        (0 - static_cast<uint64_t>(ed.inc) >= static_cast<uint64_t>(kReg)))
      return;
    // Edges of less than two pixels a row need no division, nor a branch to tell their 0 from 1.
    const int64_t m = -ed.inc;
    const int64_t q = m < 2 * ed.dy ? static_cast<int64_t>(m >= ed.dy) : m / ed.dy;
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
      return;
    }
    // Without a branch: which of the two moves a row takes is as good as random on a steep edge. `take` is
    // all ones for the q + 1 move (one more pixel, dir, and dy back on the error term).
    const int64_t take = -static_cast<int64_t>(e < moves.r);
    edge.x += moves.dq + (take & edge.dir);
    e += (take & edge.dy) - moves.r;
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
inline RowRange rows_inside(i128 a0, i128 pitch, uint64_t n, i128 amin, i128 amax) {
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

#if defined(__x86_64__) || defined(__i386__)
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


// A Gouraud16Chunk walks `rows` (1..kChunkRows) rows from `arow` (row y), or returns false having changed
// nothing.
// The fast walk for depth or none, and the op's 16-bit layout, with the widest kernels the engine uses.
Gouraud16Chunk pick_gouraud16(bool z, bool half, bool rgb565);

// What it drew: the positions, and the engine addresses [lo_a, hi_a) of the cells written (none when
// lo_a >= hi_a).
struct Gouraud16Drawn {
  uint64_t positions;
  int64_t lo_a, hi_a;
};
// A Gouraud16Op takes the common small op whole, straight from the engine's register cells (a fill of at
// most kChunkRows rows inside the clip rows, both edges of the q or q + 1 kind, the box of the rows and
// columns inside the memory and the lanes): it draws, moves the live cells on as the chunk's walk would,
// and returns true; for any other op it returns false having changed nothing.
Gouraud16Op pick_gouraud16_op(bool z, bool half, bool rgb565);
#endif

}  // namespace pc::kvx::detail
