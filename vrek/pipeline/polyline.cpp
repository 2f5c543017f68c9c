// The 3D polyline: points transformed into clip space, segments inside the view volume drawn as engine
// lines that continue from one another, the others cut at the near plane and moved onto the enabled
// planes by a table of plane handlers before they are drawn, in one clip rectangle or each of several.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "vrek/engine_registers.h"
#include "vrek/pipeline/mesh.h"
#include "vrek/pipeline/pipeline.h"
#include "vrek/pipeline/send.h"
#include "vrek/polyline2d.h"

namespace vrek::pipe {

// The slot's plane code is computed for the point it holds.
inline constexpr uint32_t kSlotPlaneCodeKnown = 0x8;

namespace {

// The polyline's use of the work slots: two alternate as the previous and the current point, two hold
// the clipped copies of a segment's ends.
constexpr size_t kFirstCopy = 2, kSecondCopy = 3;

// A plane handler moves the end point it is given onto one plane (x, y or z = +1 or -1) towards the
// other end: t = (p - q(end)) / (q(other) - q(end)) on the clipped coordinate q, the other two coordinates
// interpolated, q(end) = p exactly, codes recomputed against w = 1.
using ClipLineEndFn = void (*)(MeshWorkSlot& end, const MeshWorkSlot& other, uint8_t planeMask);

template <size_t Axis, int Plane>
void clipLineEndOnto(MeshWorkSlot& a, const MeshWorkSlot& b, uint8_t planeMask) {
  const float p = float(Plane);
  const float t = (p - a.clip[Axis]) / (b.clip[Axis] - a.clip[Axis]);
  for (size_t k = 0; k < 3; ++k)
    if (k != Axis) a.clip[k] = a.clip[k] + (b.clip[k] - a.clip[k]) * t;
  a.clip[Axis] = p;
  a.outcode = outcodeOf(a.clip);
  a.planeCode = uint8_t(planeCodeOf(a.clip) & planeMask);
}

// Codes with no plane, or with both bits of one axis (which cannot occur), return at once.
void clipLineEndNone(MeshWorkSlot&, const MeshWorkSlot&, uint8_t) {}

}  // namespace

void cvnClipLineEnd(MeshWorkSlot& end, const MeshWorkSlot& other, uint8_t planeMask) {
  clipLineEndOnto<2, -1>(end, other, planeMask);
}

namespace {

// The handlers by plane code without 0x80: x planes before y planes, y planes before z planes.
constexpr std::array<ClipLineEndFn, 64> kPlaneHandlers = [] {
  std::array<ClipLineEndFn, 64> t{};
  for (size_t code = 0; code < 64; ++code)
    t[code] = code >= 0x30 ? clipLineEndNone
            : code >= 0x20 ? clipLineEndOnto<0, 1>
            : code >= 0x10 ? clipLineEndOnto<0, -1>
            : code >= 0x0C ? clipLineEndNone
            : code >= 0x08 ? clipLineEndOnto<1, 1>
            : code >= 0x04 ? clipLineEndOnto<1, -1>
            : code == 0x02 ? clipLineEndOnto<2, 1>
            : code == 0x01 ? cvnClipLineEnd
                           : clipLineEndNone;
  return t;
}();
static_assert(kPlaneHandlers[0x0D] == clipLineEndNone && kPlaneHandlers[0x07] == clipLineEndOnto<1, -1> &&
              kPlaneHandlers[0x2B] == clipLineEndOnto<0, 1> && kPlaneHandlers[0x03] == clipLineEndNone &&
              kPlaneHandlers[0x01] == cvnClipLineEnd && kPlaneHandlers[0x3F] == clipLineEndNone);

class Polyline {
 public:
  explicit Polyline(const RenderContext& rc)
      : rc_(rc),
        slots_(lib().pipeline.slots),
        mask_(rc.pixelCodeMap),
        manyRects_(rc.flags & kFlagManyClipRects),
        rects_(loadedClipRects()) {}

  // One packet's points from `at`, `points` of them.
  void draw(uint32_t at, uint32_t points);

 private:
  void enter(MeshWorkSlot& s, uint32_t position) const;
  void map(MeshWorkSlot& s) const { mapToScreen(s, rc_); }
  uint8_t planeCode(const MeshWorkSlot& s) const { return uint8_t(planeCodeOf(s.clip) & mask_); }
  uint8_t knownPlaneCode(MeshWorkSlot& s) const;
  void segment(MeshWorkSlot& previous, MeshWorkSlot& current);
  bool clipped(MeshWorkSlot& previous, MeshWorkSlot& current);
  void copy(const MeshWorkSlot& from, MeshWorkSlot& to) const;
  bool nearCut(MeshWorkSlot& copy, const MeshWorkSlot& behind, const MeshWorkSlot& front) const;
  void moveOntoPlane(MeshWorkSlot& a, const MeshWorkSlot& b) const;
  void line(const SetupVertex& s, const SetupVertex& e);

  const RenderContext& rc_;
  std::array<MeshWorkSlot, 4>& slots_;
  const uint8_t mask_;  // enabled plane bits in plane-code order, with 0x80
  const bool manyRects_;
  const ClipRects rects_;
  bool startNeeded_ = true;
};

// A point enters its slot: clip coordinates by the model-to-clip matrix (row vector), outcode, flags
// cleared; inside the view volume it is mapped to the screen as well.
void Polyline::enter(MeshWorkSlot& s, uint32_t position) const {
  s.clip = toClip({rdf(position), rdf(position + 4), rdf(position + 8)}, rc_.modelViewMatrix);
  s.outcode = outcodeOf(s.clip);
  s.flags = 0;
  if (s.outcode == 0) map(s);
}

uint8_t Polyline::knownPlaneCode(MeshWorkSlot& s) const {
  if (!(s.flags & kSlotPlaneCodeKnown)) {
    s.planeCode = planeCode(s);
    s.flags |= kSlotPlaneCodeKnown;
  }
  return s.planeCode;
}

void Polyline::draw(uint32_t at, uint32_t points) {
  if (points < 2) return;
  startNeeded_ = true;
  size_t previous = 0, current = 1;
  enter(slots_[previous], at);
  for (uint32_t k = 1; k < points; ++k) {
    enter(slots_[current], at + 12 * k);
    segment(slots_[previous], slots_[current]);
    std::swap(previous, current);
  }
}

// A point that is not a number, or whose clip coordinates overflow, has no place on the screen: the
// segments that touch it are not drawn, and the line starts again after them.
bool finite(const std::array<float, 4>& c) {
  return std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]) && std::isfinite(c[3]);
}

void Polyline::segment(MeshWorkSlot& previous, MeshWorkSlot& current) {
  if (!finite(previous.clip) || !finite(current.clip)) {
    startNeeded_ = true;
    return;
  }
  if ((previous.outcode | current.outcode) == 0) {
    line(previous.screen, current.screen);
    return;
  }
  if (knownPlaneCode(previous) & knownPlaneCode(current)) return;  // beyond one plane, or behind the eye
  if (!clipped(previous, current)) return;
  startNeeded_ = true;  // a clipped segment starts its line where the cut put it
  line(slots_[kFirstCopy].screen, slots_[kSecondCopy].screen);
}

// The clipped copies of both ends in the copy slots; false when nothing of the segment is left.
bool Polyline::clipped(MeshWorkSlot& previous, MeshWorkSlot& current) {
  MeshWorkSlot &a = slots_[kFirstCopy], &b = slots_[kSecondCopy];
  copy(previous, a);
  copy(current, b);
  if (previous.planeCode & 0x80 && !nearCut(a, previous, current)) return false;
  if (current.planeCode & 0x80 && !nearCut(b, current, previous)) return false;
  if (a.planeCode & b.planeCode) return false;
  for (int k = 0; k < 3 && a.planeCode != 0; ++k) {
    moveOntoPlane(a, b);
    if (a.planeCode & b.planeCode) return false;
  }
  if (a.planeCode != 0) return false;
  for (int k = 0; k < 3 && b.planeCode != 0; ++k) moveOntoPlane(b, a);
  a.flags = b.flags = kSlotPlaneCodeKnown;
  map(a);
  map(b);
  return true;
}

// A copy projected onto w = 1 (the divide skipped when w is exactly 1), with its codes.
void Polyline::copy(const MeshWorkSlot& from, MeshWorkSlot& to) const {
  to = from;
  const float w = from.clip[3];
  if (w != 1.0f)
    for (size_t k = 0; k < 3; ++k) to.clip[k] = from.clip[k] / w;
  to.clip[3] = 1.0f;
}

// Replaces `copy`, the copy of the end `behind` (behind the eye), by the point on z = -w on the way from
// the other end `front` towards it. The cut assumes that `front` lies on the inner side of z = -w; when
// it lies beyond, the segment is clipped exactly against z = -w instead, and nothing of it is left in
// front of that plane (false). Neither is anything at a finite place when the end behind the eye lies
// on the inner side of the plane: the segment would run through infinity on the screen.
bool Polyline::nearCut(MeshWorkSlot& copy, const MeshWorkSlot& behind, const MeshWorkSlot& front) const {
  const std::array<float, 4>&P = behind.clip, &N = front.clip;
  if (!(N[2] + N[3] >= 0.0f) || !(P[2] + P[3] < 0.0f)) return false;
  const float t = (-N[3] - N[2]) / ((P[2] - N[2]) + (P[3] - N[3]));
  const float w = std::fabs(N[3] + (P[3] - N[3]) * t);
  copy.clip = {(N[0] + (P[0] - N[0]) * t) / w, (N[1] + (P[1] - N[1]) * t) / w, -1.0f, 1.0f};
  copy.outcode = outcodeOf(copy.clip);
  copy.planeCode = planeCode(copy);
  return true;
}

// The plane handler for the code of `a`.
void Polyline::moveOntoPlane(MeshWorkSlot& a, const MeshWorkSlot& b) const {
  kPlaneHandlers[a.planeCode & 0x3F](a, b, mask_);
}

// The segment S -> E as an engine line with depth: one depth step per pixel along its longer axis. In
// one clip rectangle the line continues from the end of the last one unless a start is needed; in
// several it is started in each, from the last rectangle (loaded) to the first, and the last is loaded
// again at the end.
void Polyline::line(const SetupVertex& s, const SetupVertex& e) {
  const int64_t n = std::max(std::llabs(int64_t(e.x) - s.x), std::llabs(int64_t(e.y) - s.y));
  const uint32_t step = n == 0 ? 0u : toFixed((double(e.z) - double(s.z)) / double(n));
  const uint32_t start = packPoint(s.x, s.y), end = packPoint(e.x, e.y), depth = toFixed(s.z);
  if (!manyRects_) {
    fifoWait(6);
    if (startNeeded_) {
      setRegister(LineStart, start);
      setRegister(RightEdgeDy, uint32_t(s.y));
      setRegister(DepthStart, depth);
    }
    setRegister(LineEnd, end);
    setRegister(DepthStepX, step);
    startRegister(DepthStepY, step);
    startNeeded_ = false;
    return;
  }
  fifoWait(10);
  for (uint32_t i = rects_.count(); i-- > 0;) {
    setRegister(LineStart, start);
    setRegister(RightEdgeDy, uint32_t(s.y));
    setRegister(DepthStart, depth);
    setRegister(DepthStepX, step);
    setRegister(DepthStepY, step);
    startRegister(LineEnd, end);
    if (i == 0) break;
    fifoWait(10);
    writeClipRegisters(rects_.at(i - 1));
  }
  if (rects_.count() > 1) {
    fifoWait(4);
    writeClipRegisters(rects_.at(rects_.count() - 1));
  }
  startNeeded_ = false;
}

}  // namespace

}  // namespace vrek::pipe

void cvnDrawPolyline3D() {
  using namespace vrek;
  EngineState& e = engine();
  const uint32_t rc = e.currentRc;
  pipe::Polyline polyline(currentRc());
  do {
    const uint32_t count = packetCount(), len = kPacketHeader + 4 * count;
    if (!packetFits(len)) {
      badPacket();
      return;
    }
    const uint32_t points = e.currentPacket + kPacketHeader;
    advance(len);
    polyline.draw(points, count / 3);  // whole points only
  } while (nextPacketIs(kOpPolyline3D, rc));
}
