// The keyboard handler on the virtual PC's IRQ1, the scan ring, the key states and the key queue.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "farsel/testing/farsel_test.h"
#include "platform/devices/kbc.h"
#include "platform/devices/pic.h"

namespace farsel {
namespace keyboard_test {

using testing::put_scans;
using testing::take_queue;

struct KeyTables : ::testing::Test {
  void SetUp() override { testing::reset_game_state(); }
};

TEST_F(KeyTables, ScanBytesTranslateByTheTablesWithShiftAndAltTakenFromTheKeyStates) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<int> codes;
  };
  const Case cases[] = {
      {"letters, digits", {0x1E, 0x9E, 0x10, 0x0B, 0x0C, 0x0D}, {'a', 'q', '0', '-', '='}},
      {"left Shift, then released", {0x2A, 0x1E, 0x03, 0xAA, 0x1E}, {-2, 'A', '@', 'a'}},
      {"right Shift", {0x36, 0x02, 0x29, 0x2B, 0x35, 0x28, 0x27, 0xB6}, {-3, '!', '~', '|', '?', '"', ':'}},
      {"Alt queues 256 + scan, over Shift", {0x38, 0x1E, 0x2A, 0x02, 0xB8, 0x02}, {312, 286, 298, 258, '!'}},
      {"Ctrl changes nothing", {0x1D, 0x2E, 0x9D}, {-1, 'c'}},
      {"controls", {0x01, 0x0E, 0x0F, 0x1C, 0x39, 0x37, 0x29, 0x2B, 0x33, 0x34}, {27, 8, 9, 13, ' ', '*', '`', '\\', ',', '.'}},
      {"function, lock and keypad keys", {0x3B, 0x44, 0x3A, 0x45, 0x46, 0x47, 0x4A, 0x53}, {315, 324, -5, -6, -7, 327, 330, 339}},
      {"E0 prefix: a break of 60h, then the key", {0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0x1D, 0xE0, 0x9D}, {328, -1}},
      {"Pause: Ctrl and Num Lock", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, {-1, -6}},
      {"no table entry: F11, F12, 54h, 7Fh, 0", {0x57, 0x58, 0x54, 0x7F, 0x00, 0xD7}, {}},
  };
  for (const Case& c : cases) {
    testing::reset_game_state();
    for (uint8_t b : c.bytes) put_scans({b});
    EXPECT_EQ(pump_keyboard(), c.bytes.back()) << c.what;
    EXPECT_EQ(take_queue(), c.codes) << c.what;
    EXPECT_EQ(key_arrived, c.codes.empty() ? 0 : 1) << c.what;
  }
  // Codes without an entry keep their state all the same.
  EXPECT_EQ(key_states[0x57], 1);
  EXPECT_EQ(key_states[0x58], 2);
  EXPECT_EQ(key_states[0x7F], 2);
  EXPECT_EQ(key_states[0], 2);
  // The shifted table starts at the plain table's last entry.
  EXPECT_EQ(key_table_shifted[0], key_table_plain[83]);
}

TEST_F(KeyTables, PressAndReleaseInsideOnePump_IsReadOnceAsReleased) {
  put_scans({0x1F, 0x9F});
  pump_keyboard();
  EXPECT_EQ(key_pressed(31), 1);
  EXPECT_EQ(key_pressed(31), 0);
  EXPECT_EQ(take_queue(), std::vector<int>{'s'});
  // A break without its make changes nothing.
  put_scans({0x90});
  pump_keyboard();
  EXPECT_EQ(key_states[0x10], 0);
}

TEST_F(KeyTables, HeldKey_ReadsTwoWhileHeldThenOneOnceAfterRelease) {
  put_scans({0x39});
  pump_keyboard();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(key_held(57), 2) << i;
  // key_pressed takes the press: a held key reads again only at its next make code (a repeat).
  EXPECT_EQ(key_pressed(57), 2);
  EXPECT_EQ(key_pressed(57), 0);
  put_scans({0x39});
  pump_keyboard();
  EXPECT_EQ(key_held(57), 2);
  put_scans({0xB9});
  pump_keyboard();
  EXPECT_EQ(key_held(57), 1);
  EXPECT_EQ(key_held(57), 0);
  EXPECT_EQ(key_held(300), 0);
  EXPECT_EQ(key_pressed(-5), 0);
}

TEST_F(KeyTables, AnyKeyForms_TakeTheLowestScanAndHeldOnlyCountsReleases) {
  put_scans({0x20, 0x11, 0x91});  // d held, w pressed and released
  pump_keyboard();
  EXPECT_EQ(key_held(-1), 1);  // w, cleared
  EXPECT_EQ(key_held(-1), 0);  // d is held, not released
  EXPECT_EQ(key_pressed(-1), 2);  // d, cleared
  EXPECT_EQ(key_pressed(-1), 0);
  // Entries above 127 are never looked at.
  key_states[200] = 1;
  EXPECT_EQ(key_pressed(-1), 0);
  EXPECT_EQ(key_held(-1), 0);
}

TEST_F(KeyTables, ResetAndClear_EmptyQueueAndStates) {
  put_scans({0x1E, 0x30});
  key_states[200] = 2;
  reset_key_queue();
  EXPECT_EQ(key_waiting(), 0);
  EXPECT_EQ(key_states[0x1E], 0);
  EXPECT_EQ(key_states[200], 0);
  EXPECT_EQ(pump_keyboard(), 0);  // nothing left to handle
  put_scans({0x1E});
  pump_keyboard();
  key_states[200] = 2;
  clear_key_states();
  EXPECT_EQ(key_states[0x1E], 0);
  EXPECT_EQ(key_states[200], 2);
  EXPECT_EQ(take_queue(), std::vector<int>{'a'});  // the queue stays
}

TEST_F(KeyTables, SixtyFiveUnreadCodes_TheQueueWrapsAndShowsOnlyTheLast) {
  for (int i = 0; i < 65; ++i) {
    put_scans({uint8_t(0x02 + i % 10)});
    pump_keyboard();
  }
  EXPECT_EQ(key_queue_write, 1);
  EXPECT_EQ(take_queue(), std::vector<int>{'5'});  // the 65th: scan 6
}

using Keyboard = testing::FarselTest;

TEST_F(Keyboard, InstalledHandlers_TakeEachByteThroughIrq1WithAcknowledgeAndEoi) {
  const pc::FarPtr bios9 = m().pm_vector(9), bios1c = m().pm_vector(0x1C);
  EXPECT_EQ(install_handlers(), 0);
  EXPECT_EQ(handlers_installed, 1);
  EXPECT_EQ(old_keyboard_vector, bios9);
  EXPECT_EQ(old_tick_vector, bios1c);
  EXPECT_EQ(m().pm_vector(9), pc::isr_ref(&keyboard_handler));
  EXPECT_EQ(m().pm_vector(0x1C), pc::isr_ref(&tick_handler));
  const uint64_t pulses = m().kbc().pulses();
  type_bytes({0x2A, 0x23, 0xA3, 0xAA, 0xE0, 0x4B});
  EXPECT_EQ(m().kbc().pulses() - pulses, 6u);
  EXPECT_EQ(m().pic().isr(), 0);
  EXPECT_EQ(scan_ring_write, 6);
  EXPECT_EQ(std::vector<uint8_t>(scan_ring.begin(), scan_ring.begin() + 6),
            (std::vector<uint8_t>{0x2A, 0x23, 0xA3, 0xAA, 0xE0, 0x4B}));
  EXPECT_EQ(take_queue(), (std::vector<int>{-2, 'H', 331}));
  EXPECT_EQ(remove_handlers(), 0);
  EXPECT_EQ(handlers_installed, 0);
  EXPECT_EQ(m().pm_vector(9), bios9);
  EXPECT_EQ(m().pm_vector(0x1C), bios1c);
  // Removing again, or before installing, leaves the vectors alone.
  EXPECT_EQ(remove_handlers(), 0);
  EXPECT_EQ(m().pm_vector(9), bios9);
}

TEST_F(Keyboard, SeventyUnreadBytes_TheNewestSixOverwriteTheOldest) {
  install_handlers();
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 70; ++i) bytes.push_back(uint8_t(0x02 + i));  // makes 02h-47h
  m().kbc().feed(bytes);
  while (m().kbc().queued() > 0 || m().kbc().output_full()) m().idle();
  EXPECT_EQ(scan_ring_write, 6);
  EXPECT_EQ(pump_keyboard(), 0x47);
  // Bytes 64-69 (scans 42h-47h) are what the ring holds; 0-63 were overwritten before being read.
  EXPECT_EQ(take_queue(), (std::vector<int>{322, 323, 324, -6, -7, 327}));
  EXPECT_EQ(key_states[0x02], 0);
  EXPECT_EQ(key_states[0x41], 0);
  EXPECT_EQ(key_states[0x42], 2);
}

TEST_F(Keyboard, GetKeyAndWaitForSpace_WaitOnTheVirtualClockUntilTheirKeyArrives) {
  install_handlers();
  constexpr uint64_t kTick = testing::kTick;
  const uint64_t t0 = now();
  m().clock().schedule(t0 + 20 * kTick, [this] { m().kbc().feed(std::vector<uint8_t>{0x2D, 0xAD}); });
  EXPECT_EQ(get_key(), 'x');
  EXPECT_GE(now(), t0 + 20 * kTick);
  // Other keys do not end the wait for the space bar; its press does, and is taken.
  m().clock().schedule(now() + 5 * kTick, [this] { m().kbc().feed(std::vector<uint8_t>{0x1C, 0x9C}); });
  m().clock().schedule(now() + 40 * kTick, [this] { m().kbc().feed(std::vector<uint8_t>{0x39}); });
  const uint64_t t1 = now();
  wait_for_space();
  EXPECT_GE(now(), t1 + 40 * kTick);
  EXPECT_EQ(key_states[57], 0);
  EXPECT_EQ(take_queue(), (std::vector<int>{13, ' '}));
}

struct BiosBuffer {
  std::vector<uint8_t> bytes;  // 0x417-0x43D: flags, head, tail and the buffer
  static BiosBuffer read() {
    BiosBuffer b;
    for (uint32_t a = 0x417; a <= 0x43D; ++a) b.bytes.push_back(pc::far_read8({pc::kFlatData, a}));
    return b;
  }
  uint16_t word(uint32_t at) const { return uint16_t(bytes[at - 0x417] | bytes[at - 0x417 + 1] << 8); }
};

TEST_F(Keyboard, Chaining_AlsoFillsTheBiosBufferAndItsSecondEoiIsHarmless) {
  chain_keyboard = 1;
  install_handlers();
  const BiosBuffer before = BiosBuffer::read();
  type_bytes({0x1E, 0x9E, 0x2A, 0x30, 0xB0, 0xAA, 0xE0, 0x48, 0xE0, 0xC8});
  const BiosBuffer after = BiosBuffer::read();
  const uint16_t head = before.word(0x41A);
  EXPECT_EQ(after.word(0x41A), head);
  EXPECT_EQ(after.word(0x41C), head + 6);  // three keys
  EXPECT_EQ(after.word(0x400 + head), 0x1E61);      // a
  EXPECT_EQ(after.word(0x400 + head + 2), 0x3042);  // Shift+B
  EXPECT_EQ(after.word(0x400 + head + 4), 0x48E0);  // grey Up
  EXPECT_EQ(m().pic().isr(), 0);
  // The game saw the same keys, and the next byte still arrives.
  EXPECT_EQ(take_queue(), (std::vector<int>{'a', -2, 'B', 328}));
  type_bytes({0x1F});
  EXPECT_EQ(take_queue(), std::vector<int>{'s'});
}

TEST_F(Keyboard, WithoutChaining_TheBiosNeverSeesAKey) {
  install_handlers();
  const BiosBuffer before = BiosBuffer::read();
  type_bytes({0x1E, 0x9E, 0x2A, 0x30, 0xB0, 0x3A, 0xBA, 0x38, 0x45});
  EXPECT_EQ(BiosBuffer::read().bytes, before.bytes);
  EXPECT_EQ(take_queue(), (std::vector<int>{'a', -2, 'B', -5, 312, 325}));
}

// A whole program run: the handlers installed and removed leave nothing behind; forgotten, they show
// as leaks.
int program_with_handlers(int argc, char**) {
  install_handlers();
  const int key = get_key();
  if (argc == 1) remove_handlers();
  return key == 'x' ? 0 : 1;
}

TEST_F(Keyboard, ARunThatRemovesItsHandlers_LeavesNoLeak_OneThatForgetsLeavesBothVectors) {
  for (bool forget : {false, true}) {
    config.script("@100ms key X\n");
    start();
    pc::RunResult r = m().run(program_with_handlers, forget ? std::vector<std::string>{"forget"}
                                                            : std::vector<std::string>{});
    EXPECT_EQ(r.status, pc::RunStatus::Exited);
    EXPECT_EQ(r.exit_code, 0);
    if (!forget) {
      EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
    } else {
      std::string all;
      for (const auto& s : r.leaks.items) all += s + "\n";
      EXPECT_NE(all.find("09"), std::string::npos) << all;
      EXPECT_NE(all.find("1C"), std::string::npos) << all;
    }
  }
}

}  // namespace keyboard_test
}  // namespace farsel
