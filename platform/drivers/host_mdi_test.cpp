// The host MIDI driver as the sound library drives it: calls through int 66h, message batches and
// timbre requests in the shared buffer, and the log they leave.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/drivers/driver_host.h"
#include "platform/drivers/driver_image.h"
#include "platform/drivers/host_mdi.h"
#include "platform/drivers/midi_output.h"
#include "platform/drivers/testing/hand_install.h"
#include "testing/wav_probe.h"
#include "platform/pc.h"
#include "platform/services/dpmi.h"
#include "testing/host_file.h"
#include "testing/scripted_host_clock.h"

namespace pc {
namespace host_mdi_test {

using namespace drivers;
using namespace wav_probe;

struct Mdi : ::testing::Test {
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("mdi-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  // The host's clock, where a test keeps it (before the machine, which reads it to its end).
  suite_testing::ScriptedHostClock host;
  std::unique_ptr<Machine> m;
  std::unique_ptr<Machine::Scope> scope;
  uint16_t seg = 0;

  void start(const std::vector<std::pair<std::string, std::string>>& options = {}) {
    Config c = Config::headless();
    c.set("capture.midi", "on");
    c.set("capture.dir", dir.string());
    for (auto [k, v] : options) c.set(k, v);
    m = std::make_unique<Machine>(c);
    scope = std::make_unique<Machine::Scope>(*m);
  }
  void TearDown() override {
    scope.reset();
    m.reset();
    std::filesystem::remove_all(dir);
  }


  // What the sound library does to install an image, done by hand (handle 0).
  void install(const std::vector<uint8_t>& image) {
    seg = install_by_hand(*m, image);
    ASSERT_NE(seg, 0);
    call(0x300);
  }
  // The MIDI driver installed with the sound captured, its synthesiser started (0x305, 0x501): the driver,
  // null when the synthesiser is not running.
  HostMdi* synth_started() {
    start({{"capture.audio", "on"}});
    install(write_driver_image(midi_image()));
    call(0x305);
    call(0x501);
    auto* d = dynamic_cast<HostMdi*>(m->drivers().instance(seg));
    return d && d->output().synth_running() ? d : nullptr;
  }
  uint32_t base() const { return uint32_t(seg) * 16; }
  uint32_t area() const { return base() + kMdiSharedAt + 256; }
  RmRegs call(uint16_t fn, uint16_t cx = 0, uint16_t dx = 0) {
    RmRegs r{};
    r.eax = fn;
    r.ecx = cx;
    r.edx = dx;
    EXPECT_TRUE(dpmi::rm_int(0x66, r));
    return r;
  }
  uint16_t ax(const RmRegs& r) { return uint16_t(r.eax); }
  void put(uint32_t at, std::initializer_list<int> bytes) {
    for (int b : bytes) m->mem().host(at++)[0] = uint8_t(b);
  }
  void put_text(uint32_t at, const std::string& s) { std::memcpy(m->mem().host(at), s.c_str(), s.size() + 1); }
  std::string log() {
    return suite_testing::read_file(dir / "midi.log");
  }
  // The log without its times.
  std::string events() {
    std::istringstream in(log());
    std::string line, out;
    while (std::getline(in, line)) out += line.substr(line.find(' ') + 1) + "\n";
    return out;
  }
};

// Every call through int 66h costs the caller 4 clock ticks before the driver sees it: calls made from
// 1 s on (1193182 ticks) are logged at 1000003, 1000007, 1000010, 1000013 us.
TEST_F(Mdi, LogNamesEveryCallAndEveryMessageOfABatchAtItsVirtualTime) {
  start();
  install(write_driver_image(midi_image()));
  m->advance_to(kPitHz);
  RmRegs info = call(0x301);
  EXPECT_EQ(info.edx & 0xFFFF, seg);
  EXPECT_EQ(ax(info), kMdiCapsAt);
  EXPECT_EQ(info.ecx & 0xFFFF, seg);
  EXPECT_EQ(info.ebx & 0xFFFF, kMdiSharedAt);
  EXPECT_EQ(ax(call(0x304)), 1);
  call(0x305);
  EXPECT_EQ(ax(call(0x501)), 1);
  m->advance_to(2 * kPitHz);
  // Program change, note on, pitch bend, a system status with its one data byte.
  put(area(), {0xC0, 0x05, 0x90, 0x3C, 0x64, 0xE0, 0x00, 0x40, 0xF8, 0x00});
  call(0x502, 4);
  m->advance_to(3 * kPitHz);
  put(area(), {0x80, 0x3C, 0x00});
  call(0x502, 1);
  // A system-exclusive message alone: status, count 3, data.
  put(area(), {0xF0, 0x03, 0x7E, 0x09, 0xF7});
  call(0x502, 1);
  auto* d = dynamic_cast<HostMdi*>(m->drivers().instance(seg));
  ASSERT_NE(d, nullptr);
  EXPECT_FALSE(d->output().synth_running());  // nothing hears it: no synthesiser
  call(0x306);
  const std::string text = log();
  ASSERT_NE(text.find(" FN 0300\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.find('\n') + 1),
            "1000003 FN 0301\n"
            "1000007 FN 0304 -> 1\n"
            "1000010 FN 0305\n"
            "1000013 FN 0501 -> 1\n"
            "2000003 FN 0502 CX=4\n"
            "2000003 C0 05\n"
            "2000003 90 3C 64\n"
            "2000003 E0 00 40\n"
            "2000003 F8 00\n"
            "3000003 FN 0502 CX=1\n"
            "3000003 80 3C 00\n"
            "3000007 FN 0502 CX=1\n"
            "3000007 F0 03 7E 09 F7\n"
            "3000010 FN 0306\n");
}

TEST_F(Mdi, MidiNoneFindsNoHardwareAndOutOfAreaBatchesAreCut) {
  start({{"midi", "none"}});
  install(write_driver_image(midi_image()));
  EXPECT_EQ(ax(call(0x304)), 0);
  // 200 three-byte messages cannot lie in 512 bytes: the batch stops at the area's end.
  for (uint32_t i = 0; i < 512; i += 3) put(area() + i, {0x90, 0x40, 0x40});
  call(0x502, 200);
  // A sysex whose count reaches past the area.
  put(area(), {0xF0, 0x84, 0x00});
  call(0x502, 1);
  std::istringstream lines(log());
  std::string line;
  int messages = 0;
  bool cut = false, sysex_cut = false;
  while (std::getline(lines, line)) {
    if (line.ends_with(" 90 40 40") && line.find(' ') + 9 == line.size()) ++messages;
    cut |= line.find("NOTE batch of 200 runs past the message area after 170 messages") != std::string::npos;
    sysex_cut |= line.find("NOTE system-exclusive message runs past") != std::string::npos;
  }
  EXPECT_EQ(messages, 170);
  EXPECT_TRUE(cut);
  EXPECT_TRUE(sysex_cut);
}

// A batch that ends on the area's last byte keeps its last message, here the note-off that ends the notes
// before it; one that would end a byte past the area loses it. The log's runs of equal lines are counted.
TEST_F(Mdi, ABatchEndingOnTheAreasLastByteKeepsItsLastMessage) {
  struct Case {
    int program_changes, notes;  // two bytes each, three each; then a three-byte note-off
    const char* logged;
  } cases[] = {
      // 511 bytes, 512, then 513.
      {2, 168, "FN 0502 CX=171\nC0 05 x2\n90 40 40 x168\n80 40 00\n"},
      {1, 169, "FN 0502 CX=171\nC0 05\n90 40 40 x169\n80 40 00\n"},
      {0, 170,
       "NOTE batch of 171 runs past the message area after 170 messages\nFN 0502 CX=171\n90 40 40 x170\n"},
  };
  start({{"midi", "none"}});
  install(write_driver_image(midi_image()));
  for (const Case& k : cases) {
    const uint32_t end = area() + 512;
    uint32_t at = area();
    for (int i = 0; i < k.program_changes; ++i, at += 2) put(at, {0xC0, 0x05});
    for (int i = 0; i < k.notes; ++i, at += 3) put(at, {0x90, 0x40, 0x40});
    SCOPED_TRACE(std::to_string(at + 3 - area()) + " bytes");
    // The note-off as far as the area holds it: the driver's image ends with the area.
    const int note_off[] = {0x80, 0x40, 0x00};
    for (uint32_t i = 0; i < 3 && at + i < end; ++i) put(at + i, {note_off[i]});
    const size_t before = log().size();
    call(0x502, uint16_t(k.program_changes + k.notes + 1));
    std::istringstream lines(log().substr(before));
    std::string line, last, got;
    int run = 0;
    auto close_run = [&] {
      if (run > 0) got += last + (run > 1 ? " x" + std::to_string(run) : "") + "\n";
    };
    while (std::getline(lines, line)) {
      line = line.substr(line.find(' ') + 1);  // without its time
      if (line != last) {
        close_run();
        last = line;
        run = 0;
      }
      ++run;
    }
    close_run();
    EXPECT_EQ(got, k.logged);
  }
}

// A timbre list from a file carries a big-endian length, one from a single request a little-endian 4:
// the driver reads neither, only the count at +8.
TEST_F(Mdi, TimbreListsInstallBankZeroAndFallBackOrRefuseTheRest) {
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict ? "strict" : "lenient");
    start({{"midi.strict", strict ? "1" : "0"}});
    install(write_driver_image(midi_image()));
    call(0x305);
    ASSERT_EQ(ax(call(0x501)), 1);
    put(area(), {'T', 'I', 'M', 'B', 0, 0, 0, 6, 3, 0, 10, 0, 5, 1, 7, 2});
    RmRegs r = call(0x503);
    EXPECT_EQ(ax(r), strict ? 0 : 1);
    if (strict) {
      EXPECT_EQ(r.ebx & 0xFFFF, 0x0105u);  // the first refused: bank 1, patch 5
    }
    EXPECT_EQ(ax(call(0x504, 0x000A)), 1);
    EXPECT_EQ(ax(call(0x504, 0x0105)), strict ? 0 : 1);
    call(0x505, 0x0105, 1);
    auto* d = dynamic_cast<HostMdi*>(m->drivers().instance(seg));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->protected_timbres(), std::set<int>{0x0105});
    const std::string want = strict ? "FN 0503 -> 0 BX=0105\n"
                                      "TIMB 0 10 gm\n"
                                      "TIMB 1 5 refused\n"
                                      "TIMB 2 7 refused\n"
                                      "FN 0504 CX=000A -> 1\n"
                                      "FN 0504 CX=0105 -> 0\n"
                                      "FN 0505 CX=0105 DX=1\n"
                                    : "FN 0503 -> 1\n"
                                      "TIMB 0 10 gm\n"
                                      "TIMB 1 5 fallback\n"
                                      "TIMB 2 7 fallback\n"
                                      "FN 0504 CX=000A -> 1\n"
                                      "FN 0504 CX=0105 -> 1\n"
                                      "FN 0505 CX=0105 DX=1\n";
    EXPECT_NE(events().find(want), std::string::npos) << events();
    TearDown();
  }
}

TEST_F(Mdi, AnImageNamingATimbreFileLoadsItThroughTheDosDrive) {
  std::filesystem::path drive = dir.string() + "-c";
  std::filesystem::create_directories(drive / "SND");
  {
    std::ofstream(drive / "SND" / "GAMEBANK.TIM") << "ZTIM 1\n# bank patch -> program sfbank\n1 5 -> 40 0\n";
    std::ofstream(drive / "SND" / "BAD.TIM") << "ZTIM 1\n1 5 40 0\n";
  }
  DriverImageOptions opts = midi_image();
  ASSERT_EQ(apply_image_option(opts, "--timbre-file", "BANK.TIM"), "");
  ASSERT_EQ(apply_image_option(opts, "--timbre-var", "SNDDIR"), "");
  std::vector<uint8_t> image = write_driver_image(opts);
  ASSERT_EQ(image.size(), kMdiNamedSize);
  struct Case {
    const char *dir, *name;
    int want;
  } cases[] = {{"C:\\SND", "GAMEBANK.TIM", 1}, {"C:\\SND\\", "GAMEBANK.TIM", 1}, {"C:\\SND", "MISSING.TIM", 0},
               {"C:\\SND", "BAD.TIM", 0}, {"", "GAMEBANK.TIM", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dir) + " " + c.name);
    start({{"drive.C", drive.string()}, {"midi.strict", "1"}});
    install(image);
    // Function 300h gave the capability block's names the image's segment.
    uint16_t far[4];
    std::memcpy(far, m->mem().host(base() + kMdiCapsAt), 8);
    EXPECT_EQ(far[0], kMdiTimbreVarAt);
    EXPECT_EQ(far[1], seg);
    EXPECT_EQ(far[2], kMdiTimbreFileAt);
    EXPECT_EQ(far[3], seg);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->mem().host(uint32_t(far[3]) * 16 + far[2]))), "BANK.TIM");
    put_text(base() + kMdiSharedAt, c.dir);
    put_text(base() + kMdiSharedAt + 128, c.name);
    call(0x305);
    ASSERT_EQ(ax(call(0x501)), c.want);
    if (c.want) {
      put(area(), {'T', 'I', 'M', 'B', 4, 0, 0, 0, 1, 0, 5, 1});
      EXPECT_EQ(ax(call(0x503)), 1);
      EXPECT_NE(log().find("TIMB 1 5 file\n"), std::string::npos);
    }
    TearDown();
  }
  std::filesystem::remove_all(drive);
}

// An image cut short before its capability block: function 300h leaves the memory after the image's
// block alone (here bytes that read as non-null far pointers) and says why.
TEST_F(Mdi, AnImageCutShortBeforeItsCapabilityBlockPatchesNothingPastItsBlock) {
  start();
  const std::vector<uint8_t> whole = write_driver_image(midi_image());
  seg = install_by_hand(*m, std::vector<uint8_t>(whole.begin(), whole.begin() + 216));
  ASSERT_NE(seg, 0);
  const uint32_t block_end = base() + 224;
  std::memset(m->mem().host(block_end), 0xA5, 64);
  call(0x300);
  EXPECT_EQ(std::vector<uint8_t>(m->mem().host(block_end), m->mem().host(block_end) + 64), std::vector<uint8_t>(64, 0xA5));
  EXPECT_NE(log().find(" NOTE image cut short before its capability block; nothing patched\n"), std::string::npos);
}

// A held A (440 Hz) from 0.5 s to 1.5 s on the General MIDI flute, through the driver alone.
struct Played {
  std::vector<uint8_t> midi_wav, audio_wav;
  std::string log;
};

TEST_F(Mdi, AHeldNoteSoundsAtItsPitchAfterSilenceInMidiWavAndTheMixAndTwoRunsAreByteIdentical) {
  auto play = [&] {
    start({{"capture.audio", "on"}});
    install(write_driver_image(midi_image()));
    call(0x305);
    call(0x501);
    auto* d = dynamic_cast<HostMdi*>(m->drivers().instance(seg));
    EXPECT_TRUE(d && d->output().synth_running());
    put(area(), {0xB0, 114, 0, 0xC0, 73, 0xB0, 7, 127});
    call(0x502, 3);
    m->advance_to(kPitHz / 2);
    put(area(), {0x90, 69, 100});
    call(0x502, 1);
    m->advance_to(kPitHz * 3 / 2);
    put(area(), {0x80, 69, 0});
    call(0x502, 1);
    m->advance_to(kPitHz * 2);
    call(0x306);
    Played p{{}, {}, log()};
    scope.reset();
    m.reset();  // the machine's end completes both captures
    p.midi_wav = file_bytes(dir / "midi.wav");
    p.audio_wav = file_bytes(dir / "audio.wav");
    std::filesystem::remove_all(dir);
    return p;
  };
  const Played a = play(), b = play();
  EXPECT_EQ(a.midi_wav, b.midi_wav);
  EXPECT_EQ(a.audio_wav, b.audio_wav);
  EXPECT_EQ(a.log, b.log);
  // The mix holds nothing but the synthesiser here: the same samples.
  EXPECT_EQ(a.midi_wav, a.audio_wav);
  const std::vector<int16_t> s = left_channel(a.midi_wav);
  ASSERT_GE(s.size(), 2u * 44100u);
  // Silent up to the note (it may start at the synthesiser's next 64-frame block).
  for (size_t i = 0; i < 22050; ++i) ASSERT_EQ(s[i], 0) << "frame " << i;
  int peak = 0;
  for (size_t i = 26460; i < 61740; ++i) peak = std::max(peak, std::abs(int(s[i])));
  EXPECT_GT(peak, 1000);
  const double f = strongest_frequency(s, 30870, 8192);
  EXPECT_LT(std::abs(semitones(f, 440.0)), 1.0) << f << " Hz";
}

// The synthesiser renders on worker threads it starts at its first render. A process-directed quit signal
// goes to any thread that does not block it: one such worker could take the first signal and be overtaken in
// its handler by a second one taken on the program's thread, which would then decide the run's end. Every
// thread but the program's keeps the quit signals blocked, so they go to the program's thread in turn.
TEST_F(Mdi, TheSynthesisersThreadsLeaveTheQuitSignalsToTheProgramsThread) {
  HostMdi* d = synth_started();
  ASSERT_TRUE(d);
  put(area(), {0x90, 69, 100, 0x90, 73, 100, 0x90, 76, 100});
  call(0x502, 3);
  m->advance_to(kPitHz);
  m->audio().finish();
  const pid_t self = pid_t(::syscall(SYS_gettid));
  uint64_t quit = 0;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) quit |= uint64_t(1) << (sig - 1);
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (std::stoi(task.path().filename().string()) == self) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("SigBlk:")) {
        EXPECT_EQ(std::stoull(line.substr(7), nullptr, 16) & quit, quit) << "thread " << task.path().filename();
      }
    }
  }
}

// The sink's finish() (the machine's end, or a stop on a signal) completes every capture, midi.wav too,
// while the machine still runs.
TEST_F(Mdi, TheSinksFinishCompletesMidiWavAndTheMixWhileTheMachineRuns) {
  start({{"capture.audio", "on"}});
  install(write_driver_image(midi_image()));
  call(0x305);
  call(0x501);
  put(area(), {0x90, 69, 100});
  call(0x502, 1);
  m->advance_to(kPitHz / 2);
  m->audio().finish();
  for (const char* name : {"midi.wav", "audio.wav"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> file = file_bytes(dir / name);
    ASSERT_GE(file.size(), 12u);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 4), "RIFF");
    EXPECT_EQ(uint32_t(file[4] | file[5] << 8 | file[6] << 16 | uint32_t(file[7]) << 24) + 8, file.size());
    const Wav w = parse_wav(file);
    EXPECT_TRUE(w.riff);
    EXPECT_EQ(w.data.size(), 4u * (kPitHz / 2 * 44100 / kPitHz));
  }
}

// A run where only the synthesiser plays, long after anything else asked for the mix: audio.wav grows on
// the disk as the run goes, in either pace, its header counting what it holds, with the music in it; and
// neither the synthesiser's frames waiting for the mix nor the mix's own buffer grow with the run.
TEST_F(Mdi, WhileOnlyTheSynthesiserPlaysTheMixIsWrittenAsTheRunGoesAndNothingPilesUp) {
  for (const char* pace : {"stepped", "realtime"}) {
    SCOPED_TRACE(pace);
    const bool stepped = std::string(pace) == "stepped";
    start({{"capture.audio", "on"}, {"pace", pace}});
    if (!stepped) host.attach(*m);
    install(write_driver_image(midi_image()));
    call(0x305);
    call(0x501);
    auto* d = dynamic_cast<HostMdi*>(m->drivers().instance(seg));
    ASSERT_TRUE(d && d->output().synth_running());
    put(area(), {0xB0, 114, 0, 0xC0, 73, 0x90, 69, 100});  // a flute, held
    call(0x502, 3);
    const uint64_t second = 44100, step_ns = 100'000'000;
    size_t held = 0, mixed_at_once = 0;
    for (int tenth = 1; tenth <= 200; ++tenth) {
      // The program's sound library calls its driver now and then; the host's time goes on meanwhile.
      host.ns += step_ns;
      if (stepped) m->advance_to(m->clock().now() + kPitHz / 10);
      call(0x502, 0);
      // In the real-time pace the clock follows the host event by event: the library calls on until it has.
      for (int calls = 0; !stepped && m->clock().now() < host.elapsed_ticks(); ++calls) {
        ASSERT_LT(calls, 100'000) << "the clock does not follow the host";
        call(0x502, 0);
      }
      held = std::max(held, d->output().held_frames());
      mixed_at_once = std::max(mixed_at_once, m->audio().mix_buffer_frames());
      if (tenth % 10 != 0) continue;
      const uint64_t played = m->clock().now() * second / kPitHz;
      const Wav w = read_wav(dir / "audio.wav");
      ASSERT_TRUE(w.riff) << "at " << tenth / 10 << " s";
      const uint64_t written = w.data.size() / 4;
      ASSERT_LE(written, played);
      ASSERT_GE(written + second / 2, played) << "at " << tenth / 10 << " s";
      const std::vector<int16_t> s = left_channel(w);
      int peak = 0;
      for (size_t i = s.size() - second / 4; i < s.size(); ++i) peak = std::max(peak, std::abs(int(s[i])));
      EXPECT_GT(peak, 1000) << "the last quarter second written at " << tenth / 10 << " s";
    }
    EXPECT_LT(held, second);
    EXPECT_LT(mixed_at_once, second);
    call(0x306);
    const uint64_t end = m->clock().now();
    scope.reset();
    m.reset();  // the end mixes the rest
    EXPECT_EQ(read_wav(dir / "audio.wav").data.size(), 4 * (end * second / kPitHz));
    std::filesystem::remove_all(dir);
  }
}

// The timer's channel 0 stopped for the whole of a long stretch in which only the synthesiser plays and no
// event runs: the end mixes the stretch a piece at a time, as the timer's ticks would have, and audio.wav
// holds all of it, the music to its last quarter second.
TEST_F(Mdi, ALongStretchWithTheTimerStoppedIsMixedInPiecesAtTheEnd) {
  HostMdi* d = synth_started();
  ASSERT_TRUE(d);
  put(area(), {0xB0, 114, 0, 0xC0, 73, 0x90, 69, 100});  // a flute, held
  call(0x502, 3);
  outp(0x43, 0x34);  // channel 0's control word; its count never comes
  const uint64_t second = 44100;
  m->advance_to(m->clock().now() + 20 * kPitHz);
  const uint64_t end = m->clock().now();
  m->audio().finish();
  EXPECT_LT(m->audio().mix_buffer_frames(), second);
  const Wav w = read_wav(dir / "audio.wav");
  EXPECT_EQ(w.data.size(), 4 * (end * second / kPitHz));
  const std::vector<int16_t> s = left_channel(w);
  int peak = 0;
  for (size_t i = s.size() - std::min<size_t>(s.size(), second / 4); i < s.size(); ++i)
    peak = std::max(peak, std::abs(int(s[i])));
  EXPECT_GT(peak, 1000);
}

// In the real-time pace the clock never passes the host's time; handed one that does (hours into a run of a
// second), the synthesiser and the mix render no further than the host's time and say so.
TEST_F(Mdi, AskedToRenderHoursPastTheHostsTimeTheCapturesStopThereAndTheLogSaysSo) {
  start({{"capture.audio", "on"}, {"pace", "realtime"}});
  host.attach(*m);
  install(write_driver_image(midi_image()));
  call(0x305);
  call(0x501);
  put(area(), {0x90, 69, 100});
  call(0x502, 1);
  for (int i = 0; i < 5; ++i) {
    host.ns += 200'000'000;
    // The clock follows the host to 1 s, event by event.
    for (int calls = 0; m->clock().now() < host.elapsed_ticks(); ++calls) {
      ASSERT_LT(calls, 100'000) << "the clock does not follow the host";
      call(0x502, 0);
    }
  }
  const uint64_t second = 44100;
  EXPECT_EQ(m->clock().now(), kPitHz);
  // A clock gone wrong, and the synthesiser's last render, up to it.
  m->advance_to(3 * 3600 * kPitHz);
  call(0x306);
  auto* d = dynamic_cast<HostMdi*>(m->drivers().instance(seg));
  ASSERT_NE(d, nullptr);
  EXPECT_LE(d->output().rendered_frames(), second + 1);
  EXPECT_GE(d->output().rendered_frames(), second - 1);
  m->audio().render_to(m->clock().now());
  EXPECT_LE(m->audio().mixed_frames(), second + 1);
  int warned = 0;
  for (const auto& e : m->log().entries())
    for (const char* output : {"midi.wav", "audio.wav"})
      if (e.text.starts_with(std::string(output) + ": asked to render up to 10800.000 s")) ++warned;
  EXPECT_GE(warned, 2);
  m->audio().finish();
  for (const char* name : {"midi.wav", "audio.wav"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> file = file_bytes(dir / name);
    ASSERT_GE(file.size(), 44u);
    EXPECT_EQ(uint32_t(file[4] | file[5] << 8 | file[6] << 16 | uint32_t(file[7]) << 24) + 8, file.size());
    const Wav w = parse_wav(file);
    EXPECT_TRUE(w.riff);
    EXPECT_LE(w.data.size(), 4 * (second + 1));
    EXPECT_GE(w.data.size(), 4 * (second - 1));
  }
}

TEST_F(Mdi, ASoundfontThatDoesNotLoadLeavesSilenceAndSaysWhy) {
  start({{"capture.audio", "on"}, {"midi.soundfont", "/nonexistent/none.sf2"}});
  install(write_driver_image(midi_image()));
  call(0x305);
  EXPECT_EQ(ax(call(0x501)), 1);
  put(area(), {0x90, 69, 100});
  call(0x502, 1);
  m->advance_to(kPitHz);
  call(0x306);
  EXPECT_NE(log().find("NOTE soundfont /nonexistent/none.sf2 cannot be loaded; no sound\n"), std::string::npos) << log();
  scope.reset();
  m.reset();
  const std::vector<int16_t> s = left_channel(file_bytes(dir / "midi.wav"));
  EXPECT_GE(s.size(), 44100u);
  EXPECT_TRUE(std::all_of(s.begin(), s.end(), [](int16_t v) { return v == 0; }));
}

TEST(TimbreFile, ParsesMappingsAndRefusesWhatIsNotOne) {
  std::string why;
  auto map = parse_timbre_file("ZTIM 1\r\n\n 1 5 -> 40 0  # violin\n2 0->0 128\n", &why);
  ASSERT_TRUE(map) << why;
  EXPECT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at({1, 5}), (TimbreMapping{40, 0}));
  EXPECT_EQ(map->at({2, 0}), (TimbreMapping{0, 128}));
  for (const char* bad : {"", "ZTIM 2\n", "1 5 -> 40 0\n", "ZTIM 1\n1 5 -> 40\n", "ZTIM 1\n1 128 -> 0 0\n",
                          "ZTIM 1\n1 5 -> 40 0 9\n", "ZTIM 1\n-1 5 -> 40 0\n"})
    EXPECT_FALSE(parse_timbre_file(bad)) << bad;
}

}  // namespace host_mdi_test
}  // namespace pc
