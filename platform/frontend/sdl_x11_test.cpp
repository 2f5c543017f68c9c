// The host pointer over the window on X11 (X11Pointer), under Xvfb: what it takes of the display's XInput2
// selections and gives back. Skipped without Xvfb, or when built without the SDL window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#if defined(PC_WITH_SDL)
#include <SDL.h>

#include "platform/frontend/sdl_x11.h"
#include "platform/frontend/testing/xi_selections.h"
#include "testing/xvfb.h"
#endif

namespace pc {
namespace sdl_x11_test {

#if defined(PC_WITH_SDL)

using pc::testing::XiDevice;
using pc::testing::XiEvent;
using pc::testing::XiSelections;

// An environment variable set for the test's time, then put back as it was.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (was_)
      ::setenv(name_, was_->c_str(), 1);
    else
      ::unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> was_;
};

// SDL's video on the display DISPLAY names, and a hidden window of it, for the test's time.
struct SdlWindow {
  SdlWindow() {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
    video = true;
    window = SDL_CreateWindow("pointer", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
  }
  ~SdlWindow() {
    if (window) SDL_DestroyWindow(window);
    if (video) SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  bool video = false;
  SDL_Window* window = nullptr;
};

// Each device's selections on the window and on the root window, made on SDL's connection before the pointer
// is taken (as a program's own would be), hold a barrier's event besides the one X11Pointer takes there, in
// a byte past those the taken event needs. Taking the pointer's motion, giving raw motion back and taking it
// again change the taken event alone, for each device, and leave the barrier's selected.
TEST(X11Pointer, TakesAndGivesBackItsOwnEventsAlone_KeepingTheRestOfEachDevicesSelection) {
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "Xvfb is not installed: the pointer test needs an X server";
  suite_testing::Xvfb x("640x480x24");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  const ScopedEnv display("DISPLAY", x.display()), driver("SDL_VIDEODRIVER", "x11");
  const SdlWindow sdl;
  ASSERT_NE(sdl.window, nullptr) << SDL_GetError();
  const XiSelections selections(sdl.window);
  ASSERT_TRUE(selections.ok()) << "the window is not on X11 with XInput2";
  const unsigned long w = selections.window(), root = selections.root();
  const XiDevice devices[] = {XiDevice::All, XiDevice::AllMasters};
  for (const XiDevice device : devices) {
    SCOPED_TRACE(device == XiDevice::All ? "all devices" : "all master devices");
    selections.add(w, device, {XiEvent::Motion, XiEvent::BarrierLeave});
    selections.add(root, device, {XiEvent::RawMotion, XiEvent::BarrierLeave});
    ASSERT_TRUE(selections.has(w, device, XiEvent::Motion) && selections.has(root, device, XiEvent::RawMotion));
    ASSERT_GT(selections.mask_length(w, device), XiSelections::bytes_for(XiEvent::Motion));
    ASSERT_GT(selections.mask_length(root, device), XiSelections::bytes_for(XiEvent::RawMotion));
  }

  // What each device's selections hold: no motion on the window, raw motion on the root as `raw` says, and
  // the barrier's event on both.
  auto expect_selections = [&](const char* when, bool raw) {
    SCOPED_TRACE(when);
    for (const XiDevice device : devices) {
      SCOPED_TRACE(device == XiDevice::All ? "all devices" : "all master devices");
      EXPECT_FALSE(selections.has(w, device, XiEvent::Motion));
      EXPECT_TRUE(selections.has(w, device, XiEvent::BarrierLeave));
      EXPECT_EQ(selections.has(root, device, XiEvent::RawMotion), raw);
      EXPECT_TRUE(selections.has(root, device, XiEvent::BarrierLeave));
    }
  };
  X11Pointer pointer;
  pointer.take(sdl.window);
  ASSERT_TRUE(pointer.on());
  expect_selections("taken", false);
  pointer.raw_motion(true);
  expect_selections("raw motion given back", true);
  pointer.raw_motion(false);
  expect_selections("taken again", false);
}

#else

TEST(X11Pointer, TakesAndGivesBackItsOwnEventsAlone_KeepingTheRestOfEachDevicesSelection) {
  GTEST_SKIP() << "built without the SDL window";
}

#endif

}  // namespace sdl_x11_test
}  // namespace pc
