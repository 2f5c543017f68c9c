// The drawing engine's ops, decoded from the register file: trapezoid fill (op 4), lines (ops 1, 3),
// screen copies (op 8), host->screen loads (op 9) and screen->host reads (op A).
#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/kvx/kvx_engine.h"
#include "platform/kvx/kvx_engine_common.h"
#include "platform/kvx/kvx_simd.h"
#include "platform/kvx/kvx_spans.h"
#include "platform/kvx/kvx_walks.h"

namespace pc::kvx {

using namespace detail;

// Positions plus rows one op may walk: an op whose rows do not overlap draws at most every pixel the
// memory holds once, on at most as many rows. Only a nonsense register set (pitch 0 or rows overlapping,
// billions of rows) gets past it; the rest of such an op is skipped in closed form and the cut counted.
uint64_t KvxEngine::op_budget(unsigned size) const { return 2 * (vram_.size() / size) + 2; }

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

// The control bits the Gouraud fast walk reads: shaded, raster op, stipple, depth and its test.
constexpr uint32_t kGouraudCtrlBits = 0x06FF0020;

// The fast walk's kernel for a configuration (`ctrl_bits`: the control word's kGouraudCtrlBits, `access` the
// access cell's depth and half codes), or none for a configuration it does not take: 16-bit shaded pixels
// through raster op copy and a full write mask, without tags, depth only once the Z buffer is placed.
void KvxEngine::choose_gouraud16(uint32_t ctrl_bits, uint32_t access, uint32_t mask, uint32_t depth_control,
                                 uint8_t level) {
  gouraud_ = GouraudChoice{true, level, ctrl_bits, access, mask, depth_control, nullptr};
#if defined(__x86_64__) || defined(__i386__)
  const bool z = (ctrl_bits >> 25) & 1;
  const uint32_t dc = depth_control;
  if (!((ctrl_bits >> 5) & 1) || (access & 3) != 1 || ((ctrl_bits >> 16) & 0xF) != 0xC || mask != ~0u ||
      (z && !z_placed_) || level < static_cast<uint8_t>(Simd::Sse41))
    return;
  if (config_.z_tags && ((z && (dc & 0x200)) || ((dc & 0x1F0) && ((dc & 0xF) == 0xF || !(dc & 0x200))))) return;
  gouraud_.chunk = pick_gouraud16(z, ((access >> 2) & 3) != 0, rgb565_);
  gouraud_.op = pick_gouraud16_op(z, ((access >> 2) & 3) != 0, rgb565_);
  // 16-bit pixels put the depth cell of address a at zbase + 2a (the choice is made again when it moves).
  const int64_t zbase = static_cast<int64_t>(zbase_);
  gouraud_.mem = Gouraud16Mem{vram_.data(),
                              static_cast<int64_t>(vram_.size() >> 1),
                              zbase,
                              -(zbase >> 1),
                              (static_cast<int64_t>(vram_.size()) - 2 - zbase) >> 1,
                              op_budget(2)};
#endif
}

// The 16-bit cells [lo_a, hi_a) of a Gouraud fill written, and their depth cells with depth (none when
// lo_a >= hi_a). The depth cells lie zbase_ bytes above the pixels, so the range that holds both runs from
// the first pixel to the last depth cell.
inline void KvxEngine::add_written16(bool z, int64_t lo_a, int64_t hi_a) {
  if (lo_a >= hi_a) return;
  const uint64_t end = 2 * static_cast<uint64_t>(hi_a);
  written_range_.add(2 * static_cast<uint64_t>(lo_a), z ? zbase_ + end : end);
}

// A Gouraud fill of 16-bit pixels (raster op copy, full write mask, no tags) of at most one chunk of rows,
// all inside the clip rows: the fast walk without the general set-up, the whole-op walk first (the common
// small op straight from the register cells), else the chunk's walk. False for any other op or where the
// walks decline; then nothing has changed but the pattern reference, which the general fill sets alike.
inline bool KvxEngine::fill_gouraud16(uint32_t ctrl) {
#if defined(__x86_64__) || defined(__i386__)
  // The kernel is chosen again only when what it depends on has changed since.
  const uint32_t ctrl_bits = ctrl & kGouraudCtrlBits;
  const uint32_t access = static_cast<uint32_t>(cell(reg::kAccess)) & 0xF;
  const uint32_t mask = static_cast<uint32_t>(cell(reg::kWriteMask));
  const uint32_t dc = config_.z_tags ? static_cast<uint32_t>(cell(reg::kDepthControl)) : 0;
  const auto level = static_cast<uint8_t>(simd_level());
  if (!gouraud_.made || gouraud_.ctrl != ctrl_bits || gouraud_.access != access || gouraud_.mask != mask ||
      gouraud_.depth_control != dc || gouraud_.level != level)
    choose_gouraud16(ctrl_bits, access, mask, dc, level);
  if (gouraud_.chunk == nullptr) return false;
  const bool z = (ctrl >> 25) & 1;
  if (pattern_ref_pending_) {  // as every fill does
    pattern_ref_x_ = cell(reg::kLeftX);
    pattern_ref_y_ = cell(reg::kRow);
    pattern_ref_pending_ = false;
  }
  Gouraud16Drawn drawn;
  if (gouraud_.op(gouraud_.mem, cells_.data(), drawn)) {
    add_written16(z, drawn.lo_a, drawn.hi_a);
    cycles_ += 16 + 2 * static_cast<uint64_t>(cell(reg::kRows)) + drawn.positions;
    return true;
  }
  return fill_gouraud16_chunk(ctrl);
#else
  (void)ctrl;
  return false;
#endif
}

#if defined(__x86_64__) || defined(__i386__)
// The chunk's walk of an op the whole-op walk declined (kept apart, so that the common op's path sets up
// nothing of it).
__attribute__((noinline)) bool KvxEngine::fill_gouraud16_chunk(uint32_t ctrl) {
  const bool z = (ctrl >> 25) & 1;
  const Gouraud16Mem& mem = gouraud_.mem;
  const uint64_t n = static_cast<uint64_t>(cell(reg::kRows));
  if (n == 0 || n > kChunkRows) return false;
  const int64_t y0 = cell(reg::kRow), pitch = cell(reg::kPitch), origin = cell(reg::kOrigin);
  const int64_t ctop = cell(reg::kClipTop), cbot = cell(reg::kClipBottom);
  const int64_t cl = cell(reg::kClipLeft), cr = cell(reg::kClipRight);
  int64_t a0, a_last;
  if (__builtin_mul_overflow(y0, pitch, &a0) || __builtin_add_overflow(a0, origin, &a0) ||
      __builtin_add_overflow(a0, static_cast<int64_t>(n - 1) * pitch, &a_last))
    return false;
  const int64_t amin = std::max(ctop, -cr), amax = std::min(cbot, mem.vram_px - 1 - cl);
  if (a0 < amin || a0 > amax || a_last < amin || a_last > amax) return false;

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
  const bool z_eq = (ctrl >> 26) & 1;
  const unsigned stipple = (ctrl >> 20) & 0xF;
  const Gouraud16 g{mem.vram, mem.vram_px, mem.zoff, mem.zlo, mem.zhi, cl, cr,
                    pitch,    mem.budget,  z_eq,     stipple, sx,      sy};
  WalkTotals tot;
  int64_t arow = a0;
  if (!gouraud_.chunk(g, le, re, v, arow, y0, static_cast<int>(n), tot)) return false;

  add_written16(z, tot.lo_a, tot.hi_a);
  cycles_ += 16 + 2 * tot.rows + tot.positions;
  set_live(reg::kRow, std::clamp(y0 + static_cast<int64_t>(n), -kCoordLimit, kCoordLimit));
  set_live(reg::kLeftX, le.x);
  set_live(reg::kLeftErr, le.err);
  set_live(reg::kRightX, re.x);
  set_live(reg::kRightErr, re.err);
  for (int c = 0; c < 4; ++c) set_live(acc_regs[c], v.v[c]);
  return true;
}
#endif


// A flat fill without depth, pattern, stipple or tags whose edges stand still over all `n` rows (the clear of
// a rectangle): the `rows` rows inside the clip, the first at address `arow`, take the same columns, cut only
// by the memory's ends, and the live quantities move in closed form. An edge's x moves one way only (by
// whole pixels in its direction, clamped), so an edge that ends where it starts stands still on every row;
// the accumulators then gain their row steps alone, each row clamped, which is the clamp of the sum (the
// steps keep their sign). False, with nothing changed, for any other op, or where the op's budget could cut
// a row. (Taken from the 128-bit level up, like the other fast walks: the plain level keeps the general
// walk they are checked against.)
bool KvxEngine::fill_still(const Pipe& p, Edge& le, Edge& re, Acc4& v, const Acc4& sy, uint64_t n, int64_t arow,
                           uint64_t rows, uint64_t& positions, uint64_t& rows_drawn, int64_t& lo_a, int64_t& hi_a) {
  if (!p.simple || p.shaded || p.z || p.tag_fill || !has_sse41()) return false;
  Edge le_end = le, re_end = re;
  le_end.skip(static_cast<i128>(n));
  re_end.skip(static_cast<i128>(n));
  if (le_end.x != le.x || re_end.x != re.x) return false;
  const unsigned s = p.size;
  const int64_t vram_px = static_cast<int64_t>(vram_.size() >> (s >> 1));
  const int64_t pitch = cell(reg::kPitch);
  const int64_t cl = cell(reg::kClipLeft), cr = cell(reg::kClipRight);
  const int64_t xa = std::max(le.x, cl), xb = std::min(re.x - 1, cr);
  // No row draws more than the clip's columns, so no row reaches the budget's check.
  const uint64_t width = xa <= xb ? static_cast<uint64_t>(xb - xa + 1) : 0;
  if (static_cast<i128>(rows) * static_cast<i128>(width + 1) > static_cast<i128>(op_budget(s))) return false;
  // The rows' addresses are monotone, so where neither end of the memory cuts the first or the last row it
  // cuts none: every row takes [xa, xb] whole. Rows as wide as the pitch then lie end to end (a clear of
  // whole lines), and one fill writes them all: the word's bytes follow the address alone.
  const int64_t a_end = arow + static_cast<int64_t>(rows - 1) * pitch;
  const int64_t a_lo = std::min(arow, a_end), a_hi = std::max(arow, a_end);
  if (xa <= xb && xa >= -a_lo && xb <= vram_px - 1 - a_hi) {
    const int64_t count = xb - xa + 1;
    if (count == pitch || count == -pitch) {
      const uint64_t bytes = rows * static_cast<uint64_t>(count) * s;
      fill_word(vram_.data(), static_cast<uint64_t>(a_lo + xa) * s, bytes, p.fg);
    } else {
      for (uint64_t i = 0; i < rows; ++i, arow += pitch)
        fill_word(vram_.data(), static_cast<uint64_t>(arow + xa) * s, static_cast<uint64_t>(count) * s, p.fg);
    }
    positions += rows * static_cast<uint64_t>(count);
    lo_a = std::min(lo_a, a_lo + xa);
    hi_a = std::max(hi_a, a_hi + xa + count);
  } else {
    for (uint64_t i = 0; i < rows; ++i, arow += pitch) {
      const int64_t first = std::max(xa, -arow), last = std::min(xb, vram_px - 1 - arow);
      if (first > last) continue;
      const int64_t a = arow + first, count = last - first + 1;
      fill_word(vram_.data(), static_cast<uint64_t>(a) * s, static_cast<uint64_t>(count) * s, p.fg);
      positions += static_cast<uint64_t>(count);
      lo_a = std::min(lo_a, a);
      hi_a = std::max(hi_a, a + count);
    }
  }
  rows_drawn = rows;
  le = le_end;
  re = re_end;
  for (int c = 0; c < 4; ++c) v.v[c] = sat(static_cast<i128>(v.v[c]) + static_cast<i128>(n) * sy.v[c], kAccLimit);
  return true;
}

void KvxEngine::op_fill() {
  const uint32_t ctrl = static_cast<uint32_t>(cell(reg::kControl));
  if (!fill_gouraud16(ctrl)) op_fill_general(ctrl);
}

// Any fill the Gouraud fast walk does not take (kept apart, so that the common op's path sets up nothing of
// it).
__attribute__((noinline)) void KvxEngine::op_fill_general(uint32_t ctrl) {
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
  // Rows inside the clip rows have addresses far inside int64.
  if (rr.lo <= rr.hi && fill_still(p, le, re, v, sy, n, static_cast<int64_t>(a0 + rr.lo * pitch),
                                   static_cast<uint64_t>(rr.hi - rr.lo + 1), positions, rows_drawn, lo_a, hi_a)) {
    done = static_cast<i128>(n);
  } else if (rr.lo <= rr.hi) {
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
      WalkTotals tot;
      while (walked < rows) {
        const int n_rows = static_cast<int>(std::min<uint64_t>(rows - walked, kChunkRows));
        if (!chunk(g, le, re, v, arow, y + static_cast<int64_t>(walked), n_rows, tot)) break;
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

// The registers a load's dwords read. Only window data reach the engine during a run of them, so a run
// reads them once; a register write between dwords is seen by the next one.
struct KvxEngine::LoadRegs {
  unsigned s;  // bytes per pixel
  int64_t vram_px;
  int64_t pitch, origin, ctop, cbot, cl, cr;
  unsigned rop_code;
  uint32_t mask, fg, bg, pix_mask;
  bool transparent;
  bool copy;  // raster op copy through a full write mask: a pixel is its source
  RgbFormat fmt;
  int64_t width;

  LoadRegs(const KvxEngine& e, const Load& l) {
    const uint32_t ctrl = static_cast<uint32_t>(e.cell(reg::kControl));
    const uint32_t acc = static_cast<uint32_t>(e.cell(reg::kAccess));
    const unsigned code = acc & 3;
    s = code == 0 ? 1 : code == 1 ? 2 : 4;
    vram_px = static_cast<int64_t>(e.vram_.size() / s);
    pitch = e.cell(reg::kPitch);
    origin = e.cell(reg::kOrigin);
    ctop = e.cell(reg::kClipTop);
    cbot = e.cell(reg::kClipBottom);
    cl = e.cell(reg::kClipLeft);
    cr = e.cell(reg::kClipRight);
    rop_code = (ctrl >> 16) & 0xF;
    mask = static_cast<uint32_t>(e.cell(reg::kWriteMask));
    fg = static_cast<uint32_t>(e.cell(reg::kForeground));
    bg = static_cast<uint32_t>(e.cell(reg::kBackground));
    transparent = (ctrl >> 30) & 1;
    copy = rop_code == 0xC && mask == ~0u;
    fmt = rgb_format(code, (acc >> 2) & 3, e.rgb565_);
    width = l.right - l.left + 1;
    pix_mask = s == 4 ? ~0u : ((1u << (8 * s)) - 1);
  }
};

// The row of a load that is not one line: its address and whether it lies inside the clip rows, found
// when the row is first drawn on.
struct KvxEngine::LoadRow {
  bool known = false;
  bool inside = false;
  int64_t address = 0;  // origin + row * pitch, when inside the clip rows (and so inside int32)
};

void KvxEngine::find_row(const LoadRegs& r, LoadRow& row) const {
  if (row.known) return;
  const i128 arow = static_cast<i128>(r.origin) + static_cast<i128>(load_.row) * r.pitch;
  row.inside = arow >= r.ctop && arow <= r.cbot;
  row.address = row.inside ? static_cast<int64_t>(arow) : 0;
  row.known = true;
}

// The pixels of the load's next dword; the load's position is left as it was.
KvxEngine::LoadDword KvxEngine::load_pixels(const LoadRegs& r, LoadRow& row, uint32_t dword) {
  const Load& l = load_;
  const unsigned s = r.s;
  LoadDword out;
  bool cut = false;
  auto put = [&](int64_t a, uint32_t in) {
    uint8_t* dp = vram_.data() + static_cast<uint64_t>(a) * s;
    if (r.copy) {
      store_any(dp, s, in & r.pix_mask);
    } else {
      const uint32_t d = load_any(dp, s);
      const uint32_t m = lane(r.mask, s, a);
      store_any(dp, s, ((d & ~m) | (rop(r.rop_code, in, d) & m)) & r.pix_mask);
    }
    out.first = out.drawn == 0 ? a : std::min(out.first, a);
    out.last = std::max(out.last, a);
    ++out.drawn;
  };
  // Where source pixel k of this dword lands, as a VRAM pixel address; false when clipped or cut.
  auto place = [&](int64_t k, int64_t& a) {
    const int64_t rel = static_cast<int64_t>(l.dword) * l.ppd + k - l.first_index;
    if (rel < 0) return false;
    i128 da;
    int64_t x;
    if (l.one_line) {
      const int64_t rr = rel / r.width;
      if (static_cast<uint64_t>(rr) >= l.rows) return false;
      x = l.left + rel % r.width;
      const i128 arow = static_cast<i128>(r.origin) + static_cast<i128>(l.row + rr) * r.pitch;
      if (x < r.cl || x > r.cr || arow < r.ctop || arow > r.cbot) return false;
      da = arow + x;
    } else {
      if (rel >= r.width) return false;
      x = l.left + rel;
      find_row(r, row);
      if (x < r.cl || x > r.cr || !row.inside) return false;
      da = static_cast<i128>(row.address) + x;
    }
    if (da < 0 || da >= r.vram_px) {
      cut = true;
      return false;
    }
    a = static_cast<int64_t>(da);
    return true;
  };
  for (int64_t k = 0; k < l.ppd; ++k) {
    int64_t a;
    if (!place(k, a)) continue;
    uint32_t in;
    if (l.mono) {
      const unsigned bitpos = 8 * static_cast<unsigned>(k >> 3) + 7 - static_cast<unsigned>(k & 7);
      if ((dword >> bitpos) & 1u) {
        in = lane(r.fg, s, a);
      } else {
        if (r.transparent) continue;
        in = lane(r.bg, s, a);
      }
    } else if (l.rgb) {
      in = r.fmt.convert((dword >> 16) & 0xFF, (dword >> 8) & 0xFF, dword & 0xFF) & r.pix_mask;
    } else {
      in = s == 4 ? dword : (dword >> (8 * s * static_cast<unsigned>(k))) & r.pix_mask;
    }
    put(a, in);
  }
  if (cut) ++diag_.vram;
  return out;
}

// Plain pixels (no bit mask, no RGB, not one line) through the copy raster op and a full mask: a dword's
// pixels are its bytes in order and land side by side on the load's row, so the next dwords up to the row's
// end are taken together. Their positions that pass the source span, the clip and the memory form one
// range, copied as it stands; each dword gets the pixels it wrote and, when one of its pixels lay beyond the
// memory, a cut. `cycles(c, n)` gets the dwords' cycles in order, n dwords of c at a time; `wrote` gets the
// bytes of the range: the dwords' own written bytes lie in it and together fill it. Returns how many dwords
// were taken (at least one).
template <class Cycles>
size_t KvxEngine::load_plain(const LoadRegs& r, LoadRow& row, std::span<const uint32_t> dwords, Cycles&& cycles,
                             VramRange& wrote) {
  Load& l = load_;
  const int64_t ppd = l.ppd, s = r.s;
  const int64_t k = static_cast<int64_t>(std::min<uint64_t>(dwords.size(), l.dwords_per_row - l.dword));
  // Positions count pixels from the first dword's first; position p lands in column left + rel0 + p.
  const int64_t rel0 = static_cast<int64_t>(l.dword) * ppd - l.first_index;
  find_row(r, row);
  int64_t lo = std::max({int64_t{0}, -rel0, r.cl - l.left - rel0});
  int64_t hi = std::min({k * ppd - 1, r.width - 1 - rel0, r.cr - l.left - rel0});
  if (!row.inside) lo = 1, hi = 0;
  const int64_t base = row.address + l.left + rel0;  // the pixel address of position 0 (on a row inside)
  const int64_t from = std::max(lo, -base), to = std::min(hi, r.vram_px - 1 - base);
  if (from <= to) {
    const uint64_t b = static_cast<uint64_t>(base + from) * s, e = static_cast<uint64_t>(base + to + 1) * s;
    std::memcpy(vram_.data() + b, reinterpret_cast<const uint8_t*>(dwords.data()) + from * s,
                static_cast<size_t>(e - b));
    wrote = VramRange{b, e};
  }
  // The dwords' cycles in order, equal ones together; the last dword, which may end the row, is held back.
  uint32_t held = 0;
  int64_t held_n = 0;
  auto put = [&](uint32_t c, int64_t n) {
    if (n <= 0) return;
    if (held_n != 0 && c != held) {
      cycles(held, static_cast<size_t>(held_n));
      held_n = 0;
    }
    held = c;
    held_n += n;
  };
  // A dword whose positions miss [lo, hi] draws nothing and is not cut; one whose positions all lie in
  // [from, to] draws all its pixels. Only the dwords between, at most one at each end of the range unless
  // the memory ends inside it, are worked out position by position.
  uint64_t cut = 0;
  if (lo <= hi) {
    int64_t whole_first = 0, whole_end = 0;  // the dwords wholly inside [from, to]
    if (from <= to) {
      whole_first = (from + ppd - 1) / ppd;
      whole_end = std::max(whole_first, (to + 1) / ppd);
    }
    put(0, lo / ppd);
    for (int64_t j = lo / ppd; j <= hi / ppd;) {
      if (j == whole_first && whole_first < whole_end) {
        put(static_cast<uint32_t>(ppd), whole_end - whole_first);
        j = whole_end;
        continue;
      }
      const int64_t first = std::max(j * ppd, lo), last = std::min(j * ppd + ppd - 1, hi);
      const int64_t drawn = std::min(last, to) - std::max(first, from) + 1;
      put(drawn > 0 ? static_cast<uint32_t>(drawn) : 0, 1);
      cut += first < from || last > to;
      ++j;
    }
    put(0, k - 1 - hi / ppd);
  } else {
    put(0, k);
  }
  diag_.vram += cut;
  if (held_n > 1) cycles(held, static_cast<size_t>(held_n - 1));
  cycles(held + load_advance(static_cast<uint64_t>(k)), 1);
  return static_cast<size_t>(k);
}

// The load moves past k dwords of its row: the 2 cycles of the row's end, the next row or the end of the
// load (which leaves the row register after the last row).
uint32_t KvxEngine::load_advance(uint64_t k) {
  Load& l = load_;
  l.dword += k;
  if (l.dword != l.dwords_per_row) return 0;
  l.dword = 0;
  if (l.one_line || --l.rows == 0) {
    l.active = false;
    const i128 total = l.one_line ? static_cast<i128>(l.rows) : l.row - l.first_row + 1;
    set_live(reg::kRow, sat(l.first_row + total, kCoordLimit));
  } else {
    ++l.row;
  }
  return 2;
}

// The dwords of a load, each as one dword of window data: `cycles(c, n)` gets the dwords' cycles in order,
// n dwords of c at a time; `written(b, e)` is called with the bytes each dword wrote (plain pixels: those of
// several dwords side by side at once). Data past the load's end draw nothing.
template <class Cycles, class Written>
void KvxEngine::load_dwords(std::span<const uint32_t> dwords, Cycles&& cycles, Written&& written) {
  size_t i = 0;
  if (load_.active) {
    const LoadRegs r(*this, load_);
    const bool plain = !load_.mono && !load_.rgb && !load_.one_line && r.copy;
    LoadRow row;
    while (i < dwords.size() && load_.active) {
      if (plain) {
        VramRange wrote;
        i += load_plain(r, row, dwords.subspan(i), cycles, wrote);
        if (!wrote.empty()) written(wrote.begin, wrote.end);
      } else {
        const LoadDword d = load_pixels(r, row, dwords[i]);
        if (d.drawn != 0) written(static_cast<uint64_t>(d.first) * r.s, static_cast<uint64_t>(d.last + 1) * r.s);
        cycles(static_cast<uint32_t>(d.drawn) + load_advance(1), 1);
        ++i;
      }
      if (load_.dword == 0) row.known = false;  // a row has ended
    }
  }
  diag_.excessLoad += dwords.size() - i;
  cycles(0, dwords.size() - i);
}

void KvxEngine::load_data(uint32_t dword) {
  load_dwords({&dword, 1}, [&](uint32_t c, size_t n) { cycles_ += static_cast<uint64_t>(c) * n; },
              [&](uint64_t b, uint64_t e) { written_range_.add(b, e); });
}

void KvxEngine::window_load_run(std::span<const uint32_t> dwords, CycleRuns& cycles, const VramRange& watch,
                                bool& met) {
  load_dwords(dwords, [&](uint32_t c, size_t n) { cycles.add(c, n); },
              [&](uint64_t b, uint64_t e) { met = met || (b < watch.end && watch.begin < e); });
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
