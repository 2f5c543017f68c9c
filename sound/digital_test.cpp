// Digital output on the host digital driver: installation choices and failures, the mixing service,
// its idle stop and half-filled calls, and what reaches the DSP's WAV capture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "platform/devices/audio_sink.h"
#include "platform/dos/dos.h"
#include "platform/drivers/driver_host.h"
#include "platform/drivers/driver_image.h"
#include "platform/drivers/host_dig.h"
#include "sound/snd_internal.h"
#include "testing/wav_probe.h"

namespace digital_test {

using pc::drivers::DriverImageOptions;

// Each test gets its own headless machine whose audio capture goes to a temporary directory. dir
// is declared before m because members are built in declaration order and m's initializer reads
// dir. SetUp copies the I/O block and starts the library, and TearDown shuts it down and deletes
// the captures.
struct Digital : ::testing::Test {
  // The process id in the name keeps two test processes running at once from writing into the same
  // capture directory.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("snd-digital-" + std::to_string(::getpid()));
  // The lambda runs while m is being built. It turns on audio capture, which wav() later reads
  // back as dsp-0.wav.
  pc::Machine m{[this] {
    pc::Config c = pc::Config::headless();
    c.set("capture.audio", "on");
    c.set("capture.dir", dir.string());
    return c;
  }()};
  // Declared after m, so it is destroyed before the machine it refers to.
  pc::Machine::Scope scope{m};
  // Zero until SetUp fills it. Cases that want no block at all pass nullptr instead of &io.
  SndIoParams io{};

  void SetUp() override {
    const pc::drivers::IoParams p{0x220, 5, 1, 5};
    // Copies the driver-side I/O layout into the library's type byte for byte, so both types must
    // keep the same layout.
    std::memcpy(&io, &p, sizeof io);
    SndStartup();
  }
  void TearDown() override {
    SndShutdown();
    std::filesystem::remove_all(dir);
  }
  // Builds a fresh image from opts on each call and installs it with the given I/O block, which
  // may be null.
  SndDigitalDriver* install(const DriverImageOptions& opts, const SndIoParams* block) {
    const auto image = pc::drivers::write_driver_image(opts);
    return SndInstallDigitalDriverImage(image.data(), uint32_t(image.size()), block);
  }
  // Counts every recorded driver call with this function number since the machine started.
  // SndShutdown/SndStartup cycles inside one test do not reset it, so the counts add up across
  // cases.
  size_t calls_of(uint16_t fn) {
    size_t n = 0;
    for (const auto& c : m.drivers().calls()) n += c.fn == fn;
    return n;
  }
  // The sample bytes of dsp-0.wav.
  std::vector<uint8_t> wav() {
    // Finishing the audio first makes the capture file complete before it is read.
    m.audio().finish();
    return pc::wav_probe::read_wav(dir / "dsp-0.wav").data;
  }
  // Guest memory holding `bytes`.
  const uint8_t* data(const std::vector<uint8_t>& bytes) {
    // The copy lives in guest memory from dos::malloc and is never freed here, so it stays valid
    // for as long as a sample reads it.
    auto* p = static_cast<uint8_t*>(dos::malloc(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), p);
    return p;
  }
};

// Each case sets preferences and --caps edits, then checks the chosen format, rate and half
// against expected values. It also checks properties every installation must keep: adjacent
// halves, the frame count, 4 KB alignment under VDM, one 64 KB page, and silence in both halves.
TEST_F(Digital, InstallationChoosesFormatRateAndHalfFromCapabilitiesAndPreferences) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int32_t>> prefs;
    std::vector<std::string> caps;  // mkdrvimg --caps values
    int32_t format;
    uint32_t rate, half;
  };
  // A rate preference above 2 is taken as a rate in Hz and the nearest offered rate wins. In the
  // tie case 11500 is 500 from both 11000 and 12000, and 12000 is expected. The values 0, 1 and 2
  // pick an offered rate by position. A caps string reads format:rates:smallest/largest
  // half:flags, as the "raises" and "lowers" cases show.
  const Case cases[] = {
      {"11111 Hz", {{SndPrefDigitalOutputRate, 11111}}, {}, 0, 11025, 1024},
      {"tie takes the later rate", {{SndPrefDigitalOutputRate, 11500}}, {"0:11000/12000/22050:256/16384:0"}, 0,
       12000, 1024},
      {"second rate", {{SndPrefDigitalOutputRate, 1}}, {}, 0, 22050, 2048},
      {"stereo 16-bit first", {{SndPrefUseStereo, 1}, {SndPrefUse16Bit, 1}, {SndPrefDigitalOutputRate, 0}}, {}, 3,
       11025, 4096},
      {"stereo 16-bit missing: 8-bit stereo", {{SndPrefUseStereo, 1}, {SndPrefUse16Bit, 1}}, {"3:off"}, 2, 22050,
       4096},
      {"16-bit mono missing: 8-bit mono", {{SndPrefUse16Bit, 1}}, {"1:off"}, 0, 22050, 2048},
      {"mono missing: stereo", {}, {"0:off", "1:off"}, 2, 22050, 4096},
      {"smallest half raises", {{SndPrefDigitalOutputRate, 0}}, {"0:11025/22050/44100:4096/16384:0"}, 0, 11025,
       4096},
      {"largest half lowers", {{SndPrefDigitalOutputRate, 2}}, {"0:11025/22050/44100:256/512:0"}, 0, 44100, 512},
      {"VDM caps the half at 2048", {{SndPrefVdmSafeDma, 1}, {SndPrefDigitalOutputRate, 2}},
       {"0:11025/22050/44100:256/4096:0x1f"}, 0, 44100, 2048},
      {"a small DMA block limits the half", {{SndPrefDmaBufferSize, 3000}, {SndPrefDigitalOutputRate, 2}}, {}, 0,
       44100, 1024},
  };
  // Restarting the library for each case keeps one case's preferences from reaching the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SndShutdown();
    SndStartup();
    SndSetPreference(SndPrefVdmSafeDma, 0);  // on by default
    for (auto [i, v] : c.prefs) SndSetPreference(i, v);
    DriverImageOptions opts = pc::drivers::digital_image();
    // apply_image_option returns an empty string on success and an error text otherwise.
    for (const std::string& v : c.caps) ASSERT_EQ(pc::drivers::apply_image_option(opts, "--caps", v), "");
    SndDigitalDriver* d = install(opts, &io);
    ASSERT_NE(d, nullptr) << SndErrorText;
    EXPECT_EQ(d->output_format, c.format);
    EXPECT_EQ(d->output_rate, c.rate);
    EXPECT_EQ(d->half_size, c.half);
    EXPECT_EQ(d->half[1], d->half[0] + d->half_size);
    // For example, 16-bit stereo with a 4096-byte half gives 4096 / (2 * 2) = 1024 frames per
    // half.
    EXPECT_EQ(d->frames_per_half, d->half_size / uint32_t(d->channels * d->bytes_per_sample));
    if (SndPrefs[SndPrefVdmSafeDma]) {
      EXPECT_EQ(d->half[0] % 4096, 0u);
    }
    // The halves lie in the DMA block, within one 64 KB page.
    const uint32_t block_end = d->dma_linear + (uint32_t(SndPrefs[SndPrefVdmSafeDma] ? 8192 : SndPrefs[SndPrefDmaBufferSize]));
    EXPECT_LE(d->half[1] + d->half_size, block_end);
    // The block's first and last bytes must share the same 64 KB page number.
    EXPECT_EQ(d->dma_linear >> 16, (block_end - 1) >> 16);
    // Both halves hold silence in the output format.
    for (uint32_t i = 0; i < 2 * d->half_size; ++i) {
      // In 8-bit formats every byte carries its own sign. In 16-bit formats only the odd, high
      // byte of each little-endian word does.
      const bool top = !(c.format & 1) || i % 2 == 1;  // the byte that holds the sign
      // With flags bit 0 set every silent byte is 0. Otherwise the sign bytes are 0x80 and the
      // other bytes are 0.
      ASSERT_EQ(*pc::ptr<uint8_t>(d->half[0] + i), (d->flags & 1) || !top ? 0 : 0x80) << i;
    }
    SndUninstallDigitalDriver(d);
  }
}

// The half is the power of two from 8 to 16384 nearest to what the latency asks for, the larger when two
// are equally near: at a second's latency an 8-bit mono output asks for as many bytes as its rate.
TEST_F(Digital, TheHalfIsTheNearestPowerOfTwoAndTheLargerOfTwoEquallyNear) {
  // Each pair is the offered rate and the expected half. For example 1536 is 512 from both 1024
  // and 2048 and gets 2048, while 1535 is nearer 1024. 12288 lies midway between 8192 and 16384,
  // and 30000 is held at 16384.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {11, 8},       {12, 16},      {13, 16},  // 8 and 16
      {1535, 1024},  {1536, 2048},  {1537, 2048},  // 1024 and 2048
      {12287, 8192}, {12288, 16384}, {12289, 16384},  // 8192 and 16384: the largest the table holds
      {30000, 16384},
  };
  for (auto [asked, half] : cases) {
    SCOPED_TRACE(asked);
    SndShutdown();
    SndStartup();
    SndSetPreference(SndPrefVdmSafeDma, 0);
    // 32768 bytes hold two halves of 16384, so the block never limits the half in these cases.
    SndSetPreference(SndPrefDmaBufferSize, 32768);
    // A latency of 1000 ms makes the request equal the rate in bytes for 8-bit mono output.
    SndSetPreference(SndPrefLatencyMs, 1000);
    SndSetPreference(SndPrefDigitalOutputRate, 0);
    DriverImageOptions opts = pc::drivers::digital_image();
    const std::string rate = std::to_string(asked);
    // All three rates are the asked one, so the rate preference of 0 cannot pick another rate. The
    // half range 8 to 16384 leaves the nearest power of two unconstrained.
    ASSERT_EQ(pc::drivers::apply_image_option(opts, "--caps", "0:" + rate + "/" + rate + "/" + rate + ":8/16384:0"), "");
    SndDigitalDriver* d = install(opts, &io);
    ASSERT_NE(d, nullptr) << SndErrorText;
    ASSERT_EQ(d->output_rate, asked);
    EXPECT_EQ(d->half_size, half);
    SndUninstallDigitalDriver(d);
  }
}

// Each case makes installation fail in one way. It then checks the error text, that the heap holds
// only what the case itself took, and that no driver is left in the table.
TEST_F(Digital, EachFailureHasItsMessageAndGivesBackWhatItTook) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int32_t>> prefs;
    std::function<void(DriverImageOptions&)> caps;
    bool with_io;
    const char* message;
  };
  const Case cases[] = {
      {"a MIDI image", {}, [](DriverImageOptions& o) { o = pc::drivers::midi_image(); }, true,
       ".DIG driver required\n"},
      {"no card at any port", {}, [](DriverImageOptions& o) {
         // The only port listed is one the card is not at, and the environment name is cleared.
         // With no I/O block passed, the library has nothing else to try.
         o.io_list = {pc::drivers::IoParams{0x240, 7, 3, 7}};
         o.env_name.clear();
       }, false, "Digital sound hardware not found\n"},
      {"no format offered", {}, [](DriverImageOptions& o) {
         for (auto& f : o.caps) f.supported = false;
       }, true, "Digital sound hardware not found\n"},
      {"VDM and a smallest half of 4096", {{SndPrefVdmSafeDma, 1}},
       [](DriverImageOptions& o) { o.caps[0].min_half = 4096; }, true,
       "Minimum DMA buffer size too large for VDM\n"},
      {"no room for the DMA block", {{SndPrefDmaBufferSize, 700000}}, [](DriverImageOptions&) {}, true,
       "Could not allocate DMA buffers\n"},
      {"no timer slot", {}, [](DriverImageOptions&) {
         // Takes 15 timers beforehand. These count in heap_with_timers, not as leaks of the failed
         // install.
         for (int i = 0; i < 15; ++i) SndAllocTimer([](uintptr_t) {});
       }, true, "Out of timer handles\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SndShutdown();
    SndStartup();
    SndSetPreference(SndPrefVdmSafeDma, 0);  // on by default
    for (auto [i, v] : c.prefs) SndSetPreference(i, v);
    DriverImageOptions opts = pc::drivers::digital_image();
    // Read before c.caps runs, so any timers the case takes show up as the difference from
    // heap_with_timers.
    const size_t heap_before = m.heap().live_blocks();
    c.caps(opts);
    const size_t heap_with_timers = m.heap().live_blocks();
    // with_io false passes a null block, which the no-card case relies on.
    EXPECT_EQ(install(opts, c.with_io ? &io : nullptr), nullptr);
    EXPECT_STREQ(SndErrorText, c.message);
    EXPECT_EQ(m.heap().live_blocks(), heap_with_timers);
    EXPECT_GE(heap_with_timers, heap_before);
    // A failed install must leave every driver table slot null.
    for (const auto& e : snd::driver_table) EXPECT_EQ(e, nullptr);
  }
  // Every image was shut down on removal, and the one that failed after 305h once more before it.
  EXPECT_EQ(calls_of(SndDrvShutdownDevice), calls_of(SndDrvInstall) + 1);
}

// With VDM-safe DMA (the default) a half is 2048 bytes at most: a driver whose smallest half is 2048 is taken,
// with halves of exactly that, wherever in the DMA block its first 4 KB boundary falls; one whose smallest is
// past it is refused.
TEST_F(Digital, VdmSafeDmaTakesASmallestHalfOf2048AndRefusesOnePastIt) {
  struct Case {
    uint16_t min_half;
    // 0x3000 is 4 KB aligned at linear 0x30000. 0x3001 is linear 0x30010, so half 0 must move up
    // to 0x31000.
    uint16_t placed_at;  // the DMA block's segment: on a 4 KB boundary, or 16 bytes past one
    const char* message;  // null: taken
  } cases[] = {{2048, 0x3000, nullptr},
               {2048, 0x3001, nullptr},
               {2049, 0x3000, "Minimum DMA buffer size too large for VDM\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.min_half) + " at " + std::to_string(c.placed_at));
    SndShutdown();
    SndStartup();
    SndSetPreference(SndPrefVdmSafeDma, 1);
    DriverImageOptions opts = pc::drivers::digital_image();
    // Every format gets the same smallest half, so no other format can avoid the limit.
    for (auto& f : opts.caps) f.min_half = c.min_half;
    const auto image = pc::drivers::write_driver_image(opts);
    SndDriver* driver = SndInstallDriver(image.data(), uint32_t(image.size()));
    ASSERT_NE(driver, nullptr);
    // Makes the next DOS block allocation start at this segment, which fixes where the DMA block
    // lands.
    m.dosmem().place_next_at(c.placed_at);
    SndDigitalDriver* d = SndInstallDigitalDriver(driver, &io);
    if (c.message) {
      EXPECT_EQ(d, nullptr);
      EXPECT_STREQ(SndErrorText, c.message);
      continue;
    }
    ASSERT_NE(d, nullptr) << SndErrorText;
    // Linear address is segment * 16, for example 0x3001 * 16 = 0x30010.
    EXPECT_EQ(d->dma_linear, uint32_t(c.placed_at) * 16);
    EXPECT_EQ(d->half_size, 2048u);
    EXPECT_EQ(d->half[0] % 4096, 0u);
    // At 0x30010 the halves run from 0x31000 to 0x32000, which still fits inside a block that ends
    // at 0x30010 + 8192 = 0x32010.
    EXPECT_LE(d->half[1] + d->half_size, d->dma_linear + d->dma_size);
    SndUninstallDigitalDriver(d);
  }
}

TEST_F(Digital, ADmaBlockAcrossA64KPageIsReplaced) {
  const auto image = pc::drivers::write_driver_image(pc::drivers::digital_image());
  SndDriver* driver = SndInstallDriver(image.data(), uint32_t(image.size()));
  ASSERT_NE(driver, nullptr);
  // The block would start at linear 0xFF00, and 0xFF00 + 32768 passes 0x10000.
  m.dosmem().place_next_at(0x0FF0);  // 0FF0:0000 plus 32 KB crosses 1000:0000
  SndDigitalDriver* d = SndInstallDigitalDriver(driver, &io);
  ASSERT_NE(d, nullptr) << SndErrorText;
  // 0xFF00 is where the placed segment 0x0FF0 starts. The block must be somewhere else.
  EXPECT_NE(d->dma_linear, 0xFF00u);
  // The replacement's first and last bytes, 32767 apart, share one 64 KB page.
  EXPECT_EQ(d->dma_linear >> 16, (d->dma_linear + 32767) >> 16);
  // The crossing block was kept until the new one was taken (which therefore lies elsewhere), then given back.
  EXPECT_FALSE(m.dosmem().size_of(0x0FF0).has_value());
  SndUninstallDigitalDriver(d);
}

TEST_F(Digital, TheHalvesFarPointersShareHalf0sSegmentWithOffsetsZeroAndTheHalfSize) {
  // The VDM-safe half 0 starts at the block's first 4 KB boundary, away from the block's own segment.
  for (int vdm : {0, 1}) {
    SCOPED_TRACE(vdm);
    SndSetPreference(SndPrefVdmSafeDma, vdm);
    SndSetPreference(SndPrefDigitalOutputRate, 1);
    const auto image = pc::drivers::write_driver_image(pc::drivers::digital_image());
    SndDriver* driver = SndInstallDriver(image.data(), uint32_t(image.size()));
    ASSERT_NE(driver, nullptr);
    // Segment 0x3010 is linear 0x30100, and the next 4 KB boundary at 0x31000 is 0xF00 bytes away.
    // Segment 0x4010 gives the same offset from 0x41000.
    m.dosmem().place_next_at(uint16_t(0x3010 + vdm * 0x1000));  // 3840 bytes below a 4 KB boundary
    SndDigitalDriver* d = SndInstallDigitalDriver(driver, &io);
    ASSERT_NE(d, nullptr) << SndErrorText;
    // The first two dwords of the shared block are read as far pointers to the two halves, with
    // the offset in the low word and the segment in the high word.
    const uint32_t far0 = pc::peek<uint32_t>(d->shared), far1 = pc::peek<uint32_t>(d->shared + 4);
    // Dropping the low four bits is exact only because half 0 starts on a paragraph boundary.
    EXPECT_EQ(far0, (d->half[0] >> 4) << 16);
    EXPECT_EQ(far1, ((d->half[0] >> 4) << 16) | d->half_size);
    // segment * 16 + offset of the second pointer must land exactly on half[1].
    EXPECT_EQ((far1 >> 16) * 16 + (far1 & 0xFFFF), d->half[1]);
    SndUninstallDigitalDriver(d);
  }
}

TEST_F(Digital, An8BitMonoSamplePlaysByteExactAfterAHalfOfSilenceThenTheOutputStops) {
  SndSetPreference(SndPrefDigitalOutputRate, 0);
  SndDigitalDriver* d = install(pc::drivers::digital_image(), &io);
  ASSERT_NE(d, nullptr) << SndErrorText;
  // Rate preference 0 picks 11025 Hz, and the expected half there is 1024 bytes.
  ASSERT_EQ(d->half_size, 1024u);
  std::mt19937 rng(5);
  std::vector<uint8_t> bytes(3000);
  for (auto& b : bytes) b = uint8_t(rng());
  SndSample* s = SndAllocSample(d);
  SndInitSample(s);
  SndSetSampleVolume(s, 127);
  // The expected output below is these bytes unchanged at volume 127.
  SndSetSampleData(s, data(bytes), uint32_t(bytes.size()));
  SndStartSample(s);
  EXPECT_EQ(d->output_running, 1);
  // PIT ticks that one 1024-frame half takes at 11025 Hz.
  const uint64_t half_ticks = 1024ull * pc::kPitHz / 11025;
  // Nine halves of time: one of silence, 3000 bytes spread over about three halves, and the idle
  // fills that follow.
  m.advance_to(m.clock().now() + 9 * half_ticks);
  EXPECT_EQ(SndSampleStatus(s), SndStatusDone);
  EXPECT_EQ(d->output_running, 0);  // stopped by the third idle fill
  EXPECT_EQ(calls_of(SndDrvStopOutput), 1u);
  EXPECT_EQ(calls_of(SndDrvHalfFilled), 0u);  // the driver did not ask for it
  auto w = wav();
  // Layout of the capture: 1024 bytes of 0x80 silence, the 3000 sample bytes exactly, then another
  // 1024 bytes of 0x80.
  ASSERT_GE(w.size(), 1024 + 3000 + 1024);
  for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(w[i], 0x80) << i;
  for (size_t i = 0; i < 3000; ++i) ASSERT_EQ(w[1024 + i], bytes[i]) << i;
  for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(w[1024 + 3000 + i], 0x80) << i;
}

// Removal while a sample plays: the output stops and function 306h shuts the device down (once) before
// any of the driver's conventional memory goes back (DPMI 0101h), so the card never transfers into a
// freed block; int 66h and the DOS memory are as they were before the installation.
TEST_F(Digital, UninstallWhilePlaying_ShutsTheDeviceDownBeforeFreeingItsBlocks) {
  // The int 66h vector and DOS block count from before installation, which removal must restore.
  const uint32_t vector = SndGetRealVector(0x66);
  const size_t blocks = m.dosmem().live_blocks();
  SndDigitalDriver* d = install(pc::drivers::digital_image(), &io);
  ASSERT_NE(d, nullptr) << SndErrorText;
  SndSample* s = SndAllocSample(d);
  SndInitSample(s);
  std::vector<uint8_t> bytes(20000, 0x90);
  SndSetSampleData(s, data(bytes), uint32_t(bytes.size()));
  SndStartSample(s);
  ASSERT_EQ(d->output_running, 1);
  // Service logging starts only now, so the scan below sees only what removal does.
  m.log().enable(pc::Log::Kind::Svc);
  const size_t from = m.log().entries().size();
  SndUninstallDigitalDriver(d);
  size_t last_call = 0, first_free = 0;
  const auto& entries = m.log().entries();
  for (size_t i = from; i < entries.size(); ++i) {
    const auto& e = entries[i];
    // Only int 31h requests are kept. 0300h entries mark calls into the driver and 0101h frees a
    // DOS block. last_call ends at the last 0300h and first_free at the first 0101h.
    if (e.kind != pc::Log::Kind::Svc || e.op != pc::Log::Op::In || e.addr != 0x31) continue;
    if ((e.value & 0xFFFF) == 0x0300) last_call = i;
    if ((e.value & 0xFFFF) == 0x0101 && first_free == 0) first_free = i;
  }
  ASSERT_NE(first_free, 0u) << "the blocks go back";
  EXPECT_LT(last_call, first_free) << "no driver call after a block was freed";
  EXPECT_EQ(calls_of(SndDrvShutdownDevice), 1u);
  EXPECT_EQ(calls_of(SndDrvStopOutput), 1u);
  // The last driver call recorded is the device shutdown.
  EXPECT_EQ(m.drivers().calls().back().fn, SndDrvShutdownDevice);
  EXPECT_EQ(SndGetRealVector(0x66), vector);
  EXPECT_EQ(m.dosmem().live_blocks(), blocks);
}

TEST_F(Digital, OnlyADriverWithFlagBit4IsToldOfEachFilledHalf) {
  DriverImageOptions opts = pc::drivers::digital_image();
  // Only format 0 gets bit 4, and the default rate and format use it.
  opts.caps[0].flags = 0x10;
  SndSetPreference(SndPrefDigitalOutputRate, 0);
  SndDigitalDriver* d = install(opts, &io);
  ASSERT_NE(d, nullptr) << SndErrorText;
  SndSample* s = SndAllocSample(d);
  SndInitSample(s);
  // 1500 bytes fill the first half and 476 bytes of the second.
  SndSetSampleData(s, data(std::vector<uint8_t>(1500, 0x90)), 1500);
  SndStartSample(s);
  m.advance_to(m.clock().now() + 8 * (1024ull * pc::kPitHz / 11025));
  // Fills: the sample over two halves, then three idle ones.
  std::vector<uint16_t> halves;
  for (const auto& c : m.drivers().calls())
    if (c.fn == SndDrvHalfFilled) halves.push_back(c.dx);
  // DX names the half just filled. The fills alternate starting at half 1, and the five fills
  // match the comment above.
  EXPECT_EQ(halves, (std::vector<uint16_t>{1, 0, 1, 0, 1}));
  EXPECT_EQ(calls_of(SndDrvStopOutput), 1u);
}


// What the mixing service should produce, worked out frame by frame from the sample settings: the
// volume and pan arithmetic, the 16.16 step restarting at one half in every fill, and the clip.
struct RefSample {
  std::vector<uint8_t> bytes;
  // Bit 0 selects 16-bit and bit 1 selects stereo.
  int32_t format;  // 0-3
  bool is_signed;
  int32_t rate, volume, pan;
  int32_t channel_value(uint32_t frame, int side) const {
    // width is bytes per channel. per_frame doubles it for stereo, for example 4 bytes for 16-bit
    // stereo.
    const uint32_t width = (format & 1) ? 2 : 1, per_frame = width * ((format & 2) ? 2 : 1);
    // The right channel of a stereo frame is width bytes after the left. Mono reads the same bytes
    // for both sides.
    const uint32_t at = frame * per_frame + ((format & 2) && side == 1 ? width : 0);
    // Only at volume 127 and pan 64 does the full 16-bit value pass unchanged.
    const bool direct = volume == 127 && pan == 64;
    if (direct) {
      int32_t v = width == 2 ? int16_t(bytes[at] | bytes[at + 1] << 8) : int8_t(bytes[at]) * 256;
      // Unsigned data is centred first. For example byte 0x90 gives (144 - 128) * 256 = 4096, and
      // 16-bit 0x8000 gives 0.
      if (!is_signed) v = width == 2 ? int32_t(bytes[at] | bytes[at + 1] << 8) - 32768 : (bytes[at] - 128) * 256;
      return v;
    }
    // Off the direct path only the top byte of each channel is used, so 16-bit samples lose their
    // low byte.
    const uint8_t b = bytes[at + width - 1];
    const int32_t sv = is_signed ? int8_t(b) : b - 128;
    // Volume v scales by (v + 1) / 128 and volume 0 is silence. At 63 a value becomes sv * 256 *
    // 64 >> 7 = sv * 128, half of full scale.
    const int32_t scaled = (sv * 256 * (volume ? volume + 1 : 0)) >> 7;
    // Positions below 63 scale by 2p / 128, and 63 and above pass at unity.
    auto gain = [](int32_t p) { return p < 63 ? 2 * p : 128; };
    // Pan 0 gives left gain(127) = 128 and right gain(0) = 0. Pan 64 gives unity to both sides,
    // and pan 127 silences the left.
    return (scaled * (side == 0 ? gain(127 - pan) : gain(pan))) >> 7;
  }
};

// Sums every sample into int32 per output channel over the given number of fills. It clips only
// after all samples are added and returns little-endian 16-bit stereo bytes.
std::vector<uint8_t> reference_16bit_stereo(const std::vector<RefSample>& samples, uint32_t output_rate,
                                            uint32_t frames_per_half, int fills) {
  std::vector<int32_t> acc(size_t(fills) * frames_per_half * 2, 0);
  for (const RefSample& r : samples) {
    const uint32_t per_frame = ((r.format & 1) ? 2u : 1u) * ((r.format & 2) ? 2u : 1u);
    const uint32_t frames = uint32_t(r.bytes.size()) / per_frame;
    // The 16.16 step per output frame. For example 11025 into 22050 gives 32768, a half frame.
    const uint64_t step = uint64_t(r.rate) * 65536 / output_rate;
    // Steps within 655 of 65536, about 1%, are played one source frame per output frame.
    const bool stepped = (step > 65536 ? step - 65536 : 65536 - step) > 655;
    uint64_t start = 0;
    bool ended = false;
    for (int k = 0; k < fills && !ended; ++k) {
      for (uint32_t j = 0; j < frames_per_half; ++j) {
        // Rounds j * step to the nearest frame. With step 32768, output frames 0, 1, 2, 3 read
        // source frames 0, 1, 1, 2.
        const uint64_t f = start + (stepped ? (0x8000 + j * step) >> 16 : j);
        // A sample ends at its first frame past the data and adds nothing to later fills.
        if (f >= frames) {
          ended = true;
          break;
        }
        const size_t o = (size_t(k) * frames_per_half + j) * 2;
        // Side 0 is the left output channel, side 1 the right.
        acc[o] += r.channel_value(uint32_t(f), 0);
        acc[o + 1] += r.channel_value(uint32_t(f), 1);
      }
      // start moves by the rounded length of one whole half, so the fractional position starts
      // again at each fill.
      start += stepped ? (0x8000 + uint64_t(frames_per_half) * step) >> 16 : frames_per_half;
    }
  }
  std::vector<uint8_t> out;
  for (int32_t v : acc) {
    // Clipping happens on the total, so overlapping full-scale samples saturate instead of
    // wrapping.
    const int32_t c = std::clamp(v, -32768, 32767);
    out.push_back(uint8_t(c));
    out.push_back(uint8_t(uint16_t(c) >> 8));
  }
  return out;
}

TEST_F(Digital, OverlappingSamplesOnA16BitStereoOutputEqualTheReferenceMix) {
  SndSetPreference(SndPrefUseStereo, 1);
  SndSetPreference(SndPrefUse16Bit, 1);
  SndDigitalDriver* d = install(pc::drivers::digital_image(), &io);
  ASSERT_NE(d, nullptr) << SndErrorText;
  // Both stereo and 16-bit preferences are set, and this checks the resulting 16-bit stereo output
  // at 22050 Hz.
  ASSERT_EQ(d->output_format, SndFormat16Stereo);
  ASSERT_EQ(d->output_rate, 22050u);
  const uint32_t frames = d->frames_per_half;
  std::mt19937 rng(11);
  auto noise = [&](size_t n) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
  };
  // Four overlapping samples: left-only 8-bit stereo, right-only 16-bit stereo, a half-rate mono
  // sample that lasts 1200 output frames, and an 8-bit mono sample on the direct path.
  const std::vector<RefSample> refs = {
      {noise(700 * 2), SndFormat8Stereo, false, 22050, 63, 0},    // stereo, left only
      {noise(300 * 4), SndFormat16Stereo, true, 22050, 63, 127},  // stereo, right only
      {noise(600 * 2), SndFormat16Mono, true, 11025, 127, 64},    // half rate, full scale: clips
      {noise(500), SndFormat8Mono, false, 22050, 127, 64},
  };
  for (const RefSample& r : refs) {
    SndSample* s = SndAllocSample(d);
    SndInitSample(s);
    SndSetSampleFormat(s, r.format, r.is_signed ? kSndSampleSigned : 0);
    SndSetSampleRate(s, r.rate);
    SndSetSampleVolume(s, r.volume);
    SndSetSamplePan(s, r.pan);
    SndSetSampleData(s, data(r.bytes), uint32_t(r.bytes.size()));
  }
  // All samples start together after setup, so their first frames fall into the same fill.
  for (int i = 0; i < int(refs.size()); ++i) SndStartSample(&d->samples[i]);
  // Eight halves of time, more than the three fills the reference covers after the first silent
  // half.
  m.advance_to(m.clock().now() + 8 * (uint64_t(frames) * pc::kPitHz / 22050));
  const auto expected = reference_16bit_stereo(refs, 22050, frames, 3);
  auto w = wav();
  ASSERT_GE(w.size(), frames * 4 + expected.size());
  // The first half is zero-valued silence in signed 16-bit stereo, frames * 2 channels * 2 bytes
  // long.
  for (size_t i = 0; i < frames * 4; ++i) ASSERT_EQ(w[i], 0) << i;
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(w[frames * 4 + i], expected[i]) << "byte " << i;
}


TEST_F(Digital, AStreamThroughTwoBuffersPlaysWholeAndGapless) {
  SndSetPreference(SndPrefDigitalOutputRate, 0);
  SndDigitalDriver* d = install(pc::drivers::digital_image(), &io);
  ASSERT_NE(d, nullptr) << SndErrorText;
  ASSERT_EQ(d->half_size, 1024u);
  constexpr size_t kBlock = 1500, kBlocks = 5;
  std::mt19937 rng(3);
  std::vector<uint8_t> all(kBlock * kBlocks);
  for (auto& b : all) b = uint8_t(rng());
  SndSample* s = SndAllocSample(d);
  SndInitSample(s);
  SndSetSampleVolume(s, 127);
  size_t next = 0;
  int ends = 0;
  for (int tick = 0; tick < 600; ++tick) {
    // SndSampleBufferReady returns -1 when no buffer is free. Every free buffer is refilled before
    // time moves on.
    for (int b; (b = SndSampleBufferReady(s)) != -1;) {
      if (next < kBlocks) {
        SndLoadSampleBuffer(s, b, data({all.begin() + std::ptrdiff_t(next * kBlock),
                                        all.begin() + std::ptrdiff_t((next + 1) * kBlock)}),
                            kBlock);
        ++next;
      } else {
        // A null buffer of length 0 marks the end of the stream.
        SndLoadSampleBuffer(s, b, nullptr, 0);  // nothing more to play
        ++ends;
      }
    }
    // Steps of 2 ms over 600 ticks give 1.2 s, well past the 7500 bytes, about 0.68 s at 11025 Hz.
    m.advance_to(m.clock().now() + 2 * pc::kPitHz / 1000);
  }
  EXPECT_EQ(next, kBlocks);
  EXPECT_GE(ends, 1);
  EXPECT_EQ(SndSampleStatus(s), SndStatusDone);
  auto w = wav();
  // Gapless means the 7500 bytes appear contiguously between two 1024-byte halves of 0x80 silence.
  ASSERT_GE(w.size(), 1024 + all.size() + 1024);
  for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(w[i], 0x80) << i;
  for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(w[1024 + i], all[i]) << "byte " << i;
  for (size_t i = 0; i < 1024; ++i) ASSERT_EQ(w[1024 + all.size() + i], 0x80) << i;
}


TEST_F(Digital, AHalfWordHeldAtMinusOneIsNeverServed) {
  DriverImageOptions opts = pc::drivers::digital_image();
  opts.caps[0].flags = 0x10;
  SndDigitalDriver* d = install(opts, &io);
  ASSERT_NE(d, nullptr) << SndErrorText;
  // The output counts as running, but the driver plays no half.
  d->output_running = 1;
  ASSERT_EQ(*d->current_half, -1);
  SndSample* s = SndAllocSample(d);
  SndInitSample(s);
  SndSetSampleData(s, data(std::vector<uint8_t>(100, 0x90)), 100);
  // Setting the status directly skips SndStartSample, which would start the output.
  s->status = SndStatusPlaying;
  // The service is called as a timer callback is, with the driver pointer as its argument.
  for (int i = 0; i < 5; ++i) SndDigitalServe(reinterpret_cast<uintptr_t>(d));
  // With the half word at -1, no fill happens, the position stays put, no idle fill is counted and
  // no driver call is made.
  EXPECT_EQ(d->last_half, -1);
  EXPECT_EQ(SndSamplePosition(s), 0u);
  EXPECT_EQ(d->idle_fills, 0);
  EXPECT_EQ(calls_of(SndDrvHalfFilled), 0u);
  EXPECT_EQ(calls_of(SndDrvStopOutput), 0u);
}

// A driver that names its shared block at an odd offset, in bytes its image carries past the layout's
// own: the host digital driver in everything else.
constexpr char kKindOddShared[] = "ODDS";
// One byte past the layout's size, so the shared block starts at an odd address.
constexpr uint16_t kOddSharedAt = pc::drivers::kDigSize + 1;
class OddSharedDriver : public pc::HostDriver {
 public:
  OddSharedDriver(pc::Machine& m, uint16_t seg) : dig_(m, seg) {}
  // Every call goes to the host digital driver first. Only the GetInfo reply is changed, so the
  // library finds the shared block at the odd offset.
  void call(pc::RmRegs& r) override {
    const auto fn = uint16_t(r.eax);
    dig_.call(r);
    if (fn == SndDrvGetInfo) r.ebx = kOddSharedAt;
  }

 private:
  pc::HostDig dig_;
};

// The half the driver plays is read from a shared block at an odd address as from any other: nothing
// while it holds -1, then the other half filled for each half it names.
TEST_F(Digital, AHalfWordAtAnOddAddressIsReadAsTheDriverWroteIt) {
  // Images whose kind is ODDS are handled by OddSharedDriver from here on.
  m.drivers().register_kind(kKindOddShared, [](pc::Machine& mm, uint16_t seg) {
    return std::make_unique<OddSharedDriver>(mm, seg);
  });
  DriverImageOptions opts = pc::drivers::digital_image();
  opts.kind = kKindOddShared;
  for (auto& format : opts.caps) format.flags |= 0x10;  // each filled half is told to the driver
  std::vector<uint8_t> image = pc::drivers::write_driver_image(opts);
  // Grows the image with zero bytes so the shared block fits at the odd offset.
  image.resize(kOddSharedAt + pc::drivers::kDigSharedSize, 0);
  // Bytes 8 and 9 of the shared block form the half word, which 626 also writes. 0xFF 0xFF reads
  // as -1.
  image[kOddSharedAt + 8] = image[kOddSharedAt + 9] = 0xFF;  // no half playing
  SndDigitalDriver* d = SndInstallDigitalDriverImage(image.data(), uint32_t(image.size()), &io);
  ASSERT_NE(d, nullptr) << SndErrorText;
  ASSERT_EQ(d->shared % 2, 1u);
  d->output_running = 1;
  SndSample* s = SndAllocSample(d);
  SndInitSample(s);
  // Eight halves of data, so the sample is still playing through every served half.
  SndSetSampleData(s, data(std::vector<uint8_t>(8 * d->half_size, 0x90)), 8 * d->half_size);
  s->status = SndStatusPlaying;
  SndDigitalServe(reinterpret_cast<uintptr_t>(d));
  EXPECT_EQ(d->last_half, -1);
  EXPECT_EQ(calls_of(SndDrvHalfFilled), 0u);
  // For each half named as playing, the other half (playing ^ 1) is filled and reported in DX.
  for (const int16_t playing : {0, 1, 0}) {
    SCOPED_TRACE("half " + std::to_string(playing) + " playing");
    pc::poke<int16_t>(d->shared + 8, playing);
    SndDigitalServe(reinterpret_cast<uintptr_t>(d));
    EXPECT_EQ(d->last_half, playing);
    ASSERT_EQ(m.drivers().calls().back().fn, SndDrvHalfFilled);
    EXPECT_EQ(m.drivers().calls().back().dx, playing ^ 1);
  }
  EXPECT_EQ(calls_of(SndDrvHalfFilled), 3u);
  SndUninstallDigitalDriver(d);
}


// How many allocations the hook still lets through. The post-decrement makes n = 0 refuse the very
// first allocation.
int allocations_left = 0;
void* failing_alloc(size_t bytes) { return allocations_left-- > 0 ? dos::malloc(bytes) : nullptr; }

TEST_F(Digital, RefusedAllocationsGiveTheirMessagesAndReleaseTheRest) {
  const char* messages[] = {"Could not allocate memory for driver\n", "Could not allocate build buffer\n",
                            "Could not allocate SAMPLE structures\n"};
  const auto image = pc::drivers::write_driver_image(pc::drivers::digital_image());
  // Round n refuses allocation n + 1, whose message is messages[n].
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    SndDriver* driver = SndInstallDriver(image.data(), uint32_t(image.size()));
    ASSERT_NE(driver, nullptr);
    const size_t heap_before = m.heap().live_blocks();
    const size_t shutdowns_before = calls_of(SndDrvShutdownDevice);
    allocations_left = n;
    // The hook is put back right after the install attempt, so the next round's SndInstallDriver
    // allocates normally.
    SndAllocFn previous = SndSetAllocHook(&failing_alloc);
    EXPECT_EQ(SndInstallDigitalDriver(driver, &io), nullptr);
    SndSetAllocHook(previous);
    EXPECT_STREQ(SndErrorText, messages[n]);
    EXPECT_EQ(m.heap().live_blocks(), heap_before);
    // Past function 305h the device is shut down again.
    EXPECT_EQ(calls_of(SndDrvShutdownDevice), shutdowns_before + (n > 0 ? 1 : 0));
    // The base driver stays installed after a failed digital install, so each round removes it.
    SndUninstallDriver(driver);
  }
}

}  // namespace digital_test

namespace digital_test {

// A 1 kHz tone played at 11025 Hz, 16-bit mono, through the digital driver: the captures it leaves.
struct ToneCapture {
  // audio is the whole mix capture and dsp is the DSP's capture.
  std::vector<uint8_t> audio, dsp;
};

// Plays the tone on a machine of its own inside an inner scope. Leaving that scope ends the
// machine and completes both captures before the files are read.
ToneCapture play_tone() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("snd-tone-" + std::to_string(::getpid()));
  {
    pc::Config c = pc::Config::headless();
    c.set("capture.audio", "on");
    c.set("capture.dir", dir.string());
    pc::Machine m(c);
    pc::Machine::Scope scope(m);
    SndStartup();
    SndSetPreference(SndPrefUse16Bit, 1);
    SndSetPreference(SndPrefDigitalOutputRate, 0);
    const pc::drivers::IoParams p{0x220, 5, 1, 5};
    SndIoParams io{};
    std::memcpy(&io, &p, sizeof io);
    const auto image = pc::drivers::write_driver_image(pc::drivers::digital_image());
    SndDigitalDriver* d = SndInstallDigitalDriverImage(image.data(), uint32_t(image.size()), &io);
    EXPECT_NE(d, nullptr) << SndErrorText;
    // A failed install returns empty captures, which the caller's ASSERT on the audio then
    // reports.
    if (!d) return {};
    EXPECT_EQ(d->output_rate, 11025u);
    EXPECT_EQ(d->output_format, SndFormat16Mono);
    // 11025 * 3 / 2 = 16537 frames, about 1.5 s.
    constexpr size_t kFrames = 11025 * 3 / 2;
    auto* tone = static_cast<uint8_t*>(dos::malloc(2 * kFrames));
    const double pi = std::acos(-1.0);
    for (size_t i = 0; i < kFrames; ++i) {
      // A 1 kHz sine with peaks of 20000, well inside the 16-bit range.
      const auto v = int16_t(std::lrint(20000.0 * std::sin(2 * pi * 1000.0 * double(i) / 11025.0)));
      tone[2 * i] = uint8_t(v);
      tone[2 * i + 1] = uint8_t(uint16_t(v) >> 8);
    }
    SndSample* s = SndAllocSample(d);
    SndInitSample(s);
    SndSetSampleFormat(s, SndFormat16Mono, kSndSampleSigned);
    SndSetSampleRate(s, 11025);
    SndSetSampleVolume(s, 127);
    SndSetSampleData(s, tone, uint32_t(2 * kFrames));
    SndStartSample(s);
    // Only 1.2 s of time passes, so the library is shut down while the tone is still playing.
    m.advance_to(m.clock().now() + pc::kPitHz * 6 / 5);
    SndShutdown();
  }  // the machine's end completes the captures
  ToneCapture t{pc::wav_probe::file_bytes(dir / "audio.wav"), pc::wav_probe::file_bytes(dir / "dsp-0.wav")};
  std::filesystem::remove_all(dir);
  return t;
}

TEST(DigitalMix, AToneFrom11025HzReachesTheMixClean60dBAboveItsImagesAndTheSameInTwoRuns) {
  // Two separate runs must give byte-identical captures.
  const ToneCapture a = play_tone(), b = play_tone();
  ASSERT_FALSE(a.audio.empty());
  EXPECT_EQ(a.audio, b.audio);
  EXPECT_EQ(a.dsp, b.dsp);
  // The spectrum and bin arithmetic below treat this channel as 44.1 kHz.
  const std::vector<int16_t> s = pc::wav_probe::left_channel(a.audio);
  // A stretch well inside the tone: its level, and its spectrum at 44.1 kHz.
  constexpr size_t kFrom = 22050, kN = 16384;
  ASSERT_GE(s.size(), kFrom + kN);
  const auto [lo, hi] = std::minmax_element(s.begin() + kFrom, s.begin() + kFrom + kN);
  // At volume 127 the peaks must come through within 200 of the 20000 written.
  EXPECT_NEAR(*hi, 20000, 200);
  EXPECT_NEAR(*lo, -20000, 200);
  const std::vector<double> mag = pc::wav_probe::spectrum(s, kFrom, kN);
  // Bin index for a frequency. For example 1000 Hz gives 1000 * 16384 / 44100, truncated to 371.
  auto bin = [](double hz) { return size_t(hz * double(kN) / 44100.0); };
  // Takes the strongest bin between 980 and 1020 Hz, bins 364 to 378.
  const double tone = *std::max_element(mag.begin() + ptrdiff_t(bin(980)), mag.begin() + ptrdiff_t(bin(1020)));
  // Images of the tone about multiples of 11025 Hz (10025, 12025, 21050 Hz) and anything else above the
  // source's band.
  const auto image = std::max_element(mag.begin() + ptrdiff_t(bin(5600)), mag.end());
  // Below -60 dB means the strongest image is under one thousandth of the tone's magnitude.
  const double db = 20 * std::log10(*image / tone);
  RecordProperty("images_db", std::to_string(db));
  EXPECT_LT(db, -60.0) << "strongest at " << double(image - mag.begin()) * 44100.0 / double(kN) << " Hz";
}

}  // namespace digital_test
