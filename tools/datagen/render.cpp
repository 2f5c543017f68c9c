#include "tools/datagen/render.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace datagen::render {

namespace {

// The device colour of a material is an index into the session's colour list, shifted left by 8; the
// library adds the shade level (0..31) to it, so a drawn corner's colour word is index << 8 | level.
// The library maps each clump's (or depth group's) own depth range onto the depth word, so words of two
// clumps do not compare. The snapshot's depth buffer holds what the word stands for: 1 / z in perspective
// (the word is A / z + B), -z in parallel projection (the word is (A - z) x B), both larger when nearer
// and both linear across the screen; A and B are the constants the drawn clump was projected with.
struct Target {
  Canvas* canvas = nullptr;
  Rect rect{};
  std::vector<double> depth;
  bool parallel = false;
  double depthA = 1, depthB = 0;
  int drawn = 0;
};

struct SessionState {
  std::vector<std::array<uint16_t, 3>> colours;
  Target* target = nullptr;
  int image = 0;  // the handle of every camera image: the snapshot draws into its target instead
  int32_t imageWidth = 0, imageHeight = 0;
};
std::unique_ptr<SessionState> g_session;

uint32_t packColour(const uint16_t* rgb) {
  auto& list = g_session->colours;
  const std::array<uint16_t, 3> c{rgb[0], rgb[1], rgb[2]};
  auto it = std::find(list.begin(), list.end(), c);
  if (it == list.end()) it = list.insert(list.end(), c);
  return uint32_t(it - list.begin()) << 8;
}

void unpackColour(uint32_t colour, uint16_t* rgb) {
  const auto& list = g_session->colours;
  const size_t i = colour >> 8;
  const std::array<uint16_t, 3> c = i < list.size() ? list[i] : std::array<uint16_t, 3>{0, 0, 0};
  std::copy(c.begin(), c.end(), rgb);
}

// The facet lighting keeps (result >> 8): the colour index over the level, as the vertex lighting.
uint32_t shadeColour(uint32_t colour, int32_t shade) { return (colour << 8) + uint32_t(shade); }

Rgb colourOf(uint32_t word) {
  uint16_t rgb[3];
  unpackColour(word & ~0xFFu, rgb);
  return shade(Rgb{uint8_t(rgb[0] >> 8), uint8_t(rgb[1] >> 8), uint8_t(rgb[2] >> 8)}, int(word & 0xFF));
}

void clearDepth(const OvScreenRect* r) {
  Target* t = g_session->target;
  if (!t || !r) return;
  for (int y = std::max(0, r->y); y < std::min(t->rect.height, r->y + r->h); ++y)
    for (int x = std::max(0, r->x); x < std::min(t->rect.width, r->x + r->w); ++x)
      t->depth[size_t(y) * size_t(t->rect.width) + size_t(x)] = -std::numeric_limits<double>::infinity();
}

void clumpAboutToBeDrawn(OvClump* clump) {
  Target* t = g_session->target;
  if (!t) return;
  t->depthA = clump->projectionDepthA;
  t->depthB = clump->projectionDepthB;
}

double nearness(const Target& t, int32_t word) {
  if (t.parallel) return t.depthB != 0 ? word / t.depthB - t.depthA : 0;
  return t.depthA != 0 ? (word - t.depthB) / t.depthA : 0;
}

// One triangle by pixel centres, its colour interpolated between the corners (flat for facet lighting).
int32_t drawTriangle(const OvMetaTriangle* block) {
  Target* t = g_session->target;
  if (!t) return 1;
  double x[3], y[3], z[3];
  Rgb c[3];
  for (int i = 0; i < 3; ++i) {
    x[i] = block->vertex[i].x / 65536.0;
    y[i] = block->vertex[i].y / 65536.0;
    z[i] = nearness(*t, block->vertex[i].depth);
    c[i] = colourOf(block->lightSampling == OvFacet ? uint32_t(block->facetShade) : block->vertex[i].shade);
  }
  const double area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
  if (area == 0 || !std::isfinite(area)) return 1;
  const int x0 = std::max(0, int(std::floor(std::min({x[0], x[1], x[2]}))));
  const int x1 = std::min(t->rect.width - 1, int(std::ceil(std::max({x[0], x[1], x[2]}))));
  const int y0 = std::max(0, int(std::floor(std::min({y[0], y[1], y[2]}))));
  const int y1 = std::min(t->rect.height - 1, int(std::ceil(std::max({y[0], y[1], y[2]}))));
  for (int py = y0; py <= y1; ++py)
    for (int px = x0; px <= x1; ++px) {
      const double cx = px + 0.5, cy = py + 0.5;
      double w[3];
      for (int i = 0; i < 3; ++i) {
        const int a = (i + 1) % 3, b = (i + 2) % 3;
        w[i] = ((x[b] - x[a]) * (cy - y[a]) - (cx - x[a]) * (y[b] - y[a])) / area;
      }
      if (w[0] < 0 || w[1] < 0 || w[2] < 0) continue;
      const double d = w[0] * z[0] + w[1] * z[1] + w[2] * z[2];
      double& kept = t->depth[size_t(py) * size_t(t->rect.width) + size_t(px)];
      if (d <= kept) continue;
      kept = d;
      auto channel = [&](uint8_t Rgb::*m) {
        return uint8_t(std::clamp(std::lround(w[0] * c[0].*m + w[1] * c[1].*m + w[2] * c[2].*m), 0L, 255L));
      };
      t->canvas->set(t->rect.x + px, t->rect.y + py, Rgb{channel(&Rgb::r), channel(&Rgb::g), channel(&Rgb::b)});
      ++t->drawn;
    }
  return 1;
}

OvMetaCallbacks callbacks() {
  OvMetaCallbacks cb{};
  cb.shadeLevels = 32;
  cb.createImage = [](int32_t width, int32_t height) -> void* {
    g_session->imageWidth = width;
    g_session->imageHeight = height;
    return &g_session->image;
  };
  cb.describeImage = [](void*, OvRaster* image) {
    image->width = g_session->imageWidth;
    image->height = g_session->imageHeight;
    image->depth = 24;
    image->pixels = nullptr;
  };
  cb.packColor = packColour;
  cb.unpackColor = unpackColour;
  cb.shadeColor = shadeColour;
  cb.triangle = drawTriangle;
  return cb;
}

// Undoes what a snapshot made, in reverse order, on every way out.
struct SnapshotObjects {
  std::span<OvClump* const> clumps;
  OvCamera* camera = nullptr;
  OvScene* scene = nullptr;
  OvLight* light = nullptr;
  ~SnapshotObjects() {
    for (OvClump* c : clumps)
      if (scene && OvGetClumpScene(c) == scene) OvRemoveClumpFromScene(c);
    if (light) OvDestroyLight(light);
    if (scene) OvDestroyScene(scene);
    if (camera) OvDestroyCamera(camera);
    g_session->target = nullptr;
  }
};

// Turns a camera to look along `look` with `up` above. The library answers a look-at on the axis of the
// current up vector (or an up vector on the axis of the current look-at) with a quarter turn instead, so
// a view straight down or up from the default camera would look elsewhere. When the look-at lies on the
// current up axis, the camera first looks sideways, across both wanted vectors, where the up vector is
// free to take its place and the look-at then turns onto the wanted direction.
void orient(OvCamera* camera, const OvVector& look, const OvVector& up) {
  using Vec = std::array<double, 3>;
  auto cross = [](const Vec& a, const Vec& b) {
    return Vec{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  };
  auto length = [](const Vec& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); };
  float current[3];
  OvGetCameraLookUp(camera, current);
  const Vec at{look.x, look.y, look.z}, above{up.x, up.y, up.z}, now{current[0], current[1], current[2]};
  if (length(cross(at, now)) <= 1e-6 * length(at) * length(now)) {
    const Vec side = cross(at, above);
    OvSetCameraLookAt(camera, side[0], side[1], side[2]);
    OvSetCameraLookUp(camera, above[0], above[1], above[2]);
  }
  OvSetCameraLookAt(camera, at[0], at[1], at[2]);
  OvSetCameraLookUp(camera, above[0], above[1], above[2]);
}

}  // namespace

Rgb shade(Rgb colour, int level) {
  const int i = std::clamp(level, 0, 31);
  auto channel = [i](uint8_t v) {
    const int j = v >> 3;  // the card's five bits a channel
    const float step = float(i) / 23.0f;
    const float out = i <= 23 ? 8.0f * (0.5f + float(j) * step) : 8.0f * (float(j) + float(31 * i - 744 + j * (24 - i)) / 7.0f);
    return uint8_t(std::clamp(std::lround(out), 0L, 255L));
  };
  return {channel(colour.r), channel(colour.g), channel(colour.b)};
}

Session::Session() {
  if (g_session) throw RenderError("render: a session is already open");
  g_session = std::make_unique<SessionState>();
  OvMetaCallbacks block = callbacks();
  if (OvOpen("MetaDevice", &block, 0, nullptr) != 1) {
    const int32_t error = OvGetError();
    g_session.reset();
    throw RenderError("render: the scene library does not open on the MetaDevice (error " + std::to_string(error) + ")");
  }
  // The device leaves its depth-buffered routines to the library; the snapshot keeps its own depth buffer,
  // so depth-buffered groups draw through the same routines, and a clump that clears its own depth clears
  // the snapshot's.
  OvDevice& d = *OvGetDevice();
  for (size_t i = 0; i < OvDrawPairCount; ++i)
    if (const OvDrawSlots pair = d.drawPair(i); pair.list != OvDeviceStub) pair.depth = pair.list;
  d.clearDepthRect = clearDepth;
  d.clumpHook = clumpAboutToBeDrawn;
}

Session::~Session() {
  OvClose();
  g_session.reset();
}

int snapshot(Canvas& canvas, Rect where, const View& view, std::span<OvClump* const> clumps) {
  if (!g_session) throw RenderError("render: a snapshot needs an open session");
  if (where.width <= 0 || where.height <= 0) return 0;
  Target target{&canvas, where,
                std::vector<double>(size_t(where.width) * size_t(where.height), -std::numeric_limits<double>::infinity())};
  SnapshotObjects made{clumps};
  made.camera = OvCreateCamera(where.width, where.height, nullptr);
  if (!made.camera) throw RenderError("render: no camera (error " + std::to_string(OvGetError()) + ")");
  OvSetCameraViewport(made.camera, 0, 0, where.width, where.height);
  OvSetCameraPosition(made.camera, view.position.x, view.position.y, view.position.z);
  orient(made.camera, view.lookAt, view.lookUp);
  OvSetCameraViewwindow(made.camera, view.windowWidth, view.windowHeight);
  made.scene = OvCreateScene();
  if (!made.scene) throw RenderError("render: no scene (error " + std::to_string(OvGetError()) + ")");
  made.light = OvCreateLight(OvLightPoint, view.light.x, view.light.y, view.light.z, view.brightness);
  if (!made.light) throw RenderError("render: no light (error " + std::to_string(OvGetError()) + ")");
  OvAddLightToScene(made.scene, made.light);
  for (OvClump* c : clumps)
    if (!OvAddClumpToScene(made.scene, c)) throw RenderError("render: a model does not enter the scene");
  target.parallel = OvGetCameraProjection(made.camera) == OvParallel;
  g_session->target = &target;
  OvBeginCameraUpdate(made.camera);
  const bool rendered = OvRenderScene(made.scene) != nullptr;
  OvEndCameraUpdate(made.camera);
  if (!rendered) throw RenderError("render: the scene does not render (error " + std::to_string(OvGetError()) + ")");
  return target.drawn;
}

}  // namespace datagen::render
