// The demonstration watched: the game in demo mode for a span of virtual time, its object table checked
// every tick, and what the demonstration did counted. The probe and the long tests run it; the game never
// enters demo mode by itself.
#pragma once

#include <string>

namespace farsel {

struct DemoTally {
  int ticks = 0;
  int shots = 0;   // by every tank
  int kills = 0;   // computer tanks destroyed
  int flags = 0;   // flags taken
  int levels = 0;  // the highest level reached (1 = the first)
  int most_objects = 0;
  std::string fault;  // the first failed check, empty while all hold
};
extern DemoTally demo_tally;

// Empty when the object table holds at most 179 records and every active one is finite and inside the
// arena (with one shell step of slack past its edge, where shots stop); else what is wrong.
std::string object_table_fault();
// The whole program in demo mode: for `seconds` of virtual time the demonstration plays (its level loop
// starts again when it ends sooner), then a key leaves it. Every tick the table is checked and the tally
// kept. Returns 0, or 3 after printing the first failed check.
int run_demo(int seconds);

}  // namespace farsel
