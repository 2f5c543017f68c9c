// Test support for runs of the whole game: the data set's folders (or a broken variant's) and the game's
// folder installed on a drive of its own as the run profile seeds it.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "farsel/game_state.h"
#include "orvane/fresh_run.h"
#include "platform/core/config.h"
#include "platform/dos/test_folder.h"
#include "testing/host_file.h"

namespace farsel::testing {

namespace fs = std::filesystem;

// <build>/data/SET (or the fixture's copy of it): the test executable lives in <build>/farsel.
inline fs::path data_set(const std::string& set, const std::string& fixture = "") {
  const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  return fixture.empty() ? build / "data" / set : build / "fixtures" / fixture / set;
}

// The game's folder C:\FARSEL on a drive of its own, as the run profile seeds it.
struct Install {
  pc::testing::TestFolder drive;
  pc::testing::TestFolder captures;
  pc::Config config;

  explicit Install(const fs::path& game) {
    fs::copy(game, drive.path() / "FARSEL", fs::copy_options::recursive);
    config = pc::Config::headless().drive('C', drive.str()).cwd("C:\\FARSEL").argv0("C:\\FARSEL\\FARSEL_M.EXE");
  }
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(drive.path()))
      if (e.is_regular_file()) names.insert(fs::relative(e.path(), drive.path()).generic_string());
    return names;
  }
  std::string read(const std::string& name) const {
    return suite_testing::read_file(drive.path() / "FARSEL" / name);
  }
};

// One run of `main` on a new machine as a fresh process would start it: the game's variables at their load
// values, and the scene library, the card's routines and the KVX device as orvane::testing::run_fresh starts
// them. What the run left in the game's variables stays for `after` and the caller to look at.
inline pc::RunResult run_fresh(const pc::Config& config, pc::ProgramMain main,
                               const std::vector<std::string>& args,
                               const std::function<void(pc::Machine&)>& before = {},
                               const std::function<void(pc::Machine&)>& after = {}) {
  reset_program_state();
  return orvane::testing::run_fresh(config, main, args, before, after);
}

}  // namespace farsel::testing
