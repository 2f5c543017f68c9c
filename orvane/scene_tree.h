// The separating-plane tree that orders a scene's clumps, and its traversal into a back-to-front draw
// list with depth-buffered groups.
#pragma once

#include <cstdint>

#include "orvane/orvane.h"
#include "orvane/scene.h"

// Node flags.
inline constexpr uint8_t OvNodeInTree = 0x01;
inline constexpr uint8_t OvNodeBoxStale = 0x02;
inline constexpr uint8_t OvNodeContainer = 0x04;
inline constexpr uint8_t OvNodeEmpty = 0x08;
inline constexpr uint8_t OvNodeGroupMember = 0x10;
inline constexpr uint8_t OvNodeInGroup = 0x20;  // drawn in a depth-buffered group
inline constexpr uint8_t OvNodeGroupHead = 0x40;
inline constexpr uint8_t OvNodeGroupEnd = 0x80;

enum OvTreeNodeKind : uint32_t {
  OvTreeLeaf = 1,
  OvTreeList = 2,
  OvTreePlane = 3,
};

// Side results of the separating-axis search and of the plane tests.
inline constexpr int32_t OvSideLower = 1;     // B lies on the upper side / the node lies below
inline constexpr int32_t OvSideStraddle = 2;  // no separating plane / the node touches both sides
inline constexpr int32_t OvSideUpper = 3;     // A lies on the upper side / the node lies above

struct OvTreeNode {
  uint8_t flags;
  // On a group's head: the group's camera-depth range and the screen rectangles of its clumps.
  float groupDepthMin, groupDepthMax;
  OvRectNode* groupRects;
  OvTreeNode* groupHeadOfEnd;  // on a group's last entry: the group's head
  OvTreeNode* contents;        // container: the subtree inside it; empty leaf: the next empty leaf
  OvTreeNode* parent;          // plane, list or container above; null at the root
  OvScene* scene;
  float box[6];  // x min, x max, y min, y max, z min, z max; a leaf's in its clump's space
  float extents[3];
  float size;  // squared length of the extents (in world space); -1 for an empty leaf
  uint32_t kind;
  // Leaf.
  OvClump* clump;
  // List.
  int32_t memberCount;
  OvTreeNode** members;
  // Plane: the gap between the sides runs from -lowerOffset to -upperOffset along the axis.
  uint32_t visitMark;  // bit 0 while the second child is traversed
  OvVector axis;
  float upperOffset, lowerOffset;
  OvTreeNode* upper;
  OvTreeNode* lower;
};

// ---- Membership and maintenance ------------------------------------------------------------------

OvScene* OvAddLeafToScene(OvScene* scene, OvClump* clump);
OvScene* OvAddHierarchyToScene(OvScene* scene, OvClump* clump);
void OvRemoveHierarchyFromScene(OvClump* clump);
void OvRemoveClumpLeaf(OvClump* clump);
void OvDeleteClumpLeaf(OvTreeNode* leaf);
void OvRequeueClumpLeaf(OvClump* clump);
void OvSetLeafContainer(OvClump* clump, int32_t on);
void OvMarkLeafBoxDirty(OvTreeNode* leaf);
int32_t OvUpdateSceneTree(OvScene* scene);
void OvFreeSceneContents(OvScene* scene);
// Writes the clumps of a subtree from `start` on (only counts when `array` is null); the next index.
int32_t OvCollectTreeClumps(OvClump** array, int32_t start, const OvTreeNode* node);
int32_t OvCountList(const OvLight* head);
OvLight* OvUnlinkFromList(OvLight* head, const OvLight* item);
OvLight* OvGetClumpSceneLights(OvClump* clump);
int32_t OvGetClumpSceneLightCounter(OvClump* clump);

// ---- Internals -------------------------------------------------------------------------------------

OvTreeNode* OvCreateTreeNode(uint32_t kind, OvScene* scene, OvTreeNode* parent);
void OvFreeTreeNode(OvTreeNode* node);
OvTreeNode* OvInsertIntoTree(OvTreeNode* node, OvTreeNode* leaf);
int32_t OvClassifyPointToPlane(const OvTreeNode* plane, const OvVector* point);
void OvUpdateTopClump(OvClump* clump);
void OvUpdateLeafBox(OvTreeNode* leaf);
void OvUpdateNodeSize(OvTreeNode* node);
void OvUpdateLeaf(OvTreeNode* leaf);
void OvProjectNode(const OvTreeNode* node, const OvVector* axis, float* minimum, float* maximum);
void OvUpdateListBox(OvTreeNode* list);
void OvUpdatePlaneBox(OvTreeNode* target, const OvTreeNode* a, const OvTreeNode* b);
// 3 when A lies on the upper side, 1 when B does, 2 when no plane separates them; for 1 and 3 the
// axis and the two offsets of the plane.
int32_t OvFindSeparatingPlane(OvTreeNode* a, OvTreeNode* b, OvVector* axis, float* upperOffset,
                              float* lowerOffset);
int32_t OvClassifyNodeToPlane(OvTreeNode* plane, const OvTreeNode* node);
int32_t OvInsertLeaf(OvScene* scene, OvTreeNode* leaf);
OvTreeNode* OvInsertIntoNode(OvTreeNode* node, OvTreeNode* leaf);
OvTreeNode* OvInsertIntoPlane(OvTreeNode* plane, OvTreeNode* leaf);
// 1 placed (the subtree's new top in *top), 0 not placed, -1 out of memory.
int32_t OvPlaceStraddler(OvTreeNode* plane, OvTreeNode* leaf, OvTreeNode** top);
OvTreeNode* OvMakeList(OvTreeNode* node, OvTreeNode* leaf);
void OvUnlinkLeaf(OvTreeNode* leaf);
void OvUnlinkFromPlane(OvTreeNode* node);
void OvDissolveList(OvTreeNode* leaf);
void OvUnlinkEmptyLeaf(OvTreeNode* leaf);
void OvRemoveLeafFromScene(OvTreeNode* leaf);
void OvFlattenTree(OvTreeNode** subtree);
int32_t OvCompareLeafSize(const OvTreeNode* a, const OvTreeNode* b);

// ---- Traversal and groups ------------------------------------------------------------------------

// Appends the subtree's leaves to its scene's draw list, back to front for the current camera, which
// becomes the traversal camera; returns the node.
OvTreeNode* OvTraverseTree(OvTreeNode* node);
int32_t OvAddToGroup(OvTreeNode* head, OvTreeNode* leaf);
void OvStartGroup(OvTreeNode* node);
void OvClearGroupRects(OvTreeNode* node);

namespace orvane {
// Fills the clumps' links to their scenes (the scene module's open).
void installSceneLinks();
}  // namespace orvane
