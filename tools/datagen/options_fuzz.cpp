// Fuzzes the generator's command line: the input split at NUL bytes into arguments. A line it accepts names an
// output folder, only sets it knows, and a base set only for a fixture; one it refuses says why.
#include <cstdint>
#include <string>
#include <vector>

#include "testing/fuzz_target.h"
#include "tools/datagen/runner.h"
#include "tools/datagen/sets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  if (size > 0) args.emplace_back();
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back() += char(data[i]);
  }
  std::string error;
  const auto options = datagen::parse_options(args, error);
  if (!options) {
    if (error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  if (options->out.empty()) __builtin_trap();
  if (!options->base.empty() && options->fixture.empty()) __builtin_trap();
  for (const auto& set : options->only)
    if (datagen::find_set(set) == nullptr) __builtin_trap();
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  auto line = [](std::initializer_list<const char*> words) {
    std::vector<std::uint8_t> bytes;
    for (const char* w : words) {
      if (!bytes.empty()) bytes.push_back(0);
      for (const char* c = w; *c; ++c) bytes.push_back(std::uint8_t(*c));
    }
    return bytes;
  };
  return {
      line({"--out", "/tmp/data"}),
      line({"--out", "d", "--only", "dravik,dravik2", "--no-render"}),
      line({"--out", "d", "--fixture", "missing:dravik-cd/BMP/aback.bmp"}),
      line({"--out", "d", "--fixture", "ini-6", "--base", "data"}),
      line({"--out", "d", "--base", "data"}),
      line({"--only", "nosuchset", "--out", "d"}),
      line({"--out"}),
      line({"--fixture", "ini-6", "--fixture", "long-effect", "--out", "x", "extra"}),
  };
}
