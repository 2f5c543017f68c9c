// Scenes: the scene record and the global scene, membership of clumps and lights with the light
// lists and their change counter, counts and the for-all iterators.
#include "orvane/scene.h"

#include <cstring>

#include "orvane/library_state.h"
#include "orvane/light.h"
#include "orvane/scene_tree.h"

using orvane::geo;
using orvane::nullArgument;

namespace {

// Increments through uint32_t, so going past the largest int32_t value wraps to the smallest
// instead of overflowing a signed integer.
void advance(OvScene* scene) { scene->lightCounter = int32_t(uint32_t(scene->lightCounter) + 1); }

// Returns a reference to the list head, so callers can reassign it. Any state other than OvLightOn
// selects the off list, so callers check first that the state is on or off.
OvLight*& listOf(OvScene* scene, int32_t state) {
  return state == OvLightOn ? scene->onLights : scene->offLights;
}

// Prepends in constant time, so each list runs from the newest member to the oldest. The light
// must already be out of every other list, because its next link is overwritten.
void push(OvLight*& head, OvLight* l) {
  l->next = head;
  head = l;
}

// Snapshots the clumps into an array before any callback runs, so a callback can destroy or move
// the clump it gets without breaking the walk. Returns the scene, or null when collectAndCallEach
// reports false.
template <class Fn>
OvScene* forAllClumps(OvScene* scene, Fn call) {
  if (nullArgument(scene)) return nullptr;
  // Counts every pending entry, while collect keeps only leaf-kind ones. The count is therefore an
  // upper bound on n, not an exact size.
  int32_t count = OvCollectTreeClumps(nullptr, 0, scene->root) + scene->pendingCount;
  for (const OvTreeNode* e = scene->emptyLeaves; e; e = e->contents) ++count;
  // An empty scene returns at once and no callback runs.
  if (count == 0) return scene;
  // Order: clumps in the tree (upper before lower, then contents), then pending leaves, then the
  // empty-leaf list.
  auto collect = [scene](OvClump** items) {
    int32_t n = OvCollectTreeClumps(items, 0, scene->root);
    for (int32_t i = 0; i < scene->pendingCount; ++i)
      if (scene->pending[i]->kind == OvTreeLeaf) items[n++] = scene->pending[i]->clump;
    for (const OvTreeNode* e = scene->emptyLeaves; e; e = e->contents) items[n++] = e->clump;
    return n;
  };
  return orvane::collectAndCallEach<OvClump>(count, collect, call) ? scene : nullptr;
}

template <class Fn>
OvScene* forAllLights(OvScene* scene, Fn call) {
  if (nullArgument(scene)) return nullptr;
  // The array is sized from the current lengths of both lists, taken before any callback can
  // change them.
  const int32_t count = OvCountList(scene->offLights) + OvCountList(scene->onLights);
  if (count == 0) return scene;
  auto collect = [scene](OvLight** items) {
    int32_t n = 0;
    // Off lights come before on lights. Within each list, the newest added comes first.
    for (OvLight* l = scene->offLights; l; l = l->next) items[n++] = l;
    for (OvLight* l = scene->onLights; l; l = l->next) items[n++] = l;
    return n;
  };
  return orvane::collectAndCallEach<OvLight>(count, collect, call) ? scene : nullptr;
}

}  // namespace

// ---- Creation and the global scene -----------------------------------------------------------------------

OvScene* OvCreateScene() {
  // The record and a one-slot pending array are allocated together. If either allocation fails,
  // both are given up with OvErrNoMemory.
  auto* s = static_cast<OvScene*>(orvane::allocate(sizeof(OvScene)));
  auto** pending = s ? static_cast<OvTreeNode**>(orvane::allocate(sizeof(OvTreeNode*))) : nullptr;
  if (!pending) {
    orvane::release(s);
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  // Zeroing happens after the allocation checks and before pending is assigned, so only the
  // pending array, its capacity and the counter are non-zero.
  std::memset(static_cast<void*>(s), 0, sizeof(OvScene));
  s->pending = pending;
  s->pendingCapacity = 1;
  // A new scene starts at OvInitialLightCounter; the test expects 999999.
  s->lightCounter = OvInitialLightCounter;
  return s;
}

// Frees the scene together with the lights and clumps still in it. The global scene is refused
// with OvErrGlobalScene, so a global scene always exists while the module is open.
int32_t OvDestroyScene(OvScene* scene) {
  if (nullArgument(scene)) return 0;
  if (scene == geo().globalScene) {
    OvSetError(OvErrGlobalScene);
    return 0;
  }
  OvFreeSceneContents(scene);
  return 1;
}

OvScene* OvGetGlobalScene() { return geo().globalScene; }

// Closes first, so reopening frees the old global scene. The links are installed before the scene
// is created, so clumps can enter it from then on.
int32_t OvOpenSceneModule() {
  OvCloseSceneModule();
  orvane::installSceneLinks();
  geo().globalScene = OvCreateScene();
  return geo().globalScene ? 1 : 0;
}

// Frees the global scene with its clumps and lights. When no global scene exists, this does
// nothing.
void OvCloseSceneModule() {
  OvScene* global = geo().globalScene;
  if (!global) return;
  OvFreeSceneContents(global);
  geo().globalScene = nullptr;
}

// ---- Clumps
// -----------------------------------------------------------------------------------------------------

OvScene* OvAddClumpToScene(OvScene* scene, OvClump* clump) {
  if (nullArgument(scene) || nullArgument(clump)) return nullptr;
  // Only a top clump can change scene; its children follow it through the hierarchy.
  if (clump->parent) {
    OvSetError(OvErrClumpHasParent);
    return nullptr;
  }
  return OvAddHierarchyToScene(scene, clump);
}

OvClump* OvRemoveClumpFromScene(OvClump* clump) {
  if (nullArgument(clump)) return nullptr;
  // A clump already in the global scene has no scene to leave, so the call is refused.
  if (clump->scene == geo().globalScene) {
    OvSetError(OvErrGlobalScene);
    return nullptr;
  }
  if (clump->parent) {
    OvSetError(OvErrClumpHasParent);
    return nullptr;
  }
  // The children's leaves are removed depth first, then the clump's own. The add below re-enters
  // the whole hierarchy into the global scene.
  for (OvClump* c = clump->firstChild; c; c = c->nextSibling) OvRemoveHierarchyFromScene(c);
  OvRemoveClumpLeaf(clump);
  return OvAddClumpToScene(geo().globalScene, clump) ? clump : nullptr;
}

OvScene* OvGetClumpScene(OvClump* clump) { return nullArgument(clump) ? nullptr : clump->scene; }

int32_t OvGetSceneNumClumps(OvScene* scene) {
  if (nullArgument(scene)) return -1;
  // Leaves on the empty list are not counted here, although forAllClumps visits them.
  if (scene->leafCount == 0) return 0;
  int32_t n = OvCollectTreeClumps(nullptr, 0, scene->root);
  for (int32_t i = 0; i < scene->pendingCount; ++i)
    if (scene->pending[i]->kind == OvTreeLeaf) ++n;
  return n;
}

// ---- Lights
// -----------------------------------------------------------------------------------------------------

OvScene* OvAddLightToScene(OvScene* scene, OvLight* light) {
  if (nullArgument(scene) || nullArgument(light)) return nullptr;
  // Detaching first takes the light out of its old scene's list. That also advances the old
  // scene's counter when the light was on.
  OvDetachLightFromScene(light);
  light->scene = scene;
  if (light->state == OvLightOff) push(scene->offLights, light);
  // Only the on list drives relighting, so only joining it advances the counter. A light in any
  // other state gets the scene but joins neither list.
  if (light->state == OvLightOn) {
    push(scene->onLights, light);
    advance(scene);
  }
  return scene;
}

OvLight* OvRemoveLightFromScene(OvLight* light) {
  if (nullArgument(light)) return nullptr;
  if (light->scene == geo().globalScene) {
    OvSetError(OvErrGlobalScene);
    return nullptr;
  }
  OvDetachLightFromScene(light);
  return OvAddLightToScene(geo().globalScene, light) ? light : nullptr;
}

OvScene* OvGetLightScene(OvLight* light) { return nullArgument(light) ? nullptr : light->scene; }

OvScene* OvMarkSceneLightsChanged(OvScene* scene) {
  if (nullArgument(scene)) return nullptr;
  advance(scene);
  return scene;
}

// The caller must already have changed light->state, so the light still sits in the opposite list.
// Lights with no scene, or a state that is neither on nor off, are left as they are.
void OvMoveLightToStateList(OvLight* light) {
  OvScene* s = light->scene;
  if (!s || (light->state != OvLightOff && light->state != OvLightOn)) return;
  const int32_t other = light->state == OvLightOn ? OvLightOff : OvLightOn;
  // Unlinking a light that is not in that list leaves the list unchanged.
  listOf(s, other) = OvUnlinkFromList(listOf(s, other), light);
  push(listOf(s, light->state), light);
  advance(s);
}

void OvDetachLightFromScene(OvLight* light) {
  OvScene* s = light->scene;
  if (!s) return;
  if (light->state == OvLightOff || light->state == OvLightOn) {
    listOf(s, light->state) = OvUnlinkFromList(listOf(s, light->state), light);
    // Only an on light leaving changes what clumps are lit by.
    if (light->state == OvLightOn) advance(s);
  }
  // Clearing next and scene marks the light as belonging to no scene. OvAddLightToScene relies on
  // this when it detaches first.
  light->next = nullptr;
  light->scene = nullptr;
}

int32_t OvGetSceneNumLights(OvScene* scene) {
  if (nullArgument(scene)) return -1;
  return OvCountList(scene->offLights) + OvCountList(scene->onLights);
}

// ---- Iterators and user data ------------------------------------------------------------------------------

OvScene* OvForAllClumpsInScene(OvScene* scene, OvClumpFn fn) {
  // Each variant wraps its typed callback, with any extra value, into a one-argument lambda for
  // the shared walk. The callback's return value is not used.
  return forAllClumps(scene, [fn](OvClump* c) { fn(c); });
}
OvScene* OvForAllClumpsInSceneInt(OvScene* scene, OvClumpFnInt fn, int32_t value) {
  return forAllClumps(scene, [fn, value](OvClump* c) { fn(c, value); });
}
OvScene* OvForAllClumpsInSceneUint(OvScene* scene, OvClumpFnUint fn, uint32_t value) {
  return forAllClumps(scene, [fn, value](OvClump* c) { fn(c, value); });
}
OvScene* OvForAllClumpsInSceneReal(OvScene* scene, OvClumpFnReal fn, double value) {
  return forAllClumps(scene, [fn, value](OvClump* c) { fn(c, value); });
}
OvScene* OvForAllClumpsInScenePointer(OvScene* scene, OvClumpFnPointer fn, void* value) {
  return forAllClumps(scene, [fn, value](OvClump* c) { fn(c, value); });
}

OvScene* OvForAllLightsInScene(OvScene* scene, OvLightFn fn) {
  return forAllLights(scene, [fn](OvLight* l) { fn(l); });
}
OvScene* OvForAllLightsInSceneInt(OvScene* scene, OvLightFnInt fn, int32_t value) {
  return forAllLights(scene, [fn, value](OvLight* l) { fn(l, value); });
}
OvScene* OvForAllLightsInSceneUint(OvScene* scene, OvLightFnUint fn, uint32_t value) {
  return forAllLights(scene, [fn, value](OvLight* l) { fn(l, value); });
}
OvScene* OvForAllLightsInSceneReal(OvScene* scene, OvLightFnReal fn, double value) {
  return forAllLights(scene, [fn, value](OvLight* l) { fn(l, value); });
}
OvScene* OvForAllLightsInScenePointer(OvScene* scene, OvLightFnPointer fn, void* value) {
  return forAllLights(scene, [fn, value](OvLight* l) { fn(l, value); });
}

// A null scene also gives 0, so a stored 0 cannot be told apart from a null argument except by the
// error.
intptr_t OvGetSceneData(OvScene* scene) { return nullArgument(scene) ? 0 : scene->userData; }

OvScene* OvSetSceneData(OvScene* scene, intptr_t value) {
  if (nullArgument(scene)) return nullptr;
  scene->userData = value;
  return scene;
}
