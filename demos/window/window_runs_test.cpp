// Whole programs in the window, started as a user starts them, on a virtual X display of their own: the
// console capture written however the run ends, a run without a sound device saying so in one line of its
// own with none of the sound library's, the window's close and Right Ctrl+Q ending the run, and a display
// lost under the run ending it as a closed window does. Skipped when Xvfb is not installed.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demos/window/testing/window_run.h"
#include "demos/window/testing/x_host.h"
#include "platform/core/machine.h"
#include "platform/dos/held_programs.h"
#include "platform/dos/host_run.h"
#include "platform/dos/test_folder.h"
#include "testing/build_dir.h"
#include "testing/host_file.h"
#include "testing/png_read.h"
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
    ASSERT_FALSE(x_->display().empty()) << "Xvfb did not start";
  }

  // `program` in the window from its run profile (pc-hello has none), with `options` and a home of its
  // own; `sound` sets SDL's audio driver and whatever else the sound library reads. Killed after
  // `timeout_s` of the host's time: by default only a run that never ends, however loaded the host (a run
  // waited on for a picture takes a minute and more beside busy loops at six times the cores).
  HostRun run(const std::string& program, const std::string& options, const std::vector<std::string>& sound,
              const std::function<void(pid_t, const std::string&)>& while_running = {}, int timeout_s = 600) {
    const std::string bin = (suite_testing::build_dir() / "bin").string() + "/";
    HostRunOptions o;
    o.env = {"DISPLAY=" + x_->display(), "SDL_VIDEODRIVER=x11", "XDG_DATA_HOME=" + home_.str(),
             "PC_CONFIG=" + (fs::exists(bin + program + ".pcfg") ? bin + program + ".pcfg" : "/dev/null"),
             "PC_OPTIONS=frontend=window;capture.dir=" + out() + ";" + options};
    o.env.insert(o.env.end(), sound.begin(), sound.end());
    o.cwd = home_.str();
    o.timeout_s = timeout_s;
    o.while_running = while_running;
    return pc::testing::run_host(bin + program, o);
  }
  std::string out() const { return home_.str() + "/pc-out"; }

  // The peak memory of pc-hello's run to a limit of 5 s with nothing moving the pointer, measured as a
  // flood's run is: what the program and its window take on this host, with its libraries.
  long quiet_rss_kb() {
    const HostRun r = run("pc-hello", "limit=5s", {"SDL_AUDIODRIVER=dummy"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.max_rss_kb;
  }

  static std::vector<std::string> lines(const std::string& err) { return suite_testing::run_lines(err); }

  std::unique_ptr<suite_testing::Xvfb> x_ = std::make_unique<suite_testing::Xvfb>("1024x768x24");
  TestFolder home_;
};

TEST_F(WindowRun, WritesTheConsoleHoweverTheRunEnds) {
  // The script's answers, with no limit: in the window it is the host's time as well, which a loaded host can
  // spend before the answers.
  home_.write("hello.scr", "wait type \"Ada\\n\"\nwait type \"blue\\n\"\n");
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

TEST_F(WindowRun, ClosingTheWindowOrRightCtrlQ_EndsTheRunWithTheWindowsCodeAndLine) {
  // pc-hello waits for its first answer; the window is closed once it shows the question, as its close
  // button closes it (the window manager's WM_DELETE_WINDOW) or by the hot key. Not sooner: SDL makes the
  // window anew for its renderer as it opens. The run has no limit (in the window the host's time as well,
  // which a loaded host can spend before the window shows): the time-out ends a run nothing closed.
  struct Close {
    const char* how;
    std::function<void(suite_testing::XHost&, suite_testing::XWindowId)> act;
  };
  const Close closes[] = {
      {"its close button", [](suite_testing::XHost& x, suite_testing::XWindowId w) { x.close(w); }},
      {"Right Ctrl+Q",
       [](suite_testing::XHost& x, suite_testing::XWindowId w) {
         x.focus(w);
         x.key(XK_Control_R, true);
         x.key(XK_q, true);
         x.key(XK_q, false);
         x.key(XK_Control_R, false);
       }},
  };
  for (const Close& c : closes) {
    SCOPED_TRACE(c.how);
    suite_testing::XHost x(x_->display());
    ASSERT_TRUE(x.ok()) << "no X test extension to drive the window with";
    bool closed = false;
    const HostRun r = run("pc-hello", "", {"SDL_AUDIODRIVER=dummy"}, [&](pid_t, const std::string&) {
      const suite_testing::XWindowId w = closed ? 0 : x.find("virtual PC");
      const pc::Frame shown = w ? x.read(w) : pc::Frame{};
      if (std::any_of(shown.rgb.begin(), shown.rgb.end(), [](uint8_t c) { return c != 0; })) {
        c.act(x, w);
        closed = true;
      }
    });
    ASSERT_TRUE(closed) << r.err;
    EXPECT_EQ(r.exit_code, 129) << r.err;
    EXPECT_EQ(lines(r.err), std::vector<std::string>{"[virtual PC] run ended: the window was closed (" +
                                                     std::string(c.how) + ")"});
  }
}

// Host pointer motion from a thread and an X connection of its own until the flood is destroyed: over the
// window named "virtual PC" from when it shows the program, or over the middle of the screen (where the
// window opens) from the start, before there is any window. `rate` motions a second, in rounds as fast as the
// server takes them (by default a pointer tool, a remote desktop replaying: a million in 20 s). Without a
// rate the flood would measure how fast this host's X server makes events against how fast the window's
// thread takes them, which a loaded host decides either way.
class MotionFlood {
 public:
  static constexpr int kRate = 50'000;
  enum class Over { kWindow, kScreen };

  explicit MotionFlood(const std::string& display, Over over = Over::kWindow, int rate = kRate)
      : thread_([this, display, over, rate] { run(display, over, rate); }) {}
  ~MotionFlood() {
    stop_ = true;
    thread_.join();
  }
  MotionFlood(const MotionFlood&) = delete;
  MotionFlood& operator=(const MotionFlood&) = delete;

  uint64_t sent() const { return sent_; }

 private:
  void run(const std::string& display, Over over, int rate) {
    using Clock = std::chrono::steady_clock;
    const int round = std::clamp(rate / 50, 1, 1000);  // at most 50 rounds a second
    const auto round_time = std::chrono::microseconds(1'000'000LL * round / rate);
    suite_testing::XHost x(display);
    // SDL makes its window anew as it opens: over the window, the flood starts once it shows something
    // (not black all over).
    bool shown = over == Over::kScreen;
    auto next = Clock::now();
    while (x.ok() && !stop_) {
      const suite_testing::XWindowId w = over == Over::kScreen ? x.root() : x.find("virtual PC");
      if (w && !shown) {
        const pc::Frame f = x.read(w);
        shown = std::any_of(f.rgb.begin(), f.rgb.end(), [](uint8_t c) { return c != 0; });
      }
      if (!shown || !w || !x.flood_motion(w, round)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        next = Clock::now();
        continue;
      }
      sent_ += uint64_t(round);
      // Behind (a loaded host), the flood goes on at its rate from now rather than catching up at once.
      next = std::max(next + round_time, Clock::now() - round_time);
      std::this_thread::sleep_until(next);
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sent_{0};
  std::thread thread_;
};

// What a flood of pointer motion may add to a run's peak memory, over the same run without it. A queue of
// every motion took 450-870 MB here, and SDL taking in every motion the display sent some 100 MB more on a
// host loaded far past its cores; told a look at a time, the flood costs the window a few MB, and some 30 MB
// more what SDL takes in before there is a window (see below).
constexpr long kFloodMostKb = 64 * 1024;

// A flood of host pointer motion over a text-mode program (pc-hello at its first question): motion the
// program has not taken yet waits as one motion and costs it no picture, so the run keeps its pace. It ends
// at its limit (some 250 000 motions in), or at a SIGINT sent once a million motions were sent, with a
// fraction of the memory a queue of every motion takes. The time-out is only reached by a run that never
// ends: on a loaded host the flood reaches its million late.
TEST_F(WindowRun, AFloodOfPointerMotion_EndsAtTheLimitOrASignal_ItsMemoryBounded) {
  constexpr uint64_t kHeavy = 1'000'000;  // motions sent before the signal
  const long quiet_kb = quiet_rss_kb();
  struct Ending {
    const char* how;
    const char* limit;
    int signal, exit_code;
    const char* line;
  };
  const Ending endings[] = {
      {"limit", "limit=5s", 0, 0, "[virtual PC] run ended by the script: run limit reached"},
      {"SIGINT", "limit=600s", SIGINT, 130, "[virtual PC] run ended: ended by signal 2 (Interrupt)"},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.how);
    MotionFlood flood(x_->display());
    bool signalled = false;
    const HostRun r = run(
        "pc-hello", e.limit, {"SDL_AUDIODRIVER=dummy"},
        [&](pid_t pid, const std::string&) {
          if (e.signal && !signalled && flood.sent() >= kHeavy) {
            ::kill(pid, e.signal);
            signalled = true;
          }
        },
        300);
    const uint64_t sent = flood.sent();
    EXPECT_FALSE(r.timed_out) << sent << " motions sent\n" << r.err;
    EXPECT_GT(sent, 0u) << "the window never showed";
    EXPECT_EQ(signalled, e.signal != 0) << sent << " motions sent";
    EXPECT_EQ(r.exit_code, e.exit_code) << r.err;
    // The limit's line goes on to say so where the host's time reached it first (a loaded host).
    const std::vector<std::string> said = lines(r.err);
    ASSERT_EQ(said.size(), 1u) << r.err;
    EXPECT_TRUE(said[0].starts_with(e.line)) << r.err;
    EXPECT_LT(r.max_rss_kb, quiet_kb + kFloodMostKb) << sent << " motions sent; " << quiet_kb << " KB without them";
  }
}

// A flood of host pointer motion from before the program starts, over the middle of the screen where its
// window opens: the window asks the display for the motion a look at a time from the moment it is there, and
// reads the display once a round, so it opens, runs to its limit and ends as a run with no flood does, with a
// fraction of the memory a queue of every motion takes. Until there is a window, SDL takes in every motion
// the display sends while it starts its video (its raw motion, asked for on the whole screen), which no
// window can stop; a flood there faster than a loaded host's SDL reads it keeps it from ever starting. So
// this flood goes at the rate of a fast mouse, 8000 reports a second.
TEST_F(WindowRun, AFloodOfPointerMotionFromBeforeTheWindowOpens_TheRunEndsAtItsLimit_ItsMemoryBounded) {
  constexpr int kMouseRate = 8000;
  const long quiet_kb = quiet_rss_kb();
  MotionFlood flood(x_->display(), MotionFlood::Over::kScreen, kMouseRate);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (flood.sent() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(flood.sent(), 0u) << "the flood never started";
  const HostRun r = run("pc-hello", "limit=5s", {"SDL_AUDIODRIVER=dummy"}, {}, 300);
  const uint64_t sent = flood.sent();
  EXPECT_FALSE(r.timed_out) << sent << " motions sent\n" << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> said = lines(r.err);
  ASSERT_EQ(said.size(), 1u) << r.err;
  EXPECT_TRUE(said[0].starts_with("[virtual PC] run ended by the script: run limit reached")) << r.err;
  EXPECT_LT(r.max_rss_kb, quiet_kb + kFloodMostKb) << sent << " motions sent; " << quiet_kb << " KB without them";
}

using suite_testing::expect_whole_wav;

TEST_F(WindowRun, ALostDisplay_EndsTheRunAsAClosedWindowDoes_ItsCapturesWhole) {
  // The knight demonstration in the window, its X server killed under it after its first kept picture, and
  // after its tenth: the run says so in one line, ends with the window's code, and finishes its captures.
  for (const int kept : {1, 10}) {
    SCOPED_TRACE("killed after " + std::to_string(kept) + " kept pictures");
    x_ = std::make_unique<suite_testing::Xvfb>("1024x768x24");
    ASSERT_FALSE(x_->display().empty()) << "Xvfb did not start";
    fs::remove_all(out());
    bool killed = false;
    // No limit: in the window it is the host's time as well, which a loaded host can spend before the tenth
    // kept picture. A run the lost display does not end is ended by the time-out.
    const std::string options = "capture.frames=every=25;capture.audio=on";
    const HostRun r = run("tolvar", options, {"SDL_AUDIODRIVER=dummy"}, [&](pid_t, const std::string&) {
      int frames = 0;
      std::error_code ec;
      for (const fs::directory_entry& f : fs::directory_iterator(out(), ec))
        frames += f.path().filename().string().starts_with("frame-");
      if (!killed && frames >= kept) {
        x_->kill();
        killed = true;
      }
    });
    ASSERT_TRUE(killed) << r.err;
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exit_code, 129) << r.err;
    EXPECT_EQ(lines(r.err),
              std::vector<std::string>{"[virtual PC] run ended: the window's display was lost"});
    const pc::Frame last = suite_testing::decode_png(home_.read("pc-out/last.png"));
    EXPECT_EQ(last.width, 800);
    EXPECT_EQ(last.height, 600);
    expect_whole_wav(out() + "/audio.wav");
  }
}

// The window is pumped while the end is held, and its close then is a repeat, as a second Ctrl+C would be:
// a minute of the host's time later the held code is ended where it stands, with the first signal's code
// and line and its captures finished.
TEST_F(WindowRun, AClosedWindowWhileTheEndIsHeldIsARepeat_HeldCodeEndsAMinuteLaterWithTheSignalsCode) {
  suite_testing::XHost x(x_->display());
  ASSERT_TRUE(x.ok()) << "no X test extension to drive the window with";
  const std::string err = home_.str() + "/err";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int none = ::open("/dev/null", O_RDONLY);
    if (fd < 0 || none < 0) ::_exit(126);
    ::dup2(fd, 2);
    ::dup2(none, 0);
    ::setenv("DISPLAY", x_->display().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::setenv("PC_CONFIG", "/dev/null", 1);
    const std::string options = "frontend=window;drive.C=" + home_.str() + ";capture.dir=" + out() +
                                ";capture.audio=on";
    ::setenv("PC_OPTIONS", options.c_str(), 1);
    std::string name = "prog";
    char* argv[] = {name.data(), nullptr};
    ::_exit(pc::host_main(1, argv, pc::testing::prints_while_it_waits_forever));
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  auto exited = [&] { return ::waitpid(pid, &status, WNOHANG) == pid; };
  auto within = [&](std::chrono::seconds most) {
    const auto until = std::chrono::steady_clock::now() + most;
    while (std::chrono::steady_clock::now() < until) {
      if (exited()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  const auto started = std::chrono::steady_clock::now();
  while (!home_.exists("STARTED") && std::chrono::steady_clock::now() - started < std::chrono::seconds(60))
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const suite_testing::XWindowId w = x.wait_for("virtual PC", std::chrono::seconds(30));
  ::kill(pid, SIGINT);
  EXPECT_TRUE(pc::testing::wait_taken(pid, SIGINT));
  // The destructor runs on, its output its own progress; then the window is closed.
  EXPECT_FALSE(within(std::chrono::seconds(2))) << home_.read("err");
  ASSERT_NE(w, 0u) << "the window never showed";
  x.close(w);
  const auto closed = std::chrono::steady_clock::now();
  const bool ended = within(std::chrono::seconds(90));
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    FAIL() << "the held code still runs a minute and a half after the close";
  }
  const auto after = std::chrono::steady_clock::now() - closed;
  const std::string said = home_.read("err");
  EXPECT_GE(after, std::chrono::seconds(55)) << said;
  EXPECT_LE(after, std::chrono::seconds(75)) << said;
  ASSERT_TRUE(WIFEXITED(status)) << said;
  EXPECT_EQ(WEXITSTATUS(status), 130) << said;
  EXPECT_EQ(lines(said), std::vector<std::string>{"[virtual PC] run ended: ended by signal 2 (Interrupt)"});
  expect_whole_wav(out() + "/audio.wav");
}

}  // namespace window_runs_test
