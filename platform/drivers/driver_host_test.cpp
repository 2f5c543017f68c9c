// Driver images as the sound library sees them, the trap dispatch with handle chaining, and the host
// digital driver playing its two DMA halves on the SoundBlaster.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/devices/audio_sink.h"
#include "platform/devices/pic.h"
#include "platform/drivers/driver_host.h"
#include "platform/drivers/driver_image.h"
#include "platform/drivers/host_dig.h"
#include "platform/drivers/testing/hand_install.h"
#include "testing/wav_probe.h"
#include "platform/pc.h"
#include "platform/services/dpmi.h"

namespace pc {
namespace driver_host_test {

using namespace drivers;

// sblaster.dig as the data set lays it out, written down byte by byte.
TEST(DriverImage, DigitalImageMatchesTheDataSetLayout) {
  // Every byte not put below must stay zero, and 336 is the whole digital layout, so the size
  // check also covers the IRQ stub at the end.
  std::vector<uint8_t> want(336, 0);
  auto put = [&](size_t at, std::initializer_list<int> bytes) {
    for (int b : bytes) want[at++] = uint8_t(b);
  };
  // The signature fills seven of the header's first twelve bytes; the other five stay zero.
  put(0, {'Z', 'I', 'R', '3', 'D', 'I', 'G'});
  put(12, {208, 0, 0, 0});  // default I/O list, segment set at 300h
  put(16, {1, 0});
  put(18, {232, 0, 0, 0});  // "BLASTER"
  // Offset 22 holds the detected I/O block, which starts as IoParams{}: four int32 of -1 for port,
  // IRQ and both DMA channels, then two zero words.
  put(22, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  // The entry word points at the trap stub at offset 192.
  put(52, {192, 0});
  put(192, {0xCD, 0xFE, 'H', 'D', 'R', 'V', 'S', 'D', 'I', 'G', 0xCF});
  // The one default I/O block, 0x220, 5, 1, 5, as little-endian int32; its two reserved words stay
  // zero.
  put(208, {0x20, 0x02, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0});
  put(232, {'B', 'L', 'A', 'S', 'T', 'E', 'R'});
  // One "supported" byte for each of the four output formats, at the start of the capability
  // block.
  put(240, {1, 1, 1, 1});
  // Each format record is 14 bytes from offset 256: rates 11025 (0x2B11), 22050 (0x5622) and 44100
  // (0xAC44), half sizes 256 and 16384 (0x4000), then 32-bit flags where f & 1 marks formats 1 and
  // 3 as signed.
  for (int f = 0; f < 4; ++f) {
    size_t at = 256 + 14 * size_t(f);
    put(at, {0x11, 0x2B, 0x22, 0x56, 0x44, 0xAC, 0x00, 0x01, 0x00, 0x40, f & 1, 0, 0, 0});
  }
  put(320, {0xFF, 0xFF});  // shared block +8: no half playing
  put(324, {0xCD, 0xFE, 'H', 'D', 'R', 'V', 'S', 'I', 'R', 'Q', 0xCF});
  std::vector<uint8_t> got = write_driver_image(digital_image());
  ASSERT_EQ(got.size(), want.size());
  // Comparing byte by byte makes a failure name the offset that differs.
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "offset " << i;
}

TEST(DriverImage, MidiImageHasItsPortListNoNameAndAZeroCapabilityBlock) {
  std::vector<uint8_t> b = write_driver_image(midi_image());
  // 1008 is the MIDI size without timbre names, which the default MIDI options lack.
  ASSERT_EQ(b.size(), 1008u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 7), "ZIR3MDI");
  EXPECT_EQ(trap_kind(std::span(b).subspan(192)), "SMDI");
  IoParams p;
  std::memcpy(&p, b.data() + 208, sizeof p);
  // Offset 208 is the default I/O list, which holds only the MIDI port.
  EXPECT_EQ(p, (IoParams{0x330, -1, -1, -1}));
  EXPECT_EQ(b[18] | b[19] | b[20] | b[21], 0);  // no environment variable
  // Bytes 232 to 239 are the MIDI capability block, two far pointers that stay zero because no
  // timbre name is set.
  for (size_t i = 232; i < 240; ++i) EXPECT_EQ(b[i], 0) << i;
}

TEST(DriverImage, OptionsSetSignatureRateCapabilitiesAndRefuseNonsense) {
  DriverImageOptions opts = digital_image();
  // The options apply in order: "test" resets to the digital image with kind TEST, and the later
  // options change that.
  EXPECT_EQ(apply_image_option(opts, "--kind", "test"), "");
  EXPECT_EQ(apply_image_option(opts, "--lower", ""), "");
  EXPECT_EQ(apply_image_option(opts, "--rate", "60"), "");
  EXPECT_EQ(apply_image_option(opts, "--caps", "1:8000/16000/32000:512/4096:0x11"), "");
  EXPECT_EQ(apply_image_option(opts, "--caps", "2:off"), "");
  std::vector<uint8_t> b = write_driver_image(opts);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 7), "zir3dig");
  EXPECT_EQ(trap_kind(std::span(b).subspan(kEntry)), "TEST");
  EXPECT_EQ(b[kOffServiceRate], 60);
  // kDigCapsAt + 2 is the supported byte of format 2, which "2:off" cleared.
  EXPECT_EQ(b[kDigCapsAt + 2], 0);
  // The record of format 1 lies 14 bytes after format 0's, which starts 16 bytes into the block.
  const size_t f1 = kDigCapsAt + 16 + 14;
  EXPECT_EQ(b[f1] | b[f1 + 1] << 8, 8000);
  EXPECT_EQ(b[f1 + 6] | b[f1 + 7] << 8, 512);
  EXPECT_EQ(b[f1 + 10], 0x11);
  // Each value breaks one rule: format 4, two rates, a minimum half above the maximum, a rate that
  // is not a number, a kind without four letters, two I/O fields, an environment name over seven
  // characters, and an unknown option.
  for (auto [opt, val] : std::vector<std::pair<std::string, std::string>>{
           {"--caps", "4:off"}, {"--caps", "0:1/2:3/4:0"}, {"--caps", "0:1/2/3:9/4:0"}, {"--rate", "fast"},
           {"--kind", "dg"}, {"--io", "220,5"}, {"--env", "TOOLONGNAME"}, {"--bogus", "1"}})
    EXPECT_NE(apply_image_option(opts, opt, val), "") << opt << " " << val;
}

struct Host : ::testing::Test {
  // dir is declared before m, so it is already built when the lambda below reads it; the process
  // id keeps concurrent runs apart.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("drivers-" + std::to_string(::getpid()));
  // The Config is built in place because m is a member and needs it at construction: headless,
  // capturing audio into dir.
  Machine m{[this] {
    Config c = Config::headless();
    c.set("capture.audio", "on");
    c.set("capture.dir", dir.string());
    return c;
  }()};
  Machine::Scope scope{m};
  // Removes the captured WAV files.
  void TearDown() override { std::filesystem::remove_all(dir); }

  // What the sound library does to install an image, done by hand.
  uint16_t install(const std::vector<uint8_t>& image, uint16_t handle) {
    uint16_t seg = install_by_hand(m, image, handle);
    EXPECT_NE(seg, 0);
    // Function 300h must come first: before it the host has no instance for the image, and the
    // image's far pointers have no segment.
    call(0x300, handle);
    return seg;
  }
  // Loads AX, BX, CX, DX and DI and raises int 66h in real mode; the registers come back as the
  // caller would see them.
  RmRegs call(uint16_t fn, uint16_t handle, uint16_t cx = 0, uint16_t dx = 0, uint16_t di = 0) {
    RmRegs r{};
    r.eax = fn;
    r.ebx = handle;
    r.ecx = cx;
    r.edx = dx;
    r.edi = di;
    EXPECT_TRUE(dpmi::rm_int(0x66, r));
    return r;
  }
  // Reads a signed little-endian word, so the shared block's -1 for "no half playing" compares as
  // -1.
  int16_t word(uint32_t at) {
    int16_t v;
    std::memcpy(&v, m.mem().host(at), 2);
    return v;
  }
};

TEST_F(Host, CallsChainByHandleToTheImageThatOwnsIt) {
  DriverImageOptions test = digital_image();
  test.kind = kKindTest;
  std::vector<uint16_t> segs;
  // Each install hooks int 66h over the one before it, so a call passes down the chain until it
  // reaches the image that owns its handle.
  for (uint16_t h = 0; h < 3; ++h) segs.push_back(install(write_driver_image(test), h));
  // The TEST driver answers 302h with 0x100 plus its own handle, so each reply shows which image
  // took the call.
  for (uint16_t h = 0; h < 3; ++h) EXPECT_EQ(call(0x302, h).eax & 0xFFFF, 0x100u + h) << h;
  // A handle no image owns runs out at the BIOS IRET stub: registers unchanged.
  EXPECT_EQ(call(0x302, 7).eax & 0xFFFF, 0x302u);
  // Function 300h gave each image its segment in its far pointers.
  for (uint16_t seg : segs) EXPECT_EQ(word(uint32_t(seg) * 16 + kOffEnvName + 2), int16_t(seg));
  // Six logged calls: the three 300h and the three 302h. The handle-7 call reaches no host driver,
  // so it is not logged; index 3 is the first 302h, made to handle 0.
  ASSERT_EQ(m.drivers().calls().size(), 6u);
  EXPECT_EQ(m.drivers().calls()[3].seg, segs[0]);
  EXPECT_EQ(m.drivers().calls()[3].fn, 0x302);
}

// A run of hours calls its drivers millions of times: the host keeps only the latest calls, in order.
TEST_F(Host, CallLogKeepsTheLatestCallsWithinItsBound) {
  DriverImageOptions test = digital_image();
  test.kind = kKindTest;
  install(write_driver_image(test), 0);
  // total is 8192 * 3 + 5 = 24581. The install's 300h plus 24580 calls of 302h make total calls,
  // and total - 1 still fits in CX.
  const size_t total = DriverHost::kKeptCalls * 3 + 5;
  for (size_t i = 1; i < total; ++i) call(0x302, 0, uint16_t(i));  // CX numbers the call
  const auto& calls = m.drivers().calls();
  EXPECT_EQ(m.drivers().calls_made(), total);
  ASSERT_EQ(calls.size(), DriverHost::kKeptCalls);
  EXPECT_EQ(calls.back().cx, uint16_t(total - 1));
  // The first kept call is number 24581 - 8192 = 16389, and each later one is one higher.
  for (size_t i = 0; i < calls.size(); ++i)
    ASSERT_EQ(calls[i].cx, uint16_t(total - DriverHost::kKeptCalls + i)) << "kept call " << i;
}

TEST_F(Host, DigitalDriverByHandPlaysHalvesInTurnAndFlipsTheSharedWordOnTime) {
  uint16_t seg = install(write_driver_image(digital_image()), 0);
  const uint32_t base = uint32_t(seg) * 16;
  // 301h returns the capability block as DX:AX and the shared block as CX:BX.
  RmRegs info = call(0x301, 0);
  EXPECT_EQ(info.edx & 0xFFFF, seg);
  EXPECT_EQ(info.eax & 0xFFFF, kDigCapsAt);
  EXPECT_EQ(info.ecx & 0xFFFF, seg);
  EXPECT_EQ(info.ebx & 0xFFFF, kDigSharedAt);
  const char env[] = "A220 I5 D1 H5 P330 T6";
  std::memcpy(m.mem().host(base + kOffEnvValue), env, sizeof env);
  // 303h parses the environment text; H5 fills the 16-bit DMA field.
  EXPECT_EQ(call(0x303, 0).eax & 0xFFFF, 0u);
  IoParams p;
  std::memcpy(&p, m.mem().host(base + kOffIoParams), sizeof p);
  EXPECT_EQ(p, (IoParams{0x220, 5, 1, 5}));
  // 304h with DI = 3 reports a card found.
  EXPECT_EQ(call(0x304, 0, 0, 0, 3).eax & 0xFFFF, 1u);
  const uint16_t imr_before = m.pic().imr();
  const Far16 vec_before = dpmi::get_rm_vector(0x0D);
  // 305h puts the image's IRQ stub on vector 0Dh (IRQ 5) and unmasks IRQ 5, which is bit 0x20 of
  // the PIC mask.
  call(0x305, 0);
  EXPECT_EQ(dpmi::get_rm_vector(0x0D), (Far16{seg, kDigIrqStubAt}));
  EXPECT_FALSE(m.pic().imr() & 0x20);

  // Two halves of 1024 bytes, 8-bit mono at 11025 Hz.
  auto dma = dpmi::alloc_dos(2048 / 16);
  ASSERT_TRUE(dma);
  const uint32_t h0 = uint32_t(dma->seg) * 16;
  std::memset(m.mem().host(h0), 0x10, 1024);
  std::memset(m.mem().host(h0 + 1024), 0xF0, 1024);
  // Far pointers are stored offset first, then segment.
  uint16_t far0[2] = {0, dma->seg}, far1[2] = {1024, dma->seg};
  std::memcpy(m.mem().host(base + kDigSharedAt), far0, 4);
  std::memcpy(m.mem().host(base + kDigSharedAt + 4), far1, 4);
  // 401h starts playing with CX = rate and DX = format, here 0 (8-bit mono); half 0 plays first.
  call(0x401, 0, 11025, 0);
  const uint64_t t0 = m.clock().now();
  EXPECT_EQ(word(base + kDigSharedAt + 8), 0);
  // The length of one half in clock ticks; checking 200 ticks either side of each end shows the
  // shared word flips at the end itself.
  const uint64_t half_ticks = 1024 * kPitHz / 11025;
  for (int k = 1; k <= 5; ++k) {
    m.advance_to(t0 + uint64_t(k) * half_ticks - 200);
    EXPECT_EQ(word(base + kDigSharedAt + 8), (k - 1) % 2) << "before the end of half " << k;
    m.advance_to(t0 + uint64_t(k) * half_ticks + 200);
    EXPECT_EQ(word(base + kDigSharedAt + 8), k % 2) << "after the end of half " << k;
  }
  // Filling the half now playing is an underrun; the other one is not.
  call(0x405, 0, 0, 0);
  call(0x405, 0, 0, 1);
  auto* dig = dynamic_cast<HostDig*>(m.drivers().instance(seg));
  ASSERT_NE(dig, nullptr);
  EXPECT_EQ(dig->fills(), 2u);
  EXPECT_EQ(dig->underruns(), 1u);

  // A program's own handler on the IRQ's vector takes the interrupt; the reflection does not run.
  static int own = 0;
  own = 0;
  FarPtr reflect = dpmi::get_pm_vector(0x0D);
  dpmi::set_pm_vector(0x0D, isr_ref([] {
    ++own;
    // Reads the card's 8-bit acknowledge port at base 220h + 0Eh, then sends end-of-interrupt to
    // the master PIC.
    inp(0x22E);
    outp(0x20, 0x20);
  }));
  int16_t frozen = word(base + kDigSharedAt + 8);
  m.advance_to(t0 + 6 * half_ticks + 200);
  // Exactly one half ended between the two times, and only the program's handler saw it.
  EXPECT_EQ(own, 1);
  // The host driver's IRQ code ran not at all, so the shared word did not flip.
  EXPECT_EQ(word(base + kDigSharedAt + 8), frozen);
  dpmi::set_pm_vector(0x0D, reflect);

  call(0x402, 0);
  EXPECT_EQ(word(base + kDigSharedAt + 8), -1);
  call(0x306, 0);
  // 306h must restore both the PIC mask and the real-mode vector that 305h changed.
  EXPECT_EQ(m.pic().imr(), imr_before);
  EXPECT_EQ(dpmi::get_rm_vector(0x0D), vec_before);
  // Finishing closes the capture file, so the WAV can be read.
  m.audio().finish();

  const wav_probe::Wav wav = wav_probe::read_wav(dir / "dsp-0.wav");
  ASSERT_GE(wav.data.size(), 6u * 1024);
  // The sixth half still played, alternating 0x10 and 0xF0, even though the program's own handler
  // took its interrupt.
  for (size_t i = 0; i < 6 * 1024; ++i)
    ASSERT_EQ(wav.data[i], (i / 1024) % 2 ? 0xF0 : 0x10) << "byte " << i;
}

TEST_F(Host, DigitalDriverPlays16BitStereoOnTheWordChannel) {
  uint16_t seg = install(write_driver_image(digital_image()), 0);
  const uint32_t base = uint32_t(seg) * 16;
  const char env[] = "A220 I5 D1 H5";
  std::memcpy(m.mem().host(base + kOffEnvValue), env, sizeof env);
  call(0x303, 0);
  ASSERT_EQ(call(0x304, 0, 0, 0, 3).eax & 0xFFFF, 1u);
  call(0x305, 0);
  // Halves of 2048 bytes: 512 stereo frames of signed 16-bit samples at 22050 Hz.
  auto dma = dpmi::alloc_dos(4096 / 16);
  ASSERT_TRUE(dma);
  const uint32_t h0 = uint32_t(dma->seg) * 16;
  // i >> 11 adds 1 in the second half, so the two halves hold different bytes.
  for (uint32_t i = 0; i < 4096; ++i) m.mem().host(h0)[i] = uint8_t(i * 5 + (i >> 11));
  uint16_t far0[2] = {0, dma->seg}, far1[2] = {2048, dma->seg};
  std::memcpy(m.mem().host(base + kDigSharedAt), far0, 4);
  std::memcpy(m.mem().host(base + kDigSharedAt + 4), far1, 4);
  // DX = 3 is 16-bit stereo, so 2048 bytes are 512 frames of four bytes.
  call(0x401, 0, 22050, 3);
  const uint64_t t0 = m.clock().now(), half_ticks = 512 * kPitHz / 22050;
  m.advance_to(t0 + half_ticks + 200);
  EXPECT_EQ(word(base + kDigSharedAt + 8), 1);
  m.advance_to(t0 + 3 * half_ticks + 200);
  // After three halves, half 1 plays again.
  EXPECT_EQ(word(base + kDigSharedAt + 8), 1);
  call(0x306, 0);
  // 306h also stops playback, with no 402h before it.
  EXPECT_EQ(word(base + kDigSharedAt + 8), -1);
  m.audio().finish();
  const wav_probe::Wav wav = wav_probe::read_wav(dir / "dsp-0.wav");
  ASSERT_GE(wav.data.size(), 3u * 2048);
  EXPECT_EQ(wav.channels, 2);
  EXPECT_EQ(wav.rate, 22050u);
  EXPECT_EQ(wav.bits, 16);
  // The captured data repeats the 4096-byte buffer, half after half.
  for (size_t i = 0; i < 3 * 2048; ++i) ASSERT_EQ(wav.data[i], uint8_t((i % 4096) * 5 + ((i % 4096) >> 11))) << i;
}

TEST_F(Host, DetectionFailsWithoutACardAtThePort) {
  uint16_t seg = install(write_driver_image(digital_image()), 0);
  const char env[] = "A240 I7 D3";
  std::memcpy(m.mem().host(uint32_t(seg) * 16 + kOffEnvValue), env, sizeof env);
  // A240 parses well, so 303h succeeds; only 304h finds no card there.
  EXPECT_EQ(call(0x303, 0).eax & 0xFFFF, 0u);
  EXPECT_EQ(call(0x304, 0, 0, 0, 3).eax & 0xFFFF, 0u);
  const char no_port[] = "I5 D1";
  std::memcpy(m.mem().host(uint32_t(seg) * 16 + kOffEnvValue), no_port, sizeof no_port);
  // Without an A field, 303h fails with AX = FFFFh.
  EXPECT_EQ(call(0x303, 0).eax & 0xFFFF, 0xFFFFu);
}

// The card on each 8-bit DMA channel a BLASTER setting can name: detected there, and the sound plays on that
// channel, each half in its turn.
TEST(HostDigChannels, EightBitSoundPlaysOnTheChannelTheBlasterSettingNames) {
  struct Case {
    const char* card;  // port,irq,dma8,dma16
    const char* blaster;
  } cases[] = {{"220,5,1,5", "A220 I5 D1"},
               {"220,5,3,5", "A220 I5 D3"},
               {"240,7,3,6", "A240 I7 D3 H6"},
               {"220,5,0,5", "A220 I5 D0"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.blaster);
    // Each case uses the same directory and removes it at its end, so dsp-0.wav is always that
    // case's capture.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("dig-channels-" + std::to_string(::getpid()));
    Config c = Config::headless();
    // The "sb" setting puts the card at the port, IRQ and DMA channels the BLASTER text names.
    c.set("sb", k.card);
    c.set("capture.audio", "on");
    c.set("capture.dir", dir.string());
    Machine m(c);
    Machine::Scope scope(m);
    const uint16_t seg = install_by_hand(m, write_driver_image(digital_image()), 0);
    ASSERT_NE(seg, 0);
    // BX stays 0, so every call goes to handle 0.
    auto call = [](uint16_t fn, uint16_t cx = 0, uint16_t dx = 0, uint16_t di = 0) {
      RmRegs r{};
      r.eax = fn;
      r.ecx = cx;
      r.edx = dx;
      r.edi = di;
      EXPECT_TRUE(dpmi::rm_int(0x66, r));
      return r.eax & 0xFFFF;
    };
    call(0x300);
    const uint32_t base = uint32_t(seg) * 16;
    std::memcpy(m.mem().host(base + kOffEnvValue), k.blaster, std::strlen(k.blaster) + 1);
    ASSERT_EQ(call(0x303), 0u);
    ASSERT_EQ(call(0x304, 0, 0, 3), 1u);
    call(0x305);
    auto dma = dpmi::alloc_dos(1024 / 16);
    ASSERT_TRUE(dma);
    const uint32_t h0 = uint32_t(dma->seg) * 16;
    std::memset(m.mem().host(h0), 0x30, 512);
    std::memset(m.mem().host(h0 + 512), 0xD0, 512);
    // Both far pointers together: half 0 at offset 0, half 1 at offset 512.
    const uint16_t halves[4] = {0, dma->seg, 512, dma->seg};
    std::memcpy(m.mem().host(base + kDigSharedAt), halves, sizeof halves);
    call(0x401, 11025, 0);
    auto shared = [&] {
      int16_t v;
      std::memcpy(&v, m.mem().host(base + kDigSharedAt + 8), 2);
      return v;
    };
    const uint64_t t0 = m.clock().now(), half_ticks = 512 * kPitHz / 11025;
    for (int half = 1; half <= 3; ++half) {
      m.advance_to(t0 + uint64_t(half) * half_ticks + 200);
      EXPECT_EQ(shared(), half % 2) << "after half " << half;
    }
    call(0x402);
    call(0x306);
    m.audio().finish();
    const wav_probe::Wav wav = wav_probe::read_wav(dir / "dsp-0.wav");
    ASSERT_GE(wav.data.size(), 3u * 512);
    for (size_t i = 0; i < 3 * 512; ++i) ASSERT_EQ(wav.data[i], (i / 512) % 2 ? 0xD0 : 0x30) << "byte " << i;
    // Frees the buffer before the next case builds a new machine.
    dpmi::free_dos(dma->sel);
    std::filesystem::remove_all(dir);
  }
}

// A program that frees a driver image's memory but leaves int 66h on it.
int frees_its_driver(int, char**) {
  auto image = write_driver_image(digital_image());
  // Rounds up to whole paragraphs: 336 bytes take 21.
  auto block = dpmi::alloc_dos(uint16_t((image.size() + 15) / 16));
  if (!block) return 1;
  std::memcpy(ptr<uint8_t>(uint32_t(block->seg) * 16), image.data(), image.size());
  Far16 old = dpmi::get_rm_vector(0x66);
  // Points int 66h at the image's entry and then frees the block without restoring the vector.
  dpmi::set_rm_vector(0x66, Far16{block->seg, kEntry});
  dpmi::free_dos(block->sel);
  // Returns 0 only when int 66h was in segment F000h before, so the test also checks the starting
  // vector.
  return old.seg == 0xF000 ? 0 : 2;
}

TEST(DriverLeaks, Int66hLeftOnFreedMemoryIsReported) {
  Machine m{Config::headless()};
  RunResult r = m.run(frees_its_driver, {});
  EXPECT_EQ(r.exit_code, 0);
  // Exactly one leak is reported, the int 66h vector.
  ASSERT_EQ(r.leaks.items.size(), 1u);
  EXPECT_EQ(r.leaks.items[0], "int 66h left pointing into freed memory");
}

}  // namespace driver_host_test
}  // namespace pc
