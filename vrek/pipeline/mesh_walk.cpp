// The filled mesh modules: runs of quad and triangle mesh packets walked element by element through
// the work slots, classified in clip space, lit by render mode, mapped to the screen and set up.
#include <algorithm>
#include <bit>
#include <cmath>

#include "vrek/engine_registers.h"
#include "vrek/pipeline/clip_polygon.h"
#include "vrek/pipeline/hidden_line.h"
#include "vrek/pipeline/mesh.h"
#include "vrek/pipeline/outline.h"
#include "vrek/pipeline/pipeline.h"
#include "vrek/pipeline/send.h"
#include "vrek/polyline2d.h"

namespace vrek::pipe {

namespace {

// Bytes of a face or vertex block by layout code: none, normal, colour, normal then colour.
constexpr std::array<uint32_t, 4> kBlockBytes = {0, 12, 12, 24};
constexpr uint32_t kCodeNormal = 1, kCodeColour = 2;  // layout code and use bits alike

// Where an element's blocks lie as the module reads them, and which parts it uses.
struct ElementLayout {
  uint32_t faceBytes = 0, vertexBytes = 0;          // block sizes stepped over
  uint32_t faceColourAt = 0, vertexColourAt = 0;    // colour offsets inside the blocks
  bool faceNormal = false, faceColour = false;      // present and used
  bool vertexNormal = false, vertexColour = false;  // present and used
};

// Modes 8 and 9 read fixed layouts (a face normal; mode 9 a vertex normal, mode 8 steps over one);
// mode 10 reads any codes by the size table and uses what the use bits select.
ElementLayout layoutFor(uint8_t mode, const RenderContext& rc) {
  const uint32_t vertexCode = rc.wordPair[0] & 3u, faceCode = rc.wordPair[0] >> 8 & 3u;
  const uint32_t vertexUse = rc.wordPair[1] & 0xFFu, faceUse = rc.wordPair[1] >> 8;
  ElementLayout l;
  if (mode == kModeFlat) {
    l.faceBytes = 12;
    l.vertexBytes = vertexCode != 0 ? 12 : 0;
    l.faceNormal = true;
  } else if (mode == kModeGouraud) {
    l.faceBytes = l.vertexBytes = 12;
    l.faceNormal = l.vertexNormal = true;
  } else {
    l.faceBytes = kBlockBytes[faceCode];
    l.vertexBytes = kBlockBytes[vertexCode];
    l.faceNormal = faceCode & faceUse & kCodeNormal;
    l.faceColour = faceCode & faceUse & kCodeColour;
    l.vertexNormal = vertexCode & vertexUse & kCodeNormal;
    l.vertexColour = vertexCode & vertexUse & kCodeColour;
    l.faceColourAt = faceCode & kCodeNormal ? 12 : 0;
    l.vertexColourAt = vertexCode & kCodeNormal ? 12 : 0;
  }
  return l;
}

Vec3 readVec(uint32_t a) { return {rdf(a), rdf(a + 4), rdf(a + 8)}; }
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 negated(const Vec3& v) { return {-v[0], -v[1], -v[2]}; }
Vec3 unit(const Vec3& v) {
  const float len = std::sqrt(dot(v, v));
  return {v[0] / len, v[1] / len, v[2] / len};
}
bool finite(const std::array<float, 4>& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]) && std::isfinite(v[3]);
}
float finiteOrZero(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

// 0xFF behind the eye (w <= 0), else bit 0 |z| > w, bit 1 |y| > w, bit 2 |x| > w.
uint8_t outcodeOf(const std::array<float, 4>& c) {
  const float w = c[3];
  if (w <= 0.0f) return 0xFF;
  return uint8_t((std::fabs(c[2]) > w ? 1 : 0) | (std::fabs(c[1]) > w ? 2 : 0) | (std::fabs(c[0]) > w ? 4 : 0));
}

// 0x80 behind the eye, else one bit per plane the vertex lies beyond.
uint8_t planeCodeOf(const std::array<float, 4>& c) {
  const float x = c[0], y = c[1], z = c[2], w = c[3];
  if (w <= 0.0f) return 0x80;
  return uint8_t((x > w ? 0x20 : 0) | (x < -w ? 0x10 : 0) | (y > w ? 0x08 : 0) | (y < -w ? 0x04 : 0) |
                 (z > w ? 0x02 : 0) | (z < -w ? 0x01 : 0));
}

std::array<float, 4> toClip(const Vec3& p, const std::array<float, 16>& m) {
  std::array<float, 4> c;
  for (size_t j = 0; j < 4; ++j) c[j] = p[0] * m[j] + p[1] * m[4 + j] + p[2] * m[8 + j] + m[12 + j];
  return c;
}

void mapToScreen(MeshWorkSlot& s, const RenderContext& rc) {
  const auto& v = rc.projMatrix;
  float x = s.clip[0], y = s.clip[1], z = s.clip[2];
  const float w = s.clip[3];
  if (w != 1.0f) {
    x /= w;
    y /= w;
    z /= w;
  }
  s.screen.x = roundInt(x * v[0] + v[12]);
  s.screen.y = roundInt(y * v[5] + v[13]);
  s.screen.z = z * v[10] + v[14];
}

namespace {

Vec3 transformNormal(const RenderContext& rc, const Vec3& v) {
  const auto& m = rc.normalMatrix;
  return {v[0] * m[0] + v[1] * m[4] + v[2] * m[8], v[0] * m[1] + v[1] * m[5] + v[2] * m[9],
          v[0] * m[2] + v[1] * m[6] + v[2] * m[10]};
}

// A normal from the element by the normal matrix, brought to unit length unless the matrix keeps it.
Vec3 unitNormal(const RenderContext& rc, uint32_t at) {
  const Vec3 n = transformNormal(rc, readVec(at));
  return rc.flags & kFlagOrthoNormalMatrix ? n : unit(n);
}

class MeshWalk {
 public:
  MeshWalk(MeshModule module, const RenderContext& rc)
      : module_(module),
        rc_(rc),
        slots_(lib().pipeline.slots),
        count_(module.quads ? 4 : 3),
        layout_(layoutFor(module.mode, rc)),
        lights_(rc),
        direct_(module.mode == kModeGouraud && !(rc.flags & kFlagManyClipRects)),
        outlineDepth_(engine().zBuffer && (rc.flags & kFlagZBuffer)) {}

  // Processes the element at `at` and moves `at` behind it; false when the element does not fit
  // before `end`, which leaves the rest of the packet unread.
  bool element(uint32_t& at, uint32_t end);

 private:
  void enter(MeshWorkSlot& s, uint32_t position);
  bool backFacing() const;
  Vec3 vertexNormal(size_t i, bool back);
  void lightVertices(bool back);
  void lightFlat(size_t positionSlot, size_t normalSlot, bool back, const Vec3& data);
  void lightData();
  void draw();
  void clipped();
  // Modes 10 and 12 take colours from the element data and light them; 12, 13 and 14 outline.
  bool dataColours() const { return module_.mode == kModePrelit || module_.mode == kModeLitLines; }
  bool hiddenLines() const { return module_.mode == kModeLitLines || module_.mode == kModeLines; }

  const MeshModule module_;
  const RenderContext& rc_;
  std::array<MeshWorkSlot, 4>& slots_;
  const size_t count_;  // slots per element
  const ElementLayout layout_;
  const MeshLights lights_;
  const bool direct_;         // mode 9 with one clip rectangle streams its triangles into the window
  const bool outlineDepth_;   // mode 0 draws its outlines depth-tested, decided once per call
  bool streamPending_ = true;  // the next direct write opens the window stream first

  // The element being processed: its new-vertex mask, face block and each new vertex's position.
  uint32_t mask_ = 0, faceAt_ = 0;
  std::array<uint32_t, 4> vertexAt_{};
  bool isNew(size_t i) const { return mask_ >> i & 1; }
};

bool MeshWalk::element(uint32_t& at, uint32_t end) {
  const uint32_t mask = rd32(at) & (module_.quads ? 0xFu : 0x7u);
  const uint32_t vertexBytes = 12 + layout_.vertexBytes;
  if (4 + layout_.faceBytes + uint32_t(std::popcount(mask)) * vertexBytes > end - at) return false;
  mask_ = mask;
  faceAt_ = at + 4;
  uint32_t v = faceAt_ + layout_.faceBytes;
  for (size_t i = 0; i < count_; ++i) {
    if (!isNew(i)) continue;
    vertexAt_[i] = v;
    enter(slots_[i], v);
    v += vertexBytes;
  }
  at = v;

  uint8_t any = 0;
  for (size_t i = 0; i < count_; ++i) {
    if (!finite(slots_[i].clip)) return true;  // no defined place on the screen: dropped
    any |= slots_[i].outcode;
  }
  if (any != 0) {
    uint8_t common = 0xFF;
    for (size_t i = 0; i < count_; ++i) common &= slots_[i].planeCode = planeCodeOf(slots_[i].clip);
    if (common != 0) return true;  // wholly beyond one plane, or behind the eye
  }

  if (module_.mode == kModeConstant) {
    // Outlines take the colour the handler loaded: nothing to light.
  } else if (dataColours()) {
    lightData();
  } else if (module_.mode == kModeLines) {
    // Modes 13 and 14 fill with one colour and light nothing.
    for (size_t i = 0; i < count_; ++i) slots_[i].screen.colour = engine().pipeSecondColor;
  } else {
    const bool back = backFacing();
    if (module_.mode == kModeGouraud) {
      lightVertices(back);
    } else {
      size_t first = 0;
      while (first < count_ && !isNew(first)) ++first;
      if (first < count_) lightFlat(first, first, back, {});
    }
  }
  if (any != 0) {
    clipped();
    return true;
  }

  for (size_t i = 0; i < count_; ++i)
    if (isNew(i)) mapToScreen(slots_[i], rc_);
  draw();
  return true;
}

// A new vertex enters its slot: clip coordinates by the model-to-clip matrix (row vector), outcode,
// flags cleared.
void MeshWalk::enter(MeshWorkSlot& s, uint32_t position) {
  const Vec3 p = readVec(position);
  const auto& m = rc_.modelViewMatrix;
  s.modelPosition = p;
  s.clip = toClip(p, m);
  s.outcode = outcodeOf(s.clip);
  s.flags = 0;
}

// The facing test with the face normal: back-facing when it points away from the viewer direction.
// Mode 9 may be told to skip it; mode 10 runs it only with a face normal it uses.
bool MeshWalk::backFacing() const {
  if (module_.mode == kModeGouraud && (rc_.flags & kFlagNoFacingTest)) return false;
  if (dataColours() && !layout_.faceNormal) return false;
  Vec3 n = transformNormal(rc_, readVec(faceAt_));
  if (rc_.flags & kFlagOrthoNormalMatrix) n = unit(n);  // only the sign is used
  return dot(n, rc_.viewerDir) < 0.0f;
}

Vec3 MeshWalk::vertexNormal(size_t i, bool back) {
  const Vec3 n = unitNormal(rc_, vertexAt_[i] + 12);
  if (!back) return n;
  slots_[i].flags |= kSlotNormalNegated;
  return negated(n);
}

// Per-vertex lighting: new vertices are lit with their normals, turned toward the viewer on a back
// face; a kept vertex is lit again only when the element faces the other way than its last one.
void MeshWalk::lightVertices(bool back) {
  for (size_t i = 0; i < count_; ++i) {
    MeshWorkSlot& s = slots_[i];
    if (isNew(i)) {
      s.normal = vertexNormal(i, back);
    } else {
      if (bool(s.flags & kSlotNormalNegated) == back) continue;
      s.normal = negated(s.normal);
      s.flags = back ? s.flags | kSlotNormalNegated : s.flags & ~kSlotNormalNegated;
    }
    s.screen.colour = lights_.light(s, s.normal, dataColours() ? s.dataColour : Vec3{});
  }
}

// Flat lighting: the face normal stored in one slot and lit once at the light position of another; the
// colour goes to every slot of the element.
void MeshWalk::lightFlat(size_t positionSlot, size_t normalSlot, bool back, const Vec3& data) {
  Vec3 n = unitNormal(rc_, faceAt_);
  if (back) n = negated(n);
  slots_[normalSlot].normal = n;
  const Vec3 colour = lights_.light(slots_[positionSlot], n, data);
  for (size_t i = 0; i < count_; ++i) slots_[i].screen.colour = colour;
}

// Mode 10: each new vertex's colour from the element data and the material, lit when a normal is
// used: per vertex with vertex normals, else flat with the face normal.
void MeshWalk::lightData() {
  const ElementLayout& l = layout_;
  const bool normals = l.faceNormal || l.vertexNormal, colours = l.faceColour || l.vertexColour;
  for (size_t i = 0; i < count_; ++i) {
    if (!isNew(i)) continue;
    MeshWorkSlot& s = slots_[i];
    Vec3 sum{};
    if (l.faceColour) sum = readVec(faceAt_ + l.faceColourAt);
    if (l.vertexColour) {
      const Vec3 v = readVec(vertexAt_[i] + 12 + l.vertexColourAt);
      for (size_t c = 0; c < 3; ++c) sum[c] += v[c];
    }
    if (normals) {
      s.dataColour = {};
      if (colours)
        for (size_t c = 0; c < 3; ++c) s.dataColour[c] = l.vertexColour ? std::min(sum[c], 1.0f) : sum[c];
      continue;
    }
    for (size_t c = 0; c < 3; ++c) {
      float v = colours ? sum[c] * 255.0f : rc_.material[c] * 255.0f;
      if (l.vertexColour) v = std::min(v, 255.0f);
      s.screen.colour[c] = finiteOrZero(v);
    }
  }
  if (!normals) return;
  const bool back = backFacing();
  if (l.vertexNormal) {
    lightVertices(back);
    return;
  }
  size_t first = 0;
  while (first < count_ && !isNew(first)) ++first;
  if (first < count_) lightFlat(first, 0, back, slots_[0].dataColour);
}

// A quad is the triangles (0, 1, 2) and (0, 2, 3); a triangle element the one of slots 0, 1, 2.
void MeshWalk::draw() {
  if (module_.mode == kModeConstant) {
    const std::array<SetupVertex, 4> v = {slots_[0].screen, slots_[1].screen, slots_[2].screen, slots_[3].screen};
    drawOutline(std::span(v.data(), count_), outlineDepth_, rc_.flags & kFlagManyClipRects);
    return;
  }
  const SetupVertex &a = slots_[0].screen, &b = slots_[1].screen, &c = slots_[2].screen, &d = slots_[3].screen;
  if (hiddenLines()) {
    hiddenLineElement(slots_, module_.quads, module_.mode == kModeLitLines);
    streamPending_ = true;
    return;
  }
  if (direct_) {
    if (streamPending_) {
      [[maybe_unused]] const WindowStream open;
      streamPending_ = false;
    }
    directMeshTriangle(a, b, c);
    if (module_.quads) directMeshTriangle(a, c, d);
    return;
  }
  const SetupShading shading = module_.mode == kModeFlat ? SetupShading::Flat : SetupShading::Gouraud;
  uint32_t at = beginSetupOutput();
  at = cvnSetupTriangle(a, b, c, shading, at);
  if (module_.quads) at = cvnSetupTriangle(a, c, d, shading, at);
  sendSetupOutput(at);
  streamPending_ = true;
}

// A crossing element goes through the clipped polygon path into the other command buffer as a fan; a
// triangle first doubles its last vertex into slot 3. An element clipped away sends nothing.
void MeshWalk::clipped() {
  if (!module_.quads) slots_[3] = slots_[2];
  if (module_.mode == kModeConstant) {
    const ClippedPolygon p = cvnClipPolygon();
    drawOutline(std::span(p.vertex.data(), p.count), outlineDepth_, rc_.flags & kFlagManyClipRects);
    return;
  }
  const ClipEntry entry = hiddenLines()               ? ClipEntry::Wireframe
                          : module_.mode == kModeFlat ? ClipEntry::Flat
                                                      : ClipEntry::Gouraud;
  const uint32_t head = beginSetupOutput();
  const uint32_t at = cvnClipPolygon(entry, head);
  if (at == head) return;
  sendSetupOutput(at);
  streamPending_ = true;
}

}  // namespace

void runMeshModule(MeshModule module) {
  EngineState& e = engine();
  e.loadedRc = kNone;
  const uint32_t rc = e.currentRc;
  const uint16_t opcode = rd16(e.currentPacket);
  MeshWalk walk(module, currentRc());
  do {
    const uint32_t len = kPacketHeader + 4 * uint32_t(packetCount());
    if (!packetFits(len)) {
      badPacket();
      return;
    }
    const uint32_t start = e.currentPacket;
    advance(len);
    for (uint32_t at = start + kPacketHeader, end = start + len; at < end;)
      if (!walk.element(at, end)) break;
  } while (nextPacketIs(opcode, rc));
}

}  // namespace vrek::pipe

void cvnQuadMeshFlat() { vrek::pipe::runMeshModule({true, vrek::kModeFlat}); }
void cvnQuadMeshGouraud() { vrek::pipe::runMeshModule({true, vrek::kModeGouraud}); }
void cvnQuadMeshData() { vrek::pipe::runMeshModule({true, vrek::kModePrelit}); }
void cvnTriMeshFlat() { vrek::pipe::runMeshModule({false, vrek::kModeFlat}); }
void cvnTriMeshGouraud() { vrek::pipe::runMeshModule({false, vrek::kModeGouraud}); }
void cvnTriMeshData() { vrek::pipe::runMeshModule({false, vrek::kModePrelit}); }
