// Fuzzes the flight game's readers of its own files: the model and terrain loaders and the two text
// converters. The first byte picks the reader, the rest is the file. A refused file stops the program, which
// here ends in the ProgramExit the machine's run would catch; seeds are the data set's own files.
#include <memory>
#include <string>

#include "platform/core/machine.h"
#include "platform/dos/dos.h"
#include "platform/dos/test_folder.h"
#include "testing/fuzz_target.h"
#include "tools/datagen/zeph.h"
#include "zephrin/r3obj.h"

namespace {

enum Reader : uint8_t { kModel, kTerrain, kModelText, kTerrainText, kReaders };

// A machine with drive C: on a temporary folder, made again now and then: the loaders' arrays are never
// freed, as in the game, and would fill the heap over a long run.
struct FuzzMachine {
  pc::testing::TestFolder c;
  pc::Machine machine{pc::Config::headless().drive('C', c.str()).cwd("C:\\")};
  pc::Machine::Scope scope{machine};
};

FuzzMachine& fuzz_machine(bool fresh = false) {
  static std::unique_ptr<FuzzMachine> m;
  static int uses = 0;
  if (!m || fresh || ++uses % 256 == 0) {
    m.reset();
    m = std::make_unique<FuzzMachine>();
  }
  return *m;
}

void put_file(const char* path, const uint8_t* data, size_t size) {
  if (dos::FILE* f = dos::fopen(path, "wb")) {
    if (size) dos::fwrite(data, 1, size, f);
    dos::fclose(f);
  }
}

std::vector<uint8_t> get_file(const char* path) {
  std::vector<uint8_t> out;
  if (dos::FILE* f = dos::fopen(path, "rb")) {
    for (int c = dos::fgetc(f); c != dos::kEof; c = dos::fgetc(f)) out.push_back(uint8_t(c));
    dos::fclose(f);
  }
  return out;
}

void read_with(Reader reader) {
  // The key a stop waits for.
  dos::ungetch(' ');
  try {
    switch (reader) {
      case kModel: {
        zephrin::R3Model model;
        zephrin::load_model(model, "C:\\F.EXP");
        break;
      }
      case kTerrain: {
        static zephrin::Terrain terrain;
        zephrin::load_terrain(terrain, "C:\\F.SRF");
        break;
      }
      case kModelText: {
        zephrin::R3Model model;
        zephrin::convert_model_text(model, "C:\\F.TXT");
        break;
      }
      default: {
        static zephrin::Terrain terrain;
        zephrin::convert_terrain_text(terrain, "C:\\F.TXT");
        break;
      }
    }
  } catch (const pc::ProgramExit&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzz_machine();
  const auto reader = Reader(data[0] % kReaders);
  put_file(reader == kModel || reader == kTerrain ? "C:\\F.3DS" : "C:\\F.TXT", data + 1, size - 1);
  read_with(reader);
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  namespace zeph = datagen::zeph;
  std::vector<std::vector<std::uint8_t>> seeds;
  auto seed = [&](Reader r, const std::string& bytes) {
    std::vector<uint8_t> s{uint8_t(r)};
    s.insert(s.end(), bytes.begin(), bytes.end());
    seeds.push_back(std::move(s));
  };
  fuzz_machine(true);
  // The texts the generator writes, and the binary files the converters make of them.
  for (auto [set, frame] : {std::pair{"shot", 0}, {"shot", 9}, {"ying", 0}, {"yang", 0}, {"yung", 31}}) {
    const std::string text = zeph::model_text(zeph::model(set, frame));
    seed(kModelText, text);
    put_file("C:\\F.TXT", reinterpret_cast<const uint8_t*>(text.data()), text.size());
    read_with(kModelText);
    const std::vector<uint8_t> binary = get_file("C:\\F.3DS");
    seed(kModel, std::string(binary.begin(), binary.end()));
  }
  const std::string surface = zeph::terrain_text(zeph::terrain());
  seed(kTerrainText, surface);
  put_file("C:\\F.TXT", reinterpret_cast<const uint8_t*>(surface.data()), surface.size());
  read_with(kTerrainText);
  const std::vector<uint8_t> binary = get_file("C:\\F.3DS");
  seed(kTerrain, std::string(binary.begin(), binary.end()));
  fuzz_machine(true);
  return seeds;
}
