// Mesh lighting: light positions, viewer vectors and one vertex lit by the compiled light list with
// diffuse, specular, attenuation and spot terms, in single precision.
#include <bit>
#include <cmath>

#include "vrek/engine_state.h"
#include "vrek/pipeline/mesh.h"

namespace vrek::pipe {

static_assert(std::bit_cast<uint32_t>(kMinLightCosine) == 0x3089705F);

namespace {

// Compiled light records: their type word and length in dwords. Any other type ends the list.
constexpr uint32_t kDirectional = 2, kPoint = 3, kSpot = 4;
constexpr uint32_t recordDwords(uint32_t type) {
  return type == kDirectional ? 15 : type == kPoint ? 14 : type == kSpot ? 24 : 0;
}

float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 readVec(uint32_t a) { return {rdf(a), rdf(a + 4), rdf(a + 8)}; }

// R . V with R = 2d N - L, the reflection of the light direction about the normal.
float reflectedDotViewer(const Vec3& n, const Vec3& l, float d, const Vec3& v) {
  const float twoD = 2.0f * d;
  const Vec3 r{twoD * n[0] - l[0], twoD * n[1] - l[1], twoD * n[2] - l[2]};
  return dot(r, v);
}

}  // namespace

float integerPower(float x, uint32_t e) {
  float r = 1.0f;
  for (; e != 0; e >>= 1) {
    if (e & 1) r *= x;
    x *= x;
  }
  return r;
}

float channel255(float acc) {
  if (!(acc > 0.0f)) return 0.0f;  // negative, -0.0 and not a number
  if (acc > 1.0f) return 255.0f;
  return acc * 255.0f;
}

void cvnMeshLightPosition(MeshWorkSlot& slot, const RenderContext& rc) {
  const auto& a = rc.modelMatrix;
  const auto& v = slot.modelPosition;
  for (size_t j = 0; j < 3; ++j) slot.lightPosition[j] = v[0] * a[j] + v[1] * a[4 + j] + v[2] * a[8 + j];
  slot.flags |= kSlotLightCurrent;
}

void cvnMeshViewerVector(MeshLightScratch& scratch, MeshWorkSlot& at, const RenderContext& rc) {
  if (!(rc.flags & kFlagLocalViewer)) {
    scratch.viewer = rc.viewerDir;
  } else {
    if (!(at.flags & kSlotLightCurrent)) cvnMeshLightPosition(at, rc);
    const auto& e = rc.viewerPos;
    const auto& p = at.lightPosition;
    const Vec3 d{e[0] - p[0], e[1] - p[1], e[2] - p[2]};
    const float len = std::sqrt(dot(d, d));
    scratch.viewer = {d[0] / len, d[1] / len, d[2] / len};
  }
  scratch.flags |= kScratchViewerValid;
}

MeshLights::MeshLights(const RenderContext& rc) : rc_(rc) {
  // The list lives in the caller's memory; the walk stops where a record would leave guest RAM.
  const uint32_t head = rc.compiledLights;
  if (!guestRange(head, 16)) return;
  base_ = readVec(head);
  first_ = end_ = head + 12;
  for (;;) {
    if (!guestRange(end_, 4)) break;
    const uint32_t n = recordDwords(rd32(end_));
    if (n == 0 || !guestRange(end_, 4 * n)) break;
    end_ += 4 * n;
  }
}

Vec3 MeshLights::light(MeshWorkSlot& at, const Vec3& n, const Vec3& data) const {
  MeshLightScratch s;
  Vec3 acc = base_;
  for (size_t c = 0; c < 3; ++c) acc[c] += data[c];
  auto viewer = [&]() -> const Vec3& {
    if (!(s.flags & kScratchViewerValid)) cvnMeshViewerVector(s, at, rc_);
    return s.viewer;
  };
  const bool local = rc_.flags & kFlagLocalViewer;

  for (uint32_t r = first_; r < end_;) {
    const uint32_t record = r, type = rd32(record);
    r += 4 * recordDwords(type);
    auto f = [record](uint32_t i) { return rdf(record + 4 * i); };
    auto vec = [record](uint32_t i) { return readVec(record + 4 * i); };

    if (type == kDirectional) {
      // type; L; diffuse; specular flag; H; exponent; specular
      const Vec3 l = vec(1);
      const float d = dot(n, l);
      if (!(d >= kMinLightCosine)) continue;  // edge-on, behind, or not a number
      const Vec3 diffuse = vec(4);
      for (size_t c = 0; c < 3; ++c) acc[c] += d * diffuse[c];
      if (rd32(record + 28) == 0) continue;
      const float sp = local ? reflectedDotViewer(n, l, d, viewer()) : dot(n, vec(8));
      if (!(sp >= 0.0f)) continue;
      const float power = integerPower(sp, rd32(record + 44));
      const Vec3 specular = vec(12);
      for (size_t c = 0; c < 3; ++c) acc[c] += power * specular[c];
      continue;
    }

    // Point and spot: type; position; k1; k0; diffuse; exponent; specular; specular flag; then the spot's
    // negated direction S, c0, two words, 1 / (c1 - c0), two words, spot exponent.
    if (!(at.flags & kSlotLightCurrent)) cvnMeshLightPosition(at, rc_);
    const Vec3 lp = vec(1);
    const Vec3 d3{lp[0] - at.lightPosition[0], lp[1] - at.lightPosition[1], lp[2] - at.lightPosition[2]};
    s.distance = std::sqrt(dot(d3, d3));
    s.lightDir = {d3[0] / s.distance, d3[1] / s.distance, d3[2] / s.distance};
    const float d = dot(n, s.lightDir);
    if (!(d >= kMinLightCosine)) continue;  // also a light at the vertex itself: no direction
    const bool spot = type == kSpot;
    if (spot) {
      s.spot = (dot(s.lightDir, vec(14)) - f(17)) * f(20);
      if (!(s.spot >= 0.0f)) continue;
    }
    const Vec3 diffuse = vec(6);
    for (size_t c = 0; c < 3; ++c) s.diffuse[c] = d * diffuse[c];
    const bool specular = rd32(record + 52) != 0;
    if (specular) {
      const float sp = reflectedDotViewer(n, s.lightDir, d, viewer());
      const Vec3 colour = vec(10);
      if (!(sp >= 0.0f)) {
        s.specular = {0.0f, 0.0f, 0.0f};
      } else {
        const float power = integerPower(sp, rd32(record + 36));
        for (size_t c = 0; c < 3; ++c) s.specular[c] = power * colour[c];
      }
    }
    s.attenuation = 1.0f / (s.distance * f(4) + f(5));
    if (!(s.attenuation >= 0.0f)) continue;
    if (s.attenuation > 1.0f) s.attenuation = 1.0f;
    if (spot && s.spot < 1.0f) s.attenuation *= integerPower(s.spot, rd32(record + 92));
    if (specular)
      for (size_t c = 0; c < 3; ++c) acc[c] += s.attenuation * s.specular[c];
    for (size_t c = 0; c < 3; ++c) acc[c] += s.attenuation * s.diffuse[c];
  }
  return {channel255(acc[0]), channel255(acc[1]), channel255(acc[2])};
}

}  // namespace vrek::pipe
