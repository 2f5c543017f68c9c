// Hit detection and combat: once a frame, after both fighters' actions and before their animation, the pair
// of running moves acts on each other by reach tests on the cell grid.
#pragma once

#include "dravik/fighter.h"

namespace dravik {

// Reach tests, x the attacker and y the defender; "within w" is strictly inside (-w, w) on x and on z.
bool StartNearTarget(const Fighter& x, const Fighter& y, double w);     // x's start, y's destination
bool PositionNearTarget(const Fighter& x, const Fighter& y, double w);  // x's position, y's destination
bool TargetsNear(const Fighter& x, const Fighter& y, double w);         // both destinations
bool PositionsNear(const Fighter& x, const Fighter& y, double w);       // both positions
// x's destination + r x's facing within 0.2 of y's position, start or destination.
bool ReachesPosition(const Fighter& x, const Fighter& y, double r);
bool ReachesStart(const Fighter& x, const Fighter& y, double r);
bool ReachesTarget(const Fighter& x, const Fighter& y, double r);
// y lies less than 135 degrees from x's facing.
bool IsInFront(const Fighter& x, const Fighter& y);

// The responses.
void KnockBack(Fighter& victim, const Fighter& attacker);
void RecoilStep(Fighter& f);
void ResolveExchange(Fighter& a, Fighter& b, bool a_strikes, bool b_strikes);
void LandingAdjust(Fighter& f);

// The per-frame resolver. The rows of the pair table are tried in their order, each with the first
// argument as the attacker and then, when its states match that way too, the other way round; the first
// row whose conditions hold acts and ends the frame's combat. `second` is fighter B of the rows that tell
// the two records apart.
void ResolveCombat(Fighter& first, Fighter& second);

}  // namespace dravik
