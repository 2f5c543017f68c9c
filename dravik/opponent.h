// The computer players: the opponent that steers a fighter in the one-player match and in both seats of
// the self-running build's fights, and the practice partner that only defends and answers leaps. Each is
// asked once a frame for the action mask that takes the place of a player's keys. Every random choice is
// the run time's generator; the fight's rules say whether it is seeded from the clock before each choice.
#pragma once

#include <cstdint>

#include "dravik/fighter.h"

namespace dravik {

// What the computer players keep from one frame to the next.
struct OpponentState {
  int32_t strategy_choice = 0;  // fighter 'b': 0 steady, 1 all-round, 2 forward
  int32_t hold_counter = 0;     // frames until the next choice
  int32_t pending_forward = 0;  // a jump strike toward the other fighter was started: push it forward
  int32_t partner_answer = 0;   // the partner stepped aside from a leap and may strike back once
};

extern OpponentState opponent;

// Everything as the program starts.
void ResetOpponentState();

// A round's start: the strategy choice drawn from 0..choices-1 and its hold counter from 0..39, with the
// generator as it stands.
void DrawStrategyChoice(int32_t choices = 3);

// ---- The grid, seen by self S and other O ----

// The larger (smaller) of the whole cells between S's start and O's destination on x and on z, each gap
// taken 0.1 larger before it is cut.
int32_t CellGapMax(const Fighter& self, const Fighter& other);
int32_t CellGapMin(const Fighter& self, const Fighter& other);
// The same against the cell O stands on.
int32_t CellGapMaxToPosition(const Fighter& self, const Fighter& other);
int32_t CellGapMinToPosition(const Fighter& self, const Fighter& other);
// Whether (x, z), snapped to its cell, lies within 0.5 of (cell x, cell z) on both axes.
bool SameCell(double x, double z, double cell_x, double cell_z);

// ---- Random answers ----

// kActLeft for an odd draw, kActRight for an even one.
uint32_t RandomSideStep();
// A strike ahead one time in three, else one to the right or to the left.
uint32_t RandomStrike();

// ---- The opponent ----

// The three strategies for a standing S; `pending` is the pending-forward flag.
uint32_t StrategyS(Fighter& self, Fighter& other, int32_t& pending);
uint32_t StrategyA(Fighter& self, Fighter& other, int32_t& pending);
uint32_t StrategyH(Fighter& self, Fighter& other, int32_t& pending);

// The opponent's mask for S this frame (0: no action).
uint32_t ChooseComputerAction(Fighter& self, Fighter& other);

// The practice partner's mask for S this frame (0: no action).
uint32_t ChoosePartnerAction(Fighter& self, Fighter& other);

}  // namespace dravik
