// The front end driven as a player would: a key during the splash is the menu's first key, the menu's
// time-out shows the help picture, the computer's choice of fighter by what it has left, and the quit
// picture's 'y' giving back the two-player tables only.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "dravik/program.h"
#include "dravik/testing/program_run.h"

namespace dravik {
namespace front_end_test {

using FrontEnd = testing::ProgramTest;
using Table = std::array<int16_t, 4>;

// The screens in the order the front end showed them, each once per visit.
struct Screens {
  std::vector<FrontEndScreen> seen;
  void note() {
    if (seen.empty() || seen.back() != front_end.screen) seen.push_back(front_end.screen);
  }
};

TEST_F(FrontEnd, AKeyDuringTheSplashIsTheMenusFirstKey) {
  Screens screens;
  on_picture = [&](pc::Machine&) { screens.note(); };
  // Tab on the splash selects item 1, Enter chooses it: the two-player selection.
  const pc::RunResult r =
      play(testing::questions() + "+3s key tab\n+1s key enter\n+1s key esc\n+1s key esc\n+1s key esc\n+1s key n\n");
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(front_end.mode, 2);
  using S = FrontEndScreen;
  EXPECT_EQ(screens.seen, (std::vector<S>{S::kStart, S::kMenu, S::kSelection, S::kMenu, S::kAttract, S::kQuit}));
}

TEST_F(FrontEnd, FifteenSecondsOnTheMenuShowTheHelpPictureThenTheMenu) {
  std::vector<std::pair<FrontEndScreen, double>> visits;
  on_picture = [&](pc::Machine& m) {
    if (visits.empty() || visits.back().first != front_end.screen)
      visits.push_back({front_end.screen, double(m.clock().now()) / double(pc::kPitHz)});
  };
  const pc::RunResult r = play(testing::to_menu() + "+40s key esc\n+1s key esc\n+1s key n\n");
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  ASSERT_GE(visits.size(), 4u);
  EXPECT_EQ(visits[1].first, FrontEndScreen::kMenu);
  EXPECT_EQ(visits[2].first, FrontEndScreen::kHelp);
  EXPECT_EQ(visits[3].first, FrontEndScreen::kMenu);
  EXPECT_NEAR(visits[2].second - visits[1].second, 15.0, 0.2);
  EXPECT_NEAR(visits[3].second - visits[2].second, 15.0, 0.2);
}

// The menu pointer starts at (-2.0, 1.8) and each Tab takes it down 0.9, 0.9 and 1.3 to items 1, 2 and 3,
// then back up to item 0.
TEST_F(FrontEnd, TabWalksTheMenuPointerDownTheItemsAndBackToTheFirst) {
  std::vector<OvVector> places;
  on_picture = [&](pc::Machine&) {
    if (front_end.screen != FrontEndScreen::kMenu || !renderer.menu_pointer) return;
    OvVector v{};
    OvGetClumpOrigin(renderer.menu_pointer, &v);
    if (places.empty() || std::abs(places.back().y - v.y) > 1e-4f || std::abs(places.back().x - v.x) > 1e-4f)
      places.push_back(v);
  };
  std::string script = testing::to_menu() + "+1s key tab\n";
  for (int i = 0; i < 4; ++i) script += "+500ms key tab\n";
  script += "+500ms key esc\n+1s key esc\n+1s key n\n";
  const pc::RunResult r = play(script);
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  const float ys[] = {1.8f, 0.9f, 0.0f, -1.3f, 1.8f, 0.9f};
  ASSERT_EQ(places.size(), std::size(ys));
  for (size_t i = 0; i < places.size(); ++i) {
    EXPECT_NEAR(places[i].x, -2.0, 1e-5) << i;
    EXPECT_NEAR(places[i].y, ys[i], 1e-5) << i;
    EXPECT_NEAR(places[i].z, 0.0, 1e-5) << i;
  }
}

// The computer fields 'h' first, then 'b', 'a' and 's' as they are beaten; with none left the quit
// picture follows.
TEST_F(FrontEnd, TheComputerFieldsHThenBThenAThenS) {
  struct Row {
    Table left;
    char fielded;  // 0: none, the quit picture
  };
  for (const Row& row : {Row{{1, 1, 1, 1}, 'h'}, Row{{1, 1, 1, 0}, 'b'}, Row{{1, 1, 0, 0}, 'a'}, Row{{0, 1, 0, 0}, 's'},
                         Row{{0, 0, 0, 0}, 0}}) {
    SCOPED_TRACE(::testing::PrintToString(row.left));
    testing::Typist typist;
    char fielded = 0;
    bool quit_shown = false;
    FrontEndScreen last = FrontEndScreen::kStart;
    on_picture = [&](pc::Machine& m) {
      typist.m = &m;
      const FrontEndScreen now = front_end.screen;
      const bool entered = now != last;
      last = now;
      if (now == FrontEndScreen::kMenu && entered) {
        if (fielded || quit_shown) {
          typist.tap("esc");
        } else {
          front_end.one_player[1] = row.left;  // what the computer has left
          typist.tap("enter");
        }
      }
      if (now == FrontEndScreen::kSelection && entered && front_end.one_player_must_choose[0] && !fielded)
        typist.tap("enter");
      if (now == FrontEndScreen::kMatch && entered) {
        fielded = fight.b.letter;
        typist.tap("esc");
      }
      if (now == FrontEndScreen::kSelection && entered && fielded) typist.tap("esc");
      if (now == FrontEndScreen::kAttract && entered) typist.tap("esc");
      if (now == FrontEndScreen::kQuit && entered) {
        quit_shown = true;
        typist.tap("n");
      }
    };
    const pc::RunResult r = play(program_config(testing::to_menu() + "limit 300s\n"));
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(fielded, row.fielded);
  }
}

// 'y' on the quit picture: the two-player tables, choices and last winner as at the start, the campaign's
// as they were; the attract pages again.
TEST_F(FrontEnd, YesOnTheQuitPictureResetsTheTwoPlayerTablesOnly) {
  const Table beaten{0, 1, 0, 1};
  testing::Typist typist;
  int quits = 0;
  std::vector<FrontEndScreen> after_yes;
  FrontEndScreen last = FrontEndScreen::kStart;
  on_picture = [&](pc::Machine& m) {
    typist.m = &m;
    const FrontEndScreen now = front_end.screen;
    const bool entered = now != last;
    last = now;
    if (quits == 1 && entered) after_yes.push_back(now);
    if (now == FrontEndScreen::kMenu && entered) {
      front_end.two_player = {beaten, beaten};
      front_end.two_player_must_choose = {0, 1};
      front_end.one_player = {beaten, beaten};
      match.last_two_player_winner = 2;
      typist.tap("esc");
    }
    if (now == FrontEndScreen::kAttract && entered) typist.tap("esc");
    if (now == FrontEndScreen::kQuit && entered) typist.tap(quits++ == 0 ? "y" : "n");
  };
  const pc::RunResult r = play(program_config(testing::to_menu() + "limit 300s\n"));
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_FALSE(after_yes.empty());
  EXPECT_EQ(after_yes.front(), FrontEndScreen::kAttract);
  // The second quit picture followed the attract pages without the menu: nothing set the tables again.
  EXPECT_EQ(front_end.two_player, (std::array<Table, 2>{Table{1, 1, 1, 1}, Table{1, 1, 1, 1}}));
  EXPECT_EQ(front_end.two_player_must_choose, (std::array<int16_t, 2>{1, 1}));
  EXPECT_EQ(match.last_two_player_winner, 0);
  EXPECT_EQ(front_end.one_player, (std::array<Table, 2>{beaten, beaten}));
}

}  // namespace front_end_test
}  // namespace dravik
