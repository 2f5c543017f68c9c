// The program zephrin run as a host process on its data set and on its broken variants, with a missing or
// unusable BLASTER and with an overlong unknown option: each stops with its text and exit code 1, and
// writes nothing; the same stops run in the process leave nothing open behind them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/devices/pic.h"
#include "platform/dos/host_run.h"
#include "platform/dos/test_folder.h"
#include "testing/build_dir.h"
#include "vrek/boards.h"
#include "zephrin/game.h"
#include "testing/host_file.h"

namespace zephrin {
namespace program_run_test {

namespace fs = std::filesystem;

std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[e.path().lexically_relative(root).generic_string()] = suite_testing::read_file(e.path());
  return out;
}

struct Case {
  std::string set;  // a folder below the build holding zephrin/
  std::vector<std::string> args;
  std::string blaster;  // "" the default, "none" no card and no variable, else the variable's value
  std::string text;
};

std::vector<Case> cases() {
  const std::string long_option = "/" + std::string(299, 'z');
  return {
      {"fixtures/zeph-short", {}, "", "\n\n\n\nassertion failed : r3obj : 99 : res == 3\n"},
      {"fixtures/zeph-p0", {}, "", "\n\n\n\nassertion failed : r3obj : 99 : res == 3\n"},
      {"fixtures/zeph-grid16", {}, "",
       "\n\n\n\nassertion failed : r3obj : 574 : w == GRID_SIZE && d == GRID_SIZE && s == GRID_SCALE\n"},
      {"fixtures/zeph-music", {}, "", "\n\n\n\nassertion failed : ..\\common\\jmisc : 89 : 0\n"},
      {"fixtures/missing_zephrin_exps_ying00.3ds", {}, "", "exps/ying00.3ds: No such file or directory\n"},
      {"fixtures/missing_zephrin_exps_title2.cvn", {}, "", "\n\n\n\nassertion failed : ..\\common\\jmisc : 61 : fin != NULL\n"},
      {"fixtures/missing_zephrin_exps_laser2.raw", {}, "", "\n\n\n\nassertion failed : ..\\common\\jmisc : 61 : fin != NULL\n"},
      {"data", {}, "none", "\n\nSOUND : Blaster variable not found in environment."},
      {"data", {}, "I5 D1 H5", "\n\nSOUND : DSP not reset or not found."},
      {"data", {}, "A220 I9 D1", "\n\nSOUND : DSP not reset or not found."},
      {"data", {}, "A220 I5 D5", "\n\nSOUND : DSP not reset or not found."},
      {"data", {long_option}, "", "\n\nunknown option : " + long_option.substr(0, 255 - 17)},
  };
}

// A fresh drive C: holding the set's ZEPHRIN folder.
void make_drive(const pc::testing::TestFolder& c, const Case& k) {
  fs::copy(suite_testing::build_dir() / k.set / "zephrin", c.path() / "ZEPHRIN", fs::copy_options::recursive);
}

TEST(ZephrinProgram, EachBrokenSetAndBadStartStopsWithItsTextAndWritesNothing) {
  for (const Case& k : cases()) {
    SCOPED_TRACE(k.set + " " + k.blaster + (k.args.empty() ? "" : " long option"));
    pc::testing::TestFolder c, cwd, xdg;
    make_drive(c, k);
    const auto before = files_below(c.path());
    cwd.write("run.scr", "wait key space\nlimit 120s\n");
    std::string options = "frontend=headless;script=run.scr;drive.C=" + c.str() +
                          ";cwd=C:\\ZEPHRIN;argv0=C:\\ZEPHRIN\\ZEPHRIN.EXE";
    if (k.blaster == "none") options += ";sb=none";
    pc::testing::HostRunOptions o;
    o.cwd = cwd.str();
    o.args = k.args;
    o.env = {"PC_OPTIONS=" + options, "XDG_DATA_HOME=" + xdg.str()};
    if (!k.blaster.empty() && k.blaster != "none") o.env.push_back("PCENV_BLASTER=" + k.blaster);
    o.timeout_s = 120;
    const pc::testing::HostRun r = pc::testing::run_host((suite_testing::build_dir() / "bin" / "zephrin").string(), o);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_THAT(r.out, ::testing::HasSubstr(k.text));
    if (k.args.size() == 1 && k.args[0].size() == 300) {
      EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr(k.args[0].substr(0, 255 - 16))));
    }
    EXPECT_TRUE(files_below(c.path()) == before);
    EXPECT_EQ(files_below(cwd.path()).size(), 1u);  // the script alone
    EXPECT_TRUE(files_below(xdg.path()).empty());
  }
}

TEST(ZephrinProgram, TheSameStopsInTheProcessLeaveNothingOpenOrHooked) {
  for (const Case& k : cases()) {
    SCOPED_TRACE(k.set + " " + k.blaster);
    pc::testing::TestFolder c;
    make_drive(c, k);
    pc::Config config = pc::Config::headless().drive('C', c.str()).cwd("C:\\ZEPHRIN").argv0("C:\\ZEPHRIN\\ZEPHRIN.EXE");
    config.set("card", "reference").script("wait key space\nlimit 120s\n");
    if (k.blaster == "none") config.set("sb", "none");
    if (!k.blaster.empty() && k.blaster != "none") config.set("env.BLASTER", k.blaster);
    pc::Machine m(config);
    const pc::RunResult r = m.run(zephrin_main, k.args);
    EXPECT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.console, ::testing::HasSubstr(k.text));
    EXPECT_TRUE(r.leaks.none()) << ::testing::PrintToString(r.leaks.items);
  }
}

// The game with sound on the card at IRQ 2, 5 and 7, ended by Esc Esc in flight: both interrupt masks are
// at exit what they were at the start. IRQ 2 is the cascade, open from power-on; a card set to it
// interrupts on IRQ 9 on an AT.
TEST(ZephrinProgram, WithTheCardOnIrq2Or5Or7BothInterruptMasksAtExitAreThoseAtTheStart) {
  const struct {
    const char *blaster, *sb;
  } rows[] = {{"A220 I2 D1", "220,9,1,5"}, {"A220 I5 D1", "220,5,1,5"}, {"A220 I7 D1", "220,7,1,5"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.blaster);
    pc::testing::TestFolder c;
    make_drive(c, Case{"data", {}, "", ""});
    pc::Config config = pc::Config::headless().drive('C', c.str()).cwd("C:\\ZEPHRIN").argv0("C:\\ZEPHRIN\\ZEPHRIN.EXE");
    config.set("card", "reference").set("env.BLASTER", row.blaster).set("sb", row.sb);
    config.script("@8000ms key esc\n@8300ms key esc\nlimit 60s\n");
    pc::Machine m(config);
    const uint16_t at_start = m.pic().imr();
    const pc::RunResult r = m.run(zephrin_main, {});
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(r.exit_code, 0) << r.console;
    EXPECT_THAT(r.console, ::testing::HasSubstr("mem = "));  // the card was started
    EXPECT_EQ(m.pic().imr() & 0xFF, at_start & 0xFF) << "master";
    EXPECT_EQ(m.pic().imr() >> 8, at_start >> 8) << "slave";
  }
}

}  // namespace program_run_test
}  // namespace zephrin
