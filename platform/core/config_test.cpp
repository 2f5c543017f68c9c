// Option values: sizes and durations at the edge of 64 bits, tick conversions, and every option's type
// and range.
#include "platform/core/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/core/clock.h"

namespace pc {
namespace config_test {

using ::testing::HasSubstr;

TEST(ConfigValues, SizesAndDurationsThatDoNotFitAreRefusedNotWrapped) {
  struct Size {
    const char* text;
    std::optional<int64_t> bytes;
  } sizes[] = {
      {"32M", 32ll << 20},
      {"3g", 3ll << 30},
      {"9223372036854775807", INT64_MAX},
      {"8589934591g", 8589934591ll << 30},  // the largest g that fits
      {"8589934592g", std::nullopt},        // 2^63: one past
      {"9223372036854775808", std::nullopt},
      {"99999999999999999999", std::nullopt},  // past 64 bits: strtoll's range error
      {"-1", std::nullopt},
      {"12q", std::nullopt},
  };
  for (const Size& s : sizes) EXPECT_EQ(Config::parse_size(s.text), s.bytes) << s.text;

  struct Duration {
    const char* text;
    std::optional<uint64_t> ticks;
  } durations[] = {
      {"60s", 60 * kPitHz},
      {"500ms", 596591},
      {"10t", 10 * 65536},
      {"1200", 1200},
      {"15460126010s", 15460126010ull * kPitHz},
      {"15460126010709s", std::nullopt},  // wrapped to 0.22 s before
      {"18446744073709551615ms", std::nullopt},
      {"281474976710656t", std::nullopt},  // 2^48 BIOS ticks = 2^64 PIT ticks
      {"18446744073709551616", std::nullopt},
      {"5parsecs", std::nullopt},
      {"ms", std::nullopt},
  };
  for (const Duration& d : durations) EXPECT_EQ(Config::parse_duration(d.text), d.ticks) << d.text;
}

TEST(ConfigValues, TickConversionsRoundToNearestAndSaturateInsteadOfWrapping) {
  // Against the plain formula wherever its product cannot wrap.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 2000; ++i) {
    uint64_t v = rng() >> 24;  // < 2^40: v * kPitHz < 2^61
    EXPECT_EQ(ms_to_ticks(v), (v * kPitHz + 500) / 1000) << v;
    EXPECT_EQ(us_to_ticks(v), (v * kPitHz + 500000) / 1000000) << v;
    EXPECT_EQ(ticks_to_us(v), (v * 1000000 + kPitHz / 2) / kPitHz) << v;
  }
  // Large whole seconds stay exact; past the clock's range the result pins at the top.
  EXPECT_EQ(ms_to_ticks(15460126010ull * 1000), 15460126010ull * kPitHz);
  EXPECT_EQ(us_to_ticks(15460126010ull * 1000000), 15460126010ull * kPitHz);
  EXPECT_EQ(ms_to_ticks(15460126010709ull * 1000), UINT64_MAX);
  EXPECT_EQ(us_to_ticks(UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(ticks_to_us(UINT64_MAX / kPitHz * kPitHz), UINT64_MAX / kPitHz * 1000000);
}

TEST(ConfigValues, EveryOptionChecksItsTypeAndRangeAndNamesOptionAndValue) {
  struct Bad {
    const char* key;
    const char* value;
  } bad[] = {
      {"pci.bios", "perhaps"},     {"mouse", "maybe"},          {"card.timing", "sometimes"},
      {"scale", "-3"},             {"scale", "9"},              {"sb", "220,5,1,5junk"},
      {"sb", "220,5,1"},           {"sb", "220,5,9,5"},         {"dos.handles", "34359738408"},
      {"dos.handles", "4"},        {"heap", "8589934592g"},     {"heap", "4g"},
      {"limit", "15460126010709s"}, {"watchdog.stall", "1 s"}, {"watchdog.polls", "0"},
      {"frontend", "tv"},          {"pace", "fast"},            {"typematic", "sometimes"},
      {"capture.frames", "every=0"}, {"capture.console", "2"},  {"joy.counts", "1000,20"},
      {"joy.counts", "20"},        {"free_report", "lots"},     {"midi", "loud"},
      {"log.ports", "0x22F-0x220"}, {"log.ports", "0x10000"},   {"log.mmio", "0x100000000"},
      {"log.ports", "0x220-"},     {"log.ports", "0x"},         {"log.svc", "ports"},
  };
  for (const Bad& b : bad) {
    Config c;
    try {
      c.set(b.key, b.value);
      ADD_FAILURE() << b.key << "=" << b.value << " accepted";
    } catch (const ConfigError& e) {
      EXPECT_THAT(e.what(), HasSubstr(std::string("'") + b.key + "'"));
      EXPECT_THAT(e.what(), HasSubstr(std::string("'") + b.value + "'"));
    }
    EXPECT_EQ(c.get(b.key), Config().get(b.key)) << b.key << ": a refused value must leave the option as it was";
  }

  Config c;
  c.set("mouse", "None").set("pci.bios", "OFF").set("frontend", "Headless").set("sb", "240,7,3,7");
  c.set("dos.handles", "255").set("scale", "8").set("free_report", "5588608").set("joy.counts", "0 , 16777215");
  c.set("capture.frames", "every=3").set("heap", "0");
  EXPECT_EQ(c.get("mouse"), "none");  // words are kept in one case for the readers
  EXPECT_EQ(c.get("pci.bios"), "off");
  EXPECT_EQ(c.get("frontend"), "headless");
  EXPECT_EQ(c.integer("dos.handles"), 255);
}

TEST(ConfigValues, LogRangesTakeHexOrDecimalSinglesAndSpansOnAndOff) {
  using R = Config::Ranges;
  struct Case {
    const char* text;
    uint32_t max;
    std::optional<R> ranges;
  } cases[] = {
      {"0x220-0x22F,0x388", 0xFFFF, R{{0x220, 0x22F}, {0x388, 0x388}}},
      {" 0X20 - 0x21 , 97 ", 0xFFFF, R{{0x20, 0x21}, {97, 97}}},
      {"on", 0xFFFF, R{{0, 0xFFFF}}},
      {"ON", 0xFFFFFFFF, R{{0, 0xFFFFFFFF}}},
      {"off", 0xFFFF, R{}},
      {"0xE0000000-0xFFFFFFFF", 0xFFFFFFFF, R{{0xE0000000, 0xFFFFFFFF}}},
      {"0xFFFF-0x10000", 0xFFFF, std::nullopt},  // past the last port
      {"5-4", 0xFFFF, std::nullopt},
      {"1-2-3", 0xFFFF, std::nullopt},
      {"0x220,", 0xFFFF, std::nullopt},
      {"-1", 0xFFFF, std::nullopt},
      {"0x+1", 0xFFFF, std::nullopt},
      {"", 0xFFFF, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(Config::parse_ranges(c.text, c.max), c.ranges) << c.text;
}

TEST(ConfigValues, MessagesShowControlBytesInsteadOfBeingCutByThem) {
  Config c;
  try {
    c.load_text(std::string("heap = 1\0x2M\n", 13), "pc.cfg");
    FAIL() << "accepted";
  } catch (const ConfigError& e) {
    EXPECT_THAT(e.what(), HasSubstr("pc.cfg:1:"));
    EXPECT_THAT(e.what(), HasSubstr("'1\\x00x2M'"));
  }
}

// Blanks around `key = value` are no part of the key or the value, in an option file and in PC_OPTIONS
// alike: a known key is taken, and an unknown one is named as it was written, without them.
TEST(ConfigValues, KeysAndValuesAreTrimmedAndAnUnknownKeyIsNamedWithoutItsBlanks) {
  struct Case {
    const char* text;
    bool file;           // a line of an option file, else PC_OPTIONS
    const char* key;     // what the option then holds ...
    const char* value;
    const char* refusal;  // ... or the message that refuses it
  };
  const Case cases[] = {
      {"frob = 1\n", true, nullptr, nullptr, "pc.cfg:1: unknown option 'frob'"},
      {"\tfrob\t=1", true, nullptr, nullptr, "pc.cfg:1: unknown option 'frob'"},
      {" frob =1", false, nullptr, nullptr, "unknown option 'frob'"},
      {"heap = 16M \n", true, "heap", "16M", nullptr},
      {"  env.Path\t=  C:\\BIN  \n", true, "env.Path", "C:\\BIN", nullptr},
      {" heap = 8M ; mouse = off ", false, "mouse", "off", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    Config c;
    try {
      if (k.file) c.load_text(k.text, "pc.cfg");
      else c.load_options(k.text, "PC_OPTIONS");
      if (k.refusal) ADD_FAILURE() << "accepted";
      else EXPECT_EQ(c.get(k.key), k.value);
    } catch (const ConfigError& e) {
      if (!k.refusal) ADD_FAILURE() << e.what();
      else EXPECT_THAT(e.what(), ::testing::EndsWith(k.refusal));
    }
  }
}

// Option files are regular files of bounded size, named by their full path when refused: a device that
// never ends, a pipe or a folder stops the start at once instead of hanging it.
TEST(OptionFiles, OnlyRegularFilesUpToOneMebibyteAreRead) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("pc-option-files-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "ok.cfg") << "heap = 16M\n";
  std::ofstream(dir / "big.cfg") << std::string(1024 * 1024 + 1, '#');
  std::ofstream(dir / "limit.cfg") << std::string(1024 * 1024, '#');
  ::mkfifo((dir / "fifo").c_str(), 0600);
  struct Case {
    std::string path;
    const char* refusal;  // nullptr: read
  };
  const Case cases[] = {
      {(dir / "ok.cfg").string(), nullptr},
      {(dir / "limit.cfg").string(), nullptr},
      {"/dev/null", nullptr},
      {(dir / "big.cfg").string(), "is larger than 1024 KiB"},
      {"/dev/zero", "is not a regular file"},
      {(dir / "fifo").string(), "is not a regular file"},
      {dir.string(), "is a folder"},
      {(dir / "none.cfg").string(), "no file"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    if (!k.refusal) {
      EXPECT_NO_THROW(read_option_file(k.path, "PC_CONFIG"));
      continue;
    }
    try {
      read_option_file(k.path, "PC_CONFIG");
      ADD_FAILURE() << "read";
    } catch (const ConfigError& e) {
      EXPECT_THAT(e.what(), HasSubstr(k.refusal));
      EXPECT_THAT(e.what(), HasSubstr("'" + k.path + "'"));
    }
  }
  // A relative name is shown from the folder it was looked for in.
  try {
    read_option_file("no-such-options.cfg", "option 'script'");
    ADD_FAILURE() << "read";
  } catch (const ConfigError& e) {
    EXPECT_THAT(e.what(), HasSubstr((std::filesystem::current_path() / "no-such-options.cfg").string()));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace config_test
}  // namespace pc
