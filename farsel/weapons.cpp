// Weapons and projectiles: firing into the 45 slots, one flight update of every slot a tick, hits on tanks,
// world objects and other shots, splash damage, kills and score, and the heavy weapons the hints unlock.
#include "farsel/weapons.h"

#include <cmath>
#include <numbers>

#include "farsel/collisions.h"
#include "farsel/level_file.h"
#include "farsel/level_loop.h"
#include "farsel/load_values.h"
#include "farsel/objects.h"
#include "farsel/overlay.h"
#include "farsel/participants.h"
#include "farsel/sound_effects.h"
#include "farsel/startup.h"
#include "platform/dos/dos.h"

namespace farsel {

const std::array<int, 20> weapon_unlocks = {0, 0, 0, 16, 64, 0, 0, 0, 0, 0, 2, 8, 16, 64, 32, 4, 65535, 128, 256, 0};
const std::array<int, 9> weapon_kinds = {0, 1, 5, 9, 10, 11, 2, 17, 13};
const std::array<int, 9> weapon_sounds = {0, 24, 38, 28, 27, 21, 37, 40, 66};

int other_shot_count = 0, hits_scored = 0, hits_taken = 0;
int kills = 0;
int bonus_pool = 0;
int pod_mask = 0;
float pod_offset = 0.0f;
std::array<int, kParticipantCount> remembered_kinds{};
std::array<int, kParticipantCount> session_scores{};
FARSEL_LOAD_VALUES(other_shot_count, hits_scored, hits_taken, kills, bonus_pool, pod_mask, pod_offset,
                   remembered_kinds, session_scores);

namespace {

constexpr int kDebris = 127, kPod = 7;
constexpr int kPlayerTankKind = 6, kRemoteTankKind = 247;
constexpr uint8_t kShotKind = 9;
constexpr uint8_t kHeavyWeaponsOption = 0x08, kScoredHitsOption = 0x20;
constexpr float kArenaEdge = 1024.0f;
// How far the local player's five pods turn on each update while all of them fly.
constexpr float kPodStep = 2.0f;

// A kind's launch values; `sound` -1 plays nothing, `shape` 0 keeps the shot template.
struct Launch {
  int kind, speed, life;
  float vertical_speed, spin, turn;
  int colour, sound, shape;
};
constexpr std::array<Launch, 14> kLaunches = {{
    {0, 32, 18, 0, 23, 0, 32, 2, 0},
    {1, 32, 18, 0, 23, 0, 16, 24, 0},
    {2, 0, 270, 0, 0, 7, 16, -1, 0},
    {5, 32, 18, 0, 23, 0, 16, 24, 0},
    {7, 0, 30000, 0, 0, 0, 64, -1, 19},
    {9, 24, 25, 0, 23, 0, 176, -1, 0},
    {10, 16, 180, 0, 23, 0, 16, -1, 10001},
    {11, 16, 180, 0, 0, 8, 96, -1, 10087},
    {12, 32, 19, 4, 23, 0, 16, 24, 0},
    {13, 32, 19, 6, 0, 0, 16, -1, 0},
    {15, 2, 54, 9, 0, 4, 16, -1, 10083},
    {16, 2, 54, 9, 0, 4, 64, -1, 10083},
    {17, 6, 54, 3, 0, 4, 16, -1, 10081},
    {127, 2, 54, 10, 23, 0, 16, -1, 10102},  // the colour is the owner's
}};
// Every kind the table does not list: the gun shell's values in colour 16 with sound row 24.
constexpr Launch kOtherLaunch = {-1, 32, 18, 0, 23, 0, 16, 24, 0};

const Launch& launch_of(int kind) {
  for (const Launch& l : kLaunches)
    if (l.kind == kind) return l;
  return kOtherLaunch;
}

float radians(float d) { return d * float(std::numbers::pi) / 180.0f; }

bool is_player_tank(const ObjectRecord& o) { return o.kind == kPlayerTankKind || o.kind == kRemoteTankKind; }

void explode(ProjectileSlot& p, ObjectRecord& o) {
  o.dying = 10;
  o.pulse = 1.0f;
  p.life = 100;
}

int kill_value(const ObjectRecord& o) { return o.values ? o.values->kill_value : 0; }
int kill_bonus(const ObjectRecord& o) { return o.values ? o.values->kill_bonus : 0; }

// Computer tanks still in the fight: active, not dying, not a player's tank.
int live_enemies() {
  int n = 0;
  for (int i = 0; i < participant_count && i < kParticipantCount; ++i) {
    const ObjectRecord* o = participants[size_t(i)].object;
    if (i != local_slot && o && o->active && o->dying == 0 && !is_player_tank(*o)) ++n;
  }
  return n;
}

// A computer tank's strength has run out: its bonus into the pool (paid out with the last one), the
// burst of debris, and its kill value.
void destroy_tank(ParticipantRecord& target, int slot) {
  ObjectRecord& t = *target.object;
  ++kills;
  bonus_pool += kill_bonus(t);
  t.dying = 1;
  if (live_enemies() == 0) {
    play_sound(44);
    score += bonus_pool;
    bonus_pool = 0;
  } else {
    play_sound(5);
  }
  burst_debris(target, slot);
  score += kill_value(t);
}

// The pass-through kinds' blast: everything around the projectile by its largest axis distance.
void splash(const ProjectileSlot& p, const ObjectRecord& o) {
  for (int i = 0; i < participant_count && i < kParticipantCount; ++i) {
    ParticipantRecord& target = participants[size_t(i)];
    if (!target.object || i == p.owner_slot || target.protected_) continue;
    ObjectRecord& t = *target.object;
    if (!t.active || (t.dying != 0 && !is_player_tank(t))) continue;
    const float r = axis_distance(o, t);
    if (i == local_slot) {
      const int added = 10 * ((r < 64.0f) + (r < 128.0f) + (r < 196.0f));
      if (added == 0) continue;
      damage += added;
      last_attacker = p.owner_slot;
      play_sound(damage >= 30 ? 9 : 3);
    } else if (t.kind == 13) {
      if (r >= 196.0f) continue;
      score += 25;
      play_sound(4);
    } else if (t.kind != kRemoteTankKind) {
      const int lost = 5 * (r < 14.0f) + 2 * (r < 64.0f) + 2 * (r < 128.0f);
      if (lost == 0 || t.dying != 0) continue;
      target.strength -= lost;
      if (target.strength <= 0) destroy_tank(target, i);
    }
  }
}

// A live projectile against the participants; true when it hit one. Pass-through kinds only mark `passed`.
bool hit_participants(ProjectileSlot& p, ObjectRecord& o, bool& passed) {
  for (int i = 0; i < participant_count && i < kParticipantCount; ++i) {
    ParticipantRecord& target = participants[size_t(i)];
    if (!target.object || i == p.owner_slot || target.protected_ || !target.object->active) continue;
    ObjectRecord& t = *target.object;
    bool hit = boxes_overlap(o, t) != 0;
    if (!hit) {
      // Fast shots can step over a thin tank: once more from half a step back.
      const float x = o.x, y = o.y;
      o.x -= o.dx * 0.5f;
      o.y -= o.dy * 0.5f;
      hit = boxes_overlap(o, t) != 0;
      o.x = x;
      o.y = y;
    }
    if (!hit) continue;
    const int d = projectile_damage(p.kind);
    if (is_player_tank(t) && (game_flags2 & kScoredHitsOption) && p.owner_slot >= 0 && p.owner_slot < kParticipantCount)
      ++session_scores[size_t(p.owner_slot)];
    if (t.dying != 0 && target.strength < 0) return true;
    // A computer tank destroyed at strength 0 burns on: it is not destroyed (and counted) again.
    if (t.dying != 0 && target.strength == 0 && !is_player_tank(t)) return true;
    if (p.owner_slot == local_slot) ++hits_scored;
    if (i == local_slot) ++hits_taken;
    const bool pass = p.kind == 1 || p.kind == 17;
    if (pass) passed = true;
    if (p.kind == 11) {
      t.spin = 16.0f;
      t.spin_time = 180;
      o.active = 0;
    } else if (p.kind == 16 && i == local_slot) {
      hover_time = std::max(hover_time - 270, 0);
      o.active = 0;
    } else if (i == local_slot) {
      damage += 10 * d;
      last_attacker = p.owner_slot;
      play_sound(damage >= damage_limit - 20 ? 9 : 3);
      if (!pass) o.active = 0;
    } else if (t.kind == kRemoteTankKind) {
      score += 25;
      play_sound(4);
      t.dying = 1;
    } else {
      if (!pass) explode(p, o);
      target.strength -= d;
      if (target.strength > 0) {
        play_sound(4);
        target.flash = 18;
      } else {
        destroy_tank(target, i);
      }
    }
    return true;
  }
  return false;
}

// Heading in degrees from (x, y) toward (tx, ty).
float heading_to(float x, float y, float tx, float ty) {
  return degrees(std::atan2(ty - y, tx - x) * 180.0f / float(std::numbers::pi));
}

void fly_homing(ProjectileSlot& p, ObjectRecord& o) {
  const ParticipantRecord* target = p.owner_slot == local_slot ? nearest_tank(o) : local_participant;
  const ObjectRecord* t = target ? target->object : nullptr;
  float aim = 5.0f;
  if (t) {
    turn_towards(o, heading_to(o.x, o.y, t->x, t->y), p.kind == 9 ? 2.0f : 8.0f);
    const float h = radians(o.heading);
    o.dx = float(p.speed) * std::cos(h);
    o.dy = float(p.speed) * std::sin(h);
    aim = (t->box_min_z + t->box_max_z) * 0.5f + t->z;
  }
  if (o.z < aim) o.z = aim;
  if (world_object_on_path(o.x, o.y, o.heading, 60.0f, 16.0f) < 0) {
    if (o.z > aim) {
      o.dz = std::min(o.dz, 0.0f) - 2.0f;
    } else {
      o.z = aim;
      o.dz = 0.0f;
    }
  } else {
    o.dz = o.z < 50.0f ? 2.0f : 0.0f;
  }
}

void follow_owner(ProjectileSlot& p, ObjectRecord& o) {
  if (!p.owner || !p.owner->object) return;
  const ObjectRecord& owner = *p.owner->object;
  o.heading = owner.heading;
  const float a = radians(degrees(o.heading + p.orbit + pod_offset));
  o.x = owner.x - std::cos(a) * 60.0f;
  o.y = owner.y - std::sin(a) * 60.0f;
  o.z = owner.z;
}

// Flight by kind; true when the bomb reached the ground (it then bursts like a pass-through hit).
bool fly(ProjectileSlot& p, ObjectRecord& o) {
  switch (p.kind) {
    case 13:
      o.dz -= 0.023f;
      if (o.z + o.dz < 0.0f) {
        o.z = 0.0f;
        o.dz = 0.0f;
        set_object_shape(o, 10096);
        p.kind = 0;
        o.tilt_rate = 0.0f;
        o.turn = 8.0f;
      }
      break;
    case 17:
      o.dz -= 0.5f;
      if (o.z < 0.0f) {
        o.pulse = 1.0f;
        p.life = 10;
        o.dying += 4;
        return true;
      }
      break;
    case 15:
    case 16:
      o.dz -= 0.5f;
      if (o.dz < -0.012f) {
        o.pulse = 1.0f;
        p.life = 10;
        o.dying += 4;
      }
      break;
    case kDebris:
      o.dz -= o.dz * 0.25f + 0.5f;
      if (o.z < 0.0f && o.dz < 0.0f) o.dz = -o.dz;
      set_object_shape(o, 10102 + p.life % 3);
      break;
    case 9:
    case 10:
      fly_homing(p, o);
      break;
    default:
      break;
  }
  return false;
}

// A pod that touches another owner's live projectile sets it off.
void shield(const ProjectileSlot& pod, const ObjectRecord& o) {
  for (ProjectileSlot& q : projectiles) {
    if (&q == &pod || q.life < 1 || !q.object || q.owner_slot == pod.owner_slot) continue;
    ObjectRecord& s = *q.object;
    if (s.active && s.dying == 0 && boxes_overlap(o, s)) explode(q, s);
  }
}

// Bits of the local player's pods in flight.
int local_pods() {
  int mask = 0;
  for (const ProjectileSlot& p : projectiles)
    if (p.life > 0 && p.kind == kPod && p.owner_slot == local_slot && p.object && p.object->active)
      mask |= 1 << std::clamp(int(p.orbit / 90.0f), 0, 30);
  return mask;
}

void update_slot(ProjectileSlot& p) {
  ObjectRecord& o = *p.object;
  --p.life;
  if (p.life <= 0 || !o.active) {
    if (o.dying != 0) {
      o.active = 0;
      p.life = 0;
      return;
    }
    o.pulse = 1.0f;
    p.life = 10;
    o.dying += 4;
    if (p.kind == 2) play_sound(5);
  }
  bool burst = false;
  if (p.kind == kPod)
    follow_owner(p, o);
  else if (o.dying == 0)
    burst = fly(p, o);
  o.x += o.dx;
  o.y += o.dy;
  o.z += o.dz;
  o.moved = 1;
  if (std::fabs(o.x) > kArenaEdge || std::fabs(o.y) > kArenaEdge) {
    if (o.dying == 0) {
      o.dying = 10;
      o.pulse = 1.0f;
      p.life = 100;
    }
    o.dx = o.dy = o.dz = 0.0f;
  }
  place_object(o);
  o.timer = p.life;
  if (o.dying != 0) {
    o.dying += 3;
    o.pulse += 0.125f;
    if (o.dying >= 28) o.active = 0;
  }
  bool passed = false;
  if (o.active && o.dying == 0 && p.kind != kDebris) hit_participants(p, o, passed);
  if (passed || burst) {
    o.active = 0;
    splash(p, o);
  }
  if (!o.active) return;
  if (o.dying == 0 && world_object_touching(o) >= 0) {
    const int w = world_object_touching(o);
    explode(p, o);
    if (p.kind == 11) {
      objects[size_t(w)].spin = 16.0f;
      objects[size_t(w)].spin_time = 180;
    }
  }
  if (p.kind == kPod) shield(p, o);
}

}  // namespace

int projectile_cost(int kind) {
  int damage = 0, cost = 0;
  get_wval_pair(kind, &damage, &cost);
  return cost;
}

int projectile_damage(int kind) {
  int damage = 0, cost = 0;
  get_wval_pair(kind, &damage, &cost);
  return damage;
}

int fire_projectile(float x, float y, float z, float heading, int kind, int slot) {
  if (kind != kDebris) ++(slot == local_slot ? shot_count : other_shot_count);
  ProjectileSlot* free = nullptr;
  for (ProjectileSlot& p : projectiles)
    if (p.life == 0 && p.object) {
      free = &p;
      break;
    }
  if (!free) return -1;
  ProjectileSlot& p = *free;
  ObjectRecord& o = *p.object;
  change_object(o, &templates[kShot]);
  // A slot's record comes back from its last explosion or spin: start it afresh.
  o.dying = 0;
  o.pulse = 0.0f;
  o.spin = 0.0f;
  o.spin_time = 0;
  o.tilt = 0.0f;
  o.x = x;
  o.y = y;
  o.z = z;
  o.heading = degrees(heading);
  o.dz = 0.0f;
  o.turn = 0.0f;
  const float h = radians(o.heading), c = std::cos(h), s = std::sin(h);
  const bool valid_slot = slot >= 0 && slot < kParticipantCount;
  const Launch& l = launch_of(kind);
  p.speed = l.speed;
  p.life = l.life;
  p.owner = valid_slot ? &participants[size_t(slot)] : nullptr;
  p.owner_slot = slot;
  // A lobbed shell flies on as a gun shell.
  p.kind = kind == 12 ? 0 : kind;
  p.orbit = o.heading;
  o.active = 1;
  o.dz = l.vertical_speed;
  o.tilt_rate = l.spin;
  o.turn = l.turn;
  int colour = l.colour;
  if (kind == kDebris && p.owner && p.owner->object) colour = p.owner->object->colour;
  o.colour = o.base_colour = uint8_t(colour);
  o.kind = kShotKind;
  if (l.shape != 0) set_object_shape(o, l.shape);
  if (kind == kPod) {
    o.tilt = 90.0f;
    o.dx = o.dy = 0.0f;
    return int(&p - projectiles.data());
  }
  o.dx = float(p.speed) * c;
  o.dy = float(p.speed) * s;
  o.x += o.dx * 0.5f;
  o.y += o.dy * 0.5f;
  if (kind == 15 || kind == 16) {
    o.x += 12.0f * c;
    o.y += 12.0f * s;
  }
  update_footprint(o);
  return int(&p - projectiles.data());
}

void fire_player_weapon(float x, float y, float heading, int kind) {
  const ObjectRecord* tank = local_tank();
  const float z = tank ? tank->z : 0.0f;
  if (kind == 5) {
    for (float turn : {0.0f, -22.0f, 22.0f}) fire_projectile(x, y, z, heading + turn, kind, local_slot);
  } else {
    fire_projectile(x, y, kind == kPod ? z + 1.0f : z, heading, kind, local_slot);
  }
}

void fire_tank_weapon(ParticipantRecord& participant, int kind, int slot) {
  if (!participant.object) return;
  const ObjectRecord& o = *participant.object;
  const float z = o.kind == 20 ? o.z : o.z + 4.0f;
  if (net_active && (game_flags2 & kHeavyWeaponsOption) && slot > 3 && slot < kParticipantCount)
    remembered_kinds[size_t(slot)] = kind;
  if (kind < 0) {
    fire_projectile(o.x, o.y, z, float(-kind - 1) * 90.0f, kPod, slot);
    return;
  }
  if (kind == 5) {
    for (float turn : {0.0f, -22.0f, 22.0f}) fire_projectile(o.x, o.y, z, o.heading + turn, kind, slot);
  } else {
    fire_projectile(o.x, o.y, z, o.heading, kind, slot);
  }
  // The player's shots have their own sounds (the controls play them); other tanks' shots sound here.
  if (launch_of(kind).sound >= 0) play_sound(launch_of(kind).sound);
}

void burst_debris(ParticipantRecord& participant, int slot) {
  if (!participant.object) return;
  const ObjectRecord& o = *participant.object;
  for (int i = 0; i < 5; ++i) {
    const float h = float(72 * i + 30) - float(dos::rand()) / 32767.0f * 59.0f;
    fire_projectile(o.x, o.y, o.z, h, kDebris, slot);
  }
}

void update_projectiles() {
  pod_mask = local_pods();
  // While all five of the local player's pods fly, the ring of them turns on.
  pod_offset = (pod_mask & 0x1F) == 0x1F ? degrees(pod_offset + kPodStep) : 0.0f;
  for (ProjectileSlot& p : projectiles)
    if (p.life >= 1 && p.object) update_slot(p);
}

void follow_remote_pods() {
  if (!net_active) return;
  for (ProjectileSlot& p : projectiles) {
    if (p.life < 1 || p.kind != kPod || p.owner_slot == local_slot || !p.object) continue;
    follow_owner(p, *p.object);
    place_object(*p.object);
  }
}

int unlock_weapons(int hint) {
  if (hint < 0 || hint >= int(weapon_unlocks.size())) return 0;
  weapon_mask |= weapon_unlocks[size_t(hint)] | 1;
  return (weapon_mask & 0x1FF) == 0x1FF ? 1 : 0;
}

}  // namespace farsel
