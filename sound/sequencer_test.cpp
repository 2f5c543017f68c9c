// The XMIDI sequencer: songs played by the host MIDI driver against hand-written logs of what it received,
// tick and tempo arithmetic, loops and branches, beats, the note queue, and channels shared by sequences.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>

#include "platform/drivers/driver_image.h"
#include "sound/snd_internal.h"
#include "formats/xmi_writer.h"
#include "sound/testing/xmidi_fixture.h"
#include "testing/source_dir.h"
#include "testing/host_file.h"

namespace sequencer_test {

using namespace snd_test;

// The PIT count of the 120 Hz sequencer timer: 8333 us * 10000 / 8380.
constexpr uint64_t kServiceTicks = 9944;
const Bytes kEnd = {0xFF, 0x2F, 0x00};

std::string testdata(const std::string& name) {
  const std::filesystem::path p = suite_testing::source_dir() / "sound/testdata" / name;
  EXPECT_TRUE(std::ifstream(p).good()) << name;
  return suite_testing::read_file(p);
}

// The lines of a hand-written log, without comments.
std::vector<std::string> golden(const std::string& name) {
  std::istringstream f(testdata(name));
  std::vector<std::string> lines;
  for (std::string line; std::getline(f, line);)
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  return lines;
}

struct Sequencer : ::testing::Test {
  MidiTape tape;
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope{m};
  SndXmidiDriver* d = nullptr;
  std::vector<Bytes> images;  // kept for the sequences that point into them

  void SetUp() override {
    register_recorder(m, tape);
    SndStartup();
    const Bytes image = recorder_image();
    d = SndInstallXmidiDriverImage(image.data(), uint32_t(image.size()), nullptr);
    ASSERT_NE(d, nullptr) << SndErrorText;
    tape.batches.clear();
  }
  void TearDown() override { SndShutdown(); }

  SndSequence* sequence(const Bytes& image, int32_t number = 0) {
    images.push_back(image);
    SndSequence* s = SndAllocSequence(d);
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(SndInitSequence(s, images.back().data(), uint32_t(images.back().size()), number), 1) << SndErrorText;
    return s;
  }
  SndSequence* song(const Bytes& events, const Bytes& extra = {}) { return sequence(xmid_form(extra + evnt(events))); }

  // Service calls made here, the timer stopped: "<call> <hex>" per message, calls counted from 1.
  std::vector<std::string> serve(int calls) {
    SndStopTimer(d->timer);
    std::vector<std::string> lines;
    for (int c = 1; c <= calls; ++c) {
      const size_t before = tape.batches.size();
      SndXmidiServe(uintptr_t(d));
      for (size_t b = before; b < tape.batches.size(); ++b)
        for (const auto& msg : tape.batches[b].messages) lines.push_back(std::to_string(c) + " " + MidiTape::hex(msg));
    }
    return lines;
  }
};

TEST_F(Sequencer, LoopsRunForeverOnCountZeroAndIgnoreAFifthNestedStart) {
  // Loop start 0, a tick, modulation, loop end: the body without end.
  SndSequence* s = song(Bytes{0xB0, 0x74, 0x00, 0x01, 0xB0, 0x01, 0x05, 0xB0, 0x75, 0x40} + kEnd);
  SndStartSequence(s);
  const auto lines = serve(50);
  EXPECT_EQ(lines.size(), 49u);  // one message per tick from the second on
  EXPECT_EQ(SndSequenceStatus(s), SndStatusPlaying);
  SndEndSequence(s);

  // Five nested starts: the fifth finds no counter and its end closes the fourth loop instead.
  Bytes nested;
  for (uint8_t i = 0; i < 5; ++i) nested = nested + Bytes{0xB0, 0x74, 0x02};
  nested = nested + Bytes{0xB0, 0x01, 0x07, 0x01, 0xB0, 0x75, 0x7F} + kEnd;
  SndSequence* n = song(nested);
  SndStartSequence(n);
  serve(1);
  EXPECT_EQ(n->loop_counter, (std::array<int32_t, 4>{2, 2, 2, 2}));
  serve(10);
  EXPECT_EQ(n->loop_counter, (std::array<int32_t, 4>{2, 2, 2, -1}));
  EXPECT_EQ(SndSequenceStatus(n), SndStatusDone);
}

TEST_F(Sequencer, BeatsFollowTheTimeSignatureAndWaitForIt) {
  // Ten ticks, then 6/8, then long waits.
  SndSequence* s = song(Bytes{0x0A, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08, 0x7F, 0x7F, 0x7F} + kEnd);
  SndStartSequence(s);
  serve(9);
  int32_t beat = -5, measure = -5;
  SndSequenceBeatPosition(s, &beat, &measure);
  EXPECT_EQ(s->measure, -1);  // no signature yet: nothing counts
  EXPECT_EQ(beat, 0);
  EXPECT_EQ(measure, 0);
  std::vector<int> beat_ticks;
  int last_beat = 0, measure_at = 0;
  for (int t = 10; t < 10 + 200; ++t) {
    serve(1);
    if (s->beat != last_beat) beat_ticks.push_back(t);
    if (s->measure == 1 && !measure_at) measure_at = t;
    last_beat = s->beat;
  }
  ASSERT_GE(beat_ticks.size(), 6u);
  for (size_t i = 1; i < 6; ++i) {
    const int gap = beat_ticks[i] - beat_ticks[i - 1];
    EXPECT_TRUE(gap == 30 || gap == 31) << gap;
  }
  EXPECT_EQ(measure_at, beat_ticks[5]);  // the sixth beat starts the next measure
  EXPECT_EQ(s->beats_per_measure, 6);
  // The look-ahead sees a beat one tick before it comes, and changes nothing.
  int ahead = 0;
  for (; ahead < 40; ++ahead) {
    const int32_t acc = s->beat_accumulator, now = s->beat;
    SndSequenceBeatPosition(s, &beat, &measure);
    EXPECT_EQ(s->beat_accumulator, acc);
    if (beat != now) break;
    serve(1);
  }
  ASSERT_LT(ahead, 40);
  serve(1);
  EXPECT_EQ(s->beat, beat);
  EXPECT_EQ(std::max(s->measure, 0), measure);

  // 4/4 at the default tempo: a beat every 60 or 61 ticks; controller 118 starts counting over.
  SndSequence* q = song(Bytes{0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08, 0x7F, 0x7F, 0xB0, 0x76, 0x00, 0x7F} + kEnd);
  SndEndSequence(s);
  SndStartSequence(q);
  std::vector<int> ticks;
  last_beat = 0;
  for (int t = 1; t <= 254; ++t) {
    serve(1);
    if (q->beat != last_beat) ticks.push_back(t);
    last_beat = q->beat;
  }
  ASSERT_GE(ticks.size(), 4u);
  EXPECT_TRUE(ticks[1] - ticks[0] == 60 || ticks[1] - ticks[0] == 61);
  EXPECT_EQ(q->measure, 1);
  serve(1);  // tick 255 reads controller 118
  EXPECT_EQ(q->beat, 0);
  EXPECT_EQ(q->measure, 0);
  EXPECT_EQ(q->beat_accumulator, 0);
}

TEST_F(Sequencer, TheThirtyThirdNoteEndsTheSequenceAndTheOthersWaitForTheNextCall) {
  Bytes chord;
  for (uint8_t k = 0; k < 33; ++k) chord = chord + Bytes{0x90, uint8_t(30 + k), 0x40, 0x10};
  SndSequence* full = song(chord + Bytes{0x10} + kEnd);
  SndSequence* other = song(Bytes{0xC1, 0x09, 0x10} + kEnd);
  SndStartSequence(full);
  SndStartSequence(other);
  const auto lines = serve(2);
  EXPECT_STREQ(SndErrorText, "Internal note queue overflow\n");
  EXPECT_EQ(SndSequenceStatus(full), SndStatusDone);
  ASSERT_EQ(lines.size(), 32u + 32u + 1u);
  for (size_t k = 0; k < 32; ++k) {
    EXPECT_EQ(lines[k], "1 90 " + MidiTape::hex({uint8_t(30 + k)}) + " 40");  // no 33rd note-on
    EXPECT_EQ(lines[32 + k], "1 80 " + MidiTape::hex({uint8_t(30 + k)}) + " 00");
  }
  EXPECT_EQ(lines.back(), "2 C1 09");
}

TEST_F(Sequencer, ControllersTheLibraryInterpretsAreNotSentAndUnsetCallbacksDoNothing) {
  const Bytes events = {0xB2, 0x6C, 0x05,  // prefix callback (none)
                        0xC2, 0x04,        // a program change, which an override would replace
                        0xB2, 0x73, 0x05,  // indirect value (no table)
                        0xB2, 0x77, 0x09,  // trigger (none)
                        0xB2, 0x6D, 0x01,  // branch without markers
                        0xB2, 0x76, 0x00, 0xB2, 0x6F, 0x7F, 0x01};
  SndSequence* s = song(events + kEnd);
  SndStartSequence(s);
  EXPECT_EQ(serve(1), (std::vector<std::string>{"1 B2 6C 05", "1 C2 04", "1 B2 73 05"}));
  EXPECT_EQ(d->lock_state[2], SndChannelProtected);
  EXPECT_EQ(SndSequenceChannelValue(s, 3, 119), 9);
  EXPECT_EQ(SndSequenceChannelValue(s, 3, 111), 127);
  EXPECT_EQ(SndSequenceChannelValue(s, 3, 2), -1);  // not a recorded controller
  SndEndSequence(s);

  // With a table and callbacks: the override takes the next controller's or program's value.
  static std::array<uint8_t, 128> table{};
  table[5] = 42;
  static int triggered = 0;
  SndSequence* t = song(events + kEnd);
  SndSetIndirectTable(t, table.data());
  SndSetPrefixCallback(t, [](SndSequence*, int32_t, int32_t value) { return value + 10; });
  SndSetTriggerCallback(t, [](SndSequence*, int32_t channel, int32_t value) { triggered = channel * 100 + value; });
  SndStartSequence(t);  // starting keeps table and callbacks
  // 108 makes 15 the override, which the program change takes; entry 5 of the table, 42, becomes the next
  // override, which the trigger takes.
  EXPECT_EQ(serve(1), (std::vector<std::string>{"1 B2 6C 05", "1 C2 0F", "1 B2 73 05"}));
  EXPECT_EQ(triggered, 242);
  EXPECT_EQ(SndSequenceChannelValue(t, 3, 115), -1);  // the override was used up
}

// Channels are numbered 1 to 16 for the program: the last value of a controller on the first and the
// sixteenth, -1 for one never sent, and -1 for the numbers outside.
TEST_F(Sequencer, ChannelValueIsAskedByChannelsOneToSixteen) {
  SndSequence* s = song(Bytes{0xB0, 0x01, 0x11, 0xBF, 0x01, 0x22, 0xBF, 0x5B, 0x33, 0xBF, 0x01, 0x44, 0x10} + kEnd);
  SndStartSequence(s);
  serve(1);
  struct Ask {
    int channel, controller;
    int32_t value;
  };
  for (const Ask& a : {Ask{1, 1, 0x11}, Ask{16, 1, 0x44}, Ask{16, 91, 0x33}, Ask{1, 91, -1}, Ask{15, 1, -1},
                       Ask{0, 1, -1}, Ask{17, 1, -1}, Ask{-1, 1, -1}})
    EXPECT_EQ(SndSequenceChannelValue(s, a.channel, a.controller), a.value) << a.channel << " " << a.controller;
  SndEndSequence(s);
}

TEST_F(Sequencer, ALockedChannelBelongsToItsHolderAndComesBackWithTheOtherSequencesState) {
  // The locker: a tick, lock on logical channel 3, a note there, 3 ticks, unlock, 4 ticks, lock again and
  // set its volume.
  SndSequence* a = song(Bytes{0x01, 0xB3, 0x6E, 0x7F, 0x93, 0x30, 0x40, 0x7F, 0x03, 0xB3, 0x6E, 0x00, 0x04, 0xB3,
                              0x6E, 0x7F, 0xB3, 0x07, 0x50, 0x7F} + kEnd);
  // The other: program 16 and a chord on channels 2 to 9, 2 ticks, program 17 and a short note on channel 9.
  Bytes chord = {0xC8, 0x10};
  for (uint8_t c = 1; c <= 8; ++c) chord = chord + Bytes{uint8_t(0x90 | c), uint8_t(0x40 + c), 0x60, 0x7F};
  SndSequence* b = song(chord + Bytes{0x02, 0xC8, 0x11, 0x98, 0x49, 0x60, 0x05, 0x7F} + kEnd);
  SndStartSequence(a);
  SndStartSequence(b);
  std::vector<std::string> expected = {"1 C8 10"};
  for (int c = 1; c <= 8; ++c) expected.push_back("1 9" + std::to_string(c) + " " + MidiTape::hex({uint8_t(0x40 + c)}) + " 60");
  const std::vector<std::string> rest = {
      "2 B8 40 00", "2 88 48 00", "2 98 30 40",  // channel 9 (physical 8) taken: sustain off, the other's note off
      // call 3: the other's program 17 and note on channel 9 are dropped
      "5 88 30 00",                // unlock: the holder's notes there released,
      "5 B8 40 00", "5 C8 11",     // then sustain off and the other's recorded program
      "8 88 49 00",                // the dropped note's time runs out
      "9 B8 40 00", "9 B8 07 50",  // taken again
  };
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(serve(9), expected);
  EXPECT_EQ(a->channel_map[3], 8);
  EXPECT_EQ(d->lock_owner[8], a);

  // Stopping gives the channel back with the other's state; resuming takes it again and resends its own.
  tape.batches.clear();
  SndStopSequence(a);
  EXPECT_EQ(d->lock_state[8], SndChannelFree);
  SndResumeSequence(a);
  EXPECT_EQ(SndSequenceStatus(a), SndStatusPlaying);
  EXPECT_EQ(serve(1), (std::vector<std::string>{"1 B8 40 00", "1 C8 11", "1 B8 40 00", "1 B8 07 50"}));
  EXPECT_EQ(d->lock_owner[8], a);
}

TEST_F(Sequencer, MessagesTheProgramSendsWhileTheTimerPlaysArriveOnceEach) {
  // The sequence sends modulation on every tick; the program sends its own messages one by one meanwhile,
  // so that timer calls fall inside its flushes.
  Bytes events;
  for (int i = 0; i < 60; ++i) events = events + Bytes{0xB0, 0x01, uint8_t(i), 0x01};
  SndSequence* s = song(events + kEnd);
  SndStartSequence(s);
  const uint64_t until = m.clock().now() + 50 * kServiceTicks;
  int sent = 0;
  for (; m.clock().now() < until; ++sent) SndSendMidiMessage(d, 0xB5, 2, sent & 0x7F);
  std::vector<std::string> mine, played;
  for (const auto& b : tape.batches)
    for (const auto& msg : b.messages) (msg[0] == 0xB5 ? mine : played).push_back(MidiTape::hex(msg));
  ASSERT_EQ(mine.size(), size_t(sent));
  for (int i = 0; i < sent; ++i) ASSERT_EQ(mine[size_t(i)], MidiTape::hex({0xB5, 2, uint8_t(i & 0x7F)})) << i;
  ASSERT_GE(played.size(), 45u);
  for (size_t i = 0; i < played.size(); ++i) ASSERT_EQ(played[i], MidiTape::hex({0xB0, 1, uint8_t(i)})) << i;
}

TEST_F(Sequencer, CutAndDamagedImagesPlayWithinTheirBytes) {
  // A song of every event kind; each cut and each damaged byte is played from a block of exactly its size,
  // so that the sanitizer build sees any read past it.
  const Bytes events = Bytes{0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,
                             0xC0, 0x05, 0x90, 0x3C, 0x64, 0x83, 0x00, 0x02, 0xB1, 0x74, 0x02, 0xB1, 0x6E,
                             0x7F, 0x91, 0x40, 0x50, 0x02, 0x03, 0xB1, 0x75, 0x7F, 0xB1, 0x6D, 0x01, 0xF0,
                             0x03, 0x41, 0x10, 0xF7, 0xE2, 0x00, 0x40, 0x02} +
                       kEnd;
  const Bytes whole = directory(1) + xmid_cat({xmid_form(timb({{5, 0}}) + rbrn({{1, 21}, {2, 400}}) + evnt(events))});
  std::vector<Bytes> damaged;
  for (size_t n = 0; n < whole.size(); ++n) damaged.emplace_back(whole.begin(), whole.begin() + ptrdiff_t(n));
  for (size_t i = 0; i < whole.size(); ++i)
    for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(whole[i] ^ 0x80)}) {
      damaged.push_back(whole);
      damaged.back()[i] = v;
    }
  SndStopTimer(d->timer);
  SndSequence* s = SndAllocSequence(d);
  int played = 0;
  for (const Bytes& image : damaged) {
    const auto block = std::make_unique<uint8_t[]>(image.size() + (image.empty() ? 1 : 0));
    std::copy(image.begin(), image.end(), block.get());
    if (!SndInitSequence(s, block.get(), uint32_t(image.size()), 0)) continue;
    ++played;
    SndStartSequence(s);
    for (int call = 0; call < 40; ++call) SndXmidiServe(uintptr_t(d));
    SndBranchToMarker(s, 2);  // a marker past the events leads nowhere
    for (int call = 0; call < 10; ++call) SndXmidiServe(uintptr_t(d));
    SndEndSequence(s);
    ASSERT_LE(s->event, s->evnt_size);
  }
  EXPECT_GT(played, int(whole.size()));
}

TEST_F(Sequencer, LockChannelTakesTheQuietestFreeChannelFromNineDown) {
  EXPECT_EQ(SndLockChannel(d), 9);
  d->notes[7] = 2;
  d->notes[6] = 1;
  d->lock_state[5] = SndChannelProtected;
  EXPECT_EQ(SndLockChannel(d), 5);  // the highest of the silent unprotected ones
  for (int c = 1; c <= 8; ++c)
    if (d->lock_state[size_t(c)] == SndChannelFree) d->lock_state[size_t(c)] = SndChannelProtected;
  EXPECT_EQ(SndLockChannel(d), 6);  // none free: protected ones too, the quietest (the silent 5 is protected)
  EXPECT_EQ(d->saved_state[5], SndChannelProtected);
  SndReleaseChannel(d, 6);
  EXPECT_EQ(d->lock_state[5], SndChannelProtected);
}

// Note times, counts and lengths: 7 bits a byte, most significant first, a clear top bit ending the number
// and never more than four bytes read. A byte after the number belongs to the next event and stays.
TEST(VarLength, SevenBitsAByteMostSignificantFirstUpToFourBytes) {
  struct Case {
    Bytes bytes;
    uint32_t value;
    size_t taken;
    bool ok;
  } cases[] = {
      {{0x00, 0x55}, 0, 1, true},
      {{0x7F, 0x55}, 0x7F, 1, true},
      {{0x81, 0x00, 0x55}, 0x80, 2, true},
      {{0x83, 0x60, 0x55}, 0x1E0, 2, true},
      {{0xFF, 0x7F, 0x55}, 0x3FFF, 2, true},
      {{0x81, 0x80, 0x00, 0x55}, 0x4000, 3, true},
      {{0x81, 0x80, 0x80, 0x00, 0x55}, 0x200000, 4, true},
      {{0xFF, 0xFF, 0xFF, 0x7F, 0x55}, 0x0FFFFFFF, 4, true},
      {{0x81, 0x81, 0x81, 0x81, 0x01}, 0x00204081, 4, true},  // a fifth byte is the next event's
      {{0x81, 0x82}, 0, 2, false},                           // the data end inside the number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(MidiTape::hex(c.bytes));
    const uint8_t* at = c.bytes.data();
    uint32_t value = 0xDEAD;
    EXPECT_EQ(SndReadVarLength(at, c.bytes.data() + c.bytes.size(), value), c.ok);
    EXPECT_EQ(size_t(at - c.bytes.data()), c.taken);
    if (c.ok) {
      EXPECT_EQ(value, c.value);
    }
  }
}

// Songs from event lists played by the host MIDI driver on the timer, against midi.log as written by hand.
struct MidiLog : ::testing::Test {
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("snd-midilog-" + std::to_string(::getpid()));
  pc::Machine m{[this] {
    pc::Config c = pc::Config::headless();
    c.set("capture.midi", "on");
    c.set("capture.dir", dir.string());
    return c;
  }()};
  pc::Machine::Scope scope{m};
  SndXmidiDriver* d = nullptr;

  void SetUp() override {
    SndStartup();
    const auto image = pc::drivers::write_driver_image(pc::drivers::midi_image());
    d = SndInstallXmidiDriverImage(image.data(), uint32_t(image.size()), nullptr);
    ASSERT_NE(d, nullptr) << SndErrorText;
  }
  void TearDown() override {
    SndShutdown();
    std::filesystem::remove_all(dir);
  }
  std::string log() { return testdata_at(dir / "midi.log"); }
  static std::string testdata_at(const std::filesystem::path& p) {
    return suite_testing::read_file(p);
  }
};

// midi.log's message lines after `from`, each as "<call> <bytes>": the sequencer call that sent it, counted
// from the call of the first message (calls are 9944 PIT ticks, 8333.92 microseconds, apart).
std::vector<std::string> calls_of(const std::string& log, size_t from) {
  std::istringstream in(log.substr(from));
  std::vector<std::pair<double, std::string>> messages;
  for (std::string line; std::getline(in, line);) {
    const size_t space = line.find(' ');
    const std::string rest = line.substr(space + 1);
    if (rest.size() < 2 || !std::isxdigit(uint8_t(rest[0])) || !std::isxdigit(uint8_t(rest[1])) ||
        (rest.size() > 2 && rest[2] != ' '))
      continue;  // a driver call, a timbre or a note of the driver
    messages.emplace_back(std::stod(line.substr(0, space)), rest);
  }
  std::vector<std::string> lines;
  const double period = double(kServiceTicks) * 1e6 / double(pc::kPitHz);
  for (const auto& [us, bytes] : messages)
    lines.push_back(std::to_string(std::llround((us - messages[0].first) / period) + 1) + " " + bytes);
  return lines;
}

int end_calls = 0;

TEST_F(MidiLog, SongsPlayedOnTheTimerLeaveTheirHandWrittenLogs) {
  struct Case {
    const char* song;
    const char* golden;
    std::function<void(SndSequence*)> after_start;
  };
  const Case cases[] = {
      {"note10.song", "note10.golden", nullptr},
      {"ramp.song", "tempo150.golden", [](SndSequence* s) { SndSetSequenceTempo(s, 150, 0); }},
      {"ramp.song", "tempo50.golden", [](SndSequence* s) { SndSetSequenceTempo(s, 50, 0); }},
      {"loop2.song", "loop2.golden", [](SndSequence* s) { SndSetSequenceLoopCount(s, 2); }},
      {"loop116.song", "loop116.golden", nullptr},
      {"branch.song", "branch.golden", nullptr},
      {"branch.song", "branch_keep.golden", [](SndSequence*) { SndSetPreference(SndPrefKeepLoopsOnBranch, 1); }},
      {"volume.song", "volume64.golden", [](SndSequence* s) { SndSetSequenceVolume(s, 64, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    SndSetPreference(SndPrefKeepLoopsOnBranch, 0);
    std::string why;
    const auto parsed = xmi::parse_event_list(testdata(c.song), &why);
    ASSERT_TRUE(parsed) << why;
    const std::vector<uint8_t> image = xmi::write_song(*parsed);
    SndSequence* s = SndAllocSequence(d);
    ASSERT_EQ(SndInitSequence(s, image.data(), uint32_t(image.size()), 0), 1) << SndErrorText;
    end_calls = 0;
    SndSetSequenceEndCallback(s, [](SndSequence*) { ++end_calls; });
    const size_t from = log().size();
    SndStartSequence(s);
    if (c.after_start) c.after_start(s);
    m.advance_to(m.clock().now() + 40 * kServiceTicks);
    EXPECT_EQ(calls_of(log(), from), golden(c.golden));
    EXPECT_EQ(SndSequenceStatus(s), SndStatusDone);
    EXPECT_EQ(end_calls, 1);
    SndReleaseSequence(s);
  }
}

}  // namespace sequencer_test
