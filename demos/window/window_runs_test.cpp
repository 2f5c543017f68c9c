// Whole programs in the window, started as a user starts them, on a virtual X display of their own: the
// console capture written however the run ends, and a run without a sound device saying so in one line
// of its own with none of the sound library's. Skipped when Xvfb is not installed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/dos/host_run.h"
#include "platform/dos/test_folder.h"
#include "testing/build_dir.h"

namespace window_runs_test {

namespace fs = std::filesystem;
using pc::testing::HostRun;
using pc::testing::HostRunOptions;
using pc::testing::TestFolder;

bool xvfb_installed() { return std::system("command -v Xvfb >/dev/null 2>&1") == 0; }

// An X server of the test's own, on the display number it picks itself; stopped by its process id.
class XServer {
 public:
  XServer() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr);
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    while (pid_ > 0 && ::poll(&p, 1, 10000) > 0) {
      char c = 0;
      if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
      number.push_back(c);
    }
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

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

  XServer x_;
  TestFolder home_;
};

TEST_F(WindowRun, WritesTheConsoleHoweverTheRunEnds) {
  home_.write("hello.scr", "wait type \"Ada\\n\"\nwait type \"blue\\n\"\nlimit 60s\n");
  const HostRun hello = run("pc-hello", "capture.console=on;script=hello.scr", {"SDL_AUDIODRIVER=dummy"});
  EXPECT_EQ(hello.exit_code, 255) << hello.err;
  EXPECT_NE(home_.read("pc-out/console.txt").find("Hello, Ada! blue is a fine colour."), std::string::npos)
      << home_.read("pc-out/console.txt");

  // The show, ended by a signal once its window has been up a second and a half.
  struct Ending {
    int signal, exit_code;
  };
  for (const Ending e : {Ending{SIGINT, 130}, Ending{SIGTERM, 143}}) {
    SCOPED_TRACE(e.signal);
    const auto start = std::chrono::steady_clock::now();
    bool sent = false;
    const HostRun show = run("dravik2", "capture.console=on", {"SDL_AUDIODRIVER=dummy"}, [&](pid_t pid, const std::string&) {
      if (!sent && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1500)) {
        ::kill(pid, e.signal);
        sent = true;
      }
    });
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
