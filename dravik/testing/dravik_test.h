// Test support for the fighting game: the game installed on temporary drives from the generated data set
// (C: a copy of the game directory, D: the distribution disk, read-only), one headless run of a test
// program on it, and the program-wide state as the program starts.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dravik/game_state.h"
#include "dravik/sound_wrapper.h"
#include "platform/core/machine.h"
#include "platform/dos/test_folder.h"
#include "testing/host_file.h"

namespace dravik::testing {

namespace fs = std::filesystem;

// The build folder: the test executable lies in <build>/dravik.
inline fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }
// A folder of the data set (<build>/data/NAME), or of one of datagen's variants of it (<build>/fixtures/...).
inline fs::path data_set(const std::string& name) { return build_dir() / "data" / name; }
inline fs::path data_variant(const std::string& fixture, const std::string& name) {
  return build_dir() / "fixtures" / fixture / name;
}

inline std::vector<uint8_t> host_bytes(const fs::path& p) { return suite_testing::read_bytes(p); }

// What a run left behind but the sound library's DOS blocks, which it keeps on purpose once loaded
// (interrupt 66h may still chain through them).
inline std::string left_behind(const pc::Leaks& leaks) {
  std::string text;
  for (const std::string& item : leaks.items)
    if (item.find("DOS memory block") == std::string::npos) text += item + "; ";
  return text;
}

inline void reset_globals() {
  ResetProgramState();
  ResetSoundState();
}

struct GameTest : ::testing::Test {
  pc::testing::TestFolder c, out;
  fs::path cd = data_set("dravik-cd");
  std::array<std::string, kDataDirs> dirs;  // the data directories the installed data-path file names

  void SetUp() override {
    reset_globals();
    install();
  }
  void TearDown() override { reset_globals(); }

  // Copies a game directory onto C: and reads its data-path file as the game does.
  void install(const fs::path& hd = data_set("dravik-hd"), const fs::path& disk = data_set("dravik-cd")) {
    fs::remove_all(c.path() / "draviko");
    fs::copy(hd, c.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    cd = disk;
    std::ifstream ini(c.path() / "draviko" / "dravikr.ini");
    size_t i = 0;
    for (std::string line; i < kDataDirs && std::getline(ini, line); ++i) {
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      const size_t eq = line.find('=');
      dirs[i] = eq == std::string::npos ? "" : line.substr(eq + 1);
    }
    use_directories();
  }

  pc::Config config(const std::string& script = "") const {
    return pc::Config::headless()
        .drive('C', c.str(), "free=64M")
        .drive('D', cd.string(), "ro")
        .cwd("C:\\DRAVIKO")
        .argv0("C:\\DRAVIKO\\DRAVIKR.EXE")
        .set("capture.audio", "on")
        .set("capture.dir", out.str())
        .script(script + "\nlimit 900s\n");
  }

  // The data directories into the program state, as the renderer's start leaves them.
  void use_directories() const {
    for (size_t i = 0; i < kDataDirs; ++i) {
      auto& d = game.data_dirs[i];
      d.fill(0);
      dirs[i].copy(d.data(), d.size() - 1);
    }
  }

  // One run of `main` on a fresh machine; the captures are complete when it returns.
  static pc::RunResult run(pc::ProgramMain main, const pc::Config& cfg) {
    pc::Machine m(cfg);
    return m.run(main, {});
  }
};

}  // namespace dravik::testing
