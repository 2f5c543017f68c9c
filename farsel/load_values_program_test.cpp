// The game run again in one process starts as a freshly loaded program: every variable the game changes is
// in a file's list of load values, and a second scripted game plays, shows and tallies as the first did.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "farsel/config_file.h"
#include "farsel/game_state.h"
#include "farsel/level_file.h"
#include "farsel/load_values.h"
#include "farsel/testing/program_run.h"
#include "farsel/testing/scripted_game.h"
#include "testing/host_file.h"

namespace farsel {
namespace load_values_program_test {

namespace fs = std::filesystem;

// The names of the game's variables in this executable's writable data (.data and .bss): the game's own
// files, not its tests. A name is the last part of the symbol (no namespace, unnamed namespace or function).
std::set<std::string> writable_game_variables() {
  std::set<std::string> names;
  const std::string command = "objdump -tC '" + fs::read_symlink("/proc/self/exe").string() + "'";
  std::unique_ptr<FILE, int (*)(FILE*)> table(popen(command.c_str(), "r"), pclose);
  if (!table) return names;
  char line[4096];
  while (fgets(line, sizeof line, table.get())) {
    // value, flags, section, size, name: the name may hold blanks.
    std::istringstream fields(line);
    std::string word, section;
    while (fields >> word)
      if (word == "O") {  // an object: its section follows
        fields >> section;
        break;
      }
    if (section != ".data" && section != ".bss") continue;
    const std::string text(line);
    const size_t at = text.find("farsel::");
    if (at == std::string::npos) continue;
    std::string symbol = text.substr(at);
    while (!symbol.empty() && (symbol.back() == '\n' || symbol.back() == ' ')) symbol.pop_back();
    if (symbol.find("_test::") != std::string::npos || symbol.starts_with("farsel::testing::") ||
        symbol.find("load_value") != std::string::npos)
      continue;
    names.insert(symbol.substr(symbol.rfind("::") + 2));
  }
  return names;
}

TEST(LoadValues, EveryWritableVariableOfTheGameIsInALoadValuesList) {
  const std::set<std::string> variables = writable_game_variables();
  // The game as this executable links it: its library, play loop, weapons and sound effects.
  for (const char* name : {"matrix", "objects", "participants", "score", "handlers_installed", "turn_run",
                           "kills", "sound_files"})
    ASSERT_TRUE(variables.contains(name))
        << name << " is not among the executable's variables: objdump failed?";
  const std::vector<std::string> listed = load_value_names();
  const std::set<std::string> restored(listed.begin(), listed.end());
  EXPECT_EQ(listed.size(), restored.size()) << "a variable is listed twice";
  // Constants computed before main live in .bss too.
  const std::set<std::string> constants{"object_palette"};
  for (const std::string& name : variables) {
    if (constants.contains(name)) continue;
    EXPECT_TRUE(restored.contains(name))
        << name << " is not put back by reset_program_state(): list it beside its definition";
  }
}

TEST(LoadValues, TheResetPutsBackWhatARunChanged) {
  lives = 0;
  score = 12345;
  tank_speed = -1.0f;
  objects[7].x = 99.0f;
  matrix.rshps.head.addr = 0x12345678;
  handlers_installed = 1;
  modem_init_string[3] = 'x';
  reset_program_state();
  EXPECT_EQ(lives, 3);
  EXPECT_EQ(score, 0);
  EXPECT_EQ(tank_speed, 56.0f / 5.0f);
  EXPECT_EQ(objects[7].x, 0.0f);
  EXPECT_EQ(matrix.rshps.head.addr, 0u);
  EXPECT_EQ(handlers_installed, 0);
  EXPECT_EQ(modem_init_string[3], '\0');
}

// What one scripted game left: its run, the files it captured, its tally and the game's folder after it.
struct Played {
  pc::RunResult result;
  std::map<std::string, std::string> captures;
  testing::Tally tally;
  std::map<std::string, std::string> folder;
};

Played play_in_a_new_folder() {
  testing::Install game(testing::data_set("farsel-hd") / "farsel");
  const fs::path out = game.captures.path() / "out";
  Played p;
  p.result = testing::play_once(game, out, p.tally);
  p.captures = testing::captured(out);
  for (const std::string& name : game.files()) p.folder[name] = suite_testing::read_file(game.drive.path() / name);
  return p;
}

TEST(LoadValues, ASecondScriptedGameInOneProcessPlaysAsTheFirst) {
  const Played first = play_in_a_new_folder();
  const Played second = play_in_a_new_folder();
  testing::expect_clean_run(first.result);
  testing::expect_clean_run(second.result);
  EXPECT_EQ(second.result.console, first.result.console);
  EXPECT_EQ(second.tally.flags, first.tally.flags);
  EXPECT_EQ(second.tally.kills, first.tally.kills);
  EXPECT_EQ(second.tally.score, first.tally.score);
  EXPECT_EQ(first.tally.flags, 1);  // the script's game did happen
  EXPECT_TRUE(first.captures.contains("paused.png"));
  // Byte for byte, without printing the bytes.
  auto expect_same = [](const std::map<std::string, std::string>& a,
                        const std::map<std::string, std::string>& b) {
    std::set<std::string> names;
    for (const auto& [name, bytes] : a) names.insert(name);
    for (const auto& [name, bytes] : b) names.insert(name);
    for (const std::string& name : names)
      EXPECT_TRUE(a.contains(name) && b.contains(name) && a.at(name) == b.at(name))
          << name << " differs in the second run";
  };
  expect_same(first.captures, second.captures);
  expect_same(first.folder, second.folder);
}

}  // namespace load_values_program_test
}  // namespace farsel
