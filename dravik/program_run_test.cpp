// The whole program on the installed game, headless and scripted: the console questions with a key
// assignment, the splash, the menu, the selection, a practice match fought to its end and the quit
// picture; the same session from the program's run profile, as `./suite run dravik` starts it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "dravik/program.h"
#include "dravik/testing/program_run.h"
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

TEST_F(ProgramRun, PracticeMatchFromTheConsoleToTheQuitPicture) {
  FightSeen seen;
  on_picture = [&](pc::Machine& m) {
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
  // The menu and the selection carry their pointers over the picture.
  EXPECT_GT(testing::share_of_picture(pictures["menu"], testing::bmp_picture(bmp / "menu.bmp")), 0.97);
  EXPECT_GT(testing::share_of_picture(pictures["selection"], testing::bmp_picture(bmp / "selectc.bmp")), 0.97);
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
