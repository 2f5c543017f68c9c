// XMIDI output on a recording MIDI driver: installation and its channel reset, the message queue, timbre
// requests, the walk of XMIDI images and the operations on sequence records.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/core/quit_signals.h"
#include "platform/drivers/driver_host.h"
#include "platform/devices/vga.h"
#include "platform/dos/dos.h"
#include "platform/dos/test_folder.h"
#include "platform/drivers/driver_image.h"
#include "testing/scripted_host_clock.h"
#include "testing/wav_probe.h"
#include "sound/snd_internal.h"
#include "sound/testing/xmidi_fixture.h"

namespace xmidi_test {

using namespace snd_test;

struct Xmidi : ::testing::Test {
  MidiTape tape;
  pc::Machine m{pc::Config::headless().set("env.TIMBDIR", "C:\\TIMBRES")};
  pc::Machine::Scope scope{m};

  void SetUp() override {
    register_recorder(m, tape);
    SndStartup();
  }
  void TearDown() override { SndShutdown(); }
  SndXmidiDriver* install(const Bytes& image = recorder_image()) {
    return SndInstallXmidiDriverImage(image.data(), uint32_t(image.size()), nullptr);
  }
  std::vector<uint16_t> functions() {
    std::vector<uint16_t> fns;
    for (const auto& c : m.drivers().calls()) fns.push_back(c.fn);
    return fns;
  }
  const char* shared_text(SndXmidiDriver* d, uint32_t at) { return pc::ptr<char>(d->shared + at); }
};

TEST_F(Xmidi, InstallResetsEveryChannelInSixteenBatchesWithThreeRetracesAfterEveryFourthChannel) {
  SndXmidiDriver* d = install();
  ASSERT_NE(d, nullptr) << SndErrorText;
  ASSERT_EQ(tape.batches.size(), 16u);
  for (int c = 0; c < 16; ++c) {
    SCOPED_TRACE(c);
    const auto b = uint8_t(0xB0 | c);
    const std::vector<std::vector<uint8_t>> expected = {
        {b, 114, 0}, {uint8_t(0xC0 | c), 0}, {uint8_t(0xE0 | c), 0, 64}, {b, 112, 0}, {b, 1, 0},  {b, 7, 127},
        {b, 10, 64}, {b, 11, 127},           {b, 64, 0},                 {b, 91, 40}, {b, 93, 0}};
    EXPECT_EQ(tape.batches[size_t(c)].messages, expected);
  }
  // Three retraces end after the batches of channels 0, 4, 8 and 12, none after the others: twelve waits.
  const uint64_t done = m.clock().now();
  for (size_t c = 0; c < 16; ++c) {
    const uint64_t from = tape.batches[c].time, to = c + 1 < 16 ? tape.batches[c + 1].time : done;
    int ends = 0;
    for (uint64_t t = m.vga().next_edge(from); t <= to; t = m.vga().next_edge(t)) ends += !m.vga().in_retrace(t);
    EXPECT_EQ(ends, c % 4 == 0 ? 3 : 0) << c;
  }
  // The function order: information, detection, device, instruments, then the batches.
  const std::vector<uint16_t> fns = functions();
  const std::vector<uint16_t> head(fns.begin(), fns.begin() + 5);
  EXPECT_EQ(head, (std::vector<uint16_t>{0x300, 0x301, 0x304, 0x305, 0x501}));
  EXPECT_EQ(d->tick_period, 8333u);
  EXPECT_EQ(d->sequence_count, 8);
  EXPECT_EQ(SndTimerSlots.state[size_t(d->timer / 4)], 2);
  EXPECT_EQ(SndTimerSlots.period[size_t(d->timer / 4)], 8333u);
  SndUninstallXmidiDriver(d);
  EXPECT_EQ(functions().back(), 0x306);
  EXPECT_EQ(SndTimerSlots.state[size_t(d->timer / 4)], 0);
}

TEST_F(Xmidi, InstallationFailuresGiveTheirMessagesAndGiveBackWhatTheyTook) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* message;
    bool shut_down;  // function 306h was called
  };
  const Case cases[] = {
      {"hardware", [&] { tape.detect = 0; }, "XMIDI sound hardware not found\n", false},
      {"instrument manager", [&] { tape.instruments = 0; }, "Could not initialize instrument manager\n", true},
      {"sequence records", [&] { SndSetPreference(SndPrefSequenceHandles, 1 << 28); },
       "Could not allocate SEQUENCE structures\n", true},
      {"timer", [&] { while (SndAllocTimer([](uintptr_t) {}) != kSndNoTimer) {} }, "Out of timer handles\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SndShutdown();
    SndStartup();
    tape = MidiTape{};
    c.arrange();
    const size_t before = m.drivers().calls().size();
    EXPECT_EQ(install(), nullptr);
    EXPECT_STREQ(SndErrorText, c.message);
    std::vector<uint16_t> fns;
    for (size_t i = before; i < m.drivers().calls().size(); ++i) fns.push_back(m.drivers().calls()[i].fn);
    // The image is uninstalled again (306h last); a failure after the device started shuts it down first.
    ASSERT_FALSE(fns.empty());
    EXPECT_EQ(fns.back(), 0x306);
    EXPECT_EQ(std::count(fns.begin(), fns.end(), 0x306), c.shut_down ? 2 : 1);
    for (SndDriver* entry : snd::driver_table) EXPECT_EQ(entry, nullptr);
    EXPECT_TRUE(tape.batches.empty());
  }
  // A digital image is no MIDI driver.
  const auto dig = pc::drivers::write_driver_image(pc::drivers::digital_image());
  SndDriver* descriptor = SndInstallDriver(dig.data(), uint32_t(dig.size()));
  ASSERT_NE(descriptor, nullptr);
  EXPECT_EQ(SndInstallXmidiDriver(descriptor, nullptr), nullptr);
  EXPECT_STREQ(SndErrorText, ".MDI driver required\n");
  SndUninstallDriver(descriptor);
}

TEST_F(Xmidi, FileFormsLoadDriverAndSongAndKnowTheSongsSize) {
  SndShutdown();  // started again on a machine with a drive
  const auto dir = std::filesystem::temp_directory_path() / ("snd-xmidi-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  pc::Machine files{pc::Config::headless().drive('C', dir.string())};
  pc::Machine::Scope inner{files};
  register_recorder(files, tape);
  SndStartup();
  auto write = [&](const char* name, const Bytes& bytes) {
    std::ofstream(dir / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  };
  write("SBLASTER.MDI", recorder_image());
  // The song file is cut inside its EVNT chunk: the sequence ends where the file does.
  const Bytes whole = xmid_form(evnt({0xC0, 0x07, 0x01, 0xC0, 0x08, 0x01, 0xFF, 0x2F, 0x00, 0x00}));
  write("SONG.XMI", Bytes(whole.begin(), whole.end() - 5));
  EXPECT_EQ(SndInstallXmidiDriverFile("C:\\NONE.MDI", nullptr), nullptr);
  EXPECT_STREQ(SndErrorText, "Driver file not found\n");
  SndXmidiDriver* d = SndInstallXmidiDriverFile("C:\\SBLASTER.MDI", nullptr);
  ASSERT_NE(d, nullptr) << SndErrorText;
  void* image = SndLoadFile("C:\\SONG.XMI", nullptr);
  ASSERT_NE(image, nullptr);
  SndSequence* s = SndAllocSequence(d);
  ASSERT_EQ(SndInitSequence(s, image, 0), 1);
  EXPECT_EQ(s->evnt_size, 5u);
  SndStopTimer(d->timer);
  tape.batches.clear();
  SndStartSequence(s);
  for (int i = 0; i < 4; ++i) SndXmidiServe(uintptr_t(d));
  EXPECT_EQ(tape.lines(), (std::vector<std::string>{"0 C0 07", "1 C0 08"}));
  EXPECT_EQ(SndSequenceStatus(s), SndStatusDone);
  // The library knows the sizes of the last 32 loads only: the first image, now older, is refused by the
  // sizeless form while the newest still plays.
  std::vector<void*> later;
  for (size_t i = 0; i < kSndLoadedSizesKept; ++i) later.push_back(SndLoadFile("C:\\SONG.XMI", nullptr));
  EXPECT_EQ(SndInitSequence(s, later.front(), 0), 1);
  EXPECT_EQ(SndInitSequence(s, image, 0), 0);
  EXPECT_STREQ(SndErrorText, "Invalid XMIDI sequence\n");
  EXPECT_EQ(SndInitSequence(s, image, uint32_t(whole.size() - 5), 0), 1);
  SndShutdown();
  for (void* p : later) dos::free(p);
  dos::free(image);
  std::filesystem::remove_all(dir);
}

TEST_F(Xmidi, TimbreDirectoryAndFileNameComeFromTheDriverBoundedAndPrefixed) {
  tape.env_name = tape.timbre_file = true;
  struct Case {
    const char* prefix;
    std::string file;
    std::string expected;
  };
  const Case cases[] = {
      {"QOB", "SAMPLE.BNK", "QOBSAMPLE.BNK"},
      {"ABCDEFGHIJKLMNOPQRS", "X.BNK", "ABCDEFGHIJKLMNOX.BNK"},  // the prefix keeps 15 characters
      {"QOB", std::string(150, 'n'), "QOB" + std::string(124, 'n')},  // the whole name keeps 127
      {"", "", ""},  // no default name: empty
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    SndSetTimbrePrefix(c.prefix);
    SndXmidiDriver* d = install(recorder_image("TIMBDIR", c.file));
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(shared_text(d, kSndMidiTimbreDirAt), "C:\\TIMBRES");
    EXPECT_EQ(std::string(shared_text(d, kSndMidiTimbreFileAt)), c.expected);
    SndUninstallXmidiDriver(d);
  }
  SndSetTimbrePrefix("");
}

TEST_F(Xmidi, QueueFlushesBeforeAMessageThatWouldOverrunTheArea) {
  SndXmidiDriver* d = install();
  ASSERT_NE(d, nullptr);
  tape.batches.clear();
  for (int i = 0; i < 171; ++i) SndQueueMidiMessage(d, 0xB1, 1, i & 0x7F);
  ASSERT_EQ(tape.batches.size(), 1u);  // 170 * 3 = 510 bytes fit, 513 would not
  EXPECT_EQ(tape.batches[0].messages.size(), 170u);
  EXPECT_EQ(d->queued_messages, 1);
  SndFlushMidi(d);
  ASSERT_EQ(tape.batches.size(), 2u);
  EXPECT_EQ(tape.batches[1].messages, (std::vector<std::vector<uint8_t>>{{0xB1, 1, 170 & 0x7F}}));
  SndFlushMidi(d);  // nothing queued: no call
  EXPECT_EQ(tape.batches.size(), 2u);

  // Two-byte messages and system statuses take two bytes; a system status is counted as what it stores.
  tape.batches.clear();
  for (int i = 0; i < 255; ++i) SndQueueMidiMessage(d, 0xC2, i & 0x7F, 0);
  SndQueueMidiMessage(d, 0xF8, 0, 0);
  EXPECT_EQ(d->queued_bytes, 512);
  SndQueueMidiMessage(d, 0xF8, 0, 0);
  ASSERT_EQ(tape.batches.size(), 1u);
  EXPECT_EQ(tape.batches[0].messages.size(), 256u);
  EXPECT_EQ(d->queued_bytes, 2);
  SndFlushMidi(d);

  // SndSendMidiMessage sends at once; a system-exclusive message goes alone, whole, between flushes.
  tape.batches.clear();
  SndQueueMidiMessage(d, 0x93, 60, 100);
  SndSendMidiMessage(d, 0xC3, 7, 0);
  const uint8_t sysex[] = {0xF0, 0x05, 0x41, 0x10, 0x42, 0x12, 0xF7};
  SndSendSysex(d, sysex);
  ASSERT_EQ(tape.batches.size(), 2u);
  EXPECT_EQ(tape.batches[0].messages, (std::vector<std::vector<uint8_t>>{{0x93, 60, 100}, {0xC3, 7}}));
  EXPECT_EQ(tape.batches[1].messages, (std::vector<std::vector<uint8_t>>{{std::begin(sysex), std::end(sysex)}}));
  // A message longer than the area is cut to 512 bytes.
  std::vector<uint8_t> big(700, 0x11);
  big[0] = 0xF0;
  big[1] = 0x85;  // count 5 * 128 + 0x3B
  big[2] = 0x3B;
  SndSendSysex(d, big.data());
  ASSERT_EQ(tape.batches.size(), 3u);
  EXPECT_EQ(tape.batches[2].messages.at(0).size(), 512u);
  EXPECT_EQ(SndMidiMessageLength(0x80), 3);
  EXPECT_EQ(SndMidiMessageLength(0xEF), 3);
  EXPECT_EQ(SndMidiMessageLength(0xD0), 2);
  EXPECT_EQ(SndMidiMessageLength(0xF0), 0);
  EXPECT_EQ(SndMidiMessageLength(0x40), 0);
}

TEST_F(Xmidi, ImagesGiveTheirSequencesByFormCatAndDirectory) {
  SndXmidiDriver* d = install();
  ASSERT_NE(d, nullptr);
  SndSequence* s = SndAllocSequence(d);
  ASSERT_NE(s, nullptr);
  const Bytes end = {0xFF, 0x2F, 0x00, 0x00};
  auto song = [&](uint8_t mark) { return xmid_form(timb({{mark, 0}}) + evnt(Bytes{0xC0, mark} + end)); };
  const Bytes single = song(1);
  const Bytes three = directory(3) + xmid_cat({song(10), song(11), song(12)});
  const Bytes no_evnt = xmid_form(timb({{1, 0}}));
  const Bytes repeated = xmid_form(evnt(Bytes{0xC0, 1} + end) + chunk("JUNK", {1, 2}) + evnt(Bytes{0xC0, 2} + end));
  const Bytes other_form = chunk("FORM", id("ABCD") + evnt(end)) + song(7);
  struct Case {
    const char* name;
    const Bytes& image;
    int32_t number;
    int first_program;  // the program change the sequence's events start with; -1: invalid
  };
  const Case cases[] = {
      {"single form", single, 0, 1},      {"single form has no sequence 1", single, 1, -1},
      {"cat 0", three, 0, 10},            {"cat 1", three, 1, 11},
      {"cat 2", three, 2, 12},            {"cat has three", three, 3, -1},
      {"no EVNT", no_evnt, 0, -1},        {"the last of a repeated chunk counts", repeated, 0, 2},
      {"another form is skipped", other_form, 0, 7}, {"negative number", single, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SndErrorText[0] = '\0';
    const int ok = SndInitSequence(s, c.image.data(), uint32_t(c.image.size()), c.number);
    EXPECT_EQ(SndSequenceStatus(s), SndStatusDone);
    if (c.first_program < 0) {
      EXPECT_EQ(ok, 0);
      EXPECT_STREQ(SndErrorText, "Invalid XMIDI sequence\n");
      continue;
    }
    ASSERT_EQ(ok, 1) << SndErrorText;
    ASSERT_GE(s->evnt_size, 2u);
    EXPECT_EQ(s->evnt[0], 0xC0);
    EXPECT_EQ(s->evnt[1], c.first_program);
    EXPECT_EQ(s->loop_count, 1);
  }
  // The image needs its size: one SndLoadFile filled is known, any other is refused.
  EXPECT_EQ(SndInitSequence(s, single.data(), 0), 0);
  EXPECT_STREQ(SndErrorText, "Invalid XMIDI sequence\n");
  auto* loaded = static_cast<uint8_t*>(dos::malloc(three.size()));
  std::memcpy(loaded, three.data(), three.size());
  snd::remember_loaded(loaded, uint32_t(three.size()));
  EXPECT_EQ(SndInitSequence(s, loaded, 2), 1);
  EXPECT_EQ(s->evnt[1], 12);
  SndUninstallXmidiDriver(d);
}

TEST_F(Xmidi, SequenceTimbresReachTheDriverAndARefusalNamesBankAndPatch) {
  SndXmidiDriver* d = install();
  ASSERT_NE(d, nullptr);
  SndSequence* s = SndAllocSequence(d);
  const Bytes image = xmid_form(timb({{3, 0}, {5, 1}}) + evnt({0xFF, 0x2F, 0x00, 0x00}));
  ASSERT_EQ(SndInitSequence(s, image.data(), uint32_t(image.size()), 0), 1);
  // The list from the chunk's identifier on, as the file holds it (a big-endian length).
  const Bytes sent(tape.last_timbres.begin(), tape.last_timbres.begin() + 14);
  EXPECT_EQ(sent, (Bytes{'T', 'I', 'M', 'B', 0, 0, 0, 6, 2, 0, 3, 0, 5, 1}));
  EXPECT_EQ(tape.last_timbres[14], 0);  // nothing of an earlier message follows it

  tape.refuse_bank = 1;
  tape.refuse_patch = 5;
  EXPECT_EQ(SndInitSequence(s, image.data(), uint32_t(image.size()), 0), 0);
  EXPECT_STREQ(SndErrorText, "Driver could not install timbre bank 1, patch 5\n");

  // One timbre: the list with a little-endian length of 4.
  EXPECT_EQ(SndInstallTimbre(d, 1, 5), 0);
  EXPECT_EQ(SndInstallTimbre(d, 2, 9), 1);
  EXPECT_EQ(Bytes(tape.last_timbres.begin(), tape.last_timbres.begin() + 12),
            (Bytes{'T', 'I', 'M', 'B', 4, 0, 0, 0, 1, 0, 9, 2}));
  EXPECT_EQ(SndTimbreInstalled(d, 2, 9), 1);
  SndProtectTimbre(d, 2, 9);
  SndUnprotectTimbre(d, 2, 9);
  const auto& calls = m.drivers().calls();
  const auto& last = calls.back();
  const auto& before = calls[calls.size() - 2];
  EXPECT_EQ(before.fn, 0x505);
  EXPECT_EQ(before.cx, 0x0209);
  EXPECT_EQ(before.dx, 1);
  EXPECT_EQ(last.cx, 0x0209);
  EXPECT_EQ(last.dx, 0);

  // Without a timbre list nothing is asked.
  const size_t asked = std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.fn == 0x503; });
  const Bytes bare = xmid_form(evnt({0xFF, 0x2F, 0x00, 0x00}));
  EXPECT_EQ(SndInitSequence(s, bare.data(), uint32_t(bare.size()), 0), 1);
  EXPECT_EQ(size_t(std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.fn == 0x503; })), asked);
  SndUninstallXmidiDriver(d);
}

TEST_F(Xmidi, SequenceRecordsHandOutTakeNullAndKeepTheirSettings) {
  SndSetPreference(SndPrefSequenceHandles, 2);
  SndXmidiDriver* d = install();
  ASSERT_NE(d, nullptr);
  SndSequence* a = SndAllocSequence(d);
  SndSequence* b = SndAllocSequence(d);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(SndAllocSequence(d), nullptr);
  EXPECT_STREQ(SndErrorText, "Out of sequence handles\n");
  SndReleaseSequence(b);
  EXPECT_EQ(SndSequenceStatus(b), SndStatusFree);
  EXPECT_EQ(SndAllocSequence(d), b);

  // A null record: nothing happens, getters give 0 (the loop count and channel values -1).
  SndSequence* none = nullptr;
  SndStartSequence(none);
  SndStopSequence(none);
  SndResumeSequence(none);
  SndEndSequence(none);
  SndReleaseSequence(none);
  SndSetSequenceTempo(none, 50, 0);
  SndSetSequenceVolume(none, 50, 0);
  SndBranchToMarker(none, 1);
  SndSetSequenceLoopCount(none, 3);
  SndSetSequenceUserWord(none, 0, 1);
  SndMapSequenceChannel(none, 1, 2);
  int32_t beat = 7, measure = 7;
  SndSequenceBeatPosition(none, &beat, &measure);
  EXPECT_EQ(beat, 7);
  EXPECT_EQ(SndSequenceStatus(none), 0);
  EXPECT_EQ(SndSequenceLoopCount(none), -1);
  EXPECT_EQ(SndSequenceTempo(none), 0);
  EXPECT_EQ(SndSequenceVolume(none), 0);
  EXPECT_EQ(SndSequenceChannelValue(none, 1, 7), -1);
  EXPECT_EQ(SndSequenceNoteCount(none, 1), 0);
  EXPECT_EQ(SndSequenceUserWord(none, 0), 0u);
  EXPECT_EQ(SndSetSequenceEndCallback(none, nullptr), nullptr);
  EXPECT_EQ(SndInitSequence(none, nullptr, 0u, 0), 0);

  SndSetSequenceUserWord(a, 15, 99);
  EXPECT_EQ(SndSequenceUserWord(a, 15), 99u);
  SndSetSequenceUserWord(a, 16, 5);  // outside the record: ignored
  EXPECT_EQ(SndSequenceUserWord(a, 16), 0u);
  SndMapSequenceChannel(a, 3, 12);
  EXPECT_EQ(SndSequenceChannelMap(a, 3), 12);
  EXPECT_EQ(a->channel_map[2], 11);
  SndSequenceCallback end = [](SndSequence*) {};
  EXPECT_EQ(SndSetSequenceEndCallback(a, end), nullptr);
  EXPECT_EQ(SndSetSequenceEndCallback(a, nullptr), end);
  SndUninstallXmidiDriver(d);
}

TEST_F(Xmidi, TempoAndVolumeRampsStepOneUnitPerStepAndSetAtOnceForZeroTime) {
  SndXmidiDriver* d = install();
  ASSERT_NE(d, nullptr);
  SndSequence* s = SndAllocSequence(d);
  const Bytes image = xmid_form(evnt({0xB0, 0x07, 0x64, 0x7F, 0x7F, 0xFF, 0x2F, 0x00}));
  ASSERT_EQ(SndInitSequence(s, image.data(), uint32_t(image.size()), 0), 1);
  SndStopTimer(d->timer);
  SndStartSequence(s);
  SndXmidiServe(uintptr_t(d));  // records controller 7 = 100
  tape.batches.clear();

  SndSetSequenceVolume(s, 0, 1000);
  EXPECT_EQ(s->volume_step, 7874);  // 1000000 / 127
  EXPECT_EQ(s->volume, 127);
  EXPECT_EQ(d->queued_messages, 1);  // the volumes resent at once, out with the next flush
  // Each call adds 8333 us and moves the volume a unit; every eighth service call resends the volumes.
  for (int i = 0; i < 8; ++i) SndXmidiServe(uintptr_t(d));
  EXPECT_EQ(s->volume, 127 - (8 * 8333) / 7874);
  // The eighth service call is the seventh of the ramp: volume 127 - 7, controller 7 = 100 * 120 / 127.
  ASSERT_EQ(tape.batches.size(), 2u);
  EXPECT_EQ(tape.batches[0].messages, (std::vector<std::vector<uint8_t>>{{0xB0, 7, 100}}));
  EXPECT_EQ(tape.batches[1].messages, (std::vector<std::vector<uint8_t>>{{0xB0, 7, 94}}));
  for (int i = 0; i < 200; ++i) SndXmidiServe(uintptr_t(d));
  EXPECT_EQ(s->volume, 0);

  SndSetSequenceTempo(s, 150, 0);
  EXPECT_EQ(SndSequenceTempo(s), 150);
  SndSetSequenceTempo(s, 100, 10);  // a step shorter than a call moves several units per call
  EXPECT_EQ(s->tempo_step, 200);
  SndXmidiServe(uintptr_t(d));
  EXPECT_EQ(SndSequenceTempo(s), 109);  // 8333 / 200: 41 units
  for (int i = 0; i < 3; ++i) SndXmidiServe(uintptr_t(d));
  EXPECT_EQ(SndSequenceTempo(s), 100);  // stops at the target
  SndSetSequenceTempo(s, 2100, 1);  // a step of 0 still ends at the target
  EXPECT_EQ(s->tempo_step, 0);
  SndXmidiServe(uintptr_t(d));
  EXPECT_EQ(SndSequenceTempo(s), 2100);
  SndUninstallXmidiDriver(d);
}

// The host MIDI driver behind sblaster.mdi, seen through its midi.log.
struct XmidiOnHostDriver : ::testing::Test {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("snd-xmidi-host-" + std::to_string(::getpid()));
  std::unique_ptr<pc::Machine> m;
  std::unique_ptr<pc::Machine::Scope> scope;

  void start(const std::vector<std::pair<std::string, std::string>>& options) {
    std::filesystem::create_directories(dir / "c");
    pc::Config c = pc::Config::headless().drive('C', (dir / "c").string());
    c.set("capture.midi", "on");
    c.set("capture.dir", dir.string());
    for (const auto& [k, v] : options) c.set(k, v);
    m = std::make_unique<pc::Machine>(c);
    scope = std::make_unique<pc::Machine::Scope>(*m);
    SndStartup();
  }
  void TearDown() override {
    SndShutdown();
    scope.reset();
    m.reset();
    std::filesystem::remove_all(dir);
  }
  SndXmidiDriver* install(const pc::drivers::DriverImageOptions& opts = pc::drivers::midi_image()) {
    const auto image = pc::drivers::write_driver_image(opts);
    return SndInstallXmidiDriverImage(image.data(), uint32_t(image.size()), nullptr);
  }
  std::vector<std::string> log_lines() {
    std::ifstream f(dir / "midi.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(f, line);) lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }
};

TEST_F(XmidiOnHostDriver, InstallSendsSixteenBatchesOfElevenAndAStrictDriverRefusesAnUnknownBank) {
  start({{"midi.strict", "1"}});
  SndXmidiDriver* d = install();
  ASSERT_NE(d, nullptr) << SndErrorText;
  const auto lines = log_lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "FN 0502 CX=11"), 16);
  const auto first = std::find(lines.begin(), lines.end(), "FN 0502 CX=11");
  ASSERT_GE(lines.end() - first, 12);
  EXPECT_EQ(std::vector<std::string>(first + 1, first + 12),
            (std::vector<std::string>{"B0 72 00", "C0 00", "E0 00 40", "B0 70 00", "B0 01 00", "B0 07 7F", "B0 0A 40",
                                      "B0 0B 7F", "B0 40 00", "B0 5B 28", "B0 5D 00"}));
  SndSequence* s = SndAllocSequence(d);
  const Bytes image = xmid_form(timb({{3, 0}, {5, 1}}) + evnt({0xFF, 0x2F, 0x00, 0x00}));
  EXPECT_EQ(SndInitSequence(s, image.data(), uint32_t(image.size()), 0), 0);
  EXPECT_STREQ(SndErrorText, "Driver could not install timbre bank 1, patch 5\n");
}

TEST_F(XmidiOnHostDriver, AMissingTimbreFileFailsTheInstallationAfterTheDeviceIsShutDown) {
  start({});
  pc::drivers::DriverImageOptions opts = pc::drivers::midi_image();
  ASSERT_EQ(pc::drivers::apply_image_option(opts, "--timbre-file", "BANK.TIM"), "");
  SndSetTimbrePrefix("QOB");
  EXPECT_EQ(install(opts), nullptr);
  EXPECT_STREQ(SndErrorText, "Could not initialize instrument manager\n");
  const auto lines = log_lines();
  const auto refused = std::find(lines.begin(), lines.end(), "FN 0501 -> 0");
  ASSERT_NE(refused, lines.end());
  const auto shut = std::find(refused, lines.end(), "FN 0306");
  EXPECT_NE(shut, lines.end());
  for (SndDriver* entry : snd::driver_table) EXPECT_EQ(entry, nullptr);

  // With the file where the prefix and the default name lead, the same image installs.
  std::ofstream(dir / "c" / "QOBBANK.TIM") << "ZTIM 1\n1 5 -> 40 0\n";
  SndSetTimbrePrefix("C:\\QOB");
  EXPECT_NE(install(opts), nullptr) << SndErrorText;
  SndSetTimbrePrefix("");
}

// ---- An installation stopped in the real-time pace ------------------------------------------------------

// The host's time in the process that runs the installation, as the test runs it: a little passes at each
// read (an entry point's work), the sleeps the pace asks for pass, and a slip (the host not running the
// process for a while) passes all at once. The stop (SIGINT, as the signal's handler records it) comes at
// a chosen read. Each read also notes the driver calls made by then, to find the installation's reads.
struct InstallHost {
  static constexpr uint64_t kReadNs = 200'000;
  suite_testing::ScriptedHostClock host{kReadNs};
  uint64_t stop_at = 0, slip_at = 0;  // reads (0: none)
  uint64_t slip_ns = 0;
  uint64_t stop_ns = 0;
  uint64_t midi_from = 0, program_to = 0;  // the reads before the music driver's installation and at the end
  std::vector<std::pair<uint16_t, uint64_t>> calls;  // each driver call's function and the read that saw it
  size_t calls_seen = 0;
};
InstallHost g_install_host;

// What happens at each read of the host's clock, before its time is told.
void at_install_host_read() {
  InstallHost& h = g_install_host;
  if (h.host.reads == h.slip_at) h.host.ns += h.slip_ns;
  if (h.host.reads == h.stop_at) {
    pc::request_quit(SIGINT);
    h.stop_ns = h.host.ns;
  }
  if (pc::Machine* m = pc::Machine::current_or_null())
    for (const auto& calls = m->drivers().calls(); h.calls_seen < calls.size(); ++h.calls_seen)
      h.calls.emplace_back(calls[h.calls_seen].fn, h.host.reads);
}

// A soundfont of one instrument on program 0 (a looped square wave): what the synthesiser needs to start,
// loaded in a moment where the system's General MIDI one takes a tenth of a second at every start.
std::string tiny_soundfont() {
  const auto u16 = [](uint32_t v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; };
  const auto u32 = [&](uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); };
  const auto name = [](const char* n) { return (std::string(n) + std::string(20, '\0')).substr(0, 20); };
  const auto chunk = [&](const char* id, const std::string& body) {
    return std::string(id, 4) + u32(uint32_t(body.size())) + body;
  };
  const auto list = [&](const char* type, const std::string& body) {
    return chunk("LIST", std::string(type, 4) + body);
  };
  std::string samples;
  for (int i = 0; i < 256; ++i) samples += u16(uint16_t(i % 64 < 32 ? 8000 : -8000));
  samples += std::string(2 * 46, '\0');  // the zeros a sample is followed by
  const std::string phdr = name("tiny") + u16(0) + u16(0) + u16(0) + u32(0) + u32(0) + u32(0) + name("EOP") +
                           u16(0) + u16(0) + u16(1) + u32(0) + u32(0) + u32(0);
  const std::string inst = name("square") + u16(0) + name("EOI") + u16(1);
  const std::string shdr = name("square") + u32(0) + u32(256) + u32(8) + u32(248) + u32(44100) +
                           std::string{60, 0} + u16(0) + u16(1) + name("EOS") + std::string(26, '\0');
  const std::string body =
      std::string("sfbk") +
      list("INFO", chunk("ifil", u16(2) + u16(1)) + chunk("isng", std::string("EMU8000\0", 8)) +
                       chunk("INAM", std::string("tiny\0\0", 6))) +
      list("sdta", chunk("smpl", samples)) +
      list("pdta", chunk("phdr", phdr) + chunk("pbag", u16(0) + u16(0) + u16(1) + u16(0)) +
                       chunk("pmod", std::string(10, '\0')) + chunk("pgen", u16(41) + u16(0) + u32(0)) +
                       chunk("inst", inst) + chunk("ibag", u16(0) + u16(0) + u16(2) + u16(0)) +
                       chunk("imod", std::string(10, '\0')) +
                       chunk("igen", u16(54) + u16(1) + u16(53) + u16(0) + u32(0)) + chunk("shdr", shdr));
  return chunk("RIFF", body);
}

// What the fighting game does at its start: the digital driver, then the music driver.
int installing_program(int, char**) {
  InstallHost& h = g_install_host;
  pc::Machine& m = pc::Machine::current();
  h.host.at_read = at_install_host_read;
  h.host.attach(m);
  SndStartup();
  const auto dig = pc::drivers::write_driver_image(pc::drivers::digital_image());
  if (!SndInstallDigitalDriverImage(dig.data(), uint32_t(dig.size()), nullptr)) return 3;
  h.midi_from = h.host.reads;
  const auto mdi = pc::drivers::write_driver_image(pc::drivers::midi_image());
  if (!SndInstallXmidiDriverImage(mdi.data(), uint32_t(mdi.size()), nullptr)) return 4;
  SndShutdown();
  h.program_to = h.host.reads;
  return 0;
}

struct StoppedInstall {
  pid_t pid = -1;
  uint64_t stop_at = 0, slip_at = 0, slip_ns = 0;
  int exit_code = -1;  // -1: it did not end by itself within 60 s (it was killed)
  std::string err;
  uint64_t reads = 0, start_ticks = 0, start_ns = 0, stop_ns = 0, end_ns = 0, midi_from = 0, program_to = 0;
  std::vector<std::pair<uint16_t, uint64_t>> calls;
  // The host's time since the start in clock ticks, as the machine counts it.
  uint64_t ticks(uint64_t ns) const {
    return suite_testing::host_elapsed_ticks(start_ticks, ns - start_ns);
  }
};

// The child process's part, in a process of its own (a fork alone would inherit the state of whatever this
// process ran before, the synthesiser library's threads among them): the test binary started again with this
// variable naming the folder, the stop and the slip, which registers the one test that runs the
// installation by a deliverable's real main and leaves the process with its exit code.
constexpr char kChildVariable[] = "XMIDI_STOPPED_INSTALL";

void run_install_child(const std::string& spec) {
  std::istringstream in(spec);
  std::string folder;
  InstallHost& h = g_install_host;
  in >> folder >> h.stop_at >> h.slip_at >> h.slip_ns;
  std::string name = "dravikr";
  char* argv[] = {name.data(), nullptr};
  const int code = pc::host_main(1, argv, installing_program);
  std::ofstream out(folder + "/host");
  out << h.host.reads << " " << h.host.start_ticks() << " " << h.host.start_ns() << " " << h.stop_ns << " "
      << h.host.ns << " " << h.midi_from << " "
      << h.program_to << "\n";
  for (const auto& [fn, read] : h.calls) out << fn << " " << read << "\n";
  out.close();
  ::_exit(code);
}

[[maybe_unused]] const bool g_install_child_registered = [] {
  const char* spec = std::getenv(kChildVariable);
  if (!spec) return false;
  ::testing::RegisterTest("XmidiStoppedInstallChild", "Run", nullptr, nullptr, __FILE__, __LINE__,
                          [s = std::string(spec)]() -> ::testing::Test* {
                            run_install_child(s);
                            return nullptr;
                          });
  return true;
}();

// Starts the installation in a child process, in the real-time pace with every sound capture on; its
// standard error goes to `err` in the folder.
StoppedInstall start_install(const pc::testing::TestFolder& folder, uint64_t stop_at, uint64_t slip_at = 0,
                             uint64_t slip_ns = 0) {
  StoppedInstall r{-1, stop_at, slip_at, slip_ns};
  std::ofstream(folder.path() / "tiny.sf2", std::ios::binary) << tiny_soundfont();
  const std::string options = "PC_OPTIONS=frontend=headless;pace=realtime;drive.C=" + folder.str() +
                              ";capture.dir=" + folder.str() +
                              "/out;capture.audio=on;midi.soundfont=" + folder.str() + "/tiny.sf2";
  const std::string child = std::string(kChildVariable) + "=" + folder.str() + " " + std::to_string(stop_at) +
                            " " + std::to_string(slip_at) + " " + std::to_string(slip_ns);
  std::vector<std::string> env = {options, child, "PC_CONFIG=/dev/null",
                                  // The synthesiser's library: no threads spinning past its start.
                                  "OMP_WAIT_POLICY=passive"};
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("PC_") && !std::string_view(*e).starts_with(kChildVariable))
      env.emplace_back(*e);
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string(),
              filter = "--gtest_filter=XmidiStoppedInstallChild.Run";
  std::vector<char*> argv = {self.data(), filter.data(), nullptr}, envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string err = folder.str() + "/err";
  r.pid = ::fork();
  if (r.pid == 0) {
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_WRONLY);
    if (fd < 0 || null < 0) ::_exit(126);
    ::dup2(fd, 2);
    ::dup2(null, 1);
    ::execve(self.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  return r;
}

void finish_install(const pc::testing::TestFolder& folder, StoppedInstall& r) {
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (::waitpid(r.pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(r.pid, SIGKILL);
      ::waitpid(r.pid, &status, 0);
      r.err = folder.read("err");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  r.err = folder.read("err");
  std::ifstream in(folder.path() / "host");
  in >> r.reads >> r.start_ticks >> r.start_ns >> r.stop_ns >> r.end_ns >> r.midi_from >> r.program_to;
  for (uint64_t fn = 0, read = 0; in >> fn >> read;) r.calls.emplace_back(uint16_t(fn), read);
}

// A capture as its writer finishes it: RIFF/WAVE, the RIFF size its length less 8, a data chunk that ends
// the file. Its frames (16-bit stereo), or -1 when it is not so.
int64_t whole_wav_frames(const std::filesystem::path& p) {
  const std::vector<uint8_t> b = pc::wav_probe::file_bytes(p);
  const pc::wav_probe::Wav w = pc::wav_probe::parse_wav(b);
  if (!w.riff || w.channels != 2 || w.bits != 16) return -1;
  const auto u32 = [&](size_t at) {
    return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
  };
  if (u32(4) + 8 != b.size() || u32(b.size() - w.data.size() - 4) != w.data.size()) return -1;
  return int64_t(w.data.size() / 4);
}

// The time of the last line of midi.log (microseconds of virtual time), 0 without one.
uint64_t last_midi_log_us(const std::filesystem::path& p) {
  std::ifstream f(p);
  uint64_t last = 0;
  for (std::string line; std::getline(f, line);) last = std::stoull(line);
  return last;
}

// The music driver's installation in the real-time pace, stopped by a SIGINT at its entry points (each read
// of the host's time), and again after a slip there: the run ends 130 with its one line within 1 s of the
// host's time after the stop, the clock no further than the host's time, and its captures are whole and no
// longer than the run. The stop comes at every read from the driver's start to its first message batch (the
// installation's undo is armed there) and next to every driver call; at every 8th read of the driver's
// uninstallation and the library's shutdown, and at every 200th of the retrace waits between the batches
// (hundreds of polls of one port each).
TEST(XmidiStoppedInstall, AStopAtItsEntryPointsEndsTheRunAt130WithinASecondWithItsCapturesWhole) {
  StoppedInstall whole;
  {
    pc::testing::TestFolder folder;
    whole = start_install(folder, 0);
    finish_install(folder, whole);
    ASSERT_EQ(whole.exit_code, 0) << whole.err;
    // The synthesiser started: the installation's undo has one to stop.
    const std::string log = folder.read("out/midi.log");
    EXPECT_NE(log.find("FN 0305"), std::string::npos);
    EXPECT_EQ(log.find("NOTE"), std::string::npos) << log;
  }
  std::vector<uint64_t> batches, calls;
  for (const auto& [fn, read] : whole.calls)
    if (read > whole.midi_from) {
      calls.push_back(read);
      if (fn == 0x502) batches.push_back(read);
    }
  ASSERT_EQ(batches.size(), 16u);  // one batch a channel
  std::vector<uint64_t> stops;
  for (uint64_t k = whole.midi_from + 1; k <= whole.program_to; ++k) {
    const bool near_call =
        std::any_of(calls.begin(), calls.end(), [k](uint64_t r) { return k + 1 >= r && k <= r + 1; });
    if (k <= batches.front() || near_call || (k > batches.back() && k % 8 == 0) || k % 200 == 0)
      stops.push_back(k);
  }
  ASSERT_GE(stops.size(), 80u);
  // Each run: the stop, and the slip before it (0: none).
  struct Stop {
    uint64_t at, slip_at = 0, slip_ns = 0;
  };
  std::vector<Stop> plan;
  for (const uint64_t k : stops) plan.push_back({k});
  // A slip of 0.7 s or 3 s, and the stop two reads later, inside the catch-up where interrupt handlers enter,
  // or 50 or 300 reads later (10 or 60 ms of the host's time at least), once the pace went on: at every
  // stop up to the first batch, at every other one after it.
  for (size_t i = 0, n = 0; i < stops.size(); ++i) {
    if (stops[i] > batches.front() && i % 2 == 1) continue;
    const uint64_t slip_ns = n % 2 == 0 ? 700'000'000 : 3'000'000'000;
    const uint64_t after = std::array{2, 50, 300}[n % 3];
    ++n;
    if (stops[i] + after <= whole.program_to) plan.push_back({stops[i] + after, stops[i], slip_ns});
  }

  // Three runs at a time.
  for (size_t at = 0; at < plan.size(); at += 3) {
    std::vector<std::unique_ptr<pc::testing::TestFolder>> folders;
    std::vector<StoppedInstall> runs;
    for (size_t i = at; i < std::min(plan.size(), at + 3); ++i) {
      folders.push_back(std::make_unique<pc::testing::TestFolder>());
      runs.push_back(start_install(*folders.back(), plan[i].at, plan[i].slip_at, plan[i].slip_ns));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
      StoppedInstall& r = runs[i];
      const std::filesystem::path out = folders[i]->path() / "out";
      finish_install(*folders[i], r);
      SCOPED_TRACE("a stop at read " + std::to_string(r.stop_at) +
                   (r.slip_at ? " after a slip of " + std::to_string(r.slip_ns / 1'000'000) + " ms at read " +
                                    std::to_string(r.slip_at)
                              : ""));
      ASSERT_NE(r.exit_code, -1) << "still running after 60 s: " << r.err;
      EXPECT_NE(r.stop_ns, 0u);
      EXPECT_EQ(r.exit_code, 130) << r.err;
      EXPECT_NE(r.err.find("[virtual PC] run ended: ended by signal 2"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("terminate"), std::string::npos) << r.err;
      EXPECT_LE(r.end_ns - r.stop_ns, 1'000'000'000u);
      const uint64_t end_ticks = r.ticks(r.end_ns), end_frames = end_ticks * 44100 / pc::kPitHz;
      EXPECT_LE(last_midi_log_us(out / "midi.log"), pc::ticks_to_us(end_ticks) + 1);
      EXPECT_TRUE(std::filesystem::exists(out / "audio.wav"));
      for (const char* name : {"audio.wav", "midi.wav"}) {
        // midi.wav is made when the synthesiser starts.
        if (!std::filesystem::exists(out / name)) continue;
        const int64_t frames = whole_wav_frames(out / name);
        EXPECT_GE(frames, 0) << name << " is not whole";
        EXPECT_LE(uint64_t(frames), end_frames) << name << " is longer than the run";
      }
    }
    if (::testing::Test::HasFailure()) return;  // the first stops that fail tell it
  }
}

}  // namespace xmidi_test
