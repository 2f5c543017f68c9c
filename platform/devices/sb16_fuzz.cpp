// Fuzzes the SoundBlaster's register writes and the timer's: a stream of (port, value, time step) triples
// reaches the DSP, the mixer, the DMA controller, the timer and port B, with playback running on the clock
// between them and the mix captured. While nothing was written to the card (whose DSP may hold the mix back
// for data still to come), audio.wav's header keeps up with the clock after every step, whatever the timer
// does (ticking, its channel 0 stopped by a control word, restarted): a quarter second, a tick of channel 0
// and the limiter's look-ahead behind at most.
#include <cstdio>
#include <memory>

#include "platform/devices/audio_sink.h"
#include "platform/devices/mix_limiter.h"
#include "platform/devices/sb16.h"
#include "platform/dos/test_folder.h"
#include "platform/pc.h"
#include "testing/fuzz_target.h"

namespace {

// The frames audio.wav's header counts (its plain 44-byte header), 0 before there is one.
uint64_t frames_told(const std::string& path) {
  unsigned char h[44] = {};
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  const size_t got = std::fread(h, 1, sizeof h, f);
  std::fclose(f);
  if (got != sizeof h) return 0;
  return (uint64_t(h[40]) | uint64_t(h[41]) << 8 | uint64_t(h[42]) << 16 | uint64_t(h[43]) << 24) / 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const pc::testing::TestFolder captures;
  pc::Config cfg = pc::Config::headless();
  cfg.set("capture.audio", "on");
  cfg.set("capture.dir", captures.str());
  const std::string wav = captures.str() + "/audio.wav";
  constexpr uint64_t kBehind =
      (pc::ms_to_ticks(250) + 65536 + 1) * pc::AudioSink::kMixRate / pc::kPitHz + pc::MixLimiter::kLookAhead + 1;
  pc::Machine m{cfg};
  pc::Machine::Scope scope(m);
  bool card_written = false;
  for (size_t i = 0; i + 3 <= size; i += 3) {
    const uint8_t sel = data[i], v = data[i + 1], step = data[i + 2];
    // Ports of the card (base 220h) below C0h; from C0h those of both DMA controllers, but for D0h-DFh: the
    // timer (D0h-D3h: 40h-43h) and port B (D4h-D7h: 61h), written, or read from D8h on.
    uint16_t port;
    bool read;
    if (sel < 0xC0) {
      port = uint16_t(0x220 + (sel & 0x0F));
      read = sel & 0x10;
      card_written = card_written || !read;
    } else if ((sel & 0xF0) == 0xD0) {
      port = sel & 4 ? uint16_t(0x61) : uint16_t(0x40 + (sel & 3));
      read = sel & 8;
    } else {
      port = sel & 0x20 ? uint16_t(0xC0 + (sel & 0x1F)) : uint16_t(sel & 0x0F);
      read = false;
    }
    if (read) (void)pc::inp(port);
    else pc::outp(port, v);
    m.advance_to(m.clock().now() + uint64_t(step) * 64);
    // The header as a process killed here would leave it.
    if (!card_written && frames_told(wav) + kBehind < m.clock().now() * pc::AudioSink::kMixRate / pc::kPitHz)
      __builtin_trap();
  }
  m.advance_to(m.clock().now() + pc::ms_to_ticks(50));
  m.audio().finish();
  return 0;
}

std::vector<std::vector<uint8_t>> suite_fuzz_seeds() {
  // Reset, rate, speaker on, DMA channel 1 programmed, an 8-bit single-cycle block, then a 16-bit one.
  std::vector<std::vector<uint8_t>> seeds;
  std::vector<uint8_t> s = {0x06, 1, 0, 0x06, 0, 2, 0x0C, 0x40, 0, 0x0C, 0xD3, 0, 0x0C, 0xD1, 0,
                            0xCA, 5, 0, 0xCC, 0, 0, 0xCB, 0x59, 0, 0xC2, 0, 0, 0xC2, 0x10, 0,
                            0xC3, 0xFF, 0, 0xC3, 0x0F, 0, 0xCA, 1, 0, 0x0C, 0x14, 0, 0x0C, 0xFF, 0,
                            0x0C, 0x01, 200, 0x1E, 0, 0, 0x0C, 0xB6, 0, 0x0C, 0x30, 0, 0x0C, 0xFF,
                            0, 0x0C, 0x00, 255, 0x0C, 0xD9, 0, 0x0C, 0xE1, 0, 0x1A, 0, 0};
  seeds.push_back(s);
  seeds.push_back({0x06, 1, 0, 0x06, 0, 0, 0x1E, 0, 0, 0x1A, 0, 0});
  // A tone on the speaker, then channel 0 stopped by its control word (its count never written) and 0.5 s
  // with nothing on the clock, in steps of 13.7 ms: audio.wav's header is read after each.
  std::vector<uint8_t> idle = {0xD3, 0xB6, 0, 0xD2, 0xA9, 0, 0xD2, 0x04, 0, 0xD4, 0x03, 0, 0xD3, 0x34, 0};
  for (int k = 0; k < 37; ++k) idle.insert(idle.end(), {0xD8, 0, 255});
  seeds.push_back(idle);
  return seeds;
}
