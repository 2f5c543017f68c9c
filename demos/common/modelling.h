// Small pieces the demonstrations build their own clumps with.
#pragma once

#include "orvane/orvane.h"

namespace demos {

// One clump built by `build` between the begin and end of a model and of a clump; null when the library
// cannot make it.
template <class Build>
OvClump* model_clump(Build&& build) {
  if (!OvModelBegin()) return nullptr;
  OvClump* clump = nullptr;
  if (OvClumpBegin()) {
    build();
    clump = OvClumpEnd(nullptr);
  }
  OvModelEnd();
  return clump;
}

// From a random number of the run time (0 to 32767): a component from -1 up to just below 1, and a shade
// of 1, 1/2, 1/3 or 1/4.
inline double random_component(int r) { return r / 16384.0 - 1.0; }
inline double random_shade(int r) { return 1.0 / (r % 4 + 1); }

}  // namespace demos
