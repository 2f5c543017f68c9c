// Screen-space triangle lists (sort, gradients, trapezoid set-up through general-write groups) and the
// set-ups that hand spans, float triangles, 3D polylines and meshes to the geometry pipeline.
#include "vrek/triangles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "vrek/float_convert.h"
#include "vrek/engine_registers.h"
#include "vrek/pipeline/pipeline.h"

namespace vrek {

namespace {

constexpr uint32_t kTriangleDwords = 18;
constexpr double kFixedScale = 32768.0;   // 17.15 starts and steps of depth and colour

// Group headers: four register indices each (index i = register 0x1C00 + 4i), lowest byte first.
constexpr uint32_t kGroupSpan = 0x14242B2A;        // 0x1CA8 left x, 0x1CAC right x, 0x1C90 row, 0x1C50 phase
constexpr uint32_t kGroupSteps1 = 0x37363332;      // Z per x, Z per row, red per x, red per row
constexpr uint32_t kGroupSteps2 = 0x3F3E3B3A;      // green per x, per row, blue per x, per row
constexpr uint32_t kGroupStarts = 0x3C383430;      // Z, red, green, blue starts

// Edge registers: a left edge is dy 0x1C60, err 0x1C64, inc 0x1C68; a right edge err 0x1C70, inc 0x1C74,
// dy 0x1C78. Addressed from a base, the right edge's base 0x1C6C makes base + 4/8/12 its err/inc/dy and
// base + 0 a register the trapezoid fill does not read.
constexpr uint32_t kLeftEdgeBase = 0x1C60, kRightEdgeBase = 0x1C6C;
constexpr uint32_t kLeftLeftward = 0x2, kRightLeftward = 0x20;  // direction bits of register 0x1C58
constexpr uint32_t kDirectionStart = 0x80000000u;
constexpr uint32_t kStartRows = 0x1D5C;  // writes the row count and starts the fill

constexpr uint32_t kZLineWord = 0x020C0031, kSolidLineWord = 0x080C0001;
constexpr uint32_t kPipeFillWord = 0x040C0034, kPipeLineWord = 0x040C0031;
constexpr double kColorTo17_15 = 8355840.0;  // 255 x 32768

bool zOn(const RenderContext& rc) { return engine().zBuffer && (rc.flags & kFlagZBuffer); }

// A vertex as the packet holds it: x, y, then depth, red, green, blue as floats. Only y is held, for
// the ordering (which then moves two words a corner); the rest is read where it lies.
struct Corner {
  int32_t y;
  const uint8_t* at;
  int32_t x() const {
    int32_t x;
    std::memcpy(&x, at, 4);
    return x;
  }
  const uint8_t* values() const { return at + 8; }
};

Corner cornerAt(const uint8_t* at) {
  Corner c;
  std::memcpy(&c.y, at + 4, 4);
  c.at = at;
  return c;
}

// Depth and red, or green and blue, of a corner as doubles.
Double2 valuePair(const Corner& c, size_t first) {
#if defined(__SSE2__)
  // One load and one conversion for the pair.
  return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c.values() + 4 * first))));
#else
  float f[2];
  std::memcpy(f, c.values() + 4 * first, sizeof f);
  return Double2{double(f[0]), double(f[1])};
#endif
}

// x and y of a corner as doubles, read where the packet holds them. Exact, so
// a difference of two is exactly that of the integers.
Double2 positionPair(const Corner& c) {
#if defined(__SSE2__)
  return _mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c.at)));
#else
  return Double2{double(c.x()), double(c.y)};
#endif
}

// A triangle's edge, direction and start writes: at most 15.
using TriangleRun = RegisterRun<16>;

// One edge from S by (dx, dy) into the registers at `base`: x moves right (err = inc = -dx) or left
// (err = dy - 1 - |dx|, inc = -|dx|) so that row i of the edge lies at S.x + ceil(i dx / dy).
[[gnu::always_inline]] inline void writeEdge(TriangleRun& run, uint32_t base, uint32_t bit, int32_t dx, int32_t dy, uint32_t& dirs) {
  if (dx >= 0) {
    dirs &= ~bit;
    run.write(base + 8, uint32_t(-dx));
    run.write(base + 4, uint32_t(-dx));
  } else {
    dirs |= bit;
    uint32_t adx = uint32_t(-int64_t(dx));
    run.write(base + 8, uint32_t(0u - adx));
    run.write(base + 4, uint32_t(dy) - 1u - adx);
  }
}

// The edge writes of a triangle whose short edges (T-M, then M-B) are on the left (ShortLeft, D < 0) or
// on the right, the long edge T-B on the other side; each part with rows is started by its row count.
template <bool ShortLeft>
void writeEdges(TriangleRun& run, const Corner& T, const Corner& M, const Corner& B) {
  constexpr uint32_t longBase = ShortLeft ? kRightEdgeBase : kLeftEdgeBase;
  constexpr uint32_t shortBase = ShortLeft ? kLeftEdgeBase : kRightEdgeBase;
  constexpr uint32_t longBit = ShortLeft ? kRightLeftward : kLeftLeftward;
  constexpr uint32_t shortBit = ShortLeft ? kLeftLeftward : kRightLeftward;
  constexpr uint32_t lowerDy = ShortLeft ? 0 : 12;  // the short edge's dy register
  const int64_t dx1 = int64_t(M.x()) - T.x(), dy1 = int64_t(M.y) - T.y;
  const int64_t dx2 = int64_t(B.x()) - T.x(), dy2 = int64_t(B.y) - T.y;
  run.write(shortBase, uint32_t(dy1));
  run.write(shortBase + 12, uint32_t(dy1));
  run.write(longBase, uint32_t(dy2));
  run.write(longBase + 12, uint32_t(dy2));
  uint32_t dirs = kDirectionStart;
  writeEdge(run, longBase, longBit, int32_t(dx2), int32_t(dy2), dirs);
  // The lower part, written in each branch of the upper one, so that every write's place in the run is
  // known where it is made.
  const auto lower = [&](uint32_t dirs) {
    const int64_t dy3 = int64_t(B.y) - M.y;
    run.write(shortBase + lowerDy, uint32_t(dy3));
    if (dy3 != 0) {
      dirs &= ~shortBit;
      writeEdge(run, shortBase, shortBit, int32_t(int64_t(B.x()) - M.x()), int32_t(dy3), dirs);
      run.write(reg::kDirection, dirs);
      run.write(kStartRows, uint32_t(dy3));
    }
  };
  if (dy1 != 0) {
    writeEdge(run, shortBase, shortBit, int32_t(dx1), int32_t(dy1), dirs);
    run.write(reg::kDirection, dirs);
    run.write(kStartRows, uint32_t(dy1));
    lower(dirs);
  } else {
    lower(dirs);
  }
}

// Where a triangle list's registers are, worked out once for the list, and the group block its
// triangles send: the four index dwords and the phase are the same for every triangle and set here.
struct TriangleTargets {
  pc::FarPtr window, freeSlots, block;
  std::array<uint32_t, 4 * kGroupDwords> group{};
  explicit TriangleTargets(pc::FarPtr w)
      : window(w), freeSlots(regAt(w, reg::kFreeSlots)), block(regAt(w, reg::kWindow)) {
    group[0] = kGroupSpan;
    group[4] = 0;  // phase
    group[5] = kGroupSteps1;
    group[10] = kGroupSteps2;
    group[15] = kGroupStarts;
  }
  // Reads the free-slot byte until a whole triangle's writes fit (fifoWait of kFifoSlots).
  void wait() const { pc::far_wait8(freeSlots, 0xFF, uint8_t(kFifoSlots), 0xFF); }
};

// The triangle whose 72 bytes start at p (inside the list's allocation), through the register window.
// Everything is read and worked out before the FIFO wait, which comes first on the board either way.
[[gnu::always_inline]] inline void drawTriangle(const uint8_t* p, TriangleTargets& to) {
  // Order by y: the later of two equal vertices stays later; of two top vertices the left is T.
  Corner T = cornerAt(p), M = cornerAt(p + 24), B = cornerAt(p + 48);
  if (M.y < T.y) std::swap(T, M);
  if (B.y < T.y) std::swap(T, B);
  if (B.y < M.y) std::swap(M, B);
  if (T.y == M.y && T.x() > M.x()) std::swap(T, M);

  const Double2 t = positionPair(T), d1 = positionPair(M) - t, d2 = positionPair(B) - t;
  const double dx1 = d1[0], dy1 = d1[1], dx2 = d2[0], dy2 = d2[1];
  const float D = float(dx1 * dy2 - dx2 * dy1);
  // Collinear vertices cover no area and have no finite gradients: nothing is drawn.
  if (D == 0.0f) {
    to.wait();
    return;
  }
  const double k = kFixedScale / double(D);

  // Gradients and starts of depth and red, then green and blue, two lanes at a time; each lane
  // computes exactly what the scalar expression of its channel would.
  std::array<uint32_t, 4 * kGroupDwords>& g = to.group;
  g[1] = uint32_t(T.x());
  g[2] = uint32_t(T.y == M.y ? M.x() : T.x());
  g[3] = uint32_t(T.y);
  const Double2 t0 = valuePair(T, 0), t2 = valuePair(T, 2);
  const Double2 a0 = valuePair(M, 0) - t0, b0 = valuePair(B, 0) - t0;  // dv1, dv2 of depth and red
  const Double2 a2 = valuePair(M, 2) - t2, b2 = valuePair(B, 2) - t2;  // of green and blue
  // Per x then per row of each channel, in the group after the index dword.
  roundInts4All(Ints4<true>{(a0 * dy2 - b0 * dy1) * k, (b0 * dx1 - a0 * dx2) * k, &g[6]},
                Ints4<true>{(a2 * dy2 - b2 * dy1) * k, (b2 * dx1 - a2 * dx2) * k, &g[11]},
                Ints4<false>{t0 * kFixedScale, t2 * kFixedScale, &g[16]});

  // D < 0: M lies left of the long edge T-B, so the short edges are the left ones.
  TriangleRun run;
  if (std::signbit(D))
    writeEdges<true>(run, T, M, B);
  else
    writeEdges<false>(run, T, M, B);
  // The FIFO wait, then the group block first: nothing between them reads or writes the board.
  run.sendAfterWait(kFifoSlots, to.window, to.block, g);
}

// Window mode for general writes: 0, 0, then the previous byte's kept bits with the window on.
void generalWriteWindow(pc::FarPtr window) {
  const pc::FarPtr mode = regAt(window, reg::kWindowMode);
  uint8_t m = pc::far_read8(mode);
  pc::far_write8(mode, 0);
  pc::far_write8(mode, 0);
  pc::far_write8(mode, uint8_t((m & kWinUseMask) | kWinOn));
}

// The pipeline's inner routines as routines the interpreter caches.
Routine refListRoutine() {
  cvnDrawTriangleRefList();
  return {refListRoutine};
}
Routine spansRoutine() {
  cvnDrawSpans();
  return {spansRoutine};
}
Routine polyline3DRoutine() {
  cvnDrawPolyline3D();
  return {polyline3DRoutine};
}
Routine triangleFGouraudRoutine() {
  cvnDrawTriangleFGouraud();
  return {triangleFGouraudRoutine};
}
Routine triangleFFlatRoutine() {
  cvnDrawTriangleFFlat();
  return {triangleFFlatRoutine};
}
template <void (*F)()>
Routine meshRoutine() {
  F();
  return {meshRoutine<F>};
}

// The prologue of every set-up; true when the RC was (re)loaded into the engine.
bool prologueReloaded() { return primitivePrologue(engine().setupId); }

// Depth and colour registers shared by the Z-buffered set-ups.
void writeDepthRegisters(const RenderContext& rc) {
  writeReg(reg::kForeground, rc.clearDepth);
  writeReg(reg::kDepthControl, engine().zDepthControl);
}

std::array<float, 3> diffuse(const RenderContext& rc) { return {rc.material[6], rc.material[7], rc.material[8]}; }

// Constant-colour lines and meshes: the diffuse reflectance as colour starts with no steps when Z
// tested, else as the pixel colour of the solid line.
void writeConstantColour(const RenderContext& rc, uint32_t zWord) {
  writeReg(reg::kPhase, 0);
  const auto d = diffuse(rc);
  if (zOn(rc)) {
    writeReg(reg::kControl, zWord);
    static constexpr uint32_t kStarts[3] = {0x1CD0, 0x1CE0, 0x1CF0};
    for (size_t i = 0; i < 3; ++i) writeReg(kStarts[i], uint32_t(truncInt(double(d[i]) * kColorTo17_15)));
    for (uint32_t start : kStarts) {
      writeReg(start + 8, 0);
      writeReg(start + 12, 0);
    }
    writeDepthRegisters(rc);
  } else {
    writeReg(reg::kControl, kSolidLineWord);
    uint32_t rgb = 0;
    for (float c : d) rgb = rgb << 8 | (uint32_t(truncInt(double(c) * 255.0)) & 0xFF);
    const uint32_t pixel = cvnColorPixel(rgb);
    writeReg(reg::kForeground, pixel);
    writeReg(reg::kBackground, pixel);
  }
}

// Mesh routines by set-up variant (bits 16-18 of the set-up id).
struct MeshRoutines {
  std::array<RoutineFn, 7> byVariant;
};
constexpr MeshRoutines kQuadMesh{{meshRoutine<cvnQuadMeshGouraud>, meshRoutine<cvnQuadMeshFlat>,
                                  meshRoutine<cvnQuadMeshOutline>, meshRoutine<cvnQuadMeshOutline>,
                                  meshRoutine<cvnQuadMeshData>, meshRoutine<cvnQuadMeshHiddenLineLit>,
                                  meshRoutine<cvnQuadMeshHiddenLineFlat>}};
constexpr MeshRoutines kTriMesh{{meshRoutine<cvnTriMeshGouraud>, meshRoutine<cvnTriMeshFlat>,
                                 meshRoutine<cvnTriMeshOutline>, meshRoutine<cvnTriMeshOutline>,
                                 meshRoutine<cvnTriMeshData>, meshRoutine<cvnTriMeshHiddenLineLit>,
                                 meshRoutine<cvnTriMeshHiddenLineFlat>}};

Routine meshSetup(uint16_t opcode, const MeshRoutines& routines) {
  EngineState& e = engine();
  const bool reloaded = prologueReloaded();
  if (!reloaded && (e.setupId & 0xFFFF) == opcode) {
    return routines.byVariant[size_t(e.setupId >> 16 & 7) % routines.byVariant.size()]();
  }
  const RenderContext& rc = currentRc();
  int variant;
  switch (rc.renderMode) {
    case kModeGouraud: variant = 0; break;
    case kModeFlat: variant = 1; break;
    case kModeConstant: variant = zOn(rc) ? 3 : 2; break;
    case kModePrelit: variant = 4; break;
    case kModeLitLines: variant = 5; break;
    case kModeLines:
    case kModeLinesSwapped: variant = 6; break;
    default:
      e.setupId = -1;
      return cvnBadOpcode();
  }
  if (variant == 2 || variant == 3) {
    fifoWait(13);
    writeConstantColour(rc, kZLineWord | (rc.zMode != 0 ? 0x04000000u : 0u));
  } else if (variant >= 5) {
    fifoWait(3);
    const uint32_t z = zOn(rc) ? 0x02000000u : 0u;
    e.pipeFillWord = kPipeFillWord | z;
    e.pipeLineWord = kPipeLineWord | z;
    writeDepthRegisters(rc);
    // Mode 14 outlines in the back colour and fills with the drawing colour; 12 and 13 the reverse.
    const bool swapped = rc.renderMode == kModeLinesSwapped;
    const uint32_t line = swapped ? rc.backRgb : rc.colorRgb, second = swapped ? rc.colorRgb : rc.backRgb;
    for (size_t i = 0; i < 3; ++i) {
      const uint32_t shift = 16 - 8 * uint32_t(i);
      e.pipeLineColor[i] = int32_t((line >> shift & 0xFF) * 32768u);
      e.pipeSecondColor[i] = float(second >> shift & 0xFF);
    }
  } else {
    fifoWait(3);
    writeReg(reg::kControl, zBufferedControlWord(rc, true));
    writeDepthRegisters(rc);
  }
  e.setupId = int32_t(uint32_t(opcode) | uint32_t(variant) << 16);
  return routines.byVariant[size_t(variant)]();
}

}  // namespace

uint32_t zBufferedControlWord(const RenderContext& rc, bool stipple) {
  uint32_t w = 0x000C0034u | (rc.zMode & 1u) << 26;
  if (zOn(rc)) w |= 0x02000000u;
  if (stipple) w |= uint32_t(rc.stippleLevel & 0xF) << 20;
  return w;
}

void SetTriangleListStipple(bool on) { engine().triangleStipple = on; }

Routine OpTriangleList() {
  EngineState& e = engine();
  prologueReloaded();
  const RenderContext& rc = currentRc();
  fifoWait(e, 3);
  RegisterRun<3> run;
  run.write(reg::kControl, zBufferedControlWord(rc, e.triangleStipple));
  run.write(reg::kForeground, rc.clearDepth);
  run.write(reg::kDepthControl, e.zDepthControl);
  run.send(e.window);
  const bool byReference = rd16(e.currentPacket) == kOpTriangleRefList;
  Routine r = byReference ? refListRoutine() : cvnDrawTriangleList();
  e.setupId = -1;
  return r;
}

Routine cvnDrawTriangleList() {
  EngineState& e = engine();
  // Drawing writes registers only: the window stays where the mode set it for the whole list.
  TriangleTargets targets(e.window);
  generalWriteWindow(targets.window);
  for (;;) {
    const uint32_t count = rd16(e.currentPacket + 2);
    const uint32_t len = kPacketHeader + 4 * count;
    if (!packetFits(e, len)) return badPacket();
    const uint8_t* const first = host(e.currentPacket + kPacketHeader, 4 * count);
    e.currentPacket += len;
    for (uint32_t t = 0; t + kTriangleDwords <= count; t += kTriangleDwords) drawTriangle(first + t * 4, targets);
    if (!packetFits(e, kPacketHeader)) break;
    if (rd16(e.currentPacket) != kOpTriangleList || rd32(e.currentPacket + 4) != e.currentRc) break;
  }
  return {cvnDrawTriangleList};
}

Routine OpSpans() {
  EngineState& e = engine();
  if (prologueReloaded() || e.setupId != int32_t(kOpSpans)) {
    const RenderContext& rc = currentRc();
    fifoWait(15);
    writeReg(reg::kControl, zBufferedControlWord(rc, false));
    writeDepthRegisters(rc);
    // No edges: every span is one row from its own end points, its values from their starts.
    static constexpr uint32_t kZeroed[] = {0x1C60, 0x1C78, 0x1C64, 0x1C74, 0x1C68, 0x1C70,
                                           0x1C50, 0x1C58, 0x1CCC, 0x1CDC, 0x1CEC, 0x1CFC};
    for (uint32_t r : kZeroed) writeReg(r, 0);
    e.setupId = kOpSpans;
  }
  return spansRoutine();
}

Routine OpTriangleF() {
  EngineState& e = engine();
  const bool reloaded = prologueReloaded();
  if (!reloaded && (e.setupId & 0xFFFF) == kOpTriangleF)
    return e.setupId == 0x10503 ? triangleFFlatRoutine() : triangleFGouraudRoutine();
  const RenderContext& rc = currentRc();
  if (rc.renderMode != kModeGouraud && rc.renderMode != kModeFlat) {
    e.setupId = -1;
    return cvnBadOpcode();
  }
  const bool flat = rc.renderMode == kModeFlat;
  fifoWait(3);
  uint32_t w = (rc.rasterOp & 0x000F0000u) | 0x34u | (rc.zMode & 1u) << 26;
  if (zOn(rc)) w |= 0x02000000u;
  writeReg(reg::kControl, w);
  writeDepthRegisters(rc);
  e.setupId = flat ? 0x10503 : kOpTriangleF;
  return flat ? triangleFFlatRoutine() : triangleFGouraudRoutine();
}

Routine OpPolyline3D() {
  EngineState& e = engine();
  if (prologueReloaded() || (e.setupId & 0xFFFF) != kOpPolyline3D) {
    const RenderContext& rc = currentRc();
    fifoWait(13);
    writeConstantColour(rc, kZLineWord | (rc.zMode & 1u) << 26);
    e.setupId = kOpPolyline3D;
  }
  return polyline3DRoutine();
}

Routine OpQuadMesh() { return meshSetup(kOpQuadMesh, kQuadMesh); }
Routine OpTriangleMesh() { return meshSetup(kOpTriangleMesh, kTriMesh); }

}  // namespace vrek
