// Tests of triangles by vertex reference: one triangle's writes worked by hand, the corner conversion,
// the y-order from the second corner, and packets that are refused before anything is drawn.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vrek/pipeline/pipeline.h"
#include "vrek/testing/recording_engine.h"

namespace vrek {
namespace ref_list_test {

using test::Access;

constexpr uint32_t u(int64_t v) { return uint32_t(v); }
constexpr uint8_t kMode = test::kRunWindowMode;

struct Corner {
  int32_t x, y;        // 16.16
  uint32_t depthWord;  // 0xFFFF - depth
  uint32_t colour;     // 0x00RRGGBB
};
constexpr int32_t px(double v) { return int32_t(v * 65536); }

struct RefList : test::RecordingEngine {
  uint32_t rc = cvnAllocRC();
  uint32_t list = buffer(256);
  uint32_t records = buffer(256);
  uint32_t end = list;  // the end packet behind the last packet written

  // A packet with the offset pair and the triangles' corners, each naming its own vertex record; `extra`
  // dwords follow the whole triangles inside the count.
  void packet(int32_t xOffset, int32_t yOffset, const std::vector<Corner>& corners, std::vector<uint32_t> extra = {}) {
    wr16(list, kOpTriangleRefList);
    wr16(list + 2, uint16_t(2 * corners.size() + extra.size()));
    wr32(list + 4, rc);
    wr32(list + 8, u(xOffset));
    wr32(list + 12, u(yOffset));
    uint32_t at = list + 16;
    for (size_t i = 0; i < corners.size(); ++i) {
      const uint32_t rec = records + 24 * uint32_t(i);
      wr32(rec, 0xDEADBEEF);  // the sender's own words
      wr32(rec + 12, u(corners[i].x));
      wr32(rec + 16, u(corners[i].y));
      wr32(rec + 20, corners[i].depthWord);
      wr32(at, rec);
      wr32(at + 4, corners[i].colour);
      at += 8;
    }
    for (uint32_t w : extra) wr32(at, w), at += 4;
    end = at;
    cvnMakeEnd(end);
  }
  // Runs the routine on the packet as the handler calls it; returns how far the packet pointer moved.
  uint32_t run() {
    beginRun(list, end, rc);
    card.cells[reg::kWindowMode] = kMode;
    card.log.clear();
    cvnDrawTriangleRefList();
    return engine().currentPacket - list;
  }
  std::vector<Access> writesFrom(size_t first) const {
    std::vector<Access> w;
    for (size_t i = first; i < card.log.size(); ++i)
      if (card.log[i].kind == 'w') w.push_back(card.log[i]);
    return w;
  }
};

// The window stream opened once: the mode byte read, 0 twice, then its kept bits with the window on.
const std::vector<Access> kOpenStream = {
    {'r', 0x1E54, kMode, 1}, {'w', 0x1E54, 0, 1}, {'w', 0x1E54, 0, 1}, {'w', 0x1E54, kMode | 1, 1}};

TEST_F(RefList, OneTriangle_WritesTheHandWorkedDirectWay) {
  // Corners (10, 20) depth 100 orange, (30, 5) depth 300 blue, (4, 35) depth 0 white, offset by half a
  // pixel from x + 0.5 and y - 0.25: T = (30, 5), M = (10, 20), B = (4, 35); D = -210, so the long
  // edge T-B is the right edge and both short edges run left.
  packet(px(0.5), px(-0.25),
         {{px(9.5), px(20.25), 0xFFFF - 100, 0x00FF8000},
          {px(29.5), px(5.25), 0xFFFF - 300, 0x000000FF},
          {px(3.5), px(35.25), 0xFFFF, 0x00FFFFFF}});
  EXPECT_EQ(run(), 16u + 24u);
  std::vector<Access> want = kOpenStream;
  want.push_back({'r', 0x1E10, 64, 1});
  // Steps (q1 dy2 - q2 dy1) 32768 / D and (q2 dx1 - q1 dx2) 32768 / D from the integer values.
  const uint32_t groups[20] = {0x14242B2A, 30,         30,         5,          0,           //
                               0x37363332, 234057,     u(-124830), u(-596846), u(-238738),  //
                               0x3F3E3B3A, u(-2341),   276500,     1193691,    1034533,     //
                               0x3C383430, 300 << 15,  0,          0,          255 << 15};
  for (uint32_t i = 0; i < 20; ++i) want.push_back({'w', 4 * i, groups[i], 4});
  const std::pair<uint32_t, uint32_t> edges[] = {
      {0x1C60, 15}, {0x1C6C, 15}, {0x1C6C, 30}, {0x1C78, 30},                // heights, short (left) first
      {0x1C74, u(-26)}, {0x1C70, 3},                                          // long edge T-B
      {0x1C68, u(-20)}, {0x1C64, u(-6)}, {0x1C58, 0x22}, {0x1D5C, 15},        // upper trapezoid
      {0x1C60, 15}, {0x1C68, u(-6)}, {0x1C64, 8}, {0x1C58, 0x22}, {0x1D5C, 15}};  // lower trapezoid
  for (const auto& [reg, value] : edges) want.push_back({'w', reg, value, 4});
  EXPECT_EQ(test::show(card.log), test::show(want));
  EXPECT_EQ(engine().errorSlot, kNone);
}

TEST_F(RefList, Corners_WrapOffsetSumsInvertDepthAndShiftColours) {
  // The second corner is the top one; its conversion shows in the first and last groups.
  struct Case {
    const char* name;
    int32_t x, y, xOffset, yOffset;
    uint32_t depthWord, colour;
    uint32_t wantX, wantY;
    std::array<uint32_t, 4> starts;
  } cases[] = {
      {"offsets add in 16.16", px(10.25), px(3.5), px(0.75), px(0.5), 0xFFFF - 7, 0x00010203, 11, 4,
       {7 << 15, 1 << 15, 2 << 15, 3 << 15}},
      {"-1.5 wraps to 65534", px(-2), px(1), px(0.5), 0, 0xFFFF, 0x00FF8000, 65534, 1, {0, 8355840, 4194304, 0}},
      {"depth word 0 is depth 0xFFFF", px(5), px(1), 0, 0, 0, 0, 5, 1, {0xFFFFu << 15, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    packet(c.xOffset, c.yOffset,
           {{px(1), px(1000), 0, 0}, {c.x, c.y, c.depthWord, c.colour}, {px(2), px(2000), 0, 0}});
    run();
    const std::vector<Access> w = writesFrom(5);  // behind the stream's opening and the FIFO wait
    ASSERT_GE(w.size(), 20u);
    EXPECT_EQ(w[1].value, c.wantX);
    EXPECT_EQ(w[3].value, c.wantY);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(w[16 + i].value, c.starts[i]) << i;
  }
}

TEST_F(RefList, EqualRows_SecondCornerSortsFirst_OneRowDrawsNothing) {
  // The top corner given third, the bottom two on one row: the y-order starts from the second corner,
  // so the first corner (10, 20) is M and the long edge runs to the second, (30, 20): it lies right.
  packet(0, 0, {{px(10), px(20), 0, 0}, {px(30), px(20), 0, 0}, {px(20), 0, 0, 0}});
  run();
  std::vector<uint32_t> regs;
  for (const Access& a : writesFrom(5 + 20)) regs.push_back(a.where);
  EXPECT_EQ(regs, (std::vector<uint32_t>{0x1C60, 0x1C6C, 0x1C6C, 0x1C78, 0x1C74, 0x1C70, 0x1C68, 0x1C64, 0x1C58,
                                         0x1D5C, 0x1C60}));
  // Three corners on one row: no trapezoid is started.
  packet(0, 0, {{px(10), px(7), 0, 0}, {px(30), px(7), 0, 0}, {px(20), px(7), 0, 0}});
  run();
  for (const Access& a : card.log) EXPECT_NE(a.where, 0x1D5Cu);
}

TEST_F(RefList, CountZero_DrawsNothingAndLeavesTheWindowStreamOpen) {
  packet(0, 0, {});
  EXPECT_EQ(run(), 16u);
  EXPECT_EQ(test::show(card.log), test::show(kOpenStream));
}

TEST_F(RefList, OnlyWholeTrianglesAreRead_ARecordOutsideGuestRamRefusesThePacket) {
  const std::vector<Corner> tri = {{px(10), px(20), 0, 0}, {px(30), px(5), 0, 0}, {px(4), px(35), 0, 0}};
  // A trailing corner that starts a triangle but does not complete it is not read, even naming no RAM.
  packet(0, 0, tri, {0xFFFFFFF0, 0});
  EXPECT_EQ(run(), 16u + 24 + 8);
  EXPECT_EQ(engine().errorSlot, kNone);
  size_t starts = 0;
  for (const Access& a : card.log) starts += a.where == 0x1D5C;
  EXPECT_EQ(starts, 2u);

  // The second triangle names a record past guest RAM, or one that would wrap past 4 GB: the whole
  // packet is refused before anything reaches the card, and guest memory is as it was.
  for (uint32_t bad : {0xFFFFFFF0u, 0xFFFFFFFCu, 0x7FFFFFFFu}) {
    SCOPED_TRACE(bad);
    std::vector<Corner> two = tri;
    two.insert(two.end(), tri.begin(), tri.end());
    packet(0, 0, two);
    wr32(list + 16 + 24 + 8, bad);
    std::vector<uint8_t> before(host(list), host(list) + 256 * 4);
    run();
    EXPECT_EQ(engine().errorSlot, list);
    EXPECT_EQ(engine().currentPacket, lib().statics.endPacket);
    EXPECT_TRUE(writesFrom(0).empty()) << test::show(card.log);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), host(list)));
  }

  // A count that runs past the list's allocation.
  packet(0, 0, tri);
  wr16(list + 2, 0xFFFF);
  run();
  EXPECT_EQ(engine().errorSlot, list);
  EXPECT_TRUE(writesFrom(0).empty());
}

}  // namespace ref_list_test
}  // namespace vrek
