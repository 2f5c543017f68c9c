// Tests of the 2D convenience calls on a board brought up through the library's own start-up path: what
// they post, what they remember, and what they draw on the shown picture.
#include "vrek/draw2d.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/core/png.h"
#include "vrek/testing/mode_machine.h"

namespace vrek {
namespace draw2d_test {

using modetest::ModeMachine;

// The reference board in its 640 x 400 x 16 mode with a depth buffer, as the games select it; the
// display-mode change sets the board's clip rectangle to the screen through the 2D call.
struct Draw2d : ::testing::Test {
  ModeMachine mm;
  Draw2d() {
    EXPECT_NE(mm.table, nullptr);
    EXPECT_EQ(cvnSelectHw(mm.table), 1);
    HwMode* mode = ModeMachine::find(640, 400, 16, 0x10, 1);
    EXPECT_NE(mode, nullptr);
    EXPECT_EQ(cvnSelectHwMode(mode), 1);
    EXPECT_EQ(cvnSetDisplayMode(mode, 0x10001), 1);
  }
  RenderContext& rc() { return *pc::ptr<RenderContext>(boards().rc[boards().current]); }
};

TEST_F(Draw2d, ColourAndRasterOperation_ArePostedAndRemembered) {
  EXPECT_EQ(cvnSetColor(0x0000FF), 1);
  EXPECT_EQ(rc().colorRgb, 0xFF0000u) << "byte 0 is red";
  EXPECT_EQ(cvnGetColor(), 0xFFu);
  EXPECT_EQ(cvnSetColor(0x804020), 1);
  EXPECT_EQ(rc().colorRgb, 0x204080u);
  EXPECT_EQ(cvnSetRasterOp(0x6666), 0x6666u);
  EXPECT_EQ(rc().rasterOp, 0x60000u);
  EXPECT_EQ(cvnGetRasterOp(), 0x6666u);
  // A post that fails (an RC the interpreter refuses) reports 0 but the value is remembered.
  const uint32_t own = cvnSelectedRC();
  cvnSelectRC(2);
  EXPECT_EQ(boards().rc[boards().current], 2u);  // the selection is the current board's RC
  EXPECT_EQ(cvnSetColor(0x00FF00), 0);
  EXPECT_EQ(cvnGetColor(), 0x00FF00u);
  EXPECT_EQ(cvnDrawPoint(1, 1), 0);
  cvnSelectRC(own);
  EXPECT_EQ(rc().colorRgb, 0x204080u);
}

TEST_F(Draw2d, ClipRect_PostsOneRectangleAsGivenEvenWhenEmpty) {
  ASSERT_EQ(cvnSetClipRect(5, 6, 300, 200), 1);
  EXPECT_EQ(rc().clipBound.x0, 5);
  EXPECT_EQ(rc().clipBound.y1, 200);
  EXPECT_FALSE(rc().flags & kFlagManyClipRects);
  ASSERT_EQ(cvnSetClipRect(50, 6, 10, 200), 1);
  EXPECT_EQ(rc().clipBound.x0, 50);
  EXPECT_EQ(rc().clipBound.x1, 10);
}

// Points, lines and rectangles land exactly where the calls say, in the set colour, inside the clip
// rectangle, on the picture the card shows.
TEST_F(Draw2d, PointsLinesAndRectangles_AppearOnTheShownPicture) {
  ASSERT_EQ(cvnSetColor(0x000000), 1);
  ASSERT_EQ(cvnFillRect(0, 0, 639, 399), 1);
  ASSERT_EQ(cvnSetColor(0x0000FF), 1);               // red
  ASSERT_EQ(cvnFillRect(100, 50, 199, 149), 1);      // 100 x 100
  ASSERT_EQ(cvnFillRect(10, 20, 10, 20), 1);         // one pixel
  ASSERT_EQ(cvnSetColor(0x00FF00), 1);               // green
  ASSERT_EQ(cvnDrawLine(0, 300, 639, 300), 1);       // 640 pixels
  ASSERT_EQ(cvnDrawLine(400, 10, 410, 30), 1);       // 21 pixels, y-major
  ASSERT_EQ(cvnDrawPoint(320, 200), 1);
  ASSERT_EQ(cvnDrawPoint(-3, 5), 1);                 // off the screen: nothing
  ASSERT_EQ(cvnSetColor(0xFF0000), 1);               // blue
  ASSERT_EQ(cvnSetClipRect(0, 0, 319, 399), 1);
  ASSERT_EQ(cvnFillRect(300, 350, 400, 359), 1);     // cut at x = 319: 20 x 10
  const pc::Frame f = mm.bm.m.display().current();
  ASSERT_EQ(f.width, 640);
  ASSERT_EQ(f.height, 400);
  std::map<uint32_t, int> count;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) ++count[f.pixel(x, y)];
  EXPECT_EQ(count[0xFF0000], 100 * 100 + 1);
  EXPECT_EQ(count[0x00FF00], 640 + 21 + 1);
  EXPECT_EQ(count[0x0000FF], 20 * 10);
  EXPECT_EQ(f.pixel(10, 20), 0xFF0000u);
  EXPECT_EQ(f.pixel(11, 20), 0u);
  EXPECT_EQ(f.pixel(100, 50), 0xFF0000u);
  EXPECT_EQ(f.pixel(199, 149), 0xFF0000u);
  EXPECT_EQ(f.pixel(200, 149), 0u);
  EXPECT_EQ(f.pixel(320, 200), 0x00FF00u);
  EXPECT_EQ(f.pixel(410, 30), 0x00FF00u);
  EXPECT_EQ(f.pixel(319, 359), 0x0000FFu);
  EXPECT_EQ(f.pixel(320, 359), 0u);
  std::filesystem::create_directories("draw2d_pictures");
  EXPECT_TRUE(pc::write_png("draw2d_pictures/convenience_calls.png", f));
}

// The mode's clip rectangle is the screen itself: a fill past the right and bottom edges stops at the
// last column and row instead of running on to column 0 of the next row.
TEST_F(Draw2d, FillPastTheScreenEdges_ColoursOnlyTheScreensCorner) {
  ASSERT_EQ(cvnSetColor(0x000000), 1);
  ASSERT_EQ(cvnFillRect(0, 0, 639, 399), 1);
  ASSERT_EQ(cvnSetColor(0x0000FF), 1);
  ASSERT_EQ(cvnFillRect(630, 390, 700, 500), 1);
  const pc::Frame f = mm.bm.m.display().current();
  int red = 0, outside = 0;
  for (int y = 0; y < f.height; ++y)
    for (int x = 0; x < f.width; ++x) {
      if (f.pixel(x, y) == 0xFF0000u) ++red;
      if (f.pixel(x, y) != 0 && !(x >= 630 && y >= 390)) ++outside;
    }
  EXPECT_EQ(red, 10 * 10);
  EXPECT_EQ(outside, 0);
}

}  // namespace draw2d_test
}  // namespace vrek
