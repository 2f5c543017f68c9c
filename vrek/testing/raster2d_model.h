// Test support for the 2D primitives: a machine with the reference card and an initialised 640 x 400 x 16
// engine, and a per-pixel model of what the 2D packets should draw, written from their definitions.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "platform/kvx/kvx_card.h"
#include "platform/kvx/testing/reference_raster.h"
#include "platform/pc.h"
#include "vrek/engine_state.h"
#include "vrek/vrek.h"

namespace vrek::test2d {

using pc::kvx::testing::RefPoint;

inline constexpr int kWidth = 640, kHeight = 400;
inline constexpr uint32_t kBar = 0xE0000000;

// Device clip rectangle, inclusive.
struct Rect {
  int32_t x0, y0, x1, y1;
};

// The reference board, reached through its register window, with the engine initialised for a
// single-buffered 640 x 400 mode of 16-bit pixels, and one render context.
struct CardMachine {
  std::unique_ptr<pc::Machine> owned;
  pc::Machine& m;
  pc::Machine::Scope scope;
  pc::kvx::KvxCard* card;
  EngineMode mode{};
  ModeTiming timing{};
  uint32_t rc = 0, cl = 0, list = 0;

  // `dma`: the mode asks for command transfers by ISA DMA on channel 7 (the card profile must take them).
  explicit CardMachine(const char* profile = "reference", bool dma = false)
      : owned(std::make_unique<pc::Machine>(pc::Config::headless().set("card", profile))),
        m(*owned),
        scope(m),
        card(dynamic_cast<pc::kvx::KvxCard*>(m.cards().at(0).get())) {
    if (dma) mode.dmaSettings = {1, 7, 0, 0};
    mode.depthCode = 1;
    mode.pitch = kWidth;
    mode.height = kHeight;
    mode.window = {*m.desc().alloc(kBar, 0x3FFF), 0};
    mode.revisionCode = 2;
    cvnInitEngine(&mode, &timing);
    rc = cvnAllocRC();
    cl = cvnAllocCL(8);
    list = cvnAllocBuffer(4096).off;
  }

  uint16_t pixel(int x, int y) const {
    auto v = card->vram();
    size_t at = (size_t(y) * kWidth + size_t(x)) * 2;
    return uint16_t(v[at] | v[at + 1] << 8);
  }
  RenderContext& ctx() { return *pc::ptr<RenderContext>(rc); }
  int post() { return cvnPostBuffer(list, pc::kFlatData); }

  // Gives the RC these device clip rectangles (their bound is not used by the 2D primitives).
  void setClipRects(const std::vector<Rect>& rects) {
    uint32_t at = cvnAllocBuffer(uint32_t(8 + 4 * rects.size())).off;
    wr32(at, uint32_t(rects.size()));
    for (uint32_t i = 1; i < 4; ++i) wr32(at + 4 * i, 0);
    uint32_t p = at + 16;
    for (const Rect& r : rects) {
      for (int32_t v : {r.x0, r.y0, r.x1, r.y1}) wr32(p, uint32_t(v)), p += 4;
    }
    for (int32_t v : {0, 0, kWidth - 1, kHeight - 1}) wr32(p, uint32_t(v)), p += 4;
    ASSERT_EQ(cvnSetCL(rc, cl, at), 1);
    cvnFreeBuffer(at);
  }
};

// The picture the primitives should leave, pixel by pixel.
struct Picture {
  std::vector<uint16_t> px = std::vector<uint16_t>(size_t(kWidth) * kHeight, 0);
  std::vector<Rect> clips{{0, 0, kWidth - 1, kHeight - 1}};

  void plot(int64_t x, int64_t y, uint16_t c) {
    for (const Rect& r : clips)
      if (x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1) {
        px[size_t(y) * kWidth + size_t(x)] = c;
        return;
      }
  }
  // A filled triangle by the top-left rule on exact rationals: rows top to bottom - 1.
  void triangle(RefPoint a, RefPoint b, RefPoint c, uint16_t colour) {
    pc::kvx::testing::ref_triangle_cover(a, b, c, [&](int64_t x, int64_t y) { plot(x, y, colour); });
  }
  void line(RefPoint p, RefPoint e, uint16_t colour) {
    pc::kvx::testing::ref_line_pixels(p, e, [&](int64_t, int64_t x, int64_t y, bool) { plot(x, y, colour); });
  }
  size_t drawn() const { return size_t(std::count_if(px.begin(), px.end(), [](uint16_t v) { return v != 0; })); }
  // Compares with the card's video memory; reports the first few differing pixels.
  void expectMatches(const CardMachine& c) const {
    int bad = 0;
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint16_t want = px[size_t(y) * kWidth + size_t(x)], got = c.pixel(x, y);
        if (want != got && ++bad <= 5) ADD_FAILURE() << "pixel (" << x << ", " << y << "): want " << want << " got " << got;
      }
    EXPECT_EQ(bad, 0);
  }
};

// ---- What the library should do with viewport coordinates ------------------------------------------

// The device coordinate of a viewport value, as a signed 16-bit engine coordinate: 16.16 scales round
// to nearest in 32 bits; 0.32 scales round to nearest, 0 meaning a factor of exactly 1.
inline int64_t modelMap16(int64_t d, int32_t scale, int16_t w0) {
  uint32_t p = uint32_t(d) * uint32_t(scale) + 0x8000u;
  return int16_t(uint16_t((p >> 16) + uint16_t(w0)));
}
inline int64_t modelMap32(int64_t d, int32_t scale, int16_t w0) {
  __extension__ typedef __int128 i128;
  int64_t v = scale == 0 ? d : int64_t((i128(d) * uint32_t(scale) + (i128(1) << 31)) >> 32);
  return int16_t(uint16_t(uint64_t(v) + uint16_t(w0)));
}
inline RefPoint modelMap(const RenderContext& rc, bool wide, int64_t x, int64_t y) {
  if (wide) return {modelMap32(x - rc.viewport.x0, rc.scaleX, rc.window.x0), modelMap32(rc.viewport.y1 - y, rc.scaleY, rc.window.y0)};
  return {modelMap16(x - rc.viewport.x0, rc.scaleX, rc.window.x0), modelMap16(rc.viewport.y1 - y, rc.scaleY, rc.window.y0)};
}

// Segment clipping to the viewport: a segment with both ends beyond one edge is dropped; else the outside end moves along the segment onto the edge of its
// outcode (x edges first), at most twice per end; the division truncates toward zero.
inline std::optional<std::array<RefPoint, 2>> modelClipSegment(const RenderContext& rc, RefPoint p, RefPoint q) {
  const int64_t x0 = rc.viewport.x0, y0 = rc.viewport.y0, x1 = rc.viewport.x1, y1 = rc.viewport.y1;
  auto code = [&](RefPoint v) {
    return (v.y < y0 ? 1 : 0) | (v.y > y1 ? 2 : 0) | (v.x < x0 ? 4 : 0) | (v.x > x1 ? 8 : 0);
  };
  // Moves q onto one edge seen from p; false when the segment runs along that edge's direction.
  auto move = [&](RefPoint from, RefPoint& q) {
    int c = code(q);
    if (c & 12) {
      int64_t x = (c & 4) ? x0 : x1;
      if (from.x == q.x) return false;
      q = {x, from.y + (from.x - x) * (q.y - from.y) / (from.x - q.x)};
    } else if (c & 3) {
      int64_t y = (c & 1) ? y0 : y1;
      if (from.y == q.y) return false;
      q = {from.x + (from.y - y) * (q.x - from.x) / (from.y - q.y), y};
    }
    return true;
  };
  int cp = code(p);
  if (cp & code(q)) return std::nullopt;  // both beyond one edge: nothing to draw
  for (int i = 0; i < 2 && code(q) != 0; ++i) {
    if (!move(p, q) || (code(q) & cp)) return std::nullopt;
  }
  if (code(q) != 0) return std::nullopt;
  for (int i = 0; i < 2 && code(p) != 0; ++i)
    if (!move(q, p)) return std::nullopt;
  if (code(p) != 0) return std::nullopt;
  return std::array<RefPoint, 2>{p, q};
}

// Sutherland-Hodgman against x >= x0, x <= x1, y <= y1, y >= y0 in that order; each pass starts with
// the edge from the last vertex to the first and keeps at most eight vertices.
inline std::vector<RefPoint> modelClipPolygon(std::vector<RefPoint> poly, int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
  struct Plane {
    bool vertical;
    int64_t c;
    int side;  // +1: inside when the coordinate is at least c
  };
  for (Plane pl : {Plane{true, x0, 1}, Plane{true, x1, -1}, Plane{false, y1, -1}, Plane{false, y0, 1}}) {
    auto in = [&](RefPoint v) {
      int64_t k = pl.vertical ? v.x : v.y;
      return pl.side > 0 ? k >= pl.c : k <= pl.c;
    };
    std::vector<RefPoint> out;
    const size_t n = poly.size();
    for (size_t k = 0; k < n && out.size() < 8; ++k) {
      RefPoint p = poly[(k + n - 1) % n], q = poly[k];
      if (in(p)) out.push_back(p);
      if (in(p) == in(q) || out.size() == 8) continue;
      RefPoint i = in(p) ? p : q, o = in(p) ? q : p;
      if (pl.vertical)
        out.push_back({pl.c, i.y + (o.y - i.y) * (i.x - pl.c) / (i.x - o.x)});
      else
        out.push_back({i.x + (o.x - i.x) * (i.y - pl.c) / (i.y - o.y), pl.c});
    }
    poly = out;
    if (poly.size() <= 2) return {};
  }
  return poly;
}

// ---- Packet writing ------------------------------------------------------------------------------

struct PacketWriter {
  uint32_t p;
  void header(uint16_t op, uint16_t count, uint32_t rc) {
    wr16(p, op);
    wr16(p + 2, count);
    wr32(p + 4, rc);
    p += 8;
  }
  void dword(uint32_t v) {
    wr32(p, v);
    p += 4;
  }
  void packed(int64_t x, int64_t y) { dword(uint32_t(uint16_t(y)) << 16 | uint16_t(x)); }
  void add(uint32_t len) { p += len; }
  void end() { p += cvnMakeEnd(p); }
};

}  // namespace vrek::test2d
