// Test support for the tank build of the sound library: a headless machine whose drive C: is the sound
// reader's fixture folder, the library started on it, a digital output on the host driver, and the
// DPMI lock requests the machine saw.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "platform/drivers/driver_host.h"
#include "platform/drivers/driver_image.h"
#include "sound/snd_internal.h"

namespace snd_tank_testing {

// The build's folder of the `snd` fixture (unusual and broken sound files).
inline std::filesystem::path sound_fixture() {
  // The test executable lives in <build>/sound.
  const auto build = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
  return build / "fixtures" / "snd" / "farsel-disk";
}

// One DPMI lock or unlock request: where and how many bytes.
struct LockCall {
  bool lock;
  uint32_t start, size;
  friend bool operator==(const LockCall&, const LockCall&) = default;
};

struct TankMachine : ::testing::Test {
  pc::Machine m{pc::Config::headless().drive('C', sound_fixture().string())};
  pc::Machine::Scope scope{m};

  void SetUp() override {
    m.log().enable(pc::Log::Kind::Svc);
    SndStartup();
  }
  void TearDown() override { SndShutdown(); }

  // The port-220h block, with `unset` settings left -1.
  static SndIoParams io(const pc::drivers::IoParams& p = {0x220, 5, 1, 5}) {
    SndIoParams block;
    std::memcpy(&block, &p, sizeof block);
    return block;
  }
  SndDigitalDriver* install(const pc::drivers::DriverImageOptions& opts = pc::drivers::digital_image()) {
    const auto image = pc::drivers::write_driver_image(opts);
    const SndIoParams block = io();
    return SndInstallDigitalDriverImage(image.data(), uint32_t(image.size()), &block);
  }
  // The host driver's calls of one function, in order.
  std::vector<pc::DriverHost::Call> calls_of(uint16_t fn) {
    std::vector<pc::DriverHost::Call> out;
    for (const auto& c : m.drivers().calls())
      if (c.fn == fn) out.push_back(c);
    return out;
  }
  // Int 31h 0600h and 0601h requests since the log was last cleared.
  std::vector<LockCall> locks() {
    std::vector<LockCall> out;
    for (const auto& e : m.log().entries()) {
      if (e.kind != pc::Log::Kind::Svc || e.addr != 0x31 || e.op != pc::Log::Op::In) continue;
      const uint32_t fn = e.value & 0xFFFF;
      if (fn != 0x0600 && fn != 0x0601) continue;
      unsigned eax, ebx, ecx, edx, esi, edi;
      if (std::sscanf(e.text.c_str(), "eax=%x ebx=%x ecx=%x edx=%x esi=%x edi=%x", &eax, &ebx, &ecx, &edx, &esi, &edi) != 6)
        continue;
      out.push_back({fn == 0x0600, (ebx & 0xFFFF) << 16 | (ecx & 0xFFFF), (esi & 0xFFFF) << 16 | (edi & 0xFFFF)});
    }
    return out;
  }
};

}  // namespace snd_tank_testing
