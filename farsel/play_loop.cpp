// The play loop: a level frame by frame with one game update per tick, the controls, the cameras, awards,
// repairs, death, level completion and the end-of-level tally.
#include "farsel/play_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "farsel/autopilot.h"
#include "farsel/collisions.h"
#include "farsel/config_file.h"
#include "farsel/game_state.h"
#include "farsel/keyboard.h"
#include "farsel/level_loop.h"
#include "farsel/level_setup.h"
#include "farsel/load_values.h"
#include "farsel/objects.h"
#include "farsel/overlay.h"
#include "farsel/participants.h"
#include "farsel/session.h"
#include "farsel/sound_effects.h"
#include "farsel/startup.h"
#include "farsel/weapons.h"
#include "orvane/orvane.h"

namespace farsel {

float eye_x = 0.0f, eye_y = 0.0f, eye_z = 0.0f, eye_heading = 0.0f, move_speed = 0.0f, vertical_speed = 0.0f;
CameraPoint frame_camera{};
int par_value = 0;
int flags_taken = 0;
int message_sender = -1;
const std::array<const char*, 9> weapon_names = {
    "",        "Piercing Shells", "Triple Shot", "Homing Missile", "Fast Missile",
    "Spinner", "Mines",           "Bombs",       "Climbing Shells",
};

namespace {

// Scan codes.
constexpr int kEsc = 1, kKey1 = 2, kKey8 = 9, kMinus = 12, kEquals = 13, kBackspace = 14, kTab = 15, kP = 25;
constexpr int kCtrl = 29, kS = 31, kGrave = 41, kLeftShift = 42, kRightShift = 54, kKeypadStar = 55, kAlt = 56;
constexpr int kSpace = 57, kF10 = 68, kHome = 71, kUp = 72, kPgUp = 73, kKeypadMinus = 74, kLeft = 75;
constexpr int kKeypad5 = 76, kRight = 77, kKeypadPlus = 78, kEnd = 79, kDown = 80, kPgDn = 81, kIns = 82;

constexpr int kCampaignWaves = 10000;
constexpr int kWeaponTextTicks = 54;
constexpr int kMessageTicks = 54;
// In a session a destroyed tank comes back at this value of `dying`.
constexpr int kSessionRespawn = 1500;
constexpr float kEyeAboveTank = 5.0f;
constexpr float kArenaEdge = 1024.0f;

// Session game types whose flag bytes hold these bits: the players start at their team's points
// (game_flags2), and points are scored by the second while not "it" or while "it" (game_flags).
constexpr uint8_t kTeamStarts = 0x80;
constexpr uint8_t kScoreWhenNotIt = 0x02, kScoreWhenIt = 0x04;
// Updates between two timed points.
constexpr int kTimedScoreTicks = 18;
// The two teams (even stations red, odd stations blue) start round their own corners of the arena: the
// n-th player of a team at the team's n-th point.
constexpr std::array<std::array<std::array<float, 2>, kStations / 2>, 2> kTeamStartPoints = {{
    {{{896, 896}, {896, 640}, {640, 896}, {896, 384}, {384, 896}, {640, 640}}},
    {{{-896, -896}, {-896, -640}, {-640, -896}, {-896, -384}, {-384, -896}, {-640, -640}}},
}};

int turn_run = 0;
// Ticks toward the demonstration's next change of view.
int demo_view_ticks = 0;
// Whether this station was the lowest active one of the session at the last frame.
int lowest_station = 0;
// The "it" station whose burning tank has already been replaced, -1 for none.
int burning_it = -1;
FARSEL_LOAD_VALUES(eye_x, eye_y, eye_z, eye_heading, move_speed, vertical_speed, frame_camera, par_value,
                   flags_taken, message_sender, turn_run, demo_view_ticks, lowest_station, burning_it);

float radians(float d) { return d * float(std::numbers::pi) / 180.0f; }

bool one_player() { return net_game_type == 0; }

// The station the session knows this player by: its participant slot.
bool in_session() { return net_active != 0 && local_slot >= 0 && local_slot < kStations; }

// The station marked "it" in the session table, -1 for none.
int it_station() {
  const SessionState& s = session();
  for (int i = 0; i < kStations; ++i)
    if (s.entries[size_t(i)].state != 0 && s.entries[size_t(i)].more[0] == 1) return i;
  return -1;
}

// Station `st` becomes "it" as another station's record tells (row 51 when it is this one).
void mark_it(int st) {
  SessionState& s = session();
  for (SessionEntry& e : s.entries) e.more[0] = 0;
  s.entries[size_t(st)].more[0] = 1;
  if (st == s.own_station) play_sound(51);
}

// What the next state record tells the others this player did: a shot of the kind, or a taunt.
void note_event(int code) {
  if (!in_session()) return;
  PlayerState& own = session().players[size_t(local_slot)];
  own.event = uint8_t((own.event & kEventDying) | (code & kEventCodes));
}

// A heading that faces the centre from a corner of the arena (both coordinates beyond 896).
float facing_centre(float x, float y, float heading) {
  if (std::fabs(x) > 896.0f && std::fabs(y) > 896.0f)
    return degrees(std::atan2(-y, -x) * 180.0f / float(std::numbers::pi));
  return heading;
}

void log_leaving() { log_message("Leaving play_level().\n"); }

// Heavy weapon n fires when ammo pays its cost and, in the one-player game, once the levels have made it
// available; in a session the game type offers the weapons.
bool fire_heavy_weapon(int n, float x, float y, float heading) {
  if (n < 1 || n > 8 || (one_player() && !(weapon_mask & (1 << n)))) return false;
  const int kind = weapon_kinds[size_t(n)];
  const int cost = projectile_cost(kind);
  if (ammo < cost) return false;
  ammo -= cost;
  fire_player_weapon(x, y, heading, kind);
  note_event(kEventShot + kind);
  play_sound(weapon_sounds[size_t(n)]);
  return true;
}

// The main gun's shell, or in game type 10 the selected heavy weapon's kind, on the main gun's terms.
void fire_main_gun(float x, float y, float heading) {
  const int kind =
      net_game_type == 10 && heavy_weapon >= 1 && heavy_weapon <= 8 ? weapon_kinds[size_t(heavy_weapon)] : 0;
  const int cost = projectile_cost(kind);
  if (ammo < cost) {
    play_sound(6);
    return;
  }
  ammo -= cost;
  fire_player_weapon(x, y, heading, kind);
  note_event(kEventShot + kind);
  play_sound(ammo < 6 ? 10 : 1);
}

// Event code m (a taunt message, who is "it") to the other players: it goes out at once in the own state
// record, after any code still waiting there.
void send_event_now(int m) {
  if (!in_session()) return;
  if (session().players[size_t(local_slot)].event & kEventCodes) send_own_state();
  note_event(m);
  send_own_state();
}

// The own record: where the tank is, its heading, and whether it burns.
void fill_own_state(const ObjectRecord& tank) {
  if (!in_session()) return;
  fill_player_state(local_slot, tank.x, tank.y, tank.z, tank.heading);
  PlayerState& own = session().players[size_t(local_slot)];
  own.event = uint8_t((own.event & kEventCodes) | (dying != 0 ? kEventDying : 0));
}

// The other players' tanks where their last records put them, and what they did since the last frame:
// their shots fly from their tanks here, a destroyed tank bursts, a taunt shows who sent it.
void follow_other_players() {
  SessionState& s = session();
  for (int st = 0; st < kStations && st < participant_count; ++st) {
    if (st == local_slot || !s.has_record[size_t(st)]) continue;
    ParticipantRecord& p = participants[size_t(st)];
    if (!p.object) continue;
    ObjectRecord& o = *p.object;
    const PlayerState& record = s.players[size_t(st)];
    read_player_state(record, &o.x, &o.y, &o.z, &o.heading);
    o.active = 1;
    if (record.event & kEventDying) {
      if (o.dying == 0) burst_debris(p, st);
      o.dying = std::max(o.dying, 1);
    } else {
      o.dying = 0;
    }
    place_object(o);
    update_footprint(o);
    const int code = s.pending_events[size_t(st)];
    s.pending_events[size_t(st)] = 0;
    if (code >= kEventIt && code < kEventIt + kStations) {
      mark_it(code - kEventIt);
    } else if (code >= kFirstTaunt && code <= kLastTaunt) {
      message_sender = st;
      message_until = tick_clock + kMessageTicks;
      play_sound(code);
    } else if (code >= kEventShot) {
      fire_tank_weapon(p, code - kEventShot, st);
    }
  }
}

void hyperspace(float* x, float* y, float* z, float* heading, float* vertical) {
  if (jump_energy < random_below(25)) {
    damage = damage_limit + 1;
    return;
  }
  random_free_position(x, y);
  *heading = facing_centre(*x, *y, float(random_below(255)));
  *z = 80.0f;
  *vertical = 0.0f;
  jump_energy = 0;
  play_sound(60);
}

void restart_chase() {
  chase_write = chase_read = 0;
  for (int i = 0; i < 4; ++i) chase_push(eye_x, eye_y, 30.0f, eye_heading, 120.0f);
}

// The pickups that are active now.
int pickups_in_play() {
  int n = 0;
  for (int i : pickup_indices) n += i >= 0 && i < object_count && objects[size_t(i)].active;
  return n;
}

// The player's tank touched a flag: it is taken.
void take_flag(int f) {
  ObjectRecord& flag = objects[size_t(flag_indices[size_t(f)])];
  flag.active = 0;
  ++flags_taken;
  flags_left = std::max(flags_left - 1, 0);
  end_count = 0;
  play_sound(flags_left == 1 ? 23 : 17);
}

void take_pickup(int p) {
  ObjectRecord& o = objects[size_t(pickup_indices[size_t(p)])];
  damage = 0;
  ammo = ammo_max;
  play_sound(30);
  float x = 0.0f, y = 0.0f;
  random_position_away(&x, &y);
  o.x = x;
  o.y = y;
  choose_pickup(o);
  update_footprint(o);
}

// A level-warp marker "Level n": the level is won as level n - 1, the hints of the levels skipped marked.
void take_warp(int w) {
  const int n = w == 0 ? 5 : 10;
  for (int i : warp_indices)
    if (i >= 0) objects[size_t(i)].active = 0;
  mark_wave_hints(kCampaignWaves + campaign_number, n - 1);
  level = n - 2;
  flags_left = 0;
  play_sound(34);
}

// Collisions of the moved tank; (px, py) is where it stood before the move.
void collide(ObjectRecord& tank, float px, float py) {
  const float a = tank.x - px, b = tank.y - py;
  bool blocked = false;
  if (!local_participant->protected_) {
    const int p = participant_touching(tank);
    if (p >= 0 && participants[size_t(p)].object) {
      blocked = true;
      if (!collect_value(*participants[size_t(p)].object)) bump_sound(move_speed, 7);
    }
  }
  const int w = world_object_touching(tank);
  if (w >= 0) {
    ObjectRecord& o = objects[size_t(w)];
    if (!sunk || o.kind == 36 || o.kind == 37) {
      if (touch_special(tank, o, w, a, b) == 0) {
        blocked = true;
        bump_sound(move_speed, 7);
      }
    }
  }
  if (blocked) {
    tank.x = px;
    tank.y = py;
  }
  if (const int f = flag_touching(tank); f >= 0) take_flag(f);
  if (const int p = pickup_touching(tank); p >= 0) take_pickup(p);
  if (const int m = warp_touching(tank); m >= 0) take_warp(m);
  if (std::fabs(tank.x) > kArenaEdge || std::fabs(tank.y) > kArenaEdge) {
    tank.x = std::clamp(tank.x, -kArenaEdge, kArenaEdge);
    tank.y = std::clamp(tank.y, -kArenaEdge, kArenaEdge);
    bump_sound(move_speed, 18);
  }
  eye_x = tank.x;
  eye_y = tank.y;
  eye_heading = tank.heading;
  update_footprint(tank);
}

void vertical_motion(ObjectRecord& tank) {
  if (bump_cooldown > 0) --bump_cooldown;
  if (bump_cooldown < 0) bump_cooldown = 0;
  eye_z += vertical_speed;
  if (eye_z < base_height) {
    eye_z = base_height;
    if (vertical_speed < -15.0f) bump_sound(move_speed, 22);
    vertical_speed = 0.0f;
    local_participant->protected_ = 0;
  } else {
    vertical_speed -= 1.0f;
  }
  tank.z = eye_z - kEyeAboveTank;
}

void hover() {
  if (hover_time > 0) {
    if (turret_angle > -7.0f) turret_angle -= 1.0f;
    const float moving = (move_speed != 0.0f || demo_mode) ? 1.0f : 0.0f;
    const float lift = std::max(moving - (45.0f - eye_z) * 0.0625f, 0.0f);
    vertical_speed += lift + float(dos::rand()) / 32767.0f * 0.375f;
    vertical_speed -= vertical_speed * 0.0625f;
    --hover_time;
  } else if (turret_angle < 35.0f) {
    turret_angle += 1.0f;
  }
}

void place_camera(const ObjectRecord& tank) {
  const float down = float(dying) / 16.0f;
  switch (view_mode) {
    case 0: {
      float pan = eye_heading;
      const bool left = key_held(kLeftShift) != 0, right = key_held(kRightShift) != 0;
      if (left && right)
        pan += 180.0f;
      else if (left)
        pan += 90.0f;
      else if (right)
        pan -= 90.0f;
      frame_camera = {tank.x, tank.y, tank.z + 4.0f, degrees(pan), 90.0f + down};
      break;
    }
    case 1: {
      chase_push(tank.x, tank.y, 40.0f, eye_heading, view_distance[1]);
      float x = 0.0f, y = 0.0f, z = 0.0f, h = 0.0f;
      chase_pop(&x, &y, &z, &h);
      frame_camera = {x, y, z, h, 90.0f + down};
      break;
    }
    case 2:
      frame_camera = {tank.x, tank.y, tank.z + view_distance[2], eye_heading, 180.0f};
      break;
    default:
      frame_camera = {tank.x, tank.y, tank.z, eye_heading, 90.0f};
      break;
  }
}

void frame_texts() {
  if (demo_mode) {
    draw_big_text("Demo Mode", 320, 190, 0.0f, 42, 65);
    draw_big_text("Press A Key", 320, 205, 0.0f, 56, 50);
  }
  if (message_until > tick_clock) {
    draw_big_text("Message From", 320, 160, 0.0f, 10, 80);
    if (message_sender >= 0 && message_sender < kStations) {
      const SessionEntry& e = session().entries[size_t(message_sender)];
      char name[sizeof e.name];
      std::memcpy(name, e.name, sizeof name);
      name[sizeof name - 1] = 0;
      const ObjectRecord* o = participants[size_t(message_sender)].object;
      draw_big_text(name, 320, 190, 0.0f, (o ? o->base_colour : 0) + 12, 80);
    }
  }
  if (weapon_text_until > tick_clock) {
    char text[48];
    if (heavy_weapon >= 1 && heavy_weapon <= 8)
      std::snprintf(text, sizeof text, "%s Online", weapon_names[size_t(heavy_weapon)]);
    else
      std::snprintf(text, sizeof text, "Heavy Weapons Offline");
    draw_big_text(text, 320, 60, 0.0f, 26, 80);
  }
}

void draw_frame(ObjectRecord& tank) {
  if (view_mode == 3) {
    draw_overhead_map();
  } else {
    const int c = bump_cooldown;
    const int jx = (c - random_below(2 * c)) * 4;
    const int jy = (c - random_below(2 * c)) * 4;
    reset_map_offsets();
    render_view(frame_camera.x, frame_camera.y, frame_camera.z, frame_camera.pan, frame_camera.tilt, 0.0f);
    OvBeginCameraUpdate(BottomCamera);
    if (view_mode != 2) draw_sight_and_radar(tank.heading, jx, jy);
    frame_texts();
    OvEndCameraUpdate(BottomCamera);
  }
  if (view_mode == 3) {
    OvBeginCameraUpdate(BottomCamera);
    frame_texts();
    OvEndCameraUpdate(BottomCamera);
  }
  show_view(BottomCamera, 0, 0, 640, 318);
  update_status();
}

// The start position, dropping in from height 200: in a session of a team game type the team's point for
// this player with a random heading; otherwise a random free point drawn `local_slot` + 1 times, with a
// random heading (facing the centre from a corner).
void start_position(ObjectRecord& tank) {
  if (!one_player() && (game_flags2 & kTeamStarts) && local_slot >= 0 && local_slot < kStations) {
    const auto& point = kTeamStartPoints[size_t(local_slot % 2)][size_t(local_slot / 2)];
    eye_x = point[0];
    eye_y = point[1];
    eye_heading = float(random_below(359));
  } else {
    for (int i = 0; i <= local_slot; ++i) random_free_position(&eye_x, &eye_y);
    eye_heading = facing_centre(eye_x, eye_y, float(random_below(359)));
  }
  eye_z = 200.0f;
  tank.x = eye_x;
  tank.y = eye_y;
  tank.z = eye_z - kEyeAboveTank;
  tank.heading = eye_heading;
  tank.active = 1;
  tank.dying = 0;
  update_footprint(tank);
}

// The start of a level in a session: the start state goes out, and the others are waited for.
void await_players(const ObjectRecord& tank) {
  fill_own_state(tank);
  send_own_state();
  OvBeginCameraUpdate(BottomCamera);
  clear_arena_view();
  draw_big_text("Waiting for setup", 320, 200, 0.0f, 47, 100);
  draw_big_text("from network", 320, 230, 0.0f, 47, 100);
  OvEndCameraUpdate(BottomCamera);
  show_view(BottomCamera, 0, 0, 640, 318);
  wait_for_players(kStartPolls);
}

// In a session a destroyed tank comes back where the start puts it, with its lives as they were.
void respawn_in_session(ObjectRecord& tank) {
  dying = 0;
  damage = 0;
  vertical_speed = 0.0f;
  local_participant->protected_ = 1;
  start_position(tank);
  place_object(tank);
  fill_own_state(tank);
  send_own_state();
}

// A tick count crossing a multiple of `period` between two readings.
bool crossed(int before, int after, int period) { return after / period > before / period; }

// One update of the timed-scoring game types. The lowest active station chooses who is "it" (when nobody
// is, or when the one who is begins to burn) once nobody waits to join, and tells the others at once;
// every 18 updates a player scores a point while not "it" or while "it", as the game type says.
void timed_scoring() {
  if (!(game_flags & (kScoreWhenNotIt | kScoreWhenIt))) return;
  const int it = it_station();
  const ObjectRecord* it_tank = it >= 0 && it < participant_count ? participants[size_t(it)].object : nullptr;
  const bool it_burns = it == local_slot ? dying != 0 : it_tank && it_tank->dying != 0;
  // A burning "it" is replaced once, when its tank begins to burn.
  bool choose = it < 0;
  if (it >= 0 && it_burns) {
    choose = burning_it != it;
    burning_it = it;
  } else {
    burning_it = -1;
  }
  if (lowest_station && choose && timed_scoring_clear()) {
    const int chosen = pick_session_member();
    if (chosen >= 0) send_event_now(kEventIt + chosen);
  }
  if (paused || dying || level_ticks % kTimedScoreTicks != 0) return;
  const bool is_it = it_station() == local_slot;
  if ((game_flags & kScoreWhenNotIt && !is_it) || (game_flags & kScoreWhenIt && is_it)) {
    ++score;
    ++session_scores[size_t(local_slot)];
  }
}

}  // namespace

void check_award(bool now) {
  const int step = award_score < 10000 ? 5000 : award_score < 60000 ? 10000 : 20000;
  if (score / step > award_score / step && lives < 9) {
    ++lives;
    if (now)
      play_sound_now(42);
    else
      play_sound(42);
  }
  award_score = score;
}

void tally_hook(int, int, int, int) {}

void bump_sound(float speed, int row) {
  if (bump_cooldown > 0 || speed > 0.0f) return;
  play_sound(row);
  bump_cooldown = 2;
}

int turn_step() {
  ++turn_run;
  return turn_run > 2 ? 2 : 1;
}

void reset_turn_step() { turn_run = 0; }

int select_weapon(int n, int current, float x, float y, float heading) {
  weapon_text_until = tick_clock + kWeaponTextTicks;
  const bool available = n >= 1 && n <= 8 && (weapon_mask & (1 << n));
  if (!fire_heavy_weapon(n, x, y, heading)) play_sound(34);
  return available ? n : current;
}

void chase_push(float x, float y, float height, float heading, float distance) {
  const float h = radians(heading);
  chase_ring[size_t(chase_write)] = {x - std::cos(h) * distance, y - std::sin(h) * distance, height, heading};
  chase_write = (chase_write + 1) % int(chase_ring.size());
}

void chase_pop(float* x, float* y, float* z, float* heading) {
  const ChasePoint& p = chase_ring[size_t(chase_read)];
  *x = p.x;
  *y = p.y;
  *z = p.z;
  *heading = p.heading;
  chase_read = (chase_read + 1) % int(chase_ring.size());
}

void read_controls(float* x, float* y, float* z, float* heading, float* speed, float* vertical, int* fired) {
  *fired = 0;
  int forward = 0, turn = 0;
  if (key_held(kHome)) {
    forward = 1;
    turn = 1;
  } else if (key_held(kPgUp)) {
    forward = 1;
    turn = -1;
  } else if (key_held(kEnd)) {
    forward = -1;
    turn = 1;
  } else if (key_held(kPgDn)) {
    forward = -1;
    turn = -1;
  } else {
    if (key_held(kUp)) forward = 1;
    if (key_held(kDown)) forward = -1;
    if (key_held(kLeft)) turn = 1;
    if (key_held(kRight)) turn = -1;
  }
  const ObjectRecord* tank = local_tank();
  const float pace = hover_time > 0 ? 1.25f * tank_speed : tank_speed;
  if (tank && tank->spin != 0.0f) {
    // The spin turns the tank (its orientation step adds it) and holds it in place.
    *speed = 0.0f;
  } else {
    if (turn != 0)
      *heading = degrees(*heading + float(turn * 2 * turn_step()));
    else
      reset_turn_step();
    *speed = float(forward) * pace;
  }
  if (key_held(kKeypad5) && !sunk && *z <= base_height && jump_energy > 5) {
    jump_energy = int(float(jump_energy) - 6.25f);
    *vertical = 12.0f;
  }
  if (key_pressed(kCtrl) && (one_player() || net_game_type == 6)) {
    if (net_game_type == 6) {
      heavy_weapon = heavy_weapon == 2 ? 5 : heavy_weapon == 5 ? 6 : 2;
    } else {
      heavy_weapon = heavy_weapon % 8 + 1;
    }
    play_sound(34);
    weapon_text_until = tick_clock + kWeaponTextTicks;
  }
  const bool gun = key_held(kSpace) || key_held(kIns);
  const bool heavy = key_held(kAlt) != 0;
  if (gun || heavy) {
    // One reload countdown paces both triggers.
    if (--fire_ticks < 0) {
      fire_ticks = game_values[0];
      if (heavy && fire_heavy_weapon(heavy_weapon, *x, *y, *heading)) *fired = 1;
      if (gun) {
        fire_main_gun(*x, *y, *heading);
        *fired = 1;
      }
    }
  } else {
    fire_ticks = 0;
  }
  for (int scan = kKey1; scan <= kKey8; ++scan) {
    if (!key_pressed(scan)) continue;
    if (one_player())
      heavy_weapon = select_weapon(scan - kKey1 + 1, heavy_weapon, *x, *y, *heading);
    else
      send_event_now(std::min(kFirstTaunt + scan - kKey1, kLastTaunt));
  }
  if ((key_pressed(kGrave) || key_pressed(kBackspace)) && one_player()) hyperspace(x, y, z, heading, vertical);
  if (key_pressed(kF10)) chain_keyboard ^= 1;
}

void play_update() {
  ObjectRecord& tank = *local_participant->object;
  if (in_session()) {
    answer_join_requests();
    timed_scoring();
  }
  if (sunk) {
    base_height = std::max(base_height - 1.0f, -15.0f);
    hover_time = 0;
  } else {
    base_height = std::min(base_height + 1.0f, 5.0f);
  }
  if (!paused) {
    ++level_ticks;
    if (level_ticks % 18 == 0) time_bonus = std::max(time_bonus - 4, 0);
    if (in_session() && level_ticks % 4 == 0) {
      fill_own_state(tank);
      send_own_state();
    }
  }
  if (view_mode == 1 || view_mode == 2) {
    const int v = view_mode;
    if (key_held(kEquals) || key_held(kKeypadPlus)) view_distance[size_t(v)] -= 10.0f;
    if (key_held(kMinus) || key_held(kKeypadMinus)) view_distance[size_t(v)] += 10.0f;
    view_distance[size_t(v)] = v == 1 ? std::clamp(view_distance[1], 60.0f, 400.0f)
                                      : std::clamp(view_distance[2], 100.0f, 930.0f);
  }
  int fired = 0;
  if (demo_mode) {
    if (!dying) {
      // The driver moves the tank over the ground and hands back no vertical speed; gravity and jumps go
      // on as for a player, or the tank would never come down from its drop-in height.
      const float falling = vertical_speed;
      autopilot(&eye_x, &eye_y, &eye_z, &eye_heading, &move_speed, &vertical_speed);
      vertical_speed = falling;
    }
  } else if (paused) {
    move_speed = 0.0f;
  } else {
    read_controls(&eye_x, &eye_y, &eye_z, &eye_heading, &move_speed, &vertical_speed, &fired);
  }
  if (dying) move_speed = 0.0f;

  const float px = tank.x, py = tank.y;
  tank.active = 1;
  const float h = radians(eye_heading);
  tank.x = eye_x + std::cos(h) * move_speed;
  tank.y = eye_y + std::sin(h) * move_speed;
  tank.z = eye_z - kEyeAboveTank;
  tank.heading = degrees(eye_heading);
  place_object(tank);
  collide(tank, px, py);
  vertical_motion(tank);
  hover();
  if (!paused) update_objects();
  place_camera(tank);
}

int play_level() {
  log_message("Entered play_level().\n");
  level_ticks = end_count = paused = 0;
  damage = 0;
  damage_limit = 50;
  ammo = ammo_max = 30;
  tank_speed = 56.0f / 5.0f;
  dying = 0;
  turret_angle = 35.0f;
  hover_time = sunk = 0;
  base_height = 5.0f;
  view_distance[1] = 120.0f;
  view_distance[2] = 750.0f;
  bump_cooldown = 0;
  if (net_game_type != 6 && net_game_type != 10) heavy_weapon = 0;
  fire_ticks = 0;
  move_speed = vertical_speed = 0.0f;
  reset_turn_step();
  reset_pad_state();
  local_participant->protected_ = 1;
  ObjectRecord& tank = *local_participant->object;

  start_position(tank);
  if (one_player()) {
    respawn_all();
    reset_modes();
  }
  level_banner();
  if (!one_player() && in_session()) await_players(tank);
  const int sum = flag_count + participant_count + pickups_in_play();
  time_bonus = 40 * sum + 120;
  par_value = 10 * sum + 30;
  OvBeginCameraUpdate(BottomCamera);
  clear_arena_view();
  OvEndCameraUpdate(BottomCamera);
  reset_key_queue();
  weapon_text_until = tick_clock + kWeaponTextTicks;
  if (view_mode == 1) restart_chase();
  place_camera(tank);
  demo_view_ticks = 0;

  for (;;) {
    frame_ticks = 0;
    while (frame_ticks == 0) frame_ticks = elapsed_ticks();
    frame_ticks_max = std::max(frame_ticks_max, frame_ticks);
    pump_keyboard();
    if (demo_mode) {
      if (key_pressed(-1)) {
        play_sound(16);
        return -1;
      }
      demo_view_ticks += frame_ticks;
      if (demo_view_ticks >= 127) {
        demo_view_ticks -= 127;
        view_mode = (view_mode + 1) % 3;
        if (view_mode == 1) {
          view_distance[1] = 120.0f;
          restart_chase();
        }
        if (view_mode == 2) view_distance[2] = 750.0f;
      }
    } else {
      if (key_pressed(kEsc)) {
        play_sound_now(16);
        log_leaving();
        return -1;
      }
      if (key_pressed(kS)) {
        if (sound_on) play_sound(0);
        sound_on = !sound_on;
      }
      if (key_pressed(kP) && one_player()) {
        paused = !paused;
        if (!paused) clear_key_states();
      }
      if (key_pressed(kTab) || key_pressed(kKeypadStar)) {
        view_mode = view_mode >= 2 ? 0 : view_mode + 1;
        if (view_mode == 1) restart_chase();
      }
    }
    const int before = level_ticks;
    for (int t = 0; t < frame_ticks; ++t) play_update();
    if (in_session()) {
      receive_pump();
      follow_other_players();
      lowest_station = is_lowest_station();
      send_setup();
    }
    follow_remote_pods();
    draw_frame(tank);
    check_award(false);

    if (one_player() && flags_left == 0) {
      local_participant->protected_ = 1;
      vertical_speed += 3.0f;
      end_count += frame_ticks;
      if (end_count > 18) {
        log_message("Calling end_level().\n");
        end_level();
        log_message("Returned from end_level().\n");
        level = level + 1 == 100 ? 0 : level + 1;
        log_leaving();
        return 0;
      }
    }
    if (!paused) {
      if (crossed(before, level_ticks, 540)) {
        damage = std::max(damage - 10, 0);
        play_sound(52);
      }
      if (crossed(before, level_ticks, 2160)) play_sound(14);
    }
    if (damage > damage_limit || dying != 0) {
      if (dying == 0) {
        burst_debris(*local_participant, local_slot);
        play_sound(13);
      }
      dying += 50 * frame_ticks;
      if (!one_player() && dying >= kSessionRespawn) respawn_in_session(tank);
      if (one_player() && dying >= 2500) {
        --lives;
        log_leaving();
        return lives > 0 ? 1 : -1;
      }
    }
  }
}

void end_level() {
  log_message("Entered end_level().\n");
  const int seconds = level_ticks / 18;
  elapsed_ticks();
  pump_keyboard();
  key_pressed(kSpace);
  play_sound_now(43);
  score += time_bonus;
  check_award(true);
  update_status();
  for (int step = 0; step < 16; ++step) {
    tally_hook(score, par_value, seconds, step);
    wait_ticks(1);
  }
  elapsed_ticks();
  for (int waited = 0; waited < 18;) {
    waited += elapsed_ticks();
    pump_keyboard();
    if (key_pressed(kSpace)) break;
  }
  time_bonus = 0;
  log_message("Leaving end_level().\n");
}

}  // namespace farsel
