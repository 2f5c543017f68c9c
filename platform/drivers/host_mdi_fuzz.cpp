// Fuzzes what the host MIDI driver reads from the program: message batches and timbre lists in the
// shared buffer's 512-byte area (with any count), and timbre files.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/drivers/driver_image.h"
#include "platform/drivers/testing/hand_install.h"
#include "platform/drivers/host_mdi.h"
#include "platform/pc.h"
#include "platform/services/dpmi.h"
#include "testing/fuzz_target.h"

namespace {

using namespace pc::drivers;

// One machine with sblaster.mdi installed by hand as handle 0 and its device started.
struct Installed {
  std::unique_ptr<pc::Machine> m = std::make_unique<pc::Machine>(pc::Config::headless());
  uint32_t base = 0;
  Installed() {
    pc::Machine::Scope scope(*m);
    auto image = write_driver_image(midi_image());
    base = uint32_t(install_by_hand(*m, image)) * 16;
    call(0x300);
    call(0x305);
    call(0x501);
  }
  void call(uint16_t fn, uint16_t cx = 0) {
    pc::RmRegs r{};
    r.eax = fn;
    r.ecx = cx;
    pc::dpmi::rm_int(0x66, r);
  }
};

Installed& installed() {
  static Installed i;
  return i;
}

}  // namespace

// Byte 0 picks what the rest is: 0 a batch (count in bytes 1-2, then the area), 1 a timbre list (the
// area), 2 a timbre file's text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int what = data[0] % 3;
  if (what == 2) {
    (void)pc::parse_timbre_file(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    return 0;
  }
  Installed& i = installed();
  pc::Machine::Scope scope(*i.m);
  size_t at = 1;
  uint16_t count = 0;
  if (what == 0 && size >= 3) {
    count = uint16_t(data[1] | data[2] << 8);
    at = 3;
  }
  uint8_t area[512] = {};
  std::memcpy(area, data + std::min(at, size), std::min<size_t>(512, size - std::min(at, size)));
  std::memcpy(i.m->mem().host(i.base + kMdiSharedAt + 256), area, sizeof area);
  i.call(what == 0 ? 0x502 : 0x503, count);
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  return {{0, 4, 0, 0xC0, 0x05, 0x90, 0x3C, 0x64, 0xE0, 0x00, 0x40, 0xF8, 0x00},
          {0, 1, 0, 0xF0, 0x03, 0x7E, 0x09, 0xF7},
          {0, 1, 0, 0xF7, 0xFF, 0xFF, 0xFF, 0x7F},
          {0, 0xFF, 0xFF, 0xB0, 0x07, 0x64},
          {1, 'T', 'I', 'M', 'B', 0, 0, 0, 6, 3, 0, 10, 0, 5, 1, 7, 2},
          {1, 'T', 'I', 'M', 'B', 4, 0, 0, 0, 0xFF, 0xFF, 5, 1},
          fuzz::text_seed("\x02ZTIM 1\n1 5 -> 40 0 # x\n2 0 -> 0 128\n")};
}
