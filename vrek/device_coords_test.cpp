// Tests of the device-coordinate polyline and polygon: register traces of the line replay and the fill
// groups, and seeded random lines and fills over several clip rectangles against a per-pixel model.
#include "vrek/device_coords.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "vrek/polygon2d.h"
#include "vrek/testing/raster2d_model.h"
#include "vrek/testing/recording_card.h"

namespace vrek {
namespace device_coords_test {

using test::Access;
using test2d::PacketWriter;
using test2d::RefPoint;

// Each test gets a fresh engine with one rendering context and one command list buffer; it posts a
// single packet and then reads back the virtual card's register log.
struct DeviceTrace : test::EngineFixture {
  uint32_t rc = cvnAllocRC();
  uint32_t list = buffer(256);

  // A nonzero count replaces pts.size() in the header, so a test can post a count that differs
  // from the points written. A count of 0 cannot be posted this way because 0 means "use the list
  // size". The post must accept exactly one packet.
  void post1(uint16_t op, std::initializer_list<std::pair<int, int>> pts, uint16_t count = 0) {
    PacketWriter w{list};
    w.header(op, count ? count : uint16_t(pts.size()), rc);
    for (auto [x, y] : pts) w.packed(x, y);
    w.end();
    ASSERT_EQ(post(list), 1);
  }
  // Writes and FIFO waits (as "wait n") at and after the first line-start write.
  std::vector<std::string> lineTrace() const {
    // Only writes and reads of the free-slot register are kept; any other read is skipped and adds
    // no entry.
    std::vector<std::string> out;
    bool on = false;
    char buf[48];
    for (const Access& a : card.log) {
      // Recording begins at the first write to the line-start register, so set-up writes made
      // before it never appear in the trace.
      if (a.kind == 'w' && a.where == 0x1C40) on = true;
      if (!on) continue;
      if (a.kind == 'w')
        std::snprintf(buf, sizeof buf, "%04X=%X", a.where, a.value);
      else if (a.where == reg::kFreeSlots)
        std::snprintf(buf, sizeof buf, "wait");
      else
        continue;
      out.push_back(buf);
    }
    return out;
  }
  // Every write below the register window size is taken in order and cut into consecutive runs of
  // five values. The fill tests read each run as a group tag followed by four values.
  std::vector<std::array<uint32_t, 5>> groups() const {
    std::vector<uint32_t> d;
    for (const Access& a : card.writes())
      if (a.where < reg::kWindowBytes) d.push_back(a.value);
    std::vector<std::array<uint32_t, 5>> g;
    // The i + 5 <= size bound drops a trailing run shorter than five.
    for (size_t i = 0; i + 5 <= d.size(); i += 5) g.push_back({d[i], d[i + 1], d[i + 2], d[i + 3], d[i + 4]});
    return g;
  }
};

// Start (10, 20) packs as 0x14000A, with y = 0x14 high and x = 0xA low, and its y alone goes out
// as 0x14. One wait comes before the single end (30, 40), which packs as 0x28001E.
TEST_F(DeviceTrace, TwoPointLine_WritesStartStartYStyleAndOneEnd) {
  post1(kOpDevPolyline, {{10, 20}, {30, 40}});
  EXPECT_EQ(lineTrace(), (std::vector<std::string>{"1C40=14000A", "1C78=14", "1C50=1F001F", "wait", "1D44=28001E"}));
  EXPECT_EQ(card.cells[0x1C00], 0x0C0C0001u);
}

// The start goes packed to 0x1C40 (y in the high half) and its y alone, sign-extended to 32 bits, to 0x1C78.
TEST_F(DeviceTrace, LineStartY_GoesToItsRegisterSignExtended) {
  // Each start is traced through both packings. For (10, -5) the y of -5 becomes 0xFFFB in the
  // high half, giving 0xFFFB000A, and 0xFFFFFFFB alone. For (-3, 7) the x of -3 becomes 0xFFFD in
  // the low half, giving 0x0007FFFD, which prints as 7FFFD.
  const struct Case {
    int x, y;
    const char* start;
    const char* startY;
  } cases[] = {
      {10, -5, "1C40=FFFB000A", "1C78=FFFFFFFB"}, {-3, 7, "1C40=7FFFD", "1C78=7"},
      {-1, -1, "1C40=FFFFFFFF", "1C78=FFFFFFFF"}, {0, -32768, "1C40=80000000", "1C78=FFFF8000"},
      {0, 32767, "1C40=7FFF0000", "1C78=7FFF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y);
    // Without clearing the log, lineTrace would start at the first case's line-start write and the
    // later cases would carry the earlier traces.
    card.log.clear();
    post1(kOpDevPolyline, {{c.x, c.y}, {30, 40}});
    EXPECT_EQ(lineTrace(), (std::vector<std::string>{c.start, c.startY, "1C50=1F001F", "wait", "1D44=28001E"}));
  }
}

// Nine points give eight ends; the last point has y = -5 so that the final write also checks the
// 16-bit packing.
TEST_F(DeviceTrace, NinePoints_SendTheEndsInGroupsOfThreeFourAndOne) {
  post1(kOpDevPolyline, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, -5}});
  std::vector<std::string> t = lineTrace();
  std::vector<size_t> runs;
  size_t run = 0;
  // The first three entries (start, start y and style word) are skipped. Writes are then counted
  // between waits, so each run is one group of ends sent after a FIFO wait.
  for (size_t i = 3; i < t.size(); ++i) {
    if (t[i] == "wait") {
      if (run) runs.push_back(run);
      run = 0;
    } else {
      ++run;
    }
  }
  runs.push_back(run);
  EXPECT_EQ(runs, (std::vector<size_t>{3, 4, 1}));
  EXPECT_EQ(t.back(), "1D44=FFFB0008") << "y = -5 travels as its 16 bits";
}

TEST_F(DeviceTrace, ThreeClipRectangles_ReplayTheLineLastFirstAndEndOnTheLast) {
  uint32_t cl = cvnAllocCL(3), rects = buffer(20);
  // The block holds a leading 3 and the three rectangles (0,0)-(9,9), (10,10)-(19,19) and
  // (20,20)-(29,29), plus further words; cvnSetCL reads it from card memory.
  const int32_t r[20] = {3, 0, 0, 0, 0, 0, 9, 9, 10, 10, 19, 19, 20, 20, 29, 29, 0, 0, 29, 29};
  for (uint32_t i = 0; i < 20; ++i) wr32(rects + 4 * i, uint32_t(r[i]));
  ASSERT_EQ(cvnSetCL(rc, cl, rects), 1);
  // The log is cleared after the clip list is set, so the trace holds only the line's own replay.
  card.log.clear();
  post1(kOpDevPolyline, {{0, 0}, {29, 29}});
  std::vector<std::string> t = lineTrace();
  std::vector<std::string> lefts;
  for (const std::string& s : t)
    if (s.rfind("1CA0=", 0) == 0) lefts.push_back(s);
  // The left-clip register is written 10, then 0, then 20 (0x14), one value per rectangle, and the
  // end (29, 29) packed as 0x1D001D is sent once for each rectangle.
  EXPECT_EQ(lefts, (std::vector<std::string>{"1CA0=A", "1CA0=0", "1CA0=14"}));
  EXPECT_EQ(std::count(t.begin(), t.end(), "1D44=1D001D"), 3);
  // After the post the clip registers hold the last rectangle written: left 20, and bottom row 29
  // scaled by 640.
  EXPECT_EQ(card.cells[reg::kClipLeft], 20u);
  EXPECT_EQ(card.cells[reg::kClipBottom], 29u * 640u);
}

TEST_F(DeviceTrace, FillRectCorners_GiveTheTwoTrianglesOfTheRectangle) {
  post1(kOpDevPolygon, {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
  // Seven groups: the first is not checked here, then three for each of the two triangles.
  auto g = groups();
  ASSERT_EQ(g.size(), 7u);
  // (V2, V3, V0) = ((10, 10), (0, 10), (0, 0)): flat bottom; then (V0, V1, V2): flat top; rows 0..9.
  EXPECT_EQ(g[1], (std::array<uint32_t, 5>{fill::kGroupLeftEdge, 10, 0, 0, 0}));
  EXPECT_EQ(g[2], (std::array<uint32_t, 5>{fill::kGroupRightEdge, 10, 0, uint32_t(-10), uint32_t(-10)}));
  EXPECT_EQ(g[3], (std::array<uint32_t, 5>{fill::kGroupFirstStart, 0, 10, 0, 0x80000000}));
  EXPECT_EQ(g[4], (std::array<uint32_t, 5>{fill::kGroupLeftEdge, 10, 0, uint32_t(-10), uint32_t(-10)}));
  EXPECT_EQ(g[5], (std::array<uint32_t, 5>{fill::kGroupRightEdge, 10, 10, 0, 0}));
  EXPECT_EQ(g[6], (std::array<uint32_t, 5>{fill::kGroupFirstStart, 0, 10, 0, 0x80000000}));
}

TEST_F(DeviceTrace, OnlyCountFourReadsAFourthPoint_AndCoordinatesAreSigned) {
  // Counts 3 and 5 both read only three points, which gives one triangle and four groups in all.
  // Only a count of 4 reads a fourth point.
  for (uint16_t count : {uint16_t(3), uint16_t(5)}) {
    card.log.clear();
    post1(kOpDevPolygon, {{-5, 0}, {20, 0}, {-5, 20}}, count);
    auto g = groups();
    ASSERT_EQ(g.size(), 4u) << count;
    // The left edge's start x must be -5 widened as a signed value to 32 bits (0xFFFFFFFB), not
    // the 16-bit pattern read as unsigned.
    EXPECT_EQ(g[1][2], uint32_t(-5)) << "x = -5 starts the left edge, not 65531";
  }
}

TEST_F(DeviceTrace, LinesWithFewerThanTwoPointsOrPastTheList_AreRefused) {
  // Counts 1 and 0 are below the two points a line needs, and 500 points run past the list buffer.
  // Each is refused: post returns 0 and the engine's error slot names the list.
  for (uint16_t count : {uint16_t(1), uint16_t(0), uint16_t(500)}) {
    PacketWriter w{list};
    w.header(kOpDevPolyline, count, rc);
    w.packed(1, 1), w.packed(2, 2);
    w.end();
    EXPECT_EQ(post(list), 0) << count;
    EXPECT_EQ(engine().errorSlot, list) << count;
  }
}

// Seeded random device lines, triangles and quadrilaterals, partly off the screen, over one to four clip
// rectangles: Bresenham lines with both ends and top-left fills, pixel for pixel.
TEST(DevicePixels, SeededRandomLinesAndFills_MatchTheModelPixelForPixel) {
  // A fixed seed makes every run draw the same shapes, so a mismatch can be replayed.
  std::mt19937 rng(5150);
  auto uni = [&](int64_t a, int64_t b) { return std::uniform_int_distribution<int64_t>(a, b)(rng); };
  for (int round = 0; round < 10; ++round) {
    test2d::CardMachine c;
    test2d::Picture pic;
    std::vector<test2d::Rect> rects;
    // One to four clip rectangles, each cut off at column 639 and row 399.
    for (int64_t k = uni(1, 4); k > 0; --k) {
      int32_t x0 = int32_t(uni(0, 500)), y0 = int32_t(uni(0, 300));
      rects.push_back({x0, y0, int32_t(std::min<int64_t>(x0 + uni(20, 400), 639)), int32_t(std::min<int64_t>(y0 + uni(20, 300), 399))});
    }
    c.setClipRects(rects);
    pic.clips = rects;
    // Points reach 100 pixels past each screen edge, so many shapes are cut by the screen and by
    // the clip rectangles.
    auto point = [&] { return RefPoint{uni(-100, 740), uni(-100, 500)}; };
    for (int batch = 0; batch < 10; ++batch) {
      PacketWriter w{c.list};
      // Each batch sets its own colour, so the model can see which batch painted a pixel where
      // shapes overlap.
      const float shade = float(batch + 1) / 11.0f;
      w.add(cvnMakeSetColor(w.p, c.rc, shade, 0.5f, 1.0f - shade));
      std::vector<std::vector<RefPoint>> shapes;
      // Even batches hold only fills and odd batches only lines, matching the model calls below.
      const bool fills = batch % 2 == 0;
      for (int64_t k = uni(1, 4); k > 0; --k) {
        std::vector<RefPoint> v;
        int64_t n = fills ? uni(3, 4) : uni(2, 9);
        for (int64_t i = 0; i < n; ++i) v.push_back(point());
        w.header(fills ? kOpDevPolygon : kOpDevPolyline, uint16_t(n), c.rc);
        for (RefPoint p : v) w.packed(p.x, p.y);
        shapes.push_back(v);
      }
      w.end();
      ASSERT_EQ(c.post(), 1);
      // The model paints with the pixel value the context actually stores, not with one converted
      // from the floats.
      const uint16_t colour = uint16_t(c.ctx().colorPixel);
      for (const auto& v : shapes) {
        if (!fills) {
          // The model draws each segment on its own, from point i-1 to point i.
          for (size_t i = 1; i < v.size(); ++i) pic.line(v[i - 1], v[i], colour);
        } else {
          // A quadrilateral is modelled as the triangles (V2, V3, V0) and (V0, V1, V2), in the
          // same order as the fill-group test.
          if (v.size() == 4) pic.triangle(v[2], v[3], v[0], colour);
          pic.triangle(v[0], v[1], v[2], colour);
        }
      }
    }
    SCOPED_TRACE(testing::Message() << "round " << round);
    pic.expectMatches(c);
    // At least 1000 pixels must be drawn so that the match is not met by an almost empty picture.
    EXPECT_GT(pic.drawn(), 1000u);
    // The card must see no register access it does not expect.
    EXPECT_EQ(c.card->diag().unexpected(), 0u);
  }
}

}  // namespace device_coords_test
}  // namespace vrek
