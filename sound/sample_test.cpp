// Sample records mixed into a digital output's build buffer: tables, routine choice, buffer ends, loops,
// callbacks and the streaming protocol.
#include <gtest/gtest.h>

#include <vector>

#include "platform/dos/dos.h"
#include "sound/snd_internal.h"

namespace sample_test {

// A digital output made by hand: its build buffer and sample records in guest memory, the output
// marked running so that starting a sample calls no driver.
struct Samples : ::testing::Test {
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope{m};
  SndDigitalDriver d{};
  std::array<SndSample, 4> records{};

  void SetUp() override {
    SndStartup();
    output(SndFormat8Mono, 11025, 64);
  }
  void TearDown() override { SndShutdown(); }

  void output(int32_t format, uint32_t rate, uint32_t frames) {
    d.output_format = format;
    d.output_rate = rate;
    d.channels = (format & 2) ? 2 : 1;
    d.samples_per_half = frames * uint32_t(d.channels);
    d.build = pc::Lin<int32_t>::of(static_cast<int32_t*>(dos::malloc(d.samples_per_half * 4)));
    d.output_running = 1;
    d.samples = records.data();
    d.sample_count = int32_t(records.size());
    for (auto& r : records) {
      r = SndSample{};
      r.driver = &d;
      r.status = SndStatusFree;
    }
  }
  std::vector<int32_t> mix(SndSample* s) {
    std::fill_n(d.build.get(), d.samples_per_half, 0);
    SndMixSample(s);
    return {d.build.get(), d.build.get() + d.samples_per_half};
  }
  // Sample data in guest memory.
  const uint8_t* data(const std::vector<uint8_t>& bytes) {
    auto* p = static_cast<uint8_t*>(dos::malloc(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), p);
    return p;
  }
  SndSample* sample(const std::vector<uint8_t>& bytes, int32_t format = SndFormat8Mono, uint32_t flags = 0) {
    SndSample* s = SndAllocSample(&d);
    SndInitSample(s);
    SndSetSampleFormat(s, format, flags);
    SndSetSampleVolume(s, 127);
    SndSetSampleData(s, data(bytes), uint32_t(bytes.size()));
    return s;
  }
};

int buffer_ends = 0, ends = 0;
void count_buffer_end(SndSample*) { ++buffer_ends; }
void count_end(SndSample*) { ++ends; }

TEST_F(Samples, ScaleTablesFollowVolumeAndPan) {
  SndSample* s = SndAllocSample(&d);
  SndInitSample(s);
  EXPECT_EQ(SndSampleVolume(s), 100);
  SndSetSampleVolume(s, 200);
  EXPECT_EQ(SndSampleVolume(s), 127);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(s->left_table[size_t(b)], (b - 128) * 256) << b;  // unity, mono output

  output(SndFormat16Stereo, 22050, 16);
  s = SndAllocSample(&d);
  SndInitSample(s);
  SndSetSampleFormat(s, SndFormat8Mono, kSndSampleSigned);
  struct Case {
    int32_t volume, pan;
    int32_t left_of_127, right_of_127;  // the entries of byte 127 (signed value 127)
  };
  const Case cases[] = {
      {127, 64, 127 * 256, 127 * 256},  {127, 0, 127 * 256, 0}, {127, 127, 0, 127 * 256},
      {0, 64, 0, 0},                    {63, 64, 127 * 256 / 2, 127 * 256 / 2},
      {127, 32, 127 * 256, (127 * 256 * 64) >> 7},
  };
  for (const Case& c : cases) {
    SndSetSampleVolume(s, c.volume);
    SndSetSamplePan(s, c.pan);
    EXPECT_EQ(s->left_table[127], c.left_of_127) << c.volume << "/" << c.pan;
    EXPECT_EQ(s->right_table[127], c.right_of_127) << c.volume << "/" << c.pan;
  }
  SndSetSampleVolume(s, 0);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(s->left_table[size_t(b)] | s->right_table[size_t(b)], 0);
}

// 8-bit data is two's complement when marked signed, offset by 128 when not: the byte 0x80 is the most
// negative signed value, not the most positive. At unity (volume 127) each value v is mixed as v x 256,
// whether the straight routine (centred) or the scaled table (panned, on the mono output) takes it.
TEST_F(Samples, EightBitBytesMixAsSignedOrOffsetValues) {
  const std::vector<uint8_t> bytes = {0x80, 0x7F, 0x00, 0xFF, 0x81, 0x01};
  struct Case {
    uint32_t flags;
    int32_t pan;
    std::vector<int32_t> mixed;
  };
  const std::vector<int32_t> as_signed = {-128 * 256, 127 * 256, 0, -256, -127 * 256, 256};
  const std::vector<int32_t> as_offset = {0, -256, -128 * 256, 127 * 256, 256, -127 * 256};
  for (const Case& c : {Case{kSndSampleSigned, 64, as_signed}, Case{kSndSampleSigned, 0, as_signed},
                        Case{0, 64, as_offset}, Case{0, 0, as_offset}}) {
    SCOPED_TRACE(::testing::Message() << (c.flags ? "signed" : "unsigned") << ", pan " << c.pan);
    output(SndFormat8Mono, 11025, uint32_t(bytes.size()));
    SndSample* s = sample(bytes, SndFormat8Mono, c.flags);
    SndSetSamplePan(s, c.pan);
    SndStartSample(s);
    EXPECT_EQ(mix(s), c.mixed);
  }
}

TEST_F(Samples, RoutineAndStepFollowFormatsAndRates) {
  // A stereo sample stored right first, on a mono output, gives its first stored (right) channel.
  SndSample* s = sample({128 + 1, 128 + 2, 128 + 3, 128 + 4}, SndFormat8Stereo, kSndSampleRightFirst);
  SndStartSample(s);
  auto b = mix(s);
  EXPECT_EQ(b[0], 256);
  EXPECT_EQ(b[1], 3 * 256);
  EXPECT_EQ(SndSampleStatus(s), SndStatusDone);

  // 11025 Hz on 11111 Hz lies within the tolerance: one data frame per output frame.
  output(SndFormat8Mono, 11111, 8);
  s = sample({129, 130, 131, 132, 133, 134, 135, 136});
  SndStartSample(s);
  EXPECT_EQ(mix(s), (std::vector<int32_t>{256, 512, 768, 1024, 1280, 1536, 1792, 2048}));

  // 11025 Hz on 22050 Hz steps by one half: the half the accumulator starts at moves on after the first
  // frame, then every frame plays twice; a mono sample fills both channels.
  output(SndFormat8Stereo, 22050, 8);
  s = sample({129, 130, 131, 132});
  SndStartSample(s);
  EXPECT_EQ(mix(s), (std::vector<int32_t>{256, 256, 512, 512, 512, 512, 768, 768, 768, 768, 1024, 1024, 1024,
                                           1024, 0, 0}));

  // Away from full volume and the centre the tables give the values: here the pan keeps only the right.
  s = sample({0, 255, 128}, SndFormat8Mono, 0);
  SndSetSampleRate(s, 22050);
  SndSetSampleVolume(s, 63);
  SndSetSamplePan(s, 127);
  SndStartSample(s);
  EXPECT_EQ(mix(s), (std::vector<int32_t>{0, -16384, 0, 16256, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(Samples, LoopCountThreePlaysThreeTimesWithThreeBufferEndsAndOneEnd) {
  SndSample* s = sample({129, 130, 131, 132, 133});
  SndSetSampleLoopCount(s, 3);
  buffer_ends = ends = 0;
  SndSetSampleBufferEndCallback(s, &count_buffer_end);
  SndSetSampleEndCallback(s, &count_end);
  SndStartSample(s);
  auto b = mix(s);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(b[size_t(i)], (i % 5 + 1) * 256) << i;
  for (int i = 15; i < 64; ++i) EXPECT_EQ(b[size_t(i)], 0) << i;
  EXPECT_EQ(buffer_ends, 3);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(SndSampleStatus(s), SndStatusDone);
}

TEST_F(Samples, LoopForeverWrapsAndAnEmptiedBufferEndsTheSample) {
  SndSample* s = sample({129, 130, 131});
  SndSetSampleLoopCount(s, 0);
  SndStartSample(s);
  auto b = mix(s);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(b[size_t(i)], (i % 3 + 1) * 256) << i;
  EXPECT_EQ(SndSamplePosition(s), 64u % 3);
  EXPECT_EQ(SndSampleStatus(s), SndStatusPlaying);
  // A buffer-end callback that empties the data: the sample ends instead of looping on nothing.
  SndSetSampleBufferEndCallback(s, [](SndSample* t) { SndSetSampleData(t, nullptr, 0); });
  ends = 0;
  SndSetSampleEndCallback(s, &count_end);
  mix(s);
  EXPECT_EQ(SndSampleStatus(s), SndStatusDone);
  EXPECT_EQ(ends, 1);
}

TEST_F(Samples, StreamingThroughTwoBuffersIsGaplessAndReportsTheBufferJustLeft) {
  SndSample* s = SndAllocSample(&d);
  SndInitSample(s);
  SndSetSampleVolume(s, 127);
  EXPECT_EQ(SndSampleBufferReady(s), 0);
  EXPECT_EQ(SndSampleBufferReady(s), 1);
  EXPECT_EQ(SndSampleBufferReady(s), -1);
  std::vector<uint8_t> first(40), second(40);
  for (int i = 0; i < 40; ++i) {
    first[size_t(i)] = uint8_t(128 + i);
    second[size_t(i)] = uint8_t(168 + i);
  }
  SndLoadSampleBuffer(s, 0, data(first), 40);
  EXPECT_EQ(SndSampleStatus(s), SndStatusPlaying);
  SndLoadSampleBuffer(s, 1, data(second), 40);
  auto b = mix(s);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(b[size_t(i)], i * 256) << i;
  EXPECT_EQ(SndSampleBufferReady(s), 0);  // playback moved to buffer 1: buffer 0 may be refilled
  EXPECT_EQ(SndSampleBufferReady(s), -1);
  SndLoadSampleBuffer(s, 0, nullptr, 0);  // nothing more: the stream ends after buffer 1
  b = mix(s);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b[size_t(i)], (64 + i) * 256) << i;
  EXPECT_EQ(b[16], 0);
  EXPECT_EQ(SndSampleStatus(s), SndStatusDone);
}

TEST_F(Samples, LengthsAreWholeFramesAndNullSamplesAreIgnored) {
  SndSample* s = sample({1, 2, 3, 4, 5, 6, 7}, SndFormat16Stereo);
  EXPECT_EQ(s->length[0], 4u);
  SndSetSamplePosition(s, 7);
  EXPECT_EQ(SndSamplePosition(s), 4u);

  SndStartSample(nullptr);
  SndMixSample(nullptr);
  SndSetSampleVolume(nullptr, 3);
  EXPECT_EQ(SndSampleStatus(nullptr), 0);
  EXPECT_EQ(SndSampleLoopCount(nullptr), -1);
  EXPECT_EQ(SndSampleBufferReady(nullptr), -1);
  EXPECT_EQ(SndSetSampleEndCallback(nullptr, &count_end), nullptr);
  EXPECT_EQ(SndSampleUserWord(nullptr, 0), 0u);

  SndSetSampleUserWord(s, 15, uintptr_t(&d));
  EXPECT_EQ(SndSampleUserWord(s, 15), uintptr_t(&d));
  while (SndAllocSample(&d)) {
  }
  EXPECT_STREQ(SndErrorText, "Out of sample handles\n");
}

}  // namespace sample_test
