// The window driven through its X server as a person drives it, the machine run in real time on the test's
// thread: each host key reaches the keyboard controller as the PC keyboard's make and break bytes, and text
// the program writes on the console with no picture presented is handed to the window within the console's
// late time of the program's own. Each test has an X server of its own; skipped when Xvfb is not installed.
#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "demos/window/testing/x_host.h"
#include "demos/window/testing/x_proxy.h"
#include "platform/core/clock.h"
#include "platform/core/display.h"
#include "platform/core/machine.h"
#include "platform/devices/mouse_hw.h"
#include "platform/dos/console.h"
#include "platform/frontend/sdl_window.h"
#include "platform/pc.h"
#include "testing/scripted_host_clock.h"
#include "testing/xvfb.h"

namespace window_input_test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::string hex(const std::vector<uint8_t>& bytes) {
  std::ostringstream s;
  for (uint8_t b : bytes)
    s << std::hex << std::uppercase << std::setw(2) << std::setfill('0') << int(b) << ' ';
  return s.str();
}

class WindowInput : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "Xvfb is not installed: the window tests need an X server";
    xvfb_ = std::make_unique<suite_testing::Xvfb>("1024x768x24");
    ASSERT_FALSE(xvfb_->display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    x_ = std::make_unique<suite_testing::XHost>(xvfb_->display());
    ASSERT_TRUE(x_->ok()) << "no X test extension to drive the window with";
    if (proxied_) {
      proxy_ = std::make_unique<suite_testing::XProxy>(xvfb_->display());
      ASSERT_FALSE(proxy_->display().empty()) << "no display number for the proxy";
      setenv("DISPLAY", proxy_->display().c_str(), 1);
    }
    pc::Config c = pc::Config::headless();
    c.set("frontend", "window");
    c.set("pace", "realtime");
    c.set("typematic", "off");  // a key held past 500 ms on a loaded host would repeat
    m_ = std::make_unique<pc::Machine>(c);
    scope_ = std::make_unique<pc::Machine::Scope>(*m_);
    window_ = pc::make_window_frontend(*m_);
    win_ = x_->wait_for("virtual PC");
    ASSERT_NE(win_, 0u) << "the window never showed on the X server";
  }
  void TearDown() override {
    if (proxy_) proxy_->resume();
    window_.reset();
    proxy_.reset();
    scope_.reset();
    m_.reset();
    x_.reset();
    xvfb_.reset();
  }

  // Keeps the program at the virtual PC's entry points (the window is pumped there) for `ms` of host time,
  // or until `done()`.
  template <class Done>
  static bool run_until(Done done, int ms) {
    const auto deadline = Clock::now() + milliseconds(ms);
    while (!done()) {
      if (Clock::now() > deadline) return false;
      pc::idle();
    }
    return true;
  }

  // Waits, the program away from the virtual PC, until `done()` or a generous time of the host's has passed
  // (a loaded host is slow, never this slow).
  template <class Done>
  static bool wait_for(Done done) {
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (!done() && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(10));
    return done();
  }

  suite_testing::ScriptedHostClock host_;  // the host's time, where a test gives the machine its own
  std::unique_ptr<suite_testing::Xvfb> xvfb_;
  std::unique_ptr<suite_testing::XHost> x_;
  bool proxied_ = false;  // the window talks to the server through proxy_, which the test can hold
  std::unique_ptr<suite_testing::XProxy> proxy_;
  std::unique_ptr<pc::Machine> m_;
  std::unique_ptr<pc::Machine::Scope> scope_;
  std::unique_ptr<pc::Frontend> window_;
  suite_testing::XWindowId win_ = 0;
};

TEST_F(WindowInput, EachHostKeyReachesTheKeyboardControllerAsItsMakeAndBreakBytes) {
  struct Key {
    const char* name;
    unsigned long sym;  // X keysym
    std::vector<uint8_t> make, brk;
  };
  const Key keys[] = {
      {"A", XK_a, {0x1E}, {0x9E}},
      {"M", XK_m, {0x32}, {0xB2}},
      {"Z", XK_z, {0x2C}, {0xAC}},
      {"1", XK_1, {0x02}, {0x82}},
      {"5", XK_5, {0x06}, {0x86}},
      {"0", XK_0, {0x0B}, {0x8B}},
      {"Esc", XK_Escape, {0x01}, {0x81}},
      {"Enter", XK_Return, {0x1C}, {0x9C}},
      {"Space", XK_space, {0x39}, {0xB9}},
      {"F1", XK_F1, {0x3B}, {0xBB}},
      {"F2", XK_F2, {0x3C}, {0xBC}},
      {"F3", XK_F3, {0x3D}, {0xBD}},
      {"F4", XK_F4, {0x3E}, {0xBE}},
      {"F5", XK_F5, {0x3F}, {0xBF}},
      {"F6", XK_F6, {0x40}, {0xC0}},
      {"F7", XK_F7, {0x41}, {0xC1}},
      {"F8", XK_F8, {0x42}, {0xC2}},
      {"F9", XK_F9, {0x43}, {0xC3}},
      {"F10", XK_F10, {0x44}, {0xC4}},
      {"F11", XK_F11, {0x57}, {0xD7}},
      {"F12", XK_F12, {0x58}, {0xD8}},
      {"Up", XK_Up, {0xE0, 0x48}, {0xE0, 0xC8}},
      {"Down", XK_Down, {0xE0, 0x50}, {0xE0, 0xD0}},
      {"Left", XK_Left, {0xE0, 0x4B}, {0xE0, 0xCB}},
      {"Right", XK_Right, {0xE0, 0x4D}, {0xE0, 0xCD}},
      {"Insert", XK_Insert, {0xE0, 0x52}, {0xE0, 0xD2}},
      {"Delete", XK_Delete, {0xE0, 0x53}, {0xE0, 0xD3}},
      {"Home", XK_Home, {0xE0, 0x47}, {0xE0, 0xC7}},
      {"End", XK_End, {0xE0, 0x4F}, {0xE0, 0xCF}},
      {"PgUp", XK_Prior, {0xE0, 0x49}, {0xE0, 0xC9}},
      {"PgDn", XK_Next, {0xE0, 0x51}, {0xE0, 0xD1}},
      {"grey Enter", XK_KP_Enter, {0xE0, 0x1C}, {0xE0, 0x9C}},
      {"Right Ctrl", XK_Control_R, {0xE0, 0x1D}, {0xE0, 0x9D}},
      {"Right Alt", XK_Alt_R, {0xE0, 0x38}, {0xE0, 0xB8}},
      {"Left Shift", XK_Shift_L, {0x2A}, {0xAA}},
      {"Right Shift", XK_Shift_R, {0x36}, {0xB6}},
      {"Left Ctrl", XK_Control_L, {0x1D}, {0x9D}},
      {"Left Alt", XK_Alt_L, {0x38}, {0xB8}},
  };
  // The program reads port 60h whenever the controller's status has a byte for it; IRQ1 is masked, so no
  // handler of the BIOS takes one first.
  pc::outp(0x21, uint8_t(pc::inp(0x21) | 0x02));
  auto read_bytes = [](size_t count, int ms) {
    std::vector<uint8_t> got;
    run_until(
        [&] {
          while (got.size() < count && (pc::inp(0x64) & 1)) got.push_back(pc::inp(0x60));
          return got.size() >= count;
        },
        ms);
    return got;
  };
  x_->focus(win_);
  for (const Key& k : keys) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(x_->key(k.sym, true)) << "the X server's keymap has no such key";
    const std::vector<uint8_t> made = read_bytes(k.make.size(), 10'000);
    ASSERT_TRUE(x_->key(k.sym, false));
    const std::vector<uint8_t> broken = read_bytes(k.brk.size(), 10'000);
    EXPECT_EQ(hex(made), hex(k.make)) << "pressed";
    EXPECT_EQ(hex(broken), hex(k.brk)) << "released";
    // Nothing more comes of the key.
    EXPECT_EQ(hex(read_bytes(1, 30)), "");
  }
}

TEST_F(WindowInput, TextWrittenWithNoPresent_IsShownOnceTheConsolesLateTimeHasPassed) {
  // What the machine shows goes to the window at least every kLateMs of the program's time, so text written
  // on the console with no picture presented is handed over by the first look the window takes (at each of
  // the program's waits) once kLateMs have passed since the last picture went. The host's time is the
  // test's own from here: the machine's clock and the window's looks follow the program's entries alone,
  // however loaded the host. A picture presented first is handed over within kEveryMs and starts the count;
  // the text is written just after; the program runs on to kLateMs past the text and one look more, then
  // enters the virtual PC no more. Only a window that was never handed the text fails to show it, however
  // long the host takes to draw.
  constexpr uint64_t kEveryMs = 16, kLateMs = 33, kLookMs = 4;
  auto shown = [&](const pc::Frame& want) {
    const pc::WindowArea a = pc::window_area(*window_);
    if (want.width == 0 || a.w % want.width != 0 || a.w / want.width * want.height != a.h) return false;
    const int scale = a.w / want.width;
    const pc::Frame got = x_->read(a.x, a.y, a.w, a.h);
    if (got.width != a.w) return false;
    for (int y = 0; y < got.height; ++y)
      for (int x = 0; x < got.width; ++x)
        if (got.pixel(x, y) != want.pixel(x / scale, y / scale)) return false;
    return true;
  };
  const pc::Frame blank = m_->display().current();
  ASSERT_TRUE(run_until([&] { return shown(blank); }, 30'000)) << "the window never showed the blank console";

  host_.attach(*m_);
  auto run_to = [&](uint64_t t) {
    while (m_->clock().now() < t) pc::idle();
  };
  m_->display().present();
  const uint64_t presented = m_->clock().now();
  run_to(presented + pc::ms_to_ticks(kEveryMs + kLookMs));
  const uint64_t presents = m_->display().presents();
  m_->con().write("Shown with no picture presented", true);
  const pc::Frame text = m_->display().current();
  ASSERT_NE(text.rgb, blank.rgb) << "the text drew nothing";
  const uint64_t written = m_->clock().now();
  run_to(written + pc::ms_to_ticks(kLateMs + kLookMs));
  ASSERT_EQ(m_->display().presents(), presents) << "a picture was presented after the text";

  const auto until = Clock::now() + std::chrono::seconds(30);
  while (!shown(text) && Clock::now() < until) std::this_thread::sleep_for(milliseconds(20));
  EXPECT_TRUE(shown(text)) << "the window was not handed the console's text within " << kLateMs
                           << " ms of the program's time and one look";
}

TEST_F(WindowInput, TheWindowsThreadSleepsOnTheDisplaysConnection_HostEventsWakeIt) {
  // The program stays away from the virtual PC's entry points, so nothing of its own wakes the window's
  // thread: keys typed into the window are taken as they come, the display's connection ending its sleep,
  // rather than at its next look of its own.
  // Each key is typed once the window has taken the one before: past its first, whatever it was busy with
  // (drawing its first picture, on a loaded host), the window's thread has nothing to do but wait.
  x_->focus(win_);
  constexpr uint64_t kKeys = 5;
  for (uint64_t i = 1; i <= kKeys; ++i) {
    ASSERT_TRUE(x_->key(XK_a, true));
    ASSERT_TRUE(x_->key(XK_a, false));
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (pc::window_events_taken(*window_, SDL_KEYUP) < i && Clock::now() < deadline)
      std::this_thread::sleep_for(milliseconds(5));
    ASSERT_EQ(pc::window_events_taken(*window_, SDL_KEYUP), i) << "the key never reached the window";
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_GT(pc::window_display_wakes(*window_), 0u);
}

TEST_F(WindowInput, GrabbedByRightCtrlG_TheHostMouseMovesThePCMouseByItsOwnMotion) {
  // Grabbed, the pointer's motion reaches the mouse as mickeys whatever the picture: the display's raw
  // motion, which the window asks for only while it holds the pointer. IRQ 12 is masked, so the packets
  // the mouse queues stay there to be counted.
  pc::outp(0xA1, uint8_t(pc::inp(0xA1) | 0x10));
  x_->focus(win_);
  const pc::WindowArea a = pc::window_area(*window_);
  x_->move(a.x + a.w / 2, a.y + a.h / 2);
  const uint64_t keys = pc::window_events_taken(*window_, SDL_KEYUP);
  ASSERT_TRUE(x_->key(XK_Control_R, true));
  ASSERT_TRUE(x_->key(XK_g, true));
  ASSERT_TRUE(x_->key(XK_g, false));
  ASSERT_TRUE(x_->key(XK_Control_R, false));
  // The hot key's own keys stay the window's; Right Ctrl's release is the PC's.
  ASSERT_TRUE(wait_for([&] { return pc::window_events_taken(*window_, SDL_KEYUP) > keys; }));
  const uint64_t moved = pc::window_events_taken(*window_, SDL_MOUSEMOTION);
  const size_t queued = m_->mouse_hw().pending();
  const std::optional<std::array<int, 2>> placed = pc::window_pointer_told(*window_);
  for (int i = 1; i <= 10; ++i) x_->move(a.x + a.w / 2 + 3 * i, a.y + a.h / 2 + 2 * i);
  ASSERT_TRUE(wait_for([&] { return pc::window_events_taken(*window_, SDL_MOUSEMOTION) > moved; }))
      << "no motion reached the grabbed window";
  EXPECT_EQ(pc::window_pointer_told(*window_), placed) << "the pointer was placed: the mouse was not grabbed";
  EXPECT_TRUE(run_until([&] { return m_->mouse_hw().pending() > queued; }, 10'000)) << "no motion came";
}

TEST_F(WindowInput, GrabbedByRightCtrlG_EachMickeyReachesThePCMouseOnce_LettingGoLeavesThePointerWhereItWent) {
  // Each case: the host pointer placed in the middle of the window, the mouse grabbed, the host mouse moved
  // `count` times by (dx, dy) while the program stays away from the virtual PC (the window merges the moves
  // into one while they wait), then let go. The PC's mouse gets the motion sent, each mickey once and on its
  // own axis; the host pointer is where the motion took it, and the PC's pointer follows it there and on.
  // First with the keyboard's focus on the window, where SDL holds the pointer in the window while grabbed
  // and, letting go, puts it where SDL's own count of the motion has it; then with the focus following the
  // pointer (a desktop that gives it to no window: the keys still come), where SDL neither holds nor puts
  // the pointer, and nothing of the display's tells the window where the pointer went while grabbed.
  // IRQ 12 is masked, so the packets the mouse queues stay there to be counted, and IRQ 1, so the program
  // reads the keys at port 60h. The console is shown at its own size: the window's pixels are the
  // picture's, and the motion below stays inside it.
  struct Case {
    int dx, dy, count;
  };
  const Case cases[] = {{3, 2, 40}, {-5, -1, 20}, {1, -4, 25}, {0, -6, 15}, {-7, 5, 12}};
  pc::outp(0xA1, uint8_t(pc::inp(0xA1) | 0x10));
  pc::outp(0x21, uint8_t(pc::inp(0x21) | 0x02));
  const pc::WindowArea a = pc::window_area(*window_);
  ASSERT_EQ(a.w, m_->display().current_size().first);
  ASSERT_EQ(a.h, m_->display().current_size().second);
  const std::array<int, 2> start{a.w / 2, a.h / 2};
  // The pointer to `at` of the window, once the window has told the program so: it has looked since.
  auto point_to = [&](std::array<int, 2> at) {
    x_->move(a.x + at[0], a.y + at[1]);
    return wait_for([&] { return pc::window_pointer_told(*window_) == at; });
  };
  // A key typed now, once the window has taken it: it has taken everything the display sent before.
  auto key_taken = [&](unsigned long sym) {
    const uint64_t keys = pc::window_events_taken(*window_, SDL_KEYUP);
    x_->key(sym, true);
    x_->key(sym, false);
    return wait_for([&] { return pc::window_events_taken(*window_, SDL_KEYUP) > keys; });
  };
  // Right Ctrl+G, taken (Right Ctrl's release is the PC's, and comes after G).
  auto hot_g = [&] {
    x_->key(XK_Control_R, true);
    x_->key(XK_g, true);
    x_->key(XK_g, false);
    return key_taken(XK_Control_R);
  };
  // Everything the window has taken reaches the program: then Left Shift, whose release it reads last.
  auto shift_released = [] {
    while (pc::inp(0x64) & 1)
      if (pc::inp(0x60) == 0xAA) return true;
    return false;
  };
  auto program_takes_all = [&] { return key_taken(XK_Shift_L) && run_until(shift_released, 60'000); };
  ASSERT_TRUE(point_to({start[0] + 10, start[1] + 10}));
  for (const bool focused : {true, false}) {
    SCOPED_TRACE(focused ? "the window has the focus" : "the focus follows the pointer");
    if (focused) {
      x_->focus(win_);
    } else {
      // SDL takes the focus's loss a while after the display tells it, and then lets go of the keys held
      // (a hot key's Right Ctrl among them, were it held then): Left Shift, held until then, is let go of
      // there, and its release by the host is nothing more to SDL. The program reads both.
      const uint64_t downs = pc::window_events_taken(*window_, SDL_KEYDOWN);
      ASSERT_TRUE(x_->key(XK_Shift_L, true));
      ASSERT_TRUE(wait_for([&] { return pc::window_events_taken(*window_, SDL_KEYDOWN) > downs; }));
      const uint64_t ups = pc::window_events_taken(*window_, SDL_KEYUP);
      x_->focus_under_pointer();
      ASSERT_TRUE(wait_for([&] { return pc::window_events_taken(*window_, SDL_KEYUP) > ups; }));
      ASSERT_TRUE(x_->key(XK_Shift_L, false));
      ASSERT_TRUE(run_until(shift_released, 60'000));
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.count << " x (" << c.dx << ", " << c.dy << ")");
      const std::array<int, 2> end{start[0] + c.count * c.dx, start[1] + c.count * c.dy};
      ASSERT_TRUE(point_to(start)) << "the window did not follow the pointer";
      ASSERT_TRUE(hot_g());
      // What the placing moved of the mouse is queued before the count starts.
      ASSERT_TRUE(program_takes_all());
      const pc::MouseHw::Packet before = m_->mouse_hw().queued_motion();
      for (int i = 0; i < c.count; ++i) x_->move_by(c.dx, c.dy);
      ASSERT_TRUE(program_takes_all());
      const pc::MouseHw::Packet after = m_->mouse_hw().queued_motion();
      EXPECT_EQ((std::array<int, 2>{after.dx - before.dx, after.dy - before.dy}),
                (std::array<int, 2>{c.count * c.dx, c.count * c.dy}))
          << "mickeys the PC's mouse got";

      ASSERT_TRUE(hot_g());
      const std::array<int, 2> host{a.x + end[0], a.y + end[1]};
      ASSERT_TRUE(wait_for([&] { return x_->pointer() == host; }))
          << "the host pointer was let go at (" << x_->pointer()[0] - a.x << ", " << x_->pointer()[1] - a.y
          << ") of the window, not (" << end[0] << ", " << end[1] << ")";
      ASSERT_TRUE(wait_for([&] { return pc::window_pointer_told(*window_) == end; }))
          << "the PC's pointer did not follow the host pointer once let go";
    }
    // And on, as the host pointer moves.
    EXPECT_TRUE(point_to({start[0] - 30, start[1] + 20})) << "the window stopped following the pointer";
  }
}

class WindowInputThroughAProxy : public WindowInput {
 protected:
  WindowInputThroughAProxy() { proxied_ = true; }
};

TEST_F(WindowInputThroughAProxy, FloodsOfMotion_CostTheWindowALookARound_AClickLandsWherePressed) {
  // The host pointer flooded over the console while the program stands between entry points: the display
  // tells the window of the first motion after each look at the pointer, not of every motion, and the window
  // takes the pointer to where the flood left it. Then a second flood and a press while the window's
  // connection is held: it takes the display's one motion (the flood's first) and the press in one round,
  // before it looks again, and the press is told at its own place. For the program: one motion, then the
  // press, and no motion after. IRQ 12 is masked, so the packets the mouse queues stay there to be counted.
  // Then the pointer back where SDL last saw it (below).
  constexpr int kMotions = 20'000;
  pc::outp(0xA1, uint8_t(pc::inp(0xA1) | 0x10));
  auto taken = [&] {
    return pc::window_events_taken(*window_, SDL_MOUSEMOTION) + pc::window_events_taken(*window_, SDL_SYSWMEVENT);
  };
  const uint64_t before = taken(), pressed = pc::window_events_taken(*window_, SDL_MOUSEBUTTONDOWN);
  const size_t queued = m_->mouse_hw().pending();
  // The console is shown at its own size here: the window's pixels are the picture's.
  ASSERT_EQ(pc::window_area(*window_).w, m_->display().current_size().first);

  std::optional<std::array<int, 2>> end = x_->flood_motion(win_, kMotions);
  ASSERT_TRUE(end);
  ASSERT_TRUE(wait_for([&] { return pc::window_pointer_told(*window_) == end; }))
      << "the window did not follow the pointer to its last place";
  EXPECT_LT(taken() - before, uint64_t(kMotions / 4)) << "the window took the flood a motion at a time";

  proxy_->stall();
  ASSERT_TRUE(wait_for([&] { return proxy_->acted(); }));
  end = x_->flood_motion(win_, kMotions / 2);
  ASSERT_TRUE(end);
  x_->button(true);
  proxy_->resume();
  ASSERT_TRUE(wait_for([&] { return pc::window_events_taken(*window_, SDL_MOUSEBUTTONDOWN) > pressed; }))
      << "the press never came";
  EXPECT_EQ(pc::window_pointer_told(*window_), end) << "the press was not told at its place";
  // Given a moment, a motion the window told after the press (its look after the press's round) is
  // counted below, once the program could have seen the press (motion after a press waits behind it).
  std::this_thread::sleep_for(milliseconds(200));
  ASSERT_TRUE(run_until([&] { return m_->mouse_hw().pending() != queued; }, 10'000)) << "no motion came";
  const uint64_t seen = m_->program_time() + pc::MouseHw::kSeenHoldMost + pc::ms_to_ticks(200);
  ASSERT_TRUE(run_until([&] { return m_->program_time() >= seen; }, 60'000));
  EXPECT_EQ(m_->mouse_hw().pending(), queued + 2) << "one motion, then the press";

  // Two motions while the window's connection is held, the display telling of the first (A); then one
  // back to A, which SDL passes on as no motion, where it last saw the pointer: the window looks all the
  // same, and follows the pointer on.
  x_->button(false);
  proxy_->stall();
  ASSERT_TRUE(wait_for([&] { return proxy_->acted(); }));
  end = x_->flood_motion(win_, 2);
  ASSERT_TRUE(end);
  proxy_->resume();
  ASSERT_TRUE(wait_for([&] { return pc::window_pointer_told(*window_) == end; }));
  end = x_->flood_motion(win_, 1);
  ASSERT_TRUE(end);
  EXPECT_TRUE(wait_for([&] { return pc::window_pointer_told(*window_) == end; }))
      << "the window stopped following the pointer";
}

}  // namespace window_input_test
