// FARSELVR.CFG: defaults, the layout byte for byte, files cut at field boundaries, unterminated strings
// and the write-read round trip.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "farsel/testing/farsel_test.h"

namespace farsel {
namespace config_file_test {

using Config = testing::FarselTest;

int32_t le32(const std::string& s, size_t at) {
  // Each char goes through uint8_t first: where char is signed, a byte such as 0xA0 would
  // sign-extend and fill the higher bits.
  return int32_t(uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
                 uint32_t(uint8_t(s[at + 3])) << 24);
}

// Distinct values in every field, strings included.
void fill_distinct() {
  KeptSettings& k = kept_settings;
  int32_t* numbers[] = {&k.a, &k.b, &k.c, &k.d, &k.e, &k.f, &k.g, &k.h, &k.i, &k.j, &k.k, &k.l, &k.m};
  // Thirteen distinct values with every byte nonzero, so a field written at another's offset is
  // caught: n 0 gives 0x11111118, n 12 gives 0xDDDDDDE4.
  for (size_t n = 0; n < std::size(numbers); ++n) *numbers[n] = int32_t(0x11111111u * uint32_t(n + 1) + 7);
  for (int n = 0; n < 10; ++n) {
    // The nine bytes include the terminator; the digit at index 7 then gives PLAYER00 to PLAYER09.
    std::memcpy(k.names[n], "PLAYER00", sizeof k.names[n]);
    k.names[n][7] = char('0' + n);
    k.scores[n] = -1000 * n - 3;
    // Entry bytes count up through the whole 320-byte array, so byte 319 holds uint8_t(319), which
    // is 63.
    for (int b = 0; b < 32; ++b) k.entries[n][b] = uint8_t(n * 32 + b);
  }
  for (int b = 0; b < 12; ++b) k.block_252[b] = uint8_t(0xA0 + b);
  player_block = {'X', '3', '9', 'C', {}, {}};
  std::strcpy(player_block.phone, "555 0123");
  std::strcpy(player_block.name, "TANKER");
  std::strcpy(modem_init_string, "ATX4&C1");
  sound_on = 0;
  campaign_number = 3;
  // The scratch gets its own values so that the dropped fields written from it can be told apart.
  for (size_t b = 0; b < config_scratch.size(); ++b) config_scratch[b] = uint8_t(0x50 + b);
}

TEST_F(Config, NoFile_GivesTheDefaultsAndAsksTheMouseReset) {
  kept_settings.c = 77;  // fields without a default keep what they held
  read_config();
  EXPECT_EQ(player_block.unused, 'G');
  EXPECT_EQ(player_block.connection, 'N');
  EXPECT_EQ(player_block.speed, '4');
  EXPECT_EQ(player_block.mode, 'D');
  EXPECT_STREQ(player_block.phone, "");
  EXPECT_STREQ(player_block.name, "");
  EXPECT_EQ(sound_on, 1);
  EXPECT_EQ(campaign_number, 0);
  EXPECT_STREQ(modem_init_string, "");
  const KeptSettings& k = kept_settings;
  EXPECT_EQ(k.a, 0);
  EXPECT_EQ(k.b, 0);
  EXPECT_EQ(k.c, 77);
  EXPECT_EQ(k.g, 30);
  EXPECT_EQ(k.h, 40);
  EXPECT_EQ(k.i, 8);
  EXPECT_EQ(k.l, 15);
  EXPECT_EQ(k.block_252[0] | k.block_252[1] << 8, 1);
  EXPECT_EQ(k.block_252[4] | k.block_252[5] << 8, 10);
  EXPECT_EQ(mouse_present, 1);  // the virtual PC has a mouse driver
  // The machine is started again without a mouse driver; presetting the flag to 1 shows that the
  // reset call set it to 0.
  config.set("mouse", "none");
  start();
  mouse_present = 1;
  read_config();
  EXPECT_EQ(mouse_present, 0);
}

TEST_F(Config, WriteThenRead_GivesBackEveryKeptFieldAtItsOffsets) {
  fill_distinct();
  const KeptSettings written = kept_settings;
  // 0 is the close result of a file created and written.
  EXPECT_EQ(write_config(), 0);
  const std::string file = folder.read("FARSELVR.CFG");
  ASSERT_EQ(file.size(), 672u);
  // The layout, pinned at a few offsets: little-endian numbers, the player block at 28.
  EXPECT_EQ(le32(file, 0), written.a);
  EXPECT_EQ(le32(file, 4), le32(std::string(config_scratch.begin(), config_scratch.end()), 0));
  EXPECT_EQ(le32(file, 24), written.f);
  EXPECT_EQ(file.substr(28, 4), "X39C");
  // The phone starts after the block's four one-byte fields (28 + 4), and the name after the
  // 56-byte phone (32 + 56).
  EXPECT_EQ(file.substr(32, 9), std::string("555 0123\0", 9));
  EXPECT_EQ(file.substr(88, 7), std::string("TANKER\0", 7));
  EXPECT_EQ(le32(file, 106), written.g);
  EXPECT_EQ(le32(file, 114), written.i);
  EXPECT_EQ(file.substr(122, 9), std::string("PLAYER00\0", 9));
  // Scores follow the ninety name bytes, 122 + 90 = 212, so the last one is at 248.
  EXPECT_EQ(le32(file, 212 + 4 * 9), written.scores[9]);
  EXPECT_EQ(uint8_t(file[252]), 0xA0);
  EXPECT_EQ(le32(file, 264), written.j);
  EXPECT_EQ(uint8_t(file[268 + 319]), uint8_t(319));
  EXPECT_EQ(le32(file, 588), written.k);
  EXPECT_EQ(le32(file, 592), 0);
  EXPECT_EQ(le32(file, 600), written.l);
  EXPECT_EQ(le32(file, 604), written.m);
  EXPECT_EQ(file.substr(608, 8), std::string("ATX4&C1\0", 8));
  EXPECT_EQ(le32(file, 668), 3);

  // The same bytes through the file's record: every field where the layout puts it.
  FarselConfigFile record;
  // The record is packed, so copying the file's bytes over it lines each member up with the
  // writer's offsets.
  std::memcpy(&record, file.data(), sizeof record);
  EXPECT_EQ(int32_t(record.setting_a), written.a);
  EXPECT_EQ(int32_t(record.setting_e), written.e);
  EXPECT_EQ(record.player.mode, 'C');
  EXPECT_STREQ(record.player.name, "TANKER");
  EXPECT_EQ(int32_t(record.setting_h), written.h);
  EXPECT_EQ(std::memcmp(record.names, written.names, sizeof record.names), 0);
  EXPECT_EQ(std::memcmp(record.entries, written.entries, sizeof record.entries), 0);
  EXPECT_EQ(int32_t(record.setting_m), written.m);
  EXPECT_EQ(int32_t(record.sound_on), 0);
  EXPECT_STREQ(record.modem_init, "ATX4&C1");
  EXPECT_EQ(int32_t(record.campaign), 3);

  testing::reset_game_state();
  // The reset call gives only 0 or 1, so a 7 left here shows the call was not made.
  mouse_present = 7;
  read_config();
  EXPECT_EQ(std::memcmp(&kept_settings, &written, sizeof written), 0);
  EXPECT_EQ(std::string(player_block.phone), "555 0123");
  EXPECT_EQ(std::string(player_block.name), "TANKER");
  EXPECT_EQ(player_block.connection, '3');
  EXPECT_EQ(std::string(dial_buffer), "555 0123");
  EXPECT_EQ(std::string(modem_init_string), "ATX4&C1");
  EXPECT_EQ(sound_on, 0);  // a sound field of 0: no effects
  EXPECT_EQ(campaign_number, 3);
  EXPECT_EQ(mouse_present, 7);  // a whole file leaves the mouse flag alone
  // The dropped fields come back from the scratch space, which holds the last ones read.
  EXPECT_EQ(write_config(), 0);
  const std::string again = folder.read("FARSELVR.CFG");
  // Every dropped field is read into the same scratch, so it ends holding bytes 596-599 in its
  // first four and bytes 102-105, from the eight-byte field at 98, in its last four.
  EXPECT_EQ(again.substr(4, 4), file.substr(596, 4));
  EXPECT_EQ(again.substr(98, 8), file.substr(596, 4) + file.substr(102, 4));
}

TEST_F(Config, FilesCutAtFieldBoundaries_TakeTheWholeFieldsAndKeepDefaultsForTheRest) {
  fill_distinct();
  write_config();
  const std::string full = folder.read("FARSELVR.CFG");
  const KeptSettings written = kept_settings;
  // Field ends in file order, with what is read up to there.
  const size_t cuts[] = {0, 4, 8, 12, 28, 97, 98, 106, 110, 118, 122, 212, 252, 264, 268, 588, 592, 596, 604, 608, 668, 671, 672};
  for (size_t cut : cuts) {
    testing::reset_game_state();
    folder.write("FARSELVR.CFG", full.substr(0, cut));
    kept_settings.c = -5;  // no default: keeps this unless read
    read_config();
    const KeptSettings& k = kept_settings;
    const std::string at = "cut at " + std::to_string(cut);
    EXPECT_EQ(k.a, cut >= 4 ? written.a : 0) << at;
    EXPECT_EQ(k.b, cut >= 12 ? written.b : 0) << at;
    EXPECT_EQ(k.c, cut >= 16 ? written.c : -5) << at;
    // A short player block keeps its defaults, and the dial number is then copied from that empty
    // phone.
    EXPECT_EQ(player_block.connection, cut >= 98 ? '3' : 'N') << at;
    EXPECT_EQ(std::string(dial_buffer), cut >= 98 ? "555 0123" : "") << at;  // copied whatever was read
    EXPECT_EQ(k.g, cut >= 110 ? written.g : 30) << at;
    EXPECT_EQ(k.i, cut >= 118 ? written.i : 8) << at;
    EXPECT_EQ(k.block_252[4], cut >= 264 ? written.block_252[4] : 10) << at;
    EXPECT_EQ(k.k, cut >= 592 ? written.k : 0) << at;
    EXPECT_EQ(sound_on, cut >= 596 ? 0 : 1) << at;
    EXPECT_EQ(k.l, cut >= 604 ? written.l : 15) << at;
    EXPECT_EQ(std::string(modem_init_string), cut >= 668 ? "ATX4&C1" : "") << at;
    EXPECT_EQ(campaign_number, cut >= 672 ? 3 : 0) << at;
    EXPECT_EQ(mouse_present, cut >= 672 ? 0 : 1) << at;  // asked only when the campaign number is short
  }
}

TEST_F(Config, UnterminatedStrings_EndAtTheirFieldSize) {
  // Every byte is 'Z' (0x5A), so no string holds a terminator and each is cut at its last byte.
  std::string file(672, 'Z');
  folder.write("FARSELVR.CFG", file);
  read_config();
  EXPECT_EQ(std::strlen(player_block.phone), 55u);
  EXPECT_EQ(std::strlen(player_block.name), 9u);
  // The dial number is copied after the phone is terminated, so it has the phone's 55 characters.
  EXPECT_EQ(std::strlen(dial_buffer), 55u);
  EXPECT_EQ(std::strlen(modem_init_string), 59u);
  EXPECT_EQ(player_block.connection, 'Z');
  EXPECT_EQ(campaign_number, 0x5A5A5A5A);
}

TEST_F(Config, WriteToAReadOnlyDrive_ReturnsZeroAndCreatesNothing) {
  // On a read-only drive write_config returns 0, the same value as a good close, so the absent
  // file is what tells the two apart.
  config = pc::Config::headless().drive('C', folder.str(), "ro");
  start();
  EXPECT_EQ(write_config(), 0);
  EXPECT_FALSE(folder.exists("FARSELVR.CFG"));
}

}  // namespace config_file_test
}  // namespace farsel
