// The demonstrations in the window, on a virtual X display of their own: the window takes the 800 x 600
// mode at the largest whole factor that fits the screen, shows exactly the captured picture at that
// factor (status line included), and a click of the host pointer on the knight demonstration's status
// line reaches the program, and the host pointer taken over the status line and out of the window leaves
// the line's text whole. Skipped when Xvfb is not installed.
#include <unistd.h>

#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "demos/common/testing/demo_machine.h"
#include "demos/common/testing/text_reference.h"
#include "demos/nubrel/nubrel.h"
#include "demos/pellam/pellam.h"
#include "demos/tolvar/tolvar.h"
#include "demos/varnel/varnel.h"
#include "demos/window/testing/x_host.h"
#include "platform/core/clock.h"
#include "platform/devices/mouse_hw.h"
#include "platform/dos/capture.h"
#include "platform/frontend/sdl_window.h"
#include "testing/png_read.h"
#include "testing/xvfb.h"

namespace demos_window_test {

namespace fs = std::filesystem;

// Xvfb is installed: somewhere on PATH.
bool xvfb_installed() {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const size_t colon = rest.find(':');
    const std::string dir = rest.substr(0, colon);
    if (!dir.empty() && access((dir + "/Xvfb").c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    rest = rest.substr(colon + 1);
  }
  return false;
}
using demos::testing::DemoMachine;

// The screen: 800 x 600 fits twice (1600 x 1200), three times does not.
constexpr int kScreenW = 1920, kScreenH = 1300, kFactor = 2;

// Waits until the window has taken what the test did to the X server (`taken()`), so that the frontend's
// next pump hands it to the devices. The program waits meanwhile, however long a loaded host takes to pass
// the event on; only an event that never comes waits out the half minute.
void wait_for_the_window(const std::function<bool()>& taken, const std::string& what) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!taken()) {
    if (std::chrono::steady_clock::now() > until) {
      ADD_FAILURE() << "the window never took " << what << " from the X server";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Does `act` to the X server and waits until the window has taken an event of `type` from it.
void host_act(const pc::Frontend& window, uint32_t type, const std::function<void()>& act) {
  const uint64_t before = pc::window_events_taken(window, type);
  act();
  wait_for_the_window([&] { return pc::window_events_taken(window, type) != before; },
                      "SDL event " + std::to_string(type));
}

// Moves the host pointer over pixel (x, y) of the picture and waits until the window has told the program's
// pointer to go there (from the display's motion, or from its look at the pointer after one).
void host_point(const pc::Frontend& window, suite_testing::XHost& pointer, int x, int y) {
  const pc::WindowArea at = pc::window_area(window);
  pointer.move(at.x + x * kFactor + 1, at.y + y * kFactor + 1);
  wait_for_the_window([&] { return pc::window_pointer_told(window) == std::array{x, y}; },
                      "the pointer's motion to " + std::to_string(x) + "," + std::to_string(y));
}

// Runs `then` at the first check (every 10 ms of virtual time from `not_before`) that finds `ready()`.
void when(pc::Machine& m, uint64_t not_before, std::function<bool()> ready, std::function<void()> then) {
  m.clock().schedule(std::max(not_before, m.clock().now() + pc::ms_to_ticks(10)),
                     [&m, ready = std::move(ready), then = std::move(then)]() mutable {
                       if (ready())
                         then();
                       else
                         when(m, 0, std::move(ready), std::move(then));
                     });
}

// The window has taken the demonstrations' 800 x 600 mode at the test's factor: host pointer positions map
// onto the mode's picture.
bool shows_the_mode(const pc::Frontend& window) {
  const pc::WindowArea a = pc::window_area(window);
  return a.w == 800 * kFactor && a.h == 600 * kFactor;
}

class DemoWindow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!xvfb_installed()) return;
    xvfb_ = std::make_unique<suite_testing::Xvfb>(std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24");
    if (xvfb_->display().empty()) return;
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    pointer_ = std::make_unique<suite_testing::XHost>(xvfb_->display());
  }
  static void TearDownTestSuite() {
    pointer_.reset();
    xvfb_.reset();
  }
  void SetUp() override {
    if (!xvfb_installed()) GTEST_SKIP() << "Xvfb is not installed: the window tests need an X server";
    ASSERT_TRUE(xvfb_ && !xvfb_->display().empty()) << "Xvfb did not start";
    ASSERT_TRUE(pointer_ && pointer_->ok()) << "no X test extension (libXtst) to move the host pointer";
    // Off the window, which is centred: a pointer over it would move the program's pointer.
    pointer_->move(0, 0);
  }

  // A run in the window: what the window shows at the end, read back from it, and the picture the run
  // captured as "shot" through the same writer a headless run uses. `during` sees the machine and the
  // window, open. `pace`: stepped, or real time where host input must arrive at its virtual moment (the
  // window takes host events at entry points every few milliseconds of host time).
  struct Shown {
    pc::Frame window, shot;
    std::map<std::string, pc::Frame> named;  // every picture the run captured, by file name
  };
  static Shown windowed(pc::ProgramMain main, const std::vector<std::string>& args, const std::string& script,
                        const std::string& pace, const std::function<void(pc::Machine&, const pc::Frontend&)>& during = {}) {
    DemoMachine dm;
    dm.config.set("frontend", "window");
    dm.config.set("pace", pace);
    dm.config.set("capture.frames", "every=100000");  // keeps the last picture for the window's snapshot
    const fs::path pics = dm.drive.path() / "pics";
    dm.config.set("capture.dir", pics.string());
    std::unique_ptr<pc::Frontend> window;
    dm.run(main, args, script,
           [&](pc::Machine& m) {
             window = pc::make_window_frontend(m);
             if (during) during(m, *window);
           },
           [&](pc::Machine&) {
             window->finish(pc::RunResult{});
             window.reset();
           });
    auto read = [&](const char* name) {
      std::ifstream in(pics / name, std::ios::binary);
      return suite_testing::decode_png(std::string(std::istreambuf_iterator<char>(in), {}));
    };
    Shown shown{read("window.png"), read("shot.png"), {}};
    for (const auto& e : fs::directory_iterator(pics))
      if (e.path().extension() == ".png") shown.named[e.path().filename().string()] = read(e.path().filename().c_str());
    return shown;
  }

  // Every pixel of `big` is the pixel of `small` it scales: kFactor x kFactor blocks.
  static void expect_scaled(const pc::Frame& big, const pc::Frame& small, const std::string& name) {
    ASSERT_EQ(small.width, 800) << name;
    ASSERT_EQ(small.height, 600) << name;
    ASSERT_EQ(big.width, small.width * kFactor) << name;
    ASSERT_EQ(big.height, small.height * kFactor) << name;
    int wrong = 0;
    for (int y = 0; y < big.height; ++y)
      for (int x = 0; x < big.width; ++x)
        if (big.pixel(x, y) != small.pixel(x / kFactor, y / kFactor) && ++wrong <= 3)
          ADD_FAILURE() << name << ": window pixel " << x << "," << y << " is " << std::hex << big.pixel(x, y)
                        << ", the picture's " << small.pixel(x / kFactor, y / kFactor);
    EXPECT_EQ(wrong, 0) << name;
  }

  static std::unique_ptr<suite_testing::Xvfb> xvfb_;
  static std::unique_ptr<suite_testing::XHost> pointer_;
};

std::unique_ptr<suite_testing::Xvfb> DemoWindow::xvfb_;
std::unique_ptr<suite_testing::XHost> DemoWindow::pointer_;

TEST_F(DemoWindow, ShowsEachLargeModeWhole_AsTheCapturedPictureScaled) {
  struct Program {
    const char* name;
    pc::ProgramMain main;
    std::vector<std::string> args;
  };
  const Program programs[] = {{"varnel", varnel::varnel_main, {"TORUS.OVX"}},
                              {"nubrel", nubrel::nubrel_main, {}},
                              {"pellam", pellam::pellam_main, {}},
                              {"tolvar", tolvar::tolvar_main, {}}};
  const std::string script = "@3s capture shot\nend\n";
  for (const Program& p : programs) {
    const Shown shown = windowed(p.main, p.args, script, "stepped");
    const pc::Frame& window = shown.window;
    // The window ends on the card's last presented picture, as last.png has it.
    ASSERT_TRUE(shown.named.count("last.png")) << p.name;
    expect_scaled(window, shown.named.at("last.png"), p.name);
    if (std::string(p.name) == "tolvar" && window.width == 1600) {
      // The status line, read from the window at its own scale.
      pc::Frame line;
      line.width = 800;
      line.height = 600;
      line.rgb.resize(800 * 600 * 3);
      for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x)
          for (int c = 0; c < 3; ++c)
            line.rgb[(size_t(y) * 800 + size_t(x)) * 3 + size_t(c)] =
                window.rgb[(size_t(y * kFactor) * 1600 + size_t(x * kFactor)) * 3 + size_t(c)];
      EXPECT_EQ(demos::testing::read_text(line, 0, 592, 32), "Demo    Knight1 Knight2 Observer");
    }
  }
}

TEST_F(DemoWindow, HostClickOnObserver_ChangesTheKnightDemonstrationsView) {
  // The status line's fields are 64 pixels wide on the last text row (y 592..599): Demo pauses the
  // demonstration's own view changes, Knight1 goes to the first knight's eyes, Observer back. Each click is
  // given as a hand gives it, and the next once the demonstration shows its effect: the run is in real
  // time, and on a loaded host its start-up, its frames and a view's transition take what they take.
  struct Click {
    int x, y;                    // picture pixels
    std::function<bool()> done;  // the click's effect
  };
  const Click clicks[] = {{20, 596, [] { return tolvar::demo().paused; }},
                          {90, 596, [] { return tolvar::demo().view == tolvar::kEyes1; }},
                          {220, 596, [] { return tolvar::demo().view == tolvar::kObserver; }}};
  size_t done = 0;
  suite_testing::XHost& pointer = *pointer_;
  const pc::Frontend* window = nullptr;
  int frames = 0;
  tolvar::observe_frames([&frames] { ++frames; });
  std::string trace;  // what happened when, for a failure's message
  auto note = [&trace, &frames](pc::Machine& m, const std::string& what) {
    trace += std::to_string(pc::ticks_to_us(m.clock().now()) / 1000) + " ms, frame " +
             std::to_string(frames) + ": " + what + " (view " + std::to_string(tolvar::demo().view) +
             (tolvar::demo().paused ? ", paused" : "") + ", its pointer last at " +
             std::to_string(demos::skeleton().previousX) + "," + std::to_string(demos::skeleton().previousY) + ")\n";
  };
  const auto settled = [] {
    return tolvar::demo().view != tolvar::kToKnight1 && tolvar::demo().view != tolvar::kToKnight2;
  };
  // Click k once the demonstration runs and no view is on its way: the pointer there, the press a quarter
  // of a second later and the release a tenth after that; then, once the click has had its effect, click
  // k + 1. After the last, the run ends.
  std::function<void(pc::Machine&, size_t)> click = [&](pc::Machine& m, size_t k) {
    if (k == std::size(clicks)) {
      m.stop_soon(pc::RunStatus::ScriptEnd, "the clicks are done");
      return;
    }
    const Click& c = clicks[k];
    const auto ready = [&frames, &window, settled] { return frames > 0 && settled() && shows_the_mode(*window); };
    when(m, 0, ready, [&m, &pointer, &window, &c, k, &done, &click, &note] {
      host_point(*window, pointer, c.x, c.y);
      note(m, "pointer to " + std::to_string(c.x) + "," + std::to_string(c.y));
      m.clock().schedule(m.clock().now() + pc::ms_to_ticks(250), [&m, &pointer, &window, &c, k, &done, &click, &note] {
        host_act(*window, SDL_MOUSEBUTTONDOWN, [&] { pointer.button(true); });
        note(m, "pressed");
        m.clock().schedule(m.clock().now() + pc::ms_to_ticks(100), [&m, &pointer, &window, &c, k, &done, &click, &note] {
          host_act(*window, SDL_MOUSEBUTTONUP, [&] { pointer.button(false); });
          note(m, "released");
          when(m, 0, c.done, [&m, k, &done, &click, &note] {
            ++done;
            note(m, "done");
            click(m, k + 1);
          });
        });
      });
    });
  };
  windowed(tolvar::tolvar_main, {}, "@120s capture shot\nend\n", "realtime",
           [&](pc::Machine& m, const pc::Frontend& w) {
             window = &w;
             click(m, 0);
           });
  tolvar::observe_frames({});
  EXPECT_EQ(done, std::size(clicks)) << trace;
  EXPECT_EQ(tolvar::demo().view, tolvar::kObserver) << trace;
}

TEST_F(DemoWindow, HostPointerLeavingThroughTheStatusLine_LeavesItsTextWhole) {
  // The host pointer comes down over the "i" of Knight1 (cell 10 of the last text row, y 592..599), rests
  // there, goes on down and leaves the window through its bottom edge. The PC's pointer is drawn over the
  // "i" while it rests; once the host pointer has gone, the row shows the status text and nothing else.
  // Each step waits for the demonstration to show the last: the run is in real time.
  constexpr int kX = 83;
  suite_testing::XHost& pointer = *pointer_;
  const pc::Frontend* window = nullptr;
  auto host_move = [&pointer, &window](int x, int y) {  // picture pixels; y past the picture is below the window
    if (y < 600) {
      host_point(*window, pointer, x, y);
      return;
    }
    const pc::WindowArea at = pc::window_area(*window);
    host_act(*window, SDL_WINDOWEVENT, [&] { pointer.move(at.x + x * kFactor + 1, at.y + y * kFactor + 1); });
  };
  // Host motion 50 ms apart through the picture rows `ys`, starting now.
  auto host_path = [&host_move](pc::Machine& m, std::vector<int> ys) {
    for (size_t i = 0; i < ys.size(); ++i)
      m.clock().schedule(m.clock().now() + pc::ms_to_ticks(50 * i), [&host_move, y = ys[i]] { host_move(kX, y); });
  };
  int frames = 0;
  tolvar::observe_frames([&frames] { ++frames; });
  // The demonstration's pointer, as it last read the mouse, is at (kX, y) and is no longer being steered.
  auto rests_at = [](pc::Machine& m, int y) {
    return !m.mouse_hw().seeking() && demos::skeleton().previousX == kX && demos::skeleton().previousY == y;
  };
  int gone_at = -1;  // the frame by which the pointer had left
  const Shown shown = windowed(
      tolvar::tolvar_main, {}, "@120s capture shot\nend\n", "realtime", [&](pc::Machine& m, const pc::Frontend& w) {
        window = &w;
        when(m, 0, [&] { return frames > 0 && shows_the_mode(w); }, [&] {
          host_path(m, {500, 540, 570, 588, 594});
          when(m, 0, [&] { return rests_at(m, 594); }, [&] {
            m.capture().capture("over");
            host_path(m, {597, 599, 610});
            // Gone past the bottom edge; two frames more, and the row is drawn without it.
            when(m, 0, [&] { return rests_at(m, 600); }, [&] {
              gone_at = frames;
              when(m, 0, [&] { return frames >= gone_at + 2; }, [&m] {
                m.capture().capture("after");
                m.capture().capture("shot");
                m.stop_soon(pc::RunStatus::ScriptEnd, "the pointer has left");
              });
            });
          });
        });
      });
  tolvar::observe_frames({});
  const std::string status = "Demo    Knight1 Knight2 Observer";
  ASSERT_TRUE(shown.named.count("over.png") && shown.named.count("after.png"));
  const pc::Frame& over = shown.named.at("over.png");
  ASSERT_EQ(over.height, 600);
  EXPECT_NE(demos::testing::text_row_differences(over, 592, status).find("cell 10 (i)"), std::string::npos)
      << "the pointer never rested on the status line";
  EXPECT_EQ(demos::testing::text_row_differences(shown.named.at("after.png"), 592, status), "");
  EXPECT_EQ(demos::testing::text_row_differences(shown.shot, 592, status), "");
  ASSERT_TRUE(shown.named.count("last.png"));
  expect_scaled(shown.window, shown.named.at("last.png"), "tolvar");
}

}  // namespace demos_window_test
