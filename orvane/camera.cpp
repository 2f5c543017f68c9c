// Cameras: the record and its settings, placement and orientation, the view matrix, pixel rays and
// pixel vectors, damage bitmaps with the run scan behind clear and show, and backdrop tiling.
#include "orvane/camera.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "orvane/library_state.h"

using orvane::nullArgument;
using orvane::state;
using orvane::view;

namespace {

// Each bit of a damage word covers 32 units of the shifted grid, so one 32-bit row spans 1024
// units, the same as kCellLimit.
constexpr int32_t kCellUnits = 32;    // shifted units per damage cell
// OvSetCameraViewport halves the larger viewport extent until it is at most this, counting the
// halvings into cellShift: 1920 gives 960 and a shift of 1, and 4096 gives a shift of 2.
constexpr int32_t kCellLimit = 1024;  // viewport extent that needs no cell shift
// OvSetCameraNearClipping leaves the camera unchanged for any distance below this.
constexpr double kMinNearClipping = 0.025;  // nearer distances are ignored
// A distance of 0.05 is kept as 0.05 / 65536, and OvGetCameraNearClipping multiplies it back to
// 0.05.
constexpr double kDistanceScale = 65536.0;  // the near distance is stored divided by this

using Bitmap = std::array<uint32_t, 32>;

OvDevice& device() { return state().device; }

// Raises the flag that makes OvUpdateCameraViewMatrix rebuild, and advances the counter so the
// change is still visible after that rebuild clears the flag.
void changed(OvCamera* c) {
  c->changedFlag = 1;
  ++c->changeCounter;
}

// at × up gives the right direction: with the reset pair (0,0,-1) and (0,1,0) the result is
// (1,0,0).
OvVector cross(const OvVector& a, const OvVector& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

OvVector normalised(OvVector v) {
  OvNormalizeVector(&v);
  return v;
}

// Only an exact zero vector is refused by the look setters, however short a nonzero one is.
bool isZero(double x, double y, double z) { return x == 0.0 && y == 0.0 && z == 0.0; }

// Every component equals the other vector's or its negation.
bool sameAxis(const OvVector& a, const OvVector& b) {
  // The look setters use this to skip the cross-product rebuild, which would yield a zero vector
  // for parallel directions.
  return (a.x == b.x || a.x == -b.x) && (a.y == b.y || a.y == -b.y) && (a.z == b.z || a.z == -b.z);
}

// Look-at and look-up trade places: a quarter turn about the right axis.
void quarterTurn(OvCamera* c) {
  // The right axis is kept, because up × (−at) equals at × up.
  const OvVector at = c->lookAt;
  c->lookAt = c->lookUp;
  c->lookUp = {-at.x, -at.y, -at.z};
}

void writeVector(const OvVector& v, float* out) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// Rotates the directions about a unit axis by the angle in degrees and normalises them.
void rotateDirections(const OvVector& axis, double angle, std::initializer_list<OvVector*> directions) {
  // The rotation replaces an identity matrix, so it is a pure rotation; renormalising each
  // direction afterwards stops float error from changing the unit lengths over many turns.
  OvMatrix r;
  OvMatrixIdentity(&r);
  OvMatrixRotate(&r, axis.x, axis.y, axis.z, angle, OvReplace);
  for (OvVector* d : directions) {
    OvTransformVector(d, &r);
    OvNormalizeVector(d);
  }
}

int32_t shiftedLimit(int32_t extent, int32_t shift) { return extent >> shift; }

// Marks (set) or clears the cells of a rectangle in shifted units, after cutting it to the viewport.
template <class Apply>
void forCells(const OvCamera* c, int64_t x, int64_t y, int64_t w, int64_t h, Apply apply) {
  // Clipping at the origin moves the start to zero and shortens the extent by the part that lay
  // before it.
  if (x < 0) {
    w += x;
    x = 0;
  }
  if (y < 0) {
    h += y;
    y = 0;
  }
  // All values are shifted units; a start at or past the limit leaves a width of zero or less and
  // takes the early return.
  w = std::min<int64_t>(w, shiftedLimit(c->viewport.w, c->cellShift) - x);
  h = std::min<int64_t>(h, shiftedLimit(c->viewport.h, c->cellShift) - y);
  if (w <= 0 || h <= 0) return;
  // Each cell is 32 units, and columns or rows past 31 fall outside the 32×32 grid. Example: x =
  // 40, w = 100 covers columns 40 >> 5 = 1 to 139 >> 5 = 4.
  const int64_t firstColumn = x >> 5, lastColumn = std::min<int64_t>((x + w - 1) >> 5, 31);
  const int64_t firstRow = y >> 5, lastRow = std::min<int64_t>((y + h - 1) >> 5, 31);
  if (firstColumn > 31 || firstRow > 31) return;
  // A span of all 32 columns is written as all ones, because shifting 1u by 32 is undefined. For
  // columns 1 to 4 the span is 0b1111 and the bits 0b11110.
  const uint32_t span = lastColumn - firstColumn == 31 ? ~0u : ((1u << (lastColumn - firstColumn + 1)) - 1u);
  const uint32_t bits = span << firstColumn;
  // The same column mask goes to every row the rectangle covers.
  for (int64_t r = firstRow; r <= lastRow; ++r) apply(size_t(r), bits);
}

// Hands every run of set cells to `emit` as a pixel rectangle (see the scan in OvClearCameraViewport).
template <class Emit>
void scanRuns(const OvCamera* c, const Bitmap& bitmap, Emit emit) {
  const int32_t s = c->cellShift;
  const int32_t limitX = shiftedLimit(c->viewport.w, s), limitY = shiftedLimit(c->viewport.h, s);
  // Rows already folded into a taller rectangle from a row above are flagged here and skipped.
  std::array<bool, 32> merged{};
  bool lastRow = false;
  // lastRow ends the scan after the row whose rectangle reached the bottom of the viewport, since
  // lower rows lie outside it.
  for (int32_t r = 0; r < 32 && !lastRow; ++r) {
    if (merged[size_t(r)]) continue;
    const uint32_t word = bitmap[size_t(r)];
    bool firstRun = true;
    // Each maximal run of set bits becomes one rectangle, one cell high unless merged downward.
    for (int32_t bit = 0; bit < 32;) {
      if (!((word >> bit) & 1u)) {
        ++bit;
        continue;
      }
      const int32_t start = bit;
      while (bit < 32 && ((word >> bit) & 1u)) ++bit;
      // Example: bits 2 to 5 of row 1 give x = 64, y = 32, w = 128, h = 32 in shifted units.
      int32_t x = kCellUnits * start, y = kCellUnits * r, w = kCellUnits * (bit - start), h = kCellUnits;
      const bool alone = bit == 32 || (word >> bit) == 0;
      // A row holding a single run is extended over the following rows with exactly the same word:
      // rows 2 to 4 all holding 0b0110 become one rectangle 64 units wide and 96 high, and rows 3
      // and 4 are marked merged.
      if (firstRun && alone) {
        for (int32_t k = r + 1; k < 32 && bitmap[size_t(k)] == word; ++k) {
          h += kCellUnits;
          merged[size_t(k)] = true;
        }
      }
      firstRun = false;
      // Cells can reach past the viewport's shifted extent, so the rectangle is cut back to it.
      if (x + w > limitX) w = limitX - x;
      if (y + h > limitY) {
        h = limitY - y;
        lastRow = true;
      }
      if (w <= 0 || h <= 0) continue;  // cells beyond a viewport that has shrunk since
      // Shifting by the cell shift turns shifted units into pixels: with a shift of 1, a 32-unit
      // cell is 64 pixels.
      const OvScreenRect rect{x << s, y << s, w << s, h << s};
      emit(rect);
    }
  }
}

bool hasBackdrop(const OvCamera* c) {
  // A raster without extent is no backdrop: there is nothing to tile.
  return c->backdrop && c->backdrop->width > 0 && c->backdrop->height > 0;
}

// The backdrop viewport is damaged only while a backdrop is set.
OvCamera* damageBackdropViewport(OvCamera* c) {
  if (c->backdrop) {
    const OvScreenRect& b = c->backdropViewport;
    OvDamageCameraRect(c, b.x, b.y, b.w, b.h);
  }
  return c;
}

}  // namespace

// ---- Creation and lifetime ------------------------------------------------------------------------------

OvCamera* OvGetCurrentCamera() { return view().current; }

OvCamera* OvCreateCamera(int32_t width, int32_t height, OvRaster* raster) {
  auto* c = static_cast<OvCamera*>(orvane::allocate(sizeof(OvCamera)));
  if (!c) {
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  // The zeroed record starts with empty damage bitmaps, no backdrop, no user data and a clear
  // changed flag.
  std::memset(static_cast<void*>(c), 0, sizeof(OvCamera));
  auto& v = view();
  // Each new camera takes a distinct starting counter from a shared one that counts down.
  c->changeCounter = v.cameraCounter--;
  c->target = raster;
  // ownRaster is set only when no target raster is given.
  c->ownRaster = raster ? 0 : 1;
  OvMatrixIdentity(&c->viewMatrix);
  // On failure the record is released before it is linked, so the camera list never holds it.
  if (!device().createCameraBuffer(c, width, height)) {
    orvane::release(c);
    return nullptr;
  }
  // OvSetCameraViewport clamps against c->image, which is zero after the memset unless the buffer
  // call above has set it.
  OvResetCamera(c);
  c->projection = OvPerspective;
  // A zero viewport gives cellShift 0 and no damage until the caller sets a real one.
  OvSetCameraViewport(c, 0, 0, 0, 0);
  c->viewWindow[0] = c->viewWindow[1] = 1.0f;
  c->nearClipping = float(0.05 / kDistanceScale);
  const uint16_t black[3] = {0, 0, 0};
  c->backColor = device().packColor(black);
  changed(c);
  // New cameras go to the head of the list.
  c->next = v.cameras;
  v.cameras = c;
  return c;
}

int32_t OvDestroyCamera(OvCamera* c) {
  if (nullArgument(c)) return 0;
  OvUnqueueUserDraws(c);  // objects still queued would point at the freed camera
  device().destroyCameraBuffer(c);
  auto& v = view();
  // Walking the link pointers unlinks the head and later entries the same way; a camera not in the
  // list is simply not found.
  for (OvCamera** link = &v.cameras; *link; link = &(*link)->next) {
    if (*link == c) {
      *link = c->next;
      break;
    }
  }
  // current is reset so OvGetCurrentCamera never hands out the released record.
  if (v.current == c) v.current = nullptr;
  orvane::release(c);
  return 1;
}

OvCamera* OvDuplicateCamera(OvCamera* src, OvRaster* raster) {
  if (nullArgument(src)) return nullptr;
  // The copy gets a new buffer of the source image's size, on the raster given here rather than
  // the source's target.
  OvCamera* c = OvCreateCamera(src->image.width, src->image.height, raster);
  if (!c) return nullptr;
  c->nearClipping = src->nearClipping;
  c->projection = src->projection;
  c->userData = src->userData;
  // The look vectors go through the setters, so they are normalised and made perpendicular again,
  // starting from the new camera's reset look-up of (0,1,0).
  OvSetCameraLookAt(c, src->lookAt.x, src->lookAt.y, src->lookAt.z);
  OvSetCameraLookUp(c, src->lookUp.x, src->lookUp.y, src->lookUp.z);
  c->position = src->position;
  const OvScreenRect& vp = src->viewport;
  // The setter recomputes cellShift and damages the whole viewport; the source's damage bitmaps
  // are not copied.
  OvSetCameraViewport(c, vp.x, vp.y, vp.w, vp.h);
  c->viewWindow[0] = src->viewWindow[0];
  c->viewWindow[1] = src->viewWindow[1];
  c->backColor = src->backColor;
  // This also invalidates the viewport; the offset and backdrop viewport below are copied
  // directly, marking no further damage.
  OvSetCameraBackdrop(c, src->backdrop);
  c->backdropOffset[0] = src->backdropOffset[0];
  c->backdropOffset[1] = src->backdropOffset[1];
  c->backdropViewport = src->backdropViewport;
  c->viewOffset = src->viewOffset;
  changed(c);
  return c;
}

int32_t OvOpenCameraModule() {
  auto& v = view();
  // The list is only forgotten, not walked, so cameras still linked are not destroyed here.
  v.cameras = nullptr;
  v.current = nullptr;
  return 1;
}

void OvCloseCameraModule() {
  auto& v = view();
  while (v.cameras) OvDestroyCamera(v.cameras);
  v.current = nullptr;
}

// ---- Update and display
// ------------------------------------------------------------------------------------

OvCamera* OvBeginCameraUpdate(OvCamera* c) {
  if (nullArgument(c)) return nullptr;
  // The camera stays current until OvEndCameraUpdate, and OvShowCameraImage does nothing for it
  // meanwhile.
  view().current = c;
  device().beginUpdate(c);
  return c;
}

OvCamera* OvClearCameraViewport(OvCamera* c) {
  if (nullArgument(c)) return nullptr;
  // Each damaged run is cleared either to the tiled backdrop or by the device's plain clear.
  const bool backdrop = hasBackdrop(c);
  scanRuns(c, c->damage, [&](const OvScreenRect& run) {
    if (backdrop)
      OvClearCameraRect(c, &run);
    else
      device().clearRect(c, &run);
  });
  // Cleared cells move into previousDamage so OvShowCameraImage still presents them, and damage is
  // emptied for the next frame.
  for (size_t r = 0; r < 32; ++r) {
    c->previousDamage[r] |= c->damage[r];
    c->damage[r] = 0;
  }
  return c;
}

OvCamera* OvEndCameraUpdate(OvCamera* c) {
  if (nullArgument(c)) return nullptr;
  auto& v = view();
  // User draws and the device end call run only for the current camera, but current is cleared
  // whichever camera it held.
  if (v.current == c) {
    OvDrawUserDraws(c);
    device().endUpdate(c);
  }
  v.current = nullptr;
  return c;
}

OvCamera* OvShowCameraImage(OvCamera* c, void* deviceArgument) {
  if (nullArgument(c)) return nullptr;
  if (view().current == c) return c;
  Bitmap shown;
  // The shown cells are the union of both bitmaps; previousDamage is emptied while damage is kept.
  for (size_t r = 0; r < 32; ++r) {
    shown[r] = c->damage[r] | c->previousDamage[r];
    c->previousDamage[r] = 0;
  }
  scanRuns(c, shown, [&](const OvScreenRect& run) { device().showCamera(c, &run, deviceArgument); });
  const OvScreenRect none{0, 0, 0, 0};
  // A final call with an all-zero rectangle follows the runs, even when no run was shown.
  device().showCamera(c, &none, deviceArgument);
  return c;
}

OvCamera* OvDamageCameraRect(OvCamera* c, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (nullArgument(c)) return nullptr;
  const int32_t s = c->cellShift;
  // The end point is shifted, not the width: a narrow rectangle still marks the cell it lies in.
  const int64_t x0 = x >> s, y0 = y >> s;
  // Example with shift 1: x = 3, width = 2 gives x0 = 1 and an end of (3 + 2 − 1) >> 1 = 2, so w =
  // 2, where shifting the width alone would give 1. The 64-bit sums keep x + width from
  // overflowing.
  const int64_t w = ((int64_t(x) + width - 1) >> s) - x0 + 1, h = ((int64_t(y) + height - 1) >> s) - y0 + 1;
  // A rectangle without area marks nothing; negative starts are cut to zero by forCells.
  if (width <= 0 || height <= 0) return c;
  forCells(c, x0, y0, w, h, [c](size_t r, uint32_t bits) { c->damage[r] |= bits; });
  return c;
}

OvCamera* OvUndamageCameraRect(OvCamera* c, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (nullArgument(c)) return nullptr;
  const int32_t s = c->cellShift;
  if (width <= 0 || height <= 0) return c;
  // Only whole cells inside the rectangle: start rounded up, end rounded down.
  auto first = [s](int64_t v) { return ((-((-v) >> s)) + kCellUnits - 1) & ~int64_t(kCellUnits - 1); };
  auto end = [s](int64_t v) { return (v >> s) & ~int64_t(kCellUnits - 1); };
  const int64_t x0 = first(x), y0 = first(y);
  // Example with shift 0: x = 10, width = 100 gives x0 = 32 and an end of 96, so only columns 1
  // and 2 are cleared; a rectangle inside one cell gives a width of zero or less and clears
  // nothing.
  const int64_t w = end(int64_t(x) + width) - x0, h = end(int64_t(y) + height) - y0;
  forCells(c, x0, y0, w, h, [c](size_t r, uint32_t bits) {
    // Both bitmaps are cleared, so these cells are neither cleared nor shown next.
    c->damage[r] &= ~bits;
    c->previousDamage[r] &= ~bits;
  });
  return c;
}

OvCamera* OvInvalidateCameraViewport(OvCamera* c) {
  if (nullArgument(c)) return nullptr;
  // Emptying first drops bits left from an earlier viewport size or cell shift, which no longer
  // match the grid.
  c->damage.fill(0);
  // Damage coordinates count from the viewport's own corner, so the whole viewport runs from 0,0
  // to its width and height.
  return OvDamageCameraRect(c, 0, 0, c->viewport.w, c->viewport.h);
}

// ---- Backdrop
// -------------------------------------------------------------------------------------------------

void OvTileCameraBackdrop(OvCamera* c, const OvScreenRect* source, int32_t x, int32_t y) {
  if (!hasBackdrop(c)) return;
  const int64_t wr = c->backdrop->width, hr = c->backdrop->height;
  for (int64_t v = 0; v < source->h;) {
    // The modulo wraps source coordinates into the raster; it needs non-negative starts, which
    // OvClearCameraRect ensures by normalising the offset.
    const int64_t sy = (int64_t(source->y) + v) % hr;
    // Each band stops at the raster's bottom edge or the source's end, whichever comes first, so
    // every piece lies inside the raster.
    const int64_t bandHeight = std::min(hr - sy, int64_t(source->h) - v);
    for (int64_t u = 0; u < source->w;) {
      const int64_t sx = (int64_t(source->x) + u) % wr;
      // Example: raster 64 wide, source x = 50, w = 100 gives pieces 14 wide from x 50, 64 from x
      // 0 and 22 from x 0, drawn at u = 0, 14 and 78.
      const int64_t width = std::min(wr - sx, int64_t(source->w) - u);
      const OvScreenRect piece{int32_t(sx), int32_t(sy), int32_t(width), int32_t(bandHeight)};
      device().drawBackdropRect(c, &piece, int32_t(x + u), int32_t(y + v));
      u += width;
    }
    v += bandHeight;
  }
}

void OvClearCameraRect(OvCamera* c, const OvScreenRect* rect) {
  if (!hasBackdrop(c)) {
    device().clearRect(c, rect);
    return;
  }
  const OvScreenRect& r = *rect;
  const OvScreenRect& b = c->backdropViewport;
  const int32_t wr = c->backdrop->width, hr = c->backdrop->height;
  int32_t ox = c->backdropOffset[0], oy = c->backdropOffset[1];
  // A negative offset becomes its equivalent below the raster size, −10 with width 64 giving 54;
  // negating in 64 bits keeps the smallest int32 from overflowing.
  if (ox < 0) ox = wr - int32_t((-int64_t(ox)) % wr);
  if (oy < 0) oy = hr - int32_t((-int64_t(oy)) % hr);

  // The rectangle is intersected with the backdrop viewport; without overlap the whole rectangle
  // gets a plain clear.
  const int32_t ix = std::max(r.x, b.x), iy = std::max(r.y, b.y);
  const int32_t ir = std::min(r.x + r.w, b.x + b.w), ib = std::min(r.y + r.h, b.y + b.h);
  if (ir <= ix || ib <= iy) {
    device().clearRect(c, rect);
    return;
  }
  // The parts of r outside B (above, below, left, right), cleared the last found first.
  OvScreenRect outside[4];
  // OvSubtractRect fills up to four rectangles and returns how many.
  const int32_t n = OvSubtractRect(&b, rect, outside);
  for (int32_t i = n - 1; i >= 0; --i) device().clearRect(c, &outside[i]);
  // The source is the intersection's place within the backdrop viewport plus the offset: backdrop
  // viewport at 100,100 and rectangle 50,150,100,50 with no offset give source 0,50,50,50 drawn at
  // 100,150.
  const OvScreenRect source{ix - b.x + ox, iy - b.y + oy, ir - ix, ib - iy};
  OvTileCameraBackdrop(c, &source, ix, iy);
}

OvCamera* OvSetCameraBackdrop(OvCamera* c, OvRaster* raster) {
  if (nullArgument(c)) return nullptr;
  // A null raster removes the backdrop; either way every cleared cell looks different, so the
  // whole viewport is invalidated.
  c->backdrop = raster;
  return OvInvalidateCameraViewport(c);
}

OvRaster* OvGetCameraBackdrop(OvCamera* c) { return nullArgument(c) ? nullptr : c->backdrop; }

OvCamera* OvSetCameraBackdropOffset(OvCamera* c, int32_t x, int32_t y) {
  if (nullArgument(c)) return nullptr;
  c->backdropOffset[0] = x;
  c->backdropOffset[1] = y;
  // Moving the offset only changes what the backdrop viewport shows.
  return damageBackdropViewport(c);
}

OvCamera* OvGetCameraBackdropOffset(OvCamera* c, int32_t* x, int32_t* y) {
  if (nullArgument(c)) return nullptr;
  if (x) *x = c->backdropOffset[0];
  if (y) *y = c->backdropOffset[1];
  return c;
}

OvCamera* OvSetCameraBackdropViewport(OvCamera* c, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (nullArgument(c)) return nullptr;
  // The old area is damaged before it is replaced, so the part it leaves is cleared too.
  damageBackdropViewport(c);
  c->backdropViewport = {x, y, width, height};
  return damageBackdropViewport(c);
}

OvCamera* OvGetCameraBackdropViewport(OvCamera* c, int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
  if (nullArgument(c)) return nullptr;
  if (x) *x = c->backdropViewport.x;
  if (y) *y = c->backdropViewport.y;
  if (width) *width = c->backdropViewport.w;
  if (height) *height = c->backdropViewport.h;
  return c;
}

// ---- Settings
// -------------------------------------------------------------------------------------------------

OvCamera* OvSetCameraViewport(OvCamera* c, int32_t x, int32_t y, int32_t width, int32_t height) {
  if (nullArgument(c)) return nullptr;
  // The max with 0 keeps the clamp's upper bound from going below its lower bound, which
  // std::clamp requires; x and y are stored as given.
  width = std::clamp(width, 0, std::max(c->image.width, 0));
  height = std::clamp(height, 0, std::max(c->image.height, 0));
  c->viewport = {x, y, width, height};
  int32_t shift = 0;
  for (int32_t larger = std::max(width, height); larger > kCellLimit; larger /= 2) ++shift;
  c->cellShift = shift;
  changed(c);
  // Invalidating rebuilds the damage on the new viewport and cell shift.
  return OvInvalidateCameraViewport(c);
}

OvCamera* OvGetCameraViewport(OvCamera* c, int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
  if (nullArgument(c)) return nullptr;
  if (x) *x = c->viewport.x;
  if (y) *y = c->viewport.y;
  if (width) *width = c->viewport.w;
  if (height) *height = c->viewport.h;
  return c;
}

OvCamera* OvSetCameraViewwindow(OvCamera* c, double width, double height) {
  if (nullArgument(c)) return nullptr;
  // The negated tests also reject NaN.
  if (!(width > 0.0) || !(height > 0.0)) return nullptr;  // ignored, without an error
  // Reciprocals are stored, used as scale factors by the view matrix and pixel rays; the getter
  // inverts them back.
  c->viewWindow[0] = float(1.0 / width);
  c->viewWindow[1] = float(1.0 / height);
  changed(c);
  return c;
}

OvCamera* OvGetCameraViewwindow(OvCamera* c, float* width, float* height) {
  if (nullArgument(c)) return nullptr;
  if (width) *width = 1.0f / c->viewWindow[0];
  if (height) *height = 1.0f / c->viewWindow[1];
  return c;
}

OvCamera* OvSetCameraViewOffset(OvCamera* c, double x, double y) {
  if (nullArgument(c)) return nullptr;
  c->viewOffset = {float(x), float(y), 0.0f};
  changed(c);
  return c;
}

OvCamera* OvGetCameraViewOffset(OvCamera* c, float* out) {
  if (nullArgument(c) || nullArgument(out)) return nullptr;
  writeVector(c->viewOffset, out);
  return c;
}

OvCamera* OvSetCameraNearClipping(OvCamera* c, double distance) {
  if (nullArgument(c)) return nullptr;
  // The negated test also rejects NaN; the camera comes back unchanged with no error set.
  if (!(distance >= kMinNearClipping)) return c;
  c->nearClipping = float(distance / kDistanceScale);
  changed(c);
  return c;
}

double OvGetCameraNearClipping(OvCamera* c) {
  if (nullArgument(c)) return -1.0;
  return double(c->nearClipping) * kDistanceScale;
}

OvCamera* OvSetCameraProjection(OvCamera* c, int32_t projection) {
  if (nullArgument(c)) return nullptr;
  // Any other value sets an error and returns null, leaving the projection as it was.
  if (projection != OvPerspective && projection != OvParallel) {
    OvSetError(OvErrBadProjection);
    return nullptr;
  }
  c->projection = projection;
  changed(c);
  return c;
}

int32_t OvGetCameraProjection(OvCamera* c) { return nullArgument(c) ? 0 : c->projection; }

OvCamera* OvSetCameraBackColor(OvCamera* c, double r, double g, double b) {
  if (nullArgument(c)) return nullptr;
  // A pushed material converts the colour into the packed form and is popped again, leaving the
  // material stack as found; if the push fails nothing changes.
  OvMaterial* m = OvPushMaterial();
  if (!m) return nullptr;
  OvSetMaterialColor(m, r, g, b);
  c->backColor = m->color;
  OvPopMaterial();
  // Every cleared area changes colour, so the viewport is invalidated.
  return OvInvalidateCameraViewport(c);
}

OvCamera* OvSetCameraBackColorStruct(OvCamera* c, const float* rgb) {
  if (nullArgument(c) || nullArgument(rgb)) return nullptr;
  return OvSetCameraBackColor(c, rgb[0], rgb[1], rgb[2]);
}

OvCamera* OvGetCameraBackColor(OvCamera* c, float* rgb) {
  if (nullArgument(c) || nullArgument(rgb)) return nullptr;
  uint16_t components[3];
  device().unpackColor(c->backColor, components);
  // Components are divided by 65536, so 65535 reads back as about 0.99998.
  for (int i = 0; i < 3; ++i) rgb[i] = float(components[i]) * (1.0f / 65536.0f);
  return c;
}

OvCamera* OvSetCameraData(OvCamera* c, intptr_t value) {
  if (nullArgument(c)) return nullptr;
  c->userData = value;
  return c;
}

intptr_t OvGetCameraData(OvCamera* c) { return nullArgument(c) ? 0 : c->userData; }

// ---- Placement and orientation
// ---------------------------------------------------------------------------------

OvCamera* OvSetCameraPosition(OvCamera* c, double x, double y, double z) {
  if (nullArgument(c)) return nullptr;
  c->position = {float(x), float(y), float(z)};
  changed(c);
  return c;
}

OvCamera* OvGetCameraPosition(OvCamera* c, float* out) {
  if (nullArgument(c) || nullArgument(out)) return nullptr;
  writeVector(c->position, out);
  return c;
}

OvCamera* OvSetCameraLookAt(OvCamera* c, double x, double y, double z) {
  if (nullArgument(c)) return nullptr;
  if (isZero(x, y, z)) {
    OvSetError(OvErrZeroVector);
    return nullptr;
  }
  const OvVector a = normalised({float(x), float(y), float(z)});
  // For a direction on the look-up's axis, the requested vector itself is not stored; the current
  // pair is quarter-turned instead.
  if (sameAxis(a, c->lookUp)) {
    quarterTurn(c);
  } else {
    c->lookAt = a;
    // (a × up) × a is the part of the old up at right angles to a; normalising it keeps up a unit
    // vector perpendicular to at, so at × up is a unit right vector.
    c->lookUp = normalised(cross(cross(a, c->lookUp), a));
  }
  changed(c);
  return c;
}

OvCamera* OvGetCameraLookAt(OvCamera* c, float* out) {
  if (nullArgument(c) || nullArgument(out)) return nullptr;
  writeVector(c->lookAt, out);
  return c;
}

OvCamera* OvSetCameraLookUp(OvCamera* c, double x, double y, double z) {
  if (nullArgument(c)) return nullptr;
  if (isZero(x, y, z)) {
    OvSetError(OvErrZeroVector);
    return nullptr;
  }
  const OvVector b = normalised({float(x), float(y), float(z)});
  if (sameAxis(b, c->lookAt)) {
    quarterTurn(c);
  } else {
    // Look-at is kept, and up becomes the part of b at right angles to it.
    c->lookUp = normalised(cross(cross(c->lookAt, b), c->lookAt));
  }
  changed(c);
  return c;
}

OvCamera* OvGetCameraLookUp(OvCamera* c, float* out) {
  if (nullArgument(c) || nullArgument(out)) return nullptr;
  writeVector(c->lookUp, out);
  return c;
}

OvCamera* OvGetCameraLookRight(OvCamera* c, float* out) {
  if (nullArgument(c) || nullArgument(out)) return nullptr;
  writeVector(cross(c->lookAt, c->lookUp), out);
  return c;
}

OvCamera* OvPointCamera(OvCamera* c, double x, double y, double z) {
  if (nullArgument(c)) return nullptr;
  // A target equal to the position gives a zero vector, which the setter refuses with an error.
  return OvSetCameraLookAt(c, x - c->position.x, y - c->position.y, z - c->position.z);
}

OvCamera* OvPanCamera(OvCamera* c, double angle) {
  if (nullArgument(c)) return nullptr;
  // Panning turns look-at about up, so up is unchanged.
  rotateDirections(c->lookUp, angle, {&c->lookAt});
  changed(c);
  return c;
}

OvCamera* OvTiltCamera(OvCamera* c, double angle) {
  if (nullArgument(c)) return nullptr;
  // The axis up × at is the negated right vector; both directions turn so they stay perpendicular.
  rotateDirections(normalised(cross(c->lookUp, c->lookAt)), angle, {&c->lookAt, &c->lookUp});
  changed(c);
  return c;
}

OvCamera* OvRollCamera(OvCamera* c, double angle) {
  if (nullArgument(c)) return nullptr;
  // Rolling turns up about look-at, which is unchanged.
  rotateDirections(c->lookAt, angle, {&c->lookUp});
  changed(c);
  return c;
}

OvCamera* OvMoveCamera(OvCamera* c, double dx, double dy, double dz) {
  if (nullArgument(c)) return nullptr;
  // dx, dy and dz are steps along right, up and look-at, unlike OvTranslateCamera's world axes.
  const OvVector right = cross(c->lookAt, c->lookUp);
  const OvVector &up = c->lookUp, &at = c->lookAt;
  c->position.x = float(c->position.x + dx * right.x + dy * up.x + dz * at.x);
  c->position.y = float(c->position.y + dx * right.y + dy * up.y + dz * at.y);
  c->position.z = float(c->position.z + dx * right.z + dy * up.z + dz * at.z);
  changed(c);
  return c;
}

OvCamera* OvTranslateCamera(OvCamera* c, double dx, double dy, double dz) {
  if (nullArgument(c)) return nullptr;
  c->position = {float(c->position.x + dx), float(c->position.y + dy), float(c->position.z + dz)};
  changed(c);
  return c;
}

OvCamera* OvTransformCamera(OvCamera* c, const OvMatrix* m) {
  if (nullArgument(c) || nullArgument(m)) return nullptr;
  // The position is transformed as a point, then the orientation as directions.
  OvTransformPoint(&c->position, m);
  changed(c);
  return OvTransformCameraOrientation(c, m);
}

OvCamera* OvTransformCameraOrientation(OvCamera* c, const OvMatrix* m) {
  if (nullArgument(c) || nullArgument(m)) return nullptr;
  OvTransformVector(&c->lookAt, m);
  OvTransformVector(&c->lookUp, m);
  OvNormalizeVector(&c->lookAt);
  OvNormalizeVector(&c->lookUp);
  changed(c);
  return c;
}

OvCamera* OvResetCamera(OvCamera* c) {
  if (nullArgument(c)) return nullptr;
  // Projection, viewport, near clipping and backdrop are left as they are.
  c->position = {0, 0, 0};
  c->lookAt = {0, 0, -1};
  c->lookUp = {0, 1, 0};
  c->viewOffset = {0, 0, 0};
  c->viewWindow[0] = c->viewWindow[1] = 1.0f;
  changed(c);
  return c;
}

// ---- View matrix and geometry queries
// -------------------------------------------------------------------------

void OvMarkCameraChanged(OvCamera* c) {
  // Unlike changed(), the counter is not advanced here.
  if (c) c->changedFlag = 1;
}

void OvUpdateCameraViewMatrix(OvCamera* c) {
  // Without a pending change the stored matrix is kept.
  if (!c || !c->changedFlag) return;
  const OvVector right = cross(c->lookAt, c->lookUp);
  const OvVector &up = c->lookUp, &at = c->lookAt;
  const float vx = c->viewWindow[0], vy = c->viewWindow[1];
  const float ox = c->viewOffset.x, oy = c->viewOffset.y;

  // The view matrix is T·R·W·S with points as row vectors, as the translation in row 3 implies:
  // move to the camera, rotate into right/up/at, apply window and offset, then scale to the
  // viewport.
  OvMatrix t, r, w, s;
  OvMatrixIdentity(&t);
  t.m[3][0] = -c->position.x;
  t.m[3][1] = -c->position.y;
  t.m[3][2] = -c->position.z;
  t.identity = 0;
  OvMatrixIdentity(&r);
  // right, up and at become columns, so a row vector times R gives its dot products with them:
  // camera-space x, y and z.
  const OvVector* columns[3] = {&right, &up, &at};
  for (int k = 0; k < 3; ++k) {
    r.m[0][k] = columns[k]->x;
    r.m[1][k] = columns[k]->y;
    r.m[2][k] = columns[k]->z;
  }
  r.identity = 0;
  OvMatrixIdentity(&w);
  w.m[0][0] = vx;
  w.m[1][1] = vy;
  // For a camera point (x, y, z) this gives x' = vx·(x + ox·(z − 1)): the offset has no effect at
  // depth 1 and shifts by ox per unit of depth beyond it.
  w.m[2][0] = ox * vx;
  w.m[2][1] = oy * vy;
  w.m[3][0] = -ox * vx;
  w.m[3][1] = -oy * vy;
  w.identity = 0;
  OvMatrixIdentity(&s);
  s.m[0][0] = float(c->viewport.w) / 2.0f;
  // Half the viewport per unit; y is negated because screen rows count downward.
  s.m[1][1] = -(float(c->viewport.h) / 2.0f);
  s.identity = 0;

  OvMatrix tr, trw;
  OvMatrixMultiply(&t, &r, &tr);
  OvMatrixMultiply(&tr, &w, &trw);
  OvMatrixMultiply(&trw, &s, &c->viewMatrix);
  c->viewMatrix.identity = 0;
  // The counter advances on each rebuild as well as on each change.
  ++c->changeCounter;
  c->changedFlag = 0;
}

OvVector* OvGetCameraPixelRay(OvCamera* c, int32_t px, int32_t py, OvVector* origin, OvVector* direction) {
  if (nullArgument(c) || nullArgument(origin) || nullArgument(direction)) return nullptr;
  if (c->projection != OvPerspective && c->projection != OvParallel) {
    OvSetError(OvErrUnknownKind);
    return nullptr;
  }
  OvUpdateCameraViewMatrix(c);
  const OvVector right = cross(c->lookAt, c->lookUp);
  const OvVector &up = c->lookUp, &at = c->lookAt, &pos = c->position;
  const double ox = c->viewOffset.x, oy = c->viewOffset.y;
  const double w = c->viewport.w, h = c->viewport.h;
  const double vx = c->viewWindow[0], vy = c->viewWindow[1];
  // The view offset moves the origin along right and up and the direction the opposite way.
  double o[3] = {pos.x + ox * right.x + oy * up.x, pos.y + ox * right.y + oy * up.y,
                 pos.z + ox * right.z + oy * up.z};
  double d[3] = {at.x - ox * right.x - oy * up.x, at.y - ox * right.y - oy * up.y,
                 at.z - ox * right.z - oy * up.z};
  // Pixel centres span the window: with w = 100 and vx = 1, px = 0 gives −0.99 and px = 99 gives
  // 0.99; rows are flipped so py = 0 is at the top. A zero-size viewport gives no step.
  const double sy = h != 0.0 ? ((h - 1.0) - 2.0 * py) / (h * vy) : 0.0;
  const double sx = w != 0.0 ? (2.0 * px - (w - 1.0)) / (w * vx) : 0.0;
  const double t[3] = {sy * up.x + sx * right.x, sy * up.y + sx * right.y, sy * up.z + sx * right.z};
  // Perspective rays share the origin and fan out in direction; parallel rays share the direction
  // and move their origin.
  double* moved = c->projection == OvPerspective ? d : o;
  for (int k = 0; k < 3; ++k) moved[k] += t[k];
  *origin = {float(o[0]), float(o[1]), float(o[2])};
  *direction = {float(d[0]), float(d[1]), float(d[2])};
  return direction;
}

OvCamera* OvGetCameraPixelVectors(OvCamera* c, OvClump* clump, OvVector* right, OvVector* up) {
  if (nullArgument(c) || nullArgument(clump) || nullArgument(right) || nullArgument(up)) return nullptr;
  if (c->projection != OvPerspective && c->projection != OvParallel) {
    OvSetError(OvErrUnknownKind);
    return nullptr;
  }
  OvUpdateCameraViewMatrix(c);
  OvUpdateClumpLTM(clump);
  // Under parallel projection the steps stay one screen unit.
  float z = 1.0f;
  if (c->projection == OvPerspective) {
    OvMatrix toScreen;
    OvMatrixMultiply(&clump->ltm, &c->viewMatrix, &toScreen);
    OvVector p{0.0f, 0.0f, clump->ltm.m[3][2]};
    OvTransformPoint(&p, &toScreen);
    // Under perspective the steps are scaled by this transformed depth, so they grow with
    // distance.
    z = p.z;
  }
  OvMatrix inverseView, inverseLtm, back;
  OvMatrixInvert(&c->viewMatrix, &inverseView);
  OvMatrixInvert(&clump->ltm, &inverseLtm);
  OvMatrixMultiply(&inverseView, &inverseLtm, &back);
  // Dropping the translation makes back map directions only, from screen space into clump space.
  back.m[3][0] = back.m[3][1] = back.m[3][2] = 0.0f;
  *right = {z, 0.0f, 0.0f};
  *up = {0.0f, -z, 0.0f};
  // Screen y points down, so the up step is a negative y step before the transform.
  OvTransformPoint(right, &back);
  OvTransformPoint(up, &back);
  return c;
}
