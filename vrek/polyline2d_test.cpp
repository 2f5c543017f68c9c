// Tests of the 2D polylines: mapping, pen masks, viewport clipping, clip-rectangle replay and styles, as
// register traces, and seeded random polylines on the reference card against a per-pixel model.
#include "vrek/polyline2d.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <vector>

#include "vrek/testing/raster2d_model.h"
#include "vrek/testing/recording_card.h"

namespace vrek {
namespace polyline2d_test {

using test::Access;
using test2d::PacketWriter;
using test2d::RefPoint;

// ---- Register traces -------------------------------------------------------------------------------

struct PolylineTrace : test::EngineFixture {
  uint32_t rc = cvnAllocRC();
  uint32_t list = buffer(512);

  // Window (0, 0)-(200, 200) over viewport (0, 0)-(100, 100): both scales 0x20000.
  PacketWriter begin() {
    PacketWriter w{list};
    w.add(cvnMakeSetWindow(w.p, rc, 0, 0, 200, 200));
    w.add(cvnMakeSetViewport(w.p, rc, 0, 0, 100, 100));
    return w;
  }
  // The writes to the line registers: style index, start point, end point.
  std::vector<Access> lineWrites() const {
    std::vector<Access> out;
    for (const Access& a : card.writes())
      if (a.where == 0x1C50 || a.where == 0x1C40 || a.where == 0x1D44) out.push_back(a);
    return out;
  }
  std::vector<uint32_t> windowStream() const {
    std::vector<uint32_t> out;
    for (const Access& a : card.writes())
      if (a.where < reg::kWindowBytes) out.push_back(a.value);
    return out;
  }
};

TEST_F(PolylineTrace, Streamed_MapsThroughTheScaledWindowAndSendsTwoMasksFor33Vertices) {
  PacketWriter w = begin();
  w.add(cvnMakeSetNoWindowClip(w.p, rc, 1));
  w.header(kOpPolyline, 33, rc);
  w.dword(0xFFFFFFFE);  // vertex 0 moves, 1..31 draw
  for (int i = 0; i < 32; ++i) w.packed(10 + i, 10);
  w.dword(1);  // vertex 32 continues from vertex 31
  w.packed(50, 60);
  w.end();
  ASSERT_EQ(post(list), 1);
  ASSERT_EQ(ctx(rc).scaleX, 0x20000);
  std::vector<uint32_t> stream = windowStream();
  ASSERT_EQ(stream.size(), 35u);
  EXPECT_EQ(stream[0], 0xFFFFFFFEu);
  EXPECT_EQ(stream[1], 0x00B40014u) << "(10, 10) lands on device (20, 180)";
  EXPECT_EQ(stream[32], 0x00B40052u);
  EXPECT_EQ(stream[33], 1u);
  EXPECT_EQ(stream[34], 0x00500064u) << "(50, 60) lands on device (100, 80)";
  // Set-up: colour in both colour registers; then the window goes to vertex-stream mode.
  std::vector<uint32_t> modes;
  for (const Access& a : card.writes())
    if (a.where == reg::kWindowMode) modes.push_back(a.value);
  EXPECT_EQ(modes, (std::vector<uint32_t>{0, 8, 9}));
  EXPECT_EQ(engine().setupId, 0x10602);
}

TEST_F(PolylineTrace, General_SkipsASegmentLeftOfTheViewportAndStartsTheNextOneClipped) {
  PacketWriter w = begin();
  w.add(cvnMakeSetViewport(w.p, rc, 20, 0, 120, 100));  // x from 20: scale 0x20000, x 20 -> 0
  w.header(kOpPolyline, 4, rc);
  w.dword(0b1110);
  w.packed(0, 10);   // move, outside on the left
  w.packed(10, 50);  // still left: skipped
  w.packed(60, 50);  // clipped at x = 20, started
  w.packed(70, 60);  // inside: continued
  w.end();
  ASSERT_EQ(post(list), 1);
  const std::vector<Access> want = {
      {'w', 0x1C50, 0x1F001F, 4}, {'w', 0x1C40, 0x00640000, 4}, {'w', 0x1D44, 0x00640050, 4},
      {'w', 0x1D44, 0x00500064, 4},
  };
  EXPECT_EQ(test::show(lineWrites()), test::show(want));
}

TEST_F(PolylineTrace, StyledOnTwoRectangles_DrawsEachSegmentTwiceAndEndsOnTheLastRectangle) {
  uint32_t cl = cvnAllocCL(2), rects = buffer(16);
  const int32_t r[16] = {2, 0, 0, 0, 0, 0, 99, 99, 100, 100, 199, 199, 0, 0, 199, 199};
  for (uint32_t i = 0; i < 16; ++i) wr32(rects + 4 * i, uint32_t(r[i]));
  ASSERT_EQ(cvnSetCL(rc, cl, rects), 1);
  PacketWriter w = begin();
  w.add(cvnMakeSetLineStyle(w.p, rc, 1));
  w.add(cvnMakeSetTransparency(w.p, rc, 1, 0xF0F0F0F0));
  w.header(kOpPolyline, 3, rc);
  w.dword(0b110);
  w.packed(10, 10);
  w.packed(20, 10);
  w.packed(20, 20);
  w.end();
  card.log.clear();
  ASSERT_EQ(post(list), 1);
  // Compiled rows: y x 640.
  const uint32_t a[4] = {0, 99, 0, 99 * 640}, b[4] = {100, 199, 100 * 640, 199 * 640};
  const std::vector<Access> want = {
      {'w', 0x1C00, 0x0C0C0003, 4},  {'w', 0x1C24, ctx(rc).colorPixel, 4}, {'w', 0x1C20, ctx(rc).backPixel, 4},
      {'w', 0x1C30, 0xF0F0F0F0, 4},
      // Started segment (20, 180) -> (40, 180): last rectangle, then the first, then the last again.
      {'w', 0x1C50, 0x1F001F, 4},    {'w', 0x1C40, 0x00B40014, 4},  {'w', 0x1D44, 0x00B40028, 4},
      {'w', 0x1CA0, a[0], 4},        {'w', 0x1CA4, a[1], 4},        {'w', 0x1C98, a[2], 4},
      {'w', 0x1C9C, a[3], 4},        {'w', 0x1C50, 0x1F001F, 4},    {'w', 0x1C40, 0x00B40014, 4},
      {'w', 0x1D44, 0x00B40028, 4},  {'w', 0x1CA0, b[0], 4},        {'w', 0x1CA4, b[1], 4},
      {'w', 0x1C98, b[2], 4},        {'w', 0x1C9C, b[3], 4},
      // Continued segment (40, 180) -> (40, 160), replayed the same way with index 31 only.
      {'w', 0x1C50, 0x1F, 4},        {'w', 0x1C40, 0x00B40028, 4},  {'w', 0x1D44, 0x00A00028, 4},
      {'w', 0x1CA0, a[0], 4},        {'w', 0x1CA4, a[1], 4},        {'w', 0x1C98, a[2], 4},
      {'w', 0x1C9C, a[3], 4},        {'w', 0x1C50, 0x1F, 4},        {'w', 0x1C40, 0x00B40028, 4},
      {'w', 0x1D44, 0x00A00028, 4},  {'w', 0x1CA0, b[0], 4},        {'w', 0x1CA4, b[1], 4},
      {'w', 0x1C98, b[2], 4},        {'w', 0x1C9C, b[3], 4},
  };
  std::vector<Access> got;
  bool loaded = false;
  for (const Access& a2 : card.writes()) {
    if (a2.where == reg::kDepthControl) loaded = true;  // the RC load ends with the depth-control word
    else if (loaded && a2.where >= 0x1C00 && a2.where != reg::kWindowMode) got.push_back(a2);
  }
  EXPECT_EQ(test::show(got), test::show(want));
}

TEST_F(PolylineTrace, AfterViewport32_ReadsEightByteVerticesWhateverTheOpcode) {
  PacketWriter w{list};
  w.add(cvnMakeSetWindow(w.p, rc, 0, 0, 100, 100));
  w.add(cvnMakeSetViewport32(w.p, rc, -1000, -1000, -900, -900));  // scale exactly 1: fraction 0
  w.add(cvnMakeSetNoWindowClip(w.p, rc, 1));
  w.header(kOpPolyline, 2, rc);
  w.dword(0b10);
  w.dword(uint32_t(-990)), w.dword(uint32_t(-910));
  w.dword(uint32_t(-950)), w.dword(uint32_t(-960));
  w.end();
  ASSERT_EQ(ctx(rc).scaleX, 0);
  ASSERT_EQ(post(list), 1);
  EXPECT_EQ(windowStream(), (std::vector<uint32_t>{0b10, 0x000A000A, 0x003C0032}));
}

TEST_F(PolylineTrace, CountsThatNameNoVertexOrRunPastTheList_AreRefused) {
  for (uint16_t count : {uint16_t(0), uint16_t(1000)}) {
    PacketWriter w = begin();
    uint32_t bad = w.p;
    w.header(kOpPolyline, count, rc);
    w.dword(0);
    w.packed(1, 1);
    w.end();
    EXPECT_EQ(post(list), 0) << count;
    EXPECT_EQ(engine().errorSlot, bad) << count;
  }
}

// ---- Pixels on the reference card -------------------------------------------------------------------

// One random polyline packet in viewport space and the model's reading of it.
struct RandomPolyline {
  std::vector<std::array<int64_t, 2>> v;
  std::vector<bool> draw;
};

void modelPolyline(test2d::Picture& pic, const RenderContext& rc, bool wide, const RandomPolyline& pl, uint16_t colour) {
  const bool clip = !(rc.flags & kFlagNoWindowClip);
  bool have = false;
  RefPoint last{};
  for (size_t i = 0; i < pl.v.size(); ++i) {
    RefPoint q{pl.v[i][0], pl.v[i][1]};
    if (pl.draw[i] && have) {
      if (!clip) {
        pic.line(test2d::modelMap(rc, wide, last.x, last.y), test2d::modelMap(rc, wide, q.x, q.y), colour);
      } else if (auto s = test2d::modelClipSegment(rc, last, q)) {
        pic.line(test2d::modelMap(rc, wide, (*s)[0].x, (*s)[0].y), test2d::modelMap(rc, wide, (*s)[1].x, (*s)[1].y), colour);
      }
    }
    last = q;
    have = true;
  }
}

void writePolyline(PacketWriter& w, uint32_t rc, bool wide, const RandomPolyline& pl) {
  w.header(wide ? kOpPolyline32 : kOpPolyline, uint16_t(pl.v.size()), rc);
  for (size_t g = 0; g < pl.v.size(); g += 32) {
    uint32_t mask = 0;
    for (size_t i = g; i < std::min(g + 32, pl.v.size()); ++i) mask |= uint32_t(pl.draw[i]) << (i - g);
    w.dword(mask);
    for (size_t i = g; i < std::min(g + 32, pl.v.size()); ++i) {
      if (wide)
        w.dword(uint32_t(pl.v[i][0])), w.dword(uint32_t(pl.v[i][1]));
      else
        w.packed(pl.v[i][0], pl.v[i][1]);
    }
  }
}

// Seeded random polylines in random windows and viewports, clipped to the viewport and to one to four
// clip rectangles (or streamed unclipped), drawn on the card and compared with the model pixel by pixel.
TEST(PolylinePixels, SeededRandomPolylines_MatchTheModelPixelForPixel) {
  std::mt19937 rng(20240613);
  auto uni = [&](int64_t a, int64_t b) { return std::uniform_int_distribution<int64_t>(a, b)(rng); };
  for (int round = 0; round < 24; ++round) {
    const bool wide = round % 2 == 1;
    test2d::CardMachine c;
    test2d::Picture pic;
    int16_t wx0 = int16_t(uni(-40, 300)), wy0 = int16_t(uni(-40, 200));
    int16_t wx1 = int16_t(wx0 + uni(40, 500)), wy1 = int16_t(wy0 + uni(40, 300));
    // Rectangles around the window, so that each round has something to show.
    std::vector<test2d::Rect> rects;
    // Unclipped rounds stream the points when one rectangle is set, else clip segments only to the list.
    const bool streamed = (round / 2) % 2 == 1;
    for (int64_t k = streamed && round % 3 != 0 ? 1 : uni(1, 4); k > 0; --k) {
      int64_t x0 = uni(std::max<int64_t>(wx0 - 20, 0), std::min<int64_t>(wx1, 600));
      int64_t y0 = uni(std::max<int64_t>(wy0 - 20, 0), std::min<int64_t>(wy1, 360));
      rects.push_back({int32_t(x0), int32_t(y0), int32_t(std::min<int64_t>(x0 + uni(10, 300), 639)),
                       int32_t(std::min<int64_t>(y0 + uni(10, 200), 399))});
    }
    c.setClipRects(rects);
    pic.clips = rects;
    int64_t vx0 = wide ? uni(-200000, 200000) : uni(0, 3000), vy0 = wide ? uni(-200000, 200000) : uni(0, 3000);
    int64_t vx1 = vx0 + (wide ? uni(20, 400000) : uni(20, 4000)), vy1 = vy0 + (wide ? uni(20, 400000) : uni(20, 4000));
    PacketWriter w{c.list};
    w.add(cvnMakeSetWindow(w.p, c.rc, wx0, wy0, wx1, wy1));
    if (wide)
      w.add(cvnMakeSetViewport32(w.p, c.rc, int32_t(vx0), int32_t(vy0), int32_t(vx1), int32_t(vy1)));
    else
      w.add(cvnMakeSetViewport(w.p, c.rc, int16_t(vx0), int16_t(vy0), int16_t(vx1), int16_t(vy1)));
    if (streamed) w.add(cvnMakeSetNoWindowClip(w.p, c.rc, 1));
    w.end();
    ASSERT_EQ(c.post(), 1);
    for (int batch = 0; batch < 6; ++batch) {
      w = PacketWriter{c.list};
      const float shade = float(batch + 1) / 7.0f;
      w.add(cvnMakeSetColor(w.p, c.rc, shade, 1.0f - shade, 0.5f));
      std::vector<RandomPolyline> lines;
      // Several packets in a row: the routine goes on without returning to the interpreter.
      for (int64_t k = uni(1, 3); k > 0; --k) {
        RandomPolyline pl;
        const int64_t n = uni(2, 40);
        const int64_t mx = (vx1 - vx0) / 2, my = (vy1 - vy0) / 2;
        for (int64_t i = 0; i < n; ++i) {
          int64_t x = uni(vx0 - mx, vx1 + mx), y = uni(vy0 - my, vy1 + my);
          if (streamed) x = uni(vx0, vx1), y = uni(vy0, vy1);  // unclipped lines stay near the screen
          if (!wide) x = std::clamp<int64_t>(x, 0, 65535), y = std::clamp<int64_t>(y, 0, 65535);
          pl.v.push_back({x, y});
          pl.draw.push_back(i != 0 && uni(0, 5) != 0);
        }
        writePolyline(w, c.rc, wide, pl);
        lines.push_back(pl);
      }
      w.end();
      ASSERT_EQ(c.post(), 1);
      for (const RandomPolyline& pl : lines) modelPolyline(pic, c.ctx(), wide, pl, uint16_t(c.ctx().colorPixel));
    }
    SCOPED_TRACE(testing::Message() << "round " << round << (wide ? " 32-bit" : " 16-bit"));
    pic.expectMatches(c);
    EXPECT_GT(pic.drawn(), 200u) << "the round draws something";
    EXPECT_EQ(c.card->diag().unexpected(), 0u);
  }
}

// The viewport's edges are inside it: a clipped polyline along any of its four edges, or reaching one from
// outside and running on along it, is drawn there, pixel for pixel as the model draws it.
TEST(PolylinePixels, AlongTheViewportsEdges_ClippedPolylinesDrawTheEdgesPixels) {
  struct Case {
    const char* edge;
    std::vector<std::array<int64_t, 2>> v;
  } cases[] = {
      {"last row y1", {{100, 250}, {400, 250}}},
      {"first row y0", {{400, 50}, {100, 50}}},
      {"first column x0", {{100, 50}, {100, 250}}},
      {"last column x1", {{400, 250}, {400, 50}}},
      {"y1 reached from outside", {{250, 290}, {250, 250}, {30, 250}, {390, 250}}},
      {"x1 reached from outside", {{450, 150}, {400, 150}, {400, 20}, {400, 240}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.edge);
    test2d::CardMachine c;
    test2d::Picture pic;
    PacketWriter w{c.list};
    // Window (20, 30)-(320, 230) over viewport (100, 50)-(400, 250): one pixel a unit.
    w.add(cvnMakeSetWindow(w.p, c.rc, 20, 30, 320, 230));
    w.add(cvnMakeSetViewport(w.p, c.rc, 100, 50, 400, 250));
    w.add(cvnMakeSetColor(w.p, c.rc, 1.0f, 0.5f, 0.25f));
    RandomPolyline pl{k.v, std::vector<bool>(k.v.size(), true)};
    pl.draw[0] = false;
    writePolyline(w, c.rc, false, pl);
    w.end();
    ASSERT_EQ(c.post(), 1);
    modelPolyline(pic, c.ctx(), false, pl, uint16_t(c.ctx().colorPixel));
    EXPECT_GE(pic.drawn(), 150u) << "the edge is drawn";
    pic.expectMatches(c);
  }
}

// A polyline inside the viewport draws the same pixels streamed and through the clipping routine.
TEST(PolylinePixels, InsideTheViewport_StreamedAndClippedRoutinesDrawTheSamePixels) {
  std::vector<uint16_t> first;
  for (bool streamed : {true, false}) {
    test2d::CardMachine c;
    PacketWriter w{c.list};
    w.add(cvnMakeSetWindow(w.p, c.rc, 0, 0, 639, 399));
    w.add(cvnMakeSetViewport(w.p, c.rc, 0, 0, 1000, 1000));
    if (streamed) w.add(cvnMakeSetNoWindowClip(w.p, c.rc, 1));
    w.header(kOpPolyline, 6, c.rc);
    w.dword(0b111110);
    for (auto [x, y] : {std::pair{10, 10}, {990, 20}, {500, 990}, {20, 500}, {980, 980}, {15, 12}}) w.packed(x, y);
    w.end();
    ASSERT_EQ(c.post(), 1);
    std::vector<uint16_t> img;
    for (int y = 0; y < test2d::kHeight; ++y)
      for (int x = 0; x < test2d::kWidth; ++x) img.push_back(c.pixel(x, y));
    if (streamed)
      first = img;
    else
      EXPECT_TRUE(img == first);
    EXPECT_GT(std::count(img.begin(), img.end(), uint16_t(c.ctx().colorPixel)), 2000);
  }
}

}  // namespace polyline2d_test
}  // namespace vrek
