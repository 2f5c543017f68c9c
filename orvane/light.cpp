// Lights: creation, switching and settings, the specular power table, and the integer kernels that
// relight a clump's polygons and vertices when its matrix or its scene's lights changed.
#include "orvane/light.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "orvane/library_state.h"
#include "orvane/scene.h"
#include "orvane/scene_tree.h"

using orvane::nullArgument;
using orvane::state;

namespace {

auto& scenes() { return state().scenes; }

// Float to 16.16 or 2.14 truncates toward zero; values beyond the int32 range are held at its ends.
int32_t truncated(double v) {
  if (!(v > -2147483648.0)) return std::isnan(v) ? 0 : INT32_MIN;
  if (v >= 2147483647.0) return INT32_MAX;
  return int32_t(v);
}

int32_t fixmul(int32_t a, int32_t b) { return int32_t(uint32_t(uint64_t(int64_t(a) * b) >> 16)); }

void advance(OvScene* scene) {
  if (scene) scene->lightCounter = int32_t(uint32_t(scene->lightCounter) + 1);
}

// The length of a 16.16 vector that OvFixedUnitVector normalises, kept wide: components past
// bit 28 are brought below it first, which drops only bits the normalisation drops anyway.
int64_t wideUnitVector(OvFixedVector& v) {
  auto mag = [](int32_t c) { return c < 0 ? 0u - uint32_t(c) : uint32_t(c); };
  const uint32_t bits = mag(v.x) | mag(v.y) | mag(v.z);
  int shift = 0;
  while ((bits >> shift) >= (1u << 29)) ++shift;
  v = {v.x >> shift, v.y >> shift, v.z >> shift};
  return int64_t(OvFixedUnitVector(&v)) << shift;
}

// The specular part of an intensity r: the power table's entry scaled by the material's specular byte.
int64_t highlight(const int32_t* table, int32_t specular, int64_t r) {
  const int64_t s = r >= 0xFF00 ? 0xFF00 : (r <= 0x100 ? 0 : table[r >> 8]);
  return (s * specular) >> 8;
}

// The intensity of a point or spot light at a point with a 2.14 normal, before the light's brightness.
// Apart from the directional case, so that none of its work is begun for a directional light.
[[gnu::noinline]] int64_t positionedIntensity(const OvLight& light, const int32_t* table, int32_t diffuse,
                                              int32_t specular, int32_t nx, int32_t ny, int32_t nz,
                                              const OvFixedVector& point) {
  const int32_t dx = light.clumpDirection[0], dy = light.clumpDirection[1], dz = light.clumpDirection[2];
  // The difference and the products are formed in 64 bits, so a far light takes the normalising
  // path below instead of wrapping; inside the 16.16 range the results are the 32-bit ones.
  int64_t vx = int64_t(light.clumpPosition.x) - point.x, vy = int64_t(light.clumpPosition.y) - point.y,
          vz = int64_t(light.clumpPosition.z) - point.z;
  // A light farther than the 16.16 range reaches keeps its direction at a halved scale: the ratio
  // of e to the length below does not depend on it.
  while (vx != int32_t(vx) || vy != int32_t(vy) || vz != int32_t(vz)) {
    vx >>= 1;
    vy >>= 1;
    vz >>= 1;
  }
  OvFixedVector v{int32_t(vx), int32_t(vy), int32_t(vz)};
  const int64_t e =
      ((4 * int64_t(ny) * vy) >> 16) + ((4 * int64_t(nz) * vz) >> 16) + ((4 * int64_t(nx) * vx) >> 16);
  if (e <= 0) return 0;
  int64_t len;
  if (light.type == OvLightPoint) {
    const int64_t q = ((vy * vy) >> 16) + ((vz * vz) >> 16) + ((vx * vx) >> 16);
    len = q > 0 && q <= INT32_MAX ? int64_t(OvFixedSqrt(uint32_t(q))) : 0;
    if (len <= 0x100) {
      len = wideUnitVector(v);
      if (len <= 0x100) return 0;
    }
  } else {
    len = wideUnitVector(v);
    if (len <= 0x100) return 0;
    const int64_t k = (int64_t(dy) * v.y + int64_t(dx) * v.x + int64_t(dz) * v.z) >> 14;
    if (k < light.coneCosine) return 0;
  }
  const int64_t r = std::min<int64_t>((e << 8) / (len >> 8), 0xFF00);
  int64_t i = (int64_t(diffuse) * r) >> 8;
  if (r > 0xB333) i += highlight(table, specular, r);
  return i;
}

// The intensity of one light at a point with a 2.14 normal, before the light's brightness. `Positioned`:
// a current light may be a point or spot light; without one, every light is taken as directional.
template <bool Positioned>
[[gnu::always_inline]] inline int64_t intensity(const OvLight& light, const int32_t* table, int32_t diffuse,
                                                int32_t specular, int32_t nx, int32_t ny, int32_t nz,
                                                const OvFixedVector& point) {
  if (Positioned && light.type != OvLightDirectional)
    return positionedIntensity(light, table, diffuse, specular, nx, ny, nz, point);
  const int32_t g =
      (nx * light.clumpDirection[0] + ny * light.clumpDirection[1] + nz * light.clumpDirection[2]) >> 12;
  if (g <= 0) return 0;
  int64_t i = (int64_t(diffuse) * g) >> 8;
  if (g > 0xB333) i += highlight(table, specular, g);
  return i;
}

// The 16.16 light value V of one polygon or vertex, with the library state the caller looked up.
template <bool Positioned>
[[gnu::always_inline]] inline int32_t lightValue(const orvane::LibraryState& st, int32_t ambient,
                                                 int32_t diffuse, int32_t specular, int32_t nx, int32_t ny,
                                                 int32_t nz, const OvFixedVector& point) {
  const auto& s = st.scenes;
  const int32_t levels = int32_t(uint32_t(st.device.shadeLevels - 1) << 16);
  int64_t acc = int64_t(ambient) * 256;
  for (const OvLight* l = s.currentLights; l; l = l->next) {
    const int64_t i = intensity<Positioned>(*l, s.SpecularPowerTable, diffuse, specular, nx, ny, nz, point);
    acc += (i * l->brightness) >> 16;
  }
  if (acc >= 0xFF00) return levels;
  if (acc <= 0x100) return 0x100;
  return fixmul(int32_t(acc), levels);
}

template <bool Positioned>
void lightPolygon(const orvane::LibraryState& st, OvPolygon* p) {
  const OvMaterial& m = p->material;
  const OvFixedVector centre{p->centreX, p->centreY, p->centreZ};
  const int32_t v = lightValue<Positioned>(st, m.ambient, m.diffuse, m.specular, p->normalX, p->normalY,
                                           p->normalZ, centre);
  p->facetShade = int32_t(st.device.shadeColor(m.color, v >> 8) >> 8);
}

// True when a current light is a point or spot light, whose intensity depends on where the lit point is.
bool anyPositionedLight(const orvane::LibraryState& st) {
  for (const OvLight* l = st.scenes.currentLights; l; l = l->next)
    if (l->type != OvLightDirectional) return true;
  return false;
}

// Without a positioned light the vertex's position is not needed.
template <bool Positioned>
[[gnu::always_inline]] inline void lightVertex(const orvane::LibraryState& st, OvVertex* v) {
  const OvFixedVector at = Positioned ? OvFixedVector{truncated(v->x * 65536.0), truncated(v->y * 65536.0),
                                                      truncated(v->z * 65536.0)}
                                      : OvFixedVector{};
  v->shade =
      lightValue<Positioned>(st, v->ambient, v->diffuse, v->specular, v->normalX, v->normalY, v->normalZ, at);
}

// The polygons and vertices of a clump as its sampling asks.
template <bool Positioned>
void lightClump(const orvane::LibraryState& st, OvClump* clump) {
  if ((clump->lightSampling & OvFacet) && clump->drawable) {
    for (int32_t i = 0; i < clump->drawable->count; ++i)
      lightPolygon<Positioned>(st, static_cast<OvPolygon*>(clump->drawable->items()[i]));
  }
  if ((clump->lightSampling & OvVertexLit) && clump->vertices) {
    OvVertexArray* a = clump->vertices;
    for (int32_t s = OvCornerSlots; s < a->length; ++s) lightVertex<Positioned>(st, &a->slots()[s]);
  }
}

}  // namespace

// ---- Lights
// -------------------------------------------------------------------------------------------------

OvLight* OvCreateLight(uint32_t type, double x, double y, double z, double brightness) {
  auto* l = static_cast<OvLight*>(orvane::allocate(sizeof(OvLight)));
  if (!l) {
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  std::memset(static_cast<void*>(l), 0, sizeof(OvLight));
  l->state = OvLightOff;
  l->type = type;
  OvAddLightToScene(OvGetGlobalScene(), l);
  OvSetLightBrightness(l, brightness);
  switch (type) {
    case OvLightDirectional:
      OvSetLightDirection(l, x, y, z);
      break;
    case OvLightPoint:
      OvSetLightPosition(l, x, y, z);
      break;
    case OvLightSpot:
      OvSetLightPosition(l, x, y, z);
      OvSetLightDirection(l, 0, -1, 0);
      OvSetLightConeAngle(l, 30);
      break;
    default:
      OvSetError(OvErrWrongLightType);
      OvDetachLightFromScene(l);
      orvane::release(l);
      return nullptr;
  }
  OvSwitchLight(l, OvLightOn);
  l->userData = 0;
  return l;
}

OvLight* OvDuplicateLight(OvLight* src) {
  if (nullArgument(src)) return nullptr;
  if (src->type == 0) return nullptr;
  if (src->type > OvLightSpot) {
    OvSetError(OvErrWrongLightType);
    return nullptr;
  }
  const OvVector at = src->type == OvLightDirectional
                          ? OvVector{-src->towardLight.x, -src->towardLight.y, -src->towardLight.z}
                          : src->position;
  OvLight* l = OvCreateLight(src->type, at.x, at.y, at.z, src->brightness / 65536.0);
  if (!l) return nullptr;
  OvSwitchLight(l, src->state);
  l->userData = src->userData;
  if (src->type == OvLightSpot) {
    l->coneCosine = src->coneCosine;
    l->towardLight = src->towardLight;
    advance(l->scene);
  }
  OvAddLightToScene(src->scene, l);
  return l;
}

int32_t OvDestroyLight(OvLight* l) {
  if (nullArgument(l)) return 0;
  OvSwitchLight(l, OvLightOff);
  OvDetachLightFromScene(l);
  orvane::release(l);
  return 1;
}

OvLight* OvSwitchLight(OvLight* l, int32_t s) {
  if (nullArgument(l)) return nullptr;
  if (s != OvLightOff && s != OvLightOn) {
    OvSetError(OvErrBadState);
    return nullptr;
  }
  if (l->state != s) {
    l->state = s;
    OvMoveLightToStateList(l);
  }
  return l;
}

int32_t OvGetLightState(OvLight* l) { return nullArgument(l) ? 0 : l->state; }
uint32_t OvGetLightType(OvLight* l) { return nullArgument(l) ? 0 : l->type; }

OvLight* OvSetLightPosition(OvLight* l, double x, double y, double z) {
  if (nullArgument(l)) return nullptr;
  if (l->type == OvLightDirectional) {
    OvSetError(OvErrWrongLightType);
    return nullptr;
  }
  l->position = {float(x), float(y), float(z)};
  advance(l->scene);
  return l;
}

OvVector* OvGetLightPosition(OvLight* l, OvVector* out) {
  if (nullArgument(l) || nullArgument(out)) return nullptr;
  if (l->type == OvLightDirectional) {
    OvSetError(OvErrWrongLightType);
    return nullptr;
  }
  *out = l->position;
  return out;
}

OvLight* OvSetLightDirection(OvLight* l, double x, double y, double z) {
  if (nullArgument(l)) return nullptr;
  if (l->type == OvLightPoint) {
    OvSetError(OvErrWrongLightType);
    return nullptr;
  }
  if (x == 0.0 && y == 0.0 && z == 0.0) {
    OvSetError(OvErrZeroVector);
    return l;
  }
  const OvVector toward{float(-x), float(-y), float(-z)};
  OvUnitVector(&l->towardLight, &toward);
  advance(l->scene);
  return l;
}

OvVector* OvGetLightDirection(OvLight* l, OvVector* out) {
  if (nullArgument(l) || nullArgument(out)) return nullptr;
  if (l->type == OvLightPoint) {
    OvSetError(OvErrWrongLightType);
    return nullptr;
  }
  *out = {-l->towardLight.x, -l->towardLight.y, -l->towardLight.z};
  return out;
}

OvLight* OvSetLightConeAngle(OvLight* l, double degrees) {
  if (nullArgument(l)) return nullptr;
  if (l->type != OvLightSpot) return nullptr;
  l->coneCosine = truncated(std::cos(degrees * 0.01745329251944445) * 65536.0);
  advance(l->scene);
  return l;
}

double OvGetLightConeAngle(OvLight* l) {
  if (nullArgument(l)) return 0.0;
  switch (l->type) {
    case OvLightSpot:
      return std::acos(std::clamp(l->coneCosine / 65536.0, -1.0, 1.0)) * double(57.29578f);
    case OvLightPoint:
      return 180.0;
    default:
      return 0.0;
  }
}

OvLight* OvSetLightBrightness(OvLight* l, double brightness) {
  if (nullArgument(l)) return nullptr;
  l->brightness = truncated(std::clamp(brightness, -1.0, 1.0) * 65536.0);
  if (l->state == OvLightOn) advance(l->scene);
  return l;
}

double OvGetLightBrightness(OvLight* l) { return nullArgument(l) ? 0.0 : l->brightness / 65536.0; }

OvLight* OvSetLightData(OvLight* l, intptr_t value) {
  if (nullArgument(l)) return nullptr;
  l->userData = value;
  return l;
}

intptr_t OvGetLightData(OvLight* l) { return nullArgument(l) ? 0 : l->userData; }

OvLight* OvTransformLight(OvLight* l, const OvMatrix* m) {
  if (nullArgument(l)) return nullptr;
  if (nullArgument(m)) return l;
  if (l->type != OvLightPoint) {
    OvTransformVector(&l->towardLight, m);
    OvNormalizeVector(&l->towardLight);
  }
  if (l->type != OvLightDirectional) OvTransformPoint(&l->position, m);
  advance(l->scene);
  return l;
}

OvLight* OvMarkLightSceneChanged(OvLight* l) {
  if (nullArgument(l)) return nullptr;
  advance(l->scene);
  return l;
}

// ---- Lighting ---------------------------------------------------------------------------------------------

void OvSetCurrentLights(OvLight* lights, int32_t counter) {
  scenes().currentLights = lights;
  scenes().currentCounter = counter;
}

void OvLightClump(OvClump* clump) {
  OvSetCurrentLights(OvGetClumpSceneLights(clump), OvGetClumpSceneLightCounter(clump));
  const int32_t counter = scenes().currentCounter;
  if (!clump->ltm.changed && counter == clump->lightingStamp) return;
  if (clump->ltm.changed) {
    OvMatrixInvert(&clump->ltm, &clump->inverseLtm);
    clump->ltm.changed = 0;
  }
  OvTransformLightsToClump(&clump->inverseLtm);
  const orvane::LibraryState& st = state();
  if (anyPositionedLight(st))
    lightClump<true>(st, clump);
  else
    lightClump<false>(st, clump);
  clump->lightingStamp = counter;
}

void OvTransformLightsToClump(const OvMatrix* w) {
  const auto& m = w->m;
  for (OvLight* l = scenes().currentLights; l; l = l->next) {
    if (l->type != OvLightPoint) {
      const OvVector& t = l->towardLight;
      OvVector d{float(double(t.x) * m[0][0] + double(t.y) * m[1][0] + double(t.z) * m[2][0]),
                 float(double(t.x) * m[0][1] + double(t.y) * m[1][1] + double(t.z) * m[2][1]),
                 float(double(t.x) * m[0][2] + double(t.y) * m[1][2] + double(t.z) * m[2][2])};
      OvUnitVector(&d, &d);
      l->clumpDirection[0] = int16_t(std::clamp(truncated(d.x * 16384.0), -32768, 32767));
      l->clumpDirection[1] = int16_t(std::clamp(truncated(d.y * 16384.0), -32768, 32767));
      l->clumpDirection[2] = int16_t(std::clamp(truncated(d.z * 16384.0), -32768, 32767));
    }
    if (l->type != OvLightDirectional) {
      OvVector p = l->position;
      OvTransformPoint(&p, w);
      l->clumpPosition = {truncated(p.x * 65536.0), truncated(p.y * 65536.0), truncated(p.z * 65536.0)};
    }
  }
}

void OvLightPolygons(OvPolygon* p) { lightPolygon<true>(state(), p); }

void OvLightVertices(OvVertex* v) { lightVertex<true>(state(), v); }

// ---- Module
// -------------------------------------------------------------------------------------------------

int32_t OvOpenLightModule() {
  auto& s = scenes();
  OvCloseLightModule();
  s.SpecularPowerTable = static_cast<int32_t*>(OvAllocZeroed(256, sizeof(int32_t)));
  if (!s.SpecularPowerTable) {
    OvSetError(OvErrNoMemory);
    return 0;
  }
  for (int32_t i = 0; i < 256; ++i) {
    int32_t x = i * 256;
    for (int k = 0; k < 4; ++k) x = fixmul(x, x);
    s.SpecularPowerTable[i] = x;
  }
  s.currentLights = nullptr;
  s.currentCounter = OvInitialLightCounter;
  return 1;
}

void OvCloseLightModule() {
  auto& s = scenes();
  OvFree(s.SpecularPowerTable);
  s.SpecularPowerTable = nullptr;
  s.currentLights = nullptr;
}
