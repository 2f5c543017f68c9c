// Named captures all through a program's start-up, while its card is still setting its mode: a script's
// `frame N` counts the pictures shown, and every capture is a whole picture of the mode shown, never the
// strip of a half-set mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/host_run.h"
#include "platform/dos/test_folder.h"
#include "testing/host_file.h"
#include "testing/png_read.h"

namespace start_captures_test {

namespace fs = std::filesystem;

struct Captured {
  pc::testing::HostRun result;
  std::vector<pc::Frame> pictures;  // in the script's order
};

// One run of `program` from its profile with `script`, and the named captures it wrote.
Captured run_with(const std::string& program, const std::string& script, const std::vector<std::string>& names) {
  pc::testing::TestFolder home;
  home.write("start.scr", script);
  const std::string bin = pc::testing::build_dir() + "/bin/";
  const fs::path out = home.path() / "pc-out";
  pc::testing::HostRunOptions o;
  o.env = {"PC_CONFIG=" + bin + program + ".pcfg", "XDG_DATA_HOME=" + home.str(),
           "PC_OPTIONS=frontend=headless;capture.frames=script;capture.dir=" + out.string() +
               ";script=" + (home.path() / "start.scr").string()};
  o.timeout_s = 120;
  Captured c{pc::testing::run_host(bin + program, o), {}};
  for (const std::string& n : names)
    c.pictures.push_back(suite_testing::decode_png(suite_testing::read_file(out / (n + ".png"))));
  return c;
}

void expect_whole(const std::vector<pc::Frame>& pictures, const std::vector<std::string>& names) {
  for (size_t i = 0; i < pictures.size(); ++i) {
    const pc::Frame& f = pictures[i];
    EXPECT_GE(f.width, 320) << names[i] << " is " << f.width << "x" << f.height;
    EXPECT_GE(f.height, 200) << names[i] << " is " << f.width << "x" << f.height;
  }
}

// Every picture of the first `frames` the script counts, and a capture every 100 ms of the first `ms`.
void captures_through_start(const std::string& program, int frames, int ms) {
  SCOPED_TRACE(program);
  std::string script;
  std::vector<std::string> names;
  for (int n = 1; n <= frames; ++n) {
    names.push_back("frame" + std::to_string(n));
    script += "frame " + std::to_string(n) + " capture " + names.back() + "\n";
  }
  script += "limit 30s\n";  // the flight game shows its first pictures some seconds in
  const Captured by_frame = run_with(program, script, names);
  EXPECT_EQ(by_frame.result.exit_code, 0) << by_frame.result.err;
  expect_whole(by_frame.pictures, names);
  // Pictures the card showed: all of one mode, the size of the first.
  for (size_t i = 1; i < by_frame.pictures.size(); ++i) {
    EXPECT_EQ(by_frame.pictures[i].width, by_frame.pictures[0].width) << names[i];
    EXPECT_EQ(by_frame.pictures[i].height, by_frame.pictures[0].height) << names[i];
  }

  script.clear();
  names.clear();
  for (int t = 100; t <= ms; t += 100) {
    names.push_back("at" + std::to_string(t));
    script += "@" + std::to_string(t) + "ms capture " + names.back() + "\n";
  }
  script += "limit " + std::to_string(ms + 5000) + "ms\n";
  const Captured by_time = run_with(program, script, names);
  EXPECT_EQ(by_time.result.exit_code, 0) << by_time.result.err;
  expect_whole(by_time.pictures, names);
}

TEST(StartCaptures, VarnelFromItsFirstPresent) { captures_through_start("varnel", 30, 3000); }
TEST(StartCaptures, TolvarFromItsFirstPresent) { captures_through_start("tolvar", 30, 3000); }
TEST(StartCaptures, ZephrinFromItsFirstPresent) { captures_through_start("zephrin", 30, 3000); }

}  // namespace start_captures_test
