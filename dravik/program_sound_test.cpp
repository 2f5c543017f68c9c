// A step of the one-player campaign with sound: the selection plays "choose.xmi"; each round starts with
// the arena's gong alone on the card, then the arena's song; the fighters meeting play "mgrnd.xmi" and
// the next action the arena's song again. The card's output and the synthesiser's log are checked against
// the files: the gong through a reference mix, each song by its first notes.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dravik/program.h"
#include "dravik/sound_wrapper.h"
#include "dravik/testing/program_run.h"
#include "dravik/testing/sound_reference.h"
#include "testing/wav_probe.h"

namespace dravik {
namespace program_sound_test {

using Campaign = testing::ProgramTest;

struct SongStart {
  uint64_t after_us;  // the picture before the song's start
  std::string name;
};

TEST_F(Campaign, SongsFollowTheScreensAndTheGongPlaysAlone) {
  const std::vector<std::string> songs = {"choose.xmi", "atheme.xmi", "htheme.xmi", "mgrnd.xmi"};
  std::map<std::string, std::vector<uint8_t>> song_files;
  for (const std::string& s : songs) song_files[s] = testing::host_bytes(c.path() / "draviko" / s);

  testing::Typist typist;
  std::vector<SongStart> started;
  const void* image = nullptr;
  uint64_t last_picture_us = 0;
  uint32_t output_rate = 0, frames_per_half = 0;
  int matches = 0, rounds = 0, menus = 0, strikes = 0, meeting = 0;
  std::array<double, 2> b_cell{};
  FrontEndScreen last = FrontEndScreen::kStart;
  double match_started = 0;
  on_picture = [&](pc::Machine& m) {
    typist.m = &m;
    // The opponent stands still here: the fighters meet when the test says, and the player wins in time.
    if (match.computer.opponent) match.computer.opponent = nullptr;
    if (game.digital_driver) {
      output_rate = game.digital_driver->output_rate;
      frames_per_half = game.digital_driver->frames_per_half;
    }
    if (sound_state.song_image && sound_state.song_image != image) {
      image = sound_state.song_image;
      std::string name = "?";
      for (const auto& [file, bytes] : song_files)
        if (std::memcmp(image, bytes.data(), bytes.size()) == 0) name = file;
      started.push_back({last_picture_us, name});
    }
    last_picture_us = pc::ticks_to_us(m.clock().now());
    const FrontEndScreen now = front_end.screen;
    const bool entered = now != last;
    if (last == FrontEndScreen::kMatch && entered) ++matches;
    if (now == FrontEndScreen::kMatch && entered) match_started = typist.seconds();
    last = now;
    // Each round of a match fought to its end ends with a point.
    if (now == FrontEndScreen::kMatch && fight.a.model) rounds = fight.points[0] + fight.points[1];
    switch (now) {
      case FrontEndScreen::kMenu:
        if (entered) typist.tap(menus++ == 0 ? "enter" : "esc");
        break;
      case FrontEndScreen::kSelection:
        // The player takes a; after the match, Esc while the computer chooses returns to the menu.
        if (entered) typist.tap(matches == 0 ? "enter" : "esc");
        break;
      case FrontEndScreen::kMatch:
        // Once, after the gong, the fighters meet: B stands on A's cell for a frame, then goes back.
        if (meeting == 1) {
          fight.b.x = fight.b.start_x = fight.b.destination_x = b_cell[0];
          fight.b.z = fight.b.start_z = fight.b.destination_z = b_cell[1];
          meeting = 2;
        }
        if (meeting == 0 && typist.seconds() - match_started > 5 && fight.a.state == kStanding &&
            fight.b.state == kStanding) {
          b_cell = {fight.b.x, fight.b.z};
          fight.b.x = fight.b.start_x = fight.b.destination_x = fight.a.x;
          fight.b.z = fight.b.start_z = fight.b.destination_z = fight.a.z;
          meeting = 1;
        }
        // Then: walk at the fighter and strike.
        if (meeting == 2 && typist.seconds() - match_started > 6 && typist.idle()) {
          typist.tap(strikes++ % 2 ? "i" : "u");
          typist.busy_until += pc::kPitHz * 4 / 10;
        }
        break;
      case FrontEndScreen::kAttract:
        if (entered) typist.tap("esc");
        break;
      case FrontEndScreen::kQuit:
        if (entered) typist.tap("n");
        break;
      default:
        break;
    }
  };
  const pc::RunResult r = play(program_config(testing::questions(true) + "+3s key space\nlimit 600s\n"));
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(matches, 1);
  ASSERT_GE(rounds, 2);

  // The songs in the order they started: the selection's, per round the arena's ('a' is the player's
  // letter), the meeting's when the fighters met and the arena's again at the next action; the selection's
  // again once the match is over.
  std::string order;
  for (const SongStart& s : started) order += s.name.substr(0, s.name.size() - 4) + " ";
  std::string want = "choose atheme mgrnd atheme ";
  for (int round = 1; round < rounds; ++round) want += "atheme ";
  EXPECT_EQ(order, want + "choose ");

  // The synthesiser played each song from its first notes on, in that order.
  const std::vector<testing::Logged> log = testing::read_midi_log(out.path() / "midi.log");
  for (const SongStart& s : started) {
    SCOPED_TRACE(s.name);
    const testing::SongFacts facts = testing::read_song(song_files[s.name]);
    ASSERT_GE(facts.note_ons.size(), 3u);
    std::vector<std::vector<uint8_t>> played;
    for (const testing::Logged& l : log)
      if (l.us >= s.after_us && (l.bytes[0] & 0xF0) == 0x90 && l.bytes.size() == 3 && l.bytes[2] != 0 && played.size() < 3)
        played.push_back(l.bytes);
    EXPECT_EQ(played, std::vector<std::vector<uint8_t>>(facts.note_ons.begin(), facts.note_ons.begin() + 3));
  }

  // The card: after the first fill, the arena's gong as the mixer plays it alone, at the first round's start
  // (later gongs may meet the last round's effects).
  ASSERT_GT(frames_per_half, 0u);
  const pc::wav_probe::Wav wav = pc::wav_probe::parse_wav(pc::wav_probe::file_bytes(out.path() / "dsp-0.wav"));
  ASSERT_TRUE(wav.riff);
  EXPECT_GE(testing::voice_alone_count(wav.data, testing::host_bytes(cd / "sound" / "blood" / "agong.8"), kVoiceBufferSize,
                                       RawSampleFile::kVoiceRate, kVoiceVolume, output_rate, frames_per_half),
            1u)
      << "the first round's gong, alone";
}

}  // namespace program_sound_test
}  // namespace dravik
