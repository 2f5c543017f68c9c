// Lights: the light record, its calls, and the integer kernels that light a clump's polygons and
// vertices in 16.16 fixed point.
#pragma once

#include <cstdint>

#include "orvane/orvane.h"

inline constexpr uint32_t OvLightDirectional = 1;
inline constexpr uint32_t OvLightPoint = 2;
inline constexpr uint32_t OvLightSpot = 3;
inline constexpr int32_t OvLightOff = 1;
inline constexpr int32_t OvLightOn = 2;
// The change counter of a new scene and of the library before any scene is lit.
inline constexpr int32_t OvInitialLightCounter = 999999;

struct OvLight {
  OvLight* next;  // the next light of the scene list that holds this one
  uint32_t type;
  OvVector position;            // world space (point and spot lights)
  OvFixedVector clumpPosition;  // 16.16, in the space of the clump being lit
  OvVector towardLight;         // unit vector against the direction the light shines in
  int16_t clumpDirection[3];    // 2.14, in the space of the clump being lit
  int32_t coneCosine;           // 16.16 cosine of the cone's half-angle
  int32_t brightness;           // 16.16, -1.0 .. 1.0
  int32_t state;                // 1 off, 2 on
  intptr_t userData;
  OvScene* scene;
};

OvLight* OvCreateLight(uint32_t type, double x, double y, double z, double brightness);
OvLight* OvDuplicateLight(OvLight* light);
int32_t OvDestroyLight(OvLight* light);
OvLight* OvSwitchLight(OvLight* light, int32_t state);
int32_t OvGetLightState(OvLight* light);
uint32_t OvGetLightType(OvLight* light);
OvLight* OvSetLightPosition(OvLight* light, double x, double y, double z);
OvVector* OvGetLightPosition(OvLight* light, OvVector* out);
OvLight* OvSetLightDirection(OvLight* light, double x, double y, double z);
OvVector* OvGetLightDirection(OvLight* light, OvVector* out);
OvLight* OvSetLightConeAngle(OvLight* light, double degrees);
double OvGetLightConeAngle(OvLight* light);
OvLight* OvSetLightBrightness(OvLight* light, double brightness);
double OvGetLightBrightness(OvLight* light);
OvLight* OvSetLightData(OvLight* light, intptr_t value);
intptr_t OvGetLightData(OvLight* light);
OvLight* OvTransformLight(OvLight* light, const OvMatrix* matrix);
OvLight* OvMarkLightSceneChanged(OvLight* light);

// The lights and the change counter the kernels use.
void OvSetCurrentLights(OvLight* lights, int32_t counter);
// Relights the clump when its matrix or its scene's lights changed since it was last lit.
void OvLightClump(OvClump* clump);
void OvTransformLightsToClump(const OvMatrix* inverse);
void OvLightPolygons(OvPolygon* polygon);
void OvLightVertices(OvVertex* vertex);

int32_t OvOpenLightModule();
void OvCloseLightModule();
