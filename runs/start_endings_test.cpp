// Runs of the card programs ended at every step of their start-up, while the card is probed, its mode set
// and its first pictures drawn: every picture a run writes is a whole one (a picture of the program's mode
// or the text console), last.png is the last picture the run wrote, and the console when it wrote none.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/host_run.h"
#include "platform/dos/test_folder.h"
#include "testing/host_file.h"
#include "testing/png_read.h"

namespace start_endings_test {

namespace fs = std::filesystem;

// The text console's picture: 80 x 25 cells of 8 x 16.
constexpr int kConsoleW = 640, kConsoleH = 400;

// The runs at once: each is one process of a single thread, waited for by a thread of the test.
constexpr size_t kParallel = 4;

#if defined(__SANITIZE_ADDRESS__)
constexpr int kStepMs = 300;  // a sanitized run is several times slower: every third step
#else
constexpr int kStepMs = 100;
#endif
constexpr int kLastMs = 3000;

// One run: how it is ended, and where its captures go.
struct Run {
  int ms = 0;
  bool by_option = false;  // `limit=` in PC_OPTIONS, else the script's `limit`
  fs::path dir;
  int exit_code = -1;
  std::string err;  // what it said on standard error
};

// Runs every one of `runs` of `program` from its run profile, kParallel at a time, with its drives in
// `home`; each writes every frame, and names a capture 10 ms before its end.
void run_all(const std::string& program, const fs::path& home, std::vector<Run>& runs) {
  const std::string bin = pc::testing::build_dir() + "/bin/";
  std::atomic<size_t> next{0};
  auto take_runs = [&] {
    for (size_t i; (i = next++) < runs.size();) {
      Run& r = runs[i];
      fs::create_directories(r.dir);
      std::string options = "frontend=headless;capture.frames=all;capture.dir=" + (r.dir / "out").string();
      std::string script = "@" + std::to_string(std::max(r.ms - 10, 0)) + "ms capture ending\n";
      if (r.by_option) {
        options += ";limit=" + std::to_string(r.ms) + "ms";
      } else {
        script += "limit " + std::to_string(r.ms) + "ms\n";
      }
      std::ofstream(r.dir / "end.scr") << script;
      options += ";script=" + (r.dir / "end.scr").string();
      pc::testing::HostRunOptions o;
      o.env = {"PC_CONFIG=" + bin + program + ".pcfg", "XDG_DATA_HOME=" + home.string(), "PC_OPTIONS=" + options};
      o.cwd = r.dir.string();
      o.timeout_s = 300;
      const pc::testing::HostRun h = pc::testing::run_host(bin + program, o);
      r.exit_code = h.exit_code;
      r.err = h.err;
    }
  };
  std::vector<std::thread> threads;
  for (size_t k = 0; k < kParallel; ++k) threads.emplace_back(take_runs);
  for (std::thread& t : threads) t.join();
}

std::string size_of(const pc::Frame& f) { return std::to_string(f.width) + "x" + std::to_string(f.height); }

// What one run wrote, against the rules above. `mode` is the size of the program's pictures.
void check_run(const Run& r, int mode_w, int mode_h) {
  const std::string what = std::to_string(r.ms) + " ms, " + (r.by_option ? "limit= option" : "script limit");
  SCOPED_TRACE(what);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const fs::path out = r.dir / "out";
  auto whole = [&](const pc::Frame& f) {
    return (f.width == mode_w && f.height == mode_h) || (f.width == kConsoleW && f.height == kConsoleH);
  };
  uint64_t last_frame = 0;
  for (const fs::directory_entry& e : fs::directory_iterator(out)) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() != ".png") continue;
    const pc::Frame f = suite_testing::decode_png(suite_testing::read_file(e.path()));
    EXPECT_TRUE(whole(f)) << name << " is " << size_of(f);
    if (name.starts_with("frame-")) last_frame = std::max<uint64_t>(last_frame, std::stoull(name.substr(6)));
  }
  ASSERT_TRUE(fs::exists(out / "last.png")) << "no last.png";
  ASSERT_TRUE(fs::exists(out / "ending.png")) << "the capture the run ended in was not written";
  const pc::Frame last = suite_testing::decode_png(suite_testing::read_file(out / "last.png"));
  if (last_frame == 0) {
    // Nothing shown on the card: the console was the last picture.
    EXPECT_EQ(size_of(last), size_of(pc::Frame{kConsoleW, kConsoleH, {}})) << "last.png without a frame";
    return;
  }
  const std::string frame_name = "frame-" + std::to_string(last_frame) + ".png";
  const pc::Frame frame = suite_testing::decode_png(suite_testing::read_file(out / frame_name));
  EXPECT_TRUE(last.width == frame.width && last.height == frame.height && last.rgb == frame.rgb)
      << "last.png (" << size_of(last) << ") is not " << frame_name;
}

void ended_through_start(const std::string& program, int mode_w, int mode_h) {
  SCOPED_TRACE(program);
  pc::testing::TestFolder home;
  std::vector<Run> runs;
  for (int ms = 0; ms <= kLastMs; ms += kStepMs) runs.push_back({ms, false, home.path() / ("s" + std::to_string(ms))});
  for (int ms : {300, 1600, 2500}) runs.push_back({ms, true, home.path() / ("o" + std::to_string(ms))});
  // The first run seeds the program's drive; the others then find it ready and only read it.
  std::vector<Run> first(runs.begin(), runs.begin() + 1), rest(runs.begin() + 1, runs.end());
  run_all(program, home.path(), first);
  run_all(program, home.path(), rest);
  for (const Run& r : first) check_run(r, mode_w, mode_h);
  for (const Run& r : rest) check_run(r, mode_w, mode_h);
}

TEST(StartEndings, VarnelWritesOnlyWholePictures) { ended_through_start("varnel", 800, 600); }
TEST(StartEndings, NubrelWritesOnlyWholePictures) { ended_through_start("nubrel", 800, 600); }
TEST(StartEndings, PellamWritesOnlyWholePictures) { ended_through_start("pellam", 800, 600); }
TEST(StartEndings, TolvarWritesOnlyWholePictures) { ended_through_start("tolvar", 800, 600); }
TEST(StartEndings, ZephrinWritesOnlyWholePictures) { ended_through_start("zephrin", 640, 400); }
TEST(StartEndings, ZephrinViewWritesOnlyWholePictures) { ended_through_start("zephrin-view", 640, 400); }
TEST(StartEndings, Dravik2WritesOnlyWholePictures) { ended_through_start("dravik2", 640, 400); }

}  // namespace start_endings_test
