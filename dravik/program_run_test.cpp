// The whole program on the installed game, headless and scripted: the console questions with a key
// assignment, the splash, the menu, the selection, a practice match fought to its end and the quit
// picture; the same session from the program's run profile, as `./suite run dravik` starts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "dravik/program.h"
#include "dravik/testing/program_run.h"
#include "orvane/clump_ops.h"
#include "orvane/geometry.h"
#include "platform/dos/cp437.h"
#include "testing/source_dir.h"

namespace dravik {
namespace program_run_test {

using ProgramRun = testing::ProgramTest;

// The session: standard keys typed in by hand, no joystick, no sound; practice a against a; the player
// walks at the partner and strikes until the match is over; Esc on the menu starts the attract pages, Esc
// on the first page shows the quit picture, 'n' there ends the program.
std::string practice_script() {
  std::string s = "wait key n\n";
  for (const char* keys : {"jmilouk", "axwdeqs"}) {
    for (const char* k = keys; *k; ++k) s += std::string("wait key ") + *k + "\n";
    s += "wait key y\n";
  }
  s += "wait key n\nwait key n\n+3s capture splash\n+200ms key space\n+1s capture menu\n";
  s += "key tab\n+200ms key tab\n+200ms key enter\n+1s capture selection\n";
  s += "key enter\n+500ms key enter\n";
  for (int i = 0; i < 40; ++i) s += "+500ms key i\n+500ms key u\n";
  s += "+3s key esc\n+2s key esc\n+1s capture quit\n+200ms key n\n";
  return s;
}

std::string golden(const std::string& name) {
  const std::vector<uint8_t> b = testing::host_bytes(suite_testing::source_dir() / "dravik" / "testdata" / name);
  return {b.begin(), b.end()};
}

// What the fight showed at the moments the session is checked at. A picture is taken at the present after
// the one whose frame changed the state: the card shows a frame from the flip after its present.
struct FightSeen {
  int blow_frames = 0;
  std::array<int32_t, 2> points_at_star{}, points_at_victory{};
  std::map<std::string, bool> pending;
  std::array<OvVector, 4> star_places{};
};

// The plainly red pixels of a frame (red above 150, green and blue below 90).
bool red_at(const pc::Frame& f, int x, int y) {
  if (x < 0 || y < 0 || x >= f.width || y >= f.height) return false;
  const uint8_t* p = &f.rgb[(size_t(y) * size_t(f.width) + size_t(x)) * 3];
  return p[0] > 150 && p[1] < 90 && p[2] < 90;
}

// A model's vertices in its own space, from every clump of its hierarchy, and how many clumps it has.
struct ModelPoints {
  std::vector<OvVector> points;
  int clumps = 0;
};
ModelPoints points_of(OvClump* model) {
  ModelPoints out;
  OvForAllClumpsInHierarchyPointer(
      model,
      [](OvClump* c, void* to) {
        auto& o = *static_cast<ModelPoints*>(to);
        ++o.clumps;
        for (int32_t i = 1; i <= OvGetClumpNumVertices(c); ++i) {
          const OvVertex* v = OvVertexAt(c->vertices, i);
          o.points.push_back({v->x, v->y, v->z});
        }
        return c;
      },
      &out);
  return out;
}

// The pixels a pointer may cover: its model scaled by (sx, sy, sz) and moved by (tx, ty, 0), seen by the
// front end's camera at (0, 0, 3) looking down -z through a view window 1.0 wide and 0.75 high on the
// 640 x 400 screen, where (x, y, z) shows at (320 + 320 x / (3 - z), 200 - 200 y / (0.75 (3 - z))); two
// pixels wider all round for the rasteriser's edges. [x0, x1) x [y0, y1).
struct Box {
  int x0 = 640, y0 = 400, x1 = 0, y1 = 0;
  bool holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};
Box screen_box(const ModelPoints& model, double sx, double sy, double sz, double tx, double ty) {
  Box b;
  for (const OvVector& v : model.points) {
    const double x = v.x * sx + tx, y = v.y * sy + ty, d = 3 - v.z * sz;
    const double px = 320 + 320 * x / d, py = 200 - 200 * y / (0.75 * d);
    b.x0 = std::min(b.x0, int(std::floor(px)) - 2), b.x1 = std::max(b.x1, int(std::ceil(px)) + 3);
    b.y0 = std::min(b.y0, int(std::floor(py)) - 2), b.y1 = std::max(b.y1, int(std::ceil(py)) + 3);
  }
  return b;
}

// The picture exactly (through the card's 5 bits a channel, as share_of_picture takes it), but inside the
// pointer's box, where the pointer covers at least a quarter of it.
void expect_picture_with_pointer(const pc::Frame& shown, const pc::Frame& picture, const Box& box) {
  ASSERT_EQ(shown.width, picture.width);
  ASSERT_EQ(shown.height, picture.height);
  ASSERT_LT(box.x0, box.x1);
  size_t wrong_outside = 0, covered = 0;
  for (int y = 0; y < shown.height; ++y)
    for (int x = 0; x < shown.width; ++x) {
      bool same = true;
      for (int shift : {0, 8, 16})
        same = same && std::abs(int(shown.pixel(x, y) >> shift & 255) - int(picture.pixel(x, y) >> shift & 255)) <= 8;
      if (box.holds(x, y)) {
        covered += !same;
      } else {
        wrong_outside += !same;
      }
    }
  EXPECT_EQ(wrong_outside, 0u) << "outside the pointer's box " << box.x0 << ".." << box.x1 << " x " << box.y0 << ".."
                               << box.y1;
  EXPECT_GE(covered * 4, size_t(box.x1 - box.x0) * size_t(box.y1 - box.y0)) << "the pointer in its box";
}

TEST_F(ProgramRun, PracticeMatchFromTheConsoleToTheQuitPicture) {
  FightSeen seen;
  ModelPoints menu_pointer, selection_pointer;
  on_picture = [&](pc::Machine& m) {
    if (renderer.menu_pointer && !menu_pointer.clumps) menu_pointer = points_of(renderer.menu_pointer);
    if (renderer.selection_pointer && !selection_pointer.clumps) selection_pointer = points_of(renderer.selection_pointer);
    // The partner stands still here, so that the scripted player wins the match in its time.
    if (match.computer.partner) match.computer.partner = nullptr;
    for (auto& [name, waiting] : seen.pending)
      if (waiting) {
        m.capture().capture(name);
        waiting = false;
      }
    if (!fight.a.model) return;
    if (fight.b.state == kHit && !seen.blow_frames++) seen.pending["blow"] = true;
    if (fight.points[0] == 1 && seen.points_at_star[0] == 0) {
      seen.points_at_star = fight.points;
      seen.pending["star"] = true;
      for (size_t i = 0; i < match.stars.size(); ++i)
        if (match.stars[i]) OvGetClumpOrigin(match.stars[i], &seen.star_places[i]);
    }
    if (fight.a.state == kVictory && fight.points[0] == 2 && seen.points_at_victory[0] == 0) {
      seen.points_at_victory = fight.points;
      seen.pending["victory"] = true;
    }
  };
  const pc::RunResult r = play(practice_script());
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.console, golden("practice_console.txt"));

  const std::filesystem::path bmp = cd / "bmp";
  ASSERT_EQ(pictures.count("splash"), 1u);
  EXPECT_EQ(testing::share_of_picture(pictures["splash"], testing::bmp_picture(bmp / "kvx.bmp")), 1.0);
  // The menu and the selection carry their pointers over the picture: the menu's as modelled, moved to
  // (-2.0, 1.8, 0) before item 0; the selection's at index 0 of the top row, (-1.2, 2.0, 0), squashed to
  // half its size and flat. Each pointer is one clump, so its vertices are where its matrix puts them.
  ASSERT_EQ(menu_pointer.clumps, 1);
  ASSERT_EQ(selection_pointer.clumps, 1);
  expect_picture_with_pointer(pictures["menu"], testing::bmp_picture(bmp / "menu.bmp"),
                              screen_box(menu_pointer, 1, 1, 1, -2.0, 1.8));
  expect_picture_with_pointer(pictures["selection"], testing::bmp_picture(bmp / "selectc.bmp"),
                              screen_box(selection_pointer, 0.5, 0.5, 0, -1.2, 2.0));
  EXPECT_GT(testing::hue_pixels(pictures["selection"], testing::kGreen, 0, 0, 640, 200), 50u) << "the green pointer";
  EXPECT_EQ(testing::share_of_picture(pictures["quit"], testing::bmp_picture(bmp / "quit.bmp")), 1.0);

  // The blow landed on the partner; the stars at the top right are player one's, the outer one first.
  EXPECT_GT(seen.blow_frames, 0);
  ASSERT_EQ(pictures.count("star"), 1u) << "player one never scored";
  const pc::Frame& star = pictures["star"];
  EXPECT_EQ(seen.points_at_star, (std::array<int32_t, 2>{1, 0}));
  EXPECT_GT(testing::hue_pixels(star, testing::kRed, 600, 0, 640, 40), 10u) << "the outer star is red";
  EXPECT_EQ(testing::hue_pixels(star, testing::kRed, 560, 0, 600, 40), 0u) << "the inner star is not yet";
  EXPECT_EQ(testing::hue_pixels(star, testing::kBlue, 0, 0, 640, 40), 0u) << "player two has no point";
  ASSERT_EQ(pictures.count("victory"), 1u);
  EXPECT_EQ(seen.points_at_victory, (std::array<int32_t, 2>{2, 0}));
  EXPECT_GT(testing::hue_pixels(pictures["victory"], testing::kRed, 560, 0, 600, 40), 10u) << "both stars red";
  EXPECT_GT(testing::hue_pixels(pictures["victory"], testing::kRed, 600, 0, 640, 40), 10u);

  // The four stars stand at x -0.37, -0.33, 0.33 and 0.37, 0.27 up, on the plane z = 0.
  std::vector<float> xs;
  for (const OvVector& v : seen.star_places) {
    xs.push_back(v.x);
    EXPECT_NEAR(v.y, 0.27, 1e-6);
    EXPECT_NEAR(v.z, 0.0, 1e-6);
  }
  std::sort(xs.begin(), xs.end());
  const double places[] = {-0.37, -0.33, 0.33, 0.37};
  for (size_t i = 0; i < xs.size(); ++i) EXPECT_NEAR(xs[i], places[i], 1e-6) << "star " << i;
  // Seen from 0.4 in front of them through a view window 1.0 wide either side of 640 pixels, the first
  // star of player one is centred on x 320 + 0.37 / 0.4 x 320 = 616 and the second 0.04 / 0.4 x 320 = 32
  // pixels to its left at the same height, the same shape (the rasteriser may round a few edge pixels
  // differently).
  struct Red {
    double x = 0, y = 0;
    int n = 0;
  };
  auto red_of = [](const pc::Frame& f, int x0, int x1) {
    Red r;
    for (int y = 0; y < 80; ++y)
      for (int x = x0; x < x1; ++x)
        if (red_at(f, x, y)) r.x += x, r.y += y, ++r.n;
    if (r.n) r.x /= r.n, r.y /= r.n;
    return r;
  };
  const Red first = red_of(star, 600, 640), second = red_of(pictures["victory"], 540, 600);
  ASSERT_GT(first.n, 0);
  ASSERT_GT(second.n, 0);
  EXPECT_NEAR(first.x, 616, 2.0);
  EXPECT_NEAR(second.x, first.x - 32, 1.0);
  EXPECT_NEAR(second.y, first.y, 0.5);
  EXPECT_NEAR(second.n, first.n, first.n / 10);
  EXPECT_EQ(red_of(star, 480, 600).n, 0) << "nothing red left of the first star";
}

TEST_F(ProgramRun, SuiteRunPlaysTheSessionFromItsProfileAndWritesOnlyBelowItsRunFolder) {
  const testing::ProfiledRun p = testing::run_profiled(out.path() / "profile", practice_script() + "limit 900s\n");
  EXPECT_EQ(p.run.exit_code, 0) << p.run.err;
  ASSERT_EQ(p.captures.count("console.txt"), 1u);
  // The capture folder keeps the console as UTF-8.
  std::string utf8;
  for (char c : golden("practice_console.txt")) pc::append_cp437_utf8(utf8, uint8_t(c));
  EXPECT_EQ(p.captures.at("console.txt"), utf8);
  for (const char* name : {"menu.png", "selection.png", "quit.png"}) EXPECT_EQ(p.captures.count(name), 1u) << name;
  // Only the run folder of drive C: (its seeded copy and the seed's record beside it).
  ASSERT_FALSE(p.written.empty());
  for (const auto& [path, bytes] : p.written)
    EXPECT_TRUE(path.starts_with("kvx-suite/run/dravik/")) << path;
}

}  // namespace program_run_test
}  // namespace dravik
