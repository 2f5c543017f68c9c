// Render-state packets: matrices, colours, masks, modes, viewer, lights, material, pattern, window, viewport.
#include <algorithm>
#include <cmath>
#include <limits>

#include "vrek/engine_state.h"
#include "vrek/float_convert.h"
#include "vrek/packets.h"

namespace vrek {

namespace {

// Every state handler ends alike: the next primitive reloads the RC, the packet is consumed.
Routine done(uint32_t len, RoutineFn self) {
  engine().loadedRc = kNone;
  advance(len);
  return {self};
}

// setFlag sets `flag` in rc.flags when `on` is true and clears it otherwise, leaving every other
// bit as it was.
void setFlag(RenderContext& rc, uint32_t flag, bool on) { rc.flags = on ? rc.flags | flag : rc.flags & ~flag; }

// rgbFromFloats packs the three floats at at, at+4 and at+8 as 0xRRGGBB, the first float in the
// top byte, each scaled by 255 and truncated (0.5 gives 127.5, so 0x7F). The & 0xFF keeps only the
// low byte, so a component of 2.0 (510) gives 0xFE.
uint32_t rgbFromFloats(uint32_t at) {
  uint32_t rgb = 0;
  for (uint32_t i = 0; i < 3; ++i) rgb = rgb << 8 | (uint32_t(truncInt(double(rdf(at + 4 * i) * 255.0f))) & 0xFF);
  return rgb;
}

using Mat = std::array<float, 16>;

// multiply computes r = a × b with element (i, j) at index i·4 + j. A translation sits in elements
// 12 to 14, so T × S scales it and S × T keeps it.
Mat multiply(const Mat& a, const Mat& b) {
  Mat r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 4; ++k) s += a[size_t(i * 4 + k)] * b[size_t(k * 4 + j)];
      r[size_t(i * 4 + j)] = s;
    }
  return r;
}

// computeNormalMatrix takes rows 0, 4 and 8 of the model matrix's upper 3×3. When they are
// pairwise orthogonal and of equal length (within 1e-5), the normal matrix is that 3×3 divided by
// the common length, and the flag is set. Otherwise the normal matrix is the cofactor matrix, with
// no division. For diag(1, 2, 1) that gives diagonal entries 2, 1 and 2.
void computeNormalMatrix(RenderContext& rc) {
  const Mat& m = rc.modelMatrix;
  auto dot = [&](int a, int b) { return m[size_t(a)] * m[size_t(b)] + m[size_t(a + 1)] * m[size_t(b + 1)] + m[size_t(a + 2)] * m[size_t(b + 2)]; };
  auto small = [](double v) { return v > -0.00001 && v < 0.00001; };
  double len0 = std::sqrt(double(dot(0, 0))), len1 = std::sqrt(double(dot(4, 4))), len2 = std::sqrt(double(dot(8, 8)));
  bool uniform = small(dot(0, 4)) && small(dot(4, 8)) && small(dot(0, 8)) && small(len0 - len1) && small(len0 - len2);
  static constexpr int kAt[3][3] = {{0, 1, 2}, {4, 5, 6}, {8, 9, 10}};
  // len0 != 0 excludes the all-zero matrix, which passes every orthogonality test but would divide
  // by zero.
  if (uniform && len0 != 0.0) {
    rc.flags |= kFlagOrthoNormalMatrix;
    for (auto& row : kAt)
      for (int at : row) rc.normalMatrix[size_t(at)] = float(m[size_t(at)] / len0);
    return;
  }
  rc.flags &= ~kFlagOrthoNormalMatrix;
  auto e = [&](int i, int j) { return m[size_t(kAt[i][j])]; };
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // r0 and r1 are the two rows other than i, and c0 and c1 the two columns other than j. For
      // example, i = 1 gives rows 0 and 2.
      int r0 = i == 0 ? 1 : 0, r1 = i == 2 ? 1 : 2, c0 = j == 0 ? 1 : 0, c1 = j == 2 ? 1 : 2;
      float minor = e(r0, c0) * e(r1, c1) - e(r0, c1) * e(r1, c0);
      rc.normalMatrix[size_t(kAt[i][j])] = (i + j) % 2 ? -minor : minor;
    }
}

// Scale factors of the 2D mapping from viewport to window.
void computeScale(RenderContext& rc) {
  // The window extents are taken as 16-bit unsigned, so an x1 one below x0 reads as 65535 rather
  // than -1.
  double wx = uint16_t(rc.window.x1 - rc.window.x0), wy = uint16_t(rc.window.y1 - rc.window.y0);
  bool wide = rc.flags & kFlagViewport32;
  uint32_t dx = uint32_t(rc.viewport.x1) - uint32_t(rc.viewport.x0);
  uint32_t dy = uint32_t(rc.viewport.y1) - uint32_t(rc.viewport.y0);
  // A 16-bit viewport's extent is cut to 16 bits. A 32-bit viewport keeps the full unsigned
  // difference.
  double vx = wide ? dx : uint16_t(dx), vy = wide ? dy : uint16_t(dy);
  auto scale = [&](double w, double v) -> int32_t {
    if (v == 0.0) return 0;  // an empty viewport has no usable factor
    double q = w / v;
    // In 16.16 form, window 50 over viewport 100 gives 0.5 · 65536 = 32768. Equal extents give
    // 65536.
    if (!wide) return truncInt(q * 65536.0);
    // In 0.32 form, a ratio of exactly 1 yields 0. Half yields 0x80000000. A ratio above 1 is
    // clamped to 0xFFFFFFFF, which reads as -1 when taken as int32. An empty window gives 0 in
    // both forms.
    if (q == 1.0) return 0;
    // A 0.32 fraction: the bits of an unsigned value, clamped to 32 bits.
    double f = std::min(q * 4294967296.0, 4294967295.0);
    return int32_t(uint32_t(f));
  };
  rc.scaleX = scale(wx, vx);
  rc.scaleY = scale(wy, vy);
}

// Light records: type, then these many dwords.
uint32_t lightRecordDwords(float type) {
  // The count includes the type word. Ambient is the type plus RGB. Directional adds a colour at
  // 1-3, a specular colour at 4-6 and a direction at 7-9. Point has its position at 7-9 and two
  // values at 10-11. Spot has its position at 7-9, a direction at 10-12, its pair at 13-14, and
  // words 15-17.
  if (type == 1.0f) return 4;
  if (type == 2.0f) return 10;
  if (type == 3.0f) return 12;
  if (type == 4.0f) return 18;
  return 0;
}
// The output block sizes are as follows. Directional is type, direction, diffuse, flag, halfway,
// exponent and specular: 1+3+3+1+3+1+3 = 15. Point is 14. Spot is 24, which includes two 2-dword
// gaps. Ambient has no block, since it folds into the base colour.
uint32_t compiledBlockDwords(float type) {
  if (type == 2.0f) return 15;
  if (type == 3.0f) return 14;
  if (type == 4.0f) return 24;
  return 0;
}

// Dwords the compiled output of the list [list, end) takes: base colour, blocks, terminator.
uint32_t compiledDwords(uint32_t list, uint32_t end) {
  uint32_t out = 3;
  // This loop stops under the same rule as compileLights: an unknown type, or a record running
  // past end. The size checked up front therefore matches what is written. The unsigned end - p
  // also ends the loop when fewer than 4 bytes remain.
  for (uint32_t p = list; end - p >= 4;) {
    float type = rdf(p);
    uint32_t len = lightRecordDwords(type);
    if (len == 0 || 4 * len > end - p) break;
    out += compiledBlockDwords(type);
    p += 4 * len;
  }
  return out + 1;
}

// The output has three parts: base colour at out..out+8, then blocks from out+12, then a 0 dword.
// end is compiledLights itself, so the compiled output must start right where the list ends, as
// OpSetLightList lays it out.
void compileLights(RenderContext& rc) {
  uint32_t list = rc.lightList, end = rc.compiledLights, out = rc.compiledLights;
  // The RC may lie anywhere in guest RAM, so both words can hold anything: read the list only where
  // it is guest RAM.
  if (!list || end < list || !guestRange(list, end - list) || !guestRange(out, compiledDwords(list, end) * 4))
    return;
  const auto& mat = rc.material;
  // The base colour starts at material 0-2. Each ambient record then adds colour × material 3-5.
  // For example, 0.1 + 1 × 0.5 gives 0.6.
  float base[3] = {mat[0], mat[1], mat[2]};
  uint32_t o = out + 12;
  auto put = [&](float v) {
    wrf(o, v);
    o += 4;
  };
  auto putInt = [&](int32_t v) {
    wr32(o, uint32_t(v));
    o += 4;
  };
  for (uint32_t p = list; end - p >= 4;) {
    float type = rdf(p);
    uint32_t len = lightRecordDwords(type);
    if (len == 0 || 4 * len > end - p) break;
    auto f = [&](uint32_t i) { return rdf(p + 4 * i); };
    if (type == 1.0f) {
      for (uint32_t c = 0; c < 3; ++c) base[c] += f(1 + c) * mat[3 + c];
      p += 4 * len;
      continue;
    }
    float diffuse[3], specular[3];
    bool anySpecular = false;
    for (uint32_t c = 0; c < 3; ++c) {
      diffuse[c] = f(1 + c) * mat[6 + c];
      specular[c] = f(4 + c) * mat[9 + c];
      anySpecular |= specular[c] != 0.0f;
    }
    // -1 marks a block with a nonzero specular product, and 0 marks one without.
    int32_t flag = anySpecular ? -1 : 0;
    int32_t exponent = truncInt(mat[12]);
    if (type == 2.0f) {
      putInt(2);
      for (uint32_t c = 0; c < 3; ++c) put(-f(7 + c));
      for (float d : diffuse) put(d);
      putInt(flag);
      // The halfway vector is viewerDir minus the light direction, normalised. viewerDir is
      // already negated by OpSetViewer. With viewer (0, 0, -1) and direction +z this gives (0, 0,
      // -2)/2 = (0, 0, -1). A zero-length result writes zeros.
      double h[3], len2 = 0;
      for (uint32_t c = 0; c < 3; ++c) {
        h[c] = double(rc.viewerDir[c] - f(7 + c));
        len2 += h[c] * h[c];
      }
      double hl = std::sqrt(len2);
      for (double c : h) put(hl != 0.0 ? float(c / hl) : 0.0f);
      putInt(exponent);
      for (float s : specular) put(s);
    } else {
      putInt(type == 3.0f ? 3 : 4);
      for (uint32_t c = 0; c < 3; ++c) put(f(7 + c));
      // The pair is written second word first: for a point light, word 11 and then word 10.
      uint32_t ab = type == 3.0f ? 10 : 13;  // a, b follow the position (and the spot's direction)
      put(f(ab + 1));
      put(f(ab));
      for (float d : diffuse) put(d);
      putInt(exponent);
      for (float s : specular) put(s);
      putInt(flag);
      if (type == 4.0f) {
        for (uint32_t c = 0; c < 3; ++c) put(-f(10 + c));
        float c1 = f(16), c2 = f(17);
        put(c2);
        // The two skipped dwords are left unwritten, but compiledBlockDwords still counts them.
        o += 8;
        put(1.0f / (c1 - c2));
        o += 8;
        putInt(truncInt(f(15)));
      }
    }
    p += 4 * len;
  }
  // The terminator follows the last block. The base colour is written last, only after every
  // ambient record has been summed.
  wr32(o, 0);
  for (uint32_t c = 0; c < 3; ++c) wrf(out + 4 * c, base[c]);
}

uint8_t stippleLevel(uint8_t percent) {
  // The percent is the packet count's low byte. The fifteen listed percents have their own levels,
  // and any other percent draws solid (level 0).
  switch (percent) {
    case 50: return 1;
    case 51: return 2;
    case 75: return 6;
    case 76: return 3;
    case 77: return 4;
    case 78: return 5;
    case 87: return 14;
    case 88: return 7;
    case 89: return 8;
    case 90: return 9;
    case 91: return 10;
    case 92: return 11;
    case 93: return 12;
    case 94: return 13;
    case 100: return 15;
    default: return 0;
  }
}

// The one-bit state packets: bit 0 of the count word sets or clears one flag.
Routine flagHandler(uint32_t flag, RoutineFn self) {
  if (!packetFits(8)) return badPacket();
  setFlag(currentRc(), flag, packetCount() & 1);
  return done(8, self);
}

}  // namespace

Routine OpSetMatrix() {
  if (!packetFits(76)) return badPacket();
  // which selects the model (0), view (1) or projection (2) matrix. combine comes from the first
  // byte of the word at offset 8: 0 replaces, 1 gives P × target, 2 gives target × P. Values above
  // 2 are refused before anything is written.
  uint8_t which = uint8_t(packetCount()), combine = host(packetData(8))[0];
  if (which > 2 || combine > 2) return badPacket();
  RenderContext& rc = currentRc();
  Mat p;
  for (uint32_t i = 0; i < 16; ++i) p[i] = rdf(packetData(12 + 4 * i));
  Mat& target = which == 0 ? rc.modelMatrix : which == 1 ? rc.viewMatrix : rc.projMatrix;
  target = combine == 0 ? p : combine == 1 ? multiply(p, target) : multiply(target, p);
  // The normal matrix depends only on the model matrix. modelView is model × view. A projection
  // change therefore leaves both derived matrices as they were.
  if (which == 0) computeNormalMatrix(rc);
  if (which <= 1) rc.modelViewMatrix = multiply(rc.modelMatrix, rc.viewMatrix);
  return done(76, OpSetMatrix);
}

Routine OpSetPixelCode() {
  if (!packetFits(8)) return badPacket();
  RenderContext& rc = currentRc();
  uint8_t b = uint8_t(packetCount());
  rc.pixelCode = b;
  // Code bit i moves to map bit kBitTo[i], and bit 7 is always set. So 0x01 maps to 0x90 and 0x3F
  // to 0xBF. Code bits 6 and 7 are stored in pixelCode but do not reach the map.
  static constexpr int kBitTo[6] = {4, 2, 5, 3, 0, 1};
  uint8_t map = 0x80;
  for (int i = 0; i < 6; ++i)
    if (b >> i & 1) map |= uint8_t(1 << kBitTo[i]);
  rc.pixelCodeMap = map;
  return done(8, OpSetPixelCode);
}

Routine OpSetLightList() {
  uint32_t n = packetCount();
  if (!packetFits(12 + 4 * n)) return badPacket();
  uint32_t mem = rd32(packetData(8)), list = packetData(12);
  // The caller's memory holds the copied list and the compiled lights behind it.
  if (!guestRange(mem, 4 * n + 4 * compiledDwords(list, list + 4 * n))) return badPacket();
  std::memmove(host(mem, 4 * size_t(n)), host(list, 4 * size_t(n)), 4 * size_t(n));
  RenderContext& rc = currentRc();
  rc.lightList = mem;
  // compileLights finds the list's end at compiledLights, so this must stay mem + 4n.
  rc.compiledLights = mem + 4 * n;
  compileLights(rc);
  return done(12 + 4 * n, OpSetLightList);
}

Routine OpSetRasterOp() {
  if (!packetFits(8)) return badPacket();
  // Only the count's low nibble is kept, placed in bits 16-19. So 0xCCCC gives 0xC0000.
  currentRc().rasterOp = uint32_t(packetCount() & 0xF) << 16;
  return done(8, OpSetRasterOp);
}

Routine OpSetWriteMask() {
  if (!packetFits(12)) return badPacket();
  RenderContext& rc = currentRc();
  uint32_t mask = rd32(packetData(8));
  // Count 0 replaces the mask and count 1 ANDs into it. Any other count leaves writeMaskRgb as it
  // was, though the pixel mask is still recomputed from it.
  if (packetCount() == 0) rc.writeMaskRgb = mask;
  if (packetCount() == 1) rc.writeMaskRgb &= mask;
  rc.writeMaskPixel = cvnPackPixel(rc.writeMaskRgb);
  return done(12, OpSetWriteMask);
}

Routine OpSetRenderMode() {
  if (!packetFits(8)) return badPacket();
  RenderContext& rc = currentRc();
  rc.renderMode = uint8_t(packetCount());
  // The count's low byte goes to renderMode and its next byte to renderMode2.
  rc.renderMode2 = uint8_t(packetCount() >> 8);
  return done(8, OpSetRenderMode);
}

Routine OpSetViewer() {
  if (!packetFits(32)) return badPacket();
  RenderContext& rc = currentRc();
  bool local = packetCount() & 1;
  setFlag(rc, kFlagLocalViewer, local);
  for (uint32_t i = 0; i < 3; ++i) {
    rc.viewerPos[i] = rdf(packetData(8 + 4 * i));
    // The direction is stored negated; compileLights then subtracts the light direction from it.
    rc.viewerDir[i] = -rdf(packetData(20 + 4 * i));
  }
  // Only a non-local viewer recompiles the lights, because only then do the halfway vectors depend
  // on viewerDir. A local viewer leaves the compiled output untouched.
  if (!local) compileLights(rc);
  return done(32, OpSetViewer);
}

Routine OpSetZBuffer() {
  if (!packetFits(12)) return badPacket();
  RenderContext& rc = currentRc();
  setFlag(rc, kFlagZBuffer, packetCount() & 1);
  rc.zMode = rd32(packetData(8));
  return done(12, OpSetZBuffer);
}

Routine OpSetWordPair() {
  if (!packetFits(48)) return badPacket();
  uint32_t v = rd32(packetData(8));
  // Only the dword at offset 8 of the 48-byte packet is read. Its low half is stored first.
  currentRc().wordPair = {uint16_t(v), uint16_t(v >> 16)};
  return done(48, OpSetWordPair);
}

Routine OpSetMaterial() {
  if (!packetFits(60)) return badPacket();
  RenderContext& rc = currentRc();
  const uint32_t values = packetData(8);
  // The 13 floats are used by compileLights as base colour (0-2), ambient (3-5), diffuse (6-8),
  // specular (9-11) and exponent (12).
  for (uint32_t i = 0; i < 13; ++i) rc.material[i] = rdf(values + 4 * i);
  rc.stippleLevel = stippleLevel(uint8_t(packetCount()));
  compileLights(rc);
  return done(60, OpSetMaterial);
}

Routine OpSetNoWindowClip() { return flagHandler(kFlagNoWindowClip, OpSetNoWindowClip); }
Routine OpSetEngineBit30() { return flagHandler(kFlagEngineBit30, OpSetEngineBit30); }
Routine OpSetLineStyle() { return flagHandler(kFlagLineStyle, OpSetLineStyle); }
Routine OpSetStateBit11() { return flagHandler(kFlagStateBit11, OpSetStateBit11); }
Routine OpSetNoRetraceWait() { return flagHandler(kFlagNoRetraceWait, OpSetNoRetraceWait); }

Routine OpSetPattern() {
  if (!packetFits(16)) return badPacket();
  RenderContext& rc = currentRc();
  bool on = packetCount() & 1;
  setFlag(rc, kFlagPattern, on);
  const uint8_t* rows = host(packetData(8), 8);
  for (size_t i = 0; i < 4; ++i)
    rc.pattern[i] = on ? uint32_t(rows[2 * i]) * 0x0101u | uint32_t(rows[2 * i + 1]) * 0x01010000u : 0xFFFFFFFFu;
  return done(16, OpSetPattern);
}

Routine OpSetBackColor() {
  if (!packetFits(20)) return badPacket();
  RenderContext& rc = currentRc();
  rc.backRgb = rgbFromFloats(packetData(8));
  rc.backPixel = cvnColorPixel(rc.backRgb);
  return done(20, OpSetBackColor);
}

Routine OpSetBackColorIndex() {
  if (!packetFits(20)) return badPacket();
  // The index byte is repeated into all four bytes, so 0x5A gives 0x5A5A5A5A. backRgb is not
  // changed.
  currentRc().backPixel = uint32_t(host(packetData(8))[0]) * 0x01010101u;
  return done(20, OpSetBackColorIndex);
}

Routine OpSetColor() {
  if (!packetFits(20)) return badPacket();
  RenderContext& rc = currentRc();
  rc.colorRgb = rgbFromFloats(packetData(8));
  rc.colorPixel = cvnColorPixel(rc.colorRgb);
  return done(20, OpSetColor);
}

Routine OpSetColorIndex() {
  if (!packetFits(20)) return badPacket();
  currentRc().colorPixel = uint32_t(host(packetData(8))[0]) * 0x01010101u;
  return done(20, OpSetColorIndex);
}

Routine OpSetWindow() {
  if (!packetFits(16)) return badPacket();
  RenderContext& rc = currentRc();
  uint32_t a = rd32(packetData(8)), b = rd32(packetData(12));
  // The first word supplies the first two fields, high half first. The second word supplies the
  // last two, low half first. All four are sign-extended from 16 bits.
  rc.window = {int16_t(a >> 16), int16_t(a), int16_t(b), int16_t(b >> 16)};
  computeScale(rc);
  return done(16, OpSetWindow);
}

Routine OpSetViewport() {
  if (!packetFits(16)) return badPacket();
  RenderContext& rc = currentRc();
  uint32_t a = rd32(packetData(8)), b = rd32(packetData(12));
  // The halves are zero-extended, so a 16-bit -1 becomes 65535. The 32-bit flag is cleared before
  // computeScale, so the 16.16 path is used.
  rc.viewport = {int32_t(a >> 16), int32_t(a & 0xFFFF), int32_t(b >> 16), int32_t(b & 0xFFFF)};
  rc.flags &= ~kFlagViewport32;
  computeScale(rc);
  return done(16, OpSetViewport);
}

Routine OpSetViewport32() {
  if (!packetFits(24)) return badPacket();
  RenderContext& rc = currentRc();
  // The dwords are read in swapped pairs (12, 8, 20, 16), unlike the halves of the 16-bit form.
  rc.viewport = {rdi32(packetData(12)), rdi32(packetData(8)), rdi32(packetData(20)), rdi32(packetData(16))};
  rc.flags |= kFlagViewport32;
  computeScale(rc);
  return done(24, OpSetViewport32);
}

Routine OpSetTransparency() {
  if (!packetFits(12)) return badPacket();
  RenderContext& rc = currentRc();
  bool on = packetCount() & 1;
  setFlag(rc, kFlagTransparency, on);
  // Switching transparency off sets the word to all ones, and the packet's data word is then
  // ignored.
  rc.transparency = on ? rd32(packetData(8)) : 0xFFFFFFFFu;
  return done(12, OpSetTransparency);
}

Routine SelectBuffersNone() {
  // Only the header is consumed. loadedRc is left as it was, unlike the state handlers that end
  // through done.
  advance(kPacketHeader);
  return {SelectBuffersNone};
}

}  // namespace vrek

// cvnCompileLights recompiles the lights of the engine's current RC from its lightList and
// compiledLights words.
void cvnCompileLights() { vrek::compileLights(vrek::currentRc()); }
