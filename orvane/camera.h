// Cameras: creation, placement, projection settings, the view matrix, damage tracking with clear and
// show, and the backdrop.
#pragma once

#include <cstdint>

#include "orvane/orvane.h"

// New cameras use perspective; OvSetCameraProjection accepts only these two values.
inline constexpr int32_t OvPerspective = 1;
inline constexpr int32_t OvParallel = 2;

// Returns null on failure; a null raster sets the camera's own-raster flag. The new camera has an
// empty viewport until one is set.
OvCamera* OvCreateCamera(int32_t width, int32_t height, OvRaster* raster);
// Returns 1, or 0 for a null camera; user draws queued for it are removed first.
int32_t OvDestroyCamera(OvCamera* camera);
OvCamera* OvDuplicateCamera(OvCamera* camera, OvRaster* raster);
int32_t OvOpenCameraModule();
void OvCloseCameraModule();

OvCamera* OvBeginCameraUpdate(OvCamera* camera);
// Clears the damaged runs, to the backdrop where one is set, and passes them on to
// OvShowCameraImage.
OvCamera* OvClearCameraViewport(OvCamera* camera);
OvCamera* OvEndCameraUpdate(OvCamera* camera);
// Does nothing while the camera is between OvBeginCameraUpdate and OvEndCameraUpdate.
OvCamera* OvShowCameraImage(OvCamera* camera, void* deviceArgument);
OvCamera* OvDamageCameraRect(OvCamera* camera, int32_t x, int32_t y, int32_t width, int32_t height);
// Clears only whole cells that lie inside the rectangle.
OvCamera* OvUndamageCameraRect(OvCamera* camera, int32_t x, int32_t y, int32_t width, int32_t height);
OvCamera* OvInvalidateCameraViewport(OvCamera* camera);

OvCamera* OvSetCameraViewport(OvCamera* camera, int32_t x, int32_t y, int32_t width, int32_t height);
OvCamera* OvGetCameraViewport(OvCamera* camera, int32_t* x, int32_t* y, int32_t* width, int32_t* height);
// Non-positive or NaN sizes are ignored and null is returned, with no error set.
OvCamera* OvSetCameraViewwindow(OvCamera* camera, double width, double height);
OvCamera* OvGetCameraViewwindow(OvCamera* camera, float* width, float* height);
OvCamera* OvSetCameraViewOffset(OvCamera* camera, double x, double y);
OvCamera* OvGetCameraViewOffset(OvCamera* camera, float* out);
// Distances below 0.025 leave the camera unchanged.
OvCamera* OvSetCameraNearClipping(OvCamera* camera, double distance);
// Returns −1 for a null camera.
double OvGetCameraNearClipping(OvCamera* camera);
OvCamera* OvSetCameraProjection(OvCamera* camera, int32_t projection);
int32_t OvGetCameraProjection(OvCamera* camera);
OvCamera* OvSetCameraBackColor(OvCamera* camera, double r, double g, double b);
OvCamera* OvSetCameraBackColorStruct(OvCamera* camera, const float* rgb);
OvCamera* OvGetCameraBackColor(OvCamera* camera, float* rgb);
OvCamera* OvSetCameraBackdrop(OvCamera* camera, OvRaster* raster);
OvRaster* OvGetCameraBackdrop(OvCamera* camera);
OvCamera* OvSetCameraBackdropOffset(OvCamera* camera, int32_t x, int32_t y);
OvCamera* OvGetCameraBackdropOffset(OvCamera* camera, int32_t* x, int32_t* y);
OvCamera* OvSetCameraBackdropViewport(OvCamera* camera, int32_t x, int32_t y, int32_t width, int32_t height);
OvCamera* OvGetCameraBackdropViewport(OvCamera* camera, int32_t* x, int32_t* y, int32_t* width,
                                      int32_t* height);
OvCamera* OvSetCameraData(OvCamera* camera, intptr_t value);
intptr_t OvGetCameraData(OvCamera* camera);

OvCamera* OvSetCameraPosition(OvCamera* camera, double x, double y, double z);
OvCamera* OvGetCameraPosition(OvCamera* camera, float* out);
// A zero vector sets an error and returns null; look-up is made perpendicular to the new
// direction.
OvCamera* OvSetCameraLookAt(OvCamera* camera, double x, double y, double z);
OvCamera* OvGetCameraLookAt(OvCamera* camera, float* out);
OvCamera* OvSetCameraLookUp(OvCamera* camera, double x, double y, double z);
OvCamera* OvGetCameraLookUp(OvCamera* camera, float* out);
OvCamera* OvGetCameraLookRight(OvCamera* camera, float* out);
OvCamera* OvPointCamera(OvCamera* camera, double x, double y, double z);
OvCamera* OvPanCamera(OvCamera* camera, double angle);
OvCamera* OvTiltCamera(OvCamera* camera, double angle);
OvCamera* OvRollCamera(OvCamera* camera, double angle);
// Steps along the camera's own axes; OvTranslateCamera moves along world axes.
OvCamera* OvMoveCamera(OvCamera* camera, double dx, double dy, double dz);
OvCamera* OvTranslateCamera(OvCamera* camera, double dx, double dy, double dz);
OvCamera* OvTransformCamera(OvCamera* camera, const OvMatrix* matrix);
OvCamera* OvTransformCameraOrientation(OvCamera* camera, const OvMatrix* matrix);
OvCamera* OvResetCamera(OvCamera* camera);

// Origin and direction of the world ray through a pixel of the viewport; the direction's address.
OvVector* OvGetCameraPixelRay(OvCamera* camera, int32_t px, int32_t py, OvVector* origin,
                              OvVector* direction);
// The clump-local vectors that move a point of the clump one pixel right and one pixel up.
OvCamera* OvGetCameraPixelVectors(OvCamera* camera, OvClump* clump, OvVector* right, OvVector* up);

// Internal to the library.
void OvMarkCameraChanged(OvCamera* camera);
// Rebuilds only while the changed flag is set, then clears it.
void OvUpdateCameraViewMatrix(OvCamera* camera);
// Tiles the backdrop where the rectangle meets the backdrop viewport and plainly clears the rest.
void OvClearCameraRect(OvCamera* camera, const OvScreenRect* rect);
// Draws the source rectangle of the backdrop, wrapped over the raster's size, with its top-left
// corner at x, y.
void OvTileCameraBackdrop(OvCamera* camera, const OvScreenRect* source, int32_t x, int32_t y);
// The camera between OvBeginCameraUpdate and OvEndCameraUpdate, or null.
OvCamera* OvGetCurrentCamera();
