// Library-wide state of the lights, the scenes and the tree traversal.
#pragma once

#include <cstdint>

#include "orvane/orvane.h"

struct OvLight;
struct OvTreeNode;

namespace orvane {

struct SceneState {
  // Specular highlights: entry i is (i / 256) ^ 16 in 16.16, built when the library opens.
  int32_t* SpecularPowerTable = nullptr;
  // The switched-on lights and the change counter the lighting kernels use.
  OvLight* currentLights = nullptr;
  int32_t currentCounter = 999999;

  // Traversal, valid during one render or pick: the eye's camera, the pick point, how many group
  // planes are traversed through their lower child and in all, and the head of the open group.
  struct Traversal {
    OvCamera* camera = nullptr;
    int32_t pickX = 0, pickY = 0;
    int32_t lowerSideCount = 0;
    int32_t groupPlaneDepth = 0;
    OvTreeNode* groupHead = nullptr;
  } traversal;
};

}  // namespace orvane
