// Fuzzes the configuration reader: any bytes as FARSELVR.CFG. Strings always end inside their fields,
// and a whole file's numbers are taken as they stand.
#include <cstring>
#include <string>

#include "farsel/config_file.h"
#include "farsel/game_state.h"
#include "platform/core/machine.h"
#include "platform/dos/test_folder.h"
#include "testing/fuzz_target.h"

namespace {

// The folder is declared before the machine, which is built with its path as drive C, and the
// scope after both, since members are built in declaration order.
struct FuzzMachine {
  pc::testing::TestFolder c;
  pc::Machine machine{pc::Config::headless().drive('C', c.str())};
  pc::Machine::Scope scope{machine};
};

// One static machine serves every input and the seed builder, so it is built once per process.
FuzzMachine& fuzz_machine() {
  static FuzzMachine m;
  return m;
}

int32_t le32(const std::uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzMachine& m = fuzz_machine();
  m.c.write("FARSELVR.CFG", std::string(reinterpret_cast<const char*>(data), size));
  farsel::read_config();
  using farsel::player_block;
  // A length equal to the field size means no terminator was found inside that field.
  if (strnlen(player_block.phone, sizeof player_block.phone) == sizeof player_block.phone ||
      strnlen(player_block.name, sizeof player_block.name) == sizeof player_block.name ||
      strnlen(farsel::dial_buffer, sizeof farsel::dial_buffer) == sizeof farsel::dial_buffer ||
      strnlen(farsel::modem_init_string, sizeof farsel::modem_init_string) == sizeof farsel::modem_init_string)
    __builtin_trap();
  // With all 672 bytes present every field is read whole, so sound at 592, the number at 604 and
  // the campaign at 668 must equal the input's own bytes.
  if (size >= 672 && (farsel::sound_on != le32(data + 592) || farsel::campaign_number != le32(data + 668) ||
                      farsel::kept_settings.m != le32(data + 604)))
    __builtin_trap();
  // A shorter file leaves the campaign field short, so it keeps the default of 0 set before
  // reading.
  if (size < 672 && farsel::campaign_number != 0) __builtin_trap();
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  // The file the game's own writer makes from the defaults, whole and cut at a few field boundaries.
  FuzzMachine& m = fuzz_machine();
  // The reader sets the defaults that the writer then puts out, with a name and an init string
  // added.
  farsel::read_config();
  std::strcpy(farsel::player_block.name, "PLAYER");
  std::strcpy(farsel::modem_init_string, "AT&F");
  farsel::write_config();
  const std::string file = m.c.read("FARSELVR.CFG");
  std::vector<std::vector<std::uint8_t>> seeds;
  // The cuts are field starts: the player block at 28, the field after it at 98, the dropped field
  // at 596 and the campaign at 668.
  for (std::size_t cut : {std::size_t(0), std::size_t(28), std::size_t(98), std::size_t(596), std::size_t(668), file.size()})
    seeds.emplace_back(file.begin(), file.begin() + std::ptrdiff_t(std::min(cut, file.size())));
  seeds.push_back(std::vector<std::uint8_t>(700, 0xFF));
  return seeds;
}
