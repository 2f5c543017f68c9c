// The program's start-up and its matches by parts: the memory test, the options, the key assignment, the
// data-path file found from the program's path, the match results when Esc ends a match, and what a match
// loads (seen in the Files log).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dravik/program.h"
#include "dravik/testing/program_run.h"

namespace dravik {
namespace program_test {

using Program = testing::ProgramTest;

int check_memory_main(int, char**) { return CheckMemory(kRequiredMemory); }

TEST_F(Program, CheckMemoryAtTheDpmiHostsLargestBlock) {
  struct Row {
    const char* free;
    int result;
    int16_t rich, slots;
    int32_t buffer;
  };
  for (const Row& row : {Row{"5588607", 0, 0, 3, 11264}, Row{"5588608", 1, 0, 3, 11264}, Row{"6999999", 1, 0, 3, 11264},
                         Row{"7000000", 1, 1, 7, 22528}}) {
    SCOPED_TRACE(row.free);
    ResetProgram();
    const pc::RunResult r = play(config().set("free_report", row.free), check_memory_main);
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(r.exit_code, row.result);
    const std::string found = std::string("Largest available block (in bytes): ") + row.free + "\n";
    EXPECT_EQ(r.console, found + (row.result ? "You have enough memory\n"
                                             : "You need more memory space for the game.\nTotally 8 MB is required.\n"));
    EXPECT_EQ(game.rich_memory, row.rich);
    EXPECT_EQ(game.effect_slots, row.slots);
    EXPECT_EQ(game.effect_buffer_size, row.buffer);
  }
}

TEST(ProgramOptions, ExactNumberAndTwoWordsInAnyCaseOthersIgnored) {
  struct Row {
    std::vector<std::string> args;
    int16_t simple, swapped, shown;
  };
  for (const Row& row : {Row{{}, 0, 0, 0}, Row{{"486"}, 1, 0, 0}, Row{{"486x", "4860", " 486"}, 0, 0, 0},
                         Row{{"MUTANT"}, 0, 1, 0}, Row{{"Meddling", "tourist"}, 0, 0, 1},
                         Row{{"mutants", "meddle"}, 0, 0, 0}, Row{{"mEdDlInG", "486", "mutant"}, 1, 1, 1}}) {
    ResetProgramState();
    std::vector<char*> argv{const_cast<char*>("C:\\DRAVIKO\\DRAVIKR.EXE")};
    for (const std::string& a : row.args) argv.push_back(const_cast<char*>(a.c_str()));
    ParseOptions(int(argv.size()), argv.data());
    EXPECT_EQ((std::array<int16_t, 3>{game.simple_platform, game.swapped_moves, game.frame_rate_shown}),
              (std::array<int16_t, 3>{row.simple, row.swapped, row.shown}))
        << ::testing::PrintToString(row.args);
  }
}

TEST(ProgramLetters, FighterLetterAndIndexMapBothWays) {
  const std::string letters = "asbh";
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(FighterLetter(i), letters[size_t(i)]);
    EXPECT_EQ(FighterIndex(letters[size_t(i)]), i);
  }
  EXPECT_EQ(FighterIndex('x'), 3);
  EXPECT_EQ(FighterIndex('A'), 3);
}

// The assignment screens: an arrow key is no key, 'K' is stored as 'k', player two may not take a key of
// player one's (in either case), and refusing player two's keys clears only player two's. Memory short
// afterwards ends the program with 1 before anything else starts.
TEST_F(Program, KeyAssignmentRefusesUsedKeysAndIgnoresExtendedOnes) {
  std::string script = "wait key n\nwait key right\nwait type \"K\"\n";
  for (const char* k : {"m", "i", "l", "o", "u", "j"}) script += std::string("wait key ") + k + "\n";
  script += "wait key y\n";
  script += "wait key k\n";  // player one's
  for (const char* k : {"a", "x", "w", "d", "e", "q", "s"}) script += std::string("wait key ") + k + "\n";
  script += "wait key n\n";
  for (const char* k : {"a", "x", "w", "d", "e", "q", "z"}) script += std::string("wait key ") + k + "\n";
  script += "wait key y\n";
  const pc::RunResult r = play(program_config(script).set("free_report", "1000"), dravik_main);
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic << r.console;
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(std::string(game.player_one_keys.data()), "kmilouj");
  EXPECT_EQ(std::string(game.player_two_keys.data()), "axwdeqz");
  auto count = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = r.console.find(text); at != std::string::npos; at = r.console.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("This key has been used\n"), 1u);
  EXPECT_EQ(count("SELECT KEYS FOR PLAYER ONE"), 1u);
  EXPECT_EQ(count("SELECT KEYS FOR PLAYER TWO"), 2u);
  // The arrow key asked again for the first key: two prompts, then the key's echo.
  EXPECT_NE(r.console.find("MOVE LEFT   :                       MOVE LEFT   :  k\n"), std::string::npos);
  EXPECT_TRUE(r.console.ends_with("Largest available block (in bytes): 1000\nYou need more memory space for the game.\n"
                                  "Totally 8 MB is required.\n"));
  EXPECT_EQ(opened_count(".INI"), 0u) << "nothing started";
}

// Keys the script gives long after the program started waiting for them still come: the run goes on to
// them rather than being stopped for making no progress. Once the script has nothing left to type and the
// program waits, the run ends saying so.
TEST_F(Program, ScriptKeysDueLaterReachTheWaitingProgramThenTheEndSaysTheScriptHasNoneLeft) {
  const pc::RunResult r = play("@90s key y\n@100s key n\n");
  ASSERT_EQ(r.status, pc::RunStatus::Watchdog) << r.diagnostic << r.console;
  EXPECT_NE(r.console.find("Do you want to use your joystick? <Y/N>\n"), std::string::npos) << r.console;
  EXPECT_NE(r.console.find("Do you have a SoundBlaster or compatible card installed?<Y/N>\n"), std::string::npos)
      << r.console;
  EXPECT_TRUE(r.diagnostic.starts_with("the program waits for input and the script has none left (no progress for "))
      << r.diagnostic;
  // The stall is counted from the last key: 100 s, then the watchdog's 60 s.
  EXPECT_GE(r.virtual_us, 160'000'000u);
  EXPECT_LT(r.virtual_us, 162'000'000u);
}

// The data-path file is the program's own name with "ini" for its extension, wherever its dots are.
TEST_F(Program, DataPathFileFollowsTheProgramPath) {
  struct Row {
    std::string argv0, ini;  // ini: the DOS path opened
  };
  c.write("G.V1/DRAVIK.INI", "MODELS=D:\\OVX\\NOBLOOD\r\nANIMATIONS=D:\\QEL\\BLOOD\r\nBMPS=D:\\BMP\r\n"
                             "PLATFORMS=D:\\PLATFORM\\320\r\nSOUNDS=D:\\SOUND\\BLOOD\r\nMIDIS=C:\\DRAVIKO\r\nMOVIES=D:\\\r\n");
  for (const Row& row : {Row{"C:\\DRAVIKO\\DRAVIKR.EXE", "C:\\DRAVIKO\\DRAVIKR.INI"},
                         Row{"C:\\DRAVIKO\\DRAVIKPG.EXE", "C:\\DRAVIKO\\DRAVIKPG.INI"},
                         Row{"C:\\G.V1\\DRAVIK", "C:\\G.V1\\DRAVIK.INI"}}) {
    SCOPED_TRACE(row.argv0);
    const pc::RunResult r = play(program_config(testing::questions() + "+3s end\n").argv0(row.argv0), dravik_main);
    EXPECT_EQ(r.status, pc::RunStatus::ScriptEnd) << r.diagnostic;
    const std::vector<std::string> files = opened();
    const auto ini = std::find_if(files.begin(), files.end(), [](const std::string& p) { return p.ends_with(".INI"); });
    ASSERT_NE(ini, files.end());
    EXPECT_EQ(*ini, row.ini);
    EXPECT_EQ(std::string(DataDirectory(kPicturesDir)), "D:\\BMP");
    // The second set (DRAVIKPG) and the hand-written file read the models without blood.
    EXPECT_EQ(std::string(DataDirectory(kModelsDir)),
              row.argv0.ends_with("DRAVIKR.EXE") ? "D:\\OVX\\BLOOD" : "D:\\OVX\\NOBLOOD");
  }
}

// ---- Matches on their own ------------------------------------------------------------------------------

struct MatchRow {
  MatchMode mode = MatchMode::kPractice;
  std::array<int32_t, 2> points{};  // set just before Esc ends the match
  int32_t result = 0;
  char b = 'a';                     // fighter B's letter (A is 'a')
  int count = 1;                    // matches in a row
  int16_t simple_platform = 0;
  int32_t last_two_player_winner = 0;
};
MatchRow match_row;
int32_t match_result = -1;

// The renderer, then the row's matches.
int matches_main(int, char** argv) {
  ResetProgram();
  InstallFightHooks();
  game.simple_platform = match_row.simple_platform;
  match.last_two_player_winner = match_row.last_two_player_winner;
  renderer.scratch = OvCreateMatrix();
  if (!StartRenderer(argv[0])) return 2;
  for (int i = 0; i < match_row.count; ++i) {
    switch (match_row.mode) {
      case MatchMode::kTwoPlayers: match_result = TwoPlayerMatch('a', match_row.b); break;
      case MatchMode::kOnePlayer: match_result = OnePlayerMatch('a', match_row.b); break;
      case MatchMode::kPractice: PracticeMatch('a', match_row.b); break;
    }
  }
  CloseRenderer();
  return 0;
}

TEST_F(Program, EscEndsTheMatchAtOnceWithAResultByThePoints) {
  for (const MatchRow& row : {MatchRow{MatchMode::kTwoPlayers, {0, 0}, kNoWinner}, MatchRow{MatchMode::kTwoPlayers, {1, 0}, 1},
                              MatchRow{MatchMode::kTwoPlayers, {0, 1}, 2}, MatchRow{MatchMode::kOnePlayer, {1, 0}, kNoWinner},
                              MatchRow{MatchMode::kOnePlayer, {0, 1}, kNoWinner}}) {
    SCOPED_TRACE(::testing::Message() << int(row.mode) << " " << row.points[0] << ":" << row.points[1]);
    match_row = row;
    match_result = -1;
    int frames = 0;
    on_picture = [&](pc::Machine&) {
      if (fight.a.model && ++frames == 20) fight.points = match_row.points;
    };
    const pc::RunResult r = play(program_config("@8s key esc\nlimit 60s\n"), matches_main);
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(match_result, row.result);
    EXPECT_LT(r.virtual_us, 9'000'000u) << "Esc ends the match at once";
  }
}

// A match is fought until one side has two points, whichever side that is. Here each round is lost by the
// side its letter names (A player one, B player two): at the round's start that fighter is put beyond the
// platform's edge, falls, and the other scores and plays its victory. The match ends with the second point
// (a round after it is noted and ended with Esc); its last picture shows the winner in its victory pose
// and each side's stars lit by its points (player one's red at the top right, player two's blue at the
// top left).
TEST_F(Program, AMatchEndsOnTheSecondPointOfEitherSide) {
  struct Row {
    std::string losers;
    std::array<int32_t, 2> points;
    int32_t result;
  };
  for (const Row& row : {Row{"BB", {2, 0}, 1}, Row{"BAB", {2, 1}, 1}, Row{"AA", {0, 2}, 2}, Row{"ABA", {1, 2}, 2}}) {
    SCOPED_TRACE("rounds lost by " + row.losers);
    match_row = MatchRow{MatchMode::kTwoPlayers};
    match_result = -1;
    size_t pushed = 0;
    int frames_after_the_last_point = 0;
    std::array<int32_t, 2> points_at_end{-1, -1};
    int32_t winner_state = -1;
    pc::Frame last;
    testing::Typist typist;
    on_picture = [&](pc::Machine& m) {
      if (!fight.a.model) return;
      const size_t scored = size_t(fight.points[0] + fight.points[1]);
      if (pushed == scored && fight.a.state == kStanding && fight.b.state == kStanding) {
        if (pushed < row.losers.size()) {
          Fighter& loser = row.losers[pushed] == 'A' ? fight.a : fight.b;
          loser.start_x = loser.destination_x = loser.x = loser.x > 0 ? 5.5 : -5.5;
          ++pushed;
        } else if (++frames_after_the_last_point == 10) {  // once the round runs: its start drains the keys
          typist.m = &m;
          typist.tap("esc");
        }
      }
      if (fight.round_over && (fight.points[0] == 2 || fight.points[1] == 2)) {
        points_at_end = fight.points;
        winner_state = (row.result == 1 ? fight.a : fight.b).state;
        last = m.display().current();
      }
    };
    const pc::RunResult r = play(program_config(""), matches_main);
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(frames_after_the_last_point, 0) << "another round started after the second point";
    EXPECT_EQ(pushed, row.losers.size());
    EXPECT_EQ(points_at_end, row.points);
    EXPECT_EQ(match_result, row.result);
    EXPECT_EQ(winner_state, kVictory);
    ASSERT_EQ(last.width, 640);
    struct Star {
      testing::Hue hue;
      int x0;
      bool lit;
    };
    for (const Star& star : {Star{testing::kRed, 600, row.points[0] >= 1}, Star{testing::kRed, 560, row.points[0] >= 2},
                             Star{testing::kBlue, 0, row.points[1] >= 1}, Star{testing::kBlue, 40, row.points[1] >= 2}})
      EXPECT_EQ(testing::hue_pixels(last, star.hue, star.x0, 0, star.x0 + 40, 40) > 10, star.lit) << "the star at x " << star.x0;
  }
  match_row = {};
}

// What a match reads: each fighter slot reads its letter's 24 move files once, so a second match of the
// same letters reads none; with "486" the platform is plat0 while the backdrop still follows the arena
// letter; after player two's win in two-player mode the arena is fighter B's.
TEST_F(Program, LoadFightReadsMovesOncePerLetterAndTakesTheArenaByOptionAndWinner) {
  struct Row {
    const char* name;
    MatchRow setup;
    std::string platform, backdrop;
  };
  const std::vector<std::string> platforms = {"\\APLAT.OVX", "\\BPLAT.OVX", "\\PLAT0.OVX"};
  const std::vector<std::string> backdrops = {"\\ABACK.BMP", "\\BBACK.BMP"};
  for (const Row& row : {Row{"two matches", {MatchMode::kPractice, {}, 0, 'a', 2}, "\\APLAT.OVX", "\\ABACK.BMP"},
                         Row{"486", {MatchMode::kPractice, {}, 0, 'b', 1, 1}, "\\PLAT0.OVX", "\\ABACK.BMP"},
                         Row{"player two won", {MatchMode::kOnePlayer, {}, 0, 'b', 1, 0, 2}, "\\BPLAT.OVX", "\\BBACK.BMP"}}) {
    SCOPED_TRACE(row.name);
    match_row = row.setup;
    const pc::RunResult r = play(program_config("@6s key esc\n@9s key esc\nlimit 60s\n"), matches_main);
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(read_count(".QEL"), 48u) << "24 files for each slot, in the first match only";
    for (const std::string& p : platforms) EXPECT_EQ(read_count(p) > 0, p == row.platform) << p;
    for (const std::string& b : backdrops) EXPECT_EQ(read_count(b) > 0, b == row.backdrop) << b;
  }
  match_row = {};
}

// A demo fight through the program's table: the computer plays both sides, drawn by the program's camera
// and frames, until its time runs out or a side wins.
int32_t demo_result = -1;
int demo_fight_main(int, char** argv) {
  ResetProgram();
  InstallFightHooks();
  renderer.scratch = OvCreateMatrix();
  if (!StartRenderer(argv[0])) return 2;
  fight.a.letter = 'h', fight.b.letter = 'b';
  ResetRound();
  LoadFight('h', 'b');
  demo_result = PlayDemoFight('b', 'h', kDemoFightRoutines);
  FreeFight();
  CloseRenderer();
  return 0;
}

TEST_F(Program, ADemoFightRunsOnTheProgramsRoutines) {
  uint64_t pictures_shown = 0;
  on_picture = [&](pc::Machine&) { pictures_shown += fight.a.model != nullptr; };
  const pc::RunResult r = play(program_config("limit 120s\n"), demo_fight_main);
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(demo_result, kFightWithoutWinner);
  EXPECT_GT(pictures_shown, 100u);
  EXPECT_LT(r.virtual_us, 60'000'000u) << "47 seconds at most, and the loading";
}

}  // namespace program_test
}  // namespace dravik
