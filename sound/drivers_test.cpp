// Driver images installed by the library: the image in conventional memory, int 66h and its chain, the
// DPMI call as the only way in, the service timer, the environment and the file services.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

#include "platform/core/faults.h"
#include "platform/devices/audio_sink.h"
#include "platform/devices/pic.h"
#include "platform/devices/pit.h"
#include "platform/dos/dos.h"
#include "platform/drivers/driver_host.h"
#include "platform/drivers/driver_image.h"
#include "platform/services/dpmi.h"
#include "sound/snd_internal.h"
#include "testing/host_file.h"

namespace drivers_test {

using pc::drivers::DriverImageOptions;

std::filesystem::path temp_dir(const std::string& name) {
  auto d = std::filesystem::temp_directory_path() / ("snd-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d;
}

void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

DriverImageOptions test_image() {
  DriverImageOptions s = pc::drivers::digital_image();
  s.kind = pc::drivers::kKindTest;
  return s;
}

struct Drivers : ::testing::Test {
  std::filesystem::path dir = temp_dir("drivers");
  std::filesystem::path out = temp_dir("drivers-out");  // midi.log: what reached the MIDI driver
  pc::Machine m{pc::Config::headless()
                    .drive('C', dir.string())
                    .set("env.LONGENV", std::string(200, 'x'))
                    .set("capture.midi", "on")
                    .set("capture.dir", out.string())};
  pc::Machine::Scope scope{m};
  void SetUp() override { SndStartup(); }
  void TearDown() override {
    SndShutdown();
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(out);
  }
  SndDriver* install(const DriverImageOptions& opts) {
    auto image = pc::drivers::write_driver_image(opts);
    return SndInstallDriver(image.data(), uint32_t(image.size()));
  }
  size_t count_0300() {
    size_t n = 0;
    for (const auto& e : m.log().entries())
      if (e.kind == pc::Log::Kind::Svc && e.op == pc::Log::Op::In && e.addr == 0x31 && (e.value & 0xFFFF) == 0x0300) ++n;
    return n;
  }
};

TEST_F(Drivers, SblasterDigLoadedFromFile_LiesInADosBlockBehindInt66hAndIsReachedOnlyThroughDpmi0300) {
  write_file(dir / "SBLASTER.DIG", pc::drivers::write_driver_image(pc::drivers::digital_image()));
  int32_t size = SndFileSize("C:\\SBLASTER.DIG");
  ASSERT_EQ(size, 336);
  void* image = SndLoadFile("C:\\SBLASTER.DIG", nullptr);
  ASSERT_NE(image, nullptr);
  const uint32_t old66 = SndGetRealVector(0x66);
  m.log().enable(pc::Log::Kind::Svc);
  SndDriver* d = SndInstallDriver(image, uint32_t(size));
  dos::free(image);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->type, SndDriverDigital);
  const auto seg = uint16_t(d->far_pointer >> 16);
  EXPECT_EQ(d->far_pointer & 0xFFFF, 0u);
  EXPECT_EQ(d->linear, uint32_t(seg) * 16);
  EXPECT_EQ(d->header.addr, d->linear);
  EXPECT_NE(m.dpmi().selector_of_block(seg), 0);  // a block of DPMI function 0100h
  EXPECT_EQ(SndGetRealVector(0x66), uint32_t(seg) << 16 | 192);
  const uint32_t previous = d->header->previous_vector;  // a packed field: read by value
  EXPECT_EQ(previous, old66);
  EXPECT_EQ(d->header->handle, 0);
  EXPECT_EQ(d->timer, kSndNoTimer);  // service rate 0

  size_t host_before = m.drivers().calls().size(), dpmi_before = count_0300();
  SndRegs out{};
  EXPECT_EQ(SndCallDriver(d, SndDrvGetInfo, nullptr, &out), 240);
  EXPECT_EQ(out.dx, seg);
  EXPECT_EQ(out.bx, 312);
  SndRegs in{0, 0, 0, 0, 0, 3};
  SndCallDriver(d, SndDrvDetect, &in, &out);
  SndCallDriver(d, SndDrvServe, nullptr, nullptr);
  EXPECT_EQ(count_0300() - dpmi_before, 3u);
  EXPECT_EQ(m.drivers().calls().size() - host_before, 3u);
  EXPECT_EQ(m.drivers().calls().back().fn, SndDrvServe);
  // Every call that reached the driver came through a DPMI 0300h.
  EXPECT_EQ(m.drivers().calls().size(), count_0300());
}

TEST_F(Drivers, SeventeenthImageFailsOutOfHandlesWhileTheSixteenAnswerThroughTheChain) {
  std::vector<SndDriver*> d;
  DriverImageOptions lower = pc::drivers::digital_image();
  lower.signature = "zir3dig";
  d.push_back(install(lower));
  ASSERT_NE(d[0], nullptr);
  EXPECT_EQ(d[0]->type, SndDriverDigital);
  for (int i = 1; i < 16; ++i) {
    DriverImageOptions s = test_image();
    if (i == 5) s.signature = "ZIR3MDI";
    d.push_back(install(s));
    ASSERT_NE(d.back(), nullptr) << i;
  }
  EXPECT_EQ(d[5]->type, SndDriverMidi);
  SndErrorText[0] = '\0';
  EXPECT_EQ(install(test_image()), nullptr);
  EXPECT_STREQ(SndErrorText, "Out of driver handles\n");
  // The newest image is int 66h; the first one answers through fifteen others.
  for (int i = 1; i < 16; ++i) EXPECT_EQ(SndCallDriver(d[size_t(i)], SndDrvServe, nullptr, nullptr), 0x100 + i);
  size_t before = m.drivers().calls().size();
  SndRegs out{};
  SndCallDriver(d[0], SndDrvGetInfo, nullptr, &out);
  ASSERT_EQ(m.drivers().calls().size(), before + 1);
  EXPECT_EQ(m.drivers().calls().back().seg, uint16_t(d[0]->far_pointer >> 16));
  EXPECT_EQ(out.bx, 312);
  // Shutdown uninstalls all sixteen: each gets function 306h.
  SndShutdown();
  size_t shutdowns = 0;
  for (const auto& c : m.drivers().calls()) shutdowns += c.fn == SndDrvShutdownDevice;
  EXPECT_EQ(shutdowns, 16u);
  SndStartup();
}

TEST_F(Drivers, InstallFailuresSetTheirTextAndGiveBackWhatWasTaken) {
  std::vector<uint8_t> junk(200, 'Q');
  EXPECT_EQ(SndInstallDriver(junk.data(), uint32_t(junk.size())), nullptr);
  EXPECT_STREQ(SndErrorText, "Invalid driver type\n");
  m.faults().dosmem.fail_next(1);
  EXPECT_EQ(install(test_image()), nullptr);
  EXPECT_STREQ(SndErrorText, "Insufficient low memory\n");
  SndAllocFn old = SndSetAllocHook([](size_t) -> void* { return nullptr; });
  EXPECT_EQ(install(test_image()), nullptr);
  EXPECT_STREQ(SndErrorText, "Insufficient memory for driver descriptor\n");
  SndSetAllocHook(old);
  // With the fifteen user timers taken an image with a service rate cannot run: its block goes back and
  // int 66h leads where it did before.
  std::vector<SndTimer> t;
  for (int i = 0; i < 15; ++i) t.push_back(SndAllocTimer(nullptr));
  DriverImageOptions served = test_image();
  served.service_rate = 60;
  const uint32_t vector = SndGetRealVector(0x66);
  const size_t blocks = m.dosmem().live_blocks();
  EXPECT_EQ(install(served), nullptr);
  EXPECT_STREQ(SndErrorText, "Out of timer handles\n");
  EXPECT_EQ(SndGetRealVector(0x66), vector);
  EXPECT_EQ(m.dosmem().live_blocks(), blocks);
  for (SndDriver* e : snd::driver_table) EXPECT_EQ(e, nullptr);
  for (SndTimer x : t) SndReleaseTimer(x);
  // The failure text stays until the next failure or start-up.
  EXPECT_NE(install(test_image()), nullptr);
  EXPECT_STREQ(SndErrorText, "Out of timer handles\n");
}

// Removal gives the image's block back and takes the image out of the int 66h chain, in either order of
// removal: the vector, or the newer image's link, leads past it.
TEST_F(Drivers, UninstallFreesTheBlockAndTakesTheImageOutOfTheChain) {
  for (bool older_first : {true, false}) {
    SCOPED_TRACE(older_first ? "older first" : "newer first");
    const uint32_t original = SndGetRealVector(0x66);
    const size_t blocks = m.dosmem().live_blocks();
    SndDriver* older = install(test_image());
    SndDriver* newer = install(test_image());
    ASSERT_TRUE(older && newer);
    const auto link = [newer] { return uint32_t{newer->header->previous_vector}; };  // packed: by value
    ASSERT_EQ(link(), older->far_pointer | older->header->entry);
    if (older_first) {
      SndUninstallDriver(older);
      EXPECT_EQ(link(), original);
      EXPECT_EQ(SndGetRealVector(0x66), newer->far_pointer | newer->header->entry);
      EXPECT_EQ(m.dosmem().live_blocks(), blocks + 1);
      EXPECT_EQ(SndCallDriver(newer, SndDrvServe, nullptr, nullptr), 0x100 + newer->header->handle);
      SndUninstallDriver(newer);
    } else {
      SndUninstallDriver(newer);
      EXPECT_EQ(SndGetRealVector(0x66), older->far_pointer | older->header->entry);
      EXPECT_EQ(m.dosmem().live_blocks(), blocks + 1);
      SndUninstallDriver(older);
    }
    EXPECT_EQ(SndGetRealVector(0x66), original);
    EXPECT_EQ(m.dosmem().live_blocks(), blocks);
  }
}

TEST_F(Drivers, HostileImagesAreRefusedOrReadOnlyInsideGuestMemory) {
  const auto dpmi_calls = [&](uint16_t fn) {
    size_t n = 0;
    for (const auto& e : m.log().entries())
      n += e.kind == pc::Log::Kind::Svc && e.addr == 0x31 && (e.value & 0xFFFF) == fn;
    return n;
  };
  // Shorter than the header: refused before conventional memory is taken or written.
  auto dig = pc::drivers::write_driver_image(pc::drivers::digital_image());
  std::vector<uint8_t> short_image(dig.begin(), dig.begin() + 30);
  EXPECT_EQ(SndInstallDriver(short_image.data(), uint32_t(short_image.size())), nullptr);
  EXPECT_STREQ(SndErrorText, "Invalid driver type\n");
  EXPECT_EQ(dpmi_calls(0x0100), 0u);
  EXPECT_EQ(SndInstallDigitalDriverImage(short_image.data(), uint32_t(short_image.size()), nullptr), nullptr);

  // A default I/O count of 65535 over a list whose one block finds nothing: the walk stops at the image's
  // end instead of running through conventional memory into the hole above it.
  DriverImageOptions nothing_there = pc::drivers::digital_image();
  nothing_there.io_list = {pc::drivers::IoParams{0x280, 9, 0, 0}};
  nothing_there.env_name.clear();
  auto many = pc::drivers::write_driver_image(nothing_there);
  many[pc::drivers::kOffIoCount] = 0xFF;
  many[pc::drivers::kOffIoCount + 1] = 0xFF;
  SndSetPreference(SndPrefScanDefaultIo, 1);
  EXPECT_EQ(SndInstallDigitalDriverImage(many.data(), uint32_t(many.size()), nullptr), nullptr);
  EXPECT_STREQ(SndErrorText, "Digital sound hardware not found\n");

  // A MIDI image whose variable-name and default-file pointers name C800:0000, inside the hole: no text.
  auto mdi = pc::drivers::write_driver_image(pc::drivers::midi_image());
  for (size_t at : {size_t(pc::drivers::kMdiCapsAt), size_t(pc::drivers::kMdiCapsAt + 4)}) {
    mdi[at] = mdi[at + 1] = 0;
    mdi[at + 2] = 0x00;
    mdi[at + 3] = 0xC8;
  }
  const pc::drivers::IoParams midi_io{0x330, -1, -1, -1};
  SndIoParams io;
  std::memcpy(&io, &midi_io, sizeof io);
  SndXmidiDriver* x = SndInstallXmidiDriverImage(mdi.data(), uint32_t(mdi.size()), &io);
  ASSERT_NE(x, nullptr) << SndErrorText;
  EXPECT_EQ(pc::ptr<const char>(x->shared)[128], '\0');  // no default timbre file
  SndUninstallXmidiDriver(x);
}

// Driver files cut anywhere, as a broken copy leaves them: at and around the start and end of everything
// the host driver behind the image reads or runs (header, entry stub, capability and shared blocks, the
// digital driver's IRQ stub), at every length inside a stub, and through the whole length in steps. A file
// holding all of it installs and is heard: a sample plays to its end through the card's interrupts, a note
// reaches the MIDI driver. Any other is refused with its text before anything is written: no driver call,
// int 66h and the DOS blocks as they were, and the DOS arena as it was outside the block the image would
// take, down to the free memory after that block (filled with a pattern, where a cut image's shared block
// would lie).
TEST_F(Drivers, DriverFilesCutInsideWhatTheHostReadsOrRunsAreRefusedTouchingNothingAndWholeOnesAreHeard) {
  using namespace pc::drivers;
  struct Part {
    size_t at, size;
  };
  struct Layout {
    const char* file;
    std::vector<uint8_t> image;
    std::vector<Part> parts;
    std::vector<Part> stubs;
  };
  const Part header{0, kHeaderSize}, entry{kEntry, kTrapSize};
  const Layout layouts[] = {
      {"SBLASTER.DIG",
       write_driver_image(digital_image()),
       {header, entry, {kDigCapsAt, kDigCapsSize}, {kDigSharedAt, kDigSharedSize},
        {kDigIrqStubAt, kTrapSize}},
       {entry, {kDigIrqStubAt, kTrapSize}}},
      {"SBLASTER.MDI",
       write_driver_image(midi_image()),
       {header, entry, {kMdiCapsAt, kMdiCapsSize}, {kMdiSharedAt, kMdiSharedSize}},
       {entry}},
  };
  const IoParams dig_io{0x220, 5, 1, 5}, midi_io{0x330, -1, -1, -1};
  const uint32_t arena = uint32_t(pc::layout::kDosArenaFirstSeg) * 16;
  const uint32_t arena_end = uint32_t(pc::layout::kDosArenaEndSeg) * 16;
  size_t installed = 0;
  for (const Layout& layout : layouts) {
    const bool midi = std::string(layout.file).ends_with(".MDI");
    const size_t whole = layout.image.size();
    std::set<size_t> sizes;
    for (size_t size = 0; size < whole; size += 16) sizes.insert(size);
    sizes.insert(whole);
    for (const Part& p : layout.parts)
      for (size_t edge : {p.at, p.at + p.size})
        for (size_t size : {edge - 1, edge, edge + 1})
          if (size <= whole) sizes.insert(size);
    for (const Part& p : layout.stubs)
      for (size_t size = p.at; size <= p.at + p.size; ++size) sizes.insert(size);
    SndIoParams io;
    std::memcpy(&io, midi ? &midi_io : &dig_io, sizeof io);
    const std::string name = std::string("C:\\") + layout.file;
    for (const size_t size : sizes) {
      SCOPED_TRACE(std::string(layout.file) + " of " + std::to_string(size) + " bytes");
      write_file(dir / layout.file,
                 std::vector<uint8_t>(layout.image.begin(), layout.image.begin() + ptrdiff_t(size)));
      const bool holds_all =
          std::ranges::all_of(layout.parts, [&](const Part& p) { return p.at + p.size <= size; });
      // The block the image will take, and 4 KB of free memory after it holding a pattern.
      const auto paragraphs = uint16_t((size + 15) / 16);
      auto probe = pc::dpmi::alloc_dos(std::max<uint16_t>(paragraphs, 1));
      ASSERT_TRUE(probe);
      pc::dpmi::free_dos(probe->sel);
      const uint32_t block = uint32_t(probe->seg) * 16, block_end = block + paragraphs * 16u;
      std::memset(m.mem().host(block_end), 0xA5, 4096);
      const std::vector<uint8_t> before(m.mem().host(arena), m.mem().host(arena) + (arena_end - arena));
      const size_t blocks = m.dosmem().live_blocks();
      const uint32_t vector = SndGetRealVector(0x66);
      const size_t calls = m.drivers().calls().size();
      SndErrorText[0] = '\0';
      if (holds_all) {
        ++installed;
        if (midi) {
          SndXmidiDriver* x = SndInstallXmidiDriverFile(name.c_str(), &io);
          ASSERT_NE(x, nullptr) << SndErrorText;
          SndSendMidiMessage(x, 0x90, 60, 100);
          const std::string log = suite_testing::read_file(out / "midi.log");
          const std::string now = std::to_string(pc::ticks_to_us(m.clock().now()));
          EXPECT_TRUE(log.ends_with(now + " FN 0502 CX=1\n" + now + " 90 3C 64\n"))
              << log.substr(log.size() - std::min<size_t>(log.size(), 200));
          SndUninstallXmidiDriver(x);
        } else {
          SndDigitalDriver* d = SndInstallDigitalDriverFile(name.c_str(), &io);
          ASSERT_NE(d, nullptr) << SndErrorText;
          // Three halves of sample: it ends only when the driver's interrupts move the library on to each
          // next half.
          const std::vector<uint8_t> bytes(3 * d->half_size, 0xC0);
          auto* data = static_cast<uint8_t*>(dos::malloc(bytes.size()));
          std::copy(bytes.begin(), bytes.end(), data);
          SndSample* s = SndAllocSample(d);
          SndInitSample(s);
          SndSetSampleData(s, data, uint32_t(bytes.size()));
          const uint64_t dsp_bytes = m.audio().dsp_bytes();
          SndStartSample(s);
          const uint64_t half_ticks = uint64_t(d->frames_per_half) * pc::kPitHz / uint32_t(d->output_rate);
          for (int i = 0; i < 12 && SndSampleStatus(s) != SndStatusDone; ++i)
            m.advance_to(m.clock().now() + half_ticks);
          EXPECT_EQ(SndSampleStatus(s), SndStatusDone);
          EXPECT_GE(m.audio().dsp_bytes() - dsp_bytes, uint64_t(4) * d->half_size);
          SndUninstallDigitalDriver(d);
          dos::free(data);
        }
        EXPECT_EQ(m.dosmem().live_blocks(), blocks);
        EXPECT_EQ(SndGetRealVector(0x66), vector);
        continue;
      }
      try {
        if (midi) {
          EXPECT_EQ(SndInstallXmidiDriverFile(name.c_str(), &io), nullptr);
        } else {
          EXPECT_EQ(SndInstallDigitalDriverFile(name.c_str(), &io), nullptr);
        }
      } catch (const pc::PlatformAbort& a) {
        // Installed, int 66h led past the image's end into memory that is no driver's.
        FAIL() << "the machine stopped: " << a.diagnostic.substr(0, a.diagnostic.find('\n'));
      }
      EXPECT_STREQ(SndErrorText, "Invalid driver type\n");
      EXPECT_EQ(m.drivers().calls().size(), calls) << "no driver call: the image never went behind int 66h";
      EXPECT_EQ(m.dosmem().live_blocks(), blocks);
      EXPECT_EQ(SndGetRealVector(0x66), vector);
      size_t changed = 0;
      uint32_t first = 0;
      for (uint32_t at = arena; at < arena_end; ++at) {
        if (at >= block && at < block_end) continue;
        if (m.mem().host(at)[0] != before[at - arena] && changed++ == 0) first = at;
      }
      EXPECT_EQ(changed, 0u) << "first at " << first - block << " bytes from the image's block";
    }
  }
  EXPECT_EQ(installed, 3u) << "the digital image whole and cut after its IRQ stub, the MIDI image whole";
}

TEST_F(Drivers, ServiceRateRunsFunction302AtThatRate) {
  DriverImageOptions served = test_image();
  served.service_rate = 60;
  SndDriver* d = install(served);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->timer, 0);
  SndDriver* quiet = install(test_image());
  EXPECT_EQ(quiet->timer, kSndNoTimer);
  size_t before = m.drivers().calls().size();
  m.advance_to(m.clock().now() + pc::kPitHz);
  size_t serves = 0;
  for (size_t i = before; i < m.drivers().calls().size(); ++i) {
    EXPECT_EQ(m.drivers().calls()[i].fn, SndDrvServe);
    EXPECT_EQ(m.drivers().calls()[i].seg, uint16_t(d->far_pointer >> 16));
    ++serves;
  }
  EXPECT_NEAR(double(serves), 60.0, 1.0);
}

TEST_F(Drivers, EnvironmentReachesTheDriverBoundedAt128Characters) {
  SndDriver* d = install(pc::drivers::digital_image());
  ASSERT_NE(d, nullptr);
  // BLASTER comes from the `sb` option: A220 I5 D1 H5 P330 T6.
  const SndIoParams* p = SndReadDriverEnvironment(d);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::memcmp(p, &d->header->io, sizeof *p), 0);
  pc::drivers::IoParams io;
  std::memcpy(static_cast<void*>(&io), p, sizeof io);
  EXPECT_EQ(io, (pc::drivers::IoParams{0x220, 5, 1, 5}));
  // A 200-character value: exactly the first 128 reach the header, no terminator after them.
  DriverImageOptions longer = test_image();
  longer.env_name = "LONGENV";
  SndDriver* t = install(longer);
  ASSERT_NE(t, nullptr);
  const uint8_t after = pc::ptr<uint8_t>(t->linear)[186];
  EXPECT_NE(SndReadDriverEnvironment(t), nullptr);
  EXPECT_EQ(std::string(t->header->env_value, 128), std::string(128, 'x'));
  EXPECT_EQ(pc::ptr<uint8_t>(t->linear)[186], after);
  // No name in the image: nothing to read.
  DriverImageOptions nameless = test_image();
  nameless.env_name.clear();
  EXPECT_EQ(SndReadDriverEnvironment(install(nameless)), nullptr);
}

TEST_F(Drivers, FileServicesReportTheirErrors) {
  EXPECT_EQ(SndFileSize("C:\\MISSING.DIG"), -1);
  EXPECT_EQ(SndLastFileError(), 3);
  EXPECT_EQ(SndLoadFile("C:\\MISSING.DIG", nullptr), nullptr);
  EXPECT_EQ(SndLastFileError(), 3);
  EXPECT_EQ(SndAppendFile("C:\\MISSING.DIG", "x", 1), 0);
  EXPECT_EQ(SndLastFileError(), 3);
  EXPECT_EQ(SndSaveFile("C:\\DATA.BIN", "AB", 2), 1);
  EXPECT_EQ(SndLastFileError(), 0);
  EXPECT_EQ(SndAppendFile("C:\\DATA.BIN", "CD\0", 3), 1);
  EXPECT_EQ(SndFileSize("C:\\DATA.BIN"), 5);
  char buf[8] = {};
  EXPECT_EQ(SndLoadFile("C:\\DATA.BIN", buf), buf);
  EXPECT_STREQ(buf, "ABCD");
  SndAllocFn old = SndSetAllocHook([](size_t) -> void* { return nullptr; });
  EXPECT_EQ(SndLoadFile("C:\\DATA.BIN", nullptr), nullptr);
  EXPECT_EQ(SndLastFileError(), 2);
  SndSetAllocHook(old);
  EXPECT_EQ(SndSaveFile("C:\\NO\\DIR.BIN", "AB", 2), 0);
  EXPECT_EQ(SndLastFileError(), 4);
}

// A whole program: start-up, the digital image installed and detected, shutdown. It leaves nothing
// behind: the image's DOS memory goes back at shutdown.
int sound_program(int, char**) {
  SndStartup();
  auto image = pc::drivers::write_driver_image(pc::drivers::digital_image());
  SndDriver* d = SndInstallDriver(image.data(), uint32_t(image.size()));
  if (!d || !SndReadDriverEnvironment(d)) return 1;
  SndRegs in{0, 0, 0, 0, 0, 3};
  if (SndCallDriver(d, SndDrvDetect, &in, nullptr) != 1) return 2;
  SndCallDriver(d, SndDrvInitDevice, nullptr, nullptr);
  dos::delay(100);
  SndShutdown();
  return 0;
}

TEST(SoundProgram, ShutdownLeavesVectorsPitAndMaskAsAtPowerOn_AndNoBlockBehind) {
  pc::Machine m{pc::Config::headless()};
  const uint16_t imr = m.pic().imr();
  const auto int66 = [&m] {
    uint32_t v;
    std::memcpy(&v, m.mem().host(0x66 * 4), 4);
    return v;
  };
  const uint32_t int66_at_power_on = int66();
  pc::RunResult r = m.run(sound_program, {});
  EXPECT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(m.pic().imr(), imr);
  EXPECT_EQ(m.pit().reload(0), 0);
  EXPECT_EQ(m.pm_vector(8), m.power_on_vector(8));
  EXPECT_EQ(int66(), int66_at_power_on);
  EXPECT_TRUE(r.leaks.none()) << r.leaks.items.front();
}

// A host process that runs programs one after another: the first run never shut the library down and
// its machine is gone. The next machine's start-up hooks the timer on that machine and knows no driver
// of the first; its shut-down gives the timer back.
TEST(LibraryAcrossMachines, StartedOnAMachineThatIsGone_StartsAfreshOnTheNext) {
  const auto dir = temp_dir("machines");
  {
    pc::Machine first{pc::Config::headless().drive('C', dir.string())};
    pc::Machine::Scope scope{first};
    SndStartup();
    auto image = pc::drivers::write_driver_image(test_image());
    ASSERT_NE(SndInstallDriver(image.data(), uint32_t(image.size())), nullptr);
  }
  pc::Machine next{pc::Config::headless().drive('C', dir.string())};
  pc::Machine::Scope scope{next};
  const auto bios_timer = dos::getvect(8);
  SndStartup();
  EXPECT_NE(dos::getvect(8), bios_timer) << "the timer of this machine is the library's";
  for (SndDriver* d : snd::driver_table) EXPECT_EQ(d, nullptr);
  SndShutdown();
  EXPECT_EQ(dos::getvect(8), bios_timer);
  std::filesystem::remove_all(dir);
}

}  // namespace drivers_test
