// The demo fight's loop. Fighter B is player 1 and fighter A player 2, so the steps below take the players
// in the match's order: player 2 acts first, the combat sees player 1 first, player 2 is animated first
// and player 1 placed first.
#include "dravik/demo_fight.h"

#include "dravik/animation.h"
#include "dravik/combat.h"
#include "dravik/game_state.h"
#include "dravik/opponent.h"
#include "platform/dos/dos.h"

namespace dravik {

namespace {

void Place(const DemoFightRoutines& r, Fighter& self, const Fighter& other) {
  if (self.state == kStanding && r.face_opponent) r.face_opponent(self, other);
  if (r.place_fighter) r.place_fighter(self);
}

}  // namespace

int32_t PlayDemoFight(char first, char second, const DemoFightRoutines& routines) {
  Fighter &a = fight.a, &b = fight.b;
  b.letter = first;
  b.opponent_letter = second;
  a.letter = second;
  a.opponent_letter = first;

  auto hundredths = [&routines] { return routines.clock ? routines.clock() : long(dos::clock()); };
  auto key_waiting = [&routines] { return routines.key_waiting ? routines.key_waiting() : dos::kbhit(); };

  const long start = hundredths();
  if (game.sound_on && routines.play_voice) routines.play_voice("hajime.8");

  while (!fight.round_over && hundredths() <= start + kDemoFightTime && !key_waiting()) {
    const uint32_t mask_a = ChooseComputerAction(a, b);
    const uint32_t mask_b = ChooseComputerAction(b, a);
    if (mask_a) ApplyActions(mask_a, a, b);
    if (mask_b) ApplyActions(mask_b, b, a);
    ResolveCombat(b, a);
    AnimateFighter(a.model, a);
    AnimateFighter(b.model, b);
    Place(routines, b, a);
    Place(routines, a, b);
    if (routines.auto_camera) routines.auto_camera();
    if (routines.render_frame) routines.render_frame();
  }
  return kFightWithoutWinner;
}

}  // namespace dravik
