// The show run headless on the generated set: the memory test; the renderer's start (six data-path lines,
// pools for tags 1 to 27, no menu models); the fight's load and reset (the camera height between the
// bodies, each player's effects, the strategy drawn from three, everything a fight moved put back); three
// slide shows and three fights left alone (the slides'
// times, a fight's 47 seconds or its victory move, the camera put back, points and stars carried over, the
// voice alone on the card, the song through slides and fights); and the keys (one on a slide starts the
// fight, one in a fight ends it and the camera stays, Esc ends the show from a slide or a fight).
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dravik/opponent.h"
#include "dravik/program.h"
#include "dravik/sound_wrapper.h"
#include "dravik/testing/sound_reference.h"
#include "dravik2/program.h"
#include "dravik2/sound.h"
#include "dravik2/testing/show_test.h"
#include "orvane/camera.h"
#include "orvane/clump_ops.h"
#include "orvane/geometry.h"
#include "orvane/orvane.h"
#include "platform/dos/dos.h"
#include "testing/wav_probe.h"

namespace dravik2 {
namespace program_test {

using dravik::fight;
using dravik::game;
using Show = testing::ShowTest;

int check_memory_main(int, char**) { return CheckMemory(kRequiredMemory); }

TEST_F(Show, TheMemoryTestPassesFromTheRequiredSizeWithRichMemory) {
  struct Row {
    const char* free;
    int result;
    int16_t rich, slots;
  };
  for (const Row& row : {Row{"5588607", 0, 0, 3}, Row{"5588608", 1, 1, 7}}) {
    SCOPED_TRACE(row.free);
    dravik::ResetProgramState();
    const pc::RunResult r = play(show_config("").set("free_report", row.free), check_memory_main);
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(r.exit_code, row.result);
    EXPECT_EQ((std::array<int16_t, 2>{game.rich_memory, game.effect_slots}), (std::array<int16_t, 2>{row.rich, row.slots}));
    EXPECT_EQ(game.effect_buffer_size, row.rich ? 22528 : 11264);
  }
  // Short of memory the show ends before the credits, the sound and the graphics.
  const pc::RunResult r = show_run(show_config("+20s end").set("free_report", "5588607"));
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.console, "Dravik 2, the self-running show\nLargest available block (in bytes): 5588607\n"
                       "You need more memory space for the game.\nTotally 8 MB is required.\n");
  EXPECT_FALSE(game.sound_on);
  EXPECT_EQ(dravik::renderer.camera, nullptr);
}

// The renderer and the fight alone, as the program starts them, then closed again.
struct Started {
  std::array<int, 2> pools{};  // per fighter slot, the pools made
  std::array<int, 2> pools_past_27{};
  bool menu_models = false;
  std::array<std::string, dravik::kDataDirs> dirs;
};
Started started;

int renderer_main(int, char** argv) {
  dravik::ResetProgram();
  if (!StartRenderer(argv[0])) return 2;
  for (size_t slot = 0; slot < 2; ++slot)
    for (size_t i = 0; i < dravik::renderer.pools[slot].size(); ++i)
      (i < size_t(kPoolTags) ? started.pools : started.pools_past_27)[slot] += dravik::renderer.pools[slot][i] != nullptr;
  started.menu_models = dravik::renderer.menu_pointer || dravik::renderer.selection_pointer;
  for (size_t i = 0; i < dravik::kDataDirs; ++i) started.dirs[i] = dravik::game.data_dirs[i].data();
  dravik::FreeFight();
  dravik::CloseRenderer();
  return 0;
}

TEST_F(Show, TheRendererReadsSixDataPathLinesAndMakesPoolsForTags1To27) {
  // A seventh line is left unread.
  std::ofstream(show_dir() / "dravik2.ini", std::ios::app) << "MOVIES=BMP\r\n";
  const pc::RunResult r = play(show_config(""), renderer_main);
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(started.dirs, (std::array<std::string, dravik::kDataDirs>{"OVX", "OVV", "BMP", "PLATFORM", "SOUND", "MIDI", ""}));
  EXPECT_EQ(started.pools, (std::array<int, 2>{27, 27}));
  EXPECT_EQ(started.pools_past_27, (std::array<int, 2>{0, 0}));
  EXPECT_FALSE(started.menu_models);
}

// The fight as loaded, and as each reset leaves it after a fight that moved everything.
struct Reset {
  double camera_height = 0, body_b_y = 0, body_a_y = 0;
  std::vector<std::vector<int>> effects;  // the effect in each slot, player 1's and player 2's
  std::set<int32_t> choices, holds;
  bool backdrop = true;
  std::array<int32_t, 4> backdrop_viewport{};
  std::array<int32_t, 2> backdrop_offset{-1, -1};
  std::array<float, 3> back_colour{};
  struct Left {
    int32_t frame, forward, state, hit_frame, frame_count, loop_counter, blows_taken;
    std::array<float, 3> facing;
    double x, y, z, destination_x, destination_z;
    const dravik::Fighter* opponent;
    bool operator==(const Left&) const = default;
  };
  std::array<Left, 2> left{};  // A, B
  int32_t camera_side = -1;
  bool round_over = true;
};
Reset reset;

int reset_main(int, char** argv) {
  dravik::ResetProgram();
  UseSelfRunningSound();
  if (!CheckMemory(kRequiredMemory)) return 3;
  dravik::StartSoundDrivers();
  dravik::ClearEffectSlots();
  dravik::AllocEffectSamples();
  if (!StartRenderer(argv[0])) return 2;
  if (!game.sound_on) return 4;
  for (const auto& player : dravik::sound_state.slots) {
    reset.effects.emplace_back();
    for (int i = 0; i < dravik::game.effect_slots; ++i) reset.effects.back().push_back(player[size_t(i)].kind);
  }
  // The camera's height is the mean of the two body parts' heights: B's is tagged 8, A's 13.
  OvVector b{}, a{};
  OvGetClumpOrigin(OvFindTaggedClump(fight.b.model, 8), &b);
  OvGetClumpOrigin(OvFindTaggedClump(fight.a.model, 13), &a);
  reset.body_b_y = b.y, reset.body_a_y = a.y;
  reset.camera_height = dravik::match.camera_height;
  OvCamera* camera = dravik::renderer.camera;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    // Everything as a fight may leave it.
    for (dravik::Fighter* f : {&fight.a, &fight.b}) {
      f->frame = 7, f->forward = 0, f->state = 5, f->hit_frame = 4, f->frame_count = 30;
      f->loop_counter = 2, f->blows_taken = 9, f->facing_x = 1, f->facing_z = 0;
      f->x = f->z = f->destination_x = f->destination_z = 3, f->y = 1;
      f->opponent = nullptr;
    }
    dravik::match.camera_side = 1;
    fight.round_over = true;
    SetBackdrop("bback.bmp");
    OvSetCameraBackdropOffset(camera, 40, 10);
    dos::srand(seed);
    ResetDemoFight();
    reset.choices.insert(dravik::opponent.strategy_choice);
    reset.holds.insert(dravik::opponent.hold_counter);
    RemoveFightFromScene();
  }
  auto left = [](const dravik::Fighter& f) {
    return Reset::Left{f.frame, f.forward, f.state, f.hit_frame, f.frame_count, f.loop_counter, f.blows_taken,
                       {f.facing_x, f.facing_y, f.facing_z}, f.x, f.y, f.z, f.destination_x, f.destination_z,
                       f.opponent};
  };
  reset.left = {left(fight.a), left(fight.b)};
  reset.camera_side = dravik::match.camera_side;
  reset.round_over = fight.round_over;
  reset.backdrop = OvGetCameraBackdrop(camera) != nullptr;
  auto& v = reset.backdrop_viewport;
  OvGetCameraBackdropViewport(camera, &v[0], &v[1], &v[2], &v[3]);
  OvGetCameraBackdropOffset(camera, &reset.backdrop_offset[0], &reset.backdrop_offset[1]);
  OvGetCameraBackColor(camera, reset.back_colour.data());
  dravik::FreeFight();
  dravik::CloseRenderer();
  dravik::FreeEffectSamples();
  dravik::StopSound();
  return 0;
}

TEST_F(Show, TheFightLoadsTheCameraHeightAndEachResetPutsEverythingBackAndDrawsAStrategyFrom3) {
  const pc::RunResult r = play(show_config(""), reset_main);
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_NE(reset.body_b_y, reset.body_a_y) << "the fighters' bodies stand at different heights";
  EXPECT_NEAR(reset.camera_height, (reset.body_b_y + reset.body_a_y) * 0.5, 1e-6);
  // With sound on, the 'b' effects 0 to 6 in player 1's seven slots and the 'h' effects 7 to 13 in player 2's.
  EXPECT_EQ(reset.effects, (std::vector<std::vector<int>>{{0, 1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12, 13}}));
  // A choice of 2 can come up at a reset (it plays like 1), though 'b' draws only 0 or 1 in the fight.
  EXPECT_EQ(reset.choices, (std::set<int32_t>{0, 1, 2}));
  ASSERT_FALSE(reset.holds.empty());
  EXPECT_GE(*reset.holds.begin(), 0);
  EXPECT_LE(*reset.holds.rbegin(), 39);
  // No backdrop (the show puts the arena's up next) over the whole screen, and the pale yellow back.
  EXPECT_FALSE(reset.backdrop);
  EXPECT_EQ(reset.backdrop_viewport, (std::array<int32_t, 4>{0, 0, 640, 400}));
  EXPECT_EQ(reset.backdrop_offset, (std::array<int32_t, 2>{0, 0}));
  // The card keeps a colour in steps of 1/256.
  for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(reset.back_colour[i], (std::array{1.0, 1.0, 0.6})[i], 1.0 / 256) << i;
  // Both fighters standing on their cells facing +z, at their first frame of 11, counting up.
  const std::array<std::tuple<double, double, const dravik::Fighter*>, 2> cells = {
      {{-0.5, 0.0, &fight.b}, {0.5, -0.09, &fight.a}}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i == 0 ? "A" : "B");
    const auto [x, y, opponent] = cells[i];
    EXPECT_EQ(reset.left[i], (Reset::Left{0, 1, 0, -1, 11, 0, 0, {0, 0, 1}, x, y, 0.5, x, 0.5, opponent}));
  }
  EXPECT_EQ(reset.camera_side, 0);
  EXPECT_FALSE(reset.round_over);
}

// What a run showed, seen at each picture the card presents.
struct Seen {
  struct SlideStart {
    int show, slide;
    double at;
  };
  struct Fight {
    double first = 0, last = 0;  // its first and last frames
    std::array<int32_t, 2> points_first{}, points_last{};
    bool round_over = false;
  };
  std::vector<SlideStart> slides;
  std::vector<Fight> fights;
  std::vector<std::array<OvVector, 3>> camera_at_show;  // at each slide show's first picture: place, look-at, up
  int last_slide = -1;
  bool was_fighting = false;

  void watch(pc::Machine& m, double now) {
    if (show.slide >= 0 && show.slide != last_slide) {
      slides.push_back({show.slide_shows, show.slide, now});
      if (show.slide == 0) {
        const OvCamera& c = *dravik::renderer.camera;
        camera_at_show.push_back({c.position, c.lookAt, c.lookUp});
      }
    }
    last_slide = show.slide;
    if (show.fighting) {
      if (!was_fighting) {
        fights.push_back({now, now, fight.points, fight.points, false});
        // The fight's first frame shows at the next flip.
        m.clock().schedule(m.clock().now() + pc::kPitHz / 20,
                           [&m, n = fights.size()] { m.capture().capture("fight" + std::to_string(n) + "-first"); });
      }
      fights.back().last = now;
      fights.back().points_last = fight.points;
      fights.back().round_over = fight.round_over;
    }
    was_fighting = show.fighting;
  }
  double start_of(int show_number, int slide) const {
    for (const SlideStart& s : slides)
      if (s.show == show_number && s.slide == slide) return s.at;
    return -1;
  }
};

TEST_F(Show, SlidesAndFightsLeftAloneLoopWithTheirTimesAndCarryThePointsOver) {
  Seen seen;
  dravik::testing::Typist typist;
  uint32_t output_rate = 0, frames_per_half = 0;
  on_picture = [&](pc::Machine& m) {
    typist.m = &m;
    if (game.digital_driver) {
      output_rate = game.digital_driver->output_rate;
      frames_per_half = game.digital_driver->frames_per_half;
    }
    // The first fight is kept from ending by a victory move, so that it runs to its time.
    if (show.fights == 1 && show.fighting) fight.round_over = false;
    const int slide_before = seen.last_slide;
    seen.watch(m, typist.seconds());
    // The first show's slides, each as it starts.
    if (show.slide_shows == 1 && show.slide >= 0 && show.slide != slide_before)
      m.clock().schedule(m.clock().now() + pc::kPitHz / 20,
                         [&m, name = std::string(testing::kExpectedSlides[size_t(show.slide)].picture)] { m.capture().capture(name); });
    if (show.slide_shows == 4 && show.slide == 1 && typist.idle()) typist.tap("esc");
  };
  const pc::RunResult r = show_run("");
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(dravik::testing::left_behind(r.leaks), "");

  // Each slide at its time after the one before, and the reading of its picture.
  for (int n = 1; n <= 3; ++n)
    for (size_t i = 1; i < testing::kExpectedSlides.size(); ++i) {
      SCOPED_TRACE("show " + std::to_string(n) + ", slide " + std::to_string(i));
      const double shown = seen.start_of(n, int(i)) - seen.start_of(n, int(i) - 1);
      EXPECT_GE(shown, testing::kExpectedSlides[i - 1].seconds);
      EXPECT_LT(shown, testing::kExpectedSlides[i - 1].seconds + 0.1);
    }
  for (const testing::ExpectedSlide& slide : testing::kExpectedSlides) {
    SCOPED_TRACE(slide.picture);
    EXPECT_EQ(dravik::testing::share_of_picture(pictures[std::string(slide.picture)],
                                                dravik::testing::bmp_picture(show_dir() / "bmp" / slide.picture)),
              1.0);
  }

  // Three fights, each starting when the last slide's time has run out, with its first frame after the
  // start call: the first runs 47 seconds to its time, the others end with their victory move. The next
  // show starts at once, with the camera put back.
  ASSERT_EQ(seen.fights.size(), 3u);
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE("fight " + std::to_string(n));
    const Seen::Fight& f = seen.fights[size_t(n - 1)];
    const double started = seen.start_of(n, 6) + testing::kExpectedSlides[6].seconds, next = seen.start_of(n + 1, 0);
    EXPECT_NEAR(f.first - started, 2.1, 0.1) << "the start call";
    EXPECT_EQ(f.round_over, n > 1);
    if (n == 1) {
      EXPECT_GE(next - started, 47.0);
      EXPECT_LT(next - started, 47.1);
    }
    EXPECT_LT(next - f.last, 0.1);
    for (const auto& [v, put_back] : {std::pair{seen.camera_at_show[size_t(n)][0], std::array<float, 3>{0, 0, 3}},
                                      std::pair{seen.camera_at_show[size_t(n)][1], std::array<float, 3>{0, 0, -1}},
                                      std::pair{seen.camera_at_show[size_t(n)][2], std::array<float, 3>{0, 1, 0}}})
      EXPECT_EQ((std::array<float, 3>{v.x, v.y, v.z}), put_back);
  }
  EXPECT_GT(dravik::testing::share_of_picture(pictures["fight1-first"],
                                              dravik::testing::bmp_picture(show_dir() / "bmp" / "bback.bmp")),
            0.05)
      << "the fighters over the arena's backdrop";
  // The points go on from fight to fight, and the stars that show them with them.
  for (size_t n = 1; n < seen.fights.size(); ++n) EXPECT_EQ(seen.fights[n].points_first, seen.fights[n - 1].points_last);
  const std::array<int32_t, 2> carried = seen.fights[2].points_first;
  ASSERT_GT(carried[0] + carried[1], 0) << "no point in the first two fights";
  const pc::Frame& third = pictures["fight3-first"];
  // Player 1's stars are red at the top right, player 2's blue at the top left.
  EXPECT_EQ(dravik::testing::hue_pixels(third, dravik::testing::kRed, 560, 0, 640, 40) > 0, carried[0] > 0);
  EXPECT_EQ(dravik::testing::hue_pixels(third, dravik::testing::kBlue, 0, 0, 80, 40) > 0, carried[1] > 0);

  // The first slide's voice alone on the card, as the mixer plays it.
  const pc::wav_probe::Wav wav = pc::wav_probe::parse_wav(pc::wav_probe::file_bytes(out.path() / "dsp-0.wav"));
  ASSERT_TRUE(wav.riff);
  ASSERT_GT(frames_per_half, 0u);
  EXPECT_GE(dravik::testing::voice_alone_count(wav.data, dravik::testing::host_bytes(show_dir() / "sound" / "vo1.8"),
                                               dravik::kVoiceBufferSize, dravik::RawSampleFile::kVoiceRate,
                                               dravik::kVoiceVolume, output_rate, frames_per_half),
            1u);

  // The show's song plays through every slide show and every fight, over and over: its first notes come
  // again and again, and notes sound in every stretch of ten seconds.
  const dravik::testing::SongFacts song =
      dravik::testing::read_song(dravik::testing::host_bytes(show_dir() / "midi" / "btheme.xmi"));
  ASSERT_GE(song.note_ons.size(), 2u);
  const std::vector<dravik::testing::Logged> log = dravik::testing::read_midi_log(out.path() / "midi.log");
  std::vector<uint64_t> note_times, song_starts;
  for (size_t i = 0; i < log.size(); ++i) {
    if ((log[i].bytes[0] & 0xF0) != 0x90 || log[i].bytes.size() != 3 || log[i].bytes[2] == 0) continue;
    note_times.push_back(log[i].us);
    if (log[i].bytes == song.note_ons[0]) song_starts.push_back(log[i].us);
  }
  ASSERT_FALSE(note_times.empty());
  const uint64_t first_slide_us = uint64_t(seen.start_of(1, 0) * 1e6), end_us = uint64_t(seen.start_of(4, 1) * 1e6);
  for (uint64_t from = first_slide_us; from + 10000000 <= end_us; from += 10000000) {
    size_t in = 0;
    for (uint64_t t : note_times) in += t >= from && t < from + 10000000;
    EXPECT_GT(in, 0u) << "no note between " << from / 1000000 << " s and " << from / 1000000 + 10 << " s";
  }
  EXPECT_GE(song_starts.size(), 3u);
}

// Each demo fight starts with B ('b' against 'h', player 1) standing on (0.5, 0.5) 0.09 down and A ('h'
// against 'b', player 2) on (-0.5, 0.5) at height 0, body tags 8 and 13.
TEST_F(Show, TheFightPutsBOnItsCellAt0Point5AndAOnItsCellAtMinus0Point5) {
  dravik::testing::Typist typist;
  bool tapped = false, recorded = false, stopped = false;
  double fight_at = 0;
  struct Start {
    double start_x, start_z, y;
    int32_t player, body;
    char letter, opponent;
  };
  Start a{}, b{};
  auto start_of = [](const dravik::Fighter& f) {
    return Start{f.start_x, f.start_z, f.y, f.player, f.body_tag, f.letter, f.opponent_letter};
  };
  on_picture = [&](pc::Machine& m) {
    typist.m = &m;
    if (show.slide_shows == 1 && show.slide == 0 && !tapped && typist.idle()) {
      tapped = true;
      typist.tap("space");
    }
    if (show.fighting && !recorded) {
      recorded = true;
      fight_at = typist.seconds();
      a = start_of(fight.a), b = start_of(fight.b);
    }
    if (show.fighting && recorded && !stopped && typist.seconds() - fight_at > 3) {
      stopped = true;
      typist.tap("esc");
    }
  };
  const pc::RunResult r = show_run("");
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  ASSERT_TRUE(recorded);
  for (const auto& [name, s, x, y, player, body, letter, opponent] :
       {std::tuple{"A", a, -0.5, 0.0, 2, 13, 'h', 'b'}, std::tuple{"B", b, 0.5, -0.09, 1, 8, 'b', 'h'}}) {
    SCOPED_TRACE(name);
    EXPECT_DOUBLE_EQ(s.start_x, x);
    EXPECT_DOUBLE_EQ(s.start_z, 0.5);
    EXPECT_NEAR(s.y, y, 1e-9);
    EXPECT_EQ(s.player, player);
    EXPECT_EQ(s.body, body);
    EXPECT_EQ(s.letter, letter);
    EXPECT_EQ(s.opponent, opponent);
  }
}

TEST_F(Show, AKeyOnASlideStartsTheFightAndAKeyInAFightEndsIt) {
  Seen seen;
  dravik::testing::Typist typist;
  double space_at = 0, x_at = 0;
  on_picture = [&](pc::Machine& m) {
    typist.m = &m;
    seen.watch(m, typist.seconds());
    const double now = typist.seconds();
    // A key on the second slide; another five seconds into the fight; Esc on the third slide after.
    if (show.slide_shows == 1 && show.slide == 1 && space_at == 0) {
      space_at = now + 1;
      m.clock().schedule(m.clock().now() + pc::kPitHz, [&typist] { typist.tap("space"); });
    }
    if (show.fighting && x_at == 0 && now - seen.fights.back().first > 5) {
      x_at = now;
      typist.tap("x");
    }
    if (show.slide_shows == 2 && show.slide == 2 && typist.idle()) typist.tap("esc");
  };
  const pc::RunResult r = show_run("");
  ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0);

  // The first show stopped at its second slide, and the fight began at once: its voice, then its first frame.
  ASSERT_EQ(seen.fights.size(), 1u);
  EXPECT_EQ(seen.slides.size(), 2u + 3u);
  EXPECT_NEAR(seen.fights[0].first - space_at, 2.0, 0.15);
  // The key ended the fight at the next frame; the slides came back with the camera as the fight left it.
  EXPECT_NEAR(seen.start_of(2, 0) - x_at, 0.0, 0.15);
  const OvVector& camera = seen.camera_at_show[1][0];
  EXPECT_NE((std::array<float, 3>{camera.x, camera.y, camera.z}), (std::array<float, 3>{0, 0, 3}));

  // Esc in a fight ends the show at once.
  seen = Seen{};
  double esc_at = 0;
  on_picture = [&](pc::Machine& m) {
    typist.m = &m;
    seen.watch(m, typist.seconds());
    if (show.fighting && esc_at == 0 && typist.seconds() - seen.fights.back().first > 3) {
      esc_at = typist.seconds();
      typist.tap("esc");
    }
  };
  const pc::RunResult esc = show_run("");
  ASSERT_EQ(esc.status, pc::RunStatus::Exited) << esc.diagnostic;
  EXPECT_EQ(esc.exit_code, 0);
  EXPECT_EQ(seen.fights.size(), 1u);
  EXPECT_NEAR(double(esc.virtual_us) / 1e6 - esc_at, 0.0, 0.2);
}

}  // namespace program_test
}  // namespace dravik2
