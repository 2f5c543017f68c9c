// Test support for the tank game's start-up and views: the game's folder of the data set (or of a broken
// variant) copied to C:\FARSEL, a headless machine on the reference card started there, and a picture
// read from the card.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "farsel/testing/farsel_test.h"
#include "orvane/devices/kvx_device.h"
#include "orvane/library_state.h"
#include "platform/core/card_device.h"
#include "platform/core/display.h"
#include "platform/core/machine.h"
#include "platform/dos/test_folder.h"
#include "vrek/boards.h"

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
    orvane::resetState();
    pc::Machine m(config);
    {
      pc::Machine::Scope scope(m);
      vrek::UseLibraryBoardRoutines();
      vrek::ResetBoardState();
      orvane::kvx::resetDevice();
    }
    pc::RunResult r = m.run(main, args);
    orvane::resetState();
    return r;
  }

  // Every file below the drive, relative.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(drive.path()))
      if (e.is_regular_file()) out.push_back(e.path().lexically_relative(drive.path()).generic_string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The picture the running machine's card shows now.
inline pc::Frame shown_now() {
  pc::Machine& m = pc::Machine::current();
  return m.cards().empty() ? pc::Frame{} : m.cards().front()->scanout();
}

}  // namespace farsel::testing
