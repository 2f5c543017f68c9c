// Scripted and host mouse input as the knight demonstration sees it: `mouse to` a picture position puts its
// pointer there, a scripted click on the status line's fields changes the view, so does a host click that
// comes whole between two looks, and the pointer drawn over the status line leaves its text whole once it
// has moved on.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "demos/common/testing/pointer_probe.h"
#include "demos/common/testing/text_reference.h"
#include "demos/tolvar/tolvar.h"
#include "platform/devices/mouse_hw.h"

namespace tolvar {
namespace tolvar_mouse_test {

using demos::testing::DemoMachine;
using demos::testing::probe_pointer;

TEST(TolvarMouse, MouseTo_PutsThePointerAtThePicturePosition) {
  struct Case {
    const char* name;
    int x, y;
    int32_t ex, ey;
  };
  const Case cases[] = {
      {"middle", 400, 300, 400, 300}, {"knight2", 150, 596, 150, 596}, {"top-right", 799, 0, 799, 0},
      {"below", 230, 900, 230, 599},
  };
  std::string script = "wait mouse to 10 10\n";
  for (const Case& c : cases)
    script += "+200ms mouse to " + std::to_string(c.x) + " " + std::to_string(c.y) + "\n+200ms capture " + c.name + "\n";
  script += "+200ms key esc\nlimit 60s\n";
  DemoMachine dm;
  const auto p = probe_pointer(dm, tolvar_main, {}, script);
  ASSERT_EQ(p.exit_code, 0);
  ASSERT_EQ(p.width, 800);
  for (const Case& c : cases) {
    ASSERT_TRUE(p.at.count(c.name)) << c.name;
    EXPECT_EQ(p.at.at(c.name)[0], c.ex) << c.name;
    EXPECT_EQ(p.at.at(c.name)[1], c.ey) << c.name;
  }
}

TEST(TolvarMouse, ClicksOnTheStatusFields_ChangeTheView) {
  // Status fields are 64 pixels wide on the last text row: Demo, Knight1, Knight2, Observer.
  DemoMachine dm;
  int viewAfterKnight = -1, viewAfterObserver = -1;
  const std::string script =
      "wait mouse to 20 596\nmouse click L\n"     // pause the demonstration's own view changes
      "+200ms mouse to 90 596\nmouse click L\n"   // Knight1: towards knight 1's eyes
      "+3s capture eyes\n"
      "+100ms mouse to 220 596\nmouse click L\n"  // Observer: back from the eyes
      "+3s capture observer\n+100ms key esc\nlimit 60s\n";
  const pc::RunResult r = dm.run(tolvar_main, {}, script, [&](pc::Machine& m) {
    m.display().on_present([&m, &viewAfterKnight, &viewAfterObserver](uint64_t) {
      if (viewAfterKnight < 0 && m.capture().named().count("eyes")) viewAfterKnight = demo().view;
      if (viewAfterObserver < 0 && m.capture().named().count("observer")) viewAfterObserver = demo().view;
    });
  });
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(viewAfterKnight, kEyes1);
  EXPECT_EQ(viewAfterObserver, kObserver);
}

TEST(TolvarMouse, HostClickOnKnight1GivenWholeBetweenTwoLooks_ChangesTheView) {
  // A window hands over the host's events in batches: a whole click can come between two of the
  // demonstration's looks at the mouse, at any moment of a frame, with or without the pointer's move onto
  // the field in the same batch. The pointer starts on Demo (pausing the demonstration's own view changes),
  // or already on Knight1. In real time on a loaded host each frame takes over a second of the host's time:
  // the pointer steered onto Knight1 still gets there before the press, and the release still waits for
  // the program to look (a host clock that moves on at every read stands for the loaded host, so the run
  // is the same each time).
  struct Case {
    bool moves_in_batch;
    uint64_t host_ns_per_read;  // 0: stepped
    uint64_t after_frame_us;    // when the batch comes, after the end of a frame
  };
  std::vector<Case> cases = {{true, 0, 0}, {true, 100'000, 0}};
  for (const uint64_t per_read : {uint64_t(0), uint64_t(100'000)})
    for (const uint64_t us : {250, 500, 1000, 2000, 4000, 8000}) cases.push_back({false, per_read, us});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.moves_in_batch ? "pointer moved in the batch" : "pointer already there") +
                 (c.host_ns_per_read ? ", slow frames in real time" : ", stepped") + ", " +
                 std::to_string(c.after_frame_us) + " us after a frame");
    const std::string script = std::string("wait mouse to 20 596\nmouse click L\n") +
                               (c.moves_in_batch ? "" : "+200ms mouse to 90 596\n") +
                               "+500ms capture click\nlimit 600s\n";
    DemoMachine dm;
    if (c.host_ns_per_read) dm.config.set("pace", "realtime");
    uint64_t host_ns = 0;
    bool clicked = false, changed = false;  // changed: the view went towards knight 1's eyes
    int viewAtClick = -1, framesAfter = 0;
    const pc::RunResult r = dm.run(tolvar_main, {}, script, [&](pc::Machine& m) {
      if (c.host_ns_per_read)
        m.set_host_clock({[&host_ns, &c] { return host_ns += c.host_ns_per_read; },
                          [&host_ns](uint64_t ns) { host_ns += ns; }});
      observe_frames([&] {
        if (!clicked && m.capture().named().count("click")) {
          clicked = true;
          viewAtClick = demo().view;
          m.clock().schedule(m.clock().now() + pc::us_to_ticks(c.after_frame_us), [&m, &c] {
            if (c.moves_in_batch) m.mouse_hw().host_to_picture(90, 596);
            m.mouse_hw().host_button(pc::MouseHw::kLeft, true);
            m.mouse_hw().host_button(pc::MouseHw::kLeft, false);
          });
          return;
        }
        if (!clicked) return;
        changed = changed || demo().view == kToKnight1 || demo().view == kEyes1;
        // Twenty frames: time enough for the pointer's steering, the press and the release to be seen.
        if (++framesAfter == 20) m.stop_soon(pc::RunStatus::ScriptEnd, "twenty frames after the click");
      });
    });
    observe_frames({});
    EXPECT_EQ(r.status, pc::RunStatus::ScriptEnd) << r.diagnostic;
    EXPECT_EQ(viewAtClick, kObserver);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(demo().paused);
  }
}

TEST(TolvarMouse, PointerOverTheStatusLine_LeavesItsTextWholeOnceMovedOnOrPastTheBottomEdge) {
  // The status text at (0, height - 8); the pointer rests on the "i" of Knight1 (cell 10), then moves to
  // the middle, then is taken one row past the picture's bottom (a host pointer that left the window there).
  struct Board {
    const char* card;
    int32_t w, h;
  };
  const std::string status = "Demo    Knight1 Knight2 Observer";
  for (const Board& b : {Board{"reference", 800, 600}, Board{"L7T9", 640, 400}}) {
    SCOPED_TRACE(b.card);
    const std::string script = "wait mouse to 10 10\n+200ms mouse to 83 " + std::to_string(b.h - 6) +
                               "\n+1s capture over\n+100ms mouse to " + std::to_string(b.w / 2) + " " +
                               std::to_string(b.h / 2) + "\n+1s capture away\n+1s capture below\n+100ms key esc\nlimit 60s\n";
    DemoMachine dm(b.card);
    std::map<std::string, pc::Frame> named;
    std::array<int32_t, 2> below{-1, -1};
    bool sent = false;
    const pc::RunResult r = dm.run(tolvar_main, {}, script, [&](pc::Machine& m) {
      m.display().on_present([&m, &sent, &below, &b](uint64_t) {
        if (!sent && m.capture().named().count("away")) {
          sent = true;
          m.mouse_hw().to_picture(83, b.h, true);
        }
        if (below[0] < 0 && m.capture().named().count("below"))
          below = {demos::skeleton().previousX, demos::skeleton().previousY};
      });
    }, [&](pc::Machine& m) { named = m.capture().named(); });
    ASSERT_EQ(r.exit_code, 0);
    ASSERT_TRUE(named.count("over") && named.count("away") && named.count("below"));
    ASSERT_EQ(named.at("over").height, b.h);
    EXPECT_NE(demos::testing::text_row_differences(named.at("over"), b.h - 8, status).find("cell 10 (i)"),
              std::string::npos)
        << "no pointer drawn over the status line";
    EXPECT_EQ(demos::testing::text_row_differences(named.at("away"), b.h - 8, status), "");
    EXPECT_EQ(below, (std::array<int32_t, 2>{83, b.h}));
    EXPECT_EQ(demos::testing::text_row_differences(named.at("below"), b.h - 8, status), "");
  }
}

}  // namespace tolvar_mouse_test
}  // namespace tolvar
