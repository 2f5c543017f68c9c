// Whole frames of lit meshes on the reference board: a torus of quads and a sphere of triangles in the
// flat, Gouraud and data-colour modes, with directional, point and spot lights, infinite and local
// viewers, back faces and stipple, in one clip rectangle (the Gouraud modes straight into the window)
// and two (every mode buffered), by CPU copy and ISA DMA. The reference is written here from the walk,
// lighting and set-up arithmetic and the card's fill rules; it takes only the render context's state
// and the compiled lights from the library.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "platform/core/png.h"
#include "platform/kvx/testing/reference_raster.h"
#include "vrek/testing/frame_check.h"
#include "vrek/testing/kvx_frame.h"
#include "vrek/testing/mesh_reference.h"
#include "vrek/testing/packet_list.h"

namespace vrek {
namespace mesh_render_test {

namespace ref = pc::kvx::testing;

// Builds a torus of quads and a sphere of triangles, encodes each strip as one mesh packet, posts
// the packets through the library, and replays every element in a reference model: vertex walk,
// facing, lighting, screen mapping and triangle raster. The board's shown frame is then compared
// with the model's picture. The steps run in a fixed order: the cleared frame is posted before the
// model copies VRAM, and each object's state is read back from the render context only after its
// packets are posted. The bad-input test snapshots guest RAM, posts broken elements, and checks
// that VRAM and every page outside the command buffers and packet list are unchanged.
constexpr int kW = 640, kH = 400;
using Vec = std::array<float, 3>;
using test::unitOf;
using Mat = std::array<float, 16>;

using Rect = test::RefRect;

// ---- The meshes ----------------------------------------------------------------------------------

struct MeshVertex {
  // Model position, unit normal and a colour with each channel in 0..1, as rainbow() gives it.
  Vec pos, normal, colour;
};
// Bit i of mask set means slot i takes the next vertex of fresh, so fresh holds as many vertices
// as mask has bits.
struct MeshElement {
  uint32_t mask;
  Vec faceNormal, faceColour;
  std::vector<MeshVertex> fresh;  // the new vertices in increasing slot order
};
// Each inner vector becomes one mesh packet, and each packet opens with an element that fills
// every slot.
struct Mesh {
  bool quads;
  std::vector<std::vector<MeshElement>> packets;
};

// The unit normal of the plane through a, b, c, turned to the side of `outward`.
Vec faceNormalOf(const Vec& a, const Vec& b, const Vec& c, const Vec& outward) {
  // The cross product is taken in double and only the unit result is rounded to float.
  const double ux = double(b[0]) - a[0], uy = double(b[1]) - a[1], uz = double(b[2]) - a[2];
  const double vx = double(c[0]) - a[0], vy = double(c[1]) - a[1], vz = double(c[2]) - a[2];
  double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  // The normal is flipped when it points against `outward`, so every face normal points away from
  // the solid.
  if (nx * outward[0] + ny * outward[1] + nz * outward[2] < 0) nx = -nx, ny = -ny, nz = -nz;
  return unitOf(nx, ny, nz);
}
// Channel phases are 2.1 radians apart; each channel lies in 0..1.
Vec rainbow(double t) {
  return {float(0.5 + 0.5 * std::cos(t)), float(0.5 + 0.5 * std::cos(t + 2.1)), float(0.5 + 0.5 * std::cos(t + 4.2))};
}

// A torus of quads, one strip per ring: the first quad sends all four corners, each further quad keeps
// the two it shares and sends two new ones, so the kept pair alternates between slots {1, 2} and {0, 3}.
Mesh torus(int nu, int nv) {
  Mesh m{true, {}};
  auto vertex = [&](int i, int j) {
    // u runs around the main ring and v around the tube; rr is a point's distance from the axis, 1
    // plus or minus 0.4.
    const double u = 2 * std::numbers::pi * i / nu, v = 2 * std::numbers::pi * j / nv;
    const double rr = 1.0 + 0.4 * std::cos(v);
    // The normal is the tube's outward direction at (u, v), independent of the radii.
    return MeshVertex{{float(rr * std::cos(u)), float(rr * std::sin(u)), float(0.4 * std::sin(v))},
                      unitOf(std::cos(v) * std::cos(u), std::cos(v) * std::sin(u), std::sin(v)),
                      rainbow(u + v)};
  };
  // k + 1 reaches nu on the last quad, where u is 2 pi, the start of the ring again to floating
  // precision.
  for (int j = 0; j < nv; ++j) {
    std::vector<MeshElement> row;
    for (int k = 0; k < nu; ++k) {
      // The corners a, b, c, d run around the quad, and the element's triangles are slots (0, 1,
      // 2) and (0, 2, 3).
      const MeshVertex a = vertex(k, j), b = vertex(k + 1, j), c = vertex(k + 1, j + 1), d = vertex(k, j + 1);
      // The normal at corner a serves only to turn the face normal outward.
      const Vec out = vertex(k, j).normal;
      MeshElement e;
      e.faceNormal = faceNormalOf(a.pos, b.pos, c.pos, out);
      e.faceColour = rainbow(3.0 * k / nu + j);
      // After k = 0, slots 0..3 hold a, b, c, d, and b and c are the next quad's a and d.
      if (k == 0) {
        e.mask = 0xF;
        e.fresh = {a, b, c, d};
      } else if (k % 2 == 1) {
        e.mask = 0x9;  // slots 0 and 3 take the far corners
        e.fresh = {b, c};
      } else {
        // For even k the kept a and d are in slots 0 and 3, so the new b and c take slots 1 and 2,
        // restoring the k = 0 layout.
        e.mask = 0x6;
        e.fresh = {b, c};
      }
      row.push_back(e);
    }
    m.packets.push_back(row);
  }
  return m;
}

// A sphere of triangles, one strip per band: each new vertex replaces the oldest of the three slots.
Mesh sphere(int stacks, int slices) {
  Mesh m{false, {}};
  auto vertex = [&](int i, int k) {
    // theta runs over 0.08 pi .. 0.92 pi only, so no band reaches a pole and shrinks to a point.
    const double th = std::numbers::pi * (0.08 + 0.84 * i / stacks), ph = 2 * std::numbers::pi * k / slices;
    const Vec n = unitOf(std::sin(th) * std::cos(ph), std::sin(th) * std::sin(ph), std::cos(th));
    return MeshVertex{{n[0] * 1.3f, n[1] * 1.3f, n[2] * 1.3f}, n, rainbow(3 * th + ph)};
  };
  for (int i = 0; i < stacks; ++i) {
    std::vector<MeshVertex> strip;
    // The strip alternates rows i and i + 1 over slices + 1 columns; the last column at 2 pi
    // closes the band. With 20 slices that is 42 vertices and 40 triangles.
    for (int k = 0; k <= slices; ++k) strip.push_back(vertex(i, k)), strip.push_back(vertex(i + 1, k));
    std::vector<MeshElement> band;
    for (size_t t = 0; t + 2 < strip.size(); ++t) {
      MeshElement e;
      // The sphere is centred at the origin, so the triangle's centroid serves as the outward
      // direction.
      const Vec centre{(strip[t].pos[0] + strip[t + 1].pos[0] + strip[t + 2].pos[0]) / 3,
                       (strip[t].pos[1] + strip[t + 1].pos[1] + strip[t + 2].pos[1]) / 3,
                       (strip[t].pos[2] + strip[t + 1].pos[2] + strip[t + 2].pos[2]) / 3};
      e.faceNormal = faceNormalOf(strip[t].pos, strip[t + 1].pos, strip[t + 2].pos, centre);
      e.faceColour = rainbow(double(t) / 5 + i);
      if (t == 0) {
        e.mask = 0x7;
        e.fresh = {strip[0], strip[1], strip[2]};
      } else {
        // Triangle t adds strip[t + 2] to slot (t + 2) % 3. For t = 1 strip[3] goes to slot 0,
        // replacing strip[0], the oldest of the three.
        e.mask = 1u << ((t + 2) % 3);
        e.fresh = {strip[t + 2]};
      }
      band.push_back(e);
    }
    m.packets.push_back(band);
  }
  return m;
}

// Which blocks the elements carry and use: codes and use bits as OpSetWordPair takes them.
struct Layout {
  uint8_t vertexCode, faceCode, vertexUse, faceUse;
  // Byte 0 is the vertex code, byte 1 the face code, byte 2 the vertex use bits and byte 3 the
  // face use bits.
  uint32_t word() const { return uint32_t(vertexCode) | uint32_t(faceCode) << 8 | uint32_t(vertexUse) << 16 | uint32_t(faceUse) << 24; }
};

// Code bit 0 writes the normal and bit 1 the colour, normal first. Code 3 gives 6 dwords, code 0
// none.
void putBlock(std::vector<uint32_t>& w, uint8_t code, const Vec& normal, const Vec& colour) {
  auto put = [&](const Vec& v) {
    for (float f : v) w.push_back(std::bit_cast<uint32_t>(f));
  };
  if (code & 1) put(normal);
  if (code & 2) put(colour);
}

// Mask word, then the face block, then each new vertex's position and vertex block. A full quad in
// layout {3, 2, ...} takes 1 + 3 + 4 x 9 = 40 dwords.
std::vector<uint32_t> encode(const MeshElement& e, Layout l) {
  std::vector<uint32_t> w{e.mask};
  putBlock(w, l.faceCode, e.faceNormal, e.faceColour);
  for (const MeshVertex& v : e.fresh) {
    for (float f : v.pos) w.push_back(std::bit_cast<uint32_t>(f));
    putBlock(w, l.vertexCode, v.normal, v.colour);
  }
  return w;
}

// ---- The reference -------------------------------------------------------------------------------


float dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// What the render context holds while a mesh draws, read back from the library.
struct State {
  uint8_t mode;
  uint32_t flags;
  // As filled below, clip is the context's modelViewMatrix, which takes model points straight to
  // clip space, and viewport is its projMatrix, which maps divided coordinates to pixels and
  // depth.
  Mat clip, model, normals, viewport;
  // toViewer is the infinite viewer direction, eye the local viewer position, and emissive the
  // material's first three words.
  Vec toViewer, eye, emissive;
  uint32_t lights;
  Layout layout;
  unsigned stipple;
  std::vector<Rect> rects;
};

struct Slot {
  std::array<float, 4> clip{};
  uint8_t outcode = 0;
  Vec model{}, normal{}, lightPos{}, colour{}, data{};
  // negated records that the stored normal was flipped for a back face. lightCurrent marks
  // lightPos as matching the current model position.
  bool negated = false, lightCurrent = false;
  int64_t x = 0, y = 0;
  float z = 0;
};

// Slots persist from element to element, as the library's work slots do; an element with a partial
// mask reuses the kept slots' clip data, normals and colours.
struct Reference {
  std::vector<uint8_t> vram;
  std::array<Slot, 4> slots;

  // One vertex lit by the compiled list: every term in single precision, in the order the lighting
  // formulas give them.
  Vec light(const State& s, Slot& at, const Vec& n, const Vec& data) {
    // The light position is the model position through the model matrix's 3 x 3 part, without
    // translation. It is computed once per vertex and cleared when the slot takes a new one.
    auto lightPos = [&]() -> const Vec& {
      if (!at.lightCurrent) {
        for (size_t j = 0; j < 3; ++j)
          at.lightPos[j] = at.model[0] * s.model[j] + at.model[1] * s.model[4 + j] + at.model[2] * s.model[8 + j];
        at.lightCurrent = true;
      }
      return at.lightPos;
    };
    bool haveViewer = false;
    Vec viewer{};
    // The viewer vector is formed at most once per lit vertex and only when a specular term asks
    // for it.
    auto toViewer = [&]() -> const Vec& {
      if (!haveViewer) {
        if (s.flags & kFlagLocalViewer) {
          const Vec& p = lightPos();
          const Vec d{s.eye[0] - p[0], s.eye[1] - p[1], s.eye[2] - p[2]};
          const float len = std::sqrt(dot(d, d));
          viewer = {d[0] / len, d[1] / len, d[2] / len};
        } else {
          viewer = s.toViewer;
        }
        haveViewer = true;
      }
      return viewer;
    };
    auto fl = [](uint32_t a) { return rdf(a); };
    auto vec = [](uint32_t a) { return Vec{rdf(a), rdf(a + 4), rdf(a + 8)}; };
    auto reflect = [&](float d, const Vec& l) {
      const float d2 = 2.0f * d;
      return Vec{d2 * n[0] - l[0], d2 * n[1] - l[1], d2 * n[2] - l[2]};
    };
    // Repeated squaring over the exponent's bits, so e = 0 gives 1 and x^5 = x * x^4.
    auto power = [](float x, uint32_t e) {
      float r = 1.0f;
      while (e) {
        if (e & 1) r *= x;
        x *= x;
        e >>= 1;
      }
      return r;
    };
    // The list's head holds the base colour, and the records start 12 bytes in. Any type other
    // than 2, 3 or 4 ends the walk.
    Vec acc = vec(s.lights);
    for (size_t c = 0; c < 3; ++c) acc[c] += data[c];
    for (uint32_t r = s.lights + 12;;) {
      const uint32_t type = rd32(r);
      // The directional record is 60 bytes: L at +4, diffuse at +16, specular flag at +28, H at
      // +32, exponent at +44 and specular at +48.
      if (type == 2) {
        const Vec L = vec(r + 4);
        const float d = dot(n, L);
        // A comparison with NaN is false, so a direction that is not a number adds nothing.
        if (d >= 1.0e-9f) {
          const Vec dif = vec(r + 16);
          for (size_t c = 0; c < 3; ++c) acc[c] += d * dif[c];
          if (rd32(r + 28)) {
            // With a local viewer the specular term is R . V from the reflected light direction;
            // otherwise it is N . H against the stored H.
            const float sp = s.flags & kFlagLocalViewer ? dot(reflect(d, L), toViewer()) : dot(n, vec(r + 32));
            if (sp >= 0.0f) {
              const float k = power(sp, rd32(r + 44));
              const Vec spec = vec(r + 48);
              for (size_t c = 0; c < 3; ++c) acc[c] += k * spec[c];
            }
          }
        }
        r += 60;
      } else if (type == 3 || type == 4) {
        const Vec& p = lightPos();
        const Vec lp = vec(r + 4);
        const Vec D{lp[0] - p[0], lp[1] - p[1], lp[2] - p[2]};
        const float dist = std::sqrt(dot(D, D));
        const Vec L{D[0] / dist, D[1] / dist, D[2] / dist};
        const float d = dot(n, L);
        // A point record is 56 bytes and a spot record 96.
        const uint32_t next = r + (type == 3 ? 56 : 96);
        float t = 0;
        // For a spot, t = (L . S - c0) times the stored 1 / (c1 - c0) is formed inside the
        // condition; a negative t drops the light. For a point t stays 0 and is never read.
        if (d >= 1.0e-9f && (type == 3 || (t = (dot(L, vec(r + 56)) - fl(r + 68)) * fl(r + 80)) >= 0.0f)) {
          const Vec dif = vec(r + 24);
          Vec dterm, sterm{};
          for (size_t c = 0; c < 3; ++c) dterm[c] = d * dif[c];
          const bool specular = rd32(r + 52) != 0;
          if (specular) {
            const float sp = dot(reflect(d, L), toViewer());
            // A negative R . V leaves the specular term at zero but keeps the diffuse term.
            const float k = sp >= 0.0f ? power(sp, rd32(r + 36)) : 0.0f;
            const Vec spec = vec(r + 40);
            for (size_t c = 0; c < 3; ++c) sterm[c] = sp >= 0.0f ? k * spec[c] : 0.0f;
          }
          // The attenuation is 1 / (distance * k1 + k0) with k1 at +16 and k0 at +20. A negative
          // or NaN result drops the whole light, diffuse included, and a result above 1 is cut to
          // 1.
          float a = 1.0f / (dist * fl(r + 16) + fl(r + 20));
          if (a >= 0.0f) {
            a = std::min(a, 1.0f);
            // The spot exponent applies only inside 0 <= t < 1; at t >= 1 the light is at full
            // strength.
            if (type == 4 && t < 1.0f) a *= power(t, rd32(r + 92));
            if (specular)
              for (size_t c = 0; c < 3; ++c) acc[c] += a * sterm[c];
            for (size_t c = 0; c < 3; ++c) acc[c] += a * dterm[c];
          }
        }
        r = next;
      } else {
        break;
      }
    }
    Vec out;
    // Matches channel255: NaN, zero and negatives give 0, anything above 1 gives 255, and
    // everything else is scaled by 255.
    for (size_t c = 0; c < 3; ++c) out[c] = !(acc[c] > 0.0f) ? 0.0f : acc[c] > 1.0f ? 255.0f : acc[c] * 255.0f;
    return out;
  }

  // The vector as a row times the upper-left 3 x 3 part of the normal matrix.
  Vec byNormals(const State& s, const Vec& v) {
    const Mat& m = s.normals;
    return {v[0] * m[0] + v[1] * m[4] + v[2] * m[8], v[0] * m[1] + v[1] * m[5] + v[2] * m[9],
            v[0] * m[2] + v[1] * m[6] + v[2] * m[10]};
  }
  // When the context marks the normal matrix as keeping unit length, the transformed normal is
  // used as it stands.
  Vec unitUnlessKept(const State& s, Vec v) {
    if (s.flags & kFlagOrthoNormalMatrix) return v;
    const float l = std::sqrt(dot(v, v));
    return {v[0] / l, v[1] / l, v[2] / l};
  }

  void element(const State& s, bool quads, const MeshElement& e) {
    const size_t n = quads ? 4 : 3;
    const bool mode10 = s.mode == kModePrelit;
    const Layout& l = s.layout;
    // In the flat and Gouraud modes the face normal is always read, for facing at least. In mode
    // 10 it is read only when the layout both carries and uses it.
    const bool faceNormal = mode10 ? (l.faceCode & l.faceUse & 1) : true;
    const bool faceColour = mode10 && (l.faceCode & l.faceUse & 2);
    // The flat mode never reads vertex normals and the Gouraud mode always does.
    const bool vertexNormal = mode10 ? (l.vertexCode & l.vertexUse & 1) : s.mode == kModeGouraud;
    const bool vertexColour = mode10 && (l.vertexCode & l.vertexUse & 2);
    std::array<const MeshVertex*, 4> fresh{};
    size_t next = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!(e.mask >> i & 1)) continue;
      const MeshVertex& v = e.fresh[next++];
      fresh[i] = &v;
      Slot& sl = slots[i];
      sl.model = v.pos;
      // The row vector with an implicit w of 1 picks up the translation row, elements 12 to 15.
      for (size_t j = 0; j < 4; ++j)
        sl.clip[j] = v.pos[0] * s.clip[j] + v.pos[1] * s.clip[4 + j] + v.pos[2] * s.clip[8 + j] + s.clip[12 + j];
      const float w = sl.clip[3];
      sl.outcode = w <= 0 ? 0xFF
                          : uint8_t((std::fabs(sl.clip[2]) > w) | (std::fabs(sl.clip[1]) > w) << 1 |
                                    (std::fabs(sl.clip[0]) > w) << 2);
      // A new vertex drops any flip and light position left by the slot's previous vertex.
      sl.negated = sl.lightCurrent = false;
    }
    uint8_t any = 0;
    for (size_t i = 0; i < n; ++i) any |= slots[i].outcode;
    // The reference never clips, so any outcode here means the frame layout is wrong, not the
    // library.
    ASSERT_EQ(any, 0) << "every element of these frames lies inside the view volume";

    // Facing.
    bool back = false;
    // Facing is skipped in the Gouraud mode when the context sets the no-facing-test flag;
    // elsewhere a negative dot with the viewer direction makes the element a back face.
    if (faceNormal && !(s.mode == kModeGouraud && (s.flags & kFlagNoFacingTest))) {
      Vec fn = byNormals(s, e.faceNormal);
      if (s.flags & kFlagOrthoNormalMatrix) {
        const float len = std::sqrt(dot(fn, fn));
        fn = {fn[0] / len, fn[1] / len, fn[2] / len};
      }
      back = dot(fn, s.toViewer) < 0;
    }
    // first is the lowest slot with a new vertex. For a mask-0 element first equals n, and the
    // flat colour is left as it was.
    size_t first = 0;
    while (first < n && !fresh[first]) ++first;
    // One colour for every slot, lit at the first new vertex's light position with the face
    // normal, negated on a back face.
    auto flat = [&](size_t normalSlot, const Vec& data) {
      if (first == n) return;
      Vec fn = unitUnlessKept(s, byNormals(s, e.faceNormal));
      if (back) fn = {-fn[0], -fn[1], -fn[2]};
      slots[normalSlot].normal = fn;
      const Vec c = light(s, slots[first], fn, data);
      for (size_t i = 0; i < n; ++i) slots[i].colour = c;
    };
    // New vertices take their own transformed normals. A kept vertex is relit only when the
    // element's facing differs from the one its normal was stored for, and then by negating that
    // normal.
    auto perVertex = [&] {
      for (size_t i = 0; i < n; ++i) {
        Slot& sl = slots[i];
        if (fresh[i]) {
          Vec vn = unitUnlessKept(s, byNormals(s, fresh[i]->normal));
          if (back) vn = {-vn[0], -vn[1], -vn[2]};
          sl.negated = back;
          sl.normal = vn;
        } else if (sl.negated != back) {
          sl.normal = {-sl.normal[0], -sl.normal[1], -sl.normal[2]};
          sl.negated = back;
        } else {
          continue;
        }
        sl.colour = light(s, sl, sl.normal, mode10 ? sl.data : Vec{});
      }
    };
    if (s.mode == kModeFlat) {
      flat(first, {});
    } else if (s.mode == kModeGouraud) {
      perVertex();
    } else {
      // In mode 10 a vertex's colour is the sum of the face colour and its own, each present only
      // when carried and used.
      const bool normals = faceNormal || vertexNormal, colours = faceColour || vertexColour;
      for (size_t i = 0; i < n; ++i) {
        if (!fresh[i]) continue;
        Vec sum = faceColour ? e.faceColour : Vec{};
        if (vertexColour)
          for (size_t c = 0; c < 3; ++c) sum[c] += fresh[i]->colour[c];
        if (normals) {
          // With normals, the colour sum feeds lighting as data, cut to 1 only when the vertex
          // colour is part of it. Without normals, the sum times 255 is the colour itself, or the
          // emissive colour when no colours are used.
          for (size_t c = 0; c < 3; ++c) slots[i].data[c] = !colours ? 0.0f : vertexColour ? std::min(sum[c], 1.0f) : sum[c];
        } else {
          for (size_t c = 0; c < 3; ++c) {
            float v = colours ? sum[c] * 255.0f : s.emissive[c] * 255.0f;
            slots[i].colour[c] = vertexColour ? std::min(v, 255.0f) : v;
          }
        }
      }
      // Per-vertex normals win over the face normal, which lights flat with slot 0's data.
      if (vertexNormal) perVertex();
      else if (faceNormal) flat(0, slots[0].data);
    }

    // Screen mapping of the new vertices.
    for (size_t i = 0; i < n; ++i) {
      if (!fresh[i]) continue;
      Slot& sl = slots[i];
      float x = sl.clip[0], y = sl.clip[1], z = sl.clip[2];
      // The divide is skipped when w is exactly 1, as mapToScreen does.
      if (sl.clip[3] != 1.0f) x /= sl.clip[3], y /= sl.clip[3], z /= sl.clip[3];
      // nearbyint in the default rounding mode rounds to nearest with ties to even; depth stays
      // unrounded.
      sl.x = int64_t(std::nearbyint(x * s.viewport[0] + s.viewport[12]));
      sl.y = int64_t(std::nearbyint(y * s.viewport[5] + s.viewport[13]));
      sl.z = z * s.viewport[10] + s.viewport[14];
    }
    // The direct set-up is used only for the Gouraud mode in a single clip rectangle; refTriangle
    // takes it as a flag.
    const bool direct = s.mode == kModeGouraud && s.rects.size() == 1;
    std::vector<std::array<size_t, 3>> tris = {{0, 1, 2}};
    if (quads) tris.push_back({0, 2, 3});
    // Rectangles are replayed last first, so a pixel in two overlapping rectangles ends as the
    // library's passes leave it.
    for (auto rect = s.rects.rbegin(); rect != s.rects.rend(); ++rect)
      for (const auto& t : tris) triangle(s, *rect, slots[t[0]], slots[t[1]], slots[t[2]], direct);
  }

  // One screen triangle, as the buffered set-up or the direct way sends it.
  void triangle(const State& s, const Rect& rect, const Slot& p, const Slot& q, const Slot& r, bool direct) {
    // Depth testing is on with the reference depth base, and the context's stipple level goes to
    // the raster.
    ref::RefPaint paint;
    paint.depth = true;
    paint.zbase = test::kRefDepthBase;
    paint.stipple = s.stipple;
    test::refTriangle(vram, rect, paint, p, q, r, direct, s.mode == kModeFlat);
  }

  uint32_t shown(int x, int y) const { return test::refShown(vram, x, y); }
};

// ---- Frames --------------------------------------------------------------------------------------

Mat rotation(double ax, double ay, Vec at) {
  // Each row is a transformed basis vector for row-vector points: rotation about x, then about y,
  // then translation by `at`.
  const double cx = std::cos(ax), sx = std::sin(ax), cy = std::cos(ay), sy = std::sin(ay);
  // Row vectors: rotate about x, then about y, then move to `at`.
  return {float(cy), 0, float(-sy), 0,                                          //
          float(sx * sy), float(cx), float(sx * cy), 0,                         //
          float(cx * sy), float(-sx), float(cx * cy), 0,                        //
          at[0], at[1], at[2], 1};
}

constexpr Mat kPerspective = test::kFramePerspective, kViewport = test::kFrameViewport;

struct Light {
  std::vector<float> words;
};
// The words as packets.lights takes them, type first; the library compiles them into the records
// light() walks.
Light ambient(Vec c) { return {{1, c[0], c[1], c[2]}}; }
Light directionalLight(Vec colour, Vec specular, Vec direction) {
  return {{2, colour[0], colour[1], colour[2], specular[0], specular[1], specular[2], direction[0], direction[1], direction[2]}};
}
Light pointLight(Vec colour, Vec specular, Vec at, float k0, float k1) {
  return {{3, colour[0], colour[1], colour[2], specular[0], specular[1], specular[2], at[0], at[1], at[2], k0, k1}};
}
Light spotLight(Vec colour, Vec at, Vec direction, float exponent, float inner, float outer) {
  // The spot's specular colour and the two words after its direction are fixed here for every
  // spot.
  return {{4, colour[0], colour[1], colour[2], 0.3f, 0.3f, 0.3f, at[0], at[1], at[2], direction[0], direction[1],
           direction[2], 1.0f, 0.02f, exponent, inner, outer}};
}

struct Object {
  const char* name;
  bool quads;
  uint8_t mode;
  Layout layout;
  Vec at;
  bool localViewer;
  // Written into the material packet after it is built.
  uint8_t transparency;  // percent
  std::vector<Light> lights;
  std::array<float, 13> material;
};

struct FrameCase {
  const char* name;
  bool dma, byteAddressing, twoRects;
};

class MeshFrame : public ::testing::TestWithParam<FrameCase> {
 protected:
  // One machine, board and packet list per case; dma selects the transfer and byteAddressing how
  // DMA is addressed.
  const FrameCase fc = GetParam();
  pc::Machine m{test::refFrameConfig(fc.dma)};
  pc::Machine::Scope scope{m};
  test::RefFrameBoard board{m, test::refFrameTransfer(fc.dma, fc.byteAddressing)};
  uint32_t rc = cvnAllocRC();
  test::PacketList packets{rc, 16384};
  // The packet list's write position; each cvnMake call's result is added to it.
  uint32_t& p = packets.p;
  const uint32_t list = packets.start();
  uint32_t lightMemory = cvnAllocBuffer(512).off;

  int post() { return packets.post(); }
  void matrix(uint16_t which, const Mat& v) { packets.matrix(which, v); }
  // Every light's words are concatenated into lightMemory as one list.
  void lights(const std::vector<Light>& ls) {
    std::vector<float> all;
    for (const Light& l : ls) all.insert(all.end(), l.words.begin(), l.words.end());
    packets.lights(lightMemory, all);
  }
  void setClipRects(const std::vector<Rect>& rects) { test::setClipRects(rc, rects, kW, kH); }
};

TEST_P(MeshFrame, LitTorusAndSphereInEveryFilledMode_ShowTheReferencePictureAndDepths) {
  ASSERT_EQ(engine().transferMethod, fc.dma ? kTransferDma : kTransferCpu);
  // The cleared frame is posted before the model copies VRAM, so card and model start from the
  // same buffers.
  packets.clearFrame(0.05f, 0.05f, 0.15f);
  ASSERT_EQ(post(), 1);

  Reference model;
  model.vram.assign(board.card->vram().begin(), board.card->vram().end());
  // The two rectangles overlap in rows 180 to 219 up to column 500, and the single one leaves a
  // 4-pixel border.
  const std::vector<Rect> rects = fc.twoRects ? std::vector<Rect>{{0, 0, 639, 219}, {0, 180, 500, 399}}
                                              : std::vector<Rect>{{4, 4, 635, 395}};
  setClipRects(rects);

  // The first three words are what the reference reads as the emissive colour.
  const std::array<float, 13> shiny = {0.02f, 0.02f, 0.02f, 0.3f, 0.3f, 0.3f, 0.8f, 0.7f, 0.6f, 0.9f, 0.9f, 0.9f, 12};
  const std::array<float, 13> matte = {0.05f, 0.0f, 0.05f, 0.2f, 0.2f, 0.2f, 0.4f, 0.9f, 0.5f, 0, 0, 0, 0};
  const std::array<float, 13> glossy = {0.0f, 0.05f, 0.0f, 0.1f, 0.1f, 0.1f, 0.7f, 0.7f, 0.9f, 1, 0.8f, 0.6f, 3};
  const Light sun = directionalLight({0.9f, 0.9f, 0.8f}, {1, 1, 1}, {-0.5f, -0.6f, -0.62f});
  const Light lamp = pointLight({0.6f, 0.4f, 1.0f}, {0.5f, 0.5f, 0.5f}, {0.5f, 2, 2}, 0.6f, 0.15f);
  const Light beam = spotLight({1.0f, 0.8f, 0.4f}, {0, 1, 3}, {0, -0.3f, -0.95f}, 4, 0.95f, 0.7f);
  const Object objects[] = {
      {"flat torus", true, kModeFlat, {0, 1, 0, 0}, {-4, 1.8f, -8}, false, 0, {ambient({0.2f, 0.2f, 0.2f}), sun, lamp}, shiny},
      {"flat sphere, stippled", false, kModeFlat, {1, 1, 0, 0}, {0, 1.8f, -8}, true, 50, {beam, lamp}, matte},
      {"Gouraud torus", true, kModeGouraud, {1, 1, 0, 0}, {4, 1.8f, -8}, false, 0, {sun, lamp}, shiny},
      {"Gouraud sphere, local viewer", false, kModeGouraud, {1, 1, 0, 0}, {-4, -1.8f, -8}, true, 0, {beam, sun}, glossy},
      {"data torus, vertex normals and colours", true, kModePrelit, {3, 2, 3, 0}, {0, -1.8f, -8}, false, 0, {sun, beam}, shiny},
      {"data sphere, flat by the face", false, kModePrelit, {2, 3, 0, 3}, {4, -1.8f, -8}, true, 0, {lamp, sun}, matte},
  };
  // 14 packets of 28 quads and 12 packets of 40 triangles.
  const Mesh ring = torus(28, 14), ball = sphere(12, 20);

  matrix(1, kPerspective);
  matrix(2, kViewport);
  // The depth buffer is enabled once, before any object is drawn.
  p += cvnMakeSetZBuffer(p, rc, 1, 0);
  ASSERT_EQ(post(), 1);
  for (size_t o = 0; o < std::size(objects); ++o) {
    const Object& ob = objects[o];
    SCOPED_TRACE(ob.name);
    matrix(0, rotation(0.5 + 0.7 * double(o), 0.3 + 0.9 * double(o), ob.at));
    const float viewer[6] = {0, 0, 0, 0, 0, -1};
    p += cvnMakeSetViewer(p, rc, ob.localViewer ? 1 : 0, viewer);
    p += cvnMakeSetMaterial(p, rc, ob.material.data());
    // The material packet just written is 60 bytes, and the halfword 2 bytes into it takes the
    // transparency percent.
    wr16(p - 60 + 2, ob.transparency);
    lights(ob.lights);
    p += cvnMakeSetWordPair(p, rc, ob.layout.word());
    p += cvnMakeSetRenderMode(p, rc, ob.mode);
    const Mesh& mesh = ob.quads ? ring : ball;
    for (const auto& packet : mesh.packets) {
      std::vector<uint32_t> data;
      for (const MeshElement& e : packet) {
        const auto w = encode(e, ob.layout);
        data.insert(data.end(), w.begin(), w.end());
      }
      p = test::writePacket(p, ob.quads ? kOpQuadMesh : kOpTriangleMesh, rc, data);
    }
    // The encoded packets must fit the list's 16384 dwords.
    ASSERT_LT(p, list + 16384 * 4);
    ASSERT_EQ(post(), 1);

    // The state is read after the post, so it holds what this object's packets set, compiled
    // lights included.
    const RenderContext& c = *pc::ptr<RenderContext>(rc);
    State s{ob.mode, c.flags, c.modelViewMatrix, c.modelMatrix, c.normalMatrix, c.projMatrix, c.viewerDir, c.viewerPos,
            {c.material[0], c.material[1], c.material[2]}, c.compiledLights, ob.layout, c.stippleLevel, rects};
    ASSERT_EQ(bool(s.flags & kFlagManyClipRects), fc.twoRects);
    ASSERT_EQ(bool(s.flags & kFlagLocalViewer), ob.localViewer);
    for (const auto& packet : mesh.packets)
      for (const MeshElement& e : packet) ASSERT_NO_FATAL_FAILURE(model.element(s, ob.quads, e));
  }

  // A full-screen rectangle, then the buffer swap shows the drawn buffer.
  setClipRects({{0, 0, kW - 1, kH - 1}});
  p += cvnMakeSelectBuffers(p, rc, 2, 1);
  ASSERT_EQ(post(), 1);
  // The model drew into the buffer at origin B at 2 bytes per pixel and copies it to the front to
  // match the swap.
  std::copy_n(model.vram.begin() + 2 * test::kRefOriginB, 2 * kW * kH, model.vram.begin());
  test::expectBoardShowsModel(m, board, model, kW, kH, std::string("mesh_frame_") + fc.name + ".png");
}

INSTANTIATE_TEST_SUITE_P(Transfers, MeshFrame,
                         ::testing::Values(FrameCase{"cpu_one_rect", false, false, false},
                                           FrameCase{"cpu_two_rects", false, false, true},
                                           FrameCase{"dma_words_one_rect", true, false, false},
                                           FrameCase{"dma_bytes_two_rects", true, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });


// Bad input on the reference board: positions that are not numbers or overflow to infinity draw
// nothing, and neither do elements that run past their packet; zero normals and lights that are not
// numbers give a defined colour; nothing but the command buffers changes in guest memory.
TEST(MeshBadInput, BrokenElementsNormalsAndLights_DrawDefinedPicturesAndTouchOnlyTheCommandBuffers) {
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope{m};
  test::RefFrameBoard board{m};
  const uint32_t rc = cvnAllocRC(), lightMemory = cvnAllocBuffer(256).off;
  test::PacketList packets{rc, 2048};
  uint32_t& p = packets.p;
  const uint32_t list = packets.start();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The header is written by hand, so `count` may be smaller than the data to cut an element.
  auto mesh = [&](uint16_t opcode, const std::vector<float>& data, uint16_t count) {
    wr16(p, opcode);
    wr16(p + 2, count);
    wr32(p + 4, rc);
    std::memcpy(host(p + 8), data.data(), 4 * data.size());
    // p advances by `count` dwords only, so the next packet overwrites any data past the count.
    p += 8 + 4 * uint32_t(count);
  };
  auto post = [&] { return packets.post(); };
  // Masks are bit patterns smuggled through the float vector.
  const float mask7 = std::bit_cast<float>(7u), mask0 = 0.0f;

  // A stretched model (the normal matrix does not keep unit length) 8 units ahead; lights of which
  // each has a part that is not a number; the base colour 0.2 + 0.5 x 0.6 = 0.5.
  packets.clearFrame(0, 0, 0);
  // Stretched 1.5 times in y, so the normal matrix no longer keeps unit length, and moved 8 units
  // along -z.
  packets.matrix(0, {1, 0, 0, 0, 0, 1.5f, 0, 0, 0, 0, 1, 0, 0, 0, -8, 1});
  packets.matrix(1, kPerspective);
  packets.matrix(2, kViewport);
  const std::array<float, 13> material = {0.2f, 0.2f, 0.2f, 0.6f, 0.6f, 0.6f, 1, 1, 1, 1, 1, 1, 2};
  p += cvnMakeSetMaterial(p, rc, material.data());
  const std::vector<float> lights = {1, 0.5f, 0.5f, 0.5f,                       // ambient
                                     2, nan, 1, 1, 1, 1, 1, 0, 0, -1,           // directional, colour
                                     2, 1, 1, 1, 1, 1, 1, nan, 0, -1,           // directional, direction
                                     3, 1, 1, 1, 1, 1, 1, nan, nan, nan, 1, 0};  // point, position
  packets.lights(lightMemory, lights);
  p += cvnMakeSetWordPair(p, rc, 0x01010101);
  p += cvnMakeSetRenderMode(p, rc, kModeGouraud);
  ASSERT_EQ(post(), 1);
  // The stretch must leave the flag clear, so the library normalises every normal.
  ASSERT_FALSE(pc::ptr<RenderContext>(rc)->flags & kFlagOrthoNormalMatrix);

  // Guest RAM as it is, but for the command buffers and the packet list.
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> pages;
  const auto& cb = engine().commandBuffers;
  // The page walk spares the two command buffers and every page the packet list touches.
  const uint64_t page = pc::GuestMemory::kPage, listEnd = list + 2048 * 4 + 8;
  for (uint64_t a = 0; a < (64u << 20); a += page)
    if (m.mem().is_ram(uint32_t(a), pc::GuestMemory::kPage) && a != cb[0].linear && a != cb[1].linear &&
        !(a + page > list && a < listEnd))
      pages.push_back({uint32_t(a), std::vector<uint8_t>(host(uint32_t(a)), host(uint32_t(a)) + pc::GuestMemory::kPage)});
  const std::vector<uint8_t> before(board.card->vram().begin(), board.card->vram().end());

  // Nothing of these reaches the screen: a position that is not a number, then a mask-0 element that
  // draws the same slots again; positions whose clip coordinates overflow; an element cut by the end of
  // its packet; layout codes the data mode reads with the largest blocks, past a short packet.
  const std::vector<float> fine = {0, 0, 1, -1, -1, 0, 0, 0, 1, 1, -1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1};
  std::vector<float> notNumber = {mask7, 0, 0, 1};
  notNumber.insert(notNumber.end(), fine.begin() + 3, fine.end());
  // Index 4 is the first vertex's x.
  notNumber[4] = nan;
  notNumber.insert(notNumber.end(), {mask0, 0, 0, 1});
  mesh(kOpTriangleMesh, notNumber, uint16_t(notNumber.size()));
  // Coordinates near the float maximum overflow to infinity once transformed.
  std::vector<float> overflow = {mask7, 0, 0, 1, 3e38f, 3e38f, 3e38f, 0, 0, 1, 1, -1, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1};
  mesh(kOpTriangleMesh, overflow, uint16_t(overflow.size()));
  std::vector<float> cut = {mask7, 0, 0, 1};
  cut.insert(cut.end(), fine.begin() + 3, fine.end());
  // The count ends one dword short, so the last vertex's final word lies outside the packet.
  mesh(kOpTriangleMesh, cut, uint16_t(cut.size() - 1));
  p += cvnMakeSetWordPair(p, rc, 0xFFFFFFFF);
  p += cvnMakeSetRenderMode(p, rc, kModePrelit);
  // With every block carried and used, a quad in mode 10 needs far more than the 7 dwords sent.
  mesh(kOpQuadMesh, {std::bit_cast<float>(0xFu), 0, 0, 1, 1, 1, 1}, 7);
  ASSERT_EQ(post(), 1);
  // None of these elements may change any VRAM byte.
  EXPECT_TRUE(std::equal(before.begin(), before.end(), board.card->vram().begin()));

  // Zero normals with those lights: every light adds nothing and the base colour is drawn.
  p += cvnMakeSetWordPair(p, rc, 0x01010101);
  p += cvnMakeSetRenderMode(p, rc, kModeGouraud);
  // The face normal and every vertex normal are zero.
  std::vector<float> zero = {mask7, 0, 0, 0, -1, -1, 0, 0, 0, 0, 1, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  mesh(kOpTriangleMesh, zero, uint16_t(zero.size()));
  // A mode-9 element sent with larger blocks than the mode reads is read misaligned, inside its packet.
  p += cvnMakeSetWordPair(p, rc, 0x03030303);
  // 60 dwords of 0.25 with the mask first: enough data that reading the wider blocks stays inside
  // the packet.
  std::vector<float> wide(60, 0.25f);
  wide[0] = mask7;
  mesh(kOpTriangleMesh, wide, uint16_t(wide.size()));
  ASSERT_EQ(post(), 1);
  // The triangle (-1, -1) (1, -1) (0, 1) at depth 8, 1.5 high: its middle in the base colour 0.5.
  const uint32_t grey = ref::ref_rgb_pixel(0x7F7F7F, 1, false, false);
  const auto v = board.card->vram();
  // Column 320, row 200 of the buffer at origin B, which is not swapped to the front here; 2 bytes
  // per pixel.
  const size_t at = 2 * (size_t(test::kRefOriginB) + size_t(200) * kW + 320);
  EXPECT_EQ(uint32_t(v[at] | v[at + 1] << 8), grey);

  // Only the mode byte and the layout the packets set have changed.
  RenderContext& c = *pc::ptr<RenderContext>(rc);
  // Restores the two fields the packets set, so the byte comparison sees no change in the render
  // context's page.
  c.renderMode = kModeGouraud;
  c.wordPair = {0x0101, 0x0101};
  for (const auto& [a, bytes] : pages)
    for (uint32_t i = 0; i < bytes.size(); ++i)
      if (bytes[i] != *host(a + i)) ADD_FAILURE() << "guest byte 0x" << std::hex << a + i << " (RC at 0x" << rc << ")";
  // The card must have seen no access it did not expect.
  EXPECT_EQ(board.card->diag().unexpected(), 0u);
}

}  // namespace mesh_render_test
}  // namespace vrek
