// The tank build's samples: WAVE and voice images read into samples (the `snd` fixture and files made
// here), their blocks as they play, the mixer's move to the second buffer, and the output chosen again
// while it runs.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/voice_writer.h"
#include "formats/wave_writer.h"
#include "sound/tank/testing/tank_machine.h"
#include "testing/host_file.h"

namespace file_sample_test {

using snd_tank_testing::TankMachine;
namespace vw = voice_writer;
namespace ww = wave_writer;

// The buffers a sample has played through, in order (guest addresses of their data).
std::vector<uint32_t> played;
int files_ended = 0;
void on_buffer_end(SndSample* s) { played.push_back(s->address[size_t(s->current & 1)].addr); }
void on_file_end(SndSample*) { ++files_ended; }

struct FileSamples : TankMachine {
  SndDigitalDriver* d = nullptr;
  void SetUp() override {
    TankMachine::SetUp();
    played.clear();
    files_ended = 0;
    d = install();
    ASSERT_NE(d, nullptr) << SndErrorText;
  }
  // A file of the fixture folder, loaded as the game loads its effects.
  void* load(const char* name) {
    void* image = SndLoadFile(name, nullptr);
    EXPECT_NE(image, nullptr) << name;
    return image;
  }
  // Guest memory holding `bytes`.
  void* guest(const std::vector<uint8_t>& bytes) {
    auto* p = static_cast<uint8_t*>(dos::malloc(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), p);
    return p;
  }
  SndSample* from_bytes(const std::vector<uint8_t>& bytes, int32_t filter = -1) {
    return SndAllocateFileSample(d, guest(bytes), uint32_t(bytes.size()), filter);
  }
  // Starts the sample with the recorders set and lets it play out.
  void play_out(SndSample* s) {
    SndSetSampleBufferEndCallback(s, &on_buffer_end);
    SndSetFileSampleEndCallback(s, &on_file_end);
    SndStartSample(s);
    for (int i = 0; i < 400 && s->status != SndStatusFree; ++i) dos::delay(10);
    EXPECT_EQ(s->status, SndStatusFree);
  }
  // The address of the n-th type 1 block's samples in a voice image at `image`.
  static uint32_t sound_block(const void* image, const std::vector<uint8_t>& bytes, int n) {
    size_t at = size_t(bytes[20] | bytes[21] << 8);
    for (;;) {
      if (bytes[at] == 1 && n-- == 0) return pc::lin(image) + uint32_t(at) + 6;
      at += 4 + size_t(bytes[at + 1] | bytes[at + 2] << 8 | bytes[at + 3] << 16);
    }
  }
};

const std::vector<uint8_t> kTone = {128, 150, 170, 150, 128, 106, 86, 106, 128, 150, 170, 150};

TEST_F(FileSamples, WaveFormatsAndTheFixturesUnusualAndBrokenFiles) {
  struct Case {
    int channels, bits;
    int32_t format;
    uint32_t flags;
  };
  for (const Case& c : {Case{1, 8, SndFormat8Mono, 0}, Case{2, 8, SndFormat8Stereo, 0}, Case{1, 16, SndFormat16Mono, 1},
                        Case{2, 16, SndFormat16Stereo, 1}}) {
    SndSample* s = from_bytes(ww::wave(c.channels, 22050, c.bits, kTone));
    ASSERT_NE(s, nullptr) << c.channels << "x" << c.bits;
    EXPECT_EQ(s->format, c.format);
    EXPECT_EQ(s->flags, c.flags);
    EXPECT_EQ(s->rate, 22050);
    EXPECT_EQ(s->length[0], 12u);
    SndReleaseSample(s);
  }
  // A 3-byte chunk and its pad byte before "fmt ".
  void* odd = load("odd.wav");
  SndSample* s = SndAllocateFileSample(d, odd, -1);
  ASSERT_NE(s, nullptr) << SndErrorText;
  EXPECT_EQ(s->format, SndFormat8Mono);
  EXPECT_EQ(s->rate, 11025);
  EXPECT_EQ(s->length[0], 2206u);
  EXPECT_EQ(s->address[0].addr, pc::lin(odd) + 12 + 12 + 24 + 8);
  SndReleaseSample(s);

  struct Broken {
    const char* file;
    const char* error;
  };
  for (const Broken& b : {Broken{"short.wav", "Invalid or missing data block\n"},
                          Broken{"other.bin", "Unrecognized digital audio file type\n"},
                          Broken{"vend.dat", "Invalid or missing data block\n"}}) {
    SndErrorText[0] = '\0';
    EXPECT_EQ(SndAllocateFileSample(d, load(b.file), -1), nullptr) << b.file;
    EXPECT_STREQ(SndErrorText, b.error) << b.file;
  }
  // A block the library did not load, given without its size, is not read.
  EXPECT_EQ(SndAllocateFileSample(d, guest(ww::wave(1, 11025, 8, kTone)), -1), nullptr);
  EXPECT_EQ(SndActiveSampleCount(d), 0);
  for (int i = 0; i < d->sample_count; ++i) EXPECT_EQ(d->samples[i].status, SndStatusFree) << i;
}

TEST_F(FileSamples, VoiceBlocksGiveFormatAndRateByTheirType) {
  struct Case {
    const char* file;
    int32_t format;
    uint32_t flags;
    int32_t rate;
  };
  // Type 1 at 11025 Hz has the time constant 166: 1000000 / 90. Type 8 stereo has 53927: 128000000 / 11609.
  for (const Case& c : {Case{"voice1.dat", SndFormat8Mono, 0, 11111}, Case{"voice8.dat", SndFormat8Stereo, 0, 11025},
                        Case{"voice9.dat", SndFormat16Mono, 1, 22050}}) {
    SndSample* s = SndAllocateFileSample(d, load(c.file), -1);
    ASSERT_NE(s, nullptr) << c.file << ": " << SndErrorText;
    EXPECT_EQ(s->format, c.format) << c.file;
    EXPECT_EQ(s->flags, c.flags) << c.file;
    EXPECT_EQ(s->rate, c.rate) << c.file;
    SndReleaseSample(s);
  }
}

TEST_F(FileSamples, VoiceFilesPlayTheirBlocksOneAfterAnotherThenReleaseTheSample) {
  const auto bytes_of = [](const char* name) {
    return suite_testing::read_bytes(snd_tank_testing::sound_fixture() / name);
  };
  struct Case {
    const char* file;
    int32_t filter;
    std::vector<int> blocks;  // the type 1 blocks played, by number
  };
  for (const Case& c : {Case{"vmark.dat", 3, {1}}, Case{"vmark.dat", -1, {0, 1, 2}}, Case{"vmark.dat", 4, {}},
                        Case{"vrep.dat", -1, {0, 0, 0}}}) {
    SCOPED_TRACE(std::string(c.file) + " filter " + std::to_string(c.filter));
    played.clear();
    files_ended = 0;
    void* image = load(c.file);
    SndSample* s = SndAllocateFileSample(d, image, c.filter);
    if (c.blocks.empty()) {
      EXPECT_EQ(s, nullptr);
      EXPECT_STREQ(SndErrorText, "Invalid or missing data block\n");
      continue;
    }
    ASSERT_NE(s, nullptr) << SndErrorText;
    play_out(s);
    std::vector<uint32_t> want;
    for (int n : c.blocks) want.push_back(sound_block(image, bytes_of(c.file), n));
    EXPECT_EQ(played, want);
    EXPECT_EQ(files_ended, 1);
  }
}

TEST_F(FileSamples, MalformedVoiceBlocksEndTheWalkWithTheBlockError) {
  const std::vector<uint8_t> good = vw::voice_file({vw::sound(11025, kTone), vw::terminator()});
  auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> v = good;
    std::copy(bytes.begin(), bytes.end(), v.begin() + ptrdiff_t(at));
    return v;
  };
  const size_t first = 26;
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
  };
  const Case cases[] = {
      {"repeat end without a start", vw::voice_file({vw::repeat_end(), vw::sound(11025, kTone), vw::terminator()})},
      {"extended block without its data", vw::voice_file({vw::extended(11025, true), vw::marker(2), vw::terminator()})},
      {"sound block shorter than its header", patched(first, {1, 1, 0, 0})},
      {"new-format block shorter than its header", vw::voice_file({{9, {1, 2, 3}}, vw::terminator()})},
      {"block running past the end", patched(first, {1, 0xFF, 0xFF, 0})},
      {"first block past the end", patched(20, {0xFF, 0x00})},
      {"for ever repeating nothing", vw::voice_file({vw::repeat(0xFFFF), vw::marker(1), vw::repeat_end(), vw::terminator()})},
  };
  for (const Case& c : cases) {
    SndErrorText[0] = '\0';
    EXPECT_EQ(from_bytes(c.image), nullptr) << c.name;
    EXPECT_STREQ(SndErrorText, "Invalid or missing data block\n") << c.name;
  }
  EXPECT_EQ(SndActiveSampleCount(d), 0);
  // Without a terminator the first block still plays; the walk past it ends with the error.
  SndSample* s = from_bytes(std::vector<uint8_t>(good.begin(), good.end() - 1));
  ASSERT_NE(s, nullptr);
  SndErrorText[0] = '\0';
  play_out(s);
  EXPECT_EQ(played.size(), 1u);
  EXPECT_EQ(files_ended, 1);
  EXPECT_STREQ(SndErrorText, "Invalid or missing data block\n");
}

TEST_F(FileSamples, AtABuffersEndLoopOnceMovesOnlyToALoadedUnplayedBuffer) {
  for (bool played_before : {false, true}) {
    SndSample* s = SndAllocSample(d);
    SndInitSample(s);
    auto* a = static_cast<uint8_t*>(guest(kTone));
    auto* b = static_cast<uint8_t*>(guest(kTone));
    SndLoadSampleBuffer(s, 0, a, 12);
    SndLoadSampleBuffer(s, 1, b, 12);
    if (played_before) s->position[1] = 4;
    s->status = SndStatusPlaying;
    // The build buffer holds more than both buffers: the sample ends in either case, after buffer 1
    // only when it was waiting unplayed.
    SndMixSample(s);
    EXPECT_EQ(s->status, SndStatusDone) << played_before;
    EXPECT_EQ(s->current, played_before ? 0 : 1) << played_before;
    EXPECT_EQ(s->position[1], played_before ? 4u : 12u) << played_before;
    SndReleaseSample(s);
  }
}

TEST_F(FileSamples, DetectionFillsUnsetSettingsFromTheDriversFirstBlock) {
  // Port and DMA unset: the driver's defaults (220h, IRQ 5, DMA 1 and 5) are asked for.
  SndIoParams block = io({0x220, -1, 0, -1});
  EXPECT_EQ(SndDetectDigitalHardware(d, &block), 1);
  // What the driver was asked at, as it lies in its header.
  const auto filled = [this] { return pc::peek<pc::drivers::IoParams>(d->descriptor->linear + pc::drivers::kOffIoParams); };
  EXPECT_EQ(filled(), (pc::drivers::IoParams{0x220, 5, 1, 5}));
  block = io({0, 7, -1, -1});
  EXPECT_EQ(SndDetectDigitalHardware(d, &block), 1);
  EXPECT_EQ(filled(), (pc::drivers::IoParams{0x220, 7, 1, 5}));
  // A set port is kept, and nothing answers there.
  block = io({0x240, -1, -1, -1});
  EXPECT_EQ(SndDetectDigitalHardware(d, &block), 0);
}

TEST_F(FileSamples, TheOutputChosenAgainWhileItRunsStopsSamplesRefillsAndRestarts) {
  SndSetPreference(SndPrefUseStereo, 1);
  SndSetPreference(SndPrefUse16Bit, 1);
  SndSetPreference(SndPrefDigitalOutputRate, 1);
  ASSERT_TRUE(SndSelectDigitalOutput(d));
  EXPECT_EQ(d->output_format, SndFormat16Stereo);
  EXPECT_EQ(d->output_rate, 22050u);
  SndSample* s = from_bytes(ww::wave(1, 22050, 8, std::vector<uint8_t>(22050, 200)));
  ASSERT_NE(s, nullptr);
  SndStartSample(s);
  dos::delay(50);
  ASSERT_EQ(d->output_running, 1);
  const size_t starts = calls_of(SndDrvStartOutput).size(), stops = calls_of(SndDrvStopOutput).size();

  SndSetPreference(SndPrefUseStereo, 0);
  SndSetPreference(SndPrefUse16Bit, 0);
  SndSetPreference(SndPrefDigitalOutputRate, 0);
  ASSERT_TRUE(SndSelectDigitalOutput(d)) << SndErrorText;
  EXPECT_EQ(d->output_format, SndFormat8Mono);
  EXPECT_EQ(d->output_rate, 11025u);
  EXPECT_EQ(d->half_size, 1024u);  // 100 ms of 11025 Hz 8-bit mono, to the nearest power of two
  EXPECT_EQ(s->status, SndStatusStopped);
  // Both halves hold silence: 80h in 8-bit unsigned.
  for (uint32_t half : d->half) EXPECT_EQ(pc::peek<uint8_t>(half + d->half_size - 1), 0x80);
  ASSERT_EQ(calls_of(SndDrvStopOutput).size(), stops + 1);
  const auto restarts = calls_of(SndDrvStartOutput);
  ASSERT_EQ(restarts.size(), starts + 1);
  EXPECT_EQ(restarts.back().cx, 11025);
  EXPECT_EQ(restarts.back().dx, SndFormat8Mono);
  SndResumeSample(s);
  dos::delay(50);
  EXPECT_EQ(s->status, SndStatusPlaying);
  EXPECT_GT(s->position[0], 0u);

  // A choice the VDM limit refuses keeps the one before.
  pc::drivers::DriverImageOptions wide = pc::drivers::digital_image();
  wide.caps[0].min_half = 4096;
  SndUninstallDigitalDriver(d);
  SndSetPreference(SndPrefUseStereo, 1);
  SndSetPreference(SndPrefUse16Bit, 1);
  d = install(wide);
  ASSERT_NE(d, nullptr) << SndErrorText;
  SndSetPreference(SndPrefUseStereo, 0);
  SndSetPreference(SndPrefUse16Bit, 0);
  EXPECT_FALSE(SndSelectDigitalOutput(d));
  EXPECT_STREQ(SndErrorText, "Minimum DMA buffer size too large for VDM\n");
  EXPECT_EQ(d->output_format, SndFormat16Stereo);
}

}  // namespace file_sample_test
