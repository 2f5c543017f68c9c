// The target models, built with the scene library's modelling calls: each about 5 units in radius,
// centred on its origin, facing +z with +y up, one clump each.
#include "tools/datagen/demo_models.h"

#include <cmath>
#include <functional>
#include <numbers>
#include <utility>
#include <vector>

#include "orvane/orvane.h"
#include "platform/dos/dos.h"
#include "tools/datagen/canvas.h"
#include "tools/datagen/dos_files.h"

namespace datagen::demo_models {

namespace {

struct Finish {
  double r, g, b;
  bool round;  // lit per vertex
};

// One primitive placed by a translation, then a rotation about an axis.
void placed(double tx, double ty, double tz, double ax, double ay, double az, double degrees,
            const std::function<int32_t()>& primitive) {
  OvTransformBegin();
  OvModelTranslate(tx, ty, tz);
  if (degrees != 0) OvModelRotate(ax, ay, az, degrees);
  primitive();
  OvTransformEnd();
}

void banana() {
  // Five tapered sections along an arc of 140 degrees, radius 4 about the z axis.
  constexpr int kSections = 5;
  constexpr double kArc = 140.0, kBend = 4.0;
  for (int i = 0; i < kSections; ++i) {
    const double a0 = -kArc / 2 + kArc * i / kSections, a1 = a0 + kArc / kSections;
    const double t0 = std::abs(2.0 * i / kSections - 1.0), t1 = std::abs(2.0 * (i + 1) / kSections - 1.0);
    const double rad = std::numbers::pi / 180.0;
    const double x0 = kBend * std::sin(a0 * rad), y0 = -kBend * std::cos(a0 * rad) + 2.0;
    const double x1 = kBend * std::sin(a1 * rad), y1 = -kBend * std::cos(a1 * rad) + 2.0;
    const double length = std::hypot(x1 - x0, y1 - y0);
    const double heading = std::atan2(x1 - x0, y1 - y0) / rad;  // from +y towards +x
    placed(x0, y0, 0, 0, 0, 1, -heading,
           [&] { return OvModelCylinder(length, 1.1 - 0.8 * t0, 1.1 - 0.8 * t1, 8); });
  }
}

void letterC() {
  // Seven blocks on an arc of 270 degrees opening towards +x.
  constexpr int kBlocks = 7;
  for (int i = 0; i < kBlocks; ++i) {
    const double degrees = 45.0 + 270.0 * (i + 0.5) / kBlocks;
    const double a = degrees * std::numbers::pi / 180.0;
    placed(3.5 * std::cos(a), 3.5 * std::sin(a), 0, 0, 0, 1, degrees, [] { return OvModelBlock(1.6, 3.0, 2.0); });
  }
}

void table() {
  placed(0, 1.5, 0, 0, 0, 0, 0, [] { return OvModelBlock(7.0, 0.6, 4.4); });
  for (const double x : {-3.0, 3.0})
    for (const double z : {-1.8, 1.8}) placed(x, -1.0, z, 0, 0, 0, 0, [] { return OvModelBlock(0.6, 5.0, 0.6); });
}

void torus() {
  constexpr int kAround = 12, kTube = 8;
  constexpr double kMajor = 3.5, kMinor = 1.5;
  for (int i = 0; i < kAround; ++i)
    for (int j = 0; j < kTube; ++j) {
      const double u = 2 * std::numbers::pi * i / kAround, v = 2 * std::numbers::pi * j / kTube;
      OvModelVertex((kMajor + kMinor * std::cos(v)) * std::cos(u), kMinor * std::sin(v),
                    (kMajor + kMinor * std::cos(v)) * std::sin(u));
    }
  auto at = [](int i, int j) { return int32_t((i % kAround) * kTube + (j % kTube) + 1); };
  // Around the tube first, then around the ring: the quads wind counter-clockwise seen from outside.
  for (int i = 0; i < kAround; ++i)
    for (int j = 0; j < kTube; ++j) OvModelQuad(at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j));
}

void dummy() {
  placed(0, 3.6, 0, 0, 0, 0, 0, [] { return OvModelSphere(1.2, 2); });
  placed(0, 0.6, 0, 0, 0, 0, 0, [] { return OvModelBlock(2.8, 3.6, 1.4); });
  // Arms hang from the shoulders, legs from the hips: tubes pointing down.
  for (const double x : {-1.9, 1.9}) placed(x, 2.2, 0, 0, 0, 1, 180, [] { return OvModelCylinder(3.2, 0.45, 0.35, 6); });
  for (const double x : {-0.8, 0.8}) placed(x, -1.2, 0, 0, 0, 1, 180, [] { return OvModelCylinder(3.6, 0.6, 0.45, 6); });
}

struct Target {
  const char* stem;
  Finish finish;
  std::function<void()> build;
};

const std::vector<Target>& targets() {
  static const std::vector<Target> t = {
      {"banana", {1.0, 0.85, 0.2, true}, banana},
      {"ball", {0.9, 0.15, 0.1, true}, [] { OvModelSphere(5.0, 4); }},
      {"c", {0.2, 0.75, 0.25, false}, letterC},
      {"table", {0.55, 0.33, 0.15, false}, table},
      {"slab", {0.6, 0.6, 0.62, false}, [] { OvModelBlock(8.0, 2.0, 6.0); }},
      {"torus", {0.2, 0.35, 0.95, true}, torus},
      {"lampshad", {0.95, 0.9, 0.7, true}, [] { placed(0, -2.5, 0, 0, 0, 0, 0, [] { return OvModelCylinder(5.0, 5.0, 2.5, 16); }); }},
      {"dummy", {1.0, 0.5, 0.1, true}, dummy},
  };
  return t;
}

void writeTarget(const std::string& path, const Target& t) {
  if (!OvModelBegin() || !OvClumpBegin()) throw WriteError(path + ": the model cannot be begun");
  OvModelColor(t.finish.r, t.finish.g, t.finish.b);
  OvModelSurface(0.4, 0.65, 0.0);
  OvModelGeometrySampling(OvSolid);
  OvModelLightSampling(t.finish.round ? OvVertexLit : OvFacet);
  t.build();
  OvClump* clump = OvClumpEnd(nullptr);
  OvModelEnd();
  if (!clump) throw WriteError(path + ": the model cannot be built (error " + std::to_string(OvGetError()) + ")");
  const bool written = write_model_script(path, clump, "wb");
  OvDestroyClump(clump);
  if (!written) throw WriteError(path + ": cannot be written (error " + std::to_string(OvGetRawError()) + ")");
}

// The null device draws nothing with one routine in every slot; materials name their sampling by the
// routine of their slot, so each slot gets a routine of its own for the writer to tell them apart.
template <int N>
void slotRoutine(OvPolygon*) {
  static volatile int calls = 0;
  calls = calls + N;
}

template <size_t... I>
void distinctSlots(OvDevice& d, std::index_sequence<I...>) {
  ((d.drawPair(I) = OvDrawPair{slotRoutine<int(2 * I + 1)>, slotRoutine<int(2 * I + 2)>}), ...);
}

}  // namespace

void write_targets(const std::string& dos_dir) {
  if (!OvOpen("NullDevice", nullptr, 0, nullptr)) throw WriteError(dos_dir + ": the scene library does not open");
  distinctSlots(*OvGetDevice(), std::make_index_sequence<OvDrawPairCount>());
  // The material the open made still names the old routine.
  OvResetMaterial(OvGetCurrentMaterial());
  try {
    for (const Target& t : targets()) writeTarget(dos_dir + t.stem + ".ovx", t);
  } catch (...) {
    OvClose();
    throw;
  }
  OvClose();
}

image_writer::Image frames_image() {
  constexpr Rgb kRed{200, 30, 30}, kWhite{255, 255, 255}, kBlue{30, 40, 200};
  Canvas c(128, 256, kRed);
  c.rect(0, 128, 128, 256, kBlue);
  c.text_centred(64, 32, "1", 8, kWhite, kWhite);
  c.text_centred(64, 128 + 32, "2", 8, kWhite, kWhite);
  const std::vector<Rgb> palette = {kRed, kWhite, kBlue};
  return image_writer::indexedImage(128, 256, 8, palette, [&](int32_t x, int32_t y) {
    const Rgb p = c.at(x, y);
    return p == kWhite ? 1 : p == kBlue ? 2 : 0;
  });
}

}  // namespace datagen::demo_models
