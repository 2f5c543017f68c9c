// A song played headless through the sound library onto the host MIDI driver's synthesiser: what the
// captures hold, and that they come out the same run after run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/drivers/driver_image.h"
#include "testing/wav_probe.h"
#include "platform/pc.h"
#include "sound/snd.h"
#include "formats/xmi_writer.h"

namespace song_capture_test {

using namespace pc::wav_probe;

// Half a second of nothing, an A (440 Hz) held for a second on the flute, then a second and a half more.
constexpr char kSong[] =
    "program 0 73\n"
    "cc 0 7 127\n"
    "wait 60\n"
    "note 0 69 100 120\n"
    "wait 300\n";

struct Captured {
  std::vector<uint8_t> midi_wav, audio_wav;
  uint64_t note_on_us = 0;
};

Captured play_song() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("snd-song-capture-" + std::to_string(::getpid()));
  Captured c;
  {
    pc::Config cfg = pc::Config::headless();
    cfg.set("capture.audio", "on");
    cfg.set("capture.dir", dir.string());
    pc::Machine m(cfg);
    pc::Machine::Scope scope(m);
    SndStartup();
    const auto image = pc::drivers::write_driver_image(pc::drivers::midi_image());
    SndXmidiDriver* d = SndInstallXmidiDriverImage(image.data(), uint32_t(image.size()), nullptr);
    EXPECT_NE(d, nullptr) << SndErrorText;
    std::string why;
    const auto song = xmi::parse_event_list(kSong, &why);
    EXPECT_TRUE(song) << why;
    const std::vector<uint8_t> xmi = xmi::write_song(*song);
    SndSequence* s = SndAllocSequence(d);
    EXPECT_EQ(SndInitSequence(s, xmi.data(), uint32_t(xmi.size()), 0), 1) << SndErrorText;
    SndStartSequence(s);
    m.advance_to(m.clock().now() + 7 * pc::kPitHz / 2);  // 360 ticks of 1/120 s and a little
    EXPECT_EQ(SndSequenceStatus(s), SndStatusDone);
    SndReleaseSequence(s);
    SndShutdown();
    // The note-on as the driver logged it: "<us> 90 45 64".
    std::ifstream log(dir / "midi.log");
    for (std::string line; std::getline(log, line);)
      if (line.ends_with(" 90 45 64")) c.note_on_us = std::stoull(line);
  }  // the machine's end completes the captures
  c.midi_wav = file_bytes(dir / "midi.wav");
  c.audio_wav = file_bytes(dir / "audio.wav");
  std::filesystem::remove_all(dir);
  return c;
}

TEST(SongCapture, AHeldNoteIsSilentBeforeLoudDuringAtItsPitchAndTheSameInTwoRuns) {
  const Captured a = play_song(), b = play_song();
  EXPECT_EQ(a.midi_wav, b.midi_wav);
  EXPECT_EQ(a.audio_wav, b.audio_wav);
  ASSERT_GT(a.note_on_us, 500000u);
  const std::vector<int16_t> s = left_channel(a.midi_wav);
  const auto on = size_t(a.note_on_us * 44100 / 1000000);
  ASSERT_GT(s.size(), on + 44100);
  EXPECT_TRUE(std::all_of(s.begin(), s.begin() + ptrdiff_t(on), [](int16_t v) { return v == 0; }));
  const int peak = std::abs(int(*std::max_element(s.begin() + ptrdiff_t(on), s.begin() + ptrdiff_t(on + 44100),
                                                  [](int16_t x, int16_t y) { return std::abs(int(x)) < std::abs(int(y)); })));
  EXPECT_GT(peak, 1000);
  const double f = strongest_frequency(s, on + 8820, 8192);
  EXPECT_LT(std::abs(semitones(f, 440.0)), 1.0) << f << " Hz";
  // The mix heard the synthesiser too.
  const std::vector<int16_t> mix = left_channel(a.audio_wav);
  ASSERT_GT(mix.size(), on + 44100);
  EXPECT_TRUE(std::equal(s.begin(), s.begin() + ptrdiff_t(on + 44100), mix.begin()));
}

}  // namespace song_capture_test
