// The tank game's data set through the game's own readers: the level files read back equal the generator's
// tables entry by entry, every type the worlds and enemy groups use reaches a model, the hints use only
// the stroke font's characters, every model, picture and sound file is what the game needs, each broken
// variant ends as the game says, and the review sheet shows every picture and model.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <set>
#include <string>

#include "farsel/game_state.h"
#include "farsel/level_file.h"
#include "orvane/orvane.h"
#include "orvane/clump_ops.h"
#include "orvane/constants.h"
#include "orvane/geometry.h"
#include "orvane/image.h"
#include "orvane/model.h"
#include "platform/core/machine.h"
#include "platform/dos/dos.h"
#include "platform/dos/test_folder.h"
#include "testing/wav_probe.h"
#include "tools/datagen/data_test_support.h"
#include "tools/datagen/farsel_levels.h"
#include "tools/datagen/farsel_models.h"
#include "tools/datagen/farsel_pictures.h"
#include "tools/datagen/farsel_review.h"
#include "tools/datagen/farsel_set.h"
#include "tools/datagen/farsel_sounds.h"
#include "tools/datagen/render.h"
#include "tools/datagen/runner.h"

namespace farsel_data_test {

using namespace datagen::testing;
namespace lv = datagen::farsel_levels;
using farsel::MatrixResource;
using farsel::matrix;

// The game directory of a data folder as D:, read-only, with the scene library open; the game's variables
// start at their load values and are put back to them afterwards.
struct GameDir {
  pc::Machine machine;
  pc::Machine::Scope scope{machine};
  explicit GameDir(const fs::path& dir)
      : machine(pc::Config::headless().drive('D', dir.string(), "ro").cwd("D:\\").argv0("D:\\FARSEL_M.EXE")) {
    farsel::reset_program_state();
    OvOpen("NullDevice", nullptr, 0, nullptr);
    OvSetShapePath(".", 1);
  }
  ~GameDir() {
    OvClose();
    farsel::reset_program_state();
  }
};

fs::path disk() { return data_dir() / "farsel-disk"; }

// A broken variant's disk, made by the generator from the build's data set once per test program into a
// temporary folder.
fs::path fixture_disk(const std::string& name) {
  static std::map<std::string, std::unique_ptr<pc::testing::TestFolder>> written;
  auto& folder = written[name];
  if (!folder) {
    folder = std::make_unique<pc::testing::TestFolder>();
    std::string error;
    const auto options = datagen::parse_options({"--fixture", name, "--base", data_dir().string(), "--out", folder->str()}, error);
    std::ostringstream err;
    if (!options || datagen::generate(*options, err) != 0) ADD_FAILURE() << name << ": " << error << err.str();
  }
  return folder->path() / "farsel-disk";
}

const farsel::MatrixList& list_of(const std::array<char, 4>& type) {
  static const std::map<std::string, farsel::MatrixList farsel::MatrixLists::*> lists = {
      {"STR#", &farsel::MatrixLists::strings}, {"wrld", &farsel::MatrixLists::worlds},
      {"wave", &farsel::MatrixLists::waves},   {"bval", &farsel::MatrixLists::bvals},
      {"wval", &farsel::MatrixLists::wvals},   {"enem", &farsel::MatrixLists::enems},
      {"shap", &farsel::MatrixLists::shaps},   {"mshp", &farsel::MatrixLists::mshps},
      {"rshp", &farsel::MatrixLists::rshps},   {"shps", &farsel::MatrixLists::shps}};
  return matrix.*(lists.at(std::string(type.begin(), type.end())));
}

template <class T>
T entry(const pc::Lin<MatrixResource>& r, int i) {
  return pc::peek<T>(r->entries + uint32_t(i) * uint32_t(sizeof(T)));
}

// What the reader keeps of a row the generator wrote, as the same numbers.
std::vector<int> read_back(const std::array<char, 4>& type, const pc::Lin<MatrixResource>& r, int i) {
  const std::string t(type.begin(), type.end());
  if (t == "wrld") {
    const auto e = entry<farsel::WrldEntry>(r, i);
    return {e.type, int(e.a), int(e.b), int(e.heading)};
  }
  if (t == "wave") {
    const auto e = entry<farsel::WaveEntry>(r, i);
    return {e.values.begin(), e.values.end()};
  }
  if (t == "bval") {
    const auto e = entry<farsel::BvalEntry>(r, i);
    EXPECT_EQ(e.range_sq, e.fire_range * e.fire_range);
    return {e.kind, e.strength, e.retreat_flag, int(e.look_range / 7), int(e.fire_range / 7), int(e.value_e),
            e.fire_rate, int(e.speed), int(e.turn_rate), e.kill_value, e.kill_bonus, e.weapon};
  }
  if (t == "wval") {
    const auto e = entry<farsel::WvalEntry>(r, i);
    return {e.key, e.value1, e.value2};
  }
  if (t == "enem") {
    const auto e = entry<farsel::EnemEntry>(r, i);
    return {e.type, e.minimum, e.maximum, e.extra};
  }
  if (t == "mshp") {
    const auto e = entry<farsel::MshpEntry>(r, i);
    return {e.shape, int(e.angle), int(e.distance), int(e.height)};
  }
  if (t == "rshp") return {pc::peek<int32_t>(pc::peek<farsel::RshpResource>(r.addr).values + 4 * uint32_t(i))};
  const auto e = entry<farsel::ShpsEntry>(r, i);
  return {e.type, e.shape, e.parameter};
}

TEST(FarselData, TheLevelFilesReadBackAsTheGeneratorDescribesThem) {
  GameDir game(disk());
  EXPECT_EQ(farsel::load_matrix("basic.mat"), 0);
  EXPECT_EQ(farsel::load_matrix("central.mat"), 0);
  std::vector<lv::Resource> all = lv::basic();
  const std::vector<lv::Resource> central = lv::central();
  all.insert(all.end(), central.begin(), central.end());
  for (const lv::Resource& r : all) {
    const std::string what = std::string(r.type.begin(), r.type.end()) + " " + std::to_string(r.id);
    const auto node = farsel::find_resource(list_of(r.type), r.id);
    ASSERT_TRUE(node) << what;
    if (r.type == farsel::matrix_type("shap")) {
      EXPECT_NE(pc::peek<farsel::ShapResource>(node.addr).model.clump, 0u) << what;
      continue;
    }
    if (r.type == farsel::matrix_type("STR#")) {
      ASSERT_EQ(node->count, int(r.strings.size()));
      for (size_t i = 0; i < r.strings.size(); ++i) {
        char text[256];
        EXPECT_EQ(farsel::get_matrix_string(r.id, int(i), text), 0);
        EXPECT_EQ(std::string(text), r.strings[i]) << what << " string " << i;
      }
      continue;
    }
    ASSERT_EQ(node->count, int(r.rows.size())) << what;  // no enemy group asks for more than 8 enemies
    for (size_t i = 0; i < r.rows.size(); ++i) EXPECT_EQ(read_back(r.type, node, int(i)), r.rows[i]) << what << " row " << i;
  }
  // The signed fields: no weapon for the shark, the pad amounts as written.
  farsel::current_bval = farsel::find_resource(matrix.bvals, 1);
  EXPECT_EQ(farsel::find_bval_entry(21)->weapon, -1);
  EXPECT_EQ(farsel::find_bval_entry(23)->retreat_flag, 10);
  EXPECT_EQ(farsel::find_bval_entry(8)->range_sq, 420.0f * 420.0f);
  // The harder sets 2..4: fire factor F x (1 - 0.12 (n - 1)) rounded, speed G + (n - 1) / 2, from
  // kind 7 (F 120, G 7) and kind 45 (F 140, G 3) of set 1; the pickup values of kind 5 stay.
  const struct {
    int set, kind, fire;
    float speed;
  } harder[] = {{2, 7, 106, 7}, {3, 7, 91, 8}, {4, 7, 77, 8}, {2, 45, 123, 3}, {3, 45, 106, 4}, {4, 45, 90, 4}};
  for (const auto& h : harder) {
    farsel::current_bval = farsel::find_resource(matrix.bvals, h.set);
    ASSERT_NE(farsel::find_bval_entry(h.kind), nullptr) << h.set;
    EXPECT_EQ(farsel::find_bval_entry(h.kind)->fire_rate, h.fire) << "set " << h.set << " kind " << h.kind;
    EXPECT_EQ(farsel::find_bval_entry(h.kind)->speed, h.speed) << "set " << h.set << " kind " << h.kind;
  }
  // Damage first, then the ammunition cost.
  int damage = 0, cost = 0;
  ASSERT_EQ(farsel::get_wval_pair(17, &damage, &cost), 1);
  EXPECT_EQ(damage, 4);
  EXPECT_EQ(cost, 6);
}

// The built-in shapes below 1000: a template's file, a level shape, or nothing.
struct BuiltIn {
  const char* model;  // template file, or null
  int level_shape;    // or 0
};
const std::map<int, BuiltIn>& built_in_shapes() {
  static const std::map<int, BuiltIn> t = {
      {1, {"big_box.ovx", 0}}, {2, {"pyramid.ovx", 0}}, {3, {nullptr, 10004}}, {4, {"wall.ovx", 0}},
      {5, {"cubesln.ovx", 0}}, {6, {"fuel.ovx", 0}},    {7, {"plyrtank.ovx", 0}}, {8, {"suprtank.ovx", 0}},
      {9, {"shot.ovx", 0}},    {11, {"base.ovx", 0}},   {12, {"flag.ovx", 0}},    {13, {"fuel.ovx", 0}},
      {14, {"ice.ovx", 0}},    {15, {"goo.ovx", 0}},    {16, {nullptr, 10030}},   {17, {nullptr, 10027}},
      {18, {nullptr, 10000}},  {19, {"turret.ovx", 0}}, {20, {nullptr, 10087}}};
  return t;
}

TEST(FarselData, EveryWorldAndEnemyTypeReachesAModel_AndTheHintsUseTheStrokeFont) {
  GameDir game(disk());
  farsel::load_matrix("basic.mat");
  farsel::load_matrix("central.mat");
  const auto shps = farsel::find_resource(matrix.shps, 1);
  ASSERT_TRUE(shps);
  std::map<int, int> shape_of;
  for (int i = 0; i < shps->count; ++i) shape_of[entry<farsel::ShpsEntry>(shps, i).type] = entry<farsel::ShpsEntry>(shps, i).shape;

  // A shape resolves when it ends in a template file or a level shape read from its file; shape groups
  // take template shapes only.
  std::function<bool(int, int, bool)> resolves = [&](int shape, int depth, bool templates_only) -> bool {
    if (depth > 16) return false;
    if (shape >= 10000) {
      const auto s = farsel::find_resource(matrix.shaps, shape);
      return !templates_only && s && pc::peek<farsel::ShapResource>(s.addr).model.clump != 0;
    }
    if (shape >= 2000 && shape < 3000) {
      const auto g = farsel::find_resource(matrix.mshps, shape);
      if (!g || g->count == 0) return false;
      for (int i = 0; i < g->count; ++i)
        if (!resolves(entry<farsel::MshpEntry>(g, i).shape, depth + 1, true)) return false;
      return true;
    }
    if (shape >= 1000 && shape < 2000) {
      const auto g = farsel::find_resource(matrix.rshps, shape);
      if (!g || g->count == 0) return false;
      for (int i = 0; i < g->count; ++i)
        if (!resolves(pc::peek<int32_t>(pc::peek<farsel::RshpResource>(g.addr).values + 4 * uint32_t(i)), depth + 1,
                      templates_only))
          return false;
      return true;
    }
    const auto b = built_in_shapes().find(shape);
    if (b == built_in_shapes().end()) return false;
    if (b->second.model) return fs::exists(disk() / b->second.model);
    return resolves(b->second.level_shape, depth + 1, templates_only);
  };

  std::set<int> types;
  for (auto w = farsel::first_resource(matrix.worlds); w; w = farsel::next_resource())
    for (int i = 0; i < w->count; ++i) types.insert(entry<farsel::WrldEntry>(w, i).type);
  for (auto e = farsel::first_resource(matrix.enems); e; e = farsel::next_resource())
    for (int i = 0; i < e->count; ++i) types.insert(entry<farsel::EnemEntry>(e, i).type);
  types.insert({6, 24, 27, 245, 247});  // the player, the training groups, the ball and remote tanks
  EXPECT_GE(types.size(), 20u);
  for (int type : types) {
    ASSERT_TRUE(shape_of.contains(type)) << "type " << type << " has no row";
    EXPECT_TRUE(resolves(shape_of[type], 0, false)) << "type " << type << " shape " << shape_of[type];
  }

  // Every hint a wave names exists, and every string draws in the stroke font.
  const auto strings = farsel::find_resource(matrix.strings, 1007);
  ASSERT_TRUE(strings);
  for (int i = 0; i < strings->count; ++i) {
    char text[256];
    farsel::get_matrix_string(1007, i, text);
    EXPECT_TRUE(lv::stroke_font_text(text)) << text;
  }
  for (auto w = farsel::first_resource(matrix.waves); w; w = farsel::next_resource())
    for (int i = 0; i < w->count; ++i) EXPECT_LE(entry<farsel::WaveEntry>(w, i).values[2], strings->count);
  EXPECT_FALSE(lv::stroke_font_text("Piercing"));
  EXPECT_FALSE(lv::stroke_font_text("KEY 1!"));
}

// A clump's vertices, read through its geometry.
std::vector<OvVector> vertices_of(OvClump* c) {
  std::vector<OvVector> out;
  for (int32_t i = 1; i <= OvGetClumpNumVertices(c); ++i) {
    OvVector v{};
    OvGetClumpVertex(c, i, &v);
    out.push_back(v);
  }
  return out;
}

TEST(FarselData, EveryModelReadsBack_WithTheLabelPointsOnTopAndThePadsFlat) {
  GameDir game(disk());
  constexpr double S = datagen::farsel_models::kScale;
  for (const std::string& file : datagen::farsel_models::model_files()) {
    OvClump* c = OvReadShape(file.c_str());
    ASSERT_NE(c, nullptr) << file << " error " << OvGetError();
    EXPECT_EQ(OvGetClumpNumChildren(c), 0) << file << " is one clump";
    EXPECT_GT(OvGetClumpNumPolygons(c), 0) << file;
    const std::vector<OvVector> v = vertices_of(c);
    float top = -1e9f, low = 1e9f;
    for (const OvVector& p : v) top = std::max(top, p.y), low = std::min(low, p.y);
    if (file == "flag.ovx" || file == "fuel.ovx") {
      ASSERT_GE(v.size(), 5u);
      EXPECT_EQ(v[4].y, top) << file << ": vertex 5 is not its top";
      EXPECT_EQ(v[4].x, 0.0f);
      EXPECT_EQ(v[4].z, 0.0f);
    }
    for (const char* pad : {"base.ovx", "ice.ovx", "goo.ovx", "s10004.ovx", "s10031.ovx", "s10039.ovx"})
      if (file == pad) {
        EXPECT_LT((top - low) / S, 1.0) << file;
      }
    OvDestroyClump(c);
  }
}

TEST(FarselData, EveryPictureLoadsAtItsSizeWithAnEvenWidth) {
  GameDir game(disk());
  const std::map<std::string, std::pair<int, int>> sizes = {
      {"sky", {640, 68}}, {"eyes", {500, 190}}, {"header", {640, 82}}, {"smallabc", {8, 456}},
      {"recap", {64, 64}}, {"weapons", {142, 288}}, {"numb", {16, 16}}};
  for (const char* stem : datagen::farsel_pictures::kPictures) {
    const std::string file = std::string(stem) + ".bmp";
    OvRaster* r = OvReadRaster(file.c_str(), 0);
    ASSERT_NE(r, nullptr) << file;
    EXPECT_EQ(r->width % 2, 0) << file;
    const auto it = sizes.find(stem);
    const std::pair<int, int> want = it != sizes.end() ? it->second : std::pair<int, int>{16, 16};
    EXPECT_EQ(r->width, want.first) << file;
    EXPECT_EQ(r->height, want.second) << file;
    OvDestroyRaster(r);
  }
  // The sky's two last rows repeat its first, where the view's offsets of -1 and -2 land.
  const datagen::Canvas sky = datagen::farsel_pictures::picture("sky");
  for (int x = 0; x < sky.width(); x += 37) {
    EXPECT_EQ(sky.at(x, 66), sky.at(x, 0));
    EXPECT_EQ(sky.at(x, 67), sky.at(x, 0));
  }
}

TEST(FarselData, EverySoundIsAWaveOfItsFormatLengthAndPeak) {
  namespace snd = datagen::farsel_sounds;
  ASSERT_EQ(snd::sounds().size(), 39u);
  int sixteen = 0, stereo = 0;
  for (const snd::Sound& s : snd::sounds()) {
    const std::vector<uint8_t> bytes = pc::wav_probe::file_bytes(disk() / (s.name + ".wav"));
    ASSERT_GT(bytes.size(), 44u) << s.name;
    EXPECT_EQ(std::string(bytes.begin() + 12, bytes.begin() + 16), "fmt ") << s.name;
    const pc::wav_probe::Wav w = pc::wav_probe::parse_wav(bytes);
    ASSERT_TRUE(w.riff) << s.name;
    const snd::Format f = snd::format_of(s.name);
    EXPECT_EQ(int(w.rate), f.rate);
    EXPECT_EQ(w.channels, f.channels);
    EXPECT_EQ(w.bits, f.bits);
    EXPECT_EQ(w.data.size() % 2, 0u) << s.name;
    const double seconds = double(w.data.size()) / (w.rate * uint32_t(w.channels * w.bits / 8));
    const double longest = s.kind == snd::Class::Impact ? 1.5 : s.kind == snd::Class::Cue ? 1.2 : 0.8;
    EXPECT_GE(seconds, s.kind == snd::Class::Weapon ? 0.149 : 0.299) << s.name;
    EXPECT_LE(seconds, longest) << s.name;
    int peak = 0;
    if (w.bits == 8) {
      for (uint8_t b : w.data) peak = std::max(peak, std::abs(int(b) - 0x80));
      EXPECT_EQ(peak, 90) << s.name;
    } else {
      for (size_t i = 0; i + 1 < w.data.size(); i += 2) peak = std::max(peak, std::abs(int(int16_t(w.data[i] | w.data[i + 1] << 8))));
      EXPECT_EQ(peak, 23000) << s.name;
      ++sixteen;
    }
    stereo += w.channels == 2;
  }
  EXPECT_EQ(sixteen, 3);
  EXPECT_EQ(stereo, 1);
}

// A program that loads the game's two level files, as the level loop does at start.
int load_both(int, char**) {
  farsel::reset_matrix();
  OvOpen("NullDevice", nullptr, 0, nullptr);
  OvSetShapePath(".", 1);
  farsel::load_matrix("basic.mat");
  farsel::load_matrix("central.mat");
  OvClose();
  return 0;
}

// The two level files of a fixture's disk loaded by a run; the machine stays for a look at the lists.
struct FixtureRun {
  pc::Machine machine;
  pc::RunResult result;
  explicit FixtureRun(const std::string& fixture)
      : machine(pc::Config::headless()
                    .drive('D', fixture_disk(fixture).string(), "ro")
                    .cwd("D:\\")
                    .argv0("D:\\FARSEL_M.EXE")),
        result(from_load_values(machine)) {}
  static pc::RunResult from_load_values(pc::Machine& m) {
    farsel::reset_program_state();
    return m.run(load_both, {});
  }
  // The entry count of a resource the run read.
  int count(const farsel::MatrixList& list, int id) {
    pc::Machine::Scope scope(machine);
    const auto r = farsel::find_resource(list, id);
    return r ? r->count : -1;
  }
};

TEST(FarselData, TheBrokenVariantsEndAsTheGameSays) {
  struct Case {
    const char* folder;
    int exit_code;
    std::string ending;  // of the console
  };
  const Case cases[] = {
      {"missing:farsel-disk/central.mat", 1, "matrix: Could not find matrix file: central.mat"},
      {"mat-magic", 1, "matrix: Not a FarselKVX matrix file.\n"},
      {"missing:farsel-disk/s10087.ovx", 1,
       "Cannot read file s10087.ovx, id=10087, err=" + std::to_string(OvErrFileNotOnPath) + ".\n"},
      {"mat-short", 0, ""},
  };
  for (const Case& c : cases) {
    FixtureRun run(c.folder);
    const pc::RunResult& r = run.result;
    EXPECT_EQ(r.status, pc::RunStatus::Exited) << c.folder << ": " << r.diagnostic;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.folder << ": " << r.console;
    EXPECT_TRUE(r.console.ends_with(c.ending)) << c.folder << ": " << r.console;
    EXPECT_TRUE(r.leaks.none()) << c.folder << ": " << r.leaks.items.front();
    // The cut central.mat read on: its later bodies lie past the end and read as 0xFF.
    if (std::string(c.folder) == "mat-short") {
      EXPECT_EQ(run.count(matrix.worlds, 8), 65535);
    }
  }
  EXPECT_EQ(read_bytes(fixture_disk("mat-short") / "central.mat").size(), 1000u);

  // World 1 with 84 or 85 more crates, or with only its first two entries.
  const std::pair<const char*, size_t> worlds[] = {{"full179", 6 + 16 + 84}, {"full180", 6 + 16 + 85}, {"short-world", 2}};
  for (const auto& [folder, entries] : worlds) {
    FixtureRun run(folder);
    ASSERT_EQ(run.result.exit_code, 0) << folder;
    EXPECT_EQ(size_t(run.count(matrix.worlds, 1)), entries) << folder;
  }
  // The pools, the player and two enemies, and the world on level 1 with its three surplus ring crates.
  EXPECT_EQ(73 + 3 + lv::world_objects(1, 3), 95);
  EXPECT_EQ(datagen::with_crates(lv::world(1), 84).size(), 6u + 16 + 84);
}

}  // namespace farsel_data_test

namespace farsel_data_test {

// The blocks of a voice file from the offset its header gives: type, and the 16-bit value after the
// length (marker number, repeat count) where there is one.
std::vector<std::pair<int, int>> voice_blocks(const std::vector<uint8_t>& b) {
  std::vector<std::pair<int, int>> out;
  size_t at = size_t(b[20] | b[21] << 8);
  while (at < b.size()) {
    const int type = b[at];
    if (type == 0) {
      out.emplace_back(0, 0);
      break;
    }
    const size_t length = size_t(b[at + 1] | b[at + 2] << 8 | b[at + 3] << 16);
    out.emplace_back(type, length >= 2 ? int(b[at + 4] | b[at + 5] << 8) : 0);
    at += 4 + length;
  }
  return out;
}

TEST(FarselData, TheSoundVariantsHoldTheirBlocksAndChunks) {
  const fs::path dir = fixture_disk("snd");
  const auto odd = read_bytes(dir / "odd.wav");
  EXPECT_EQ(std::string(odd.begin() + 12, odd.begin() + 16), "LIST");
  EXPECT_EQ(std::string(odd.begin() + 24, odd.begin() + 28), "fmt ");  // after 3 bytes and the pad
  const pc::wav_probe::Wav w = pc::wav_probe::parse_wav(odd);
  EXPECT_TRUE(w.riff);
  EXPECT_EQ(w.rate, 11025u);
  EXPECT_EQ(w.data.size(), 2206u);
  const auto short_wav = read_bytes(dir / "short.wav");
  EXPECT_EQ(short_wav[4] | short_wav[5] << 8, 28);  // the RIFF data ends with "fmt "
  EXPECT_GT(short_wav.size(), 36u);

  const std::map<std::string, std::vector<std::pair<int, int>>> voice = {
      {"voice1.dat", {{1, 0}, {0, 0}}},
      {"vmark.dat", {{4, 1}, {1, 0}, {4, 3}, {1, 0}, {4, 5}, {1, 0}, {0, 0}}},
      {"vrep.dat", {{6, 2}, {1, 0}, {7, 0}, {0, 0}}},
      {"vend.dat", {{0, 0}}},
  };
  for (const auto& [file, blocks] : voice) {
    auto got = voice_blocks(read_bytes(dir / file));
    for (auto& [type, value] : got)
      if (type == 1) value = 0;  // the time constant and codec, not compared here
    EXPECT_EQ(got, blocks) << file;
  }
  const auto v8 = read_bytes(dir / "voice8.dat");
  EXPECT_EQ(voice_blocks(v8).front().first, 8);
  EXPECT_EQ(v8[26 + 7], 1);  // stereo
  const auto v9 = read_bytes(dir / "voice9.dat");
  EXPECT_EQ(v9[26], 9);
  EXPECT_EQ(v9[26 + 9], 1);                          // mono
  EXPECT_EQ(v9[26 + 10] | v9[26 + 11] << 8, 4);      // 16-bit signed
  const auto other = read_bytes(dir / "other.bin");
  EXPECT_NE(std::string(other.begin(), other.begin() + 8), "Creative");
  EXPECT_NE(std::string(other.begin() + 8, other.begin() + 12), "WAVE");
}

}  // namespace farsel_data_test

namespace farsel_data_test {

TEST(FarselData, TheReviewSheetShowsEveryPictureAndEveryModelFromTheSideAndFromAbove) {
  pc::Machine m(pc::Config::headless());
  pc::Machine::Scope scope(m);
  const datagen::render::Session session;
  const datagen::farsel_review::Sheet sheet = datagen::farsel_review::sheet(true);
  ASSERT_EQ(sheet.models.size(), datagen::farsel_models::model_files().size());
  for (const auto& d : sheet.models) {
    EXPECT_GT(d.side, 40) << d.file;
    EXPECT_GT(d.above, 40) << d.file;
  }
  // Without rendering only the pictures; the generated sheet is the rendered one.
  const datagen::farsel_review::Sheet flat = datagen::farsel_review::sheet(false);
  EXPECT_TRUE(flat.models.empty());
  EXPECT_LT(flat.canvas.height(), sheet.canvas.height());
  const auto png = read_bytes(data_dir() / "farsel-review/sheet.png");
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
  const auto be32 = [&](size_t at) { return png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3]; };
  EXPECT_EQ(be32(16), sheet.canvas.width());
  EXPECT_EQ(be32(20), sheet.canvas.height());
}

}  // namespace farsel_data_test
