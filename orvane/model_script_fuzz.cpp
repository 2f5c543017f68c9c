// Fuzzes the model-script reader on a whole script: no crash, nothing left behind, and the stacks,
// settings and bulk-load flag as they were.
#include "orvane/model_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& e = orvane::fuzzing::environment();
  e.folder.write("FUZZ.OVX", std::string(reinterpret_cast<const char*>(data), size));
  orvane::fuzzing::checkedRead([] {
    std::FILE* f = dos::fopen("C:\\FUZZ.OVX", "r");
    if (!f) return static_cast<OvClump*>(nullptr);
    OvClump* c = OvReadModelScript(f);
    dos::fclose(f);
    return c;
  });
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  auto seeds = orvane::fuzzing::writerSeeds();
  seeds.resize(1);  // the model script; the shape formats are the shape-file target's
  for (auto& s : orvane::fuzzing::handSeeds()) seeds.push_back(std::move(s));
  return seeds;
}
