// Tests of the KVX drawing engine against the independent per-pixel reference in testing/.
#include "platform/kvx/kvx_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>

#include "platform/kvx/kvx_simd.h"
#include "platform/kvx/kvx_walks.h"
#include "platform/kvx/testing/reference_raster.h"

namespace pc::kvx {
namespace kvx_engine_test {

using testing::RefPaint;
using testing::RefPoint;
using testing::RefScreen;

constexpr uint64_t kZBase = 0x100000;  // engine memory code 10

std::string diag_text(const Diag& d) {
  std::ostringstream os;
  d.for_each([&](std::string_view n, uint64_t v) {
    if (v) os << n << "=" << v << " ";
  });
  return os.str();
}

// An engine on its own VRAM, driven the way the library drives the window.
// A trapezoid edge as the library sets it: dy rows for dx columns (inc = -|dx|), the error term at its start
// and the direction x moves in.
struct EdgeRegs {
  int64_t dy, err, inc, dir;
};

struct Rig {
  std::vector<uint8_t> vram;
  Diag diag;
  KvxEngine e;

  explicit Rig(size_t bytes, EngineConfig cfg = {}) : vram(bytes), e(vram, cfg, diag) {
    e.set_engine_memory_code(10u << 20);
  }
  void reg(uint32_t off, uint32_t v) { e.write_reg(off, v); }
  void window(unsigned use) {  // the library's open sequence: 0, use<<2, use<<2 | 1
    e.set_window_mode(0);
    e.set_window_mode(static_cast<uint8_t>(use << 2));
    e.set_window_mode(static_cast<uint8_t>((use << 2) | 1));
  }
  void group(uint32_t header, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    for (uint32_t v : {header, a, b, c, d}) e.window_write(v);
  }
  // Screen of w x h pixels at origin 0, clip = whole screen.
  void screen(unsigned depth_code, int64_t pitch, int64_t h) {
    reg(reg::kAccess, depth_code);
    reg(reg::kPitch, static_cast<uint32_t>(pitch));
    reg(reg::kOrigin, 0);
    clip(0, pitch - 1, 0, h - 1, pitch, 0);
    reg(reg::kWriteMask, 0xFFFFFFFF);
  }
  // A trapezoid's two edges, from columns xl and xr.
  void edges(int64_t xl, int64_t xr, const EdgeRegs& le, const EdgeRegs& re) {
    auto u = [](int64_t v) { return static_cast<uint32_t>(v); };
    reg(reg::kLeftX, u(xl));
    reg(reg::kRightX, u(xr));
    reg(reg::kLeftDy, u(le.dy));
    reg(reg::kLeftErr, u(le.err));
    reg(reg::kLeftInc, u(le.inc));
    reg(reg::kRightDy, u(re.dy));
    reg(reg::kRightErr, u(re.err));
    reg(reg::kRightInc, u(re.inc));
    reg(reg::kDirection, (le.dir < 0 ? 0x02 : 0) | (re.dir < 0 ? 0x20 : 0));
  }
  void clip(int64_t x0, int64_t x1, int64_t y0, int64_t y1, int64_t pitch, int64_t origin) {
    reg(reg::kClipLeft, static_cast<uint32_t>(x0));
    reg(reg::kClipRight, static_cast<uint32_t>(x1));
    reg(reg::kClipTop, static_cast<uint32_t>(origin + y0 * pitch));
    reg(reg::kClipBottom, static_cast<uint32_t>(origin + y1 * pitch));
  }
};

// ------------------------------------------------------------------------------------------
// Triangles written the way the screen-space triangle routine writes them.

struct Vtx {
  int64_t x, y;
  double z, r, g, b;
};

struct TriSetup {  // what the library computed: the plane the reference draws
  Vtx t;
  std::array<int64_t, 4> start, sx, sy;
  bool drawn = false;
};

TriSetup send_triangle(Rig& rig, Vtx v0, Vtx v1, Vtx v2) {
  // Order: T smallest y, then M.y <= B.y; of two top vertices the left one is T.
  Vtx t = v0, m = v1, b = v2;
  if (m.y < t.y) std::swap(t, m);
  if (b.y < t.y) std::swap(t, b);
  if (b.y < m.y) std::swap(m, b);
  if (t.y == m.y && t.x > m.x) std::swap(t, m);
  TriSetup s;
  s.t = t;
  const int64_t dx1 = m.x - t.x, dy1 = m.y - t.y, dx2 = b.x - t.x, dy2 = b.y - t.y;
  const int64_t dd = dx1 * dy2 - dx2 * dy1;
  if (dd == 0) return s;
  s.drawn = dy2 != 0;
  rig.window(0);
  rig.group(0x14242B2A, static_cast<uint32_t>(t.x), static_cast<uint32_t>(t.y == m.y ? m.x : t.x),
            static_cast<uint32_t>(t.y), 0);
  const double k = 32768.0 / static_cast<double>(dd);
  // The routine stores with a 32-bit integer conversion: out of range gives 0x80000000.
  auto to_reg = [](double v) -> int64_t {
    const double r = std::nearbyint(v);
    return (r >= 2147483648.0 || r < -2147483648.0) ? INT32_MIN : static_cast<int64_t>(r);
  };
  const double tv[4] = {t.z, t.r, t.g, t.b}, mv[4] = {m.z, m.r, m.g, m.b}, bv[4] = {b.z, b.r, b.g, b.b};
  for (int i = 0; i < 4; ++i) {
    const double dv1 = mv[i] - tv[i], dv2 = bv[i] - tv[i];
    s.sx[i] = to_reg((dv1 * dy2 - dv2 * dy1) * k);
    s.sy[i] = to_reg((dv2 * dx1 - dv1 * dx2) * k);
    s.start[i] = to_reg(tv[i] * 32768.0);
  }
  auto u = [](int64_t v) { return static_cast<uint32_t>(v); };
  rig.group(0x37363332, u(s.sx[0]), u(s.sy[0]), u(s.sx[1]), u(s.sy[1]));
  rig.group(0x3F3E3B3A, u(s.sx[2]), u(s.sy[2]), u(s.sx[3]), u(s.sy[3]));
  rig.group(0x3C383430, u(s.start[0]), u(s.start[1]), u(s.start[2]), u(s.start[3]));
  const bool neg = dd < 0;
  const uint32_t lng = neg ? 0x1C6C : 0x1C60, sht = neg ? 0x1C60 : 0x1C6C;
  const uint32_t lbit = neg ? 0x20 : 0x02, sbit = neg ? 0x02 : 0x20, off = neg ? 0 : 12;
  rig.reg(sht, u(dy1));
  rig.reg(sht + 12, u(dy1));
  rig.reg(lng, u(dy2));
  rig.reg(lng + 12, u(dy2));
  uint32_t dirs = 0;
  auto edge = [&](uint32_t base, uint32_t bit, int64_t dx, int64_t dy) {
    if (dx >= 0) {
      rig.reg(base + 8, u(-dx));
      rig.reg(base + 4, u(-dx));
    } else {
      dirs |= bit;
      rig.reg(base + 8, u(dx));
      rig.reg(base + 4, u(dy - 1 + dx));
    }
  };
  edge(lng, lbit, dx2, dy2);
  if (dy1 != 0) {
    edge(sht, sbit, dx1, dy1);
    rig.reg(reg::kDirection, dirs);
    rig.reg(0x1D5C, u(dy1));
  }
  const int64_t dy3 = b.y - m.y;
  rig.reg(sht + off, u(dy3));
  if (dy3 != 0) {
    dirs &= ~sbit;
    edge(sht, sbit, b.x - m.x, dy3);
    rig.reg(reg::kDirection, dirs);
    rig.reg(0x1D5C, u(dy3));
  }
  return s;
}

// The reference drawing of the same triangle: plane values from the library's rounded terms.
void ref_triangle(const RefScreen& scr, const RefPaint& paint, const TriSetup& s, Vtx a, Vtx b, Vtx c,
                  bool shaded, bool rgb565, bool half = false) {
  testing::ref_triangle_cover({a.x, a.y}, {b.x, b.y}, {c.x, c.y}, [&](int64_t x, int64_t y) {
    std::array<int64_t, 4> v;
    for (int i = 0; i < 4; ++i) v[i] = s.start[i] + (x - s.t.x) * s.sx[i] + (y - s.t.y) * s.sy[i];
    auto ch = [](int64_t acc) { return static_cast<uint32_t>(std::clamp<int64_t>(acc >> 15, 0, 255)); };
    uint32_t src = paint.fg;
    if (shaded) {
      src = testing::ref_rgb_pixel(ch(v[1]) << 16 | ch(v[2]) << 8 | ch(v[3]), scr.size == 1 ? 0 : scr.size == 2 ? 1 : 2,
                                   half, rgb565);
    } else {
      src = testing::ref_lane(paint.fg, scr.size, scr.byte_of(x, y));
    }
    testing::ref_pixel(scr, paint, x, y, src, false, v[0] >> 15);
  });
}

struct SweepCase {
  unsigned depth_code;
  uint32_t control;
  bool rgb565;
  const char* name;  // the case's test name
  double zmax = 65535.0;  // vertex depths up to this: past 65535 the values inside leave 32 bits
  size_t slack = 64;      // bytes of VRAM after the last depth cell (the last pixel without depth)
  double zmin = 0.0;      // vertex depths from this: below 0 the values inside go negative
  double cmin = 0.0, cmax = 255.0;  // vertex colours: far past 255 the values inside leave 32 bits
  unsigned half = 0;                // the access register's half code
  bool screen_only = false;         // VRAM holds the screen and the slack: no depth buffer
  uint32_t fg = 0x5A3C96E1;         // the foreground of flat fills
};

// Test names and messages show a case by its name.
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class TriangleSweep : public ::testing::TestWithParam<SweepCase> {};

// Lifts a test's cap on the engine's kernels when it ends.
struct SimdCap {
  explicit SimdCap(detail::Simd most) { detail::limit_simd(most); }
  ~SimdCap() { detail::limit_simd(detail::Simd::Avx2); }
  SimdCap(const SimdCap&) = delete;
  SimdCap& operator=(const SimdCap&) = delete;
};

// One engine per width of kernel, each fed every triangle: 256-bit and 128-bit lanes (as far as the
// processor runs them) and the plain loops all draw the reference's pixels.
TEST_P(TriangleSweep, RandomTrianglesThroughGroupStream_MatchReferencePixelExact) {
  const SweepCase sc = GetParam();
  constexpr int64_t W = 160, H = 120;
  const unsigned size = sc.depth_code == 0 ? 1 : sc.depth_code == 1 ? 2 : 4;
  constexpr std::array kLevels{detail::Simd::Avx2, detail::Simd::Sse41, detail::Simd::None};
  std::vector<std::unique_ptr<Rig>> rigs;
  for (size_t k = 0; k < kLevels.size(); ++k) {
    rigs.push_back(std::make_unique<Rig>((sc.screen_only ? size * W * H : kZBase + 2 * W * H) + sc.slack));
    Rig& rig = *rigs.back();
    rig.screen(sc.depth_code, W, H);
    rig.reg(reg::kAccess, sc.depth_code | sc.half << 2);
    rig.e.set_rgb565(sc.rgb565);
    rig.reg(reg::kControl, sc.control);
    rig.reg(reg::kForeground, sc.fg);
    // Depth buffer starts far.
    for (size_t i = kZBase; i < rig.vram.size(); ++i) rig.vram[i] = 0xFF;
  }
  std::vector<uint8_t> ref = rigs[0]->vram;

  RefScreen scr{&ref, size, W, 0, 0, W - 1, 0, H - 1};
  RefPaint paint;
  paint.fg = sc.fg;
  paint.depth = (sc.control >> 25) & 1;
  paint.depth_equal = (sc.control >> 26) & 1;
  paint.zbase = kZBase;
  paint.zbias = 0;  // the screen starts at origin 0, so Z cells follow pixel addresses at every depth
  paint.stipple = (sc.control >> 20) & 0xF;
  const bool shaded = (sc.control >> 5) & 1;

  std::mt19937 rng(1234 + sc.control + sc.depth_code);
  auto coord = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  int drawn = 0;
  for (int batch = 0; batch < 150; ++batch) {
    // A random clip rectangle per batch, sometimes the whole screen: rows above it are skipped
    // in closed form by the engine and must land the edges where a row walk would.
    int64_t cx0 = 0, cx1 = W - 1, cy0 = 0, cy1 = H - 1;
    if (batch % 3 == 1) {
      cx0 = coord(0, W / 2);
      cx1 = coord(cx0, W - 1);
      cy0 = coord(0, H / 2);
      cy1 = coord(cy0, H - 1);
    }
    for (auto& rig : rigs) rig->clip(cx0, cx1, cy0, cy1, W, 0);
    scr.clip_x0 = cx0, scr.clip_x1 = cx1, scr.clip_y0 = cy0, scr.clip_y1 = cy1;
    for (int i = 0; i < 20; ++i) {
      const int64_t span = batch % 2 ? 40 : 200;
      const int64_t cx = coord(-20, W + 20), cy = coord(-20, H + 20);
      auto vtx = [&] {
        return Vtx{cx + coord(-span / 2, span / 2),
                   cy + coord(-span / 2, span / 2),
                   real(sc.zmin, sc.zmax),
                   real(sc.cmin, sc.cmax),
                   real(sc.cmin, sc.cmax),
                   real(sc.cmin, sc.cmax)};
      };
      const Vtx a = vtx(), b = vtx(), c = vtx();
      TriSetup s;
      for (size_t k = 0; k < rigs.size(); ++k) {
        SimdCap cap(kLevels[k]);
        s = send_triangle(*rigs[k], a, b, c);
      }
      if (!s.drawn) continue;
      ++drawn;
      ref_triangle(scr, paint, s, a, b, c, shaded, sc.rgb565, sc.half != 0);
    }
    for (size_t k = 0; k < rigs.size(); ++k) {
      const std::vector<uint8_t>& vram = rigs[k]->vram;
      if (vram == ref) continue;
      size_t i = 0;
      while (vram[i] == ref[i]) ++i;
      FAIL() << "kernels up to level " << static_cast<int>(kLevels[k]) << ", batch " << batch
             << " first difference at byte 0x" << std::hex << i << ": engine " << int{vram[i]} << " reference "
             << int{ref[i]};
    }
  }
  EXPECT_GT(drawn, 2800);
  for (const auto& rig : rigs) EXPECT_EQ(rig->diag.unexpected(), 0u) << diag_text(rig->diag);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, TriangleSweep,
    ::testing::Values(SweepCase{1, 0x020C0034, true, "Gouraud565_ZLess"},
                      SweepCase{1, 0x060C0034, false, "Gouraud555_ZLessOrEqual"},
                      SweepCase{1, 0x000C0034, true, "Gouraud565_NoZ"},
                      SweepCase{1, 0x020C0034, true, "Gouraud565_ZLess_DepthsPast32Bits", 131070.0},
                      SweepCase{1, 0x060C0034, false, "Gouraud555_ZLessOrEqual_MemoryEndsAtTheLastDepthCell",
                                65535.0, 0},
                      SweepCase{0, 0x020C0034, false, "Gouraud332_ZLess"},
                      SweepCase{2, 0x000C0034, false, "Gouraud32Bit_NoZ"},
                      SweepCase{1, 0x027C0034, true, "Gouraud565_StippleLevel7"},
                      SweepCase{1, 0x061C0034, false, "Gouraud555_ZLessOrEqual_StippleLevel1"},
                      SweepCase{.depth_code = 1, .control = 0x00CC0034, .rgb565 = false,
                                .name = "GouraudHalf332In16Bits_NoZ_StippleLevel12", .half = 1},
                      SweepCase{1, 0x020C0014, true, "FlatColour565_ZLess"},
                      SweepCase{0, 0x000C0014, false, "FlatColour332_NoZ"},
                      SweepCase{1, 0x000C0014, true, "FlatColour565_NoZ"},
                      SweepCase{2, 0x000C0014, false, "FlatColour32Bit_NoZ"},
                      SweepCase{.depth_code = 1, .control = 0x000C0014, .rgb565 = true,
                                .name = "FlatColour565_NoZ_OneByteThroughout", .fg = 0xA7A7A7A7},
                      SweepCase{.depth_code = 1, .control = 0x020C0034, .rgb565 = false,
                                .name = "GouraudHalf332In16Bits_ZLess", .half = 1},
                      SweepCase{.depth_code = 1, .control = 0x060C0034, .rgb565 = true,
                                .name = "Gouraud565_ZLessOrEqual_DepthsAroundZero", .zmin = -65535.0},
                      SweepCase{.depth_code = 1, .control = 0x020C0034, .rgb565 = true,
                                .name = "Gouraud565_ZLess_ColoursPast32Bits", .cmin = -65000.0,
                                .cmax = 65000.0},
                      SweepCase{.depth_code = 1, .control = 0x000C0034, .rgb565 = false,
                                .name = "Gouraud555_NoZ_MemoryEndsAtTheLastPixel", .slack = 0,
                                .screen_only = true}),
    [](const ::testing::TestParamInfo<SweepCase>& info) { return std::string(info.param.name); });

// Edges of a fan share their vertices: XOR-filling every triangle leaves each covered pixel
// set exactly once, so a gap or an overlap both show as a cleared pixel inside the polygon.
TEST(KvxEngineFill, TriangleFanAroundCentre_TilesPolygonWithNoGapOrOverlap) {
  constexpr int64_t W = 128, H = 96;
  std::mt19937 rng(77);
  for (int poly = 0; poly < 60; ++poly) {
    Rig rig(W * H);
    rig.screen(0, W, H);
    rig.reg(reg::kControl, 0x00060004);  // op 4, XOR
    rig.reg(reg::kForeground, 0xFFFFFFFF);
    const int64_t cx = std::uniform_int_distribution<int64_t>(30, 98)(rng);
    const int64_t cy = std::uniform_int_distribution<int64_t>(30, 66)(rng);
    // A convex polygon: points on a jittered circle, in angle order.
    const int n = std::uniform_int_distribution<int>(3, 12)(rng);
    std::vector<RefPoint> pts;
    for (int i = 0; i < n; ++i) {
      const double ang = (i + std::uniform_real_distribution<double>(0.1, 0.9)(rng)) * 2 * M_PI / n;
      pts.push_back({cx + std::llround(28 * std::cos(ang)), cy + std::llround(28 * std::sin(ang))});
    }
    std::vector<uint8_t> ref(W * H);
    RefScreen scr{&ref, 1, W, 0, 0, W - 1, 0, H - 1};
    RefPaint paint;
    paint.rop = 6;
    for (int i = 0; i < n; ++i) {
      const RefPoint p = pts[i], q = pts[(i + 1) % n];
      send_triangle(rig, {cx, cy, 0, 0, 0, 0}, {p.x, p.y, 0, 0, 0, 0}, {q.x, q.y, 0, 0, 0, 0});
      testing::ref_triangle_cover({cx, cy}, p, q, [&](int64_t x, int64_t y) {
        testing::ref_pixel(scr, paint, x, y, 0xFF, false, 0);
      });
    }
    ASSERT_EQ(rig.vram, ref) << "polygon " << poly;
    // The XOR result equals plain coverage: every touched pixel is exactly 0xFF.
    for (uint8_t v : ref) ASSERT_TRUE(v == 0 || v == 0xFF);
  }
}

TEST(KvxEngineFill, FillRectAsTwoTriangles_Covers100PixelsRightExclusive) {
  Rig rig(64 * 64);
  rig.screen(0, 64, 64);
  rig.reg(reg::kControl, 0x000C0004);
  rig.reg(reg::kForeground, 0x01010101);
  send_triangle(rig, {10, 10, 0, 0, 0, 0}, {0, 10, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0});
  send_triangle(rig, {0, 0, 0, 0, 0, 0}, {10, 0, 0, 0, 0, 0}, {10, 10, 0, 0, 0, 0});
  int count = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      const bool in = x < 10 && y < 10;
      EXPECT_EQ(rig.vram[y * 64 + x], in ? 1 : 0) << x << "," << y;
      count += rig.vram[y * 64 + x];
    }
  EXPECT_EQ(count, 100);
}

// A span with all-zero edges: x1 .. x2-1, and the edge registers stay where the walk left them.
TEST(KvxEngineFill, ZeroEdgeSpans_AreRightExclusiveAndLeaveLiveRegisters) {
  Rig rig(64 * 16);
  rig.screen(0, 64, 16);
  rig.reg(reg::kControl, 0x000C0004);
  rig.reg(reg::kForeground, 0x07070707);
  for (uint32_t r : {reg::kLeftDy, reg::kLeftErr, reg::kLeftInc, reg::kRightErr, reg::kRightInc, reg::kRightDy})
    rig.reg(r, 0);
  rig.reg(reg::kLeftX, 5);
  rig.reg(reg::kRightX, 9);
  rig.reg(reg::kRow, 2);
  rig.reg(0x1D5C, 3);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x)
      EXPECT_EQ(rig.vram[y * 64 + x], (y >= 2 && y < 5 && x >= 5 && x < 9) ? 7 : 0) << x << "," << y;
  EXPECT_EQ(rig.e.read_reg(reg::kRow), 5u);
  EXPECT_EQ(rig.e.read_reg(reg::kLeftX), 5u);
  rig.reg(reg::kRightX, 5);  // x2 = x1 draws nothing
  rig.reg(0x1D5C, 1);
  EXPECT_EQ(rig.vram[5 * 64 + 5], 0);
}

// ------------------------------------------------------------------------------------------
// Pixel pipeline tables.

TEST(KvxEnginePipeline, DepthCompare_FollowsBits25And26) {
  struct Case {
    uint32_t bits;
    uint16_t stored, z;
    bool drawn;
  } cases[] = {
      {0x02000000, 100, 99, true},  {0x02000000, 100, 100, false}, {0x02000000, 100, 101, false},
      {0x06000000, 100, 100, true}, {0x06000000, 100, 101, false}, {0x06000000, 100, 99, true},
      {0x04000000, 100, 500, true},  // bit 26 alone: no depth read or write
      {0x00000000, 0, 65535, true},
  };
  for (const Case& c : cases) {
    Rig rig(kZBase + 0x1000);
    rig.screen(1, 16, 4);
    rig.reg(reg::kControl, 0x000C0004 | c.bits);
    rig.reg(reg::kForeground, 0x12341234);
    std::memcpy(&rig.vram[kZBase + 2 * 17], &c.stored, 2);
    rig.reg(reg::kZ, static_cast<uint32_t>(c.z) << 15);
    rig.reg(reg::kLeftX, 1);
    rig.reg(reg::kRightX, 2);
    rig.reg(reg::kRow, 1);
    rig.reg(0x1D5C, 1);
    uint16_t px, zs;
    std::memcpy(&px, &rig.vram[2 * 17], 2);
    std::memcpy(&zs, &rig.vram[kZBase + 2 * 17], 2);
    SCOPED_TRACE(::testing::Message() << std::hex << c.bits << std::dec << " stored " << c.stored << " z " << c.z);
    EXPECT_EQ(px, c.drawn ? 0x1234 : 0);
    const bool ztest = c.bits & 0x02000000;
    EXPECT_EQ(zs, ztest && c.drawn ? c.z : c.stored);
  }
}

TEST(KvxEnginePipeline, RasterOpsAndWriteMask_ApplyTruthTablePerLane) {
  for (unsigned op = 0; op < 16; ++op) {
    for (uint32_t mask : {0xFFFFFFFFu, 0x0F0F00FFu, 0u}) {
      Rig rig(4 * 8);
      rig.screen(0, 8, 4);
      const uint8_t dst[4] = {0x3C, 0xA5, 0x0F, 0x96};
      for (int i = 0; i < 4; ++i) rig.vram[i] = dst[i];
      rig.reg(reg::kWriteMask, mask);
      rig.reg(reg::kControl, 0x4 | (op << 16) | 0x10);
      rig.reg(reg::kForeground, 0xC35A6699);
      rig.reg(reg::kLeftX, 0);
      rig.reg(reg::kRightX, 4);
      rig.reg(0x1D5C, 1);
      for (int i = 0; i < 4; ++i) {
        const uint8_t s = static_cast<uint8_t>(0xC35A6699u >> (8 * i));
        const uint8_t m = static_cast<uint8_t>(mask >> (8 * i));
        const uint8_t want = static_cast<uint8_t>((dst[i] & ~m) | (testing::ref_rop(op, s, dst[i]) & m));
        EXPECT_EQ(rig.vram[i], want) << "op " << op << " mask " << std::hex << mask << " lane " << i;
      }
    }
  }
}

TEST(KvxEnginePipeline, PatternAndStipple_MatchReferencePerPosition) {
  constexpr int64_t W = 32, H = 24;
  // A mixed pattern; every row all ones (bytes 1 and 3 of each word are only copies and are left clear);
  // the same with one clear bit in one row.
  const uint32_t patterns[][4] = {{0x5A5AA5A5, 0x0F0FF0F0, 0x81814242, 0x3C3C1818},
                                  {0x00FF00FF, 0x00FF00FF, 0x00FF00FF, 0x00FF00FF},
                                  {0x00FF00FF, 0x00FF00FF, 0x00FB00FF, 0x00FF00FF}};
  for (const auto& pat : patterns) {
    for (unsigned level : {0u, 1u, 2u, 6u, 7u, 14u, 15u}) {
      for (bool transparent : {false, true}) {
        Rig rig(W * H);
        rig.screen(0, W, H);
        for (int i = 0; i < 4; ++i) rig.reg(reg::kPattern0 + 4 * i, pat[i]);
        rig.reg(reg::kPhase, 0x52);  // x phase 2, y phase 5
        rig.reg(reg::kForeground, 0x11111111);
        rig.reg(reg::kBackground, 0x22222222);
        for (int i = 0; i < W * H; ++i) rig.vram[i] = 0x33;
        rig.reg(reg::kControl, 0x080C0004 | (level << 20) | (transparent ? 0x40000000u : 0));
        // Rectangle 3..28 x 2..20 as two trapezoids: the second keeps the first's pattern reference.
        for (uint32_t r :
             {reg::kLeftDy, reg::kLeftErr, reg::kLeftInc, reg::kRightErr, reg::kRightInc, reg::kRightDy})
          rig.reg(r, 0);
        rig.reg(reg::kLeftX, 3);
        rig.reg(reg::kRightX, 29);
        rig.reg(reg::kRow, 2);
        rig.reg(0x1D5C, 7);
        rig.reg(0x1D5C, 12);
        std::vector<uint8_t> ref(W * H, 0x33);
        RefScreen scr{&ref, 1, W, 0, 0, W - 1, 0, H - 1};
        RefPaint paint;
        paint.stipple = level;
        for (int64_t y = 2; y < 21; ++y)
          for (int64_t x = 3; x < 29; ++x) {
            const int64_t r = (5 + y - 2) & 7, c = (2 + x - 3) & 7;
            const uint8_t byte = static_cast<uint8_t>(pat[r >> 1] >> (8 * ((r & 1) * 2)));
            const bool bit = (byte >> (7 - c)) & 1;
            testing::ref_pixel(scr, paint, x, y, bit ? 0x11 : 0x22, !bit && transparent, 0);
          }
        EXPECT_EQ(rig.vram, ref) << "pattern " << std::hex << pat[2] << std::dec << " level " << level
                                 << " transparent " << transparent;
      }
    }
  }
}

TEST(KvxEnginePipeline, HalfCodeShadedFill_ConvertsLikeColorPixel) {
  struct Case {
    unsigned access;
    uint32_t want;
  } cases[] = {
      {0x0, 0xC0u | (0x80 >> 3) | (0xFF >> 6)},  // 8-bit 3:3:2 of (0xC8, 0x84, 0xFF)
      {0x8, 0xDD},                               // 8-bit half: nibble R7 G7G6 B7 = 1101, twice
      {0x1, 0xCC3F},                             // 16-bit 5:6:5 (rgb565 on)
      {0x9, 0xD3D3},                             // 16-bit half: 3:3:2 byte twice
      {0x2, 0x00C884FF},
      {0xE, 0x00CC88FF},  // 32-bit half: top nibble twice per byte
  };
  for (const Case& c : cases) {
    Rig rig(64);
    rig.reg(reg::kAccess, c.access);
    rig.reg(reg::kPitch, 4);
    rig.clip(0, 3, 0, 3, 4, 0);
    rig.reg(reg::kWriteMask, 0xFFFFFFFF);
    rig.reg(reg::kControl, 0x000C0024);
    rig.reg(reg::kR, 0xC8u << 15);
    rig.reg(reg::kG, 0x84u << 15);
    rig.reg(reg::kB, 0xFFu << 15);
    rig.reg(reg::kLeftX, 0);
    rig.reg(reg::kRightX, 1);
    rig.reg(0x1D5C, 1);
    const unsigned size = (c.access & 3) == 0 ? 1 : (c.access & 3) == 1 ? 2 : 4;
    uint32_t got = 0;
    std::memcpy(&got, rig.vram.data(), size);
    EXPECT_EQ(got, c.want) << "access " << c.access;
    EXPECT_EQ(c.want, testing::ref_rgb_pixel(0xC884FF, c.access & 3, (c.access >> 2) != 0, true));
  }
}

// ------------------------------------------------------------------------------------------
// Lines.

void line_regs(Rig& rig, RefPoint p, RefPoint e, bool start) {
  auto pk = [](RefPoint q) { return static_cast<uint32_t>((q.y & 0xFFFF) << 16 | (q.x & 0xFFFF)); };
  if (start) {
    rig.reg(reg::kCurrentPoint, pk(p));
    rig.reg(reg::kRightDy, static_cast<uint32_t>(p.y));
    rig.reg(reg::kPhase, 0x1F001F);
  }
  rig.reg(0x1D44, pk(e));
}

TEST(KvxEngineLine, PolylinesInEveryOctant_DrawJointsOnceAndMatchBresenham) {
  constexpr int64_t W = 96, H = 96;
  std::mt19937 rng(5);
  for (int run = 0; run < 200; ++run) {
    Rig rig(W * H);
    rig.screen(0, W, H);
    rig.reg(reg::kControl, 0x0C060001);  // solid line, XOR: a joint drawn twice would vanish
    rig.reg(reg::kForeground, 0xFFFFFFFF);
    std::vector<uint8_t> ref(W * H);
    RefScreen scr{&ref, 1, W, 0, 0, W - 1, 0, H - 1};
    RefPaint paint;
    paint.rop = 6;
    auto pt = [&] {
      return RefPoint{std::uniform_int_distribution<int64_t>(-10, W + 10)(rng),
                      std::uniform_int_distribution<int64_t>(-10, H + 10)(rng)};
    };
    RefPoint p = pt();
    const int segs = std::uniform_int_distribution<int>(1, 6)(rng);
    for (int s = 0; s < segs; ++s) {
      RefPoint e = run % 10 == 0 && s == 0 ? p : pt();  // some zero-length starts
      line_regs(rig, p, e, s == 0);
      testing::ref_line_pixels(p, e, [&](int64_t i, int64_t x, int64_t y, bool) {
        if (i == 0 && s != 0) return;  // a continued line skips its first pixel
        testing::ref_pixel(scr, paint, x, y, 0xFF, false, 0);
      });
      p = e;
    }
    ASSERT_EQ(rig.vram, ref) << "run " << run;
    EXPECT_EQ(rig.e.read_reg(reg::kCurrentPoint), static_cast<uint32_t>((p.y & 0xFFFF) << 16 | (p.x & 0xFFFF)));
  }
}

TEST(KvxEngineLine, VertexStream_MovesArmAndMasksDraw) {
  Rig rig(32 * 32);
  rig.screen(0, 32, 32);
  rig.reg(reg::kControl, 0x0C0C0001);
  rig.reg(reg::kForeground, 0x09090909);
  rig.window(2);
  // Points 0 (move), 1 (line), 2 (line), 3 (move), 4 (line): bits 1, 2, 4.
  rig.e.window_write(0x16);
  for (RefPoint q : {RefPoint{2, 2}, RefPoint{8, 2}, RefPoint{8, 6}, RefPoint{20, 20}, RefPoint{20, 20}})
    rig.e.window_write(static_cast<uint32_t>(q.y << 16 | q.x));
  int count = 0;
  for (uint8_t v : rig.vram) count += v != 0;
  EXPECT_EQ(count, 7 + 4 + 1);  // 2..8 on row 2, rows 3..6 at x 8, a single armed pixel
  EXPECT_EQ(rig.vram[20 * 32 + 20], 9);
  EXPECT_EQ(rig.vram[2 * 32 + 2], 9);
}

TEST(KvxEngineLine, StyleIndex_CountsDownPerPositionAndCarriesOver) {
  Rig rig(64 * 4);
  rig.screen(0, 64, 4);
  const uint32_t style = 0xF0F0CCA5;
  rig.reg(reg::kPattern0, style);
  rig.reg(reg::kForeground, 0x01010101);
  rig.reg(reg::kBackground, 0x02020202);
  rig.reg(reg::kControl, 0x0C0C0003 | 0x08000000);
  line_regs(rig, {0, 1}, {9, 1}, true);
  line_regs(rig, {9, 1}, {40, 1}, false);  // continues: index carries over
  for (int x = 0; x <= 40; ++x) {
    const unsigned idx = static_cast<unsigned>(31 - x) & 31;
    EXPECT_EQ(rig.vram[64 + x], ((style >> idx) & 1) ? 1 : 2) << x;
  }
  EXPECT_EQ(rig.e.read_reg(reg::kPhase) & 31, static_cast<unsigned>(31 - 41) & 31);
  // Transparent: 0 bits leave the screen.
  rig.reg(reg::kControl, 0x4C0C0003);
  rig.reg(reg::kForeground, 0x05050505);
  line_regs(rig, {0, 2}, {31, 2}, true);
  for (int x = 0; x <= 31; ++x) EXPECT_EQ(rig.vram[128 + x], ((style >> (31 - x)) & 1) ? 5 : 0) << x;
}

TEST(KvxEngineLine, DepthSteps_AxialWhenMajorMovesDiagonalWhenBoth) {
  for (RefPoint e : {RefPoint{20, 7}, RefPoint{7, 20}, RefPoint{15, 15}, RefPoint{25, 3}, RefPoint{-9, 3}}) {
    Rig rig(kZBase + 0x4000);
    rig.screen(1, 64, 48);
    for (size_t i = kZBase; i < rig.vram.size(); ++i) rig.vram[i] = 0xFF;
    rig.reg(reg::kControl, 0x060C0031);  // shaded line with depth
    const int32_t z0 = 1000 << 15, zax = 37 << 15, zdg = -11 << 15;
    rig.reg(reg::kZ, static_cast<uint32_t>(z0));
    rig.reg(reg::kZ + 8, static_cast<uint32_t>(zax));
    rig.reg(reg::kZ + 12, static_cast<uint32_t>(zdg));
    rig.reg(reg::kR, 200u << 15);
    const RefPoint p{30, 20};
    const RefPoint end{p.x + e.x, p.y + e.y};
    line_regs(rig, p, end, true);
    int64_t z = z0;
    testing::ref_line_pixels(p, end, [&](int64_t i, int64_t x, int64_t y, bool diag) {
      if (i > 0) z += diag ? zdg : zax;
      uint16_t got;
      std::memcpy(&got, &rig.vram[kZBase + 2 * (y * 64 + x)], 2);
      EXPECT_EQ(got, z >> 15) << "end " << e.x << "," << e.y << " step " << i;
    });
    EXPECT_EQ(rig.e.read_reg(reg::kZ), static_cast<uint32_t>(z));
  }
}

TEST(KvxEngineLine, LongLinesThroughSmallClips_MatchReferenceInPixelsRegistersAndCycles) {
  // Lines far longer than the screen through small clip rectangles, most points outside: the pixels
  // and depths, the accumulators and style index left behind, and the op's cycles must be what a walk
  // of every point gives. Some runs start with the accumulators held at their limit by a fill.
  constexpr int64_t W = 64, H = 48;
  constexpr int64_t kLimit = int64_t{1} << 62;  // where the engine's accumulators saturate
  std::mt19937 rng(77);
  auto rnd = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  for (int run = 0; run < 120; ++run) {
    Rig rig(kZBase + 2 * W * H);
    rig.screen(1, W, H);
    rig.e.set_rgb565(true);
    for (size_t i = kZBase; i < rig.vram.size(); ++i) rig.vram[i] = 0xFF;
    std::vector<uint8_t> ref = rig.vram;
    const bool shaded = run % 2 == 0;
    const uint32_t control = shaded ? 0x020C0031 : 0x080C0003;  // shaded with depth / styled
    const uint32_t style = static_cast<uint32_t>(rng());
    rig.reg(reg::kPattern0, style);
    rig.reg(reg::kForeground, 0x1234ABCD);
    rig.reg(reg::kBackground, 0x5678EF01);
    const uint32_t regs[4] = {reg::kZ, reg::kR, reg::kG, reg::kB};
    std::array<int64_t, 4> acc{}, sx{}, sy{};
    for (int k = 0; k < 4; ++k) {
      sx[k] = rnd(-3000, 3000) << 8;
      sy[k] = rnd(-3000, 3000) << 8;
      rig.reg(regs[k] + 8, static_cast<uint32_t>(sx[k]));
      rig.reg(regs[k] + 12, static_cast<uint32_t>(sy[k]));
    }
    if (run % 3 == 2) {
      // A fill of 2^32 - 1 rows under an empty clip leaves every accumulator at the limit.
      for (int k = 0; k < 4; ++k) rig.reg(regs[k] + 12, 0x7FFFFFFF);
      rig.clip(0, W - 1, 10, 5, W, 0);
      rig.reg(reg::kRows, 0xFFFFFFFF);
      rig.reg(0x1D00, 0x000C0004);
      rig.e.take_cycles();
      for (int k = 0; k < 4; ++k) {
        acc[k] = kLimit;
        rig.reg(regs[k] + 12, static_cast<uint32_t>(sy[k]));
      }
    } else {
      for (int k = 0; k < 4; ++k) {
        acc[k] = rnd(0, 255) << 15;
        rig.reg(regs[k], static_cast<uint32_t>(acc[k]));
      }
    }
    rig.reg(reg::kControl, control);
    RefScreen scr{&ref, 2, W, 0, 0, -1, 0, -1};
    RefPaint paint;
    paint.depth = shaded;
    paint.zbase = kZBase;
    unsigned idx = 31;
    RefPoint p{rnd(-3000, 3000), rnd(-3000, 3000)};
    for (int seg = 0; seg < 4; ++seg) {
      const int64_t cx0 = rnd(0, W - 1), cy0 = rnd(0, H - 1);
      const int64_t cx1 = std::min(W - 1, cx0 + rnd(0, 12)), cy1 = std::min(H - 1, cy0 + rnd(0, 12));
      rig.clip(cx0, cx1, cy0, cy1, W, 0);
      scr.clip_x0 = cx0, scr.clip_x1 = cx1, scr.clip_y0 = cy0, scr.clip_y1 = cy1;
      // Aim most lines through the clip rectangle and beyond.
      const RefPoint through{rnd(cx0, cx1), rnd(cy0, cy1)};
      const RefPoint e = seg == 3 ? RefPoint{rnd(-3000, 3000), rnd(-3000, 3000)}
                                  : RefPoint{std::clamp<int64_t>(2 * through.x - p.x, -32000, 32000),
                                             std::clamp<int64_t>(2 * through.y - p.y, -32000, 32000)};
      line_regs(rig, p, e, seg == 0);
      uint64_t drawn = 0, rows = 0;
      int64_t last_y = std::numeric_limits<int64_t>::min();
      testing::ref_line_pixels(p, e, [&](int64_t i, int64_t x, int64_t y, bool diag) {
        if (i > 0)
          for (int k = 0; k < 4; ++k) acc[k] = std::clamp(acc[k] + (diag ? sy[k] : sx[k]), -kLimit, kLimit);
        if (i == 0 && seg != 0) return;  // a continued line skips its first point
        const bool bit = (style >> idx) & 1u;
        idx = (idx + 31) & 31;
        if (!scr.inside(x, y)) return;
        ++drawn;
        if (y != last_y) ++rows, last_y = y;
        auto ch = [](int64_t a) { return static_cast<uint32_t>(std::clamp<int64_t>(a >> 15, 0, 255)); };
        const uint32_t rgb = ch(acc[1]) << 16 | ch(acc[2]) << 8 | ch(acc[3]);
        const uint32_t src = shaded ? testing::ref_rgb_pixel(rgb, 1, false, true)
                                    : testing::ref_lane(bit ? 0x1234ABCD : 0x5678EF01, 2, scr.byte_of(x, y));
        testing::ref_pixel(scr, paint, x, y, src, false, acc[0] >> 15);
      });
      ASSERT_EQ(rig.vram, ref) << "run " << run << " segment " << seg;
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(rig.e.read_reg(regs[k]), static_cast<uint32_t>(acc[k])) << "run " << run << " ch " << k;
      EXPECT_EQ(rig.e.read_reg(reg::kPhase) & 31, idx) << "run " << run;
      EXPECT_EQ(rig.e.take_cycles(), 16 + 2 * rows + drawn) << "run " << run << " segment " << seg;
      p = e;
    }
  }
}

// ------------------------------------------------------------------------------------------
// Copies.

TEST(KvxEngineCopy, OverlappingCopiesInFourDirections_EqualMemmove) {
  constexpr int64_t W = 40, H = 30;
  struct Case {
    int64_t sx, sy, dx, dy, w, h;
  } cases[] = {{5, 5, 8, 9, 12, 10}, {8, 9, 5, 5, 12, 10}, {10, 4, 6, 7, 15, 8}, {6, 7, 10, 4, 15, 8},
               {3, 3, 3, 3, 5, 5},   {0, 0, 1, 0, 39, 30}};
  for (unsigned code : {0u, 1u, 2u}) {
    for (const Case& c : cases) {
      const unsigned s = code == 0 ? 1 : code == 1 ? 2 : 4;
      Rig rig(W * H * s);
      rig.screen(code, W, H);
      for (size_t i = 0; i < rig.vram.size(); ++i) rig.vram[i] = static_cast<uint8_t>(i * 7 + 3);
      // Reference: copy the rectangle through a temporary (memmove semantics).
      std::vector<uint8_t> ref = rig.vram;
      std::vector<uint8_t> tmp(static_cast<size_t>(c.w * c.h) * s);
      for (int64_t r = 0; r < c.h; ++r)
        std::memcpy(&tmp[r * c.w * s], &ref[((c.sy + r) * W + c.sx) * s], c.w * s);
      for (int64_t r = 0; r < c.h; ++r)
        std::memcpy(&ref[((c.dy + r) * W + c.dx) * s], &tmp[r * c.w * s], c.w * s);
      // The library's screen copy.
      rig.reg(reg::kControl, 0x0C0C0008);
      rig.reg(reg::kDirection, 0);
      rig.reg(reg::kRightInc, W);
      rig.reg(reg::kPhase, 0);
      uint32_t dirs = 0;
      int64_t first = c.dy, step = W;
      if (c.sy < c.dy) {
        dirs |= 4;
        first = c.dy + c.h - 1;
        step = -W;
      }
      if (c.sx < c.dx) dirs |= 1;
      rig.reg(reg::kRightInc, static_cast<uint32_t>(step));
      rig.reg(reg::kDirection, dirs);
      rig.reg(reg::kLeftX, static_cast<uint32_t>(c.dx));
      rig.reg(reg::kRightX, static_cast<uint32_t>(c.dx + c.w - 1));
      rig.reg(reg::kRow, static_cast<uint32_t>(first));
      rig.reg(reg::kRows, static_cast<uint32_t>(c.h));
      const int64_t S = c.sx + W * (c.sy < c.dy ? c.sy + c.h - 1 : c.sy);
      if (c.sx < c.dx) {
        rig.reg(reg::kLeftDy, static_cast<uint32_t>(S));
        rig.reg(0x1D6C, static_cast<uint32_t>(S + c.w - 1));
      } else {
        rig.reg(reg::kLeftDy, static_cast<uint32_t>(S + c.w - 1));
        rig.reg(0x1D6C, static_cast<uint32_t>(S));
      }
      EXPECT_EQ(rig.vram, ref) << "code " << code << " from " << c.sx << "," << c.sy << " to " << c.dx << "," << c.dy;
      EXPECT_FALSE(rig.e.take_copy_written().empty());
    }
  }
}

TEST(KvxEngineCopy, ClipRectangle_CutsDestinationWhileSourceAdvances) {
  constexpr int64_t W = 32, H = 16;
  Rig rig(W * H);
  rig.screen(0, W, H);
  for (int64_t i = 0; i < W * H; ++i) rig.vram[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> ref = rig.vram;
  rig.clip(12, 15, 9, 10, W, 0);
  rig.reg(reg::kControl, 0x0C0C0008);
  rig.reg(reg::kDirection, 0);
  rig.reg(reg::kRightInc, W);
  rig.reg(reg::kLeftX, 10);
  rig.reg(reg::kRightX, 19);
  rig.reg(reg::kRow, 8);
  rig.reg(reg::kRows, 4);
  rig.reg(0x1D6C, 0);  // source: rows 0..3, columns 0..9
  for (int64_t y = 9; y <= 10; ++y)
    for (int64_t x = 12; x <= 15; ++x) ref[y * W + x] = static_cast<uint8_t>((y - 8) * W + (x - 10));
  EXPECT_EQ(rig.vram, ref);
  EXPECT_EQ(rig.e.read_reg(reg::kSourceStart), static_cast<uint32_t>(4 * W));
}

TEST(KvxEngineCopy, RotateAndPlaneExpansion_TransformSourcePixels) {
  Rig rig(64);
  rig.screen(0, 16, 4);
  rig.vram[0] = 0x3C;
  rig.vram[1] = 0xA5;
  rig.reg(reg::kControl, 0x0C0C0008);
  rig.reg(reg::kPhase, 0x3C0000);  // rotate by 60 mod 8 = 4: nibble swap
  rig.reg(reg::kLeftX, 0);
  rig.reg(reg::kRightX, 1);
  rig.reg(reg::kRow, 1);
  rig.reg(reg::kRows, 1);
  rig.reg(0x1D6C, 0);
  EXPECT_EQ(rig.vram[16], 0xC3);
  EXPECT_EQ(rig.vram[17], 0x5A);
  // Plane expansion of bit 2: 0x3C has it, 0xA5 has it, 0xC3 does not (transparent keeps).
  rig.vram[2] = 0xC3;
  rig.reg(reg::kControl, 0x4A0C0008);
  rig.reg(reg::kPhase, 0x20000);
  rig.reg(reg::kForeground, 0x77777777);
  rig.reg(reg::kRightX, 2);
  rig.reg(reg::kRow, 2);
  rig.reg(0x1D6C, 0);
  EXPECT_EQ(rig.vram[32], 0x77);
  EXPECT_EQ(rig.vram[33], 0x77);
  EXPECT_EQ(rig.vram[34], 0x00);
}

// ------------------------------------------------------------------------------------------
// Host loads and reads, as the image transfer routines program them.

struct Image {
  int64_t x, y, w, h;
  unsigned code;
};

unsigned px_size(unsigned code) { return code == 0 ? 1 : code == 1 ? 2 : 4; }

// Own-format put: one block, two passes, or row by row, as the library chooses.
void host_load(Rig& rig, const Image& im, const std::vector<uint8_t>& pixels, int64_t clip_left) {
  const unsigned s = px_size(im.code);
  const int64_t ppd = 4 / s;
  auto dword_at = [&](int64_t byte) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const int64_t b = byte + i;
      if (b < static_cast<int64_t>(pixels.size())) v |= uint32_t{pixels[b]} << (8 * i);
    }
    return v;
  };
  auto u = [](int64_t v) { return static_cast<uint32_t>(v); };
  rig.reg(reg::kAccess, im.code);
  rig.reg(reg::kDepthControl, 0);
  rig.reg(reg::kControl, 0x040C0009);
  rig.reg(reg::kPhase, 0);
  rig.reg(reg::kDirection, 0);
  rig.reg(reg::kRightInc, 0);
  const bool whole = im.code == 2 || (im.code == 1 && im.w % 2 == 0) || (im.code == 0 && im.w % 4 == 0);
  const bool mis = (im.code == 1 && (im.x & 2)) || (im.code == 0 && (im.x & 4));
  if (whole) {
    const int64_t n = (im.w * im.h + ppd - 1) / ppd;
    if (mis && ((im.code == 1 && im.w > 8) || (im.code == 0 && im.w > 16))) {
      if (im.x > clip_left) rig.reg(reg::kClipLeft, u(im.x));
      rig.reg(reg::kLeftX, u(im.x - ppd));
      rig.reg(reg::kRightX, u(im.x + im.w - 1 - ppd));
      rig.reg(reg::kRow, u(im.y));
      rig.reg(reg::kRows, u(im.h));
      rig.reg(reg::kLeftDy, u(im.w - 1));
      rig.reg(0x1D6C, 0);
      rig.window(1);
      rig.e.window_write(dword_at(0));
      for (int64_t i = 0; i < n; ++i) rig.e.window_write(dword_at(4 * i));
      if (im.x + im.w - ppd > clip_left) rig.reg(reg::kClipLeft, u(im.x + im.w - ppd));
      rig.reg(reg::kLeftX, u(im.x + im.w - 2 * ppd));
      rig.reg(reg::kRightX, u(im.x + im.w - 1));
      rig.reg(reg::kRow, u(im.y));
      rig.reg(reg::kRows, u(im.h));
      rig.reg(reg::kLeftDy, u(2 * ppd - 1));
      rig.reg(0x1D6C, 0);
      rig.window(1);
      for (int64_t r = 0; r < im.h; ++r) {
        const int64_t last = ((r + 1) * im.w * s - 4);
        rig.e.window_write(dword_at(last));
        rig.e.window_write(dword_at(last));
      }
    } else {
      rig.reg(reg::kLeftX, u(im.x));
      rig.reg(reg::kRightX, u(im.x + im.w - 1));
      rig.reg(reg::kRow, u(im.y));
      rig.reg(reg::kRows, u(im.h));
      rig.reg(reg::kLeftDy, u(im.w - 1));
      rig.reg(0x1D6C, 0);
      rig.window(1);
      for (int64_t i = 0; i < n; ++i) rig.e.window_write(dword_at(4 * i));
    }
  } else {
    const int64_t R = (im.w + ppd - 1) / ppd;
    for (int64_t r = 0; r < im.h; ++r) {
      const int64_t row = r * im.w * s;
      if (mis) {
        if (im.x > clip_left) rig.reg(reg::kClipLeft, u(im.x));
        rig.reg(reg::kLeftX, u(im.x - ppd));
        rig.reg(reg::kRightX, u(im.x + im.w - 1));
        rig.reg(reg::kRow, u(im.y + r));
        rig.reg(reg::kRows, 1);
        rig.reg(reg::kLeftDy, u(im.w - 1 + ppd));
        rig.reg(0x1D6C, 0);
        rig.window(1);
        rig.e.window_write(dword_at(row));
      } else {
        rig.reg(reg::kLeftX, u(im.x));
        rig.reg(reg::kRightX, u(im.x + im.w - 1));
        rig.reg(reg::kRow, u(im.y + r));
        rig.reg(reg::kRows, 1);
        rig.reg(reg::kLeftDy, u(im.w - 1));
        rig.reg(0x1D6C, 0);
        rig.window(1);
      }
      for (int64_t i = 0; i < R; ++i) rig.e.window_write(dword_at(row + 4 * i));
    }
  }
  rig.reg(reg::kClipLeft, u(clip_left));
}

// Screen -> host: one block when rows are whole dwords, else the row-by-row read with carries.
std::vector<uint8_t> host_read(Rig& rig, const Image& im, int64_t pitch) {
  const unsigned s = px_size(im.code);
  const int64_t ppd = 4 / s;
  auto u = [](int64_t v) { return static_cast<uint32_t>(v); };
  rig.reg(reg::kAccess, im.code);
  rig.reg(reg::kControl, 0x040C000A);
  rig.reg(reg::kPhase, 0);
  rig.reg(reg::kDirection, 0);
  std::vector<uint8_t> out(static_cast<size_t>(im.w * im.h) * s + 8);
  const int64_t F = pitch * im.y + im.x, G = F + im.w - 1;
  auto put_dword = [&](int64_t byte, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      if (byte + i >= 0 && byte + i < static_cast<int64_t>(out.size())) out[byte + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  if (im.w % ppd == 0) {
    rig.reg(reg::kLeftDy, u(G));
    rig.reg(reg::kSourceStart, u(F));
    rig.reg(reg::kRightInc, u(pitch));
    rig.reg(reg::kLeftX, 0);
    rig.reg(reg::kRightX, u(im.w - 1));
    rig.window(3);
    rig.reg(0x1D5C, u(im.h));
    for (int64_t i = 0; i < im.h * im.w / ppd; ++i) put_dword(4 * i, rig.e.window_read());
  } else {
    rig.window(3);
    rig.reg(reg::kLeftX, 0);
    rig.reg(reg::kRightInc, 0);
    int64_t k = 0, start = F, end = G, pos = 0;  // pos: host position in pixels
    for (int64_t r = 0; r < im.h; ++r) {
      rig.reg(reg::kLeftDy, u(end));
      if (k != 0) {
        rig.reg(reg::kSourceStart, u(start));
        rig.reg(reg::kRightX, u(k - 1));
        rig.reg(0x1D5C, 1);
        // Completes the previous row's last dword: stored k pixels before the position.
        put_dword((pos - k) * s, rig.e.window_read());
      }
      const int64_t n = im.w / ppd + ((((im.w - 1) & (ppd - 1)) >= k) ? 1 : 0);
      if (n != 0) {
        rig.reg(reg::kSourceStart, u(start + k));
        rig.reg(reg::kRightX, u(im.w - 1 - k));
        rig.reg(0x1D5C, 1);
        for (int64_t i = 0; i < n; ++i, pos += ppd) put_dword(pos * s, rig.e.window_read());
      }
      k = (k - im.w) & (ppd - 1);
      start += pitch;
      end += pitch;
    }
  }
  out.resize(static_cast<size_t>(im.w * im.h) * s);
  return out;
}

TEST(KvxEngineImage, PutThenGet_RoundTripsEveryDepthAlignmentAndWidthWithGuardBytes) {
  constexpr int64_t W = 64, H = 8;
  std::mt19937 rng(9);
  std::vector<int64_t> widths;
  for (int64_t w = 1; w <= 20; ++w) widths.push_back(w);
  widths.push_back(32);
  widths.push_back(33);
  for (unsigned code : {0u, 1u, 2u}) {
    const unsigned s = px_size(code);
    for (int64_t x = 0; x < 8; ++x)
      for (int64_t w : widths)
        for (int64_t h : {1, 3}) {
          Rig rig(W * H * s);
          rig.screen(code, W, H);
          for (auto& b : rig.vram) b = static_cast<uint8_t>(rng());
          const Image im{x + 4, 2, w, h, code};
          std::vector<uint8_t> pixels(static_cast<size_t>(w * h) * s);
          for (auto& b : pixels) b = static_cast<uint8_t>(rng());
          std::vector<uint8_t> ref = rig.vram;
          for (int64_t r = 0; r < h; ++r)
            std::memcpy(&ref[((im.y + r) * W + im.x) * s], &pixels[r * w * s], w * s);
          host_load(rig, im, pixels, 0);
          SCOPED_TRACE(::testing::Message() << "code " << code << " x " << im.x << " w " << w << " h " << h);
          ASSERT_EQ(rig.vram, ref);  // guard bytes around the rectangle untouched
          EXPECT_EQ(rig.diag.unexpected(), 0u) << diag_text(rig.diag);
          EXPECT_EQ(host_read(rig, im, W), pixels);
          EXPECT_EQ(rig.diag.readUnderflow, 0u);
          EXPECT_EQ(rig.e.read_queue_size(), 0u);
        }
  }
}

TEST(KvxEngineImage, TwoPassLoad_CountsTheLeadInDwordAsExpectedExcess) {
  Rig rig(64 * 8);
  rig.screen(0, 64, 8);
  std::vector<uint8_t> pixels(20 * 2, 0xAB);
  host_load(rig, Image{4, 1, 20, 2, 0}, pixels, 0);
  EXPECT_EQ(rig.diag.excessLoad, 1u);
  EXPECT_EQ(rig.diag.unexpected(), 0u) << diag_text(rig.diag);
  EXPECT_EQ(rig.e.read_reg(reg::kClipLeft), 0u);
}

// A load of plain pixels through the copy raster op and a full mask, taken as one run of window data and
// dword by dword: each dword's cycles are the pixels it drew, plus 2 at its row's end, and a dword with a
// pixel beyond the memory is counted once.
TEST(KvxEngineImage, PlainLoadRun_GivesEachDwordItsOwnPixelsAndRowEndAsDwordByDword) {
  constexpr int64_t kPitch = 64, kRowsOfMemory = 16;
  struct Case {
    const char* what;
    unsigned code;
    int64_t origin;  // negative: this many pixels before the end of the memory
    int64_t row, rows, left, right, source_start, source_end;
    int64_t clip_left, clip_right, clip_top, clip_bottom;  // rows from the origin
    int64_t dwords;
  };
  const Case cases[] = {
      {"16-bit rows inside the clip", 1, 0, 2, 3, 5, 40, 0, 35, 0, 63, 0, 15, 54},
      {"16-bit, left unfinished mid-row", 1, 0, 2, 3, 5, 40, 0, 35, 0, 63, 0, 15, 25},
      {"8-bit from a pixel inside a dword, clipped mid-dword on both sides, with excess", 0, 0, 1, 4, 3, 60, 2, 59,
       7, 50, 0, 15, 65},
      {"32-bit with rows above and below the clip", 2, 0, 0, 6, 0, 20, 0, 20, 2, 18, 2, 3, 126},
      {"8-bit running off the end of the memory mid-row", 0, -(kPitch + 30), 0, 2, 0, 63, 0, 63, 0, 63, 0, 15, 32},
      {"16-bit, the span ending inside a dword", 1, 0, 4, 2, 10, 14, 0, 6, 0, 63, 0, 15, 8},
      {"8-bit starting left of the memory's first pixel", 0, 0, 0, 2, -6, 20, 0, 26, -8, 63, 0, 15, 14},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int64_t s = px_size(c.code), ppd = 4 / s, vram_px = kPitch * kRowsOfMemory;
    const int64_t origin = c.origin >= 0 ? c.origin : vram_px + c.origin;
    std::mt19937 rng(static_cast<unsigned>(c.dwords));
    std::vector<uint32_t> data(static_cast<size_t>(c.dwords));
    for (auto& d : data) d = static_cast<uint32_t>(rng());

    // The reference: pixel p of a row's source is byte lane p % ppd of the row's dword p / ppd.
    std::vector<uint8_t> vram(static_cast<size_t>(vram_px * s));
    for (auto& b : vram) b = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> before = vram;
    const int64_t per_row = (c.source_end + ppd) / ppd;
    std::vector<uint32_t> cycles(data.size());
    uint64_t cut = 0, excess = 0;
    bool drew = false;
    for (int64_t i = 0; i < c.dwords; ++i) {
      if (i >= per_row * c.rows) {
        ++excess;
        continue;
      }
      const int64_t y = c.row + i / per_row;
      bool beyond = false;
      for (int64_t k = 0; k < ppd; ++k) {
        const int64_t p = i % per_row * ppd + k, x = c.left + p - c.source_start;
        if (p < c.source_start || x > c.right || x < c.clip_left || x > c.clip_right) continue;
        if (y < c.clip_top || y > c.clip_bottom) continue;
        const int64_t a = origin + y * kPitch + x;
        if (a < 0 || a >= vram_px) {
          beyond = true;
          continue;
        }
        std::memcpy(&vram[static_cast<size_t>(a * s)], reinterpret_cast<const uint8_t*>(&data[static_cast<size_t>(i)]) + k * s,
                    static_cast<size_t>(s));
        ++cycles[static_cast<size_t>(i)];
        drew = true;
      }
      if (i % per_row == per_row - 1) cycles[static_cast<size_t>(i)] += 2;
      cut += beyond;
    }

    for (const bool whole : {true, false}) {
      SCOPED_TRACE(whole ? "as one run" : "dword by dword");
      Rig rig(static_cast<size_t>(vram_px * s));
      rig.vram = before;
      rig.screen(c.code, kPitch, kRowsOfMemory);
      rig.reg(reg::kOrigin, static_cast<uint32_t>(origin));
      rig.clip(c.clip_left, c.clip_right, c.clip_top, c.clip_bottom, kPitch, origin);
      rig.reg(reg::kRow, static_cast<uint32_t>(c.row));
      rig.reg(reg::kRows, static_cast<uint32_t>(c.rows));
      rig.reg(reg::kLeftX, static_cast<uint32_t>(c.left));
      rig.reg(reg::kRightX, static_cast<uint32_t>(c.right));
      rig.reg(reg::kSourceStart, static_cast<uint32_t>(c.source_start));
      rig.reg(reg::kLeftDy, static_cast<uint32_t>(c.source_end));
      rig.reg(reg::kStartCopies, 0x000C0009);  // op 9 through the copy raster op
      rig.window(1);
      rig.e.take_cycles();
      std::vector<uint32_t> seen(data.size());
      if (whole) {
        bool met = false;
        CycleRuns runs;
        rig.e.window_load_run(data, runs, VramRange{0, rig.vram.size()}, met);
        seen.clear();
        for (const CycleRuns::Run& run : runs.runs()) seen.insert(seen.end(), run.count, run.cycles);
        EXPECT_EQ(met, drew);
      } else {
        for (size_t i = 0; i < data.size(); ++i) {
          rig.e.window_write(data[i]);
          seen[i] = static_cast<uint32_t>(rig.e.take_cycles());
        }
      }
      EXPECT_EQ(seen, cycles);
      EXPECT_TRUE(rig.vram == vram);
      EXPECT_EQ(rig.diag.vram, cut);
      EXPECT_EQ(rig.diag.excessLoad, excess);
      EXPECT_EQ(rig.e.load_pending(), c.dwords < per_row * c.rows);
    }
  }
}

TEST(KvxEngineImage, MonoLoadCases_DrawSetBitsInColour) {
  struct Case {
    int64_t w, h;
  } cases[] = {{64, 4}, {24, 4}, {200, 2}, {33, 5}};
  for (const Case& c : cases) {
    constexpr int64_t W = 256, H = 8;
    Rig rig(W * H * 2);
    rig.screen(1, W, H);
    std::mt19937 rng(static_cast<unsigned>(c.w * 31 + c.h));
    const int64_t bits = c.w * c.h;
    std::vector<uint32_t> words(static_cast<size_t>((bits + 31) / 32 + 1));
    for (auto& wd : words) wd = rng();
    auto bit = [&](int64_t i) { return (words[i / 32] >> (31 - i % 32)) & 1; };  // MSB first
    auto swap = [](uint32_t v) { return __builtin_bswap32(v); };
    const int64_t x = 3, y = 1;
    auto u = [](int64_t v) { return static_cast<uint32_t>(v); };
    rig.reg(reg::kDirection, 0);
    rig.reg(reg::kRightInc, 0);
    const bool case_a = c.w % 32 == 0 && c.w <= 128, case_b = !case_a && bits <= 128;
    const bool wide = c.w > 128;
    rig.reg(reg::kControl, case_b ? 0x480C00C9 : 0x480C0049);
    rig.reg(reg::kPhase, !case_a && !case_b && wide ? 0x180000 : 0);
    rig.reg(reg::kLeftX, u(x));
    rig.reg(reg::kRightX, u(x + c.w - 1));
    rig.reg(reg::kRow, u(y));
    rig.reg(reg::kRows, u(c.h));
    rig.reg(reg::kLeftDy, u(case_b ? bits - 1 : (!case_a && wide) ? c.w + 31 : c.w - 1));
    rig.reg(reg::kSourceStart, (!case_a && !case_b && wide) ? 8 : 0);
    rig.reg(0x1D24, 0x43214321);  // colour replicated into both lanes
    rig.window(1);
    if (case_a || case_b) {
      for (int64_t i = 0; i < (bits + 31) / 32; ++i) rig.e.window_write(swap(words[i]));
    } else {
      const int64_t R = (c.w + 31) / 32;
      for (int64_t r = 0; r < c.h; ++r) {
        if (wide) rig.e.window_write(0);
        for (int64_t i = 0; i < R; ++i) {
          const int64_t j = (r * c.w) / 32 + i, sh = (r * c.w) % 32;
          const uint32_t v = sh == 0 ? words[j] : (words[j] << sh) | (words[j + 1] >> (32 - sh));
          rig.e.window_write(swap(v));
        }
      }
    }
    for (int64_t r = 0; r < c.h; ++r)
      for (int64_t i = 0; i < c.w; ++i) {
        uint16_t got;
        std::memcpy(&got, &rig.vram[((y + r) * W + x + i) * 2], 2);
        ASSERT_EQ(got, bit(r * c.w + i) ? 0x4321 : 0) << c.w << "x" << c.h << " at " << i << "," << r;
      }
    EXPECT_FALSE(rig.e.load_pending());
    EXPECT_EQ(rig.diag.unexpected(), 0u) << diag_text(rig.diag);
  }
}

TEST(KvxEngineImage, RgbLoad_ConvertsEachDwordToAPixel) {
  Rig rig(16 * 4 * 2);
  rig.screen(1, 16, 4);
  rig.e.set_rgb565(false);
  rig.reg(reg::kControl, 0x060C0009);
  rig.reg(reg::kLeftX, 2);
  rig.reg(reg::kRightX, 4);
  rig.reg(reg::kRow, 1);
  rig.reg(reg::kRows, 1);
  rig.reg(reg::kLeftDy, 2);
  rig.reg(0x1D6C, 0);
  rig.window(1);
  for (uint32_t rgb : {0xFF0000u, 0x00FF00u, 0x0000FFu}) rig.e.window_write(rgb);
  const uint16_t want[3] = {0x7C00, 0x03E0, 0x001F};
  for (int i = 0; i < 3; ++i) {
    uint16_t got;
    std::memcpy(&got, &rig.vram[(16 + 2 + i) * 2], 2);
    EXPECT_EQ(got, want[i]);
  }
}

// ------------------------------------------------------------------------------------------
// Streams.

TEST(KvxEngineStream, StartCopyMidGroup_FiresBeforeTheGroupsLaterValues) {
  Rig rig(32 * 8);
  rig.screen(0, 32, 8);
  rig.reg(reg::kControl, 0x000C0004);
  rig.reg(reg::kForeground, 0x0A0A0A0A);
  rig.reg(reg::kLeftX, 1);
  rig.reg(reg::kRightX, 4);
  rig.window(0);
  // Slots: foreground, rows := 1 through its start copy (index 0x57), foreground again, control.
  rig.group(0x00095709, 0x0B0B0B0B, 1, 0x0C0C0C0C, 0x00000001);
  EXPECT_EQ(rig.vram[1], 0x0B);  // drawn with the foreground written before the start
  EXPECT_EQ(rig.e.read_reg(reg::kForeground), 0x0C0C0C0Cu);
  EXPECT_EQ(rig.e.read_reg(reg::kControl), 1u);  // restored after the op
  // A mode-byte write resets the phase: a half group is dropped, the next dword is an index.
  rig.e.window_write(0x00000909);
  rig.e.window_write(0x12345678);
  rig.window(0);
  rig.group(0x09090909, 1, 2, 3, 4);
  EXPECT_EQ(rig.e.read_reg(reg::kForeground), 4u);
  // Index dword 0 names 0x1C00 four times; indices >= 0x80 are counted.
  rig.group(0, 5, 6, 7, 4);
  EXPECT_EQ(rig.e.read_reg(reg::kControl), 4u);
  EXPECT_EQ(rig.diag.index, 0u);
  rig.group(0x80FF0909, 1, 2, 3, 4);
  EXPECT_EQ(rig.diag.index, 2u);
}

TEST(KvxEngineStream, WindowOffAndReadsOutsideUse3_CountOnlyWhatTheLibraryNeverDoes) {
  Rig rig(1024);
  rig.e.set_window_mode(0);
  rig.e.window_write(1);
  EXPECT_EQ(rig.diag.windowOff, 1u);
  EXPECT_EQ(rig.e.window_read(), 0xFFFFFFFFu);  // probe read, nothing counted
  EXPECT_EQ(rig.diag.readUnderflow, 0u);
  rig.window(3);
  EXPECT_EQ(rig.e.window_read(), 0xFFFFFFFFu);
  EXPECT_EQ(rig.diag.readUnderflow, 1u);
  rig.window(1);
  rig.e.window_write(1);
  EXPECT_EQ(rig.diag.excessLoad, 1u);
  rig.reg(reg::kControl, 0x7);
  rig.reg(0x1D00, 0x7);
  EXPECT_EQ(rig.diag.op, 1u);
}

TEST(KvxEngineStream, BusDmaDwords_FeedTheGroupParserWithTheWindowClosed) {
  Rig rig(256);
  rig.e.set_window_mode(0);
  rig.e.set_window_mode(2);
  for (uint32_t v : {0x09090909u, 1u, 2u, 3u, 0x77u}) rig.e.bus_write(v);
  EXPECT_EQ(rig.e.read_reg(reg::kForeground), 0x77u);
  EXPECT_EQ(rig.diag.windowOff, 0u);
}

TEST(KvxEngineStream, PhaseWrittenInAGroup_TakesThePatternReferenceAgain) {
  // A patterned fill takes its reference point, then groups write the phase with the span and row of the
  // next fill, which takes the reference again from there: in one call as dword by dword.
  constexpr int64_t W = 32, H = 24;
  std::vector<uint8_t> vram[2];
  for (int whole = 0; whole < 2; ++whole) {
    Rig rig(W * H);
    rig.screen(0, W, H);
    const uint32_t pattern[4] = {0x5A5AA5A5, 0x0F0FF0F0, 0x81814242, 0x3C3C1818};
    for (int i = 0; i < 4; ++i) rig.reg(reg::kPattern0 + 4 * i, pattern[i]);
    rig.reg(reg::kForeground, 0x11111111);
    rig.reg(reg::kBackground, 0x22222222);
    rig.reg(reg::kControl, 0x080C0004);
    rig.reg(reg::kLeftX, 3), rig.reg(reg::kRightX, 12), rig.reg(reg::kRow, 2);
    rig.reg(0x1D5C, 5);
    rig.e.take_cycles(), rig.e.take_written();  // the board has timed the fill
    rig.window(0);
    // Phase, left x, right x, row; then a group of plain stores.
    const uint32_t stream[] = {0x242B2A14, 0x31, 17, 29, 9, 0x1B1B1B1B, 1, 2, 3, 4};
    if (whole) {
      EXPECT_EQ(rig.e.window_write_run(stream), std::size(stream));
    } else {
      for (uint32_t d : stream) rig.e.window_write(d);
    }
    rig.reg(0x1D5C, 9);
    vram[whole] = rig.vram;
  }
  EXPECT_EQ(vram[1], vram[0]);
  // Both fills drew, the second with its own reference: its rows are not the first's pattern moved down.
  EXPECT_NE(std::count(vram[0].begin(), vram[0].end(), 0x11), 0);
  EXPECT_NE(std::count(vram[0].begin() + 9 * W, vram[0].end(), 0x22), 0);
}

TEST(KvxEngineStream, WritesTakenInOneCall_LeaveWhatTheyLeaveOneByOne) {
  // Random group streams and register runs, their cell indices drawn from cells that only store, cells a
  // write does more to (the row count, the current point, the phase, straps, cells without a meaning),
  // start copies of the control word, and indices naming no register; the runs also start lines, fills,
  // copies, reads and no op at all through the start copies of any of those cells, and carry window dwords. Taken in one call on one engine, dword by
  // dword on the other: registers and counters match after each, and so do the pixels and cycles of a
  // line and a fill started from what the writes left. A register run taken in one call goes on past
  // ops whose work is only engine time and VRAM outside a watched range: it gives the same cycles for
  // each write, and it stops exactly after the writes that started a read or wrote into the watched range,
  // leaving their work as the write alone leaves it. A third engine takes the stream and the run after it
  // in the same calls, as one run whose first writes are the stream's: the same entries and stops again.
  const uint8_t indices[] = {0x02, 0x08, 0x09, 0x1B, 0x30, 0x3F, 0x2A, 0x2B,  // store only
                             0x03, 0x04, 0x05, 0x10, 0x14, 0x17, 0x2C, 0x31,  // more than a store
                             0x40, 0x80, 0xC3, 0xFF};
  const uint32_t values[] = {0, 3, 0x7FFFFFFF, 0x80000005, 0xFFFFFFFF, 0x00050005};
  // Line, fill, screen copy, screen->host read, and a word naming no op.
  const uint32_t ops[] = {0x000C0001, 0x000C0004, 0x0C0C0008, 0x040C000A, 0x00050005};
  // Row counts for the row count's start copy, some with the top bit set (a count, not a negative number).
  const uint32_t counts[] = {0, 1, 2, 3, 5, 0x80000001, 0xFFFFFFFE};
  struct Work {
    uint64_t cycles = 0;
    bool read = false;
    VramRange written, copied;
  };
  auto take = [](KvxEngine& e) {
    Work w;
    w.cycles = e.take_cycles();
    w.read = e.take_read_start();
    w.written = e.take_written();
    w.copied = e.take_copy_written();
    return w;
  };
  std::mt19937 rng(5);
  size_t went_past_ops = 0, stops = 0;  // calls that took an op's entry and went on; runs cut by work
  for (int trial = 0; trial < 400; ++trial) {
    SCOPED_TRACE(trial);
    std::array<std::unique_ptr<Rig>, 3> rigs{std::make_unique<Rig>(0x10000), std::make_unique<Rig>(0x10000),
                                             std::make_unique<Rig>(0x10000)};
    std::vector<uint32_t> stream;
    std::vector<DwordAt> run;
    for (int g = int(rng() % 6); g >= 0; --g) {
      uint32_t header = 0;
      const bool plain = rng() % 2 != 0;  // half the groups name store-only cells alone
      for (unsigned b = 0; b < 4; ++b) header |= uint32_t(indices[rng() % (plain ? 8 : std::size(indices))]) << (8 * b);
      stream.push_back(header);
      for (int k = 0; k < 4; ++k) stream.push_back(rng() % 2 ? values[rng() % std::size(values)] : uint32_t(rng()));
    }
    for (int w = int(rng() % 16); w >= 0; --w) {
      const unsigned what = unsigned(rng() % 10);
      if (what < 2) {  // an op: the row count's start copy or the control word's
        const bool rows = rng() % 2 != 0;
        run.push_back({rows ? reg::kRows + 0x100 : reg::kStartCopies,
                       rows ? counts[rng() % std::size(counts)] : ops[rng() % std::size(ops)]});
      } else if (what == 2) {
        run.push_back({uint32_t(rng() % 0x1C00), rng() % 2 ? values[rng() % std::size(values)] : uint32_t(rng())});
      } else {
        // Now and then the cell's start copy, which stores as the cell does and starts the control word's op.
        const uint8_t index = indices[rng() % 16];
        const uint32_t off = reg::kControl + 4u * index + (rng() % 10 == 0 ? 1 + rng() % 3 : 0) +
                             (rng() % 6 == 0 ? reg::kStartCopies - reg::kControl : 0);
        run.push_back({off, values[rng() % std::size(values)]});
      }
    }
    if (rng() % 4 == 0) run.push_back({reg::kEnd, 1});
    // Nothing watched, all of VRAM, or a band of it.
    const uint64_t band = rng() % 0x10000;
    const VramRange watch = trial % 3 == 0   ? VramRange{}
                            : trial % 3 == 1 ? VramRange{0, 0x10000}
                                             : VramRange{band, band + 0x800};
    // Engine 0 takes every write alone, engine 1 the stream and then the run in calls of their own, engine
    // 2 both in the same calls. Entries of engines 0 and 2 count the stream's dwords first, then the run's.
    std::array<std::vector<uint64_t>, 3> cycles;  // of each register-run write (engines 0, 2: each write)
    std::array<std::vector<std::pair<size_t, Work>>, 3> stopped;  // writes that leave work, with that work
    std::array<Work, 2> after_stream;
    // Takes what one call took: its entries, and the work the write that stopped it left (`at`: that write).
    auto took = [&](int whole, KvxEngine& e, const CycleRuns& entries, size_t k, size_t at) {
      size_t timed = 0, ops_timed = 0;
      for (const CycleRuns::Run& r : entries.runs()) {
        cycles[whole].insert(cycles[whole].end(), r.count, r.cycles);
        timed += r.count;
        if (r.cycles != 0) ops_timed += r.count;
      }
      ASSERT_GE(k, timed);
      ASSERT_LE(k - timed, 1u);
      const Work w = take(e);
      if (timed < k) {
        cycles[whole].push_back(w.cycles);
        stopped[whole].push_back({at + k - 1, w});
        ++stops;
      } else {  // nothing is left behind an entry the engine timed
        ASSERT_EQ(w.cycles, 0u);
        ASSERT_TRUE(w.written.empty() && w.copied.empty() && !w.read);
      }
      if (ops_timed != 0 && k > 1) ++went_past_ops;
    };
    const size_t ns = stream.size();
    for (int whole = 0; whole < 3; ++whole) {
      KvxEngine& e = rigs[whole]->e;
      rigs[whole]->screen(1, 64, 32);
      rigs[whole]->reg(reg::kForeground, 0x12345678);
      rigs[whole]->window(0);
      if (whole == 2) {
        for (size_t i = 0; i < ns + run.size();) {
          CycleRuns entries;
          const size_t k = i < ns ? e.write_block_run({stream.data() + i, ns - i}, 0, run, entries, watch)
                                  : e.write_run(0, {run.data() + i - ns, run.size() - (i - ns)}, entries, watch);
          if (k == 0) break;
          took(whole, e, entries, k, i);
          if (HasFatalFailure()) return;
          i += k;
        }
        continue;
      }
      if (whole) {
        for (size_t i = 0; i < ns;) i += e.window_write_run({stream.data() + i, ns - i});
        after_stream[whole] = take(e);
      } else {
        for (size_t i = 0; i < ns; ++i) {
          e.window_write(stream[i]);
          const Work work = take(e);
          cycles[0].push_back(work.cycles);
          if (work.read || work.written.meets(watch) || work.copied.meets(watch)) stopped[0].push_back({i, work});
          after_stream[0].cycles += work.cycles;
          after_stream[0].read = after_stream[0].read || work.read;
        }
      }
      if (whole) {
        for (size_t i = 0; i < run.size();) {
          CycleRuns entries;
          const size_t k = e.write_run(0, {run.data() + i, run.size() - i}, entries, watch);
          if (k == 0) break;
          took(whole, e, entries, k, i);
          if (HasFatalFailure()) return;
          i += k;
        }
      } else {
        for (size_t i = 0; i < run.size(); ++i) {
          const DwordAt& w = run[i];
          if (w.offset >= reg::kEnd || (w.offset >= reg::kControl && (w.offset & 3) != 0)) break;
          if (w.offset < reg::kControl)
            e.window_write(w.value);
          else
            e.write_reg(w.offset, w.value);
          const Work work = take(e);
          cycles[0].push_back(work.cycles);
          if (work.read || work.written.meets(watch) || work.copied.meets(watch)) stopped[0].push_back({ns + i, work});
        }
      }
    }
    ASSERT_EQ(after_stream[1].cycles, after_stream[0].cycles);
    ASSERT_EQ(after_stream[1].read, after_stream[0].read);
    // Engine 1's entries are the run's alone.
    const size_t stream_stops = size_t(std::count_if(stopped[0].begin(), stopped[0].end(), [&](const auto& st) { return st.first < ns; }));
    for (auto& [at, w] : stopped[1]) at += ns;
    stopped[1].insert(stopped[1].begin(), stopped[0].begin(), stopped[0].begin() + ptrdiff_t(stream_stops));
    cycles[1].insert(cycles[1].begin(), cycles[0].begin(), cycles[0].begin() + ptrdiff_t(std::min(ns, cycles[0].size())));
    for (int whole = 1; whole < 3; ++whole) {
      SCOPED_TRACE(whole);
      ASSERT_EQ(cycles[whole], cycles[0]);
      ASSERT_EQ(stopped[whole].size(), stopped[0].size());
      for (size_t s = 0; s < stopped[0].size(); ++s) {
        const auto& [at0, w0] = stopped[0][s];
        const auto& [at1, w1] = stopped[whole][s];
        ASSERT_EQ(at1, at0) << "stop " << s;
        ASSERT_EQ(w1.read, w0.read) << "stop " << s;
        ASSERT_TRUE(w1.written.begin == w0.written.begin && w1.written.end == w0.written.end) << "stop " << s;
        ASSERT_TRUE(w1.copied.begin == w0.copied.begin && w1.copied.end == w0.copied.end) << "stop " << s;
      }
    }
    auto same = [&](const char* when) {
      const uint64_t cycles0 = rigs[0]->e.take_cycles();
      for (size_t r = 1; r < rigs.size(); ++r) {
        for (uint32_t off = reg::kControl; off < reg::kStartCopies; off += 4)
          ASSERT_EQ(rigs[r]->e.read_reg(off), rigs[0]->e.read_reg(off)) << when << " cell " << std::hex << off;
        ASSERT_EQ(diag_text(rigs[r]->diag), diag_text(rigs[0]->diag)) << when;
        ASSERT_EQ(rigs[r]->e.take_cycles(), cycles0) << when;
        ASSERT_EQ(rigs[r]->e.read_queue_size(), rigs[0]->e.read_queue_size()) << when;
        ASSERT_TRUE(rigs[r]->vram == rigs[0]->vram) << when;
      }
    };
    same("after the writes");
    for (const auto& rig : rigs) rig->reg(0x1D00, 0x000C0001);  // a line from the current point
    same("after a line");
    for (const auto& rig : rigs) rig->reg(0x1D00, 0x000C0004);  // a fill of the rows left
    same("after a fill");
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(went_past_ops, 20u);
  EXPECT_GT(stops, 20u);
}

// ------------------------------------------------------------------------------------------
// Robustness and fast-Z.

TEST(KvxEngineRobust, GarbageRegisterValues_FinishFastAndCountNothing) {
  Rig rig(kZBase + 0x20000);
  rig.screen(1, 160, 100);
  std::mt19937 rng(3);
  const uint32_t specials[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFE0004, 0xFFFF, 0x10000};
  auto any = [&] { return rng() % 2 ? specials[rng() % 8] : static_cast<uint32_t>(rng()); };
  // Drawing ops: every coordinate, count and step garbage; the clip keeps them on screen.
  for (int i = 0; i < 1000; ++i) {
    for (uint32_t r : {reg::kLeftX, reg::kRightX, reg::kRow, reg::kRows, reg::kLeftDy, reg::kLeftErr, reg::kLeftInc,
                       reg::kRightErr, reg::kRightInc, reg::kRightDy, reg::kZ, reg::kZ + 8, reg::kZ + 12, reg::kR,
                       reg::kR + 8, reg::kDirection, reg::kCurrentPoint, reg::kLineEnd})
      rig.reg(r, any());
    const uint32_t ops[] = {0x020C0034, 0x060C0031, 0x0C0C0003, 0x000C0004, 0x007C0004};
    rig.reg(0x1D00, ops[rng() % 5]);
  }
  EXPECT_EQ(rig.diag.unexpected(), 0u) << diag_text(rig.diag);
  // Copies and reads with garbage sources still end at once (out-of-VRAM sources are counted).
  for (int i = 0; i < 500; ++i) {
    for (uint32_t r : {reg::kLeftX, reg::kRightX, reg::kRow, reg::kRows, reg::kLeftDy, reg::kRightInc,
                       reg::kDirection, reg::kSourceStart})
      rig.reg(r, any());
    rig.reg(0x1D00, i % 2 ? 0x0C0C0008 : 0x040C000A);
    rig.e.set_window_mode(0);  // drops what a read queued
  }
  EXPECT_EQ(rig.diag.unexpected(), rig.diag.vram + rig.diag.fifoOverflow + rig.diag.opCut) << diag_text(rig.diag);
  rig.e.take_cycles();
  // Wrapped clip (bottom above top): nothing drawn, whatever the row count.
  std::vector<uint8_t> before = rig.vram;
  rig.clip(0, 159, 50, 10, 160, 0);
  rig.reg(reg::kRows, 0xFFFFFFFF);
  rig.reg(reg::kControl, 0x000C0004);
  rig.reg(0x1D00, 0x000C0004);
  EXPECT_EQ(rig.vram, before);
  EXPECT_EQ(rig.e.take_cycles(), 16u);  // no row inside the clip
}

TEST(KvxEngineRobust, OpsWithOverlappingRows_AreCutAtWhatTheMemoryHoldsAndCounted) {
  // 64 KB of 8-bit pixels; a 256 x 256 fill covers the whole memory once and is not cut.
  Rig rig(0x10000);
  rig.screen(0, 256, 256);
  rig.reg(reg::kForeground, 0x5A5A5A5A);
  auto edges = [&](int64_t rows, int64_t right) {
    for (uint32_t r : {reg::kLeftDy, reg::kLeftErr, reg::kLeftInc, reg::kRightDy, reg::kRightErr, reg::kRightInc,
                       reg::kDirection, reg::kLeftX, reg::kRow})
      rig.reg(r, 0);
    rig.reg(reg::kRightX, static_cast<uint32_t>(right));
    rig.reg(reg::kRows, static_cast<uint32_t>(rows));
  };
  edges(256, 256);
  rig.reg(0x1D00, 0x000C0004);
  EXPECT_EQ(std::count(rig.vram.begin(), rig.vram.end(), 0x5A), 0x10000);
  EXPECT_EQ(rig.e.take_cycles(), 16u + 2 * 256 + 0x10000);
  EXPECT_EQ(rig.diag.opCut, 0u);

  // Pitch 0: 2^32 - 1 rows on one row address. The walk stops within twice the memory's pixels, the
  // rest is stepped in closed form (the live row ends where the whole op would), and the cut counts.
  rig.reg(reg::kPitch, 0);
  rig.clip(0, 255, 0, 0, 0, 0);
  edges(0xFFFFFFFF, 256);
  rig.reg(0x1D00, 0x000C0004);
  EXPECT_EQ(rig.diag.opCut, 1u);
  EXPECT_LT(rig.e.take_cycles(), 3u * 0x10000);
  EXPECT_EQ(rig.e.read_reg(reg::kRow), 0xFFFFFFFFu);
  // A copy along the same row the same way.
  rig.reg(reg::kSourceStart, 0);
  rig.reg(reg::kRightInc, 0);
  rig.reg(reg::kRightX, 255);
  rig.reg(reg::kRows, 0xFFFFFFFF);
  rig.reg(reg::kRow, 0);
  rig.reg(0x1D00, 0x000C0008);
  EXPECT_EQ(rig.diag.opCut, 2u);
  EXPECT_LT(rig.e.take_cycles(), 3u * 0x10000);
  EXPECT_EQ(rig.diag.unexpected(), rig.diag.opCut) << diag_text(rig.diag);
}

TEST(KvxEngineFill, EdgesWithAnyStartingErrorTerm_MoveByTheRowsCorrections) {
  // A left edge moving by -inc/dy a row, its error term started anywhere (the library's own start, below it
  // by whole pixels, above dy): row i is drawn from x0 + dir*N(i) with
  // N(i) = max(0, ceil(-(err0 + (i-1)*inc)/dy)) corrections, and the live x and error term end where the
  // last row leaves them. Shaded 16-bit pixels (the fast walk) and flat ones (the general walk).
  struct Case {
    int64_t dy, m, err0, dir;  // inc = -m
  } cases[] = {{7, 3, -3, 1},   {7, 3, -3 - 14, 1}, {7, 3, 20, 1},  {3, 11, -11, 1},  {3, 11, 40, -1},
               {5, 5, -5, -1},  {5, 0, -12, 1},     {9, 2, 8, 1},   {1, 4, -4, -1},   {4, 9, -9 - 8, 1},
               {5, 7, -7, 1},   {5, 7, -7 - 5, -1}};
  constexpr int64_t W = 128, H = 24, kX0 = 60;
  for (const uint32_t control : {0x000C0024u, 0x000C0004u}) {
    for (const Case& c : cases) {
      Rig rig(2 * W * H + 64);  // room past the screen for the walk's read-ahead
      rig.screen(1, W, H);
      rig.reg(reg::kControl, control);
      rig.reg(reg::kForeground, 0xFFFFFFFF);
      for (uint32_t r : {reg::kR, reg::kG, reg::kB}) rig.reg(r, 0xFFu << 15);
      rig.reg(reg::kLeftX, kX0);
      rig.reg(reg::kLeftDy, static_cast<uint32_t>(c.dy));
      rig.reg(reg::kLeftInc, static_cast<uint32_t>(-c.m));
      rig.reg(reg::kLeftErr, static_cast<uint32_t>(c.err0));
      rig.reg(reg::kDirection, c.dir < 0 ? 2 : 0);
      rig.reg(reg::kRightX, W);
      for (uint32_t r : {reg::kRightErr, reg::kRightInc, reg::kRightDy}) rig.reg(r, 0);
      rig.reg(reg::kRow, 0);
      rig.reg(0x1D5C, H);
      auto moves = [&](int64_t i) {
        return i == 0 ? 0 : std::max<int64_t>(0, testing::ref_ceil_div(-(c.err0 - (i - 1) * c.m), c.dy));
      };
      for (int64_t y = 0; y < H; ++y) {
        const int64_t xl = std::clamp<int64_t>(kX0 + c.dir * moves(y), 0, W);
        for (int64_t x = 0; x < W; ++x)
          ASSERT_EQ(rig.vram[2 * (y * W + x)] != 0, x >= xl)
              << "control " << std::hex << control << std::dec << " case " << c.dy << "/" << c.m << "/"
              << c.err0 << " row " << y << " x " << x;
      }
      const int64_t n = moves(H);
      EXPECT_EQ(static_cast<int32_t>(rig.e.read_reg(reg::kLeftX)), kX0 + c.dir * n);
      EXPECT_EQ(static_cast<int32_t>(rig.e.read_reg(reg::kLeftErr)), c.err0 - H * c.m + n * c.dy);
    }
  }
}

TEST(KvxEngineRobust, HugeRowCountBelowTheClip_SkipsInClosedFormLikeARowWalk) {
  // The same edge walked over 40 rows and over 40 + 2^31 rows with the extra rows clipped
  // away above: the drawn part and the live edge agree with the direct formula.
  for (int64_t dx : {-37, -5, 0, 3, 29}) {
    for (int64_t dy : {1, 7, 30}) {
      Rig rig(256 * 64);
      rig.screen(0, 256, 64);
      rig.reg(reg::kControl, 0x000C0004);
      rig.reg(reg::kForeground, 0x01010101);
      const int64_t skip = 2000000000;
      rig.reg(reg::kRow, static_cast<uint32_t>(-skip));
      rig.reg(reg::kRows, static_cast<uint32_t>(skip + 40));
      rig.reg(reg::kLeftX, 100);
      rig.reg(reg::kLeftDy, static_cast<uint32_t>(dy));
      rig.reg(reg::kLeftInc, static_cast<uint32_t>(-std::abs(dx)));
      rig.reg(reg::kLeftErr, static_cast<uint32_t>(dx >= 0 ? -dx : dy - 1 + dx));
      rig.reg(reg::kDirection, dx < 0 ? 2 : 0);
      rig.reg(reg::kRightX, 250);
      for (uint32_t r : {reg::kRightErr, reg::kRightInc, reg::kRightDy}) rig.reg(r, 0);
      rig.reg(0x1D00, 0x000C0004);
      // Row y = -skip + i is at edge 100 + ceil(i*dx/dy) (may leave the screen).
      for (int64_t i = skip; i < skip + 40; ++i) {
        const int64_t y = i - skip;
        const int64_t xl = 100 + testing::ref_ceil_div(i * dx, dy);
        for (int64_t x = 0; x < 256; ++x)
          ASSERT_EQ(rig.vram[y * 256 + x], (x >= xl && x < 250) ? 1 : 0) << dx << "/" << dy << " row " << y;
      }
      const int64_t n = skip + 40;
      EXPECT_EQ(static_cast<int32_t>(rig.e.read_reg(reg::kLeftX)),
                static_cast<int32_t>(100 + testing::ref_ceil_div(n * dx, dy)));
    }
  }
}

TEST(KvxEngineFastZ, TagFillThenLookup_ReadsClearDepthAndMaterialisesBlocks) {
  EngineConfig cfg;
  cfg.z_tags = true;
  Rig rig(kZBase + 0x10000, cfg);
  rig.screen(1, 128, 16);
  // Fast clear of columns 5..100 of row 0: a span 5..101 under tag-fill mode, write mask 0.
  rig.reg(reg::kDepthControl, 0x3FF);
  rig.reg(reg::kWriteMask, 0);
  rig.reg(reg::kControl, 0x000C0004);
  rig.reg(reg::kLeftX, 5);
  rig.reg(reg::kRightX, 101);
  rig.reg(reg::kRow, 0);
  rig.reg(0x1D5C, 1);
  for (size_t i = kZBase; i < kZBase + 256; ++i) EXPECT_EQ(rig.vram[i], 0) << i;
  // Depth-tested span with lookup: cleared blocks (0..111) read clearDepth = 0x8000.
  rig.reg(reg::kDepthControl, 0x3F0 | 0x200);
  rig.reg(reg::kWriteMask, 0xFFFFFFFF);
  rig.reg(reg::kForeground, 0x8000);
  rig.reg(reg::kControl, 0x020C0004);
  rig.reg(reg::kZ, 0x7000u << 15);
  rig.reg(reg::kLeftX, 20);
  rig.reg(reg::kRightX, 21);
  rig.reg(reg::kRow, 0);
  rig.reg(0x1D5C, 1);
  uint16_t px, z16, z17, z31, z32;
  std::memcpy(&px, &rig.vram[2 * 20], 2);
  std::memcpy(&z16, &rig.vram[kZBase + 2 * 16], 2);
  std::memcpy(&z17, &rig.vram[kZBase + 2 * 17], 2);
  std::memcpy(&z31, &rig.vram[kZBase + 2 * 31], 2);
  std::memcpy(&z32, &rig.vram[kZBase + 2 * 32], 2);
  EXPECT_EQ(px, 0x8000);  // passed against clearDepth (stored cells were 0)
  EXPECT_EQ(z16, 0x8000);
  EXPECT_EQ(z17, 0x8000);
  EXPECT_EQ(z31, 0x8000);
  EXPECT_EQ(z32, 0);  // next block not materialised yet
  uint16_t z20;
  std::memcpy(&z20, &rig.vram[kZBase + 2 * 20], 2);
  EXPECT_EQ(z20, 0x7000);
  // Block 112.. was never cleared: its stored 0 fails the test.
  rig.reg(reg::kLeftX, 115);
  rig.reg(reg::kRightX, 116);
  rig.reg(reg::kRow, 0);
  rig.reg(0x1D5C, 1);
  std::memcpy(&px, &rig.vram[2 * 115], 2);
  EXPECT_EQ(px, 0);
  EXPECT_EQ(rig.diag.unexpected(), 0u);
}

TEST(KvxEngineRegisters, LiveValuesAndStraps_ReadBack) {
  EngineConfig cfg;
  cfg.option_a = 0x44700000;
  Rig rig(4096, cfg);
  EXPECT_EQ(rig.e.read_reg(reg::kOptionA), 0x44700000u);
  rig.reg(reg::kOptionA, 0);
  EXPECT_EQ(rig.e.read_reg(reg::kOptionA), 0x44700000u);
  rig.reg(reg::kRows, 0x12345678);
  EXPECT_EQ(rig.e.read_reg(0x1D5C), 0x12345678u);  // start-copy reads return the register
  EXPECT_EQ(rig.diag.unknown, 0u);
  rig.reg(0x1C0C, 5);
  rig.reg(0x1C0C, 6);
  EXPECT_EQ(rig.diag.unknown, 1u);
  EXPECT_EQ(rig.e.read_reg(0x1C0C), 6u);
  rig.e.set_engine_memory_code(0x00500000);
  EXPECT_EQ(rig.e.zbase(), 0u);
  rig.screen(1, 16, 4);
  rig.reg(reg::kControl, 0x020C0004);
  rig.reg(reg::kLeftX, 0);
  rig.reg(reg::kRightX, 1);
  rig.reg(0x1D5C, 1);
  EXPECT_EQ(rig.diag.noZ, 1u);
}

}  // namespace kvx_engine_test
}  // namespace pc::kvx

// ------------------------------------------------------------------------------------------
// Triangles in the buffered group pattern of the 3D set-up: start values, steps per x and per row, one
// group per edge and one per trapezoid, its last value the start copy of the sign word; the second
// trapezoid resends only the edge that changes, and its first row.

namespace pc::kvx {
namespace kvx_engine_test {

TriSetup send_buffered_triangle(Rig& rig, Vtx p, Vtx q, Vtx r) {
  // Order by y; a flat top takes its left vertex as T, a flat bottom its left as M.
  Vtx t = p, m = q, b = r;
  if (t.y > m.y) std::swap(t, m);
  if (t.y > b.y) std::swap(t, b);
  if (m.y > b.y) std::swap(m, b);
  if (m.y == t.y && !(t.x < m.x)) std::swap(t, m);
  else if (m.y != t.y && m.y == b.y && !(m.x < b.x)) std::swap(m, b);
  TriSetup s;
  s.t = t;
  s.drawn = b.y != t.y;
  auto u = [](int64_t v) { return static_cast<uint32_t>(v); };
  const double area = double((b.x - m.x) * (t.y - m.y) - (t.x - m.x) * (b.y - m.y));
  const double tv[4] = {t.z, t.r, t.g, t.b}, mv[4] = {m.z, m.r, m.g, m.b}, bv[4] = {b.z, b.r, b.g, b.b};
  for (int i = 0; i < 4; ++i) {
    const double vb = bv[i] - mv[i], vt = tv[i] - mv[i];
    const double gx = area == 0 ? 0 : (vb * double(t.y - m.y) - vt * double(b.y - m.y)) / area;
    const double gy = area == 0 ? 0 : (vt * double(b.x - m.x) - vb * double(t.x - m.x)) / area;
    s.start[i] = static_cast<int64_t>(std::nearbyint(tv[i] * 32768.0));
    s.sx[i] = static_cast<int64_t>(std::clamp(std::nearbyint(gx * 32768.0), -2e9, 2e9));
    s.sy[i] = static_cast<int64_t>(std::clamp(std::nearbyint(gy * 32768.0), -2e9, 2e9));
  }
  rig.window(0);
  rig.group(0x3C383430, u(s.start[0]), u(s.start[1]), u(s.start[2]), u(s.start[3]));
  rig.group(0x3E3A3632, u(s.sx[0]), u(s.sx[1]), u(s.sx[2]), u(s.sx[3]));
  rig.group(0x3F3B3733, u(s.sy[0]), u(s.sy[1]), u(s.sy[2]), u(s.sy[3]));
  uint32_t sign = 0x80000000u;
  auto edge = [&](bool left, Vtx from, Vtx to) {
    const int64_t dx = to.x - from.x, dy = to.y - from.y;
    const uint32_t bit = left ? 0x02 : 0x20;
    sign = dx < 0 ? sign | bit : sign & ~bit;
    rig.group(left ? 0x191A2A18 : 0x1C1D2B1E, u(dy), u(from.x), u(dx < 0 ? dx : -dx), u(dx < 0 ? dx + dy - 1 : -dx));
  };
  auto trapezoid = [&](int64_t top, int64_t rows) { rig.group(0x56161724, u(top), u(rows), sign, sign); };
  const int64_t side = (m.x - t.x) * (b.y - t.y) - (m.y - t.y) * (b.x - t.x);
  if (m.y == t.y || m.y == b.y) {
    const bool flat_top = m.y == t.y;
    edge(true, t, flat_top ? b : m);
    edge(false, flat_top ? m : t, b);
    trapezoid(t.y, b.y - t.y);
  } else if (side >= 0) {
    edge(true, t, b);
    edge(false, t, m);
    trapezoid(t.y, m.y - t.y);
    edge(false, m, b);
    trapezoid(m.y, b.y - m.y);
  } else {
    edge(true, t, m);
    edge(false, t, b);
    trapezoid(t.y, m.y - t.y);
    edge(true, m, b);
    trapezoid(m.y, b.y - m.y);
  }
  return s;
}

TEST(KvxEngineFill, BufferedTrianglesResendingOneEdgeAndTheirFirstRow_MatchReferencePixelExact) {
  constexpr int64_t W = 160, H = 120;
  Rig rig(kZBase + 2 * W * H + 64);
  rig.screen(1, W, H);
  rig.e.set_rgb565(false);
  rig.reg(reg::kControl, 0x020C0034);  // shaded, depth tested
  std::vector<uint8_t> ref = rig.vram;
  for (size_t i = kZBase; i < rig.vram.size(); ++i) rig.vram[i] = ref[i] = 0xFF;
  RefScreen scr{&ref, 2, W, 0, 0, W - 1, 0, H - 1};
  RefPaint paint;
  paint.depth = true;
  paint.zbase = kZBase;

  std::mt19937 rng(9101);
  auto coord = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  int drawn = 0;
  for (int batch = 0; batch < 100; ++batch) {
    int64_t cx0 = 0, cx1 = W - 1, cy0 = 0, cy1 = H - 1;
    if (batch % 3 == 1) {
      cx0 = coord(0, W / 2), cx1 = coord(cx0, W - 1), cy0 = coord(0, H / 2), cy1 = coord(cy0, H - 1);
    }
    rig.clip(cx0, cx1, cy0, cy1, W, 0);
    scr.clip_x0 = cx0, scr.clip_x1 = cx1, scr.clip_y0 = cy0, scr.clip_y1 = cy1;
    for (int i = 0; i < 30; ++i) {
      const int64_t span = batch % 2 ? 40 : 200, cx = coord(-20, W + 20), cy = coord(-20, H + 20);
      auto vtx = [&] {
        return Vtx{cx + coord(-span / 2, span / 2), cy + coord(-span / 2, span / 2), real(0, 65535), real(0, 255),
                   real(0, 255), real(0, 255)};
      };
      Vtx a = vtx(), b = vtx(), c = vtx();
      if (i % 6 == 0) b.y = a.y;  // flat tops and bottoms
      const TriSetup s = send_buffered_triangle(rig, a, b, c);
      if (!s.drawn) continue;
      ++drawn;
      ref_triangle(scr, paint, s, a, b, c, true, false);
    }
    if (rig.vram != ref) {
      size_t i = 0;
      while (rig.vram[i] == ref[i]) ++i;
      FAIL() << "batch " << batch << " first difference at byte 0x" << std::hex << i << ": engine "
             << int{rig.vram[i]} << " reference " << int{ref[i]};
    }
  }
  EXPECT_GT(drawn, 2800);
  EXPECT_EQ(rig.diag.unexpected(), 0u) << diag_text(rig.diag);
}

// Trapezoids of 1-8 rows and up to 16 pixels a row, the size of most of a scene's, and now and then
// rectangles of whole lines, with edges leaning either way or standing still, under clips that cut them at
// each side, through every depth test and stipple, shaded or flat: the fast walks and the plain loops leave
// the same pixels and depth cells, the same live registers, cycles, written range and counters after every
// op. A last pass changes the mode now and then between ops
// (control word, and on their own the half code, the RGB layout, the write mask and the Z buffer's place):
// each op draws under the mode it finds.
TEST(KvxEngineFill, TinyGouraudTrapezoids_LeaveWhatThePlainWalkLeaves) {
  constexpr int64_t W = 48, H = 20;
  constexpr std::array kLevels{detail::Simd::Avx2, detail::Simd::Sse41, detail::Simd::None};
  struct Mode {
    uint32_t control;
    unsigned half;
    bool rgb565;
  };
  constexpr Mode kModes[] = {{0x000C0024, 0, true},  {0x020C0024, 0, true},  {0x060C0024, 0, false},
                             {0x027C0024, 0, true},  {0x061C0024, 0, false}, {0x00CC0024, 1, false},
                             {0x023C0024, 1, false}, {0x040C0024, 0, true},
                             // Flat: copy (the still-edge rectangle's path), an inverting raster op, a stipple.
                             {0x000C0004, 0, true},  {0x00030004, 0, true},  {0x005C0004, 0, true}};
  std::mt19937 rng(4242);
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  for (size_t m = 0; m <= std::size(kModes); ++m) {
    const bool mixed = m == std::size(kModes);
    const Mode& mode = kModes[mixed ? 0 : m];
    std::vector<std::unique_ptr<Rig>> rigs;
    for (size_t k = 0; k < kLevels.size(); ++k) {
      rigs.push_back(std::make_unique<Rig>(kZBase + 2 * W * H + 64));
      Rig& rig = *rigs.back();
      rig.screen(1, W, H);
      rig.reg(reg::kAccess, 1 | mode.half << 2);
      rig.e.set_rgb565(mode.rgb565);
      rig.reg(reg::kControl, mode.control);
    }
    // Stored depths all over the range, so that the tests pass and fail within a row.
    for (size_t i = kZBase; i < rigs[0]->vram.size(); ++i)
      rigs[0]->vram[i] = static_cast<uint8_t>(pick(0, 255));
    for (auto& rig : rigs) rig->vram = rigs[0]->vram;
    int drawn_ops = 0;
    size_t mode_now = 0;
    bool rgb565_now = mode.rgb565, z_placed_now = true, half_now = false, full_mask_now = true;
    for (int op = 0; op < 1500; ++op) {
      int64_t cx0 = 0, cx1 = W - 1, cy0 = 0, cy1 = H - 1;
      if (op % 2 == 1)
        cx0 = pick(0, W / 2), cx1 = pick(cx0, W - 1), cy0 = pick(0, H / 2), cy1 = pick(cy0, H - 1);
      const int64_t rows = pick(1, 8), y0 = pick(-4, H);
      int64_t xl = pick(-6, W + 2), xr = xl + pick(-2, 16);
      // An edge as the library sets it: dy rows for dx columns, the error term at its start or anywhere.
      // A third of the ops stand both edges still (no slope, the error term at or above zero): a rectangle,
      // now and then of whole lines (rows as wide as the pitch, end to end in memory).
      const bool still = op % 3 == 0;
      if (op % 12 == 0) xl = pick(-6, 0), xr = W + pick(0, 6);
      auto edge = [&] {
        const int64_t dy = pick(1, 9), dx = still ? 0 : pick(-3 * dy, 3 * dy);
        const int64_t err = still ? pick(0, 2 * dy) : pick(0, 3) == 0 ? pick(-3 * dy, dy) : dx >= 0 ? -dx : dy - 1 + dx;
        return EdgeRegs{dy, err, -std::abs(dx), dx < 0 ? -1 : 1};
      };
      const EdgeRegs le = edge(), re = edge();
      // Depth from far to near and colours up to well past a channel's range (a few ops past 32 bits).
      const int64_t big = op % 50 == 0 ? int64_t{1} << 31 : int64_t{1} << 24;
      const int64_t acc[4] = {pick(0, 65535) << 15, pick(-20, 275) << 15, pick(0, 255) << 15,
                              pick(0, 255) << 15};
      const int64_t sx[4] = {pick(-big, big), pick(-(40 << 15), 40 << 15), pick(-(40 << 15), 40 << 15),
                             pick(-big, big)};
      const int64_t sy[4] = {pick(-big, big), pick(-(40 << 15), 40 << 15), pick(-big, big),
                             pick(-(40 << 15), 40 << 15)};
      // Flat fills: a foreground of one byte throughout now and then (the memory's own fill), else any.
      const int64_t fg = op % 4 == 0 ? 0x01010101 * pick(0, 255) : pick(0, 0xFFFFFFFF);
      if (mixed) {
        if (pick(0, 3) == 0) mode_now = static_cast<size_t>(pick(0, std::size(kModes) - 1));
        if (pick(0, 7) == 0) rgb565_now = !rgb565_now;
        if (pick(0, 7) == 0) z_placed_now = !z_placed_now;
        if (pick(0, 7) == 0) half_now = !half_now;
        if (pick(0, 7) == 0) full_mask_now = !full_mask_now;
      }
      const Mode& now = mixed ? kModes[mode_now] : mode;
      std::vector<uint32_t> regs_seen[kLevels.size()];
      uint64_t cycles[kLevels.size()];
      VramRange written[kLevels.size()];
      for (size_t k = 0; k < rigs.size(); ++k) {
        SimdCap cap(kLevels[k]);
        Rig& rig = *rigs[k];
        auto u = [](int64_t v) { return static_cast<uint32_t>(v); };
        rig.clip(cx0, cx1, cy0, cy1, W, 0);
        rig.edges(xl, xr, le, re);
        for (uint32_t c = 0; c < 4; ++c) {
          rig.reg(reg::kZ + 0x10 * c, u(acc[c]));
          rig.reg(reg::kZ + 0x10 * c + 8, u(sx[c]));
          rig.reg(reg::kZ + 0x10 * c + 12, u(sy[c]));
        }
        rig.reg(reg::kForeground, u(fg));
        rig.reg(reg::kRow, u(y0));
        if (mixed) {
          rig.reg(reg::kAccess, half_now ? 1 | 1 << 2 : 1);
          rig.reg(reg::kWriteMask, full_mask_now ? 0xFFFFFFFF : 0xF7DEF7DE);
          rig.reg(reg::kControl, now.control);
          rig.e.set_rgb565(rgb565_now);
          rig.e.set_engine_memory_code(z_placed_now ? 10u << 20 : 0);
        }
        rig.e.take_cycles();
        rig.e.take_written();
        rig.reg(0x1D5C, u(rows));
        for (uint32_t off = reg::kControl; off < reg::kStartCopies; off += 4)
          regs_seen[k].push_back(rig.e.read_reg(off));
        cycles[k] = rig.e.take_cycles();
        written[k] = rig.e.take_written();
      }
      const std::string what = "mode " + std::to_string(now.control) + (mixed ? " (mixed)" : "") + " op " +
                               std::to_string(op);
      drawn_ops += !written[2].empty();
      for (size_t k = 0; k + 1 < rigs.size(); ++k) {
        ASSERT_EQ(regs_seen[k], regs_seen[2]) << what << " level " << k;
        ASSERT_EQ(cycles[k], cycles[2]) << what << " level " << k;
        ASSERT_EQ(written[k].begin, written[2].begin) << what << " level " << k;
        ASSERT_EQ(written[k].end, written[2].end) << what << " level " << k;
        // The screen and its depth cells (the memory between stays zero).
        for (const size_t from : {size_t{0}, size_t{kZBase}}) {
          const auto a = rigs[k]->vram.begin() + static_cast<ptrdiff_t>(from);
          const auto [at, _] =
              std::mismatch(a, a + 2 * W * H + 64, rigs[2]->vram.begin() + static_cast<ptrdiff_t>(from));
          ASSERT_EQ(at - rigs[k]->vram.begin(), static_cast<ptrdiff_t>(from + 2 * W * H + 64))
              << what << " level " << k << ": first difference there";
        }
      }
    }
    EXPECT_GT(drawn_ops, 600) << mode.control;
    for (const auto& rig : rigs) EXPECT_EQ(diag_text(rig->diag), diag_text(rigs[2]->diag)) << mode.control;
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The whole-op walk, called straight on a register file, against the plain loops' engine: random Gouraud
// fills of 1-8 rows and of 63-65 (65 is past what it takes), edges of either kind moving either way or
// standing still, clips cutting rows and columns, rows wide and narrow, with and without depth, both depth
// tests (also on depths equal to those stored), both 16-bit layouts and the half code, with and without a
// stipple. Where it takes an op it leaves the plain walk's pixels, depth cells, live registers, positions
// and written range; an op it declines it leaves untouched. It takes a good share of them, of one row and
// of 64 among them, at each kernel width.
TEST(KvxEngineFill, SmallGouraudOps_TakenWholeLeaveWhatThePlainWalkLeaves) {
  constexpr int64_t W = 48, H = 80;
  struct Mode {
    uint32_t control;
    unsigned half;
    bool rgb565, z;
  };
  constexpr Mode kModes[] = {{0x000C0024, 0, true, false}, {0x020C0024, 0, true, true},
                             {0x060C0024, 0, false, true}, {0x000C0024, 1, false, false},
                             {0x060C0024, 1, true, true},  {0x023C0024, 0, true, true},
                             {0x00DC0024, 1, false, false}};
  std::mt19937 rng(777);
  auto pick = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
  for (const detail::Simd level : {detail::Simd::Avx2, detail::Simd::Sse41}) {
    for (const Mode& mode : kModes) {
      Rig rig(kZBase + 2 * W * H + 64);
      rig.screen(1, W, H);
      rig.reg(reg::kAccess, 1 | mode.half << 2);
      rig.e.set_rgb565(mode.rgb565);
      rig.reg(reg::kControl, mode.control);
      // Stored depths all over the range, and every other cell at one depth that a third of the ops draw
      // flat: depth tests of equal depths.
      constexpr uint16_t kFlat = 0x1234;
      for (size_t i = kZBase; i < rig.vram.size(); ++i)
        rig.vram[i] = (i / 2) % 2 == 0 ? static_cast<uint8_t>(kFlat >> (8 * (i % 2)))
                                       : static_cast<uint8_t>(pick(0, 255));
      detail::Gouraud16Op op = nullptr;
      {
        SimdCap cap(level);
        op = detail::pick_gouraud16_op(mode.z, mode.half != 0, mode.rgb565);
      }
      std::vector<uint8_t> vram(rig.vram.size());
      int taken = 0, ops = 0, taken_one = 0, taken_64 = 0, taken_at_limits = 0;
      for (int n = 0; n < 400; ++n) {
        int64_t cx0 = 0, cx1 = W - 1, cy0 = 0, cy1 = H - 1;
        if (n % 2 == 1) cx0 = pick(0, W / 2), cx1 = pick(cx0, W - 1);
        if (n % 4 == 1) cy0 = pick(0, H / 4), cy1 = pick(cy0, H - 1);
        const int64_t rows = n % 5 == 4 ? pick(63, 65) : pick(1, 8);
        // The long ones mostly inside the screen's rows, now and then past them.
        const int64_t y0 = rows > 8 ? pick(-1, H - rows + 1) : pick(-4, H - rows / 2);
        const int64_t xl = pick(-6, W + 2), xr = xl + pick(-2, 20);
        const bool still = n % 3 == 0;
        auto edge = [&] {
          const int64_t dy = pick(1, 9), dx = still ? 0 : pick(-3 * dy, 3 * dy);
          const int64_t err = pick(0, 3) == 0 ? pick(-3 * dy, dy) : dx >= 0 ? -dx : dy - 1 + dx;
          return EdgeRegs{dy, err, -std::abs(dx), dx < 0 ? -1 : 1};
        };
        // Every seventh op, edges at the ends of what the walk takes: dy of 1 or near 2^31, -inc of 0, of
        // dy (one column a row) or of 2^31, and the error term at either end of [0, dy) or just outside.
        auto edge_at_limits = [&] {
          constexpr int64_t k31 = int64_t{1} << 31;
          const int64_t dy = pick(0, 1) ? pick(1, 2) : k31 - pick(1, 2);
          const int64_t inc = std::array<int64_t, 3>{0, -dy, -k31}[pick(0, 2)];
          const int64_t e = std::array<int64_t, 4>{0, dy - 1, dy, -1}[pick(0, 3)];
          return EdgeRegs{dy, inc + e, inc, pick(0, 1) ? 1 : -1};
        };
        const bool at_limits = n % 7 == 3;
        const EdgeRegs le = at_limits ? edge_at_limits() : edge(), re = at_limits ? edge_at_limits() : edge();
        const int64_t acc[4] = {pick(0, 65535) << 15, pick(-20, 275) << 15, pick(0, 255) << 15,
                                pick(0, 255) << 15};
        const int64_t step = n % 40 == 0 ? int64_t{1} << 30 : 40 << 15;
        const bool flat = n % 3 == 1;
        auto u = [](int64_t v) { return static_cast<uint32_t>(v); };
        rig.clip(cx0, cx1, cy0, cy1, W, 0);
        rig.edges(xl, xr, le, re);
        for (uint32_t c = 0; c < 4; ++c) {
          rig.reg(reg::kZ + 0x10 * c, u(acc[c]));
          rig.reg(reg::kZ + 0x10 * c + 8, u(pick(-step, step)));
          rig.reg(reg::kZ + 0x10 * c + 12, u(pick(-step, step)));
        }
        if (flat) {
          rig.reg(reg::kZ, u(int64_t{kFlat} << 15 | pick(0, 0x7FFF)));
          rig.reg(reg::kZ + 8, 0);
          rig.reg(reg::kZ + 12, 0);
        }
        rig.reg(reg::kRow, u(y0));
        // The register file as the engine holds it: every cell written, so sign-extended; rows zero-extended.
        std::array<int64_t, 64> cells{};
        for (uint32_t i = 0; i < cells.size(); ++i)
          cells[i] = static_cast<int32_t>(rig.e.read_reg(reg::kControl + 4 * i));
        cells[(reg::kRows - reg::kControl) >> 2] = rows;
        const std::array<int64_t, 64> before = cells;
        // The walk draws into a copy of the screen and its depth cells (the memory between stays zero).
        for (const size_t from : {size_t{0}, size_t{kZBase}})
          std::copy_n(rig.vram.begin() + static_cast<ptrdiff_t>(from), 2 * W * H + 64,
                      vram.begin() + static_cast<ptrdiff_t>(from));
        detail::Gouraud16Drawn drawn{};
        const int64_t px = static_cast<int64_t>(vram.size() / 2), zb = static_cast<int64_t>(kZBase);
        const detail::Gouraud16Mem mem{vram.data(),
                                       px,
                                       zb,
                                       -(zb >> 1),
                                       (static_cast<int64_t>(vram.size()) - 2 - zb) >> 1,
                                       static_cast<uint64_t>(2 * px + 2)};
        bool took = false;
        {
          SimdCap cap(level);
          took = op(mem, cells.data(), drawn);
        }
        rig.e.take_cycles();
        rig.e.take_written();
        {
          SimdCap cap(detail::Simd::None);
          rig.reg(reg::kRows + 0x100, u(rows));
        }
        const uint64_t cycles = rig.e.take_cycles();
        const VramRange written = rig.e.take_written();
        const std::string what = "control " + std::to_string(mode.control) + " half " +
                                 std::to_string(mode.half) + " op " + std::to_string(n) + " level " +
                                 std::to_string(static_cast<int>(level));
        ++ops;
        if (!took) {
          ASSERT_EQ(cells, before) << what;
          continue;
        }
        ++taken;
        taken_one += rows == 1;
        taken_64 += rows == 64;
        taken_at_limits += at_limits;
        ASSERT_LE(rows, 64) << what;
        for (uint32_t i = 0; i < cells.size(); ++i)
          ASSERT_EQ(static_cast<uint32_t>(cells[i]), rig.e.read_reg(reg::kControl + 4 * i))
              << what << " register " << std::hex << reg::kControl + 4 * i;
        ASSERT_EQ(16 + 2 * static_cast<uint64_t>(rows) + drawn.positions, cycles) << what;
        VramRange mine;
        if (drawn.lo_a < drawn.hi_a) {
          mine.add(2 * static_cast<uint64_t>(drawn.lo_a), 2 * static_cast<uint64_t>(drawn.hi_a));
          if (mode.z)
            mine.add(kZBase + 2 * static_cast<uint64_t>(drawn.lo_a),
                     kZBase + 2 * static_cast<uint64_t>(drawn.hi_a));
        }
        ASSERT_EQ(mine.begin, written.begin) << what;
        ASSERT_EQ(mine.end, written.end) << what;
        for (const size_t from : {size_t{0}, size_t{kZBase}}) {
          const auto a = vram.begin() + static_cast<ptrdiff_t>(from);
          const auto [at, _] =
              std::mismatch(a, a + 2 * W * H + 64, rig.vram.begin() + static_cast<ptrdiff_t>(from));
          ASSERT_EQ(at, a + 2 * W * H + 64) << what << ": first difference at byte " << (at - vram.begin());
        }
        // The live cells can leave 32 bits (a general walk clamps them far wider): an edge cell 2^32 away
        // from one the walk took, the same in its low half, is outside what it takes.
        if (!at_limits) continue;
        for (const uint32_t r : {reg::kLeftDy, reg::kLeftErr, reg::kLeftInc, reg::kRightDy, reg::kRightErr,
                                 reg::kRightInc}) {
          for (const int64_t off : {int64_t{1} << 32, -(int64_t{1} << 32)}) {
            std::array<int64_t, 64> wide = before;
            wide[(r - reg::kControl) >> 2] += off;
            const std::array<int64_t, 64> wide_before = wide;
            SimdCap cap(level);
            ASSERT_FALSE(op(mem, wide.data(), drawn)) << what << " register " << std::hex << r;
            ASSERT_EQ(wide, wide_before) << what;
          }
        }
      }
      EXPECT_TRUE(taken > ops / 5 && taken_one > 0 && taken_64 > 0 && taken_at_limits > 0)
          << mode.control << " half " << mode.half << ": " << taken << " taken, of one row " << taken_one
          << ", of 64 " << taken_64 << ", with edges at the limits " << taken_at_limits;
    }
  }
}
#endif

}  // namespace kvx_engine_test
}  // namespace pc::kvx
