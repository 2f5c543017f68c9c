// The game's packet buffer on the reference board: the packets of flips, clears and triangles as dwords,
// posting (an empty buffer sends nothing, a full one is sent before it overflows), and text before and
// after the display opens.
#include "zephrin/display.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/card_device.h"
#include "platform/kvx/kvx_card.h"
#include "platform/pc.h"
#include "vrek/boards.h"
#include "vrek/cursor.h"
#include "zephrin/testing/board_run.h"

namespace zephrin {
namespace display_test {

using testing::run_on_board;

std::vector<uint32_t> dwords(uint32_t at, size_t n) {
  std::vector<uint32_t> out;
  for (size_t i = 0; i < n; ++i) out.push_back(pc::peek<uint32_t>(at + uint32_t(4 * i)));
  return out;
}

pc::kvx::KvxCard& card() {
  return dynamic_cast<pc::kvx::KvxCard&>(*pc::Machine::current().cards().front());
}

TEST(Display, OpensTheCardIn640x400WithADepthBuffer) {
  const pc::RunResult r = run_on_board([] {
    init_display(kvx_cmd_buf);
    const HwMode* mode = vrek::currentBoard().displayMode;
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->width, 640);
    EXPECT_EQ(mode->height, 400);
    EXPECT_EQ(mode->depthBuffer, 1);
    EXPECT_EQ(mode->depth, 16);  // not a 32-bit board: the 16-bit mode with two buffers
    EXPECT_TRUE(mode->flags & 0x10);
  });
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0) << r.console;
}

TEST(Packets, FlipsClearAndATriangleAreWrittenAsTheGameSendsThem) {
  const pc::RunResult r = run_on_board([] {
    KvxCmdBuf& b = kvx_cmd_buf;
    init_display(b);
    const uint32_t rc = b.rc;
    ASSERT_NE(rc, 0u);
    ASSERT_EQ(b.pBuf, b.area);
    for (uint32_t select : {0x02010300u, 0x01020300u, 0x02010300u}) {
      flip_buffers(b);
      EXPECT_EQ(b.pBuf, b.area) << "posted";
      EXPECT_EQ(dwords(b.area, 8), (std::vector<uint32_t>{0x00011A00, rc, select, rc, 0x00010C00, rc, 1, 1}));
    }
    clear_view(b);
    EXPECT_EQ(dwords(b.area, 7), (std::vector<uint32_t>{4, rc, std::bit_cast<uint32_t>(0.06f), 0,
                                                        std::bit_cast<uint32_t>(0.16f), std::bit_cast<uint32_t>(1.0f), 1}));
    // x and y truncate toward zero; depth and colours go as they are.
    put_triangle(b, {common::Vec4{{-3.7f, 10.9f, 10.5f, 7}}, common::Vec4{{100.2f, -0.5f, 65535.0f, 0}},
                     common::Vec4{{50.0f, 200.99f, 1234.25f, 0}}},
                 {{{1.5f, 2.5f, 3.5f}, {255.0f, 0.0f, 127.75f}, {0.0f, 64.0f, 200.0f}}});
    EXPECT_EQ(b.pBuf, b.area + 80) << "not posted";
    auto f = [](float v) { return std::bit_cast<uint32_t>(v); };
    EXPECT_EQ(dwords(b.area, 20),
              (std::vector<uint32_t>{0x0012FF04, rc, uint32_t(-3), 10, f(10.5f), f(1.5f), f(2.5f), f(3.5f), 100, 0,
                                     f(65535.0f), f(255.0f), 0, f(127.75f), 50, 200, f(1234.25f), 0, f(64.0f),
                                     f(200.0f)}));
    set_zbuffer(b, 0);
    EXPECT_EQ(dwords(b.area + 80, 3), (std::vector<uint32_t>{0x00000C00, rc, 1}));
    post_buffer(b);
    EXPECT_EQ(pc::peek<uint32_t>(b.area + 92), 1u) << "the end mark";
    set_draw_color(b, 255, 0, 51);
    EXPECT_EQ(dwords(b.area, 6), (std::vector<uint32_t>{0x0402, rc, f(1.0f), 0, f(0.2f), 1}));
  });
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0) << r.console;
}

TEST(Packets, AnEmptyPostSendsNothingAndAFullAreaIsSentBeforeItOverflows) {
  const pc::RunResult r = run_on_board([] {
    KvxCmdBuf& b = kvx_cmd_buf;
    init_display(b);
    flip_buffers(b);
    set_clip_rect(b, 0, 0, 639, 399);
    clear_view(b);
    card().log().enable_all();
    pc::poke<uint32_t>(b.area, 0xDEADBEEF);
    post_buffer(b);
    EXPECT_TRUE(card().log().entries().empty()) << "the card was written";
    EXPECT_EQ(pc::peek<uint32_t>(b.area), 0xDEADBEEFu);
    EXPECT_EQ(b.pBuf, b.area);
    card().log().disable();

    // 500 one-cell triangles, 20 a row, each of its own colour, without a post in between: the area never
    // overflows, and every triangle reaches the screen.
    for (int i = 0; i < 500; ++i) {
      const float x = float(20 + (i % 20) * 30), y = float(20 + (i / 20) * 14);
      // Mid-step colours: the 5-bit channels name the triangle.
      const float red = float((i % 32) * 8 + 4), blue = float((i / 32) * 8 + 4);
      put_triangle(b, {common::Vec4{{x, y, 100, 0}}, common::Vec4{{x + 8, y, 100, 0}}, common::Vec4{{x, y + 8, 100, 0}}},
                   {{{red, 0, blue}, {red, 0, blue}, {red, 0, blue}}});
      ASSERT_LE(b.pBuf + 4, b.area + kCmdBufBytes);
      ASSERT_GE(b.pBuf, b.area + 80);
    }
    post_buffer(b);
    flip_buffers(b);
    cvnShowCursor(0);  // the crosshair would cover two of them
    const pc::Frame shown = pc::Machine::current().cards().front()->scanout();
    for (int i = 0; i < 500; ++i) {
      const int x = 20 + (i % 20) * 30 + 1, y = 20 + (i / 20) * 14 + 1;
      const uint32_t want_red = uint32_t(i % 32), want_blue = uint32_t(i / 32);
      const uint32_t px = shown.pixel(x, y);
      EXPECT_EQ((px >> 16 & 0xFF) >> 3, want_red) << "triangle " << i;
      EXPECT_EQ((px & 0xFF) >> 3, want_blue) << "triangle " << i;
    }
  });
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0) << r.console;
}

TEST(Packets, AFlipWithPacketsPendingStopsTheProgramInTextMode) {
  const pc::RunResult r = run_on_board([] {
    init_display(kvx_cmd_buf);
    set_zbuffer(kvx_cmd_buf, 1);
    flip_buffers(kvx_cmd_buf);
  });
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.console.find("\n\npBuf != kvx_cmd_buf\n"), std::string::npos) << r.console;
  EXPECT_TRUE(r.leaks.none());
}

TEST(Text, BeforeTheDisplayOpensItGoesToTheConsoleAndAfterAsGlyphs) {
  const pc::RunResult r = run_on_board(
      [] {
        draw_text(kvx_cmd_buf, 5, 5, "Loading %d of %s", 3, "four");
        init_display(kvx_cmd_buf);
        draw_text(kvx_cmd_buf, 0, 0, "not on the console");
      });
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.console.substr(0, 18), "Loading 3 of four\n");
  EXPECT_EQ(r.console.find("not on the console"), std::string::npos);
}

TEST(Glyphs, TheFontIsTheBoldTripledSmallFontAndTheUpperHalfIsInverted) {
  const auto& font = font12x24();
  auto lit = [&](int code, int x, int y) {
    const int k = 12 * y + x;
    const size_t byte = size_t(code * kGlyphBytes + 4 * (k / 32) + (31 - k % 32) / 8);
    return (font[byte] >> ((31 - k % 32) % 8) & 1) != 0;
  };
  // '!' is the column pair 3-4 of the small font: here columns 5..7 on rows 0..14, and row 18..20.
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 12; ++x) {
      const bool want = (y < 15 || (y >= 18 && y < 21)) && x >= 5 && x <= 7;
      EXPECT_EQ(lit('!', x, y), want) << x << "," << y;
      EXPECT_EQ(lit('!' + 128, x, y), !want) << x << "," << y;
      EXPECT_FALSE(lit(' ', x, y));
      EXPECT_FALSE(lit(127, x, y));
      EXPECT_FALSE(lit(7, x, y));
    }
}

// '<' is an angle, not a bracket: its strokes run from the right-hand side of the cell at the top and the
// bottom to a point at the left-hand side half way down, moving about a column a row; '>' is its mirror,
// and both are inverted in the upper half like every other glyph.
TEST(Glyphs, TheAnglesSpanTheCellAndPointLeftAndRight) {
  const auto& font = font12x24();
  auto lit = [&](int code, int x, int y) {
    const int k = 12 * y + x;
    const size_t byte = size_t(code * kGlyphBytes + 4 * (k / 32) + (31 - k % 32) / 8);
    return (font[byte] >> ((31 - k % 32) % 8) & 1) != 0;
  };
  std::vector<int> left(24, -1), right(24, -1);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 12; ++x)
      if (lit('<', x, y)) {
        if (left[size_t(y)] < 0) left[size_t(y)] = x;
        right[size_t(y)] = x;
      }
  int top = 0, bottom = 23;
  while (top < 24 && left[size_t(top)] < 0) ++top;
  while (bottom >= 0 && left[size_t(bottom)] < 0) --bottom;
  ASSERT_LT(top, bottom);
  EXPECT_GE(bottom - top, 14);
  const int middle = (top + bottom) / 2;
  EXPECT_GE(left[size_t(top)], 8);  // the arms end at the right-hand side
  EXPECT_GE(left[size_t(bottom)], 8);
  EXPECT_LE(left[size_t(middle)], 1);  // the point touches the left-hand side
  for (int y = top; y <= bottom; ++y) {
    SCOPED_TRACE(y);
    ASSERT_GE(left[size_t(y)], 0);  // no gap in the strokes
    EXPECT_LE(right[size_t(y)] - left[size_t(y)], 3);  // one stroke a row, as bold as the font
    // Straight strokes: each row steps sideways by one or two columns, towards the point and away after it.
    if (y > top) {
      const int step = left[size_t(y)] - left[size_t(y - 1)];
      if (y <= middle) EXPECT_TRUE(step == -1 || step == -2) << step;
      else EXPECT_TRUE(step == 1 || step == 2) << step;
    }
  }
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 12; ++x) {
      EXPECT_EQ(lit('>', 11 - x, y), lit('<', x, y)) << x << "," << y;
      EXPECT_EQ(lit('<' + 128, x, y), !lit('<', x, y)) << x << "," << y;
    }
}

TEST(Cursor, ACrosshairWithItsHotSpotInverted) {
  const CursorShape& s = cursor_shape();
  ASSERT_EQ(s.width, 32);
  ASSERT_EQ(s.bytesPerRow, 8);
  auto at = [&](int x, int y) { return s.pixels[y * 8 + x / 4] >> (2 * (x % 4)) & 3; };
  EXPECT_EQ(at(15, 15), 1);
  for (int i : {3, 12, 18, 27}) {
    EXPECT_EQ(at(i, 15), 3);
    EXPECT_EQ(at(15, i), 3);
    EXPECT_EQ(at(i, 14), 2);
    EXPECT_EQ(at(16, i), 2);
  }
  for (int i : {0, 2, 13, 17, 28, 31}) {
    EXPECT_EQ(at(i, 15), 0);
    EXPECT_EQ(at(15, i), 0);
  }
}

}  // namespace display_test
}  // namespace zephrin
