// User-draw objects: creation and settings, the clump's list, placement on the screen, the camera's
// queue and the drawing pass at the end of a camera update.
#include "orvane/user_draw.h"

#include <cstring>

#include "orvane/camera.h"
#include "orvane/clump_ops.h"
#include "orvane/library_state.h"

using orvane::nullArgument;

namespace {

// These are bits of passState, which OvDrawUserDraws and OvDestroyUserDraw set and read.
constexpr uint8_t kBeingDrawn = 0x01;      // its draw function is running
constexpr uint8_t kDestroyAsked = 0x02;    // destroyed from inside its own draw function
// Only the low byte of the justification and anchor flags is kept. The justification is stored in
// a uint8_t.
constexpr int32_t kFlagBits = 0xFF;

// Flags that ask for both top and bottom, or both left and right, are refused. Any other mix is
// accepted, including no flags at all.
bool conflicting(int32_t flags) {
  return ((flags & OvJustifyTop) && (flags & OvJustifyBottom)) ||
         ((flags & OvJustifyLeft) && (flags & OvJustifyRight));
}

// The shared word's value for a fresh alignment: vertex 1, or no anchor flags.
int32_t freshWord(int32_t alignment) { return alignment == OvAlignVertex ? 1 : 0; }

// The walk goes through a pointer to each link, so removing the head needs no special case. The
// object's own links are cleared even when it is not found in the list.
void unlinkFromClump(OvUserDraw* u) {
  if (!u->clump) return;
  for (OvUserDraw** link = &u->clump->userDraws; *link; link = &(*link)->nextInClump) {
    if (*link == u) {
      *link = u->nextInClump;
      break;
    }
  }
  u->clump = nullptr;
  u->nextInClump = nullptr;
}

// This is the same walk, over the camera's queue.
void unlinkFromCamera(OvUserDraw* u) {
  if (!u->camera) return;
  for (OvUserDraw** link = &u->camera->userDraws; *link; link = &(*link)->nextInCamera) {
    if (*link == u) {
      *link = u->nextInCamera;
      break;
    }
  }
  u->camera = nullptr;
  u->nextInCamera = nullptr;
}

// The object is prepended, so the newest one comes first in the clump's list.
void attach(OvClump* clump, OvUserDraw* u) {
  u->clump = clump;
  u->nextInClump = clump->userDraws;
  clump->userDraws = u;
}

// This narrows a 64-bit position back to the rectangle's 32-bit field. Positions are summed in 64
// bits so that adding an offset cannot overflow.
int32_t wrapped(int64_t v) { return static_cast<int32_t>(v); }

// The point of a rectangle the anchor flags choose: left before right, top before bottom, the middle
// when neither is set.
void anchorOf(const OvScreenRect& r, int32_t flags, int64_t& ax, int64_t& ay) {
  // Example: r.x = 10 and r.w = 7 with no horizontal flag give ax = 10 + 3 = 13. With the right
  // flag, ax is 17.
  ax = (flags & OvJustifyLeft) ? r.x : (flags & OvJustifyRight) ? int64_t(r.x) + r.w : int64_t(r.x) + (r.w >> 1);
  ay = (flags & OvJustifyTop) ? r.y : (flags & OvJustifyBottom) ? int64_t(r.y) + r.h : int64_t(r.y) + (r.h >> 1);
}

// Collects the clump's objects in list order, then calls fn on each; the iteration protocol of the
// library's for-all calls.
template <class Call>
OvClump* forAll(OvClump* clump, bool haveFn, Call call) {
  // A null clump is checked before a null function, and each returns nullptr.
  if (nullArgument(clump)) return nullptr;
  if (!haveFn) {
    OvSetError(OvErrNullArgument);
    return nullptr;
  }
  int32_t count = 0;
  for (const OvUserDraw* u = clump->userDraws; u; u = u->nextInClump) ++count;
  // An empty list returns the clump without making any call.
  if (count == 0) return clump;
  auto collect = [clump](OvUserDraw** items) {
    int32_t n = 0;
    for (OvUserDraw* u = clump->userDraws; u; u = u->nextInClump) items[n++] = u;
    return n;
  };
  // The result is nullptr when collectAndCallEach returns false.
  return orvane::collectAndCallEach<OvUserDraw>(count, collect, call) ? clump : nullptr;
}

}  // namespace

// ---- Creation and lifetime ------------------------------------------------------------------------------

OvUserDraw* OvCreateUserDraw(int32_t alignment, int32_t justification, int32_t xOffset, int32_t yOffset,
                             int32_t width, int32_t height, OvUserDrawFunction function) {
  // The checks run in this order: alignment range, conflicting justification, then a null
  // function. The first failure sets its error, and nothing is allocated.
  if (alignment < OvAlignClumpOrigin || alignment > OvAlignViewport) {
    OvSetError(OvErrBadUserDrawAlignment);
    return nullptr;
  }
  if (conflicting(justification & kFlagBits)) {
    OvSetError(OvErrBadJustification);
    return nullptr;
  }
  if (!function) {
    OvSetError(OvErrNullArgument);
    return nullptr;
  }
  auto* u = static_cast<OvUserDraw*>(orvane::allocate(sizeof(OvUserDraw)));
  if (!u) {
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  // Zeroing leaves the object on no clump and no camera, with no pass state, zero user data and an
  // empty screen rectangle.
  std::memset(static_cast<void*>(u), 0, sizeof(OvUserDraw));
  u->function = function;
  u->xOffset = xOffset;
  u->yOffset = yOffset;
  u->width = width;
  u->height = height;
  u->alignment = alignment;
  u->justification = uint8_t(justification & kFlagBits);
  // Vertex alignment starts at vertex 1. The clump-rectangle and viewport alignments start with no
  // anchor flags, which anchorOf reads as the middle.
  u->vertexOrAnchor = freshWord(alignment);
  return u;
}

int32_t OvDestroyUserDraw(OvUserDraw* u) {
  if (nullArgument(u)) return 0;
  // The object is unlinked from both lists in every case, so neither the clump nor a later pass
  // can reach it.
  unlinkFromClump(u);
  unlinkFromCamera(u);
  // The pass still reads the object after its draw function returns, so the release is left to the
  // pass.
  if (u->passState & kBeingDrawn) {
    u->passState |= kDestroyAsked;  // the drawing pass frees it once its rectangle is damaged
    return 1;
  }
  orvane::release(u);
  return 1;
}

// This copies the settings and user data, but not the queue link or the pass state. If the source
// is on a clump, the duplicate goes onto the same clump, at the head.
OvUserDraw* OvDuplicateUserDraw(OvUserDraw* src) {
  if (nullArgument(src)) return nullptr;
  auto* u = static_cast<OvUserDraw*>(orvane::allocate(sizeof(OvUserDraw)));
  if (!u) {
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  std::memset(static_cast<void*>(u), 0, sizeof(OvUserDraw));
  u->function = src->function;
  u->userData = src->userData;
  u->xOffset = src->xOffset;
  u->yOffset = src->yOffset;
  u->width = src->width;
  u->height = src->height;
  u->alignment = src->alignment;
  u->justification = src->justification;
  u->vertexOrAnchor = src->vertexOrAnchor;
  if (src->clump) attach(src->clump, u);
  return u;
}

// ---- Settings ---------------------------------------------------------------------------------------------

OvUserDraw* OvGetUserDrawOffset(OvUserDraw* u, int32_t* x, int32_t* y) {
  if (nullArgument(u)) return nullptr;
  if (x) *x = u->xOffset;
  if (y) *y = u->yOffset;
  return u;
}

OvUserDraw* OvSetUserDrawOffset(OvUserDraw* u, int32_t x, int32_t y) {
  if (nullArgument(u)) return nullptr;
  u->xOffset = x;
  u->yOffset = y;
  return u;
}

OvUserDraw* OvGetUserDrawSize(OvUserDraw* u, int32_t* width, int32_t* height) {
  if (nullArgument(u)) return nullptr;
  if (width) *width = u->width;
  if (height) *height = u->height;
  return u;
}

OvUserDraw* OvSetUserDrawSize(OvUserDraw* u, int32_t width, int32_t height) {
  if (nullArgument(u)) return nullptr;
  u->width = width;
  u->height = height;
  return u;
}

OvUserDrawFunction OvGetUserDrawFunction(OvUserDraw* u) { return nullArgument(u) ? nullptr : u->function; }

OvUserDraw* OvSetUserDrawFunction(OvUserDraw* u, OvUserDrawFunction function) {
  if (nullArgument(u)) return nullptr;
  if (!function) {
    OvSetError(OvErrNullArgument);
    return nullptr;
  }
  u->function = function;
  return u;
}

// 0 is returned for a null object, and 0 is also a valid stored value.
intptr_t OvGetUserDrawData(OvUserDraw* u) { return nullArgument(u) ? 0 : u->userData; }

OvUserDraw* OvSetUserDrawData(OvUserDraw* u, intptr_t value) {
  if (nullArgument(u)) return nullptr;
  u->userData = value;
  return u;
}

int32_t OvGetUserDrawAlignment(OvUserDraw* u) { return nullArgument(u) ? 0 : u->alignment; }

// The vertex index and the anchor flags share one word, so changing the alignment discards
// whichever was stored.
OvUserDraw* OvSetUserDrawAlignment(OvUserDraw* u, int32_t alignment) {
  if (nullArgument(u)) return nullptr;
  if (alignment < OvAlignClumpOrigin || alignment > OvAlignViewport) {
    OvSetError(OvErrBadUserDrawAlignment);
    return nullptr;
  }
  u->alignment = alignment;
  u->vertexOrAnchor = freshWord(alignment);  // also when the alignment stays the same
  return u;
}

int32_t OvGetUserDrawJustification(OvUserDraw* u) { return nullArgument(u) ? 0 : u->justification; }

OvUserDraw* OvSetUserDrawJustification(OvUserDraw* u, int32_t flags) {
  if (nullArgument(u)) return nullptr;
  // Only conflicting flags are refused. Other bits within the low byte are stored as given.
  if (conflicting(flags & kFlagBits)) {
    OvSetError(OvErrBadJustification);
    return nullptr;
  }
  u->justification = uint8_t(flags & kFlagBits);
  return u;
}

// The vertex is only meaningful under vertex alignment. Any other alignment sets an error and
// returns 0.
int32_t OvGetUserDrawVertex(OvUserDraw* u) {
  if (nullArgument(u)) return 0;
  if (u->alignment != OvAlignVertex) {
    OvSetError(OvErrBadUserDrawAlignment);
    return 0;
  }
  return u->vertexOrAnchor;
}

OvUserDraw* OvSetUserDrawVertex(OvUserDraw* u, int32_t index) {
  if (nullArgument(u)) return nullptr;
  if (u->alignment != OvAlignVertex) {
    OvSetError(OvErrBadUserDrawAlignment);
    return nullptr;
  }
  u->vertexOrAnchor = index;  // checked against the clump only when placed
  return u;
}

// Anchor flags belong only to the clump-rectangle and viewport alignments. Unlike the
// justification, they are not checked for conflicts when set.
int32_t OvGetUserDrawAnchor(OvUserDraw* u) {
  if (nullArgument(u)) return 0;
  if (u->alignment != OvAlignClumpRect && u->alignment != OvAlignViewport) {
    OvSetError(OvErrBadUserDrawAlignment);
    return 0;
  }
  return u->vertexOrAnchor & kFlagBits;
}

OvUserDraw* OvSetUserDrawAnchor(OvUserDraw* u, int32_t flags) {
  if (nullArgument(u)) return nullptr;
  if (u->alignment != OvAlignClumpRect && u->alignment != OvAlignViewport) {
    OvSetError(OvErrBadUserDrawAlignment);
    return nullptr;
  }
  u->vertexOrAnchor = flags & kFlagBits;
  return u;
}

OvClump* OvGetUserDrawClump(OvUserDraw* u) { return nullArgument(u) ? nullptr : u->clump; }

// ---- The clump's list ---------------------------------------------------------------------------------------

OvClump* OvAddUserDrawToClump(OvClump* clump, OvUserDraw* u) {
  if (nullArgument(clump) || nullArgument(u)) return nullptr;
  // Adding an object to its current clump changes nothing, so the list order is kept. Otherwise it
  // leaves its old clump and goes to the head of the new one.
  if (u->clump == clump) return clump;
  unlinkFromClump(u);
  attach(clump, u);
  return clump;
}

OvUserDraw* OvRemoveUserDrawFromClump(OvUserDraw* u) {
  if (nullArgument(u)) return nullptr;
  unlinkFromClump(u);  // a queued object stays queued
  return u;
}

int32_t OvGetClumpNumUserDraws(OvClump* clump) {
  // A null clump returns -1, which is distinct from an empty list's 0.
  if (nullArgument(clump)) return -1;
  int32_t n = 0;
  for (const OvUserDraw* u = clump->userDraws; u; u = u->nextInClump) ++n;
  return n;
}

OvClump* OvForAllUserDrawsInClump(OvClump* clump, OvUserDrawFn fn) {
  return forAll(clump, fn != nullptr, [fn](OvUserDraw* u) { fn(u); });
}

OvClump* OvForAllUserDrawsInClumpInt(OvClump* clump, OvUserDrawFnInt fn, int32_t value) {
  return forAll(clump, fn != nullptr, [fn, value](OvUserDraw* u) { fn(u, value); });
}

OvClump* OvForAllUserDrawsInClumpUint(OvClump* clump, OvUserDrawFnUint fn, uint32_t value) {
  return forAll(clump, fn != nullptr, [fn, value](OvUserDraw* u) { fn(u, value); });
}

OvClump* OvForAllUserDrawsInClumpReal(OvClump* clump, OvUserDrawFnReal fn, double value) {
  return forAll(clump, fn != nullptr, [fn, value](OvUserDraw* u) { fn(u, value); });
}

OvClump* OvForAllUserDrawsInClumpPointer(OvClump* clump, OvUserDrawFnPointer fn, void* value) {
  return forAll(clump, fn != nullptr, [fn, value](OvUserDraw* u) { fn(u, value); });
}

// ---- Placement, queueing and drawing ------------------------------------------------------------------------

int32_t OvPlaceUserDraw(OvClump* clump, const OvScreenRect* clumpRect, OvCamera* camera, OvUserDraw* u) {
  // Each alignment yields an anchor point (ax, ay) in viewport pixels. The clump-origin case is
  // the exception: it sets the rectangle directly and returns.
  const int32_t vw = camera->viewport.w, vh = camera->viewport.h;
  int64_t ax = 0, ay = 0;
  switch (u->alignment) {
    case OvAlignClumpOrigin: {
      OvMatrix m;
      OvMatrixMultiply(&clump->ltm, &camera->viewMatrix, &m);
      OvVertex origin{};
      // A parallel projection skips the depth test below. A depth that is NaN fails that test,
      // just like a depth behind the eye.
      const bool parallel = camera->projection == OvParallel;
      // The projection centre is half the viewport in 16.16 fixed point. For example, vw = 48
      // gives 48 * 65536 / 2 = 1572864, which is 24.0, and the >> 16 below keeps the whole pixels.
      OvProjectVertices(&origin, 1, &m, int32_t(int64_t(vw) * 65536 / 2), int32_t(int64_t(vh) * 65536 / 2),
                        parallel ? OvProjectParallel : OvProjectPerspective);
      // An origin at or behind the eye has no place on the screen.
      if (!parallel && !(origin.cameraDepth > 0.0f)) return 0;
      // The projected origin plus the offset is the corner; the justification plays no part.
      u->screenRect = {wrapped(int64_t(origin.screenX >> 16) + u->xOffset),
                       wrapped(int64_t(origin.screenY >> 16) + u->yOffset), u->width, u->height};
      return 1;
    }
    case OvAlignVertex: {
      int32_t x = 0, y = 0;
      // An index that the clump cannot render leaves the object unplaced, so it is not queued this
      // time.
      if (!OvGetVertexRenderedPoint(clump, u->vertexOrAnchor, &x, &y)) return 0;
      ax = x;
      ay = y;
      break;
    }
    case OvAlignClumpRect:
      // Here the shared word holds the anchor flags, applied to the clump's rectangle supplied by
      // the caller.
      anchorOf(*clumpRect, u->vertexOrAnchor, ax, ay);
      break;
    default: {
      // The remaining alignment anchors on the viewport, with its corner at (0, 0).
      const OvScreenRect viewport{0, 0, vw, vh};
      anchorOf(viewport, u->vertexOrAnchor, ax, ay);
      break;
    }
  }
  const uint8_t j = u->justification;
  // The justification sets the rectangle's position relative to the anchor before the offset is
  // added. With ax = 100 and width 30, left is 100 under the left flag, 70 under the right flag,
  // and 85 with neither.
  const int64_t left = (j & OvJustifyLeft) ? ax : (j & OvJustifyRight) ? ax - u->width : ax - (u->width >> 1);
  const int64_t top = (j & OvJustifyTop) ? ay : (j & OvJustifyBottom) ? ay - u->height : ay - (u->height >> 1);
  u->screenRect = {wrapped(left + u->xOffset), wrapped(top + u->yOffset), u->width, u->height};
  return 1;
}

OvClump* OvQueueUserDraws(OvClump* clump, const OvScreenRect* clumpRect, OvCamera* camera) {
  // A rectangle is queued only if it overlaps [0, vw) by [0, vh). For example, r.x = -10 with r.w
  // = 10 ends at 0, so it is skipped.
  const int64_t vw = camera->viewport.w, vh = camera->viewport.h;
  for (OvUserDraw* u = clump->userDraws; u; u = u->nextInClump) {
    // An object already queued on a camera stops the call with an error. Objects earlier in the
    // list stay queued.
    if (u->camera) {
      OvSetError(OvErrUserDrawAttached);
      return nullptr;
    }
    if (!OvPlaceUserDraw(clump, clumpRect, camera, u)) continue;  // no anchor in this render
    const OvScreenRect& r = u->screenRect;
    if (r.x < vw && int64_t(r.x) + r.w > 0 && r.y < vh && int64_t(r.y) + r.h > 0) {
      u->camera = camera;
      u->nextInCamera = camera->userDraws;
      // Objects are prepended, so the pass draws the last queued object first.
      camera->userDraws = u;
    }
  }
  return clump;
}

void OvDrawUserDraws(OvCamera* camera) {
  // One object at a time off the head, so that a draw function may destroy, queue or unqueue
  // objects (its own included) without leaving the pass a stale link.
  while (OvUserDraw* u = camera->userDraws) {
    camera->userDraws = u->nextInCamera;
    u->camera = nullptr;
    u->nextInCamera = nullptr;
    u->passState |= kBeingDrawn;
    // The draw function may change screenRect, and the rectangle damaged is the one it leaves
    // behind.
    u->function(u, camera->target, &u->screenRect, u->userData);
    const OvScreenRect r = u->screenRect;
    OvDamageCameraRect(camera, r.x, r.y, r.w, r.h);
    u->passState &= uint8_t(~kBeingDrawn);
    // A destroy requested during the call is carried out only now, after the damage has used the
    // rectangle.
    if (u->passState & kDestroyAsked) orvane::release(u);
  }
}

// This empties the queue without drawing or damaging anything, and leaves clump membership
// untouched.
void OvUnqueueUserDraws(OvCamera* camera) {
  while (OvUserDraw* u = camera->userDraws) {
    camera->userDraws = u->nextInCamera;
    u->camera = nullptr;
    u->nextInCamera = nullptr;
  }
}

void OvDestroyClumpUserDraws(OvClump* clump) {
  // Each object is detached from the clump before the destroy, so OvDestroyUserDraw's own unlink
  // finds nothing to do. An object in the middle of its draw is still left for the pass to free.
  while (OvUserDraw* u = clump->userDraws) {
    clump->userDraws = u->nextInClump;
    u->clump = nullptr;
    u->nextInClump = nullptr;
    OvDestroyUserDraw(u);
  }
}

int32_t OvCopyClumpUserDraws(OvClump* copy, OvClump* source) {
  // Each duplicate starts ahead of the current object on the source's list, so the walk never
  // revisits it. The duplicates are then prepended to the copy one by one, so the copy ends up in
  // reverse order: source A, B gives copy B, A.
  for (OvUserDraw* u = source->userDraws; u; u = u->nextInClump) {
    OvUserDraw* d = OvDuplicateUserDraw(u);
    // On failure, the duplicates made so far stay on the copy.
    if (!d) return 0;
    // The duplicate starts on the source's list (at its head); it moves to the copy's.
    OvAddUserDrawToClump(copy, d);
  }
  return 1;
}
