// Click menus on the virtual PC's keyboard and mouse: hits, the title menu's time-outs, keys, and the
// text helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "farsel/testing/farsel_test.h"
#include "farsel/sound_effects.h"
#include "platform/devices/mouse_hw.h"
#include "platform/dos/dos.h"

namespace farsel {
namespace menus_test {

using testing::kTick;
using testing::played_rows;

struct Menus : testing::FarselTest {
  // The title menu waits half a minute of virtual time without input.
  Menus() { config.set("watchdog.stall", "600s"); }
  void SetUp() override {
    FarselTest::SetUp();
    // The screen the game's menus live on: 640 x 400.
    pc::Regs r;
    r.eax = 0x08;
    r.ecx = 0;
    r.edx = 399;
    pc::int86(0x33, r);
  }
  // Presses and releases the left button at (x, y) and lets the driver take it.
  void click_at(int x, int y) {
    m().mouse_hw().to(x, y);
    m().mouse_hw().button(pc::MouseHw::kLeft, true);
    m().mouse_hw().button(pc::MouseHw::kLeft, false);
    while (m().mouse_hw().pending() > 0) m().idle();
  }
  uint32_t bios_ticks() { return pc::far_read32({pc::kFlatData, 0x46C}); }
};

TEST_F(Menus, HitTest_ThePressedItemWinsWithItsSound_AMissOrNoPressReseedsAndGivesZero) {
  mouse_present = 1;
  click_at(400, 50);  // title item "P" at (377, 25)-(440, 88)
  EXPECT_EQ(menu_hit_test(title_menu_items, 0, 0), 'P');
  EXPECT_EQ(played_rows(), std::vector<int>{14});
  EXPECT_EQ(menu_hit_test(title_menu_items, 0, 0), 0);  // resting on it is not a press
  click_at(477 + 63, 45);  // the right edge of "P" with the menu at (100, 20)
  EXPECT_EQ(menu_hit_test(title_menu_items, 100, 20), 'P');
  click_at(449 + 100, 293 + 20);  // just below "Q"
  dos::srand(12345);
  EXPECT_EQ(menu_hit_test(title_menu_items, 100, 20), 0);
  const int after_miss = dos::rand();
  dos::srand(unsigned(dos::time(nullptr)));
  EXPECT_EQ(after_miss, dos::rand());
  EXPECT_EQ(played_rows().size(), 2u);
  // The item with a negative left value ends the table; nothing after it is looked at.
  const MenuItem ended[] = {{-1, 0, 0, 0, 0}, {0, 0, 639, 399, 'B'}};
  const MenuItem whole[] = {{0, 0, 639, 399, 'A'}, {-1, 0, 0, 0, 0}, {0, 0, 639, 399, 'B'}};
  click_at(10, 10);
  EXPECT_EQ(menu_hit_test(ended, 0, 0), 0);
  click_at(10, 10);
  EXPECT_EQ(menu_hit_test(whole, 0, 0), 'A');
  // Without the mouse flag a press counts for nothing.
  mouse_present = 0;
  click_at(10, 10);
  EXPECT_EQ(menu_hit_test(whole, 0, 0), 0);
}

TEST_F(Menus, TitleMenuTimesOutOnTheVirtualClock_SoonerWithTheFlagAndInDemoMode) {
  install_handlers();
  struct Case {
    int flag, demo;
    uint32_t ticks;
  };
  // The count must exceed 540 (270 in demo mode); with the flag it jumps past both after 36.
  for (const Case c : {Case{0, 0, 541}, Case{0, 1, 271}, Case{1, 0, 37}, Case{1, 1, 37}}) {
    demo_mode = c.demo;
    align_to_tick();
    const uint32_t t0 = bios_ticks();
    EXPECT_EQ(menu_wait(c.flag, title_menu_items, 0, 0), kMenuTimeout);
    EXPECT_EQ(bios_ticks() - t0, c.ticks) << "flag " << c.flag << " demo " << c.demo;
  }
  EXPECT_TRUE(played_rows().empty());
}

TEST_F(Menus, AKeyEndsTheWait_TheTitleMenuWithTheFlagTakesItAsEscape) {
  install_handlers();
  struct Case {
    int flag;
    const MenuItem* items;
    int result;
    std::vector<int> rows;
  };
  const Case cases[] = {
      {1, title_menu_items, 27, {}},
      {0, title_menu_items, 'p', {14}},
      {1, options_menu_items, 'p', {14}},
  };
  for (const Case& c : cases) {
    played_rows().clear();
    m().clock().schedule(now() + 10 * kTick, [this] { m().kbc().key("p", true); });
    EXPECT_EQ(menu_wait(c.flag, c.items, 0, 0), c.result);
    EXPECT_EQ(played_rows(), c.rows);
    EXPECT_EQ(key_waiting(), 0);  // consumed
    m().kbc().key("p", false);
  }
  // Any menu but the title menu waits as long as it takes.
  const uint32_t t0 = bios_ticks();
  m().clock().schedule(now() + 700 * kTick, [this] { m().kbc().key("Enter", true); });
  EXPECT_EQ(menu_wait(0, options_menu_items, 0, 0), 13);
  EXPECT_GE(bios_ticks() - t0, 700u);
}

TEST_F(Menus, AClickEndsTheWaitWithTheItemsResult) {
  install_handlers();
  mouse_present = 1;
  m().clock().schedule(now() + 5 * kTick, [this] {
    m().mouse_hw().to(380, 100);  // "O" at (377, 93)-(440, 155)
    m().mouse_hw().button(pc::MouseHw::kLeft, true);
  });
  EXPECT_EQ(menu_wait(0, title_menu_items, 0, 0), 'O');
  EXPECT_EQ(played_rows(), std::vector<int>{14});
}

TEST_F(Menus, MouseMask_SlidesA200PixelWindowAndMapsButtonsZeroTwoOne) {
  int x = 0, y = 0;
  m().mouse_hw().to(350, 120);
  while (m().mouse_hw().pending() > 0) m().idle();
  // The driver has no extension 5301h: AX comes back as it went in, above 0, which reads as bit 7.
  EXPECT_EQ(read_mouse_mask(&x, &y), 0x80);
  EXPECT_EQ(x, 200);  // past the high edge: the window starts at 150
  EXPECT_EQ(y, 120);
  m().mouse_hw().to(100, 30);
  m().mouse_hw().button(pc::MouseHw::kRight, true);
  m().mouse_hw().button(pc::MouseHw::kMiddle, true);
  while (m().mouse_hw().pending() > 0) m().idle();
  // Right is button 1 (bit 2), middle button 2 (bit 1).
  EXPECT_EQ(read_mouse_mask(&x, &y), 0x86);
  EXPECT_EQ(x, 0);  // below the low edge: the window starts at 100
  EXPECT_EQ(y, 30);
  int mx = 0, my = 0;
  m().mouse_hw().button(pc::MouseHw::kLeft, true);
  while (m().mouse_hw().pending() > 0) m().idle();
  EXPECT_EQ(mouse_buttons(&mx, &my), 1);
  EXPECT_EQ(mx, 100);
  EXPECT_EQ(my, 30);
}

TEST_F(Menus, DrainKeysEmptiesTheQueue) {
  install_handlers();
  type_bytes({0x1E, 0x9E, 0x30, 0xB0, 0x2E, 0xAE});
  drain_keys();
  EXPECT_EQ(key_waiting(), 0);
  EXPECT_EQ(key_queue_read, 3);
}

TEST(TextHelpers, PadEndsAtTheWidthAndTrimCutsAfterTheLastNonBlank) {
  struct Case {
    const char* in;
    int width;
    const char* padded;
    const char* trimmed;
  };
  const Case cases[] = {
      {"", 3, "   ", ""},
      {"ab", 5, "ab   ", "ab"},
      {"abcdef", 4, "abcd", "abcd"},
      {"a b ", 6, "a b   ", "a b"},
      {" x", 0, "", ""},
  };
  for (const Case& c : cases) {
    char buf[16] = {};
    std::strcpy(buf, c.in);
    pad_with_spaces(buf, c.width);
    EXPECT_STREQ(buf, c.padded) << c.in;
    trim_trailing_spaces(buf);
    EXPECT_STREQ(buf, c.trimmed) << c.in;
  }
  char blanks[] = "    ";
  trim_trailing_spaces(blanks);
  EXPECT_STREQ(blanks, "");
}

}  // namespace menus_test
}  // namespace farsel
