// The enemy squadrons: a leader (slots 1, 6, 11, 16) flies straight and fires aimed shots at a close player;
// its four wingmen keep formation while the squad is far from the player, and near it choose between
// evading, wandering and attacking by a rule table indexed by the two aspect angles between wingman and
// player, weighed against the danger from the ground and from the nearest ship. Every manoeuvre goes
// through flight_step, whose limits and smoothing shape it.
#pragma once

#include <array>
#include <cstdint>

#include "zephrin/ships.h"

namespace zephrin {

// [player aspect][wingman aspect]: a danger threshold in the low byte, bit 8 set for attack.
using AiRule = int32_t;
inline constexpr AiRule kAttack = 0x100;
inline constexpr std::array<std::array<AiRule, 3>, 3> kAiRules = {{
    {0x103, 0x003, 0x005},
    {0x104, 0x102, 0x002},
    {0x105, 0x104, 0x103},
}};

// A wingman's danger this frame.
struct ThreatRecord {
  float altitude = 0;
  Ship* nearest = nullptr;  // none when the ground is the danger
  Vec4 offset{};            // the nearest ship in the wingman's frame
  Vec4 direction{};         // offset normalised
  float distance = 0;
  int danger = 0;
};

// Where a wingman and the player stand to each other and the rule that gives.
struct AspectRecord {
  Vec4 player_direction{};  // the player in the wingman's frame, normalised
  int wingman_aspect = 0;   // of the player seen from the wingman
  int player_aspect = 0;    // of the wingman seen from the player
  AiRule rule = 0;
  int threshold = 0;
};

// 0 within 60 degrees of the nose (d.z being the normalised direction's z), 1 up to 120, 2 beyond.
int aspect_of(float dz);

void squad_update();
void leader_update();
void steer_toward(Ship& ship, const Vec4& point, float speed, float minimum_speed, float stand_off);
void evade(const ThreatRecord& threat, Ship& ship);
int collision_threat(const Vec4& offset, float distance, float speed);
Ship& nearest_ship(const Ship& ship, int first, int count, float& distance);
float ship_distance_sq(const Ship& a, const Ship& b);

// Steps of squad_update on their own.
void build_threat(ThreatRecord& threat, Ship& ship, int first, int count);
void aim_angles(const Ship& a, const Ship& b, float& pitch, float& yaw);
Vec4& relative_position(const Ship& a, const Ship& b, Vec4& out);
void classify_aspect(AspectRecord& record, const Ship& ship);
void run_behaviour(const AspectRecord& record, const ThreatRecord& threat, Ship& ship);

}  // namespace zephrin
