// The fighting game left running for a long time (SOAK_SECONDS virtual seconds, 60 unless set; 600 for
// the ten-minute runs of the sanitizer build): the attract pages with sound, over and over; and practice
// matches of a against a back to back with the player's keys drawn from a seeded generator. Each ends on the quit
// picture with exit 0, nothing left behind but the sound library's DOS blocks, and the heap as it was
// after the second match.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "demos/common/testing/demo_machine.h"
#include "dravik/program.h"
#include "dravik/testing/program_run.h"
#include "testing/soak.h"

namespace dravik {
namespace program_soak_test {

using demos::testing::soak_seconds;

using testing::left_behind;

using testing::Typist;
using Soak = testing::ProgramTest;

TEST_F(Soak, AttractPagesWithSoundOverAndOver) {
  const int seconds = soak_seconds();
  Typist typist;
  int passes = 0;
  FrontEndScreen last = FrontEndScreen::kStart;
  bool ending = false;
  suite_testing::HostMemoryWatch host_memory(seconds);
  on_picture = [&](pc::Machine& m) {
    typist.m = &m;
    const FrontEndScreen now = front_end.screen;
    if (now == FrontEndScreen::kAttract && last != now) ++passes;
    // The first round has read every page's picture and voice; the host's memory holds from there on.
    if (now == FrontEndScreen::kAttract && last != now && passes == 2) host_memory.baseline_now();
    const bool entered = now != last;
    last = now;
    if (typist.seconds() >= seconds) ending = true;
    // The menu sends the pages round again; at the end the first page gives the quit picture and 'n'.
    if (now == FrontEndScreen::kMenu && entered) typist.tap("esc");
    if (ending && now == FrontEndScreen::kAttract && typist.idle()) typist.tap("esc");
    if (now == FrontEndScreen::kQuit && entered) typist.tap("n");
  };
  const pc::RunResult r = play(program_config(testing::questions(true) + "limit " + std::to_string(seconds + 300) + "s\n")
                                   .set("capture.audio", "off"));
  EXPECT_LE(host_memory.growth(), suite_testing::kSoakHostMemoryGrowth) << "host memory in use grew over the run";
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_GE(r.virtual_us, uint64_t(seconds) * 1000000);
  EXPECT_EQ(left_behind(r.leaks), "");
  EXPECT_GE(passes, 1 + seconds / 60);
}

TEST_F(Soak, PracticeMatchesBackToBackWithSeededKeys) {
  const int seconds = soak_seconds();
  Typist typist;
  std::mt19937 random(20261213);
  const std::vector<std::string> fight_keys = {"j", "m", "i", "l", "o", "u", "k", "i", "u", "u", "0", "7"};
  // The heap's live blocks back on the menu after each match: the fewest over the pictures of its second
  // half-second. The match's last flip is shown at the next retrace, which may come while the menu is still
  // reading its backdrop, so the first picture's count depends on timing; once settled the menu only draws
  // frames, and the least count over a run of them is what the game keeps alive.
  std::vector<size_t> heap_after;
  bool sampling = false;
  FrontEndScreen last = FrontEndScreen::kStart;
  double match_started = 0, menu_entered = 0;
  int menu_step = 0, matches = 0;
  suite_testing::HostMemoryWatch host_memory(seconds);
  on_picture = [&](pc::Machine& m) {
    typist.m = &m;
    const FrontEndScreen now = front_end.screen;
    if (now != last) menu_step = 0;
    if (now == FrontEndScreen::kMatch && last != now) {
      match_started = typist.seconds();
      // The first match and the menu after it have loaded all that the matches use.
      if (++matches == 2) host_memory.baseline_now();
    }
    if (now == FrontEndScreen::kMenu && last != now) {
      menu_entered = typist.seconds();
      sampling = last == FrontEndScreen::kMatch;
      if (sampling) heap_after.push_back(SIZE_MAX);
    }
    last = now;
    const bool ending = typist.seconds() >= seconds;
    switch (now) {
      case FrontEndScreen::kMenu: {
        const double on_menu = typist.seconds() - menu_entered;
        if (on_menu < 1) {
          if (sampling && on_menu >= 0.5)
            heap_after.back() = std::min(heap_after.back(), m.heap().live_blocks());
          break;
        }
        // Practice is the third item; at the end Esc.
        if (menu_step == 0) typist.tap(ending ? "esc" : "tab");
        if (menu_step == 0 && !ending) {
          typist.tap("tab");
          typist.tap("enter");
        }
        menu_step = 1;
        break;
      }
      case FrontEndScreen::kSelection:
        // a against a every time: the loaded moves and effects, and so the heap, are those of one letter.
        if (typist.idle()) typist.tap("enter");
        break;
      case FrontEndScreen::kMatch:
        // Some twenty seconds of keys, then Esc; a match may also end by itself.
        if (!typist.idle()) break;
        if (typist.seconds() - match_started > 20 + double(random() % 10))
          typist.tap("esc");
        else if (random() % 3 == 0)
          typist.tap(fight_keys[random() % fight_keys.size()]);
        break;
      case FrontEndScreen::kAttract:
        if (typist.idle()) typist.tap("esc");
        break;
      case FrontEndScreen::kQuit:
        if (menu_step == 0) typist.tap("n");
        menu_step = 1;
        break;
      default:
        break;
    }
  };
  const pc::RunResult r = play(program_config(testing::to_menu(true) + "limit " + std::to_string(seconds + 300) + "s\n")
                                   .set("capture.audio", "off"));
  EXPECT_LE(host_memory.growth(), suite_testing::kSoakHostMemoryGrowth) << "host memory in use grew over the run";
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(left_behind(r.leaks), "");
  ASSERT_GE(heap_after.size(), 3u) << "matches played";
  ASSERT_NE(heap_after[1], SIZE_MAX) << "no settled menu picture after the second match";
  EXPECT_EQ(heap_after.back(), heap_after[1]) << "the heap after the last match as after the second";
}

}  // namespace program_soak_test
}  // namespace dravik
