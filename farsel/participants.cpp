// The participants' behaviour: see participants.h.
#include "farsel/participants.h"

#include <cmath>
#include <cstddef>

#include "farsel/collisions.h"
#include "farsel/startup.h"

namespace farsel {

namespace {

// The participant's object when it is active and not dying.
bool live(const ParticipantRecord& p) { return p.object && p.object->active && p.object->dying == 0; }

int used_participants() { return participant_count < kParticipantCount ? participant_count : kParticipantCount; }

}  // namespace

float turn_towards(ObjectRecord& object, float target, float step) {
  float turn = target - object.heading;
  while (turn > 180.0f) turn -= 360.0f;
  while (turn < -180.0f) turn += 360.0f;
  if (turn > step) turn = step;
  if (turn < -step) turn = -step;
  object.heading = degrees(object.heading + turn);
  return turn;
}

ParticipantRecord* nearest_tank(const ObjectRecord& object) {
  ParticipantRecord* best = nullptr;
  float best_distance = 0.0f;
  for (int i = 0; i < used_participants(); ++i) {
    ParticipantRecord& p = participants[size_t(i)];
    if (i == local_slot || !live(p)) continue;
    const float d = axis_distance(object, *p.object);
    if (d > 2000.0f) continue;
    if (!best || d < best_distance) {
      best = &p;
      best_distance = d;
    }
  }
  return best;
}

ParticipantRecord* nearest_player(const ObjectRecord& object) {
  ParticipantRecord* best = nullptr;
  float best_distance = 0.0f;
  for (int i = 0; i < used_participants() && i < 4; ++i) {
    ParticipantRecord& p = participants[size_t(i)];
    if (!p.object || !p.object->active) continue;
    const float d = axis_distance(object, *p.object);
    if (!best || d < best_distance) {
      best = &p;
      best_distance = d;
    }
  }
  return best ? best : local_participant;
}

int no_tank_near(const ParticipantRecord& participant) {
  if (!participant.object) return 1;
  for (int i = 0; i < used_participants(); ++i) {
    const ParticipantRecord& p = participants[size_t(i)];
    if (&p == &participant || !live(p)) continue;
    if (within_axis(*participant.object, *p.object, 500.0f)) return 0;
  }
  return 1;
}

}  // namespace farsel
