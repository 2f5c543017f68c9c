// The level loop, the per-level pools and arena, the flag count, the level banner and the zooming titles.
#include "farsel/level_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "farsel/collisions.h"
#include "farsel/config_file.h"
#include "farsel/fatal_exit.h"
#include "farsel/game_state.h"
#include "farsel/keyboard.h"
#include "farsel/level_file.h"
#include "farsel/level_setup.h"
#include "farsel/load_values.h"
#include "farsel/objects.h"
#include "farsel/overlay.h"
#include "farsel/sound_effects.h"
#include "farsel/startup.h"
#include "orvane/orvane.h"

namespace farsel {

int status_level_value = 4;
std::array<int, 4> status_level_counters{};
int status_damage_display = 0;
int level_won = 0;
FARSEL_LOAD_VALUES(status_level_value, status_level_counters, status_damage_display, level_won);

namespace {

constexpr int kScanSpace = 57, kScanAlt = 56, kScanS = 31;
constexpr int kDemoWaves = 778, kCampaignWaves = 10000;
constexpr int kLabelledFlags = 0x08, kGreyFlags = 0x80;
constexpr int kHiddenPickups = 0x02;

constexpr std::array<uint8_t, 16> kFlagSlotColours = {160, 64, 80, 96, 144, 176, 82, 82,
                                                      200, 82, 132, 200, 132, 82, 200, 132};
constexpr std::array<const char*, 6> kFlagLabels = {"A", "B", "C", "D", "E", "F"};

float radians(float d) { return d * float(std::numbers::pi) / 180.0f; }

// One frame of a zooming title: the text turned by 8 degrees a step and lifted by the cosine of that. The
// settled title (step -1) stands upright at the centre.
void title_frame(const char* title, int step, float size, const char* below) {
  // The settled frame (step -1) takes no turn and no lift, so the last frame of each title is
  // drawn upright at the 320, 200 centre; the hint line, when given, sits fixed below at size 64.
  const float a = step < 0 ? 0.0f : degrees(8.0f * float(step));
  const int lift = step < 0 ? 0 : int(std::cos(radians(a)) * size);
  OvBeginCameraUpdate(BottomCamera);
  clear_arena_view();
  draw_big_text(title, 320, 200 - lift, a, 47, int(size));
  if (below) draw_big_text(below, 320, 240, 0.0f, 28, 64);
  OvEndCameraUpdate(BottomCamera);
  show_view(BottomCamera, 0, 0, 640, 318);
}

void clear_view() {
  OvBeginCameraUpdate(BottomCamera);
  clear_arena_view();
  OvEndCameraUpdate(BottomCamera);
  show_view(BottomCamera, 0, 0, 640, 318);
}

// A coordinate of a random free position, truncated toward zero to a whole unit.
void free_whole_position(ObjectRecord& o) {
  float x = 0.0f, y = 0.0f;
  random_free_position(&x, &y);
  o.x = std::trunc(x);
  o.y = std::trunc(y);
  update_footprint(o);
}

}  // namespace

void count_flags() {
  // Net games show flags only with the labelled-flags bit, and then 16 for type 11 or 6 otherwise;
  // the campaign gives levels 0 and 1 three flags, 2 and 3 four, 4 and 5 five, and every later
  // level six.
  if (net_game_type != 0)
    flag_count = !(game_flags & kLabelledFlags) ? 0 : net_game_type == 11 ? 16 : 6;
  else
    flag_count = level < 6 ? 3 + level / 2 : 6;
}

void setup_level_objects() {
  object_count = 0;
  count_flags();
  reset_objects();
  // Every slot of flag_indices gets a flag object, however small flag_count is; grey colouring
  // takes precedence over labelling when both bits are set.
  for (size_t f = 0; f < flag_indices.size(); ++f) {
    const int i = add_object(&templates[kFlag], 0, 0, 0, 0, 80);
    flag_indices[f] = i;
    ObjectRecord& o = objects[size_t(i)];
    o.turn = -2.0f;
    o.kind = 12;
    if (game_flags & kGreyFlags) {
      o.label = nullptr;
      o.colour = o.base_colour = 176;
    } else if (game_flags & kLabelledFlags) {
      // Flags past the sixth carry no label.
      o.label = f < kFlagLabels.size() ? kFlagLabels[f] : nullptr;
      o.colour = o.base_colour = kFlagSlotColours[f];
    } else {
      o.label = nullptr;
      // Without either bit the flag keeps the colour its template gave it, copied into
      // base_colour.
      o.base_colour = o.colour;
    }
  }
  for (int& p : pickup_indices) p = add_object(&templates[kFuel], 0, 0, 0, 0, 32);
  for (size_t j = 0; j < shot_indices.size(); ++j) {
    shot_indices[j] = add_object(&templates[kShot], 0, 0, 0, 0, 32);
    ObjectRecord& o = objects[size_t(shot_indices[j])];
    o.active = 0;
    o.kind = 9;
    // Each shot object is bound to the projectile slot of the same position, which lets
    // clear_projectiles reach the object through the slot.
    projectiles[j] = {};
    projectiles[j].object = &o;
  }
  // Demo waves come from 778, net games from 10000, and the campaign from 10000 offset by
  // campaign_number.
  const int wave = demo_mode ? kDemoWaves : net_game_type != 0 ? kCampaignWaves : kCampaignWaves + campaign_number;
  setup_level(wave, level, level_text.data(), demo_mode ? 0 : net_game_type);
  // Nothing could be played without the player's tank (a level file without its entry, or without the
  // shapes to make it).
  if (!local_participant || !local_participant->object) {
    char message[64];
    std::snprintf(message, sizeof message, "setup_level(): Level %d has no player tank.\n", level + 1);
    fatal_exit(message);
  }
  // The world may have placed fewer flags than the level asks for: only those count.
  flags_left = flag_count;
  for (int i : pickup_indices) {
    ObjectRecord& o = objects[size_t(i)];
    free_whole_position(o);
    // The hidden-pickups bit of game_flags2 places the pickups but leaves them inactive.
    o.active = (game_flags2 & kHiddenPickups) ? 0 : 1;
    choose_pickup(o);
  }
  // Setting -1 marks both warp slots empty, so every level except the first campaign level has no
  // warp markers.
  warp_indices.fill(-1);
  if (level == 0 && net_game_type == 0 && !demo_mode) {
    static constexpr std::array<const char*, 2> kWarpLabels = {"Level 5", "Level 10"};
    for (size_t w = 0; w < warp_indices.size(); ++w) {
      const int i = add_object(&templates[kFuel], 0, 0, 0, 0, 32);
      warp_indices[w] = i;
      ObjectRecord& o = objects[size_t(i)];
      free_whole_position(o);
      o.kind = 252;
      o.label = kWarpLabels[w];
      o.colour = o.base_colour = 96;
      o.active = 1;
      o.turn = 8.0f;
      o.pulse = 2.0f;
      o.moved = 1;
      apply_object_colour(o);
    }
  }
}

void level_banner() {
  play_sound(0);
  char title[32];
  if (net_game_type == 0) {
    std::snprintf(title, sizeof title, "LEVEL %d", level + 1);
  } else {
    std::snprintf(title, sizeof title, "Begin");
    play_sound(2);
  }
  elapsed_ticks();
  pump_keyboard();
  key_pressed(-1);
  const int start = tick_clock;
  // The loop ends 27 ticks after the cue sound, which first plays at t 5 or later. If ticks arrive
  // in steps and t first reaches 7, end becomes 34 instead of the initial 32.
  int end = 32;
  bool cue = false;
  for (int t = 0; t <= end; t = tick_clock - start) {
    if (!cue && t >= 5) {
      play_sound_now(15);
      cue = true;
      end = t + 27;
    }
    // The size grows 8 per tick, reaching 256 at t 32, which is the size the settled frame uses.
    title_frame(title, t, float(8 * t), level_text.data());
    elapsed_ticks();
    pump_keyboard();
    // Only campaign banners can be skipped, with Space or with Alt and S held together.
    if (net_game_type == 0 && key_pressed(kScanSpace)) break;
    if (net_game_type == 0 && key_held(kScanAlt) && key_held(kScanS)) break;
  }
  title_frame(title, -1, 256.0f, level_text.data());
  clear_view();
  // banner_sound_row is left by setup_level for the current level.
  play_sound_now(banner_sound_row);
}

void big_text(const char* text, float step) {
  elapsed_ticks();
  // Each frame advances b by at least 1, so the zoom ends after at most 33 frames even when no
  // tick has passed; b also jumps ahead when several ticks pass at once.
  for (int b = 0; b < 33; b += std::max(elapsed_ticks(), 1)) title_frame(text, b, float(b) * step, nullptr);
  title_frame(text, -1, 32.0f * step, nullptr);
  wait_ticks(15);
  clear_view();
}

void game_over() { big_text("Game Over", 8.0f); }

void clear_projectiles() {
  // Slots never bound to an object only have their life cleared.
  for (ProjectileSlot& p : projectiles) {
    p.life = 0;
    if (p.object) {
      p.object->active = 0;
      p.object->dying = 0;
    }
  }
}

void high_score_hook(int, int) {}

void level_loop() {
  map_half_width = 320;
  map_half_height = 175;
  release_object_clumps();
  loadup_bitmaps();
  load_matrix("basic.mat");
  read_config();
  load_matrix("central.mat");
  tick_clock = 0;
  build_objects();
  // The splash stays up for about three seconds from here.
  while (tick_clock < 54) elapsed_ticks();
  play_sound_now(58);
  tick_clock = 0;
  game_flags = game_flags2 = 0;
  draw_status_strip();
  while (key_waiting()) get_key();
  init_status_values();
  reset_objects();
  level = 0;
  weapon_mask = 1;
  heavy_weapon = 0;
  mark_wave_hints(kCampaignWaves + campaign_number, 0);
  local_slot = 0;
  net_game_type = 0;
  net_active = 0;
  game_flags = 0;
  view_mode = 0;
  award_score = score;
  message_until = weapon_text_until = -1;
  level_won = 0;

  bool continued = false;
  for (;;) {
    // The demonstration cycles its levels: a level begun a fifth time in a row starts the cycle again.
    if (demo_mode) {
      // Tracing a repeated level 1: demo_repeats goes 0, 1, 2, 3 over its first four starts, and
      // on the fifth start 3 > 2 sends play back to level 0 with a fresh setup. Level 0 itself is
      // exempt.
      if (level > 3) level = demo_last_level = demo_repeats = 0;
      if (level == demo_last_level) {
        if (demo_repeats++ > 2 && level != 0) {
          level = 0;
          continued = false;
        }
      } else {
        demo_repeats = 0;
      }
      demo_last_level = level;
    }
    // Levels 0 to 15 give 4, levels 16 to 31 give 3, and so on.
    status_level_value = 4 - level / 16;
    // A replay (previous result above 0) keeps the level's objects and counters. A win sets up the
    // level that play_level already raised.
    if (!continued) {
      status_level_counters.fill(0);
      score_at_level_start = score;
      setup_level_objects();
    }
    draw_status_strip();
    log_message("Calling play_level().\n");
    const int r = play_level();
    log_message("Returned from play_level().\n");
    continued = r > 0;
    // A replay skips setup, so shots still flying from the previous try are freed here.
    if (r > 0) clear_projectiles();
    if (r == 0) level_won = 1;
    status_damage_display = 0;
    if (r < 0) break;
    // The demonstration ends after its fourth level.
    if (demo_mode && level > 3) break;
  }
  if (!demo_mode) game_over();
  update_status();
  // The hook runs only outside the demo, once some round was won, and with a nonzero score.
  if (!demo_mode && level_won && score != 0) high_score_hook(score, level);
}

}  // namespace farsel
