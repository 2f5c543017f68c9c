// The scripted game's named pictures against references drawn from the game state each was shown with: the
// game's values and objects are taken at every present, and a second machine draws the status strip and the
// sight and radar from them by the rules, to be compared with the PNGs the run wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <iomanip>
#include <ostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "farsel/collisions.h"
#include "farsel/game_state.h"
#include "farsel/overlay.h"
#include "farsel/session.h"
#include "farsel/startup.h"
#include "farsel/testing/palette.h"
#include "farsel/testing/program_run.h"
#include "farsel/testing/radar_reference.h"
#include "farsel/testing/scripted_game.h"
#include "farsel/testing/view_machine.h"
#include "orvane/fresh_run.h"
#include "orvane/orvane.h"
#include "platform/core/machine.h"
#include "testing/png_read.h"
#include "vrek/draw2d.h"
#include "vrek/vrek.h"

namespace farsel {
namespace farsel_m_picture_program_test {

namespace fs = std::filesystem;
using testing::card_line;
using testing::Mark;

// What a frame of the play loop shows depends on, as it stood when the frame was presented.
struct Shown {
  // The strip: its values, and the time bonus as its bar last drew it (the bar follows the bonus in steps
  // of 54).
  int damage = 0, damage_limit = 0, ammo = 0, ammo_max = 0, lives = 0, score = 0, level = 0, count = 0, jump = 0;
  int time_drawn = 0, weapon = 0, net_game = 0;
  // The sight and radar: the view, the jitter's cool-down, the blink clock, the option bits, the own flags of
  // the local station's session entry, and the objects with the tables that index them.
  int view = 0, bump = 0, ticks = 0, flags1 = 0, flags2 = 0, demo = 0, own_bits = 0, paused = 0;
  int participant_count = 0, ball = -1, first_world = -1, last_world = -1, tank = -1;
  std::array<ObjectRecord, kObjectCount> objects{};
  std::array<int, kParticipantCount> participant_objects{};
  std::array<int, 10> pickups{};
  std::array<int, 2> warps{};
  std::array<int, 16> flags{};
};

int index_of(const ObjectRecord* o) {
  return o && o >= objects.data() && o < objects.data() + kObjectCount ? int(o - objects.data()) : -1;
}

// Takes the game state at every present; a named capture made since the last present gets the state of
// that present, whose frame is the one it shows.
struct Recorder {
  std::optional<Shown> last;
  int time_step = -1, time_drawn = 0;
  std::map<std::string, Shown> at_capture;

  void presented(pc::Machine& m) {
    for (const auto& [name, frame] : m.capture().named())
      if (last && !at_capture.contains(name)) at_capture[name] = *last;
    if (time_bonus / 54 != time_step) {
      time_step = time_bonus / 54;
      time_drawn = time_bonus;
    }
    Shown s;
    s.damage = damage, s.damage_limit = damage_limit, s.ammo = ammo, s.ammo_max = ammo_max, s.lives = lives;
    s.score = score, s.level = level, s.count = shot_count, s.jump = jump_energy, s.time_drawn = time_drawn;
    s.weapon = heavy_weapon, s.net_game = net_game_type;
    s.view = view_mode, s.bump = bump_cooldown, s.ticks = level_ticks, s.flags1 = game_flags, s.flags2 = game_flags2;
    s.demo = demo_mode, s.paused = farsel::paused;
    if (local_slot >= 0 && local_slot < kStations) s.own_bits = int8_t(session().entries[size_t(local_slot)].cleared[2]);
    s.participant_count = participant_count, s.ball = ball_participant;
    s.first_world = first_world_object, s.last_world = last_world_object;
    s.objects = objects;
    s.tank = local_participant ? index_of(local_participant->object) : -1;
    for (size_t i = 0; i < participants.size(); ++i) s.participant_objects[i] = index_of(participants[i].object);
    s.pickups = pickup_indices, s.warps = warp_indices, s.flags = flag_indices;
    last = s;
  }
};

// ---- The status strip by its rules ----------------------------------------------------------------------------

void card_fill(int x0, int y0, int x1, int y1, int colour) {
  cvnSelectRC(orvane::kvx::device().frameContext);
  cvnSetColor(testing::kPalette[size_t(colour)]);
  cvnFillRect(x0, y0, x1, y1);
}

// The digit pictures of a value, left to right ('b' the blank digit): `places` > 0 that many with leading
// zeros; else the value's own digits (at most `most`) and blanks after them up to -`places`.
std::string strip_digits(int value, int places, int most) {
  std::string digits = std::to_string(std::max(value, 0));
  if (places > 0) {
    digits = std::string(size_t(std::max(0, places - int(digits.size()))), '0') + digits;
    return digits.substr(digits.size() - size_t(places));
  }
  if (int(digits.size()) > most) digits = digits.substr(digits.size() - size_t(most));
  return digits + std::string(size_t(std::max(0, -places - int(digits.size()))), 'b');
}

void put_digits(int x, int y, const std::string& digits) {
  for (size_t i = 0; i < digits.size(); ++i)
    put_picture(pictures[digits[i] == 'b' ? size_t(kBlankDigit) : size_t(digits[i] - '0')], x + 16 * int(i), y);
}

float bar_fraction(int value, int limit) {
  return std::min(limit > 0.001f ? float(value) / float(limit) : 0.001f, 1.0f);
}

// A bar across rows `rows`, filled from x0 over its share of `length` in `colour`, the rest to x 263 in
// `rest`.
void across(int x0, float length, float f, std::pair<int, int> rows, int colour, int rest) {
  const int end = int(0.5f + float(x0) + length * f);
  for (int row = rows.first; row <= rows.second; ++row) {
    card_line(x0, row, end, row, colour);
    card_line(end, row, 263, row, rest);
  }
}

// A bar over columns x0..x1 filled from the bottom (row 55) up to its share of rows 6..55.
void upward(int x0, int x1, float h, int colour) {
  const int top = int(0.5f + 6.0f + 49.0f * (1.0f - h));
  for (int x = x0; x <= x1; ++x) {
    card_line(x, 6, x, top, 254);
    card_line(x, top, x, 55, colour);
  }
}

// The whole strip for the values of `s`, shown; returns the picture.
pc::Frame strip_reference(const Shown& s) {
  constexpr int kIconRows[9] = {192, 0, 96, 64, 32, 160, 128, 224, 256};
  OvBeginCameraUpdate(TopCamera);
  card_fill(0, 0, 640, 82, 254);
  put_picture(pictures[kHeaderPicture], 0, 0);
  across(114, 149.0f, bar_fraction(s.damage, s.damage_limit), {36, 51}, 16, 254);
  put_digits(112, 64, strip_digits(s.ammo, 2, 5));
  // Each level starts with full ammunition, whose bar ends at x 264, past the rest's last column (263): its
  // closing line leaves that column in the rest's colour, and shorter bars later never reach it.
  across(150, 114.0f, 1.0f, {66, 79}, 64, 0);
  const float ammo_share = bar_fraction(s.ammo, s.ammo_max);
  across(150, 114.0f, ammo_share, {66, 79}, ammo_share >= 0.2f ? 64 : 16, 0);
  put_digits(112, 4, strip_digits(s.lives, 1, 5));
  put_digits(424, 4, strip_digits(s.score, -1, 6));
  put_digits(424, 34, strip_digits(s.level + 1, 2, 5));
  put_digits(424, 64, strip_digits(s.count, -4, 5));
  upward(536, 547, std::min(float(s.jump) / 25.0f, 1.0f), 64);
  upward(576, 587, std::min(float(s.time_drawn) / 1350.0f, 1.0f), 48);
  put_picture_rows(weapon_icons, 281, 45, kIconRows[std::clamp(s.weapon, 0, 8)], 32);
  OvEndCameraUpdate(TopCamera);
  show_view(TopCamera, 0, 0, 640, 82);
  return testing::shown_now();
}

// ---- The radar's marks by its rules -----------------------------------------------------------------------

std::vector<Mark> radar_marks(const Shown& s) {
  std::vector<Mark> marks;
  const auto object = [&s](int i) -> const ObjectRecord* {
    return i >= 0 && i < kObjectCount ? &s.objects[size_t(i)] : nullptr;
  };
  const ObjectRecord* tank = object(s.tank);
  std::vector<const ObjectRecord*> world;
  for (int i = std::max(s.first_world, 0); s.first_world >= 0 && i <= s.last_world && i < kObjectCount; ++i)
    world.push_back(object(i));
  if (s.flags2 & 0x02)
    for (const ObjectRecord* o : world)
      if (o->kind == 11) marks.push_back({o, '#', 0, o->colour});
  const auto pluses = [&](const auto& indices) {
    for (int i : indices)
      if (const ObjectRecord* o = object(i); o && o->active) marks.push_back({o, '+', 0, o->base_colour + 12});
  };
  pluses(s.pickups);
  if (s.level == 0 && s.net_game == 0 && !s.demo) pluses(s.warps);
  for (int i = 0; i < std::min(s.participant_count, kParticipantCount); ++i) {
    const ObjectRecord* o = object(s.participant_objects[size_t(i)]);
    if (!o || o == tank || !o->active || o->base_colour == 255) continue;
    const int colour = o->base_colour + 12;
    if (i == s.ball) marks.push_back({o, '0', -2, 190});
    else if (o->kind >= 20 && o->kind <= 24) marks.push_back({o, "GSHAM"[o->kind - 20], -1, colour});
    else if (o->kind == 247) marks.push_back({o, char('0' + (i + 1) % 10), -2, colour});
    else marks.push_back({o, '+', 0, colour});
  }
  for (const ObjectRecord* o : world) {
    if (!o->active) continue;
    if (o->kind == 19 || o->kind == 36 || o->kind == 37) marks.push_back({o, o->kind == 19 ? 'T' : o->kind == 36 ? 'U' : 'D', -1, 60});
    else if (o->kind == 39 && (s.flags1 & 0x40)) marks.push_back({o, 'X', -1, 108});
    else if (o->kind == 245) marks.push_back({o, 'X', -1, o->base_colour + 12});
  }
  for (int k = 0; k < 16; ++k) {
    const ObjectRecord* f = object(s.flags[size_t(k)]);
    if (!f || !f->active) continue;
    bool own = false;
    if (s.flags1 & 0x10) own = k < 8 ? (s.own_bits >> k & 1) != 0 : s.own_bits < 0;
    else if (s.flags1 & 0x80) own = tank && f->colour == tank->colour;
    if (!(s.ticks & 12) && !own) continue;
    if ((s.flags1 & 0x80) && f->base_colour == 16) marks.push_back({f, 'X', -1, 28});
    else if ((s.flags1 & 0x80) && f->base_colour == 48) marks.push_back({f, 'O', -1, 60});
    else marks.push_back({f, '+', 0, f->colour + 12});
  }
  return marks;
}

// The jitter offsets a frame can have drawn with: (c - r) x 4 for r below 2c, both axes.
std::vector<std::pair<int, int>> jitters(int cool_down) {
  std::set<int> along;
  for (int r = 0; r < std::max(2 * cool_down, 1); ++r) along.insert((cool_down - r) * 4);
  std::vector<std::pair<int, int>> out;
  for (int x : along)
    for (int y : along) out.emplace_back(x, y);
  return out;
}

// ---- Comparing ----------------------------------------------------------------------------------------------

struct Difference {
  int count = 0, x = -1, y = -1;
  uint32_t shown = 0, expected = 0;
};

// Pixels of `shown` in rows y0..y1 that differ from `expected`, only where `drawn` is set when it is given.
Difference compare(const pc::Frame& shown, const pc::Frame& expected, int y0, int y1,
                   const std::vector<bool>* drawn = nullptr) {
  Difference d;
  for (int y = y0; y <= y1; ++y)
    for (int x = 0; x < expected.width; ++x) {
      if (drawn && !(*drawn)[size_t(y * expected.width + x)]) continue;
      if (shown.pixel(x, y) == expected.pixel(x, y)) continue;
      if (d.count++ == 0) d = {1, x, y, shown.pixel(x, y), expected.pixel(x, y)};
    }
  return d;
}

std::ostream& operator<<(std::ostream& os, const Difference& d) {
  return os << d.count << " pixels differ, the first at (" << d.x << ", " << d.y << "): shown " << std::hex
            << std::setfill('0') << std::setw(6) << d.shown << ", expected " << std::setw(6) << d.expected
            << std::dec << std::setfill(' ');
}

// Each named picture with its state; the run checked as the scripted game's own test checks it.
struct Played {
  std::map<std::string, pc::Frame> pictures;
  std::map<std::string, Shown> states;
};

Played play(testing::Install& game) {
  Recorder recorder;
  testing::Tally tally;
  const fs::path out = game.captures.path() / "out";
  const pc::RunResult r = testing::play_once(game, out, tally, [&recorder](pc::Machine& m) {
    m.display().on_present([&recorder, &m](uint64_t) { recorder.presented(m); });
  });
  EXPECT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  EXPECT_EQ(r.exit_code, 0) << r.console;
  Played p;
  p.states = recorder.at_capture;
  for (const auto& [file, bytes] : testing::captured(out))
    if (file.ends_with(".png")) p.pictures[file.substr(0, file.size() - 4)] = suite_testing::decode_png(bytes);
  return p;
}

TEST(FarselPictures, TheStripAndRadarOfEachNamedPictureAreDrawnByTheRulesFromTheStateItShows) {
  testing::Install game(testing::data_set("farsel-hd") / "farsel");
  const Played p = play(game);
  const std::vector<std::string> names{"driving", "fired", "weapon", "hyperspace", "paused"};
  for (const std::string& name : names) {
    ASSERT_TRUE(p.pictures.contains(name)) << name;
    ASSERT_TRUE(p.states.contains(name)) << name;
    ASSERT_EQ(p.pictures.at(name).width, 640) << name;
    ASSERT_EQ(p.pictures.at(name).height, 400) << name;
  }
  // The run reaches what the pictures are to show: a taken flag and a destroyed tank before "fired", another
  // weapon in "weapon", the pause in "paused".
  EXPECT_GE(p.states.at("fired").score, 100);
  EXPECT_NE(p.states.at("weapon").weapon, p.states.at("fired").weapon);
  for (const std::string& name : names) EXPECT_EQ(p.states.at(name).paused != 0, name == "paused") << name;

  testing::ViewMachine reference(game.drive.path() / "FARSEL");
  testing::game_body() = [&] {
    const pc::Frame blank = testing::view_with([] {});
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      const Shown& s = p.states.at(name);
      const pc::Frame& shown = p.pictures.at(name);
      ASSERT_EQ(s.net_game, 0);
      ASSERT_TRUE(s.view == 0 || s.view == 1) << s.view;
      ASSERT_GE(s.tank, 0);
      // The strip: every pixel of its 82 rows.
      EXPECT_EQ(compare(shown, strip_reference(s), 0, 81).count, 0) << compare(shown, strip_reference(s), 0, 81);
      // The sight and radar over the 3D view: only the pixels the reference draws, which hold the same
      // colour in the picture for one of the jitters the frame's cool-down allows.
      const ObjectRecord& tank = s.objects[size_t(s.tank)];
      const std::vector<Mark> marks = radar_marks(s);
      std::optional<Difference> best;
      int drawn_count = 0;
      for (const auto& [jx, jy] : jitters(s.bump)) {
        const pc::Frame expected = testing::view_with(
            [&] { testing::radar_reference(tank.x, tank.y, tank.heading, jx, jy, s.view, marks); });
        std::vector<bool> drawn(size_t(expected.width * expected.height));
        drawn_count = 0;
        for (int y = 82; y < expected.height; ++y)
          for (int x = 0; x < expected.width; ++x)
            drawn_count += drawn[size_t(y * expected.width + x)] = expected.pixel(x, y) != blank.pixel(x, y);
        const Difference d = compare(shown, expected, 82, expected.height - 1, &drawn);
        if (!best || d.count < best->count) best = d;
        if (d.count == 0) break;
      }
      EXPECT_EQ(best->count, 0) << *best << " (" << marks.size() << " marks, cool-down " << s.bump << ")";
      // More than the sight (30 pixels in view 0), the edge marks (12) and the player's block (9): some of the
      // arena's objects are within the radar's range.
      EXPECT_GT(drawn_count, 51);
    }
  };
  // The game's globals stay as the run left them: the body starts the game over on them, as a fresh process
  // would, without the module tests' reset (this binary links the game's own sound and play loop).
  testing::expect_clean_run(testing::run_fresh(reference.config, testing::run_game_body, {}));
}

}  // namespace farsel_m_picture_program_test
}  // namespace farsel
