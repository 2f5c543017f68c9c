// The hardware cursor on the virtual card's RAMDACs: plane conversion, refusals that change nothing,
// hotspot arithmetic per kind, show modes, the type-9 right-edge shift, and the pointer a scripted mouse
// moves over the picture the card shows.
#include "vrek/cursor.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/devices/mouse_hw.h"
#include "vrek/dac_statics.h"
#include "vrek/mouse.h"
#include "vrek/palette.h"
#include "vrek/testing/mode_machine.h"

namespace vrek {
namespace cursor_test {

using modetest::ModeMachine;

// A 32 x 32 or 64 x 64 shape from a function of (x, y) giving the 2-bit value.
struct Shape {
  std::vector<uint8_t> bytes;
  CursorShape record{};
  template <class F>
  Shape(uint16_t size, F value) : bytes(size_t(size) * size / 4) {
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        bytes[size_t(y * size + x) / 4] |= uint8_t((value(x, y) & 3) << (2 * (x & 3)));
    record = CursorShape{size, size, uint16_t(size / 4), 2, 1, bytes.data()};
  }
};

// Asymmetric, with all four values, so a wrong corner, mirror or plane shows.
unsigned pattern(int x, int y) { return x > y + 8 ? 0u : unsigned(x * 3 + y) % 4u; }

// A board found and selected by the library's own start-up; with `mode` also the 640x400x16 mode with
// two buffers and a depth buffer selected and shown, with the library's own palette.
struct Board {
  ModeMachine mm;
  explicit Board(const std::string& card, bool mode = true) : mm(card) {
    DisplayHooks h;
    h.loadDefaultPalette = LoadDefaultPalette;
    h.setCursorHotspot = cvnSetCursorHotspot;
    InstallDisplayHooks(h);
    EXPECT_NE(mm.table, nullptr);
    EXPECT_EQ(cvnSelectHw(&mm.table[0]), 1);
    if (!mode) return;
    HwMode* m = ModeMachine::find(640, 400, 16, 0x10, 1);
    EXPECT_NE(m, nullptr);
    EXPECT_EQ(cvnSelectHwMode(m), 1);
    EXPECT_EQ(cvnSetDisplayMode(m, 0x10001), 1);
  }
  pc::kvx::Ramdac& dac() { return mm.card().ramdac(); }
};

TEST(CursorToPlanes, LeftmostPixelGoesToBit7OfEachPlane_OtherFormatsKeepTheBuffer) {
  Board b("reference", false);
  // Row 0: pixels 0..7 = 1, 2, 3, 0, 0, 0, 0, 3; everything else 0.
  const unsigned row0[8] = {1, 2, 3, 0, 0, 0, 0, 3};
  Shape s(32, [&](int x, int y) { return y == 0 && x < 8 ? row0[x] : 0u; });
  CursorToPlanes(s.record);
  const auto& planes = dacStatics().CursorPlaneBuffer;
  EXPECT_EQ(planes[0], 0b10100001);    // bit 0 of each pixel
  EXPECT_EQ(planes[128], 0b01100001);  // bit 1, plane 1 right behind plane 0
  EXPECT_EQ(planes[1], 0);
  Shape other(32, [](int, int) { return 3u; });
  other.record.bitsPerPixel = 1;
  CursorToPlanes(other.record);
  EXPECT_EQ(planes[0], 0b10100001);
}

TEST(SetCursorShape, RefusedShapes_LeaveTheSizeAndOffsetsOfTheShapeInUse) {
  struct Case {
    const char* card;
    uint16_t width, height;
  };
  for (const Case& c : {Case{"ISA0", 64, 64}, Case{"reference", 32, 48}, Case{"reference", 40, 40}}) {
    SCOPED_TRACE(c.card);
    Board b(c.card, false);
    Shape ok(32, pattern);
    ASSERT_EQ(cvnSetCursorShape(&ok.record), 1);
    cvnSetCursorHotspot(3, 4);
    const CursorInfo before = *cvnGetCursorInfo();
    std::vector<uint8_t> pixels(64 * 64 / 4, 0xFF);
    const CursorShape bad{c.width, c.height, uint16_t(c.width / 4), 2, 1, pixels.data()};
    EXPECT_EQ(cvnSetCursorShape(&bad), 0);
    const CursorInfo after = *cvnGetCursorInfo();
    EXPECT_EQ(after.width, 32);
    EXPECT_EQ(after.height, 32);
    EXPECT_EQ(after.offsetX, before.offsetX);
    EXPECT_EQ(after.offsetY, before.offsetY);
    EXPECT_EQ(after.hotX, 3);
  }
}

TEST(SetCursorShape, RamdacWithoutCursor_RefusesEveryShape) {
  Board b("reference", false);
  currentBoard().ramdacType = 90;
  Shape s(32, pattern);
  EXPECT_EQ(cvnSetCursorShape(&s.record), 0);
  EXPECT_EQ(cvnGetCursorInfo()->width, 0);
}

TEST(SetCursorShape, Type9BoardWithoutMemoryForItsImageCopy_ReportsFailure) {
  Board b("L7T9", false);
  // The board as the second of the table: the first board's copy is the plane buffer itself, every
  // other board needs a block of its own.
  boards().table[1] = boards().table[0];
  boards().table[2].windowBase = kTableEnd;
  boards().current = 1;
  Shape s(64, pattern);
  (void)dacStatics();  // the library's statics exist before the heap is made to fail
  b.mm.bm.m.faults().heap.fail_nth(1);
  EXPECT_EQ(cvnSetCursorShape(&s.record), 0);
  EXPECT_EQ(cvnSetCursorShape(&s.record), 1);  // memory again: the copy is taken
  EXPECT_NE(dacStatics().type9[1].copy, 0u);
}

TEST(SetCursorShape, Type2WithoutPixels_SetsOnlyTheSizeBits) {
  Board b("VLT2", false);
  Shape s(32, [](int, int) { return 3u; });
  ASSERT_EQ(cvnSetCursorShape(&s.record), 1);
  EXPECT_EQ(b.dac().cr3() & 7, 0);
  EXPECT_EQ(b.dac().cursor_value(0, 0), 3u);
  cvnSetCursorHotspot(6, 6);
  const CursorShape size64{64, 64, 16, 2, 1, nullptr};
  EXPECT_EQ(cvnSetCursorShape(&size64), 1);
  EXPECT_EQ(b.dac().cr3() & 7, 4);
  // Cursor memory untouched: read at 64 x 64, plane 0 byte 0 is still the 32 x 32 shape's 0xFF and
  // plane 1 starts at byte 512, where nothing was written.
  EXPECT_EQ(b.dac().cursor_value(0, 0), 1u);
  EXPECT_EQ(cvnGetCursorInfo()->width, 32);   // no pixels: the size words stay
  EXPECT_EQ(cvnGetCursorInfo()->hotX, 0);
}

TEST(SetCursorShape, SixtyFourByShapeOnEachRamdacWithTheSize_FillsItsWholeCursorMemory) {
  for (const char* card : {"reference", "VLT2", "L7T9"}) {  // types 1, 2 and 9
    SCOPED_TRACE(card);
    Board b(card, false);
    Shape s(64, pattern);
    ASSERT_EQ(cvnSetCursorShape(&s.record), 1);
    const CursorInfo& info = *cvnGetCursorInfo();
    EXPECT_EQ(info.width, 64);
    EXPECT_EQ(info.height, 64);
    EXPECT_EQ(info.offsetX, uint16_t(64 + currentBoard().cursorDisplayOffsetX));
    EXPECT_EQ(info.offsetY, uint16_t(64 + currentBoard().cursorDisplayOffsetY));
    EXPECT_EQ(b.dac().cursor().width, 64);
    EXPECT_EQ(b.dac().cursor().height, 64);
    int wrong = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) wrong += b.dac().cursor_value(x, y) != pattern(x, y);
    EXPECT_EQ(wrong, 0);
  }
}

TEST(ShowCursor, ModeTwo_SwitchesOnlyTheIndexedKindsOn) {
  struct Case {
    const char* card;
    bool onAfterTwo;
  };
  for (const Case& c : {Case{"reference", true}, Case{"L7T9", true}, Case{"VLT2", false}}) {
    SCOPED_TRACE(c.card);
    Board b(c.card, false);
    cvnShowCursor(0);
    EXPECT_FALSE(b.dac().cursor().on);
    cvnShowCursor(2);
    EXPECT_EQ(b.dac().cursor().on, c.onAfterTwo);
    cvnShowCursor(1);
    EXPECT_TRUE(b.dac().cursor().on);
    cvnShowCursor(2);
    EXPECT_TRUE(b.dac().cursor().on);
    cvnShowCursor(0);
    EXPECT_FALSE(b.dac().cursor().on);
  }
}

TEST(MoveCursor, HotspotAndSize_GiveThePositionRegistersOfEachKind) {
  struct Case {
    const char* card;
    int x, y;
  };
  for (const Case& c : {Case{"reference", 127, 125}, Case{"VLT2", 127, 125}, Case{"L7T9", 159, 157}}) {
    SCOPED_TRACE(c.card);
    Board b(c.card, false);
    Shape s(32, pattern);
    ASSERT_EQ(cvnSetCursorShape(&s.record), 1);
    cvnSetCursorHotspot(5, 7);
    cvnMoveCursor(100, 100);
    EXPECT_EQ(b.dac().cursor().x, c.x);
    EXPECT_EQ(b.dac().cursor().y, c.y);
  }
  Board isa("ISA0", false);  // type 0: position bytes behind selectors 4-7
  Shape s(32, pattern);
  ASSERT_EQ(cvnSetCursorShape(&s.record), 1);
  currentBoard().cursorDisplayOffsetX = currentBoard().cursorDisplayOffsetY = 0;
  cvnSetCursorHotspot(5, 7);
  cvnMoveCursor(100, 100);
  auto& dac = isa.dac();
  EXPECT_EQ(dac.indirect(4) | dac.indirect(5) << 8, 127);
  EXPECT_EQ(dac.indirect(6) | dac.indirect(7) << 8, 125);
}

TEST(SetCursorColors, EachKind_ShowsRedFromTheLowestByte) {
  for (const char* card : {"reference", "VLT2", "L7T9"}) {
    SCOPED_TRACE(card);
    Board b(card, false);
    cvnSetCursorColors(0xDEAD, 0xBEEF, 0x00FF8040, 0x00102030);
    EXPECT_EQ(b.dac().cursor().color_a, 0x4080FFu);
    EXPECT_EQ(b.dac().cursor().color_b, 0x302010u);
  }
}

TEST(MoveCursor, Type9NearTheRightEdge_LowersThePositionAndShiftsTheImage) {
  Board b("L7T9");
  Shape s(64, pattern);
  ASSERT_EQ(cvnSetCursorShape(&s.record), 1);
  cvnMoveCursor(570, 0);
  EXPECT_EQ(b.dac().cursor().x, 634);
  EXPECT_EQ(dacStatics().type9[0].shift, 0);
  EXPECT_EQ(b.dac().cursor_value(0, 5), pattern(0, 5));
  cvnMoveCursor(600, 0);
  EXPECT_EQ(b.dac().cursor().x, 638);
  EXPECT_EQ(dacStatics().type9[0].shift, 26);
  for (int y : {0, 5, 40, 63})
    for (int x = 0; x < 64; ++x)
      EXPECT_EQ(b.dac().cursor_value(x, y), x < 26 ? 0u : pattern(x - 26, y)) << x << "," << y;
  cvnMoveCursor(100, 0);  // back from the edge: the image is whole again
  EXPECT_EQ(dacStatics().type9[0].shift, 0);
  EXPECT_EQ(b.dac().cursor_value(0, 5), pattern(0, 5));
}

// ---- The pointer on the picture -----------------------------------------------------------------

uint32_t shown(uint32_t colour) { return (colour & 0xFF) << 16 | (colour & 0xFF00) | (colour >> 16 & 0xFF); }

// Every pixel of `after` equals `before` except under the cursor, whose top-left corner is at `left`,
// `top`, where each value shows as transparent, inverted, colour A or colour B. The cursor reaches no
// further right than column `reach` - 1.
int wrongPixels(const pc::Frame& before, const pc::Frame& after, int left, int top, uint32_t a, uint32_t b,
                int reach) {
  int wrong = 0;
  for (int y = 0; y < after.height; ++y)
    for (int x = 0; x < after.width; ++x) {
      uint32_t expect = before.pixel(x, y);
      const int cx = x - left, cy = y - top;
      if (cx >= 0 && cy >= 0 && cx < 32 && cy < 32 && x < reach) {
        const unsigned v = pattern(cx, cy);
        expect = v == 1 ? (~expect & 0xFFFFFF) : v == 2 ? shown(a) : v == 3 ? shown(b) : expect;
      }
      wrong += after.pixel(x, y) != expect;
    }
  return wrong;
}

class PointerOnPicture : public ::testing::TestWithParam<const char*> {};

TEST_P(PointerOnPicture, ScriptedMouseMotion_ShowsTheShapeAtTheClampedPositionLessTheHotspot) {
  Board b(GetParam());
  pc::Machine& m = b.mm.bm.m;
  const HwMode& mode = *currentBoard().displayMode;
  b.mm.fill_test_picture(mode, 0);
  const pc::Frame before = m.display().current();

  ASSERT_EQ(cvnInitMouse(), 0);
  cvnSetMouseScale(0);
  const MouseWindow window{0, 0, 639, 399};
  cvnSetMouseWindow(&window);
  Shape s(32, pattern);
  ASSERT_EQ(cvnSetCursorShape(&s.record), 1);
  cvnSetCursorHotspot(5, 7);
  const uint32_t a = 0x0000FF, c = 0x00FF00;
  cvnSetCursorColors(0, 0, a, c);
  cvnShowCursor(1);

  // The program's loop: take the mouse position, move the pointer there, look at the screen.
  auto step = [&](int dx, int dy) {
    m.mouse_hw().move(dx, dy);
    for (int i = 0; i < 4; ++i) pc::inp(0x80);  // interrupts are taken at entry points
    int32_t x = -1, y = -1;
    uint32_t buttons = 0;
    cvnGetMouse(&x, &y, &buttons);
    cvnMoveCursor(x, y);
    return std::pair<int, int>{x, y};
  };
  // The driver calls the handler at its counts before the first motion, so that motion counts too.
  EXPECT_EQ(step(2, 1), (std::pair<int, int>{1, 1}));
  EXPECT_EQ(step(400, 120), (std::pair<int, int>{201, 121}));  // two counts per pixel across
  pc::Frame after = m.display().current();
  // The type-9 RAMDAC places its cursor no further right than two pixels short of the edge and shifts
  // the image instead, so the last two columns never show it.
  const int reach = currentBoard().ramdacType == 9 ? 638 : 640;
  EXPECT_EQ(wrongPixels(before, after, 196, 114, a, c, reach), 0);
  EXPECT_TRUE(b.mm.save_png(std::string("cursor_") + GetParam() + "_middle"));

  // Far to the right and down: clamped into the window; on the type-9 RAMDAC this also shifts the image.
  EXPECT_EQ(step(5000, 5000), (std::pair<int, int>{639, 399}));
  after = m.display().current();
  EXPECT_EQ(wrongPixels(before, after, 634, 392, a, c, reach), 0);
  EXPECT_TRUE(b.mm.save_png(std::string("cursor_") + GetParam() + "_corner"));

  // Pushing further does not store motion: the first motion back moves at once.
  step(1000, 0);
  EXPECT_EQ(step(-20, -9), (std::pair<int, int>{629, 390}));
  after = m.display().current();
  EXPECT_EQ(wrongPixels(before, after, 624, 383, a, c, reach), 0);

  m.mouse_hw().button(pc::MouseHw::kLeft, true);
  pc::inp(0x80);
  uint32_t buttons = 0;
  cvnGetMouse(nullptr, nullptr, &buttons);
  EXPECT_EQ(buttons, 2u);
  EXPECT_EQ(cvnCloseMouse(), -1);
  EXPECT_EQ(b.mm.card().diag().unexpected(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Boards, PointerOnPicture, ::testing::Values("reference", "L7T9"),
                         [](const auto& info) { return std::string(info.param[0] == 'r' ? "ref" : "l7t9"); });

}  // namespace cursor_test
}  // namespace vrek
