// Fuzzes the tank game's level-file reader and level set-up: any bytes as the level file read after the
// generated basic.mat, by a run on a fresh virtual PC whose drive holds a stand-in for each of the game's
// models; then every entry of every wave list the fuzzed file brings is set up as a level, over the
// pair's other resources. (basic.mat's own lists are the same every run: set up once each, they would only
// slow every input.) A stand-in is one triangle across the model's box: the reader and the set-up see the
// boxes of the game's models, while a run no longer spends most of its time reading their polygons.
// The run must end as a program does (done, or the fatal exit with code 1), never with a guest-memory
// fault, a host crash or a hang.
#include <algorithm>
#include <stdexcept>
#include <string>

#include "farsel/config_file.h"
#include "farsel/game_state.h"
#include "farsel/level_file.h"
#include "farsel/level_loop.h"
#include "farsel/level_writer.h"
#include "farsel/objects.h"
#include "orvane/model.h"
#include "orvane/orvane.h"
#include "platform/core/machine.h"
#include "platform/dos/test_folder.h"
#include "testing/fuzz_target.h"
#include "tools/datagen/dos_files.h"
#include "tools/datagen/farsel_levels.h"
#include "tools/datagen/farsel_models.h"
#include "tools/datagen/render.h"

namespace {

namespace lv = datagen::farsel_levels;

// The model `file` as one triangle from the low corner of its box to the high one.
OvClump* stand_in(const std::string& file) {
  OvClump* model = datagen::farsel_models::build(file);
  if (!model) throw std::runtime_error("no model " + file);
  OvVector lo{}, hi{};
  OvGetClumpBBox(model, &lo, &hi);
  OvDestroyClump(model);
  OvModelBegin();
  OvClumpBegin();
  OvModelVertex(lo.x, lo.y, lo.z);
  OvModelVertex(hi.x, hi.y, hi.z);
  OvModelVertex(hi.x, lo.y, lo.z);
  const int32_t corners[3] = {1, 2, 3};
  OvModelPolygon(3, corners);
  OvClump* clump = nullptr;
  OvClumpEnd(&clump);
  OvModelEnd();
  return clump;
}

// C: with a stand-in for every model the level files name and the generated basic.mat, written once.
struct ModelFolder {
  pc::testing::TestFolder c;
  ModelFolder() {
    pc::Machine m(pc::Config::headless().drive('C', c.str()));
    pc::Machine::Scope scope(m);
    const datagen::render::Session session;
    for (const std::string& file : datagen::farsel_models::model_files()) {
      OvClump* clump = stand_in(file);
      const bool written = clump && datagen::write_model_script("C:\\" + file, clump);
      if (clump) OvDestroyClump(clump);
      if (!written) throw std::runtime_error("cannot write the stand-in for " + file);
    }
    farsel::write_matrix("C:\\BASIC.MAT", lv::entries_of(lv::basic()));
  }
};

ModelFolder& models() {
  static ModelFolder f;
  return f;
}

// Wave entries set up per wave list: a cut file claims 65535 of them, all alike.
constexpr int kEntriesPerWave = 24;
// The heap of the machine each input runs on.
constexpr const char* kHeap = "4M";

// The wave lists loaded so far.
std::vector<pc::Lin<farsel::MatrixResource>> wave_lists() {
  std::vector<pc::Lin<farsel::MatrixResource>> out;
  for (pc::Lin<farsel::MatrixResource> n = farsel::matrix.waves.head; n; n = n->next) out.push_back(n);
  return out;
}

// Every entry of every wave list but those in `before` as a level of the campaign that list would be.
void set_up_every_wave_entry(const std::vector<pc::Lin<farsel::MatrixResource>>& before) {
  farsel::build_objects();
  std::vector<std::pair<int, int>> waves;  // id, entries
  for (pc::Lin<farsel::MatrixResource> n : wave_lists())
    if (std::find(before.begin(), before.end(), n) == before.end()) waves.emplace_back(n->id, n->count);
  for (const auto& [id, count] : waves)
    for (int i = 0; i < std::min(count, kEntriesPerWave); ++i) {
      farsel::campaign_number = id - 10000;
      farsel::level = i;
      farsel::setup_level_objects();
    }
}

// Forgets the objects and the scene library's clumps the last run made (its machine is gone).
int load(int, char**) {
  farsel::reset_matrix();
  OvOpen("NullDevice", nullptr, 0, nullptr);
  OvSetShapePath("C:\\", 1);
  farsel::load_matrix("C:\\BASIC.MAT");
  const auto basic = wave_lists();
  farsel::load_matrix("C:\\LEVEL.MAT");
  set_up_every_wave_entry(basic);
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
  // A 4 MB heap holds the generated files, their models and every level they set up. A cut file claims
  // 65535 entries in each of its resources: with the default 32 MB nearly all of those were cleared and
  // filled before the set-up began (seconds an input); here the reader refuses the first claim the heap
  // cannot hold, as it does on a machine short of memory.
  pc::Machine m(pc::Config::headless().drive('C', f.c.str()).set("card", "none").set("heap", kHeap));
  const pc::RunResult r = m.run(load, {});
  farsel::reset_program_state();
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
  // Cut after its magic; and the campaign whose first level names an enemy list the file lacks, so that
  // no player's tank is made.
  seeds.push_back({'Q', 'V', 'L', 'K'});
  std::vector<lv::Resource> central = lv::central();
  for (lv::Resource& r : central)
    if (r.type == farsel::matrix_type("wave") && r.id == 10000) r.rows[0][1] = 99;
  seeds.push_back(level_file(lv::entries_of(central)));
  return seeds;
}
