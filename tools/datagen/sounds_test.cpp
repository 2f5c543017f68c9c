// The fighting games' sounds as the sound library plays them on the virtual SoundBlaster, measured in the
// DSP's capture; and their songs through the host MIDI driver, measured in its log and its synthesiser.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "platform/core/machine.h"
#include "platform/devices/audio_sink.h"
#include "platform/dos/dos.h"
#include "platform/dos/test_folder.h"
#include "testing/wav_probe.h"
#include "sound/digital.h"
#include "sound/snd.h"
#include "sound/xmidi.h"
#include "tools/datagen/composer.h"
#include "tools/datagen/data_test_support.h"
#include "tools/datagen/fighter_songs.h"
#include "tools/datagen/fighter_sounds.h"

namespace sounds_test {

using namespace datagen::testing;
namespace fs8 = datagen::fighter_sounds;

// Guest memory holding `bytes`.
const uint8_t* guest(const std::vector<uint8_t>& bytes) {
  auto* p = static_cast<uint8_t*>(dos::malloc(bytes.size()));
  std::copy(bytes.begin(), bytes.end(), p);
  return p;
}

struct Played {
  double seconds = 0;          // from the start until the library reports the sample done
  std::vector<int16_t> left;   // the DSP's capture at 44.1 kHz, from the sample's first sound
};

// A raw sample played whole at `rate` through the sound library with 16-bit stereo output at 44.1 kHz.
Played play(const std::vector<uint8_t>& bytes, int rate) {
  pc::testing::TestFolder out;
  Played p;
  {
    pc::Machine m(pc::Config::headless().set("capture.audio", "on").set("capture.dir", out.str()).set("midi", "off"));
    pc::Machine::Scope scope(m);
    SndStartup();
    SndSetPreference(SndPrefUseStereo, 1);
    SndSetPreference(SndPrefUse16Bit, 1);
    SndSetPreference(SndPrefDigitalOutputRate, 44100);
    const auto image = read_bytes(data_dir() / "dravik-cd/sblaster.dig");
    SndDigitalDriver* d = SndInstallDigitalDriverImage(image.data(), uint32_t(image.size()), nullptr);
    EXPECT_NE(d, nullptr) << SndErrorText;
    if (!d) return p;
    EXPECT_EQ(d->output_rate, 44100u);
    SndSample* s = SndAllocSample(d);
    SndInitSample(s);
    SndSetSampleVolume(s, 127);
    SndSetSampleData(s, guest(bytes), uint32_t(bytes.size()));
    SndSetSampleRate(s, rate);
    const uint64_t start = m.clock().now();
    SndStartSample(s);
    const uint64_t step = pc::kPitHz / 1000;  // a millisecond
    while (SndSampleStatus(s) != SndStatusDone && m.clock().now() - start < 10 * pc::kPitHz)
      m.advance_to(m.clock().now() + step);
    p.seconds = double(m.clock().now() - start) / pc::kPitHz;
    m.advance_to(m.clock().now() + pc::kPitHz / 10);
    SndReleaseSample(s);
    SndShutdown();
    m.audio().finish();
  }
  std::vector<int16_t> left = pc::wav_probe::left_channel(pc::wav_probe::file_bytes(out.path() / "dsp-0.wav"));
  const auto first = std::find_if(left.begin(), left.end(), [](int16_t v) { return v != 0; });
  p.left.assign(first, left.end());
  return p;
}

// The strongest frequency within ±10 % of `f` in n samples from `from` (Hann window, 44.1 kHz).
double peakNear(const std::vector<int16_t>& s, size_t from, size_t n, double f) {
  const double pi = std::acos(-1.0);
  double best = 0, best_f = 0;
  for (double g = 0.9 * f; g <= 1.1 * f; g += 2.0) {
    std::complex<double> acc;
    for (size_t i = 0; i < n && from + i < s.size(); ++i) {
      const double w = 0.5 - 0.5 * std::cos(2 * pi * double(i) / double(n - 1));
      acc += w * double(s[from + i]) * std::polar(1.0, -2 * pi * g * double(i) / 44100.0);
    }
    if (std::abs(acc) > best) best = std::abs(acc), best_f = g;
  }
  return best_f;
}

const fs::path kBlood = data_dir() / "dravik-cd/sound/blood";

TEST(Sounds, FilesHaveTheirLengthsAndTheSetWithoutBloodDiffersOnlyInItsKills) {
  const std::map<std::string, size_t> effects = {{"atk", 3333}, {"clnk", 2222}, {"fall", 8888}, {"kill", 6666},
                                                 {"thud", 3333}, {"uhh", 5555},  {"gm1", 7777}};
  const fs::path soft = data_dir() / "dravik-cd/sound/noblood";
  for (char l : fs8::kLetters)
    for (const auto& [kind, size] : effects) {
      const std::string name = l + kind + ".8";
      const std::string blood = read_file(kBlood / name), other = read_file(soft / name);
      EXPECT_EQ(blood.size(), size) << name;
      EXPECT_EQ(other.size(), size) << name;
      if (kind == "kill") {
        EXPECT_NE(other, blood) << name;
        // The soft kill is the clink, rung for as long as the kill lasts.
        EXPECT_EQ(other.substr(0, 1000), read_file(kBlood / (l + std::string("clnk.8"))).substr(0, 1000)) << name;
      } else {
        EXPECT_EQ(other, blood) << name;
      }
      const auto [lo, hi] = std::minmax_element(blood.begin(), blood.end(), [](char a, char b) {
        return uint8_t(a) < uint8_t(b);
      });
      EXPECT_EQ(std::max(0x80 - uint8_t(*lo), uint8_t(*hi) - 0x80), 100) << name;
    }
  const std::map<std::string, double> voices = {
      {"agong", 3.0}, {"sgong", 3.0}, {"hajime", 2.0}, {"go", 0.6},     {"ostps", 3.0},    {"dravik", 3.5},
      {"dramas", 4.0}, {"credit", 3.0}, {"specthnk", 3.0}, {"osgms", 3.0}, {"stry1", 4.0}, {"stry7", 4.0}};
  for (const auto& [name, s] : voices)
    EXPECT_EQ(read_file(kBlood / (name + ".8")).size(), size_t(std::lround(s * 22222))) << name;
  for (const char* v : fs8::kVoices) {
    const size_t size = read_file(kBlood / (std::string(v) + ".8")).size();
    EXPECT_LE(size, 4u * 22222) << v;
    EXPECT_EQ(read_file(soft / (std::string(v) + ".8")), read_file(kBlood / (std::string(v) + ".8"))) << v;
  }
  const fs::path d2 = data_dir() / "dravik2/sound";
  EXPECT_EQ(read_file(d2 / "vo1.8").size(), size_t(std::lround(2.8 * 22222)));
  for (const char* v : {"vo2", "vo3", "vo4", "vo5", "qel2", "qel3"})
    EXPECT_EQ(read_file(d2 / (std::string(v) + ".8")).size(), size_t(std::lround(3.0 * 22222))) << v;
}

TEST(Sounds, PlayedAtTheirRatesTheyLastTheirLengthsAndSoundAtTheirPitches) {
  // Effects at 11111 Hz, voices at 22222 Hz: the time until the library is done is the length.
  for (const char* name : {"aclnk", "bthud", "hfall", "sgm1", "hajime", "go"}) {
    const std::vector<uint8_t> bytes = read_bytes(kBlood / (std::string(name) + ".8"));
    const int rate = std::strlen(name) <= 2 || std::string(name) == "hajime" ? 22222 : 11111;
    const Played p = play(bytes, rate);
    EXPECT_NEAR(p.seconds, double(bytes.size()) / rate, 0.06) << name;
  }
  // The clink's three partials at 1200, 1870 and 2650 Hz times the letter's factor, within 3 %.
  for (char l : fs8::kLetters) {
    const Played p = play(read_bytes(kBlood / (l + std::string("clnk.8"))), 11111);
    const double f = fs8::letter_factor(l);
    for (double partial : {1200.0, 1870.0, 2650.0}) {
      const double got = peakNear(p.left, 0, 4096, partial * f);
      EXPECT_NEAR(got / (partial * f), 1.0, 0.03) << l << " " << partial;
    }
  }
  // The thud sits between 40 and 60 Hz.
  const Played thud = play(read_bytes(kBlood / "athud.8"), 11111);
  const double low = pc::wav_probe::strongest_frequency(thud.left, 0, 8192);
  EXPECT_GE(low, 40.0);
  EXPECT_LE(low, 60.0);
  // Attack, grunt and shout rise in pitch from a to h to b to s.
  for (const char* kind : {"atk", "uhh", "gm1"}) {
    std::vector<double> pitch;
    for (char l : {'a', 'h', 'b', 's'}) {
      const Played p = play(read_bytes(kBlood / (l + std::string(kind) + ".8")), 11111);
      pitch.push_back(pc::wav_probe::strongest_frequency(p.left, std::string(kind) == "atk" ? 1800 : 0, 4096));
    }
    EXPECT_TRUE(pitch[0] < pitch[1] && pitch[1] < pitch[2] && pitch[2] < pitch[3])
        << kind << ": " << pitch[0] << " " << pitch[1] << " " << pitch[2] << " " << pitch[3];
  }
}

// One line of the MIDI log: "<microseconds> <status> <data>..." in hex.
struct MidiLine {
  uint64_t us;
  std::vector<int> bytes;
};

TEST(Songs, EachSongPlaysFiveSecondsWithItsSetUpFirstAndItsNotesOnTheEighthGrid) {
  for (const char* stem : datagen::fighter_songs::kSongs) {
    SCOPED_TRACE(stem);
    pc::testing::TestFolder out;
    std::vector<MidiLine> log;
    int peak = 0;
    {
      pc::Machine m(pc::Config::headless().set("capture.audio", "on").set("capture.dir", out.str()));
      pc::Machine::Scope scope(m);
      SndStartup();
      const auto image = read_bytes(data_dir() / "dravik-hd/draviko/sblaster.mdi");
      SndXmidiDriver* d = SndInstallXmidiDriverImage(image.data(), uint32_t(image.size()), nullptr);
      ASSERT_NE(d, nullptr) << SndErrorText;
      const std::vector<uint8_t> song = read_bytes(data_dir() / "dravik-hd/draviko" / (std::string(stem) + ".xmi"));
      SndSequence* s = SndAllocSequence(d);
      ASSERT_EQ(SndInitSequence(s, guest(song), uint32_t(song.size()), 0), 1) << SndErrorText;
      SndStartSequence(s);
      m.advance_to(m.clock().now() + 5 * pc::kPitHz);
      SndEndSequence(s);
      SndReleaseSequence(s);
      SndShutdown();
      m.audio().finish();
      peak = m.audio().peak();
      std::ifstream f(out.path() / "midi.log");
      for (std::string line; std::getline(f, line);) {
        std::istringstream in(line);
        MidiLine l;
        in >> l.us;
        // Messages are bytes of two hex digits; the driver's calls ("FN 0502 ...") are not.
        bool message = true;
        for (std::string b; in >> b;) {
          message = message && b.size() == 2 && std::isxdigit(uint8_t(b[0])) && std::isxdigit(uint8_t(b[1]));
          if (message) l.bytes.push_back(std::stoi(b, nullptr, 16));
        }
        if (message && !l.bytes.empty()) log.push_back(l);
      }
    }
    EXPECT_GT(peak, 1000);
    const auto midi_wav = pc::wav_probe::left_channel(pc::wav_probe::file_bytes(out.path() / "midi.wav"));
    EXPECT_TRUE(std::any_of(midi_wav.begin(), midi_wav.end(), [](int16_t v) { return std::abs(v) > 1000; }));

    // Before the first note each channel gets the song's volume and pan, and each melodic one its program
    // (after whatever the library resets them to on its own).
    const auto first_note = std::find_if(log.begin(), log.end(), [](const MidiLine& l) {
      return (l.bytes[0] & 0xF0) == 0x90 && l.bytes.size() == 3 && l.bytes[2] > 0;
    });
    ASSERT_NE(first_note, log.end());
    std::map<int, std::map<std::string, int>> setup;  // channel -> last value of each set-up message
    for (auto it = log.begin(); it != first_note; ++it) {
      const int ch = it->bytes[0] & 15, kind = it->bytes[0] & 0xF0;
      if (kind == 0xB0 && it->bytes.size() == 3 && it->bytes[1] == 7) setup[ch]["volume"] = it->bytes[2];
      if (kind == 0xB0 && it->bytes.size() == 3 && it->bytes[1] == 10) setup[ch]["pan"] = it->bytes[2];
      if (kind == 0xC0) setup[ch]["program"] = it->bytes[1];
    }
    const datagen::composer::SongScore score = datagen::fighter_songs::score(stem);
    const auto programs = datagen::composer::programs_of(score);
    for (const auto& c : datagen::composer::kChannelSetup) {
      std::map<std::string, int> want = {{"volume", c.volume}, {"pan", c.pan}}, got = setup[c.channel];
      if (c.channel == datagen::composer::kDrums)
        got.erase("program");  // the song names no drum program
      else
        want["program"] = programs[size_t(c.channel)];
      EXPECT_EQ(got, want) << c.channel;
    }
    // Every note-on lies on the grid of eighths from the first.
    const double eighth_us = 1e6 * 30.0 / score.bpm;
    int notes = 0;
    for (auto it = first_note; it != log.end(); ++it) {
      if ((it->bytes[0] & 0xF0) != 0x90 || it->bytes.size() < 3 || it->bytes[2] == 0) continue;
      ++notes;
      const double steps = double(it->us - first_note->us) / eighth_us;
      EXPECT_NEAR(steps, std::round(steps), 0.02) << it->us;
    }
    // Five seconds hold at least two bars of melody, bass and drums.
    EXPECT_GT(notes, 40);
  }
}

}  // namespace sounds_test
