// Test and fuzz support for the fighters' move readers: a small fighter, the root with parts 1 to n in a
// chain with keyframe pools and a crest tagged 28 beside them without one.
#pragma once

#include <span>

#include "dravik/animation.h"
#include "orvane/clump_ops.h"
#include "orvane/geometry.h"
#include "orvane/orvane.h"

namespace dravik::testing {

// Fills `pools` (part n gets pools[n - 1]) and returns the root.
inline OvClump* SmallFighter(std::span<KeyframePoolPtr> pools) {
  OvClump* root = OvCreateClump(0, 0);
  OvClump* parent = root;
  for (size_t i = 0; i < pools.size(); ++i) {
    OvClump* part = OvCreateClump(0, 0);
    OvSetClumpTag(part, int32_t(i + 1));
    OvAddChildToClump(parent, part);
    parent = part;
    pools[i] = NewKeyframePool();
  }
  OvClump* crest = OvCreateClump(0, 0);
  OvSetClumpTag(crest, 28);
  OvAddChildToClump(root, crest);
  BindKeyframePools(root, pools);
  return root;
}

}  // namespace dravik::testing
