// Test support for the tank game's start-up and views: the game's folder of the data set (or of a broken
// variant) copied to C:\FARSEL, a headless machine on the reference card started there, and a picture
// read from the card.
#pragma once

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "farsel/level_file.h"
#include "farsel/objects.h"
#include "farsel/overlay.h"
#include "farsel/startup.h"
#include "farsel/testing/farsel_test.h"
#include "orvane/fresh_run.h"
#include "platform/core/card_device.h"
#include "platform/core/display.h"
#include "platform/core/machine.h"
#include "platform/dos/test_folder.h"

namespace farsel::testing {

namespace fs = std::filesystem;

// The game's disk in the build's data set, or in the broken variant `fixture` (its folder name).
inline fs::path farsel_disk(const std::string& fixture = "") {
  // The test executable lives in <build>/farsel.
  const fs::path build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
  return fixture.empty() ? build / "data" / "farsel-disk" : build / "fixtures" / fixture / "farsel-disk";
}

struct ViewMachine {
  pc::testing::TestFolder drive;
  pc::Config config;

  explicit ViewMachine(const fs::path& from = farsel_disk()) {
    fs::create_directories(drive.path() / "FARSEL");
    fs::copy(from, drive.path() / "FARSEL", fs::copy_options::recursive);
    config = pc::Config::headless().drive('C', drive.str()).cwd("C:\\FARSEL").argv0("C:\\FARSEL\\FARSEL_M.EXE");
  }
  fs::path game_dir() const { return drive.path() / "FARSEL"; }

  // One run of `main` as a fresh process would start it.
  pc::RunResult run(pc::ProgramMain main, const std::vector<std::string>& args = {}) {
    reset_game_state();
    return orvane::testing::run_fresh(config, main, args);
  }

  // The files of the drive as paths below it, in order.
  std::set<std::string> files() const {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(drive.path()))
      if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), drive.path()).generic_string());
    return names;
  }
};

// The game's files as the level loop loads them after start-up: overlay pictures, the two level files
// and the templates (the configuration file when `with_config`).
inline void load_game_files(bool with_config = false) {
  loadup_bitmaps();
  load_matrix("basic.mat");
  if (with_config) read_config();
  load_matrix("central.mat");
  build_objects();
}

// The picture the running machine's card shows now.
inline pc::Frame shown_now() {
  pc::Machine& m = pc::Machine::current();
  return m.cards().empty() ? pc::Frame{} : m.cards().front()->scanout();
}

// The body a game run executes between start-up and shutdown.
inline std::function<void()>& game_body() {
  static std::function<void()> body;
  return body;
}

inline int run_game_body(int, char**) {
  open_log();
  setup_scene();
  load_game_files();
  reset_objects();
  object_count = 0;
  game_body()();
  shutdown_game();
  return 0;
}

// Runs `body` on a fresh machine after the game's start-up and loading, with the object table empty;
// the program shuts down after it. The body's expectations are checked as it runs.
inline pc::RunResult run_with_game(std::function<void()> body) {
  ViewMachine vm;
  game_body() = std::move(body);
  return vm.run(run_game_body);
}

// A run that ended normally with nothing left behind.
inline void expect_clean_run(const pc::RunResult& r) {
  EXPECT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0) << r.console;
  EXPECT_TRUE(r.leaks.none()) << ::testing::PrintToString(r.leaks.items);
}

}  // namespace farsel::testing
