// The level set-up from the level resources and the touch handlers of the special objects.
#include "farsel/level_setup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "farsel/collisions.h"
#include "farsel/fatal_exit.h"
#include "farsel/level_file.h"
#include "farsel/level_loop.h"
#include "farsel/load_values.h"
#include "farsel/objects.h"
#include "farsel/sound_effects.h"
#include "farsel/startup.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"

namespace farsel {

// Colour per spawn type, indexed by spawn_group with the type an object is spawned as; types from
// 47 up keep the colour spawn_object gave them.
const std::array<int, 47> kind_colours = {80, 80, 80, 80, 80,  32, 32, 16, 64, 32, 15, 15, 80, 48, 254, 80,
                                          16, 15, 64, 48, 176, 64, 64, 16, 64, 96, 48, 96, 176, 15, 15, 15,
                                          64, 32, 176, 80, 48, 48, 96, 80, 48, 48, 80, 16, 64, 64, 176};

// Goal text per game mode, copied to the banner by setup_level; entry 0 is empty, and setup_level
// only reads entries 1 to 20 because modes from 21 up fall back to 1.
const std::array<const char*, 23> goal_lines = {"",
                                                "Kill the other tanks",
                                                "Crash into the enemy base",
                                                "Get the flags",
                                                "Bump the bit into the goal",
                                                "Get the flags in order",
                                                "Kill the other tanks",
                                                "Crash into the other tanks",
                                                "Score points when not it",
                                                "Score points when it",
                                                "Get the flags, heavy weapons",
                                                "Get four flags in a row",
                                                "Bump the bit into enemy goal",
                                                "Kill the other tanks",
                                                "Kill the other tanks",
                                                "Crash into the enemy base",
                                                "Get the flags",
                                                "Get four flags in a row",
                                                "Kill the other players",
                                                "Score points when not it",
                                                "Score points when it",
                                                "Shoot but do not kill",
                                                "Kill the Red Team"};

// Reset to these defaults by apply_beastie_values and replaced by a kind-5 entry; elements 1 to 3
// also feed pickup_weights.
std::array<int, 4> game_values{5, 2, 1, 2};
// Damage added each third touch of a kind 16 or 23 object; a kind-23 beastie entry's retreat_flag
// replaces it, so a negative value heals.
int pad_amount = 10;
int banner_sound_row = 0;
// enemy_count counts participants other than types 6 and 247; enemy_delay_sum adds delay + 1 for
// every participant, the player included.
int enemy_count = 0, enemy_delay_sum = 0, first_enemy = -1, target_index = -1;
// Object index of each participant slot, filled in spawn order.
std::array<int, kParticipantCount> group_indices{};
// How many participants each flag has been given as a goal; cleared at each setup_level.
std::array<int, 16> flag_target_counts{};
// Touch state of teleporters and pads, cleared together by reset_pad_state.
int last_teleporter = -1, pad_held = 0, pad_counter = 0;
// Offsets and heading stored on the first touch of a kind-17 pad and replayed on later touches.
int held_a = 0, held_b = 0, held_heading = 0;

namespace {

// The game-type options this set-up tests.
constexpr uint8_t kBonusGroup = 0x02;       // game_flags: an up switch joins the enemies
// kBonusGroup and kTwoGoals share a bit value but test different flag words.
constexpr uint8_t kBallFamily = 0x04;       // game_flags: a sink switch joins them
constexpr uint8_t kBall = 0x40;             // game_flags: two balls and a drifting start
constexpr uint8_t kTwoGoals = 0x02;         // game_flags2: two goal objects
constexpr uint8_t kHeavyWeapons = 0x08;     // game_flags2: four tanks and a flag-goer group
// Resource ids; kSessionWaves and kBeastiesOfSessions share 777 but look up different lists.
constexpr int kTrainingWorld = 776;
constexpr int kSessionWaves = 777;
constexpr int kBeastiesOfSessions = 777;
constexpr int kHintStrings = 1007;

// The three training set-ups (levels 0, 1 and later): their enemy groups after the player's, the hint
// string shown, the hint marked and the banner's sound row (rows from 20000 on play nothing).
struct TrainingSetUp {
  // Types with minimum equal to maximum give a fixed count, so each training set-up spawns the
  // same participants every time.
  std::array<std::array<int, 4>, 3> groups;  // type (0: none), minimum, maximum, delay
  int hint_string, hint, banner_row;
};
// Picked by clamp(level, 0, 2), so every level from 2 up uses the third set-up.
constexpr std::array<TrainingSetUp, 3> kTraining = {{
    {{{{7, 3, 3, 2}, {23, 1, 1, 2}, {35, 1, 1, 1}}}, 18, 19, 20013},
    {{{{8, 1, 1, 2}, {21, 1, 1, 2}, {0, 0, 0, 0}}}, 14, 15, 20006},
    {{{{7, 2, 2, 3}, {27, 1, 1, 3}, {20, 2, 2, 1}}}, 15, 16, 20011},
}};

// The modulus that picks a multiplayer world, kept from level to level.
int world_modulus = 99;
FARSEL_LOAD_VALUES(game_values, pad_amount, banner_sound_row, enemy_count, enemy_delay_sum, first_enemy,
                   target_index, group_indices, flag_target_counts, last_teleporter, pad_held, pad_counter,
                   held_a, held_b, held_heading, world_modulus);

// Degrees to radians, used only for the push of a kind-39 object.
float radians(float d) { return d * float(std::numbers::pi) / 180.0f; }

// Map coordinate 0..1024 to world +1024..-1024.
float world_coordinate(float v) { return 2.0f * (512.0f - v); }

// Reads entry i as a T at entries + i * sizeof(T) with no bounds check, so callers keep i below
// the node's count.
template <class T>
T entry_of(const MatrixResource& r, int i) {
  return pc::peek<T>(r.entries + uint32_t(i) * uint32_t(sizeof(T)));
}

// A resource's node with the entries it claims, or none.
bool resource(const MatrixList& list, int id, MatrixResource* out) {
  // Returns false only when the id has no node; a node whose count is negative, or positive with
  // no entry address, still returns true, with count 0, so loops over it do nothing.
  const pc::Lin<MatrixResource> node = find_resource(list, id);
  if (!node) return false;
  *out = pc::peek<MatrixResource>(node.addr);
  if (out->count < 0 || (out->count > 0 && out->entries == 0)) out->count = 0;
  return true;
}

// The type table's default parameter (colour argument) of a type, 0 without a row.
int type_parameter(int type) {
  // Linear search of shps resource 1; the first row with a matching type wins.
  MatrixResource t;
  if (!resource(matrix.shps, 1, &t)) return 0;
  for (int i = 0; i < t.count; ++i) {
    const ShpsEntry e = entry_of<ShpsEntry>(t, i);
    if (e.type == type) return e.parameter;
  }
  return 0;
}

// The wave list a set-up needs: a missing or empty one ends the game, naming the level.
MatrixResource wave_list(int id, int level) {
  // The message names the level, not the resource id that was looked up.
  MatrixResource w{};
  if (!resource(matrix.waves, id, &w) || w.count < 1) {
    char message[64];
    dos::snprintf(message, sizeof message, "Could not find wave %d\n", level);
    fatal_exit(message);
  }
  return w;
}

// A hint marked: the weapons it names become available.
void mark_hint(int hint) { unlock_weapons(hint); }

// Copies at most 255 characters plus the terminator, so out needs room for 256 bytes.
void copy_text(char* out, const char* text) {
  const size_t n = std::min<size_t>(std::strlen(text), 255);
  std::memcpy(out, text, n);
  out[n] = '\0';
}

bool in_use(int i) { return i >= 0 && i < object_count; }

// The two objects of a goal pair: flag holders or balls, at opposite corners.
void place_goal_pair(bool balls) {
  // Corner (960, 960) gets colour 16 and (-960, -960) gets 48; a failed spawn is skipped, and only
  // the second object, when it spawns, extends last_world_object, so the pair joins the world
  // range touch_special searches.
  const float corner[2] = {960.0f, -960.0f};
  const uint8_t colour[2] = {16, 48};
  for (int k = 0; k < 2; ++k) {
    const int i = balls ? spawn_object(245, corner[k], corner[k], 0, 0, colour[k])
                        : add_object(&templates[kBase], corner[k], corner[k], 0, 0, colour[k]);
    if (i < 0) continue;
    ObjectRecord& o = objects[size_t(i)];
    o.active = 1;
    o.kind = balls ? 245 : 11;
    o.colour = o.base_colour = colour[k];
    if (balls) o.radius = 45.0f;
    if (k == 1) last_world_object = i;
  }
}

}  // namespace

// Training when mode is negative, a campaign wave from wave_id when mode is 0, otherwise a
// multiplayer game type from the session waves. out receives the hint or goal text. Returns 1 only
// when no multiplayer world can be placed.
int setup_level(int wave_id, int level, char* out, int mode) {
  // The player's record is the one this level's type-6 group spawns; a level without one has none.
  local_participant = nullptr;
  first_world_object = -1;
  target_index = -1;
  flag_target_counts.fill(0);
  out[0] = '\0';
  // Beastie values are applied before any group spawns so that the groups see this level's kind
  // values; the type-6 group goes first, making it participant 0.
  if (mode < 0) {
    place_world(kTrainingWorld + level % 3);
    enemy_count = 0;
    participant_count = 0;
    apply_beastie_values(kBeastiesOfSessions, 0);
    spawn_group(6, 1, 1, 0);
    enemy_delay_sum = 0;
    // Worked delay sum for level 0: player 1, three type-7 at 3 each give 9, one type-23 gives 3
    // and one type-35 gives 2, so enemy_delay_sum is 15 and enemy_count is 5.
    const TrainingSetUp& t = kTraining[size_t(std::clamp(level, 0, 2))];
    for (const auto& [type, minimum, maximum, delay] : t.groups)
      if (type != 0) spawn_group(type, minimum, maximum, delay);
    get_matrix_string(kHintStrings, t.hint_string, out);
    mark_hint(t.hint);
    banner_sound_row = t.banner_row;
    return 0;
  }

  // Any nonzero mode, training excluded, reads the session wave list and ignores wave_id.
  const MatrixResource waves = wave_list(mode != 0 ? kSessionWaves : wave_id, level);
  WaveEntry entry{};
  int bonus = 0;
  if (mode > 0) {
    // Keeps goal_lines within its first 21 entries.
    if (mode >= 21) mode = 1;
    // A modulus left at 0 by a failed level 0 would divide by zero: it starts again at 99.
    if (level == 0 || world_modulus < 1) world_modulus = 99;
    // A list shorter than the game types repeats.
    entry = entry_of<WaveEntry>(waves, (mode - 1) % waves.count);
    banner_sound_row = entry.values[6];
    // On the first failure with modulus 99, the modulus becomes the level and then shrinks. For
    // level 7: 7 % 7 adds 0, then 7 % 6 adds 1, 7 % 5 adds 2, and so on until a world places or
    // the modulus reaches 0. A reduced modulus carries over to later levels.
    if (place_world(entry.values[0] + level % world_modulus) != 0) {
      if (world_modulus == 99) {
        world_modulus = level;
        if (level < 1) return 1;
      }
      // Smaller and smaller moduli, down to 1 (a modulus of 0 would divide by zero).
      while (place_world(entry.values[0] + level % world_modulus) != 0)
        if (--world_modulus < 1) return 1;
    }
  } else {
    // Levels past the list wrap and count the laps as a bonus: with 10 entries, level 23 uses
    // entry 3 with bonus 2. The bonus raises kind strengths and suppresses the hint.
    entry = entry_of<WaveEntry>(waves, level % waves.count);
    bonus = level / waves.count;
    place_world(entry.values[0]);
  }
  // Hint strings are numbered from 0, so hint h shows string h - 1; a hint of 0 shows nothing.
  const int hint = entry.values[2];
  if (hint != 0 && bonus == 0) {
    mark_hint(hint);
    get_matrix_string(kHintStrings, hint - 1, out);
  } else {
    out[0] = '\0';
  }
  // Loads kind values and current_bval before the groups below are spawned and read them.
  apply_beastie_values(entry.values[3], bonus);
  if (mode > 0) {
    spawn_default_enemies();
    // The goal line replaces any hint text already in out.
    copy_text(out, goal_lines[size_t(mode)]);
  } else {
    spawn_enemy_list(entry.values[1]);
  }
  // For campaign levels this is the only place the banner row is set.
  banner_sound_row = entry.values[6];
  return 0;
}

// Returns 1 when the world id is missing, leaving first_world_object at -1 and last_world_object
// at -2, so touch_special's teleporter loops run over nothing.
int place_world(int id) {
  // Each level draws its random shapes anew.
  for (pc::Lin<MatrixResource> n = matrix.rshps.head; n; n = n->next)
    pc::poke<uint32_t>(n.addr + uint32_t(offsetof(RshpResource, unused)), 0);
  first_world_object = -1;
  last_world_object = -2;
  MatrixResource world{};
  if (!resource(matrix.worlds, id, &world)) {
    dos::printf("Could not find world %d\n", id);
    return 1;
  }
  int used = 0;
  // The first flag_count entries move the existing flags instead of spawning; a flag index out of
  // range is skipped but still uses its entry.
  for (int i = 0; i < world.count; ++i) {
    const WrldEntry e = entry_of<WrldEntry>(world, i);
    // Axes swap: x comes from e.b and y from e.a. Map 0 gives 1024, 512 gives 0 and 1024 gives
    // -1024.
    const float x = world_coordinate(e.b), y = world_coordinate(e.a);
    if (used < flag_count) {
      const int f = flag_indices[size_t(used++)];
      if (!in_use(f)) continue;
      ObjectRecord& flag = objects[size_t(f)];
      flag.x = x;
      flag.y = y;
      flag.active = 1;
      update_footprint(flag);
      continue;
    }
    const int index = spawn_object(e.type, x, y, 0, e.heading, type_parameter(e.type));
    if (index < 0) continue;
    if (first_world_object < 0) first_world_object = index;
    ObjectRecord& o = objects[size_t(index)];
    o.active = 1;
    o.kind = uint8_t(e.type);
    // Fixed turn rates for these types; types 36 and 10017 also sit 20 lower.
    if (e.type == 2 || e.type == 1000) o.turn = -2.0f;
    if (e.type == 36 || e.type == 10017) {
      o.turn = 3.0f;
      o.z -= 20.0f;
    }
    if (e.type == 37 || e.type == 10016) o.turn = -3.0f;
  }
  // Everything spawned from here on (a group's parts included) belongs to the world.
  if (first_world_object >= 0) last_world_object = object_count - 1;
  if (game_flags2 & kTwoGoals) place_goal_pair(false);
  if (game_flags & kBall) place_goal_pair(true);
  // With 4 flags and only 2 entries, flag_count drops to 2, so flags beyond the world's entries
  // are no longer counted.
  if (used < flag_count) flag_count = used;
  return 0;
}

// A missing list returns 1 before any counts are reset; otherwise the counts restart, the player
// group spawns as participant 0 and each entry spawns its own group.
int spawn_enemy_list(int id) {
  MatrixResource enem{};
  if (!resource(matrix.enems, id, &enem)) {
    dos::printf("Could not find enemy %d\n", id);
    return 1;
  }
  enemy_count = 0;
  participant_count = 0;
  spawn_group(6, 1, 1, 0);
  enemy_delay_sum = 0;
  for (int i = 0; i < enem.count; ++i) {
    const EnemEntry e = entry_of<EnemEntry>(enem, i);
    spawn_group(e.type, e.minimum, e.maximum, e.extra);
  }
  return 0;
}

// Heavy weapons reload the session beastie values without a bonus, then spawn the player, three
// more type-247 tanks and four type-7 tanks with delay 9999. Otherwise the player and seven
// type-247 tanks make eight participants.
void spawn_default_enemies() {
  participant_count = 0;
  if (game_flags2 & kHeavyWeapons) {
    apply_beastie_values(kBeastiesOfSessions, 0);
    spawn_group(6, 1, 1, 0);
    for (int i = 0; i < 3; ++i) spawn_group(247, 1, 1, 0);
    spawn_group(7, 4, 4, 9999);
  } else {
    spawn_group(6, 1, 1, 0);
    for (int i = 0; i < 7; ++i) spawn_group(247, 1, 1, 0);
  }
  if (game_flags & kBonusGroup) spawn_group(36, 1, 1, 9999);
  if (game_flags & (kBallFamily | kBall)) spawn_group(37, 1, 1, 9999);
}

// Defaults are restored first, so a missing resource leaves them in place and returns 1.
// current_bval is taken from find_resource before that check.
int apply_beastie_values(int id, int bonus) {
  game_values = {5, 2, 1, 2};
  pad_amount = 10;
  pickup_weights = {game_values[1], game_values[2], game_values[3]};
  current_bval = find_resource(matrix.bvals, id);
  MatrixResource bval{};
  if (!resource(matrix.bvals, id, &bval)) {
    dos::printf("Could not find beastie %d\n", id);
    return 1;
  }
  for (int i = 0; i < bval.count; ++i) {
    const BvalEntry e = entry_of<BvalEntry>(bval, i);
    // A kind out of range stops the loop, so its entry and any later ones are not applied.
    if (e.kind < 0 || e.kind >= kKindSlots) {
      dos::printf("Too many enemy types\n");
      break;
    }
    BvalEntry& slot = kind_values[size_t(e.kind)];
    slot = e;
    kind_value_set[size_t(e.kind)] = 1;
    if (e.kind == 23) pad_amount = e.retreat_flag;
    if (e.kind == 5) {
      // The file's C and D: the entry holds them times 7.
      game_values = {e.strength, e.retreat_flag, int(std::lround(e.look_range / 7.0f)),
                     int(std::lround(e.fire_range / 7.0f))};
      pickup_weights = {game_values[1], game_values[2], game_values[3]};
    }
    // The bonus goes only to kinds with nonzero strength, so strength-0 kinds stay 0.
    if (slot.strength != 0) slot.strength += bonus;
  }
  return 0;
}

int spawn_group(int type, int minimum, int maximum, int delay) {
  // A draw is made only when minimum is below maximum; otherwise, including when minimum exceeds
  // maximum, the count is maximum, and a count of 0 or less spawns nothing.
  const int count = minimum < maximum ? minimum + random_below(maximum - minimum + 1) : maximum;
  // Type-247 participants spawn as type-6 objects but keep kind 247 and look up their own beastie
  // entry.
  const int spawn_type = type == 247 ? 6 : type;
  for (int n = 0; n < count; ++n) {
    // The participant table has room for 16.
    if (participant_count >= kParticipantCount) break;
    ParticipantRecord& r = participants[size_t(participant_count)];
    // The record is cleared before the spawn, so a failed spawn leaves this slot empty and
    // uncounted.
    r = {};
    const int index = spawn_object(spawn_type, 0, 0, 0, 0, type_parameter(spawn_type));
    if (index < 0) break;
    group_indices[size_t(participant_count)] = index;
    // The first participant targets its own object; each later one targets the last world object.
    if (participant_count == 0) {
      first_enemy = index;
      target_index = index;
    } else {
      target_index = last_world_object;
    }
    ObjectRecord& o = objects[size_t(index)];
    r.object = &o;
    if (spawn_type >= 0 && spawn_type < int(kind_colours.size())) o.colour = uint8_t(kind_colours[size_t(spawn_type)]);
    o.kind = uint8_t(type);
    r.delay = delay;
    // Without an entry a participant gets strength 1 and no speed or turn.
    o.values = find_bval_entry(type);
    r.strength = o.values ? o.values->strength : 1;
    r.speed = o.values ? o.values->speed : 0.0f;
    r.turn = o.values ? o.values->turn_rate : 0.0f;
    r.heading = random_below(360);
    o.heading = float(r.heading);
    o.dx = o.dy = o.dz = 0.0f;
    update_footprint(o);
    // Type 6 becomes local_participant; types 6 and 247 move at three quarters of their entry's
    // speed; types 36 and 37 record their slot in ball_participant.
    switch (type) {
      case 6:
        local_participant = &r;
        r.speed *= 0.75f;
        break;
      case 247:
        r.speed *= 0.75f;
        break;
      case 7:
        r.turn = 0.0f;
        break;
      case 8:
        r.turn = 3.0f;
        break;
      case 21:
        o.z = r.height = -20.0f;
        break;
      case 36:
        random_drift_position(o);
        ball_participant = participant_count;
        break;
      case 37:
        ball_participant = participant_count;
        break;
      case 45:
        r.spare = random_below(7);
        break;
      default:
        break;
    }
    // The player's own tank and the other players' are no enemies.
    if (type != 6 && type != 247) ++enemy_count;
    enemy_delay_sum += delay + 1;
    o.active = 1;
    o.timer = 0;
    ++participant_count;
  }
  return 0;
}

// Walks the first count wave entries, wrapping around the list, and stops as soon as
// unlock_weapons returns nonzero. Entries with a hint of 0 are skipped.
void mark_wave_hints(int wave_id, int count) {
  MatrixResource waves{};
  if (!resource(matrix.waves, wave_id, &waves) || waves.count < 1) return;
  for (int i = 0; i < count; ++i) {
    const int hint = entry_of<WaveEntry>(waves, i % waves.count).values[2];
    if (hint != 0 && unlock_weapons(hint)) break;
  }
}

void reset_pad_state() {
  last_teleporter = -1;
  pad_held = 0;
  pad_counter = 0;
}

// Returns 0 for kinds this handles not at all, otherwise 1, 2 or 3 as each case below shows; a and
// b are the offsets the pads push back by.
int touch_special(ObjectRecord& tank, ObjectRecord& object, int index, float a, float b) {
  switch (object.kind) {
    case 19: {
      // Touching the teleporter just arrived at does nothing, so the tank is not sent straight
      // back.
      if (index == last_teleporter) return 3;
      int found = -1;
      // Searches forward to the end of the world range, then wraps from its start up to this
      // teleporter. Both scans stop at the first index not in use, and a lone teleporter returns
      // 3.
      for (int i = index + 1; i <= last_world_object && in_use(i) && found < 0; ++i)
        if (objects[size_t(i)].kind == 19) found = i;
      for (int i = first_world_object; i >= 0 && i < index && in_use(i) && found < 0; ++i)
        if (objects[size_t(i)].kind == 19) found = i;
      if (found < 0) return 3;
      const ObjectRecord& to = objects[size_t(found)];
      tank.x = to.x;
      tank.y = to.y;
      tank.heading = degrees(to.heading - 90.0f);
      last_teleporter = found;
      play_sound(8);
      return 1;
    }
    case 39: {
      // Pushes the tank 18 units against heading + 90 and releases any held pad.
      const float t = radians(degrees(object.heading + 90.0f));
      tank.x -= std::cos(t) * 18.0f;
      tank.y -= std::sin(t) * 18.0f;
      pad_held = 0;
      return 2;
    }
    // The first touch stores rounded offsets and the heading and returns 1. While held, each touch
    // restores that heading and moves by the same offsets. Touches of kinds 39, 18, 24, 16 or 23,
    // or reset_pad_state, release the hold.
    case 17:
      if (!pad_held) {
        pad_held = 1;
        held_a = int(std::lround(a));
        held_b = int(std::lround(b));
        held_heading = int(std::lround(tank.heading));
        play_sound(36);
        return 1;
      }
      tank.heading = float(held_heading);
      tank.x -= float(held_a);
      tank.y -= float(held_b);
      return 2;
    // Pushes back by a quarter of the offsets. The counter makes the sound play on the first touch
    // and then on every ninth.
    case 18:
    case 24:
      tank.x -= a * 0.25f;
      tank.y -= b * 0.25f;
      pad_held = 0;
      if (--pad_counter < 0) {
        pad_counter = 8;
        play_sound(35);
      }
      return 2;
    // Acts on the first touch and then every third. Damage is clamped at 0 only after the sound
    // choice, so a healing pad can pick the sound from a negative value.
    case 16:
    case 23:
      pad_held = 0;
      if (--pad_counter < 0) {
        pad_counter = 2;
        play_sound(29);
        damage += pad_amount;
        play_sound(damage < damage_limit - 20 ? 29 : 9);
        if (damage < 0) damage = 0;
        last_attacker = local_slot;
      }
      return 1;
    // Kinds 37 and 36 set and clear sunk, sounding only when the state changes.
    case 37:
      if (!sunk) play_sound(41);
      sunk = 1;
      return 3;
    case 36:
      if (sunk) play_sound(12);
      sunk = 0;
      return 3;
    default:
      return 0;
  }
}

// Tanks (kinds 7, 8, 25 and 27) always return 0 and add a nonzero retreat_flag to damage silently.
// Kind 24 with a value of 0 returns 1 without effect. Every other kind adds its value, clamps
// damage at 0, plays a sound and returns 1.
int collect_value(ObjectRecord& object) {
  const BvalEntry* values = find_bval_entry(object.kind);
  const int b = values ? values->retreat_flag : 0;
  const int kind = object.kind;
  const bool tank = kind == 7 || kind == 8 || kind == 25 || kind == 27;
  if (tank && b == 0) return 0;
  if (kind == 24 && b == 0) return 1;
  damage = std::max(damage + b, 0);
  if (tank) return 0;
  play_sound(kind == 21 ? 25 : damage < damage_limit - 20 ? 3 : 9);
  return 1;
}

// Ball games start at the origin. Otherwise each axis lands in -1024..-513 or 512..1023, so v =
// 100 gives -924 and the object never starts within 512 of the centre on either axis.
void random_drift_position(ObjectRecord& object) {
  object.dx = object.dy = 0.0f;
  if (game_flags & kBall) {
    object.x = object.y = object.z = 0.0f;
    return;
  }
  const auto coordinate = [] {
    const int v = random_below(1024);
    return float(v < 512 ? v - 1024 : v);
  };
  object.x = coordinate();
  object.y = coordinate();
}

// Gives the first flag with fewer assignments than the most; when all are equal, the first flag.
// Counts {2, 2, 1} pick flag 2 and {1, 1, 1} pick flag 0. The goal sits 60 units from the flag
// towards the centre on each axis, or at the origin when there are no flags.
void assign_flag_target(ParticipantRecord& record) {
  const int n = std::clamp(flag_count, 0, int(flag_indices.size()));
  if (n == 0) {
    record.goal_x = record.goal_y = 0.0f;
    return;
  }
  const auto counts = std::span(flag_target_counts).first(size_t(n));
  const int most = *std::max_element(counts.begin(), counts.end());
  const bool even = std::all_of(counts.begin(), counts.end(), [most](int c) { return c == most; });
  const int threshold = even ? most + 1 : most;
  const size_t chosen = size_t(std::find_if(counts.begin(), counts.end(), [threshold](int c) { return c < threshold; }) -
                               counts.begin());
  ++counts[chosen];
  const ObjectRecord& flag = objects[size_t(flag_indices[chosen])];
  const auto inward = [](float v) { return v <= 0.0f ? v + 60.0f : v - 60.0f; };
  record.goal_x = inward(flag.x);
  record.goal_y = inward(flag.y);
}

}  // namespace farsel
