// Test support for the self-running show: its directory from the generated data set (or one of datagen's
// variants) copied to C:\DRAVIK2, and headless runs of the program there, watched at every picture.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

#include "dravik/testing/program_run.h"
#include "dravik2/program.h"

namespace dravik2::testing {

namespace fs = std::filesystem;
using dravik::testing::data_set;
using dravik::testing::data_variant;

// The show's slides as the show is meant to run them (picture, seconds on screen), written out here so that
// the tests do not read the program's own table.
struct ExpectedSlide {
  std::string_view picture;
  int seconds;
};
inline constexpr std::array<ExpectedSlide, 7> kExpectedSlides = {{{"kvx1.bmp", 3},
                                                                  {"kvx2.bmp", 5},
                                                                  {"kvx3.bmp", 5},
                                                                  {"kvx4.bmp", 5},
                                                                  {"kvx5.bmp", 5},
                                                                  {"qel2.bmp", 5},
                                                                  {"qel3.bmp", 5}}};

struct ShowTest : dravik::testing::ProgramTest {
  void SetUp() override {
    ProgramTest::SetUp();
    install_show(data_set("dravik2"));
  }

  // The show's directory as C:\DRAVIK2, from a folder that holds its files.
  void install_show(const fs::path& set) {
    fs::remove_all(c.path() / "dravik2");
    fs::copy(set, c.path() / "dravik2", fs::copy_options::recursive);
  }
  fs::path show_dir() const { return c.path() / "dravik2"; }

  pc::Config show_config(const std::string& script) const {
    return pc::Config::headless()
        .drive('C', c.str(), "free=64M")
        .cwd("C:\\DRAVIK2")
        .argv0("C:\\DRAVIK2\\DRAVIK2.EXE")
        .set("capture.audio", "on")
        .set("capture.frames", "script")
        .set("capture.console", "on")
        .set("capture.dir", out.str())
        .script("limit 900s\n" + script);  // a limit of the script's own comes later and wins
  }
  pc::RunResult show_run(const pc::Config& cfg) { return play(cfg, dravik2_main); }
  pc::RunResult show_run(const std::string& script) { return show_run(show_config(script)); }
};

}  // namespace dravik2::testing
