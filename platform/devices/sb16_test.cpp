// The SoundBlaster model driven through its ports and the DMA controller, and what the audio sink captures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/devices/audio_sink.h"
#include "platform/devices/pic.h"
#include "platform/devices/pit.h"
#include "platform/devices/sb16.h"
#include "platform/pc.h"
#include "platform/services/dpmi.h"
#include "testing/sound_file_reader.h"
#include "testing/wav_probe.h"

namespace pc {
namespace sb16_test {

std::vector<uint8_t> read_file(const std::filesystem::path& p) { return wav_probe::file_bytes(p); }
using wav_probe::read_wav;
using wav_probe::Wav;

std::filesystem::path temp_dir(const std::string& name) {
  auto d = std::filesystem::temp_directory_path() / ("sb16-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(d);
  return d;
}

Config audio_config(const std::filesystem::path& dir) {
  Config c = Config::headless();
  c.set("capture.audio", "on");
  c.set("capture.dir", dir.string());
  return c;
}

void dsp_write(uint8_t v) {
  while (inp(0x22C) & 0x80) {
  }
  outp(0x22C, v);
}

uint8_t dsp_read() {
  while (!(inp(0x22E) & 0x80)) {
  }
  return inp(0x22A);
}

bool dsp_reset() {
  outp(0x226, 1);
  Machine::current().advance_to(Machine::current().clock().now() + us_to_ticks(3));
  outp(0x226, 0);
  return dsp_read() == 0xAA;
}

// The flight game's playback: 8 KB auto-init DMA on channel 1, single-cycle 4 KB blocks re-armed from
// the DSP interrupt, 22222 Hz.
struct FlightGame {
  static inline int irqs = 0;
  static inline std::vector<uint64_t> bytes_at_irq;
  static void handler() {
    inp(0x22E);  // acknowledge
    ++irqs;
    bytes_at_irq.push_back(Machine::current().audio().dsp_bytes());
    dsp_write(0x14);
    dsp_write(0xFF);
    dsp_write(0x0F);
    outp(0x20, 0x20);
  }
};

std::vector<uint8_t> ramp_buffer() {
  std::vector<uint8_t> buf(8192);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = uint8_t(i * 7 + i / 256);
  return buf;
}

std::vector<uint8_t> play_flight_sequence(const std::filesystem::path& dir, int blocks,
                                          std::vector<uint8_t> buf = ramp_buffer()) {
  FlightGame::irqs = 0;
  FlightGame::bytes_at_irq.clear();
  Machine m(audio_config(dir));
  Machine::Scope scope(m);
  auto block = dpmi::alloc_dos(8192 / 16);
  EXPECT_TRUE(block);
  const uint32_t lin = uint32_t(block->seg) * 16;
  std::memcpy(m.mem().host(lin), buf.data(), buf.size());
  dpmi::set_pm_vector(0x0D, isr_ref(&FlightGame::handler));
  outp(0x21, uint8_t(inp(0x21) & ~0x20));
  EXPECT_TRUE(dsp_reset());
  dsp_write(0x40);
  dsp_write(0xD3);  // 1000000 / (256 - 211) = 22222 Hz
  dsp_write(0xD1);
  outp(0x0A, 5);
  outp(0x0C, 0);
  outp(0x0B, 0x59);  // channel 1, auto-init, read
  outp(0x02, uint8_t(lin));
  outp(0x02, uint8_t(lin >> 8));
  outp(0x83, uint8_t(lin >> 16));
  outp(0x03, 0xFF);
  outp(0x03, 0x1F);
  outp(0x0A, 1);
  dsp_write(0x14);
  dsp_write(0xFF);
  dsp_write(0x0F);
  // Each 4096-byte block lasts 4096 / 22222 s.
  uint64_t t0 = m.clock().now();
  m.advance_to(t0 + uint64_t(blocks) * 4096 * kPitHz / 22222 + 100);
  EXPECT_EQ(FlightGame::irqs, blocks);
  EXPECT_TRUE(dsp_reset());
  m.audio().finish();
  return buf;
}

TEST(Sb16, FlightGameSequence_CapturesTheLoopedBufferWithAnIrqPer4096Bytes) {
  auto dir = temp_dir("flight");
  std::vector<uint8_t> buf = play_flight_sequence(dir, 6);
  for (size_t i = 0; i < FlightGame::bytes_at_irq.size(); ++i)
    EXPECT_EQ(FlightGame::bytes_at_irq[i], (i + 1) * 4096) << "IRQ " << i;
  Wav w = read_wav(dir / "dsp-0.wav");
  EXPECT_EQ(w.rate, 22222u);
  EXPECT_EQ(w.channels, 1);
  EXPECT_EQ(w.bits, 8);
  ASSERT_GE(w.data.size(), 6u * 4096);
  EXPECT_LT(w.data.size(), 6u * 4096 + 4096);
  for (size_t i = 0; i < w.data.size(); ++i)
    ASSERT_EQ(w.data[i], buf[i % buf.size()]) << "byte " << i;
  EXPECT_FALSE(std::filesystem::exists(dir / "dsp-1.wav"));  // re-armed blocks continue one stream
  Wav mix = read_wav(dir / "audio.wav");
  EXPECT_EQ(mix.rate, 44100u);
  EXPECT_EQ(mix.channels, 2);
  EXPECT_EQ(mix.bits, 16);
  EXPECT_FALSE(mix.data.empty());
  std::filesystem::remove_all(dir);
}

// The capture's files open in readers that know nothing of the platform: the host's sound-file library
// (as plain WAV, every sample as written) and Python's `wave` module.
TEST(Sb16, FlightGameSequence_CapturesOpenInCommonReaders) {
  auto dir = temp_dir("readers");
  play_flight_sequence(dir, 3);
  struct File {
    const char* name;
    int channels, bytes_per_sample, rate;
  };
  for (const File f : {File{"dsp-0.wav", 1, 1, 22222}, File{"audio.wav", 2, 2, 44100}}) {
    SCOPED_TRACE(f.name);
    const Wav w = read_wav(dir / f.name);
    ASSERT_TRUE(w.riff);
    ASSERT_FALSE(w.data.empty());
    const size_t frames = w.data.size() / size_t(f.channels * f.bytes_per_sample);
    const sound_file_reader::Read sf = sound_file_reader::read(dir / f.name);
    ASSERT_EQ(sf.error, "");
    EXPECT_EQ(sf.major, SF_FORMAT_WAV);
    EXPECT_EQ(sf.subtype, f.bytes_per_sample == 1 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
    EXPECT_EQ(sf.channels, f.channels);
    EXPECT_EQ(sf.rate, f.rate);
    ASSERT_EQ(sf.samples.size(), frames * size_t(f.channels));
    for (size_t i = 0; i < sf.samples.size(); ++i) {
      const int v = f.bytes_per_sample == 1 ? (int(w.data[i]) - 128) * 256
                                            : int(int16_t(w.data[2 * i] | w.data[2 * i + 1] << 8));
      ASSERT_EQ(sf.samples[i], v) << "sample " << i;
    }
    const sound_file_reader::PythonWave py = sound_file_reader::python_wave(dir / f.name);
    EXPECT_EQ(py.said, std::to_string(f.channels) + " " + std::to_string(f.bytes_per_sample) + " " +
                           std::to_string(f.rate) + " " + std::to_string(frames) + " " +
                           std::to_string(w.data.size()));
  }
  std::filesystem::remove_all(dir);
}

TEST(Sb16, FlightGameSequence_TwoSteppedRunsAreByteIdentical) {
  auto a = temp_dir("run-a"), b = temp_dir("run-b");
  play_flight_sequence(a, 4);
  play_flight_sequence(b, 4);
  for (const char* f : {"dsp-0.wav", "audio.wav", "speaker.log"}) {
    EXPECT_TRUE(std::filesystem::exists(a / f)) << f;
    EXPECT_EQ(read_file(a / f), read_file(b / f)) << f;
  }
  std::filesystem::remove_all(a);
  std::filesystem::remove_all(b);
}

// The mix hears the looped buffer as one stream: through the re-armed blocks and the auto-init wrap it equals
// the whole stream converted in one piece, so a block edge leaves no step, dip or restart in the sound.
TEST(Sb16, FlightGameSequence_MixRunsOnAcrossBlockEdgesAsTheWholeStreamConverted) {
  auto dir = temp_dir("flight-sine");
  std::vector<uint8_t> sine(8192);  // 512 whole periods in the buffer: the wrap continues the wave
  for (size_t i = 0; i < sine.size(); ++i)
    sine[i] = uint8_t(128 + std::lrint(90 * std::sin(2 * M_PI * 512 * double(i) / double(sine.size()))));
  play_flight_sequence(dir, 8, sine);
  Wav dsp = read_wav(dir / "dsp-0.wav");
  ASSERT_GE(dsp.data.size(), 8u * 4096);
  std::vector<int16_t> in;
  for (uint8_t b : dsp.data) {
    const auto v = int16_t((int(b) - 128) * 256);
    in.push_back(v);
    in.push_back(v);
  }
  Resampler whole(22222, 44100);
  std::vector<int32_t> ref;
  whole.push(in, ref);
  whole.finish(ref);
  std::vector<int32_t> left;
  for (size_t i = 0; i < ref.size(); i += 2) left.push_back(ref[i]);
  const std::vector<int16_t> mix = wav_probe::left_channel(read_wav(dir / "audio.wav"));
  // The mix starts where the stream began; find that offset from the first stretch of the wave.
  const size_t span = 44100 * 4096 / 22222;  // mix frames in one block
  ASSERT_GT(mix.size(), 8 * span);
  size_t offset = 0;
  long best = -1;
  for (size_t o = 0; o + span < mix.size() && o < span; ++o) {
    long worst = 0;
    for (size_t i = 200; i < span / 2; ++i) worst = std::max<long>(worst, std::labs(long(mix[o + i]) - left[i]));
    if (best < 0 || worst < best) best = worst, offset = o;
  }
  ASSERT_LE(best, 2);
  for (size_t i = 0; i < 7 * span && offset + i < mix.size(); ++i)
    ASSERT_LE(std::labs(long(mix[offset + i]) - left[i]), 2) << "mix frame " << offset + i << ", "
                                                            << double(i) / double(span) << " blocks in";
  std::filesystem::remove_all(dir);
}

struct SbPorts : ::testing::Test {
  std::filesystem::path dir = temp_dir("ports");
  Machine m{audio_config(dir)};
  Machine::Scope scope{m};
  void SetUp() override { m.pic().set_imr(0xFFFF); }  // the tests look at the IRQ lines themselves
  void TearDown() override { std::filesystem::remove_all(dir); }
};

TEST_F(SbPorts, ResetAnswersAfter100MicrosecondsAndReportsVersion405) {
  outp(0x226, 1);
  outp(0x226, 0);
  uint64_t t = m.clock().now();
  EXPECT_FALSE(inp(0x22E) & 0x80);
  m.advance_to(t + us_to_ticks(95));
  EXPECT_FALSE(inp(0x22E) & 0x80);
  m.advance_to(t + us_to_ticks(101));
  ASSERT_TRUE(inp(0x22E) & 0x80);
  EXPECT_EQ(inp(0x22A), 0xAA);
  dsp_write(0xE1);
  EXPECT_EQ(dsp_read(), 4);
  EXPECT_EQ(dsp_read(), 5);
  outp(0x224, 0x80);
  EXPECT_EQ(inp(0x225), 0x02);  // IRQ 5
}

TEST_F(SbPorts, SixteenBitStereoAutoInitRaisesPerBlockAndStopsAfterExit) {
  auto block = dpmi::alloc_dos(4096 / 16);
  ASSERT_TRUE(block);
  const uint32_t lin = uint32_t(block->seg) * 16;
  ASSERT_EQ(lin & 1, 0u);
  for (uint32_t i = 0; i < 4096; ++i) m.mem().host(lin)[i] = uint8_t(i * 13);
  ASSERT_TRUE(dsp_reset());
  // DMA channel 5: word address and count, page without bit 0.
  outp(0xD4, 5);
  outp(0xD8, 0);
  outp(0xD6, 0x59);
  outp(0xC4, uint8_t(lin >> 1));
  outp(0xC4, uint8_t(lin >> 9));
  outp(0x8B, uint8_t((lin >> 16) & 0xFE));
  outp(0xC6, 0xFF);
  outp(0xC6, 0x07);  // 2048 words
  outp(0xD4, 1);
  dsp_write(0x41);
  dsp_write(44100 >> 8);
  dsp_write(44100 & 0xFF);
  dsp_write(0xD1);
  dsp_write(0xB6);
  dsp_write(0x30);   // signed stereo
  dsp_write(0xFF);
  dsp_write(0x03);   // 1024 samples = 512 frames = 2048 bytes per block
  const uint64_t block_ticks = 512 * kPitHz / 44100 + 1;
  uint64_t t0 = m.clock().now();
  m.advance_to(t0 + block_ticks);
  EXPECT_TRUE(m.pic().irr() & 0x20);
  outp(0x224, 0x82);
  EXPECT_EQ(inp(0x225), 0x02);  // the 16-bit interrupt
  inp(0x22F);
  EXPECT_EQ(inp(0x225), 0x00);
  m.pic().acknowledge(5);
  outp(0x20, 0x20);
  m.advance_to(t0 + 2 * block_ticks);
  EXPECT_TRUE(m.pic().irr() & 0x20);
  m.pic().acknowledge(5);
  outp(0x20, 0x20);
  dsp_write(0xD9);  // leave auto-init: this block ends the playback
  m.advance_to(t0 + 5 * block_ticks);
  EXPECT_FALSE(m.sb16()->playing());
  EXPECT_EQ(m.sb16()->irqs(), 3u);
  m.audio().finish();
  Wav w = read_wav(dir / "dsp-0.wav");
  EXPECT_EQ(w.rate, 44100u);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.bits, 16);
  ASSERT_EQ(w.data.size(), 3u * 2048);
  for (size_t i = 0; i < w.data.size(); ++i) ASSERT_EQ(w.data[i], uint8_t((i % 4096) * 13)) << i;
}

TEST_F(SbPorts, MaskedChannelStallsWithoutAnIrq) {
  ASSERT_TRUE(dsp_reset());
  outp(0x0A, 5);  // channel 1 masked
  dsp_write(0x40);
  dsp_write(0xD3);
  dsp_write(0x14);
  dsp_write(0xFF);
  dsp_write(0x00);
  m.advance_to(m.clock().now() + ms_to_ticks(100));
  EXPECT_TRUE(m.sb16()->playing());
  EXPECT_EQ(m.sb16()->irqs(), 0u);
  EXPECT_EQ(m.audio().dsp_bytes(), 0u);
}

TEST(AudioSink, MixHoldsTheSpeakerToneAndItsLog) {
  auto dir = temp_dir("speaker");
  {
    Machine m(audio_config(dir));
    Machine::Scope scope(m);
    outp(0x43, 0xB6);
    outp(0x42, uint8_t(1193 & 0xFF));
    outp(0x42, uint8_t(1193 >> 8));
    outp(0x61, uint8_t(inp(0x61) | 3));
    m.advance_to(m.clock().now() + ms_to_ticks(50));
    outp(0x61, uint8_t(inp(0x61) & ~3));
    m.advance_to(m.clock().now() + ms_to_ticks(50));
    m.audio().finish();
    EXPECT_GT(m.audio().peak(), 1000);
    EXPECT_EQ(m.audio().mixed_frames(), m.clock().now() * 44100 / kPitHz);
  }
  Wav mix = read_wav(dir / "audio.wav");
  ASSERT_GE(mix.data.size(), 4u * 44100 / 10);
  // About 1 kHz: the left channel changes sign about 100 times in 50 ms.
  int changes = 0;
  int16_t prev = 0;
  for (size_t i = 0; i + 1 < mix.data.size(); i += 4) {
    auto v = int16_t(mix.data[i] | mix.data[i + 1] << 8);
    if (v && prev && (v > 0) != (prev > 0)) ++changes;
    if (v) prev = v;
  }
  EXPECT_NEAR(changes, 100, 3);
  std::string log(reinterpret_cast<const char*>(read_file(dir / "speaker.log").data()),
                  read_file(dir / "speaker.log").size());
  EXPECT_NE(log.find(" on 1000\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" off\n"), std::string::npos) << log;
  std::filesystem::remove_all(dir);
}

// A program that sounds the speaker for hours: the timer keeps only the changes still to be heard. With a
// capture each change still reaches the mix and its log; with none the oldest go.
TEST(AudioSink, LongSpeakerRunKeepsABoundedBacklog) {
  const auto dir = temp_dir("speaker-long");
  for (const bool capture : {false, true}) {
    SCOPED_TRACE(capture ? "captured" : "no capture");
    Machine m(capture ? audio_config(dir) : Config::headless());
    Machine::Scope scope(m);
    outp(0x43, 0xB6);
    outp(0x42, uint8_t(1193 & 0xFF));
    outp(0x42, uint8_t(1193 >> 8));
    const size_t changes = 3 * Pit::kToneBacklog + 1;  // on, off, on ... ending on
    size_t most = 0;
    for (size_t i = 0; i < changes; ++i) {
      outp(0x61, uint8_t(i % 2 == 0 ? inp(0x61) | 3 : inp(0x61) & ~3));
      m.advance_to(m.clock().now() + us_to_ticks(500));
      most = std::max(most, m.pit().tone_log().size());
    }
    EXPECT_LE(most, Pit::kToneBacklog);
    ASSERT_FALSE(m.pit().tone_log().empty());
    EXPECT_TRUE(m.pit().tone_log().back().on) << "the latest change is kept";
    if (!capture) continue;
    m.audio().finish();
    EXPECT_TRUE(m.pit().tone_log().empty());
    const std::vector<uint8_t> log = read_file(dir / "speaker.log");
    EXPECT_EQ(size_t(std::count(log.begin(), log.end(), '\n')), changes) << "every change logged";
  }
  std::filesystem::remove_all(dir);
}

// The captures, kept up on the timer's ticks as the run goes, never mix past a frame the DSP has yet to hand
// over, and the stream is heard from its first frame to its last as the whole stream converted: one started
// just before a tick reaches the sink only with its first pull, after the tick; a slow one whose block ends
// before a tick and is re-armed after it, late but within the DSP's FIFO, goes on from where it stood.
TEST(AudioSink, KeptUpOnTheTimersTicksTheMixHearsEveryFrameOfADspStreamThatReachesTheSinkAfterATick) {
  struct Row {
    const char* what;
    uint32_t rate;
    size_t frames;       // per block, 8-bit mono
    int blocks;          // single-cycle, each re-armed `rearm_us` after the last one's end
    uint64_t start_us;   // before the tick
    uint64_t rearm_us;
  };
  // The timer ticks every 65536 clock ticks from power-on: its fifth, the first a quarter second in, is the
  // first the captures are kept up at. A pull takes 256 frames (11.5 ms at 22222 Hz); the FIFO holds 16
  // (32 ms at 500 Hz, past the 20 ms the mix waits for a stopped stream).
  const uint64_t tick = 5 * 65536;
  const auto dir = temp_dir("keep-up");
  for (const Row& row : {Row{"started 1 ms before", 22222, 2048, 1, 1000, 0},
                         Row{"started 4 ms before", 22222, 2048, 1, 4000, 0},
                         Row{"started 8 ms before", 22222, 2048, 1, 8000, 0},
                         Row{"re-armed 25 ms late", 500, 32, 2, 64000 + 22500, 25000}}) {
    SCOPED_TRACE(row.what);
    const std::vector<uint8_t> level(row.frames * size_t(row.blocks), 0xC0);
    std::vector<int16_t> in;
    for (uint8_t b : level) in.insert(in.end(), 2, int16_t((int(b) - 128) * 256));
    Resampler whole(row.rate, 44100);
    std::vector<int32_t> ref;
    whole.push(in, ref);
    whole.finish(ref);
    uint64_t start = 0;
    {
      Machine m(audio_config(dir));
      Machine::Scope scope(m);
      m.pic().set_imr(0xFFFF);
      auto dos = dpmi::alloc_dos(uint16_t((level.size() + 15) / 16));
      ASSERT_TRUE(dos);
      const uint32_t lin = uint32_t(dos->seg) * 16;
      std::memcpy(m.mem().host(lin), level.data(), level.size());
      ASSERT_TRUE(dsp_reset());
      dsp_write(0x41);
      dsp_write(uint8_t(row.rate >> 8));
      dsp_write(uint8_t(row.rate));
      dsp_write(0xD1);
      outp(0x0A, 5);
      outp(0x0C, 0);
      outp(0x0B, 0x49);  // channel 1, single cycle, read: the blocks one after the other
      outp(0x02, uint8_t(lin));
      outp(0x02, uint8_t(lin >> 8));
      outp(0x83, uint8_t(lin >> 16));
      outp(0x03, uint8_t(level.size() - 1));
      outp(0x03, uint8_t((level.size() - 1) >> 8));
      outp(0x0A, 1);
      const auto play_block = [&] {
        dsp_write(0x14);
        dsp_write(uint8_t(row.frames - 1));
        dsp_write(uint8_t((row.frames - 1) >> 8));
      };
      m.advance_to(tick - us_to_ticks(row.start_us));
      play_block();
      start = m.clock().now();
      for (int b = 1; b < row.blocks; ++b) {
        while (m.sb16()->playing()) m.advance_to(m.clock().now() + 100);
        m.advance_to(m.clock().now() + us_to_ticks(row.rearm_us));
        ASSERT_GT(m.clock().now(), tick) << "re-armed before the tick";
        play_block();
      }
      m.advance_to(std::max(m.clock().now(), tick + 1));
      ASSERT_GT(m.audio().mixed_frames(), 0u) << "the tick kept nothing up";
      m.advance_to(m.clock().now() + ms_to_ticks(300));
      EXPECT_EQ(m.sb16()->irqs(), uint64_t(row.blocks));
      m.audio().finish();
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "dsp-1.wav")) << "the blocks are one stream";
    const std::vector<int16_t> mix = wav_probe::left_channel(read_wav(dir / "audio.wav"));
    const size_t out0 = size_t((start * 44100 + kPitHz / 2) / kPitHz);
    ASSERT_GE(mix.size(), out0 + ref.size() / 2);
    for (size_t i = 0; i < ref.size() / 2; ++i)
      ASSERT_LE(std::labs(long(mix[out0 + i]) - ref[2 * i]), 2) << "stream frame " << i;
  }
  std::filesystem::remove_all(dir);
}

// A run mixes what sounded since its last mix when the timer keeps the captures up, a quarter second at
// once, and when it ends: a speaker tone, a DSP stream's frames (held by the mix while it plays, let out
// after) and silences come out as they do when the mix is taken every few milliseconds as the run goes.
TEST(AudioSink, MixTakenAtTheEndEqualsTheMixTakenAsTheRunGoes) {
  const auto run = [](const std::filesystem::path& dir, bool as_it_goes) {
    Machine m(audio_config(dir));
    Machine::Scope scope(m);
    const auto wait_ms = [&](uint64_t ms) {
      const uint64_t end = m.clock().now() + ms_to_ticks(ms);
      while (m.clock().now() < end) {
        m.advance_to(std::min(end, m.clock().now() + ms_to_ticks(7)));
        if (as_it_goes) m.audio().render_to(m.clock().now());
      }
    };
    outp(0x43, 0xB6);
    outp(0x42, uint8_t(1193 & 0xFF));
    outp(0x42, uint8_t(1193 >> 8));
    outp(0x61, uint8_t(inp(0x61) | 3));
    wait_ms(1200);
    std::vector<uint8_t> wave(30000);  // 1.36 s at 22050 Hz, handed over at once
    for (size_t i = 0; i < wave.size(); ++i) wave[i] = uint8_t(128 + int(100 * std::sin(double(i) * 0.05)));
    m.audio().dsp_begin(22050, 1, 8, false);
    m.audio().dsp_data(m.clock().now(), wave.data(), wave.size(), true);
    wait_ms(900);
    m.audio().dsp_idle();
    wait_ms(1100);
    outp(0x61, uint8_t(inp(0x61) & ~3));
    wait_ms(1500);
    m.audio().finish();
    EXPECT_GT(m.audio().peak(), 10000);
    EXPECT_EQ(m.audio().mixed_frames(), m.clock().now() * 44100 / kPitHz);
    return m.audio().mixed_frames();
  };
  const auto whole = temp_dir("mix-whole"), steps = temp_dir("mix-steps");
  const uint64_t frames = run(whole, false);
  EXPECT_GT(frames, 4u * 44100);
  EXPECT_EQ(run(steps, true), frames);
  for (const char* f : {"audio.wav", "speaker.log"}) {
    const std::vector<uint8_t> a = read_file(whole / f), b = read_file(steps / f);
    EXPECT_FALSE(a.empty()) << f;
    EXPECT_TRUE(a == b) << f << ": " << a.size() << " and " << b.size() << " bytes";
  }
  EXPECT_EQ(read_wav(whole / "audio.wav").data.size(), frames * 4);
  std::filesystem::remove_all(whole);
  std::filesystem::remove_all(steps);
}

// Signed 8-bit DSP data is two's complement: 0x80 is the most negative value, 0x7F the most positive.
// Each byte held for 0.2 s at the mix's own rate comes out as its level (v x 256 before the limiter, which
// keeps full scale within range), read in the middle of its stretch.
TEST(AudioSink, SignedEightBitBytesSoundAtTheirTwosComplementLevel) {
  const auto dir = temp_dir("signed8");
  struct Level {
    uint8_t byte;
    double low, high;  // the mean of the left channel, in 16-bit units
  };
  const Level levels[] = {{0x80, -32768, -24000}, {0x7F, 24000, 32767}, {0x00, -16, 16}, {0xFF, -300, -200},
                          {0x01, 200, 300}};
  constexpr size_t kStretch = 8820;
  uint64_t first_frame = 0;
  {
    Machine m(audio_config(dir));
    Machine::Scope scope(m);
    std::vector<uint8_t> data;
    for (const Level& l : levels) data.insert(data.end(), kStretch, l.byte);
    m.advance_to(m.clock().now() + ms_to_ticks(100));
    first_frame = m.clock().now() * AudioSink::kMixRate / kPitHz;
    m.audio().dsp_begin(AudioSink::kMixRate, 1, 8, true);
    m.audio().dsp_data(m.clock().now(), data.data(), data.size(), true);
    m.advance_to(m.clock().now() + ms_to_ticks(1200));
    m.audio().dsp_idle();
    m.audio().finish();
  }
  const Wav mix = read_wav(dir / "audio.wav");
  ASSERT_EQ(mix.channels, 2);
  for (size_t k = 0; k < std::size(levels); ++k) {
    SCOPED_TRACE(int(levels[k].byte));
    const size_t from = size_t(first_frame) + k * kStretch + kStretch / 4, to = from + kStretch / 2;
    ASSERT_LE(to * 4, mix.data.size());
    double sum = 0;
    for (size_t f = from; f < to; ++f) sum += int16_t(mix.data[f * 4] | mix.data[f * 4 + 1] << 8);
    const double mean = sum / double(to - from);
    EXPECT_GE(mean, levels[k].low);
    EXPECT_LE(mean, levels[k].high);
  }
  std::filesystem::remove_all(dir);
}

// Another device's event every `every` ticks from now on, as long as the machine lives.
void event_every(Machine& m, uint64_t every) {
  m.clock().schedule(m.clock().now() + every, [&m, every] { event_every(m, every); });
}

// Sounds a 1 kHz tone on the speaker.
void tone_on() {
  outp(0x43, 0xB6);
  outp(0x42, uint8_t(1193 & 0xFF));
  outp(0x42, uint8_t(1193 >> 8));
  outp(0x61, uint8_t(inp(0x61) | 3));
}

// While channel 0 stands stopped the sink puts no event of its own on the clock; the keep-ups its ticks would
// have made are made as the clock gets to them, with other events or none: audio.wav's header then tells
// what a ticking timer's tells. The end completes it.
TEST(AudioSink, KeptUpWhereTheTicksWereDueAsOtherEventsRunWhileTheTimersChannelZeroStandsStopped) {
  struct Row {
    const char* what;
    uint16_t count;  // channel 0's count before it is stopped (0: left at power-on's 65536)
  };
  const auto dir = temp_dir("timer-stopped");
  enum class Run { Ticking, StoppedWithEvents, StoppedAlone };
  // audio.wav's frames as its header tells them, every 50 ms from 150 ms to 1.5 s (with another device's
  // event at each of these times, or none), and at the end.
  const auto frames_told = [&](uint16_t count, Run run, uint64_t* at_end = nullptr) {
    std::vector<uint64_t> told;
    Machine m(audio_config(dir));
    Machine::Scope scope(m);
    if (count) {
      outp(0x43, 0x34);
      outp(0x40, uint8_t(count));
      outp(0x40, uint8_t(count >> 8));
    }
    tone_on();
    m.advance_to(ms_to_ticks(100));
    if (run != Run::Ticking) {
      outp(0x43, 0x34);  // channel 0's control word; its count is never written
      // Nothing of the sink's own on the clock.
      EXPECT_EQ(m.clock().next_event(), Clock::kNever);
    }
    for (uint64_t ms = 150; ms <= 1500; ms += 50) {
      if (run == Run::StoppedWithEvents) m.clock().schedule(ms_to_ticks(ms), [] {});  // another device's
      m.advance_to(ms_to_ticks(ms));
      told.push_back(read_wav(dir / "audio.wav").data.size() / 4);
    }
    m.audio().finish();
    const Wav w = read_wav(dir / "audio.wav");
    if (at_end) *at_end = w.data.size() / 4;
    // The end's frames hold the tone to the last quarter second.
    const std::vector<int16_t> s = left_channel(w);
    int peak = 0;
    for (size_t i = s.size() - std::min<size_t>(s.size(), 44100 / 4); i < s.size(); ++i)
      peak = std::max(peak, std::abs(int(s[i])));
    EXPECT_GT(peak, 1000);
    return told;
  };
  for (const Row& row : {Row{"at power-on's 18.2 Hz", 0}, Row{"at 1000 Hz", 1193}}) {
    SCOPED_TRACE(row.what);
    const std::vector<uint64_t> ticking = frames_told(row.count, Run::Ticking),
                                stopped = frames_told(row.count, Run::StoppedWithEvents);
    EXPECT_EQ(stopped, ticking);
    // At 500 ms, and at 1.5 s, a quarter second behind at most (less the limiter's look-ahead).
    for (const size_t at : {size_t(7), stopped.size() - 1}) {
      const uint64_t ms = 150 + 50 * at;
      EXPECT_GE(stopped[at] + 44100 / 4 + MixLimiter::kLookAhead, ms * 44100 / 1000) << "at " << ms << " ms";
    }
    // No event at all: the clock's moves alone keep it up, and the end writes the whole run.
    uint64_t at_end = 0;
    EXPECT_EQ(frames_told(row.count, Run::StoppedAlone, &at_end), ticking);
    EXPECT_EQ(at_end, ms_to_ticks(1500) * 44100 / kPitHz);
  }
  std::filesystem::remove_all(dir);
}

// Once channel 0's count arrives, its ticks alone keep the captures up: audio.wav grows only in a step of
// the clock in which the restarted channel ticked, however many other events run between its ticks.
TEST(AudioSink, ChannelZerosCountEndsTheKeepUpsOnItsBehalf) {
  const auto dir = temp_dir("timer-restarted");
  {
    Machine m(audio_config(dir));
    Machine::Scope scope(m);
    tone_on();
    event_every(m, ms_to_ticks(1));
    m.advance_to(ms_to_ticks(100));
    outp(0x43, 0x34);  // stopped where power-on's ticks go every 54.9 ms
    m.advance_to(ms_to_ticks(130));
    outp(0x40, 0);  // 65536 again, from here: the ticks come 20 ms after those the stopped channel was due at
    outp(0x40, 0);
    const uint64_t restart = m.clock().now(), period = 65536;
    uint64_t frames = read_wav(dir / "audio.wav").data.size() / 4;
    int grew = 0;
    for (uint64_t ms = 131; ms <= 2000; ++ms) {
      const uint64_t from = m.clock().now();
      m.advance_to(ms_to_ticks(ms));
      const uint64_t now_frames = read_wav(dir / "audio.wav").data.size() / 4;
      if (now_frames == frames) continue;
      ++grew;
      frames = now_frames;
      EXPECT_GT((m.clock().now() - restart) / period, (from - restart) / period)
          << "audio.wav grew to " << frames << " frames between " << ticks_to_us(from) << " and "
          << ticks_to_us(m.clock().now()) << " us, with no tick of the timer";
    }
    EXPECT_GE(grew, 6);  // every quarter second or so
  }
  std::filesystem::remove_all(dir);
}

}  // namespace sb16_test
}  // namespace pc
