// Fuzz target: LX driver images read from memory by the loader.
#include <memory>

#include "platform/dos/dos.h"
#include "sound/snd.h"
#include "sound/testing/lx_fixture.h"
#include "testing/fuzz_target.h"

namespace {
// Built once, headless with a 64M heap, and reused for every input.
pc::Machine& machine() {
  static auto m = [] {
    pc::Config c = pc::Config::headless();
    c.set("heap", "64M");
    return std::make_unique<pc::Machine>(c);
  }();
  return *m;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pc::Machine::Scope scope(machine());
  SndLxSource src{data, uint32_t(size)};
  // The result is ignored: the call only exercises header and object-table parsing.
  SndLxImageSize(src);
  // A null block makes the loader allocate, and any block it returns is freed here.
  if (void* block = SndLoadLxImage(src, nullptr)) dos::free(block);
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  using snd_testing::LxObject;
  // Fix-ups are {source offset, 1-based target object, target offset}. The one at 4092 spans the
  // boundary into the second page.
  LxObject code{5000, std::vector<uint8_t>(5000, 0x90), {{16, 2, 8}, {4092, 2, 0}, {4100, 1, 0}}};
  LxObject data{100, std::vector<uint8_t>(60, 0xAB), {}};
  LxObject bss{64, {}, {}};
  // The second seed adds the MZ stub and a bss object; the third has only an object with no stored
  // data.
  return {snd_testing::write_lx({code, data}), snd_testing::write_lx({code, data, bss}, true),
          snd_testing::write_lx({bss})};
}
