// Fuzz target: the capability block a digital driver hands the library, with the preferences that steer
// the choice of format, rate and halves, then a short playback on what was chosen.
#include <algorithm>
#include <cstring>

#include "platform/dos/dos.h"
#include "platform/drivers/driver_image.h"
#include "sound/snd_internal.h"
#include "testing/fuzz_target.h"

namespace {

// Input: the 72-byte capability block, then one byte each for the stereo and 16-bit preferences, the
// VDM-safe placement, the latency in 10 ms units, and two bytes each for the output rate preference and
// the DMA size in 256-byte units.
constexpr size_t kCapsBytes = pc::drivers::kDigCapsSize;

uint16_t le16(const std::uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope(m);
  SndStartup();
  std::vector<uint8_t> image = pc::drivers::write_driver_image(pc::drivers::digital_image());
  std::memcpy(image.data() + pc::drivers::kDigCapsAt, data, std::min(size, kCapsBytes));
  if (size >= kCapsBytes + 8) {
    const std::uint8_t* p = data + kCapsBytes;
    SndSetPreference(SndPrefUseStereo, p[0] & 1);
    SndSetPreference(SndPrefUse16Bit, p[1] & 1);
    SndSetPreference(SndPrefVdmSafeDma, p[2] & 1);
    SndSetPreference(SndPrefLatencyMs, p[3] * 10);
    SndSetPreference(SndPrefDigitalOutputRate, le16(p + 4));
    SndSetPreference(SndPrefDmaBufferSize, std::max(16, le16(p + 6) * 256 % 400000));
  }
  const pc::drivers::IoParams io_block{0x220, 5, 1, 5};
  SndIoParams io;
  std::memcpy(&io, &io_block, sizeof io);
  if (SndDigitalDriver* d = SndInstallDigitalDriverImage(image.data(), uint32_t(image.size()), &io)) {
    auto* bytes = static_cast<uint8_t*>(dos::malloc(256));
    for (int i = 0; i < 256; ++i) bytes[i] = uint8_t(i * 7);
    SndSample* s = SndAllocSample(d);
    SndInitSample(s);
    SndSetSampleFormat(s, size > 0 ? data[0] & 3 : 0, 0);
    SndSetSampleRate(s, size > 1 ? data[1] * 200 : 11025);
    SndSetSampleData(s, bytes, 256);
    SndStartSample(s);
    m.advance_to(m.clock().now() + pc::kPitHz / 20);
    SndUninstallDigitalDriver(d);
  }
  SndShutdown();
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  std::vector<std::vector<std::uint8_t>> seeds;
  for (int variant = 0; variant < 4; ++variant) {
    pc::drivers::DriverImageOptions opts = pc::drivers::digital_image();
    if (variant == 1) opts.caps[0].supported = false;
    if (variant == 2) opts.caps[3].flags = 0x1F;
    if (variant == 3) opts.caps[0] = {true, {8000, 8000, 8000}, 4096, 8, 0x0E};
    const auto image = pc::drivers::write_driver_image(opts);
    std::vector<std::uint8_t> seed(image.begin() + pc::drivers::kDigCapsAt,
                                   image.begin() + pc::drivers::kDigCapsAt + kCapsBytes);
    const std::uint8_t prefs[8] = {uint8_t(variant & 1), uint8_t(variant >> 1), uint8_t(variant == 3), 10,
                                   uint8_t(variant == 0 ? 0x67 : 1), uint8_t(variant == 0 ? 0x2B : 0), 128, 0};
    seed.insert(seed.end(), prefs, prefs + 8);
    seeds.push_back(seed);
  }
  return seeds;
}
