// Fuzz target: a whole driver image handed to the library, installed as a digital output (or an XMIDI
// output when its signature says MIDI) with no I/O block of the caller's, so that the library scans the
// image's own list, reads its environment name and the capability block's names. Whatever the image
// holds, the library refuses it or stays inside guest memory: a guest fault ends the run with its
// diagnostic, a host crash is the finding.
#include <algorithm>
#include <cstring>

#include "platform/drivers/driver_image.h"
#include "sound/snd_internal.h"
#include "testing/fuzz_target.h"

namespace {

using namespace pc::drivers;

void put16(std::vector<std::uint8_t>& b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

void install(const std::uint8_t* data, std::size_t size) {
  SndStartup();
  SndSetPreference(SndPrefScanDefaultIo, 1);
  const bool midi = size >= 7 && std::memcmp(data, "ZIR3MDI", 7) == 0;
  if (midi) {
    if (SndXmidiDriver* d = SndInstallXmidiDriverImage(data, uint32_t(size), nullptr)) SndUninstallXmidiDriver(d);
  } else if (SndDigitalDriver* d = SndInstallDigitalDriverImage(data, uint32_t(size), nullptr)) {
    SndUninstallDigitalDriver(d);
  }
  SndShutdown();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;  // a driver image lives in one real-mode segment
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope(m);
  try {
    install(data, size);
  } catch (const pc::GuestFault&) {
  } catch (const pc::PlatformAbort&) {
  }
  // A run that faulted leaves the library's globals as they were at the fault: start afresh.
  snd::started = false;
  snd::driver_table.fill(nullptr);
  SndTimerSlots = SndTimerSlotTable{};
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  DriverImageOptions dig = digital_image();
  seeds.push_back(write_driver_image(dig));
  DriverImageOptions named = midi_image();
  named.timbre_file = "SAMPLE.BNK";
  named.timbre_var = "TIMBDIR";
  seeds.push_back(write_driver_image(named));
  // A default I/O count of 65535 over a list whose one block finds nothing.
  dig.io_list = {IoParams{0x280, 9, 0, 0}};
  dig.env_name.clear();
  auto many = write_driver_image(dig);
  put16(many, kOffIoCount, 0xFFFF);
  seeds.push_back(many);
  // Capability-block names at C800:0000, in the hole above the video ROM.
  auto hole = write_driver_image(midi_image());
  for (size_t at : {size_t(kMdiCapsAt), size_t(kMdiCapsAt + 4)}) {
    put16(hole, at, 0);
    put16(hole, at + 2, 0xC800);
  }
  seeds.push_back(hole);
  // An image shorter than its header.
  seeds.push_back(std::vector<std::uint8_t>(seeds[0].begin(), seeds[0].begin() + 30));
  // Images cut short after their header: before the entry, before the capability block, inside the shared
  // buffer, and empty.
  const auto mdi = write_driver_image(midi_image()), full_dig = write_driver_image(digital_image());
  for (size_t size : {200, 240, 400, 800}) seeds.emplace_back(mdi.begin(), mdi.begin() + ptrdiff_t(size));
  for (size_t size : {190, 300}) seeds.emplace_back(full_dig.begin(), full_dig.begin() + ptrdiff_t(size));
  seeds.emplace_back();
  // Images cut inside what their host driver reads or runs: the entry's stub, the shared block's last word,
  // the digital driver's IRQ stub; and one cut just after that stub, which holds all of it.
  seeds.emplace_back(mdi.begin(), mdi.begin() + kEntry + kTrapSize - 1);
  for (size_t size : {size_t(kEntry + 5), size_t(kDigSharedAt + kDigSharedSize - 2),
                      size_t(kDigIrqStubAt + 6), size_t(kDigIrqStubAt + kTrapSize)})
    seeds.emplace_back(full_dig.begin(), full_dig.begin() + ptrdiff_t(size));
  return seeds;
}
