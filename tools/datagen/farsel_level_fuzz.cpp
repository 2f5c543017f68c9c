// Fuzzes the tank game's level-file reader: any bytes as a level file, read by a run on a fresh virtual PC
// whose drive holds the game's models. The run must end as a program does (read, or the fatal exit with
// code 1), never with a guest-memory fault or a host crash.
#include <string>

#include "farsel/level_file.h"
#include "farsel/level_writer.h"
#include "orvane/orvane.h"
#include "platform/core/machine.h"
#include "platform/dos/test_folder.h"
#include "testing/fuzz_target.h"
#include "tools/datagen/farsel_levels.h"
#include "tools/datagen/farsel_models.h"
#include "tools/datagen/render.h"

namespace {

namespace lv = datagen::farsel_levels;

// C: with the models the level files name, written once.
struct ModelFolder {
  pc::testing::TestFolder c;
  ModelFolder() {
    pc::Machine m(pc::Config::headless().drive('C', c.str()));
    pc::Machine::Scope scope(m);
    const datagen::render::Session session;
    datagen::farsel_models::write_all("C:\\");
  }
};

ModelFolder& models() {
  static ModelFolder f;
  return f;
}

int load(int, char**) {
  farsel::reset_matrix();
  OvOpen("NullDevice", nullptr, 0, nullptr);
  OvSetShapePath("C:\\", 1);
  farsel::load_matrix("C:\\LEVEL.MAT");
  OvClose();
  return 0;
}

std::vector<std::uint8_t> level_file(const std::vector<farsel::MatrixEntry>& entries) {
  ModelFolder& f = models();
  pc::Machine m(pc::Config::headless().drive('C', f.c.str()));
  pc::Machine::Scope scope(m);
  farsel::write_matrix("C:\\SEED.MAT", entries);
  const std::string bytes = f.c.read("SEED.MAT");
  return {bytes.begin(), bytes.end()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ModelFolder& f = models();
  f.c.write("LEVEL.MAT", std::string(reinterpret_cast<const char*>(data), size));
  pc::Machine m(pc::Config::headless().drive('C', f.c.str()).set("card", "none"));
  const pc::RunResult r = m.run(load, {});
  farsel::reset_matrix();
  if (r.status != pc::RunStatus::Exited || (r.exit_code != 0 && r.exit_code != 1) || !r.leaks.none())
    __builtin_trap();
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  std::vector<std::vector<std::uint8_t>> seeds = {level_file(lv::entries_of(lv::basic())),
                                                  level_file(lv::entries_of(lv::central()))};
  // The campaign file cut inside its bodies, and one small resource of every type with an unknown one.
  std::vector<std::uint8_t> cut = seeds.back();
  cut.resize(1000);
  seeds.push_back(cut);
  // Cut after its directory: every body lies past the end and claims 65535 entries.
  cut.resize(6 + 16 * size_t(cut[4] << 8 | cut[5]));
  seeds.push_back(cut);
  farsel::MatrixBody sstf;
  for (int i = 0; i < 7; ++i) sstf.u16(i);
  for (int i = 0; i < 11; ++i) sstf.u32(uint32_t(i));
  seeds.push_back(level_file({{farsel::matrix_type("STR#"), 1, farsel::MatrixBody().u16(2).text("A").text("")},
                              {farsel::matrix_type("sstf"), 2, sstf},
                              {farsel::matrix_type("xxxx"), 3, farsel::MatrixBody().u16(9)},
                              {farsel::matrix_type("enem"), 4, farsel::MatrixBody().table({{7, 3, 3, 0}, {8, 3, 3, 0}, {9, 3, 3, 0}})},
                              {farsel::matrix_type("shap"), 10087, farsel::MatrixBody()}}));
  return seeds;
}
