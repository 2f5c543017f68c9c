// Fuzzes named shape-file reads: any file, read as the dispatch decides (binary, simple text or
// model script); no crash, nothing left behind, and the stacks, settings and bulk-load flag as they were.
#include "orvane/model_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& e = orvane::fuzzing::environment();
  e.folder.write("FUZZ.SHP", std::string(reinterpret_cast<const char*>(data), size));
  orvane::fuzzing::checkedRead([] { return OvReadShape("fuzz.shp"); });
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  auto seeds = orvane::fuzzing::writerSeeds();
  for (auto& s : orvane::fuzzing::handSeeds()) seeds.push_back(std::move(s));
  return seeds;
}
