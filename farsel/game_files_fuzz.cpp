// Fuzzes the tank game as delivered on a damaged file of its installed folder: the first byte of an input
// picks one of the folder's files, the rest of the input takes that file's place, and the game starts on
// a fresh machine as the run profile starts it, plays its first level for a few seconds with no key held,
// then is quit with Esc. Each run is bounded in virtual time. The run must end as the game ends (done, or
// its fatal exit with code 1) or at the time bound, never with a guest-memory fault, a stall, a host crash
// or a leak.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "farsel/level_writer.h"
#include "farsel/startup.h"
#include "farsel/testing/program_run.h"
#include "platform/core/machine.h"
#include "testing/fuzz_target.h"
#include "testing/host_file.h"
#include "testing/source_dir.h"

namespace {

namespace fs = std::filesystem;
using farsel::testing::Install;

// Esc once the first level is under way (the splash takes about three seconds, the banner two), and a
// bound well past the game over that follows.
constexpr const char* kScript = "@7s key esc\nlimit 14s\n";

// The installed folder, copied once; its files in name order with their bytes as installed.
struct Game {
  Install install{farsel::testing::data_set("farsel-hd") / "farsel"};
  std::vector<std::string> names;
  std::vector<std::string> bytes;
  Game() {
    for (const fs::directory_entry& e : fs::directory_iterator(install.drive.path() / "FARSEL"))
      if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) bytes.push_back(install.read(n));
  }
  void put(size_t file, const std::string& content) const { install.drive.write("FARSEL/" + names[file], content); }
  size_t index_of(const std::string& name) const {
    return size_t(std::find(names.begin(), names.end(), name) - names.begin());
  }
};

Game& game() {
  static Game g;
  return g;
}

std::vector<std::uint8_t> seed(const std::string& name, size_t keep = std::string::npos) {
  const Game& g = game();
  const size_t i = g.index_of(name);
  if (i >= g.names.size()) return {};
  const std::string& b = g.bytes[i];
  std::vector<std::uint8_t> out{std::uint8_t(i)};
  out.insert(out.end(), b.begin(), b.begin() + std::ptrdiff_t(std::min(keep, b.size())));
  return out;
}

// central.mat as `resources` written by the game's own writer, as a seed.
std::vector<std::uint8_t> central_seed(const std::vector<farsel::MatrixEntry>& resources) {
  const Game& g = game();
  pc::Machine m(g.install.config);
  pc::Machine::Scope scope(m);
  farsel::write_matrix("C:\\SEED.MAT", resources);
  const std::string b = g.install.drive.read("SEED.MAT");
  std::vector<std::uint8_t> out{std::uint8_t(g.index_of("central.mat"))};
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const Game& g = game();
  const size_t file = data[0] % g.names.size();
  g.put(file, std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  pc::Config c = g.install.config;
  c.script(kScript);
  const pc::RunResult r = farsel::testing::run_fresh(c, farsel::farsel_main, {});
  g.put(file, g.bytes[file]);
  const bool ended = r.status == pc::RunStatus::Exited && (r.exit_code == 0 || r.exit_code == 1) && r.leaks.none();
  if (!ended && r.status != pc::RunStatus::ScriptEnd) __builtin_trap();
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  // The level files whole and cut (after the magic, inside the directory, inside the bodies), the
  // configuration, the sound switch, a picture, a model and a sound.
  std::vector<std::vector<std::uint8_t>> seeds = {seed("basic.mat"),   seed("basic.mat", 4),     seed("central.mat"),
                                                  seed("central.mat", 40), seed("central.mat", 1000),
                                                  seed("farselvr.cfg"), seed("farsel_m.cfg"),   seed("header.bmp"),
                                                  seed("plyrtank.ovx"), seed("gate.wav")};
  // The first level names an enemy list the file does not hold, and with it the player's tank.
  seeds.push_back(central_seed({{farsel::matrix_type("wave"), 10000,
                                 farsel::MatrixBody().table({{1, 99, 0, 1, 0, 0, 59, 0}})}}));
  // A damaged central.mat whose run leaves the sound library started: run twice in one process, as the
  // fuzzer's leak check does, the second run's shut-down reached into the drivers of the first machine.
  const std::string left_started =
      suite_testing::read_file(suite_testing::source_dir() / "farsel/testdata/game_files_sound_left_started.bin");
  seeds.emplace_back(left_started.begin(), left_started.end());
  std::erase_if(seeds, [](const std::vector<std::uint8_t>& s) { return s.empty(); });
  return seeds;
}
