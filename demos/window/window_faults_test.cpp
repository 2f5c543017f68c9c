// Whole programs in the window under faults of its display, at the window's opening and at the run's end:
// a display that ends while the window is made ends the run in one line with its captures whole (the first
// end deciding), a display that stops answering holds no end, and the window's last picture is the card's
// last, as last.png has it. Each run has an X server of its own, reached through a display of the test's
// in front of it where the test must end or stall the server at one request. Skipped without Xvfb.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "demos/window/testing/window_run.h"
#include "demos/window/testing/x_host.h"
#include "demos/window/testing/x_proxy.h"
#include "platform/frontend/answer_watch.h"
#include "platform/frontend/sdl_window.h"
#include "platform/core/machine.h"
#include "platform/dos/host_run.h"
#include "platform/dos/test_folder.h"
#include "testing/build_dir.h"
#include "testing/host_file.h"
#include "testing/png_read.h"
#include "testing/xvfb.h"

namespace window_faults_test {

namespace fs = std::filesystem;
using pc::testing::HostRun;
using pc::testing::HostRunOptions;
using pc::testing::TestFolder;
using suite_testing::XProxy;

// The core protocol's requests.
constexpr uint8_t kCreateWindow = 1;
constexpr uint8_t kDestroyWindow = 4;
constexpr uint8_t kQueryExtension = 98;

// pc-hello waits for its first answer: a run that opened its window goes on until the test ends it. No limit
// ends it: in the window the limit is the host's time as well, which a loaded host can spend before the
// window has opened.
const std::string kCaptures = "capture.audio=on;capture.console=on";

class WindowFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "Xvfb is not installed: the window tests need an X server";
    ASSERT_FALSE(x_->display().empty()) << "Xvfb did not start";
  }

  // `program` in the window on `display`, from its run profile (pc-hello has none), with `options`.
  HostRun run(const std::string& program, const std::string& display, const std::string& options,
              const std::function<void(pid_t, const std::string&)>& while_running = {}) {
    const std::string bin = (suite_testing::build_dir() / "bin").string() + "/";
    HostRunOptions o;
    o.env = {"DISPLAY=" + display,
             "SDL_VIDEODRIVER=x11",
             "SDL_AUDIODRIVER=dummy",
             "XDG_DATA_HOME=" + home_.str(),
             "PC_CONFIG=" + (fs::exists(bin + program + ".pcfg") ? bin + program + ".pcfg" : "/dev/null"),
             "PC_OPTIONS=frontend=window;capture.dir=" + out() + ";" + options};
    o.cwd = home_.str();
    o.timeout_s = 180;
    o.while_running = while_running;
    fs::remove_all(out());
    return pc::testing::run_host(bin + program, o);
  }
  std::string out() const { return home_.str() + "/pc-out"; }

  // A whole opening of pc-hello's window on `display`: once the window shows the program's question, the run
  // is ended by a SIGINT. Its code is the signal's, 130, when all went well.
  HostRun whole_opening(const std::string& display) {
    suite_testing::XHost x(x_->display());
    EXPECT_TRUE(x.ok()) << "no X connection to look at the window with";
    bool sent = false;
    const HostRun r = run("pc-hello", display, kCaptures, [&](pid_t pid, const std::string&) {
      const suite_testing::XWindowId w = sent || !x.ok() ? 0 : x.find("virtual PC");
      const pc::Frame shown = w ? x.read(w) : pc::Frame{};
      if (std::any_of(shown.rgb.begin(), shown.rgb.end(), [](uint8_t c) { return c != 0; })) {
        ::kill(pid, SIGINT);
        sent = true;
      }
    });
    EXPECT_TRUE(sent) << "the window never showed the program\n" << r.err;
    return r;
  }

  // A request in the middle of the window's making (two after its first CreateWindow), counted in a whole
  // opening of pc-hello's window through the test's display; 0 when that run failed.
  uint64_t request_in_the_windows_making() {
    XProxy proxy(x_->display());
    if (whole_opening(proxy.display()).exit_code != 130) return 0;
    const std::vector<uint8_t> opening = proxy.requests();
    return uint64_t(std::find(opening.begin(), opening.end(), kCreateWindow) - opening.begin()) + 2;
  }

  static std::vector<std::string> lines(const std::string& err) { return suite_testing::run_lines(err); }

  // The run's captures were finished: console.txt written, audio.wav's header counting all its data.
  void expect_captures_whole() {
    EXPECT_TRUE(fs::exists(out() + "/console.txt"));
    suite_testing::expect_whole_wav(out() + "/audio.wav");
  }

  std::unique_ptr<suite_testing::Xvfb> x_ = std::make_unique<suite_testing::Xvfb>("1024x768x24");
  TestFolder home_;
};

TEST_F(WindowFaults, ADisplayEndedWhileTheWindowOpens_EndsTheRunInOneLineWithItsCapturesWhole) {
  // The requests of a whole opening, to end the server at moments of it: while the window is made, while SDL
  // makes it anew for its renderer, and while the renderer is made in it.
  std::vector<uint8_t> opening;
  {
    XProxy proxy(x_->display());
    ASSERT_FALSE(proxy.display().empty()) << "no display number for the test's own";
    const HostRun whole = whole_opening(proxy.display());
    ASSERT_EQ(whole.exit_code, 130) << whole.err;
    opening = proxy.requests();
  }
  std::vector<size_t> windows;
  for (size_t i = 0; i < opening.size(); ++i)
    if (opening[i] == kCreateWindow) windows.push_back(i);
  ASSERT_GE(windows.size(), 1u) << "no window made";
  // SDL makes the window, then tears it down to make it anew for its renderer, on another visual.
  const size_t made = windows.front(), again = windows.back();
  const size_t torn =
      size_t(std::find(opening.begin() + ptrdiff_t(made), opening.end(), kDestroyWindow) - opening.begin());
  ASSERT_LT(torn, again) << "the window was not made anew";
  struct Moment {
    const char* what;
    uint64_t requests;  // sent before the server ends
  };
  std::vector<Moment> moments = {
      {"while the display is set up", made / 2},
      {"at the window's making", made},
      {"just after it", made + 1},
      {"as it is torn down for the renderer", torn},
      {"at its making anew", again},
      {"while its renderer is made in it", again + 5},
      {"later in the renderer", again + 40},
  };
  // The GL library asks the display for its extensions past Xlib, and reads the answers a connection gone
  // never gives.
  for (size_t i = torn; i < again; ++i)
    if (opening[i] == kQueryExtension) moments.push_back({"as the renderer asks for an extension", i});
  for (const Moment& m : moments) {
    SCOPED_TRACE(std::string(m.what) + ", after " + std::to_string(m.requests) + " requests");
    XProxy proxy(x_->display());
    proxy.at_request(m.requests, XProxy::At::Cut);
    const HostRun r = run("pc-hello", proxy.display(), kCaptures);
    ASSERT_TRUE(proxy.acted()) << r.err;
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exit_code, 129) << r.err;
    EXPECT_EQ(lines(r.err),
              std::vector<std::string>{"[virtual PC] run ended: the window's display was lost"});
    expect_captures_whole();
  }

  // A server that ends before it has answered the connection is no display at all: the run cannot start.
  XProxy proxy(x_->display());
  proxy.at_request(0, XProxy::At::Cut);
  const HostRun r = run("pc-hello", proxy.display(), kCaptures);
  ASSERT_TRUE(proxy.acted()) << r.err;
  EXPECT_EQ(r.exit_code, 125) << r.err;
  const std::vector<std::string> said = lines(r.err);
  ASSERT_EQ(said.size(), 1u) << r.err;
  EXPECT_TRUE(said[0].starts_with("[virtual PC] cannot start: cannot open a window")) << said[0];
}

TEST_F(WindowFaults, ASignalBeforeTheDisplayEndsOrStallsWhileTheWindowOpens_IsTheRunsEnd) {
  // The server stalls at a moment of the window's opening: before it answers the connection's setup (before
  // SDL has its display), at moments spread over the whole opening; a SIGINT comes; then the server ends, or
  // stays stalled. The signal was first: the run ends with its code and line, its captures whole (last.png
  // among them), whether the window could not be opened at all, was lost or was given up. Nothing ends the
  // process unsaid (a signal of its own, an abort). A stalled display is waited for only a few seconds once
  // an end is asked, and said in a line of its own.
  // The opening: up to the renderer's making in the window SDL makes anew (its last CreateWindow), and on.
  uint64_t requests = 0;
  {
    XProxy proxy(x_->display());
    ASSERT_EQ(whole_opening(proxy.display()).exit_code, 130);
    const std::vector<uint8_t> opening = proxy.requests();
    const auto again = std::find(opening.rbegin(), opening.rend(), kCreateWindow);
    ASSERT_NE(again, opening.rend()) << "no window made";
    requests = uint64_t(opening.rend() - again) + 40;
  }
  const std::string stalled = "[virtual PC] the window did not answer";
  const std::string ended = "[virtual PC] run ended: ended by signal 2 (Interrupt)";
  std::vector<uint64_t> moments = {0};
  for (uint64_t i = 1; i <= 6; ++i) moments.push_back(requests * i / 7);
  for (const uint64_t at : moments) {
    for (const bool cut : {true, false}) {
      SCOPED_TRACE("stalled after " + std::to_string(at) + " of " + std::to_string(requests) + " requests, " +
                   (cut ? "then ended" : "left stalled"));
      XProxy proxy(x_->display());
      proxy.at_request(at, XProxy::At::Stall);
      bool sent = false;
      const HostRun r =
          run("pc-hello", proxy.display(), "capture.frames=every=25;" + kCaptures, [&](pid_t pid, const std::string&) {
            if (sent || !proxy.acted()) return;
            ::kill(pid, SIGINT);
            sent = true;
            EXPECT_TRUE(pc::testing::wait_taken(pid, SIGINT));
            if (cut) proxy.cut();
          });
      ASSERT_TRUE(sent) << r.err;
      ASSERT_FALSE(r.timed_out) << r.err;
      EXPECT_EQ(r.signal, 0) << r.err;
      EXPECT_EQ(r.exit_code, 130) << r.err;
      const std::vector<std::string> said = lines(r.err);
      ASSERT_FALSE(said.empty()) << r.err;
      EXPECT_EQ(said.back(), ended) << r.err;
      // The end may come before the window's thread meets the cut, or the wait for it run out first on a
      // loaded host; a display left stalled is given up and says so.
      for (size_t i = 0; i + 1 < said.size(); ++i) EXPECT_TRUE(said[i].starts_with(stalled)) << r.err;
      if (!cut) {
        EXPECT_EQ(said.size(), 2u) << r.err;
      }
      EXPECT_TRUE(fs::exists(out() + "/last.png")) << r.err;
      expect_captures_whole();
    }
  }
}

TEST_F(WindowFaults, AWindowGivenUpWhileItOpens_WhoseDisplayGoesOnAsTheRunEnds_EndsTheRunWithItsLine) {
  // The server stalls in the middle of the window's making; a SIGINT comes, and the window is given up. Then
  // the server goes on, at moments of the run's end: the thread left behind goes on making the window (its
  // renderer, the libraries that loads) as the process ends. The run ends with the signal's code and line
  // all the same, its captures whole, and nothing of the thread ends it otherwise (an abort, a fault).
  const uint64_t making = request_in_the_windows_making();
  ASSERT_GT(making, 0u);
  const std::string given_up = "[virtual PC] the window did not answer: window.png was not written";
  for (const int after_ms : {0, 5, 20, 60, 150, 400}) {
    SCOPED_TRACE("the display goes on " + std::to_string(after_ms) + " ms after the window was given up");
    XProxy proxy(x_->display());
    proxy.at_request(making, XProxy::At::Stall);
    bool sent = false, resumed = false;
    std::chrono::steady_clock::time_point seen{};
    const HostRun r = run("pc-hello", proxy.display(), "capture.frames=every=25;" + kCaptures,
                          [&](pid_t pid, const std::string& out_path) {
                            if (!sent && proxy.acted()) {
                              ::kill(pid, SIGINT);
                              sent = true;
                            }
                            if (!sent || resumed) return;
                            const std::string err =
                                suite_testing::read_file(fs::path(out_path).parent_path() / "stderr");
                            if (seen == std::chrono::steady_clock::time_point{}) {
                              if (err.find(given_up) == std::string::npos) return;
                              seen = std::chrono::steady_clock::now();
                            }
                            if (std::chrono::steady_clock::now() - seen < std::chrono::milliseconds(after_ms)) return;
                            proxy.resume();
                            resumed = true;
                          });
    ASSERT_TRUE(sent) << r.err;
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exit_code, 130) << r.err;
    EXPECT_EQ(lines(r.err), (std::vector<std::string>{given_up, "[virtual PC] run ended: ended by signal 2 (Interrupt)"}))
        << r.err;
    expect_captures_whole();
  }
}

TEST_F(WindowFaults, ADisplayThatStallsWhileTheWindowOpens_HoldsNoLimit_TheRunEndsAtItWithItsCapturesWhole) {
  // The server stalls in the middle of the window's making and stays stalled. The program never started, and
  // its clock cannot move before the window is open: in either pace the limit is the host's time as well while
  // the window opens. Once it has passed, the window is waited for as the end waits for it, given up, and the
  // run ends at its limit, every capture finished: in real time at once (the host's time came first, which
  // the end says), stepped once its own clock has reached it.
  const uint64_t making = request_in_the_windows_making();
  ASSERT_GT(making, 0u);
  struct Pace {
    const char* pace;
    const char* end;
  };
  for (const Pace& p : {Pace{"realtime",
                             "[virtual PC] run ended by the script: run limit reached in the host's time, at 0.0 s "
                             "of the program's"},
                        Pace{"stepped", "[virtual PC] run ended by the script: run limit reached"}}) {
    SCOPED_TRACE(p.pace);
    XProxy proxy(x_->display());
    proxy.at_request(making, XProxy::At::Stall);
    const HostRun r =
        run("pc-hello", proxy.display(), std::string("pace=") + p.pace + ";capture.frames=every=25;limit=3s;" + kCaptures);
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_TRUE(proxy.acted());
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(lines(r.err), (std::vector<std::string>{
                                "[virtual PC] the window did not answer: window.png was not written", p.end}))
        << r.err;
    EXPECT_FALSE(fs::exists(out() + "/window.png"));
    EXPECT_GT(suite_testing::decode_png(home_.read("pc-out/last.png")).width, 0);
    expect_captures_whole();
  }
}

TEST_F(WindowFaults, AWindowGivenUp_KeepsItsProcessFromOpeningAnotherBesideIt_WhichSaysSo) {
  // A window whose server stops, closed: its thread is given up where it stands, inside the display's library,
  // and SDL is still its. The process's next window does not start beside it: its opening fails, and says why.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::setenv("DISPLAY", x_->display().c_str(), 1);
    ::setenv("SDL_VIDEODRIVER", "x11", 1);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    pc::Config c = pc::Config::headless();
    c.set("frontend", "window");
    c.set("pace", "realtime");
    pc::Machine m(c);
    pc::Machine::Scope scope(m);
    std::unique_ptr<pc::Frontend> first = pc::make_window_frontend(m);
    x_->stop();
    first.reset();
    // Refused at once: the thread given up holds SDL's video for good, which the opening knows without waiting
    // the minute a window's thread that still ends is waited for.
    const auto asked = std::chrono::steady_clock::now();
    try {
      std::unique_ptr<pc::Frontend> second = pc::make_window_frontend(m);
      ::_exit(1);
    } catch (const std::runtime_error& e) {
      std::fprintf(stderr, "%s\n", e.what());
      if (std::string_view(e.what()).find("an earlier window of this process did not end") == std::string_view::npos)
        ::_exit(2);
      ::_exit(std::chrono::steady_clock::now() - asked < pc::AnswerWatch::kMost / 2 ? 0 : 3);
    }
  }
  // A second opening that waits for the first thread waits for good: the child is ended after a generous while.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  pid_t done = 0;
  while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (done == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
  }
  x_->resume();
  ASSERT_EQ(done, child) << "the second window's opening never ended";
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: the second window opened; 2: it failed for another reason; 3: it waited for the first window's thread";
}

TEST_F(WindowFaults, AWindowAnotherProgramDestroysWhileItOpens_EndsTheRunWithItsXError) {
  // The server stalls once the window made anew for the renderer is set up; another client destroys it,
  // and the server goes on: what SDL asks next of the window fails, and the run ends as the window's failure.
  uint64_t at = 0;
  {
    XProxy proxy(x_->display());
    ASSERT_EQ(whole_opening(proxy.display()).exit_code, 130);
    const std::vector<uint8_t> opening = proxy.requests();
    const auto again = std::find(opening.rbegin(), opening.rend(), kCreateWindow);
    ASSERT_NE(again, opening.rend());
    at = uint64_t(opening.rend() - again) + 12;
  }
  suite_testing::XHost other(x_->display());
  ASSERT_TRUE(other.ok());
  XProxy proxy(x_->display());
  proxy.at_request(at, XProxy::At::Stall);
  bool destroyed = false;
  const HostRun r = run("pc-hello", proxy.display(), kCaptures, [&](pid_t, const std::string&) {
    if (destroyed || !proxy.acted()) return;
    // The program's windows are the only ones there.
    for (const suite_testing::XWindowId w : other.windows()) {
      other.destroy(w);
      destroyed = true;
    }
    proxy.resume();
  });
  ASSERT_TRUE(destroyed) << r.err;
  EXPECT_EQ(r.signal, 0) << r.err;
  EXPECT_EQ(r.exit_code, 129) << r.err;
  const std::vector<std::string> said = lines(r.err);
  ASSERT_EQ(said.size(), 1u) << r.err;
  EXPECT_TRUE(said[0].starts_with("[virtual PC] run ended: the window failed (X error: ")) << said[0];
  expect_captures_whole();
}

TEST_F(WindowFaults, ADisplayThatStopsAnsweringHoldsNoEnd_TheRunEndsWithItsOwnCodeAndSaysSo) {
  // The knight demonstration in the window, its X server stopped once it shows pictures; then the run's end
  // comes: its limit, or a SIGINT. The end waits for the window a moment, then goes on without it.
  struct End {
    const char* what;
    std::string options;
    int signal, exit_code;
  };
  const End ends[] = {
      {"limit", "limit=20s", 0, 0},
      {"SIGINT", "limit=300s", SIGINT, 130},
  };
  for (const End& e : ends) {
    SCOPED_TRACE(e.what);
    x_ = std::make_unique<suite_testing::Xvfb>("1024x768x24");
    ASSERT_FALSE(x_->display().empty()) << "Xvfb did not start";
    bool stopped = false, sent = false;
    std::chrono::steady_clock::time_point sent_at;
    const HostRun r = run("tolvar", x_->display(),
                          "capture.frames=every=10;capture.audio=on;capture.console=on;" + e.options,
                          [&](pid_t pid, const std::string&) {
                            int frames = 0;
                            std::error_code ec;
                            for (const fs::directory_entry& f : fs::directory_iterator(out(), ec))
                              frames += f.path().filename().string().starts_with("frame-");
                            if (!stopped && frames >= 1) {
                              x_->stop();
                              stopped = true;
                            }
                            if (stopped && !sent && e.signal) {
                              ::kill(pid, e.signal);
                              sent = true;
                              sent_at = std::chrono::steady_clock::now();
                            }
                          });
    // Given up once it has slept 2 s and its server has not answered 2 s more: a few seconds, a loaded host's
    // slowness included, never the minute the end waits for a window that still works.
    if (sent) {
      EXPECT_LT(std::chrono::steady_clock::now() - sent_at, std::chrono::seconds(40)) << r.err;
    }
    x_->resume();
    ASSERT_TRUE(stopped) << r.err;
    ASSERT_FALSE(r.timed_out) << r.err;
    EXPECT_EQ(r.signal, 0) << r.err;
    EXPECT_EQ(r.exit_code, e.exit_code) << r.err;
    const std::vector<std::string> said = lines(r.err);
    ASSERT_EQ(said.size(), 2u) << r.err;
    EXPECT_EQ(said[0], "[virtual PC] the window did not answer: window.png was not written");
    EXPECT_TRUE(said[1].starts_with(e.signal ? "[virtual PC] run ended: ended by signal 2"
                                             : "[virtual PC] run ended by the script"))
        << said[1];
    EXPECT_FALSE(fs::exists(out() + "/window.png"));
    EXPECT_TRUE(fs::exists(out() + "/last.png"));
    expect_captures_whole();
  }
}

TEST_F(WindowFaults, TheWindowsLastPictureIsTheCardsLastPresented_AsLastPngHasIt) {
  // The knight demonstration ended by its script in the middle of its 3D show, at moments of its own time that
  // fall between a new picture's start address and its present as often as not (a limit, in real time the
  // host's time as well, may come before the show on a loaded host): window.png and last.png are one picture.
  for (const char* at : {"3100ms", "3370ms", "4030ms", "4710ms"}) {
    SCOPED_TRACE(at);
    const HostRun r =
        run("tolvar", x_->display(), std::string("capture.frames=every=1000;script.text=@") + at + " end");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const pc::Frame window = suite_testing::decode_png(home_.read("pc-out/window.png"));
    const pc::Frame last = suite_testing::decode_png(home_.read("pc-out/last.png"));
    ASSERT_EQ(last.width, 800);
    ASSERT_EQ(window.width % last.width, 0);
    const int scale = window.width / last.width;
    ASSERT_EQ(window.height, last.height * scale);
    int differ = 0;
    for (int y = 0; y < window.height; ++y)
      for (int x = 0; x < window.width; ++x) differ += window.pixel(x, y) != last.pixel(x / scale, y / scale);
    EXPECT_EQ(differ, 0);
  }
}

TEST_F(WindowFaults, AfterTheProgramHasLeftTheCardsMode_TheWindowEndsOnTheConsole) {
  // The scene library's test scene: four pictures on the card, then back to the text console, and exit. The
  // window shows what the machine shows as the run ends: the text console, in its few colours, not the
  // scene's last picture it no longer shows. That picture is the last frame kept that is not black: on a
  // loaded host the card presents black frames as the program leaves its mode, and the last of them is
  // last.png.
  const HostRun r = run("ov-scene", x_->display(), "capture.frames=all");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const pc::Frame window = suite_testing::decode_png(home_.read("pc-out/window.png"));
  pc::Frame last;
  uint64_t last_serial = 0;
  for (const fs::directory_entry& f : fs::directory_iterator(out())) {
    const std::string name = f.path().filename().string();
    if (!name.starts_with("frame-")) continue;
    const uint64_t serial = std::stoull(name.substr(6));
    if (last.width > 0 && serial < last_serial) continue;
    pc::Frame shown = suite_testing::decode_png(suite_testing::read_file(f.path()));
    if (std::all_of(shown.rgb.begin(), shown.rgb.end(), [](uint8_t c) { return c == 0; })) continue;
    last = std::move(shown);
    last_serial = serial;
  }
  ASSERT_GT(last.width, 0) << "no picture of the scene was kept";
  ASSERT_GT(window.width, 0);
  std::vector<uint32_t> colours;
  int same = 0;
  for (int y = 0; y < window.height; ++y)
    for (int x = 0; x < window.width; ++x) {
      const uint32_t c = window.pixel(x, y);
      if (std::find(colours.begin(), colours.end(), c) == colours.end()) colours.push_back(c);
      const int lx = x * last.width / window.width, ly = y * last.height / window.height;
      same += c == last.pixel(lx, ly);
    }
  EXPECT_LE(colours.size(), 16u) << "window.png is no text console";
  EXPECT_LT(same, window.width * window.height / 10) << "window.png shows the card's last picture";
}

}  // namespace window_faults_test
