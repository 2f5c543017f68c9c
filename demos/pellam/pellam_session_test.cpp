// Scripted sessions of the whole program: a first run without clicks tells where a target reaches the top
// of its flight and where the tray lies on the screen; the second run clicks on empty space, on that target
// and on the tray. The captures show the three cursors cell for cell at their hot spots and the counters on
// the status line; the hit bursts the target into 20 bits. Also: the run from the profile with an argument,
// a data set without a target file, and a bit that cannot be copied.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "demos/common/testing/demo_machine.h"
#include "demos/common/testing/profile_run.h"
#include "demos/pellam/pellam.h"
#include "platform/core/png.h"
#include "platform/dos/capture.h"

namespace pellam {
namespace pellam_session_test {

using demos::testing::DemoMachine;

struct Seen {
  struct Target {
    int slot;
    double x, y, vy;  // the screen centre and the upward motion
    bool picked;      // a pick at the centre finds the target
  };
  // Per pass: the present count and the targets in flight; the cursor the pass set.
  std::vector<std::pair<uint64_t, std::vector<Target>>> passes;
  std::vector<int> cursors;
  std::array<int32_t, 2> mouse{};
  std::map<std::string, std::array<int32_t, 2>> mouseAt;
  std::array<double, 2> tray{};
  std::map<std::string, int> thrownAt;  // the targets thrown when each capture was taken
  int hitPasses = 0, bitsPerHit = 0;
  std::array<float, 3> cameraAtStart{}, cameraAtEnd{};
};
Seen g_seen;

int activeBits() {
  return int(std::count_if(game().bits.begin(), game().bits.end(), [](const MovingObject& b) { return b.count != 0; }));
}

std::array<double, 2> screenCentre(OvClump* c) {
  int32_t x = 0, y = 0, w = 0, h = 0;
  OvGetClumpScreenRect(c, demos::skeleton().camera, &x, &y, &w, &h);
  return {x + w / 2.0, y + h / 2.0};
}

int observedPellam(int argc, char** argv) {
  demos::reset_skeleton();
  reset_game();
  // Passes are numbered by the pictures shown, as the script's `frame N` counts them.
  pc::Machine::current().capture().track();
  if (!demos::demo_start(argc > 0 ? argv[0] : "", pellam_setup())) return -1;
  demos::DemoHandlers h = pellam_handlers();
  h.beforeEvents = [before = h.beforeEvents](int32_t x, int32_t y) {
    const int hits = game().hits, bits = activeBits();
    g_seen.mouse = {x, y};
    before(x, y);
    if (game().hits != hits) {
      ++g_seen.hitPasses;
      g_seen.bitsPerHit = activeBits() - bits;
    }
  };
  h.frame = [frame = h.frame] {
    pc::Machine& m = pc::Machine::current();
    for (const auto& [name, picture] : m.capture().named())
      if (!g_seen.thrownAt.count(name)) {
        g_seen.thrownAt[name] = game().thrown;
        g_seen.mouseAt[name] = g_seen.mouse;
      }
    if (g_seen.passes.empty()) {
      g_seen.tray = screenCentre(game().tray);
      OvGetCameraLookAt(demos::skeleton().camera, g_seen.cameraAtStart.data());
    }
    frame();
    std::vector<Seen::Target> flying;
    for (size_t k = 0; k < game().targets.size(); ++k) {
      const MovingObject& r = game().targets[k];
      if (!r.count) continue;
      const auto c = screenCentre(r.clump);
      OvPickResult found{};
      OvPickScene(demos::skeleton().scene, int32_t(std::lround(c[0])), int32_t(std::lround(c[1])),
                  demos::skeleton().camera, &found);
      flying.push_back({int(k), c[0], c[1], r.motion[1], found.kind == 1 && found.clump == r.clump});
    }
    g_seen.passes.push_back({m.capture().pictures(), flying});
    g_seen.cursors.push_back(game().cursor);
    OvGetCameraLookAt(demos::skeleton().camera, g_seen.cameraAtEnd.data());
  };
  return demos::run_demo(h);
}

struct Capture {
  std::string name;
  int cursor;  // kNoCursor: not checked
  int32_t x, y;
  int hits, shots;
  std::string status;
};

struct Plan {
  std::string script;
  std::vector<Capture> captures;
};

// How much of the session: the empty click; then the pointer on the target; then everything.
enum Stage { kEmptyClick, kOnTarget, kWhole };

// Clicks on empty space at (100, 100); the pointer goes to the target at (tx, ty) at present `moveAt`, the
// FIRE cursor is captured at `fireAt`, the click comes at present p; then a click on the tray.
Plan plan(Stage stage, int32_t tx = 0, int32_t ty = 0, uint64_t moveAt = 0, uint64_t fireAt = 0, uint64_t p = 0,
          int32_t trayX = 0, int32_t trayY = 0) {
  Plan s;
  int32_t x = 0, y = 0;
  int hits = 0, shots = 0;
  std::string status;
  auto at = [&](uint64_t frame, const std::string& action) {
    s.script += "frame " + std::to_string(frame) + " " + action + "\n";
  };
  // The driver counts two mickeys a pixel across and one down.
  auto to = [&](uint64_t frame, int32_t nx, int32_t ny) {
    at(frame, "mouse move " + std::to_string(2 * (nx - x)) + " " + std::to_string(ny - y));
    x = nx, y = ny;
  };
  auto capture = [&](uint64_t frame, const std::string& name, int cursor) {
    at(frame, "capture " + name);
    s.captures.push_back({name, cursor, x, y, hits, shots, status});
  };
  s.script = "wait mouse move -3000 -3000\n";
  to(200, 100, 100);
  capture(206, "ring", kRing);
  at(208, "mouse press L");
  at(210, "mouse release L");
  ++shots;
  capture(214, "shot", kRing);
  if (stage != kEmptyClick) to(moveAt, tx, ty);
  if (stage != kWhole) {
    at(stage == kEmptyClick ? 1200 : moveAt + 60, "key esc");
    s.script += "limit 120s\n";
    return s;
  }
  capture(fireAt, "fire", kFire);
  at(p, "mouse press L");
  at(p + 2, "mouse release L");
  ++shots, ++hits;
  capture(p + 10, "hit", kNoCursor);
  to(p + 20, trayX, trayY);
  capture(p + 26, "arrow", kArrow);
  at(p + 28, "mouse press L");
  status = "Pan and Tilt Camera";
  to(p + 32, trayX + 10, trayY);
  capture(p + 36, "tilt", kNoCursor);
  at(p + 38, "mouse release L");
  status = "";
  capture(p + 44, "after", kNoCursor);
  at(p + 50, "key esc");
  s.script += "limit 120s\n";
  return s;
}

std::string line(const pc::Frame& f, int32_t y) {
  std::string t = demos::testing::read_text(f, 0, y, 40);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

// The counters as the status line shows them: labels at 0, 104, 192, counts at 72, 144, 240.
std::string counters(int thrown, int hits, int shots) {
  std::string s(40, ' ');
  auto put = [&](int32_t x, const std::string& text) { s.replace(size_t(x / 8), text.size(), text); };
  put(0, "Targets:");
  put(72, std::to_string(thrown));
  put(104, "Hits:");
  put(144, std::to_string(hits));
  put(192, "Shots:");
  put(240, std::to_string(shots));
  while (s.back() == ' ') s.pop_back();
  return s;
}

class PellamSession : public ::testing::TestWithParam<std::string> {};

TEST_P(PellamSession, ClicksOnATargetOnEmptySpaceAndOnTheTrayCountAndShowTheirCursors) {
  const std::string card = GetParam();
  const int32_t w = card == "L7T9" ? 640 : 800, h = card == "L7T9" ? 400 : 600;
  // A run without clicks: a target at the top of its flight, clear of the others and of the tray.
  g_seen = Seen{};
  {
    DemoMachine m(card);
    m.config.argv0("C:\\KVXDEMO\\PELLAM.EXE");
    // The same session up to the target: drawing the counters takes time, which moves the presents.
    ASSERT_EQ(m.run(observedPellam, {}, plan(kEmptyClick).script).exit_code, 0);
  }
  const std::array<double, 2> tray = g_seen.tray;
  const Seen first = g_seen;
  const Seen::Target* aim = nullptr;
  uint64_t present = 0;
  for (size_t k = 1; k < first.passes.size() && !aim; ++k)
    for (const Seen::Target& t : first.passes[k].second) {
      const auto& before = first.passes[k - 1].second;
      const bool apex = std::any_of(before.begin(), before.end(), [&](const Seen::Target& b) {
        return b.slot == t.slot && b.vy > 0 && t.vy <= 0;
      });
      const bool clear = std::all_of(first.passes[k].second.begin(), first.passes[k].second.end(), [&](const Seen::Target& o) {
        return o.slot == t.slot || std::hypot(o.x - t.x, o.y - t.y) > 60;
      });
      // The pick finds it at about the same place for eight passes before and three after.
      bool steady = k >= 8 && k + 3 < first.passes.size();
      for (size_t j = k - 8; steady && j <= k + 3; ++j) {
        const auto& near = first.passes[j].second;
        steady = std::any_of(near.begin(), near.end(), [&](const Seen::Target& o) {
          return o.slot == t.slot && o.picked && std::hypot(o.x - t.x, o.y - t.y) < 6;
        });
      }
      if (apex && clear && steady && first.passes[k].first > 300 && std::abs(t.y - tray[1]) > 30 && t.y > 20 &&
          std::hypot(t.x - 100, t.y - 100) > 80) {
        aim = &t;
        present = first.passes[k].first;
        break;
      }
    }
  ASSERT_NE(aim, nullptr) << "no target reached the top of its flight in the open";
  const int32_t tx = int32_t(std::lround(aim->x)), ty = int32_t(std::lround(aim->y));
  const int32_t trayX = int32_t(std::lround(tray[0])), trayY = int32_t(std::lround(tray[1]));
  // The pointer on it from 30 presents before: when does the cursor turn to FIRE and stay so for a while?
  uint64_t fire = 0, press = 0;
  {
    g_seen = Seen{};
    DemoMachine m(card);
    m.config.argv0("C:\\KVXDEMO\\PELLAM.EXE");
    ASSERT_EQ(m.run(observedPellam, {}, plan(kOnTarget, tx, ty, present - 30).script).exit_code, 0);
    // The shape changes in the pass that picks the target, the cursor's place in the next pass's read.
    for (size_t k = 0; k + 12 < g_seen.cursors.size() && !fire; ++k)
      if (g_seen.passes[k].first > present - 30 &&
          std::all_of(g_seen.cursors.begin() + long(k), g_seen.cursors.begin() + long(k) + 12, [](int c) { return c == kFire; })) {
        fire = g_seen.passes[k + 3].first;
        press = g_seen.passes[k + 6].first;
      }
  }
  ASSERT_NE(fire, 0u) << "the pointer never stayed on the target";
  const Plan p = plan(kWhole, tx, ty, present - 30, fire, press, trayX, trayY);

  g_seen = Seen{};
  DemoMachine m(card);
  m.config.argv0("C:\\KVXDEMO\\PELLAM.EXE");
  m.config.set("capture.frames", "script");
  std::map<std::string, pc::Frame> captures;
  const pc::RunResult r = m.run(observedPellam, {}, p.script, {},
                                [&](pc::Machine& machine) { captures = machine.capture().named(); });
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
  // One hit, and it burst the target into 20 bits.
  EXPECT_EQ(g_seen.hitPasses, 1);
  EXPECT_EQ(g_seen.bitsPerHit, 20);
  // The tray click turned the camera.
  EXPECT_LT(std::abs(g_seen.cameraAtEnd[0]) + std::abs(g_seen.cameraAtEnd[1]), 2.0f);
  EXPECT_GT(std::abs(g_seen.cameraAtEnd[0] - g_seen.cameraAtStart[0]), 0.05f);

  for (const Capture& c : p.captures) {
    ASSERT_TRUE(captures.count(c.name)) << c.name;
    const pc::Frame& f = captures.at(c.name);
    ASSERT_EQ(f.width, w);
    EXPECT_EQ(line(f, h - 24), "Pellam (Floating Point)") << c.name;
    EXPECT_EQ(line(f, h - 16), counters(g_seen.thrownAt.at(c.name), c.hits, c.shots)) << c.name;
    EXPECT_EQ(line(f, h - 8), c.status) << c.name;
    if (c.cursor == kNoCursor) continue;
    // The cursor's cells: 'a' black, 'b' white, from the pointer less the hot spot.
    const CursorPicture& picture = kCursors[size_t(c.cursor)];
    const std::string cells = cursor_cells(picture);
    int wrong = 0;
    for (int j = 0; j < picture.height; ++j)
      for (int i = 0; i < picture.width; ++i) {
        const char cell = cells[size_t(j * picture.width + i)];
        if (cell == ' ') continue;
        const uint32_t want = cell == 'a' ? 0x000000 : 0xFFFFFF;
        wrong += f.pixel(c.x - picture.hotX + i, c.y - picture.hotY + j) != want;
      }
    EXPECT_EQ(wrong, 0) << c.name << " at " << c.x << "," << c.y << " pointer " << g_seen.mouseAt[c.name][0] << "," << g_seen.mouseAt[c.name][1];
    if (wrong) {
      std::filesystem::create_directories("pellam_session_output");
      pc::write_png("pellam_session_output/" + card + "-" + c.name + ".png", f);
    }
  }
  EXPECT_GT(g_seen.thrownAt.at("after"), 2);
}

INSTANTIATE_TEST_SUITE_P(Boards, PellamSession, ::testing::Values("reference", "L7T9"));

TEST(PellamProfile, WithAnArgumentItWarnsAndRunsTwiceAlikeSilentlyWritingOnlyBelowItsDriveC) {
  const std::string script = "wait mouse move -3000 -3000\n+200ms mouse move 800 300\n@4s capture a\n"
                             "+100ms mouse click L\n@6s capture b\n+100ms key esc\nlimit 60s\n";
  pc::testing::TestFolder work;
  const auto dataBefore = demos::testing::file_tree(demos::testing::demos_data());
  auto first = demos::testing::run_from_profile("pellam", {"x"}, script, "reference", work.path(), "run-1");
  const auto second = demos::testing::run_from_profile("pellam", {"x"}, script, "reference", work.path(), "run-2");
  ASSERT_EQ(first.exitCode, 0) << first.err;
  EXPECT_TRUE(first.captures == second.captures) << "two stepped runs differ";
  for (const char* name : {"a.png", "b.png", "audio.wav", "console.txt"}) EXPECT_TRUE(first.captures.count(name)) << name;
  EXPECT_NE(first.captures["console.txt"].find("Warning: This program takes no arguments"), std::string::npos);
  EXPECT_TRUE(demos::testing::silent_capture(first.captures["audio.wav"]));
  for (const auto& [path, bytes] : first.written) EXPECT_TRUE(path.starts_with("kvx-suite/run/pellam/")) << path;
  EXPECT_TRUE(demos::testing::file_tree(demos::testing::demos_data()) == dataBefore);
}

// ---- Broken data and failures ---------------------------------------------------------------------------

std::array<float, 3> g_extent{};
std::array<int32_t, 3> g_vertices{};

int extentProbe(int argc, char** argv) {
  demos::reset_skeleton();
  reset_game();
  if (!demos::demo_start(argc > 0 ? argv[0] : "", pellam_setup()) || setup_objects()) return 1;
  for (size_t k : {size_t(0), size_t(1), size_t(6)}) {
    OvVector lo{}, hi{};
    OvGetClumpBBox(game().config.models[k], &lo, &hi);
    g_extent[k == 0 ? 0 : k == 1 ? 1 : 2] = hi.y - lo.y;
    g_vertices[k == 0 ? 0 : k == 1 ? 1 : 2] = OvGetClumpNumVertices(game().config.models[k]);
  }
  demos::demo_shutdown(destroy_objects);
  return 0;
}

TEST(PellamData, WithoutTheBananaFileADefaultSphereTakesItsPlacesAndTheGameRuns) {
  pc::testing::TestFolder out;
  pc::testing::HostRunOptions o;
  o.args = {"--fixture", "missing:demos/banana.ovx", "--base", (demos::testing::build_dir() / "data").string(), "--out", out.str()};
  o.timeout_s = 120;
  const pc::testing::HostRun made = pc::testing::run_host((demos::testing::build_dir() / "bin/datagen").string(), o);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  ASSERT_FALSE(std::filesystem::exists(out.path() / "demos/banana.ovx"));
  DemoMachine m("reference", out.path() / "demos");
  m.config.argv0("C:\\KVXDEMO\\PELLAM.EXE");
  ASSERT_EQ(m.run(extentProbe, {}, "").exit_code, 0);
  // Both banana places hold the sphere of radius 0.05; the ball, scaled by 0.05, is five times larger.
  EXPECT_NEAR(g_extent[0], 0.1, 0.005);
  EXPECT_NEAR(g_extent[2], 0.1, 0.005);
  EXPECT_EQ(g_vertices[0], g_vertices[2]);
  EXPECT_NEAR(g_extent[1], 0.5, 0.02);
  const pc::RunResult r = m.run(pellam_main, {}, "@8s mouse click L\n+1s key esc\nlimit 60s\n");
  EXPECT_EQ(r.exit_code, 0) << r.diagnostic;
  EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
}

TEST(PellamFailures, ABitThatCannotBeCopiedEndsTheProgramWith255AndLeavesNothing) {
  DemoMachine m;
  m.config.argv0("C:\\KVXDEMO\\PELLAM.EXE");
  // Once forty bits are made, the heap refuses.
  const pc::RunResult r = m.run(pellam_main, {}, "limit 60s\n", [](pc::Machine& machine) {
    machine.faults().heap.fail_if([](uint32_t) { return game().bits[39].clump != nullptr; });
  });
  EXPECT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.console.find("Unable to duplicate bit clump.\n"), std::string::npos) << r.console;
  EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
}

}  // namespace pellam_session_test
}  // namespace pellam
