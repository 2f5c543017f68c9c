// Fuzzes the tank game installer's typed destination: any text as the answer to the path prompt. An answer
// the installer accepts never holds a character that would split or redirect the copy command.
#include <algorithm>
#include <array>
#include <cstring>

#include "platform/core/machine.h"
#include "platform/dos/test_folder.h"
#include "setup/farsel_install.h"
#include "setup/typed_path.h"
#include "testing/fuzz_target.h"

namespace {

// One machine for the whole run: C: the start drive (current directory C:\SRC), D: a second drive.
struct FuzzMachine {
  pc::testing::TestFolder c, d;
  pc::Machine machine{make()};
  pc::Machine::Scope scope{machine};

  pc::Config make() const {
    c.mkdir("SRC/GAMES");
    return pc::Config::headless().drive('C', c.str()).drive('D', d.str()).cwd("C:\\SRC");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzMachine m;
  // The answer as the prompt's line read leaves it: at most 255 characters, no NUL, no line feed.
  std::array<char, 256> answer{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < size && n + 1 < answer.size(); ++i)
    if (data[i] != '\0' && data[i] != '\n') answer[n++] = static_cast<char>(data[i]);
  if (n > 0 && answer[n - 1] == '\\') answer[--n] = '\0';

  std::array<char, 256> canonical{};
  const bool valid = setup::canonicalTypedPath(answer.data(), canonical);
  if (setup::MakePath(answer.data())) {
    if (!valid || std::strpbrk(answer.data(), " |<>\t") || std::strpbrk(canonical.data(), " |<>\t")) __builtin_trap();
  }
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  return {
      fuzz::text_seed("C:\\GAMES\\FARSEL\\"), fuzz::text_seed("D:"),           fuzz::text_seed("\\\\\\"),
      fuzz::text_seed("GAMES\\FARSEL"),       fuzz::text_seed("..\\..\\..\\X"), fuzz::text_seed("A|B"),
      fuzz::text_seed("A B"),                 fuzz::text_seed("\\NEW\\DEEP"),   fuzz::text_seed("C:\\OK>NUL"),
      fuzz::text_seed("D:GAMES\\.\\X.Y"),
  };
}
