// Whole programs in the window, started as a user starts them, on a virtual X display of their own: the
// console capture written however the run ends, and a run without a sound device saying so in one line
// of its own with none of the sound library's. Skipped when Xvfb is not installed.
#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/host_run.h"
#include "platform/dos/test_folder.h"
#include "testing/build_dir.h"
#include "testing/xvfb.h"

namespace window_runs_test {

namespace fs = std::filesystem;
using pc::testing::HostRun;
using pc::testing::HostRunOptions;
using pc::testing::TestFolder;

bool xvfb_installed() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }

class WindowRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!xvfb_installed()) GTEST_SKIP() << "Xvfb is not installed: the window tests need an X server";
    ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start";
  }

  // `program` in the window from its run profile (pc-hello has none), with `options` and a home of its
  // own; `sound` sets SDL's audio driver and whatever else the sound library reads.
  HostRun run(const std::string& program, const std::string& options, const std::vector<std::string>& sound,
              const std::function<void(pid_t, const std::string&)>& while_running = {}) {
    const std::string bin = (suite_testing::build_dir() / "bin").string() + "/";
    HostRunOptions o;
    o.env = {"DISPLAY=" + x_.display(), "SDL_VIDEODRIVER=x11", "XDG_DATA_HOME=" + home_.str(),
             "PC_CONFIG=" + (fs::exists(bin + program + ".pcfg") ? bin + program + ".pcfg" : "/dev/null"),
             "PC_OPTIONS=frontend=window;capture.dir=" + out() + ";" + options};
    o.env.insert(o.env.end(), sound.begin(), sound.end());
    o.cwd = home_.str();
    o.timeout_s = 120;
    o.while_running = while_running;
    return pc::testing::run_host(bin + program, o);
  }
  std::string out() const { return home_.str() + "/pc-out"; }

  suite_testing::Xvfb x_{"1024x768x24"};
  TestFolder home_;
};

TEST_F(WindowRun, WritesTheConsoleHoweverTheRunEnds) {
  home_.write("hello.scr", "wait type \"Ada\\n\"\nwait type \"blue\\n\"\nlimit 60s\n");
  const HostRun hello = run("pc-hello", "capture.console=on;script=hello.scr", {"SDL_AUDIODRIVER=dummy"});
  EXPECT_EQ(hello.exit_code, 255) << hello.err;
  EXPECT_NE(home_.read("pc-out/console.txt").find("Hello, Ada! blue is a fine colour."), std::string::npos)
      << home_.read("pc-out/console.txt");

  // The show, ended by a signal once its window shows it: its first picture written (however long a loaded
  // machine takes to start it; a signal before its code runs would end it as the system does).
  struct Ending {
    int signal, exit_code;
  };
  for (const Ending e : {Ending{SIGINT, 130}, Ending{SIGTERM, 143}}) {
    SCOPED_TRACE(e.signal);
    fs::remove_all(out());
    bool sent = false;
    const HostRun show = run("dravik2", "capture.console=on;capture.frames=every=20", {"SDL_AUDIODRIVER=dummy"},
                             [&](pid_t pid, const std::string&) {
                               std::error_code ec;
                               bool shown = false;
                               for (const fs::directory_entry& f : fs::directory_iterator(out(), ec))
                                 shown = shown || f.path().filename().string().starts_with("frame-");
                               if (!sent && shown) {
                                 ::kill(pid, e.signal);
                                 sent = true;
                               }
                             });
    ASSERT_TRUE(sent) << show.err;
    EXPECT_EQ(show.exit_code, e.exit_code) << show.err;
    EXPECT_TRUE(fs::exists(out() + "/console.txt")) << show.err;
  }
}

TEST_F(WindowRun, WithoutASoundDeviceSaysSoOnceAndNothingOfTheSoundLibrarys) {
  home_.write("end.scr", "limit 500ms\n");
  // ALSA asked for a card that is not there, and an audio driver SDL does not have.
  const std::vector<std::string> cases[] = {{"SDL_AUDIODRIVER=alsa", "ALSA_CARD=nosuchcard"},
                                            {"SDL_AUDIODRIVER=nosuchdriver"}};
  for (const std::vector<std::string>& sound : cases) {
    SCOPED_TRACE(sound.front());
    const HostRun r = run("pc-hello", "script=end.scr", sound);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> said;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_FALSE(line.starts_with("ALSA lib")) << line;
      if (line.starts_with("[virtual PC] no sound device")) said.push_back(line);
    }
    ASSERT_EQ(said.size(), 1u) << r.err;
    EXPECT_TRUE(said[0].ends_with(": the run goes on silent")) << said[0];
  }
}

}  // namespace window_runs_test
