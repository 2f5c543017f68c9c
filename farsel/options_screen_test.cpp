// The options screen on the KVX device: each key's effect on the player block, clicks, the file it
// writes, and its text on the screen.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "farsel/testing/farsel_test.h"
#include "orvane/devices/kvx_device.h"
#include "orvane/library_state.h"
#include "orvane/orvane.h"
#include "platform/devices/mouse_hw.h"
#include "platform/kvx/kvx_card.h"
#include "vrek/boards.h"

namespace farsel {
namespace options_screen_test {

using testing::kTick;

struct OptionsScreen : testing::FarselTest {
  void SetUp() override {
    orvane::resetState();
    FarselTest::SetUp();
    vrek::UseLibraryBoardRoutines();
    vrek::ResetBoardState();
    orvane::kvx::resetDevice();
    OvOpenOption options[] = {{OvOptionWidth, 640}, {OvOptionHeight, 400}, {OvOptionDepth, 16}};
    ASSERT_EQ(OvOpen("KVX", nullptr, 3, options), 1);
    install_handlers();
  }
  void TearDown() override {
    for (OvCamera* c : {TopCamera, BottomCamera})
      if (c) OvDestroyCamera(c);
    OvClose();
    FarselTest::TearDown();
    orvane::resetState();
  }
  // The settings every case starts from.
  void start_settings() {
    player_block = {'G', 'N', '4', 'D', {}, {}};
    std::strcpy(player_block.name, "Al");
    std::strcpy(dial_buffer, "5550100");
    std::strcpy(modem_init_string, "ATZ");
  }
  // Taps each key of a blank-separated list.
  void keys(const std::string& list) {
    std::istringstream in(list);
    for (std::string k; in >> k;) {
      ASSERT_TRUE(m().kbc().key(k, true)) << k;
      m().kbc().key(k, false);
    }
  }
  pc::kvx::KvxCard& card() { return *dynamic_cast<pc::kvx::KvxCard*>(m().cards()[0].get()); }
  // Pixels of the shown picture in a rectangle that are not black.
  int lit(int x0, int y0, int x1, int y1) {
    const pc::Frame f = card().scanout();
    int n = 0;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) n += f.pixel(x, y) != 0;
    return n;
  }
};

TEST_F(OptionsScreen, EachKeyChangesItsSettingAndLeavingWritesTheFile) {
  struct Case {
    const char* keys;
    char start_connection;
    int unavailable;
    char connection, mode, speed;
  };
  const Case cases[] = {
      {"d", 'N', 0, 'N', 'D', '4'},
      {"3 d", 'N', 0, '3', 'D', '4'},
      {"n q", '2', 0, 'N', 'D', '4'},
      {"i esc", 'N', 0, 'I', 'D', '4'},
      {"i enter", 'N', 1, 'N', 'D', '4'},  // the third transport unavailable: no change
      {"d", 'I', 1, 'N', 'D', '4'},        // and shown as the network
      {"d", 'X', 0, '1', 'D', '4'},        // an unknown connection becomes COM1
      {"c d", 'N', 0, '1', 'C', '4'},      // serial modes take COM1 unless COM1 or COM2 is chosen
      {"2 r d", 'N', 0, '2', 'A', '4'},
      {"4 t d", 'N', 0, '1', 'D', '4'},
      {"m d", '2', 0, '2', 'A', '4'},      // direct becomes answer
      {"c m d", '2', 0, '2', 'C', '4'},    // other modes stay
      {"0 d", 'N', 0, 'N', 'D', '5'},
      {"9 d", 'N', 0, 'N', 'D', '7'},
      {". d", 'N', 0, 'N', 'D', '8'},
      {"7 d", 'N', 0, 'N', 'D', ':'},      // speed code 10, written as "0" + 10
      {"x 9 0 d", 'N', 0, 'N', 'D', '5'},  // other keys do nothing; the last speed wins
  };
  for (const Case& c : cases) {
    start_settings();
    player_block.connection = c.start_connection;
    third_transport_unavailable = c.unavailable;
    folder.write("FARSELVR.CFG", "");
    keys(c.keys);
    EXPECT_EQ(options_screen(0, 0), 1) << c.keys;
    EXPECT_EQ(player_block.connection, c.connection) << c.keys;
    EXPECT_EQ(player_block.mode, c.mode) << c.keys;
    EXPECT_EQ(player_block.speed, c.speed) << c.keys;
    const std::string file = folder.read("FARSELVR.CFG");
    ASSERT_EQ(file.size(), 672u) << c.keys;
    EXPECT_EQ(file.substr(29, 3), (std::string{c.connection, c.speed, c.mode})) << c.keys;
  }
}

TEST_F(OptionsScreen, TextFieldsArePaddedOnEntry_TheInitStringTrimmedAfterItsEdit) {
  start_settings();
  keys("a p d");
  options_screen(0, 0);
  EXPECT_EQ(std::string(player_block.name), "Al      ");
  EXPECT_EQ(std::string(dial_buffer), "5550100" + std::string(47, ' '));
  EXPECT_EQ(std::string(player_block.phone), std::string(dial_buffer));
  EXPECT_EQ(std::string(modem_init_string), "ATZ" + std::string(55, ' '));
  keys("s d");
  options_screen(0, 0);
  EXPECT_EQ(std::string(modem_init_string), "ATZ");
  const std::string file = folder.read("FARSELVR.CFG");
  EXPECT_EQ(file.substr(608, 4), std::string("ATZ\0", 4));
  EXPECT_EQ(file.substr(88, 9), std::string("Al      \0", 9));
}

TEST_F(OptionsScreen, ClicksChooseItemsAtTheMenuOrigin) {
  start_settings();
  mouse_present = 1;
  pc::Regs r;
  r.eax = 0x08;  // the 400-line screen
  r.edx = 399;
  pc::int86(0x33, r);
  auto click_at = [this](uint64_t when, int x, int y) {
    m().clock().schedule(now() + when, [this, x, y] {
      m().mouse_hw().to(x, y);
      m().mouse_hw().button(pc::MouseHw::kLeft, true);
      m().mouse_hw().button(pc::MouseHw::kLeft, false);
    });
  };
  click_at(30 * kTick, 10 + 100, 20 + 240);   // "9" at (86, 234)-(144, 250), menu at (10, 20)
  click_at(60 * kTick, 10 + 330, 20 + 200);  // "C" at (318, 190)-(448, 206)
  click_at(90 * kTick, 10 + 20, 20 + 280);   // "D" at (14, 274)-(301, 305)
  EXPECT_EQ(options_screen(10, 20), 1);
  EXPECT_EQ(player_block.speed, '7');
  EXPECT_EQ(player_block.mode, 'C');
  EXPECT_EQ(player_block.connection, '1');
}

TEST_F(OptionsScreen, ItsTextReachesTheScreenAndClearViewsWipesBothCameras) {
  start_settings();
  keys("d");
  options_screen(0, 0);
  // "Done" in the box (14, 274)-(301, 305), and the name in its box.
  EXPECT_GT(lit(18, 285, 49, 292), 20);
  EXPECT_GT(lit(198, 96, 300, 103), 20);
  EXPECT_EQ(lit(320, 20, 630, 60), 0);  // outside every box
  TopCamera = OvCreateCamera(640, 82, nullptr);
  BottomCamera = OvCreateCamera(640, 318, nullptr);
  ASSERT_NE(TopCamera, nullptr);
  ASSERT_NE(BottomCamera, nullptr);
  OvSetCameraViewport(BottomCamera, 0, 82, 640, 318);
  OvSetCameraBackColor(TopCamera, 0, 0, 0);
  OvSetCameraBackColor(BottomCamera, 0, 0, 0);
  clear_views();
  EXPECT_EQ(lit(18, 285, 49, 292), 0);
  EXPECT_EQ(lit(198, 96, 300, 103), 0);
}

}  // namespace options_screen_test
}  // namespace farsel
