// Fuzzes the SoundBlaster's register writes: a stream of (port, value, time step) triples reaches the
// DSP, the mixer and the DMA controller, with playback running on the clock between them.
#include <memory>

#include "platform/devices/audio_sink.h"
#include "platform/devices/sb16.h"
#include "platform/pc.h"
#include "testing/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope(m);
  for (size_t i = 0; i + 3 <= size; i += 3) {
    const uint8_t sel = data[i], v = data[i + 1], step = data[i + 2];
    // Ports of the card (base 220h) and of both DMA controllers.
    uint16_t port = sel < 0xC0 ? uint16_t(0x220 + (sel & 0x0F)) : uint16_t(sel & 0x20 ? 0xC0 + (sel & 0x1F) : sel & 0x0F);
    if (sel & 0x10 && sel < 0xC0) (void)pc::inp(port);
    else pc::outp(port, v);
    m.advance_to(m.clock().now() + uint64_t(step) * 64);
  }
  m.advance_to(m.clock().now() + pc::ms_to_ticks(50));
  m.audio().finish();
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  // Reset, rate, speaker on, DMA channel 1 programmed, an 8-bit single-cycle block, then a 16-bit one.
  std::vector<std::vector<std::uint8_t>> seeds;
  std::vector<uint8_t> s = {0x06, 1, 0, 0x06, 0, 2, 0x0C, 0x40, 0, 0x0C, 0xD3, 0, 0x0C, 0xD1, 0,
                            0xCA, 5, 0, 0xCC, 0, 0, 0xCB, 0x59, 0, 0xC2, 0, 0, 0xC2, 0x10, 0,
                            0xC3, 0xFF, 0, 0xC3, 0x0F, 0, 0xCA, 1, 0, 0x0C, 0x14, 0, 0x0C, 0xFF, 0,
                            0x0C, 0x01, 200, 0x1E, 0, 0, 0x0C, 0xB6, 0, 0x0C, 0x30, 0, 0x0C, 0xFF,
                            0, 0x0C, 0x00, 255, 0x0C, 0xD9, 0, 0x0C, 0xE1, 0, 0x1A, 0, 0};
  seeds.push_back(s);
  seeds.push_back({0x06, 1, 0, 0x06, 0, 0, 0x1E, 0, 0, 0x1A, 0, 0});
  return seeds;
}
