// The sound wrapper run on the installed game with the real drivers: what the sound card and the MIDI
// synthesiser receive, voices ended by keys, missing files, and drivers that do not install.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dravik/game_state.h"
#include "dravik/sound_wrapper.h"
#include "dravik/testing/dravik_test.h"
#include "dravik/testing/sound_reference.h"
#include "platform/core/machine.h"
#include "platform/drivers/driver_host.h"
#include "platform/dos/dos.h"
#include "testing/wav_probe.h"


namespace dravik {
namespace sound_run_test {

using SoundRun = testing::GameTest;

using testing::chunks;
using testing::left_behind;
using testing::Logged;
using testing::mix;
using testing::read_midi_log;
using testing::read_song;
using testing::RefSample;
using testing::SongFacts;

// ---- An effect, a voice and a song ----------------------------------------------------------------------

struct MixSeen {
  // Filled in by the guest program and read by the test body afterwards; the -1 defaults show that
  // a value was never set.
  uint32_t output_rate = 0, frames_per_half = 0;
  int32_t output_format = -1;
  int voice_result = -1, music_stopped = 0;
  uint64_t song_us = 0;  // when the song was started
};
MixSeen mix_seen;

// Slots are cleared and samples allocated before the letters are set, and the letters set before
// loading, so the files read are player a's and b's. The song's start time is taken just before
// PlayMusic so MIDI log lines from driver installation can be skipped.
int effect_voice_and_song(int, char**) {
  StartSoundDrivers();
  ClearEffectSlots();
  AllocEffectSamples();
  AllocVoiceSample();
  SetEffectLetters('a', 'b');
  LoadPlayerEffects(0);
  LoadPlayerEffects(1);
  mix_seen.output_rate = game.digital_driver->output_rate;
  mix_seen.frames_per_half = game.digital_driver->frames_per_half;
  mix_seen.output_format = game.digital_driver->output_format;
  mix_seen.song_us = pc::ticks_to_us(pc::Machine::current().clock().now());
  game.music = PlayMusic(game.xmidi_driver, "mgrnd.xmi");
  PlayEffect(EffectKind("atk", 0), 0);
  mix_seen.voice_result = PlayVoice("agong.8", 0);
  // The 30000 ms wait lets the song run through more than twice, so two whole passes can be
  // compared.
  dos::delay(30000);
  // StopMusic gives 1 only while the sequence is still active, which shows the song was still
  // looping after the wait.
  mix_seen.music_stopped = StopMusic(game.xmidi_driver, game.music);
  FreeVoiceSample();
  FreeEffectSamples();
  UnloadMusic();
  StopSound();
  return 0;
}

TEST_F(SoundRun, AnEffectAndAVoiceMixAsTheirBytesSayAndTheSongLoopsAtVolume87) {
  // The guest program writes this global, so it is reset before each run.
  mix_seen = {};
  const pc::RunResult r = run(effect_voice_and_song, config());
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(left_behind(r.leaks), "");
  EXPECT_EQ(mix_seen.voice_result, 0);
  EXPECT_EQ(mix_seen.music_stopped, 1);
  ASSERT_EQ(mix_seen.output_format, SndFormat8Mono);

  // The card: the effect at volume 100 and the voice at 127, from the fills they started in.
  const auto sounds = cd / "sound" / "blood";
  // The effect is one buffer of the whole file; the voice is cut into kVoiceBufferSize chunks, as
  // PlayVoice refills it.
  const RefSample effect{{testing::host_bytes(sounds / "aatk.8")}, RawSampleFile::kEffectRate, kEffectVolume};
  const RefSample voice{chunks(testing::host_bytes(sounds / "agong.8"), kVoiceBufferSize), RawSampleFile::kVoiceRate,
                        kVoiceVolume};
  ASSERT_GT(voice.buffers.size(), 3u);  // refilled more than once
  const uint32_t f = mix_seen.frames_per_half;
  const std::vector<int32_t> e = effect.render(mix_seen.output_rate, f), v = voice.render(mix_seen.output_rate, f);
  const pc::wav_probe::Wav wav = pc::wav_probe::parse_wav(pc::wav_probe::file_bytes(out.path() / "dsp-0.wav"));
  ASSERT_TRUE(wav.riff);
  EXPECT_EQ(wav.rate, mix_seen.output_rate);
  // The capture must hold at least the first half plus the whole rendered voice.
  ASSERT_GT(wav.data.size(), size_t(f) + v.size());
  // The half played before the first fill is not the mixer's; every half after it is.
  const std::vector<uint8_t> filled(wav.data.begin() + f, wav.data.end());
  std::vector<std::pair<size_t, size_t>> matches;
  // The effect may start in any of the first four fills and the voice in the same fill or up to
  // three later; exactly one pair must rebuild the bytes, so the timing is pinned. If the effect
  // started in fill 1 and the voice in fill 2, only (1, 2) would match.
  for (size_t ef = 0; ef < 4; ++ef)
    for (size_t vf = ef; vf < ef + 4; ++vf)
      if (mix({{e, ef}, {v, vf}}, f, filled.size()) == filled) matches.push_back({ef, vf});
  ASSERT_EQ(matches.size(), 1u) << "the capture matches no reference mix (or several)";

  // The synthesiser: the song's notes pass after pass, its channel volumes scaled to 87 (the driver's
  // installation set every channel's before).
  const SongFacts song = read_song(testing::host_bytes(c.path() / "draviko" / "mgrnd.xmi"));
  ASSERT_FALSE(song.note_ons.empty());
  std::vector<Logged> notes;
  std::set<std::pair<int, int>> volumes;
  for (const Logged& l : read_midi_log(out.path() / "midi.log")) {
    if (l.us < mix_seen.song_us) continue;
    // A note-on is status 0x9n with a non-zero velocity; controller 7 is channel volume.
    if ((l.bytes[0] & 0xF0) == 0x90 && l.bytes.size() == 3 && l.bytes[2] != 0) notes.push_back(l);
    if ((l.bytes[0] & 0xF0) == 0xB0 && l.bytes.size() == 3 && l.bytes[1] == 7) volumes.insert({l.bytes[0] & 0x0F, l.bytes[2]});
  }
  const size_t n = song.note_ons.size();
  ASSERT_GT(notes.size(), 2 * n);
  // A pass lasts ticks / 120 seconds, so 2400 ticks give 20000000 us.
  const uint64_t pass_us = uint64_t(song.ticks) * 1000000 / 120;
  for (size_t i = 0; i < 2 * n; ++i) {
    EXPECT_EQ(notes[i].bytes, song.note_ons[i % n]) << "note " << i;
    if (i >= n) {
      // Each note of the second pass must come one pass after its twin in the first, within 20 ms
      // either way.
      const int64_t late = int64_t(notes[i].us - notes[i - n].us) - int64_t(pass_us);
      EXPECT_LE(std::abs(late), 20000) << "note " << i << " comes a pass later by " << late << " us more";
    }
  }
  std::set<std::pair<int, int>> scaled;
  // Integer scaling: a song volume of 100 with kMusicVolume 87 gives 8700 / 127 = 68.
  for (auto [channel, value] : song.channel_volumes) scaled.insert({channel, value * kMusicVolume / 127});
  EXPECT_EQ(volumes, scaled);
}

// ---- Voices and keys ------------------------------------------------------------------------------------

struct VoiceRow {
  // The loop flag given to PlayVoice, the keys the machine types, the key expected back, and the
  // window in which the call must return.
  int loop;
  std::string script;
  int key;                     // what PlayVoice returns
  double ends_lo, ends_hi;     // seconds after it started
};
VoiceRow voice_row;
struct VoiceSeen {
  int key = -1, pending_after = -1, status_after = 0;
  long started = 0, ended = 0;  // hundredths
};
VoiceSeen voice_seen;

int one_voice(int, char**) {
  StartSoundDrivers();
  AllocVoiceSample();
  // dos::clock counts hundredths, so the difference is divided by 100 below.
  voice_seen.started = dos::clock();
  voice_seen.key = PlayVoice("agong.8", voice_row.loop);
  voice_seen.ended = dos::clock();
  voice_seen.status_after = SndSampleStatus(sound_state.voice);
  dos::delay(300);
  // Checked after a pause: a key that PlayVoice consumed must not still be waiting.
  voice_seen.pending_after = dos::kbhit();
  FreeVoiceSample();
  StopSound();
  return 0;
}

TEST_F(SoundRun, AKeyEndsTheVoiceAndIsReturnedOnceOtherwiseItPlaysToItsEndOrLoops) {
  // agong.8 plays for 66666 / 22222 = 3 s.
  const std::vector<VoiceRow> rows = {
      {0, "@1500ms key q\n", 'q', 0.9, 1.6},
      {0, "", 0, 2.9, 3.3},
      {1, "@7s key w\n", 'w', 6.3, 7.1},  // past the end twice: still playing
  };
  for (const VoiceRow& row : rows) {
    SCOPED_TRACE(row.script.empty() ? "no key" : row.script);
    // Each row runs on a fresh machine with globals reset and directories installed again, so no
    // row sees another's state.
    testing::reset_globals();
    use_directories();
    voice_row = row;
    voice_seen = {};
    const pc::RunResult r = run(one_voice, config(row.script));
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(voice_seen.key, row.key);
    const double seconds = (voice_seen.ended - voice_seen.started) / 100.0;
    EXPECT_GE(seconds, row.ends_lo);
    EXPECT_LE(seconds, row.ends_hi);
    EXPECT_NE(voice_seen.status_after, SndStatusPlaying);
    // Zero shows the key was taken exactly once, by PlayVoice's getch.
    EXPECT_EQ(voice_seen.pending_after, 0);
  }
}

struct MissingSeen {
  int voice = -1;
  uint64_t voice_ticks = 0;
  bool song = true;
};
MissingSeen missing_seen;

int missing_files(int, char**) {
  StartSoundDrivers();
  AllocVoiceSample();
  pc::Machine& m = pc::Machine::current();
  const uint64_t before = m.clock().now();
  missing_seen.voice = PlayVoice("nothere.8", 0);
  // Measured in machine clock ticks around the call alone.
  missing_seen.voice_ticks = m.clock().now() - before;
  missing_seen.song = PlayMusic(game.xmidi_driver, "nothere.xmi") != nullptr;
  FreeVoiceSample();
  StopSound();
  return 0;
}

TEST_F(SoundRun, AMissingVoiceReturns0AtOnceAndAMissingSongSaysSo) {
  const pc::RunResult r = run(missing_files, config());
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(missing_seen.voice, 0);
  // kPitHz / 100 is the number of PIT ticks in 10 ms.
  EXPECT_LT(missing_seen.voice_ticks, pc::kPitHz / 100);  // well under the 10 ms of one frame
  EXPECT_FALSE(missing_seen.song);
  // The missing voice prints nothing; the only console output is the song's message.
  EXPECT_EQ(r.console, "Midi file not found\n");
}

// Live heap blocks after the first song and after the hundredth.
std::array<size_t, 2> live_blocks{};

int hundred_songs(int, char**) {
  StartSoundDrivers();
  pc::GuestHeap& heap = pc::Machine::current().heap();
  for (int i = 0; i < 100; ++i) {
    // Two songs in turn; PlayMusic frees the image before it, so the count taken after the first
    // song should hold.
    EXPECT_NE(PlayMusic(game.xmidi_driver, i % 2 ? "choose.xmi" : "mgrnd.xmi"), nullptr) << i;
    if (i == 0) live_blocks[0] = heap.live_blocks();
    dos::delay(20);
  }
  live_blocks[1] = heap.live_blocks();
  UnloadMusic();
  StopSound();
  return 0;
}

TEST_F(SoundRun, AHundredSongsHoldNoMoreOfTheHeapThanTheFirst) {
  const pc::RunResult r = run(hundred_songs, config());
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(live_blocks[1], live_blocks[0]);
}

// ---- Drivers that do not install ------------------------------------------------------------------------

struct DriverSeen {
  std::string error;
  int sound_on = -1;
  bool midi_installed = true;
  std::set<std::string> kinds_called;
};
DriverSeen driver_seen;

int sound_question_yes(int, char**) {
  StartSoundDrivers();
  // The library's error text is copied while the machine still runs, for comparison with the
  // console.
  driver_seen.error = SndErrorText;
  driver_seen.sound_on = game.sound_on;
  driver_seen.midi_installed = game.xmidi_driver != nullptr;
  for (const auto& call : pc::Machine::current().drivers().calls()) driver_seen.kinds_called.insert(call.kind);
  return 0;
}

TEST_F(SoundRun, AMissingDriverPrintsTheLibrarysTextLeavesSoundOffAndTheMachineAsAtPowerOn) {
  struct Row {
    std::string fixture;
    std::set<std::string> kinds;  // the drivers that were called
  };
  // Without the digital driver no driver is called at all; without the MIDI driver only one kind
  // of driver call is made before everything shuts down.
  for (const Row& row : {Row{"missing_dravik-hd_DRAVIKO_sblaster.dig", {}}, Row{"missing_dravik-hd_DRAVIKO_sblaster.mdi", {"SDIG"}}}) {
    SCOPED_TRACE(row.fixture);
    testing::reset_globals();
    install(testing::data_variant(row.fixture, "dravik-hd"), testing::data_variant(row.fixture, "dravik-cd"));
    driver_seen = {};
    const pc::RunResult r = run(sound_question_yes, config());
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_FALSE(driver_seen.error.empty());
    // The whole console is the error text: printed once, with nothing else.
    EXPECT_EQ(r.console, driver_seen.error);
    EXPECT_EQ(driver_seen.sound_on, 0);
    // Even when only the MIDI driver is missing, sound is left off and no MIDI driver kept.
    EXPECT_FALSE(driver_seen.midi_installed);
    EXPECT_EQ(driver_seen.kinds_called, row.kinds);
    // Vector 8, the timer's rate and the interrupt mask as at power-on, no file left open.
    EXPECT_EQ(left_behind(r.leaks), "");
  }
}

}  // namespace sound_run_test
}  // namespace dravik
