// Scenes: the scene record, membership of clumps and lights, counts and the for-all iterators.
#pragma once

#include <cstdint>

#include "orvane/orvane.h"

struct OvLight;
struct OvTreeNode;

// Bits of a scene's tree flags.
inline constexpr uint32_t OvTreeFullRebuild = 0x01;    // rebuild the whole tree at the next update
inline constexpr uint32_t OvTreeBuilding = 0x02;       // the tree is being built from scratch
inline constexpr uint32_t OvTreeGroupsPresent = 0x04;  // some leaves form depth-buffered groups

struct OvScene {
  uint32_t treeFlags;
  OvTreeNode* root;
  OvTreeNode* emptyLeaves;  // linked through their contents links
  // Between updates the leaves waiting to be inserted; during a render or pick the draw list.
  OvTreeNode** pending;
  int32_t pendingCapacity;
  OvLight* offLights;
  OvLight* onLights;
  int32_t lightCounter;  // advanced whenever the on list changes; clumps relight when it differs
  int32_t pendingCount;
  int32_t leafCount;
  intptr_t userData;
};

// What a scene pick found: kind 0 nothing, 1 a clump; the rest is valid only for kind 1.
struct OvPickResult {
  int32_t kind;
  OvClump* clump;
  OvPolygon* polygon;            // the split polygon when a piece of one was hit
  int32_t vertex;                // index of the polygon's vertex nearest to the pick point on the screen
  int32_t squaredDistance;       // pixels
  float worldX, worldY, worldZ;  // the point hit
};

// The clump callbacks, as the clump walks declare them.
using OvClumpFn = OvClump* (*)(OvClump* clump);
using OvClumpFnInt = OvClump* (*)(OvClump* clump, int32_t value);
using OvClumpFnUint = OvClump* (*)(OvClump* clump, uint32_t value);
using OvClumpFnReal = OvClump* (*)(OvClump* clump, double value);
using OvClumpFnPointer = OvClump* (*)(OvClump* clump, void* value);
using OvLightFn = OvLight* (*)(OvLight* light);
using OvLightFnInt = OvLight* (*)(OvLight* light, int32_t value);
using OvLightFnUint = OvLight* (*)(OvLight* light, uint32_t value);
using OvLightFnReal = OvLight* (*)(OvLight* light, double value);
using OvLightFnPointer = OvLight* (*)(OvLight* light, void* value);

OvScene* OvCreateScene();
int32_t OvDestroyScene(OvScene* scene);
OvScene* OvGetGlobalScene();
int32_t OvOpenSceneModule();
void OvCloseSceneModule();

OvScene* OvAddClumpToScene(OvScene* scene, OvClump* clump);
OvClump* OvRemoveClumpFromScene(OvClump* clump);
OvScene* OvGetClumpScene(OvClump* clump);
int32_t OvGetSceneNumClumps(OvScene* scene);

OvScene* OvAddLightToScene(OvScene* scene, OvLight* light);
OvLight* OvRemoveLightFromScene(OvLight* light);
OvScene* OvGetLightScene(OvLight* light);
OvScene* OvMarkSceneLightsChanged(OvScene* scene);
void OvMoveLightToStateList(OvLight* light);
void OvDetachLightFromScene(OvLight* light);
int32_t OvGetSceneNumLights(OvScene* scene);

OvScene* OvForAllClumpsInScene(OvScene* scene, OvClumpFn fn);
OvScene* OvForAllClumpsInSceneInt(OvScene* scene, OvClumpFnInt fn, int32_t value);
OvScene* OvForAllClumpsInSceneUint(OvScene* scene, OvClumpFnUint fn, uint32_t value);
OvScene* OvForAllClumpsInSceneReal(OvScene* scene, OvClumpFnReal fn, double value);
OvScene* OvForAllClumpsInScenePointer(OvScene* scene, OvClumpFnPointer fn, void* value);
OvScene* OvForAllLightsInScene(OvScene* scene, OvLightFn fn);
OvScene* OvForAllLightsInSceneInt(OvScene* scene, OvLightFnInt fn, int32_t value);
OvScene* OvForAllLightsInSceneUint(OvScene* scene, OvLightFnUint fn, uint32_t value);
OvScene* OvForAllLightsInSceneReal(OvScene* scene, OvLightFnReal fn, double value);
OvScene* OvForAllLightsInScenePointer(OvScene* scene, OvLightFnPointer fn, void* value);

intptr_t OvGetSceneData(OvScene* scene);
OvScene* OvSetSceneData(OvScene* scene, intptr_t value);
