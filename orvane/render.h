// Rendering and picking: one clump into the current camera, a whole scene through its tree's draw
// list with its depth-buffered groups, and the clump or scene under a point of a camera's viewport.
#pragma once

#include <cstdint>

#include "orvane/orvane.h"

struct OvPickResult;
struct OvTreeNode;

// Renders the clump into the current camera; 1 when its polygons were submitted, 0 when it is off,
// unseen, or there is no current camera (error 1).
int32_t OvRenderClumpNow(OvClump* clump);
// Brings the clump's local-to-world matrix up to date and renders it; the clump, or null.
OvClump* OvRenderClump(OvClump* clump);
// The polygon of the clump under the viewport pixel (x, y) of the camera, made current for the call.
OvPickResult* OvPickClump(OvClump* clump, int32_t x, int32_t y, OvCamera* camera, OvPickResult* result);
// As OvPickClump through the camera that is already current, the clump's matrix as it stands.
OvPickResult* OvPickClumpAt(OvClump* clump, int32_t x, int32_t y, OvCamera* camera, OvPickResult* result);

// Renders the scene into the current camera; the scene, or null (error 1 without a scene or a current
// camera, the tree's error when its update fails, 73 for a draw-list entry that is not a leaf).
OvScene* OvRenderScene(OvScene* scene);
// The front-most clump under the viewport point (x, y) of the camera: the result, or null.
OvPickResult* OvPickScene(OvScene* scene, int32_t x, int32_t y, OvCamera* camera, OvPickResult* result);
// One draw-list entry: a group head sets up its group, other entries turn the depth buffer off, and
// the clump is rendered; 1, or 0 with error 73 for an entry that is not a leaf.
int32_t OvDrawLeaf(OvTreeNode* entry);
// The clump pick of a leaf at the scene pick's point through the traversal camera; 1, or 0 with
// error 73 for an entry that is not a leaf.
int32_t OvPickLeaf(OvTreeNode* leaf, OvPickResult* result);
