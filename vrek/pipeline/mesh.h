// The filled mesh modules' shared pieces: the element walk's module description, per-vertex lighting
// over the compiled light list, and the two ways a mapped element's triangles reach the engine.
#pragma once

#include <array>
#include <cstdint>

#include "vrek/pipeline/work_slots.h"
#include "vrek/vrek.h"

namespace vrek::pipe {

using Vec3 = std::array<float, 3>;

// Which module runs: quads use work slots 0-3, triangles 0-2; the render mode picks the lighting and
// the set-up (8 flat, 9 Gouraud, 10 colours from the element data).
struct MeshModule {
  bool quads;
  uint8_t mode;
};

// Classification of a point in clip space. Outcode: 0xFF behind the eye (w <= 0), else bit 0 |z| > w,
// bit 1 |y| > w, bit 2 |x| > w. Plane code: 0x80 behind the eye, else one bit per plane beyond (0x20
// x > w, 0x10 x < -w, 0x08 y > w, 0x04 y < -w, 0x02 z > w, 0x01 z < -w). A point on a plane is inside.
uint8_t outcodeOf(const std::array<float, 4>& clip);
uint8_t planeCodeOf(const std::array<float, 4>& clip);
// A model position as a row vector by the model-to-clip matrix `m`.
std::array<float, 4> toClip(const Vec3& p, const std::array<float, 16>& m);
// Perspective divide (skipped when w is exactly 1) and the render context's viewport matrix into the
// slot's screen position: whole pixels to nearest, ties to even; depth stays a float.
void mapToScreen(MeshWorkSlot& s, const RenderContext& rc);

// The 3D polyline's plane handler for z = -1: moves `end`, a clipped copy projected onto w = 1, onto the
// plane on its way towards `other` (t = (-1 - z(end)) / (z(other) - z(end)), x and y interpolated, z
// exactly -1) and recomputes its outcode and its plane code under `planeMask`, the render context's
// enabled planes in plane-code order. The handlers of the other five planes work alike.
void cvnClipLineEnd(MeshWorkSlot& end, const MeshWorkSlot& other, uint8_t planeMask);

// Runs one module over the current packet and every directly following one with the same opcode word
// and render context, as the packet handler calls it.
void runMeshModule(MeshModule module);

// ---- Lighting ------------------------------------------------------------------------------------

// Smallest N . L that lights: 1.0e-9 as a single-precision constant.
inline constexpr float kMinLightCosine = 1.0e-9f;

// Working record of the vertex being lit.
struct MeshLightScratch {
  uint32_t flags = 0;  // kScratchViewerValid
  Vec3 lightDir{};     // unit direction toward the current point or spot light
  float distance = 0;  // to that light
  Vec3 viewer{};       // unit direction toward the viewer
  Vec3 diffuse{};      // diffuse term of the current light
  Vec3 specular{};     // specular term of the current light
  float attenuation = 0;
  float spot = 0;  // (L . S - c0) / (c1 - c0) of the current spot light
};
inline constexpr uint32_t kScratchViewerValid = 0x1;

// The vertex's light position: its model position by the model matrix's 3 x 3 part (no translation).
// Stored in the slot, which is marked as having a current light position.
void cvnMeshLightPosition(MeshWorkSlot& slot, const RenderContext& rc);
// The viewer vector of the vertex being lit, marked valid in the scratch record: the context's
// direction toward the viewer, or toward the eye from the light position of `at` with a local viewer.
void cvnMeshViewerVector(MeshLightScratch& scratch, MeshWorkSlot& at, const RenderContext& rc);

// The compiled light list of a render context, checked once to lie in guest memory: its head (base
// colour) and the records up to the end record.
class MeshLights {
 public:
  explicit MeshLights(const RenderContext& rc);
  // The colour (0..255 per channel) of a vertex with unit normal `n`, lit at the light position of
  // `at`; `data` is added to the base colour before the lights (mode 10's colour from the element).
  Vec3 light(MeshWorkSlot& at, const Vec3& n, const Vec3& data) const;

 private:
  const RenderContext& rc_;
  Vec3 base_{};
  uint32_t first_ = 0, end_ = 0;  // guest addresses of the first record and behind the last
};

// x^e for an integer exponent by repeated squaring over its bits; e = 0 gives 1.
float integerPower(float x, uint32_t e);
// An accumulated colour channel clamped to 0 .. 1 and scaled to 0 .. 255; not a number gives 0.
float channel255(float acc);

// ---- Set-up --------------------------------------------------------------------------------------

// The direct way: one triangle streamed into the window as groups and single edge writes. The caller
// has opened the window stream.
void directMeshTriangle(const SetupVertex& p, const SetupVertex& q, const SetupVertex& r);

// A corner of the direct way: whole pixels, then depth, red, green and blue as the steps are formed from
// them and as their start words are sent.
struct DirectCorner {
  int32_t x, y;
  std::array<double, 4> attribute;
  std::array<uint32_t, 4> start;
};
// The direct way on corners given in the order the y-sort takes them.
void directTriangle(const DirectCorner& p, const DirectCorner& q, const DirectCorner& r);

}  // namespace vrek::pipe
