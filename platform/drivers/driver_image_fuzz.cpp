// Fuzzes what the sound-driver images read from outside: `mkdrvimg` option lines, and the environment
// value the digital driver parses at function 303h.
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/drivers/driver_image.h"
#include "platform/drivers/testing/hand_install.h"
#include "platform/pc.h"
#include "platform/services/dpmi.h"
#include "testing/fuzz_target.h"

namespace {

using namespace pc::drivers;

// One machine with sblaster.dig installed by hand as handle 0.
struct Installed {
  std::unique_ptr<pc::Machine> m = std::make_unique<pc::Machine>(pc::Config::headless());
  uint32_t base = 0;
  Installed() {
    pc::Machine::Scope scope(*m);
    auto image = write_driver_image(digital_image());
    base = uint32_t(install_by_hand(*m, image)) * 16;
    call(0x300);
  }
  void call(uint16_t fn) {
    pc::RmRegs r{};
    r.eax = fn;
    pc::dpmi::rm_int(0x66, r);
  }
};

Installed& installed() {
  static Installed i;
  return i;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t split = text.find('\0');
  // Option lines: "--option value".
  DriverImageOptions opts = digital_image();
  const std::string options = text.substr(0, split);
  for (size_t at = 0; at < options.size();) {
    size_t end = options.find('\n', at);
    std::string line = options.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? options.size() : end + 1;
    size_t blank = line.find(' ');
    apply_image_option(opts, line.substr(0, blank), blank == std::string::npos ? "" : line.substr(blank + 1));
  }
  try {
    (void)trap_kind(write_driver_image(opts));
  } catch (const std::invalid_argument&) {
  }
  // After a NUL: an environment value for the digital driver, as the library copies it (128 bytes).
  if (split != std::string::npos) {
    Installed& i = installed();
    pc::Machine::Scope scope(*i.m);
    char value[kEnvValueMax] = {};
    std::memcpy(value, text.data() + split + 1, std::min(kEnvValueMax, text.size() - split - 1));
    std::memcpy(i.m->mem().host(i.base + kOffEnvValue), value, sizeof value);
    i.call(0x303);
  }
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  auto seed = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  return {seed("--kind test\n--lower\n--rate 60\n--caps 1:8000/16000/32000:512/4096:0x11"),
          seed("--kind mdi\n--io 330,-1,-1,-1\n--env none"),
          seed("--kind mdi\n--timbre-file BANK.TIM\n--timbre-var SNDDIR"),
          seed(std::string("--caps 2:off", 12) + '\0' + "A220 I5 D1 H5 P330 T6"),
          seed(std::string("", 0) + '\0' + "I7 D3 A2X0"),
          seed(std::string("", 0) + '\0' + std::string(128, 'A'))};
}
