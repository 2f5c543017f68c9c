// User-draw objects: application routines that draw their own pixels in a rectangle placed on the
// screen relative to a clump or to the viewport, queued on the camera while the clump renders and
// called when the camera's update ends.
#pragma once

#include <cstdint>

#include "orvane/orvane.h"

// Where a user-draw's rectangle is anchored.
enum OvUserDrawAlignment : int32_t {
  OvAlignClumpOrigin = 1,  // the clump's local origin projected to the screen
  OvAlignVertex = 2,       // one vertex of the clump as the last render placed it
  OvAlignClumpRect = 3,    // a point of the clump's screen rectangle, chosen by the anchor flags
  OvAlignViewport = 4,     // a point of the viewport, chosen by the anchor flags
};

// Justification and anchor flags share these bits; screen y grows downwards.
inline constexpr uint8_t OvJustifyTop = 0x01;
inline constexpr uint8_t OvJustifyBottom = 0x02;
inline constexpr uint8_t OvJustifyLeft = 0x04;
inline constexpr uint8_t OvJustifyRight = 0x08;

// Called with the object, the camera's target, the object's screen rectangle (which the routine may
// change: the damage follows the changed rectangle) and the object's user data. The result is ignored.
using OvUserDrawFunction = OvUserDraw* (*)(OvUserDraw* object, void* target, OvScreenRect* rect,
                                           intptr_t userData);

struct OvUserDraw {
  OvUserDrawFunction function;  // never null
  intptr_t userData;
  int32_t xOffset, yOffset;  // added to the placed position
  int32_t width, height;
  OvScreenRect screenRect;  // relative to the viewport; written by every placement
  int32_t alignment;        // 1 to 4
  uint8_t justification;    // never both top and bottom, nor both left and right
  // Alignment 2: the vertex index (-7..0 the box corners, 1.. the vertices). Alignments 3 and 4: the
  // anchor flags in the low 8 bits.
  int32_t vertexOrAnchor;
  OvClump* clump;  // whose list holds the object
  OvUserDraw* nextInClump;
  OvCamera* camera;  // on whose queue the object waits to be drawn
  OvUserDraw* nextInCamera;
  uint8_t passState;  // bits of the drawing pass: being drawn, destroy asked for meanwhile
};

using OvUserDrawFn = OvUserDraw* (*)(OvUserDraw* object);
using OvUserDrawFnInt = OvUserDraw* (*)(OvUserDraw* object, int32_t value);
using OvUserDrawFnUint = OvUserDraw* (*)(OvUserDraw* object, uint32_t value);
using OvUserDrawFnReal = OvUserDraw* (*)(OvUserDraw* object, double value);
using OvUserDrawFnPointer = OvUserDraw* (*)(OvUserDraw* object, void* value);

OvUserDraw* OvCreateUserDraw(int32_t alignment, int32_t justification, int32_t xOffset, int32_t yOffset,
                             int32_t width, int32_t height, OvUserDrawFunction function);
int32_t OvDestroyUserDraw(OvUserDraw* object);
OvUserDraw* OvDuplicateUserDraw(OvUserDraw* object);

OvUserDraw* OvGetUserDrawOffset(OvUserDraw* object, int32_t* x, int32_t* y);
OvUserDraw* OvSetUserDrawOffset(OvUserDraw* object, int32_t x, int32_t y);
OvUserDraw* OvGetUserDrawSize(OvUserDraw* object, int32_t* width, int32_t* height);
OvUserDraw* OvSetUserDrawSize(OvUserDraw* object, int32_t width, int32_t height);
OvUserDrawFunction OvGetUserDrawFunction(OvUserDraw* object);
OvUserDraw* OvSetUserDrawFunction(OvUserDraw* object, OvUserDrawFunction function);
intptr_t OvGetUserDrawData(OvUserDraw* object);
OvUserDraw* OvSetUserDrawData(OvUserDraw* object, intptr_t value);
int32_t OvGetUserDrawAlignment(OvUserDraw* object);
OvUserDraw* OvSetUserDrawAlignment(OvUserDraw* object, int32_t alignment);
int32_t OvGetUserDrawJustification(OvUserDraw* object);
OvUserDraw* OvSetUserDrawJustification(OvUserDraw* object, int32_t flags);
int32_t OvGetUserDrawVertex(OvUserDraw* object);
OvUserDraw* OvSetUserDrawVertex(OvUserDraw* object, int32_t index);
int32_t OvGetUserDrawAnchor(OvUserDraw* object);
OvUserDraw* OvSetUserDrawAnchor(OvUserDraw* object, int32_t flags);
OvClump* OvGetUserDrawClump(OvUserDraw* object);

OvClump* OvAddUserDrawToClump(OvClump* clump, OvUserDraw* object);
OvUserDraw* OvRemoveUserDrawFromClump(OvUserDraw* object);
int32_t OvGetClumpNumUserDraws(OvClump* clump);
OvClump* OvForAllUserDrawsInClump(OvClump* clump, OvUserDrawFn fn);
OvClump* OvForAllUserDrawsInClumpInt(OvClump* clump, OvUserDrawFnInt fn, int32_t value);
OvClump* OvForAllUserDrawsInClumpUint(OvClump* clump, OvUserDrawFnUint fn, uint32_t value);
OvClump* OvForAllUserDrawsInClumpReal(OvClump* clump, OvUserDrawFnReal fn, double value);
OvClump* OvForAllUserDrawsInClumpPointer(OvClump* clump, OvUserDrawFnPointer fn, void* value);

// Internal to the library.
// Writes the object's screen rectangle for this render; 0 when the placement has no anchor (the vertex
// has no rendered point, or the clump's origin lies at or behind a perspective camera), and the
// rectangle is then left as it was.
int32_t OvPlaceUserDraw(OvClump* clump, const OvScreenRect* clumpRect, OvCamera* camera, OvUserDraw* object);
// Places the clump's objects and queues on the camera those that meet its viewport.
OvClump* OvQueueUserDraws(OvClump* clump, const OvScreenRect* clumpRect, OvCamera* camera);
// Calls the draw function of every object queued on the camera, newest first, and damages each
// object's rectangle as the function left it; the queue is empty afterwards.
void OvDrawUserDraws(OvCamera* camera);
// Takes every object off the camera's queue without drawing it (the camera is going away).
void OvUnqueueUserDraws(OvCamera* camera);
// Destroys every object of the clump's list (the clump is being freed).
void OvDestroyClumpUserDraws(OvClump* clump);
// Duplicates the source clump's objects in list order onto the copy; 0 when one cannot be made.
int32_t OvCopyClumpUserDraws(OvClump* copy, OvClump* source);
