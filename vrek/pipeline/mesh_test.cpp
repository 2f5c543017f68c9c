// Tests of the filled mesh modules: lighting values worked by hand, the register streams of the direct
// and buffered ways, and the element walk's classification, facing, colour sources and slot reuse.
#include "vrek/pipeline/mesh.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "vrek/pipeline/pipeline.h"
#include "vrek/testing/frame_check.h"
#include "vrek/testing/mesh_reference.h"
#include "vrek/testing/packet_list.h"
#include "vrek/testing/recording_engine.h"

namespace vrek {
namespace mesh_test {

using test::Access;
using Words = std::vector<uint32_t>;
using pipe::Vec3;

constexpr uint32_t u(int64_t v) { return uint32_t(v); }
uint32_t f(float v) { return std::bit_cast<uint32_t>(v); }
constexpr uint8_t kMode = test::kRunWindowMode;
using test::cpuCopy;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();


// Compiled light records, as the library compiles them.
Words directional(Vec3 toLight, Vec3 diffuse, Vec3 halfway = {}, uint32_t exponent = 0, Vec3 specular = {}) {
  const bool on = specular != Vec3{};
  return {2,           f(toLight[0]), f(toLight[1]), f(toLight[2]), f(diffuse[0]), f(diffuse[1]), f(diffuse[2]),
          on ? ~0u : 0, f(halfway[0]), f(halfway[1]), f(halfway[2]), exponent,     f(specular[0]), f(specular[1]),
          f(specular[2])};
}
Words point(Vec3 at, float k1, float k0, Vec3 diffuse, uint32_t exponent = 0, Vec3 specular = {}) {
  const bool on = specular != Vec3{};
  return {3,           f(at[0]),    f(at[1]),      f(at[2]),      f(k1),         f(k0), f(diffuse[0]),
          f(diffuse[1]), f(diffuse[2]), exponent, f(specular[0]), f(specular[1]), f(specular[2]), on ? ~0u : 0};
}
Words spot(Vec3 at, Vec3 axis, float c0, float width, uint32_t exponent, Vec3 diffuse) {
  Words w = point(at, 0, 1, diffuse);
  w[0] = 4;
  for (float v : {axis[0], axis[1], axis[2], c0, 0.0f, 0.0f, width, 0.0f, 0.0f}) w.push_back(f(v));
  w.push_back(exponent);
  return w;
}

struct Mesh : test::RecordingEngine {
  uint32_t rc = cvnAllocRC();
  uint32_t list = buffer(1024);
  uint32_t lightMemory = buffer(256);
  std::array<MeshWorkSlot, 4>& slots = lib().pipeline.slots;

  Mesh() {
    identityView(rc);
    RenderContext& c = ctx(rc);
    c.flags |= kFlagOrthoNormalMatrix;
    c.viewerDir = {0, 0, 1};
    c.viewerPos = {0, 0, 4};
    lights({0, 0, 0}, {});
    slots = {};
  }

  // The compiled light list: the base colour, the records, the end record.
  void lights(Vec3 base, const std::vector<Words>& records) {
    uint32_t p = lightMemory;
    for (float v : base) wrf(p, v), p += 4;
    for (const Words& r : records)
      for (uint32_t w : r) wr32(p, w), p += 4;
    wr32(p, 0);
    ctx(rc).compiledLights = lightMemory;
  }
  void layout(uint8_t vertexCode, uint8_t faceCode, uint8_t vertexUse, uint8_t faceUse) {
    ctx(rc).wordPair = {uint16_t(vertexCode | faceCode << 8), uint16_t(vertexUse | faceUse << 8)};
  }
  // A mesh packet of the given elements at p; returns the position behind it.
  uint32_t packet(uint32_t p, uint16_t opcode, const std::vector<Words>& elements) {
    Words data;
    for (const Words& e : elements) data.insert(data.end(), e.begin(), e.end());
    return test::writePacket(p, opcode, rc, data);
  }
  // Runs a module on the list as its packet handler would after setting up the engine for the RC.
  void run(void (*routine)(), uint32_t end) {
    beginRun(list, end, rc);
    card.cells[reg::kWindowMode] = kMode;
    card.log.clear();
    routine();
  }
  void twoRects() {
    test::setClipRects(rc, std::vector<test::RefRect>{{0, 0, 99, 49}, {0, 50, 199, 99}}, 200, 100);
    ASSERT_TRUE(ctx(rc).flags & kFlagManyClipRects);
    engine().loadedRc = kNone;
  }
  size_t starts() const {  // trapezoids started by the direct way
    size_t n = 0;
    for (const Access& a : card.log) n += a.kind == 'w' && a.where == 0x1D5C;
    return n;
  }
};

// An element: mask, face block, then the vertices with their blocks.
Words element(uint32_t mask, const std::vector<float>& face, const std::vector<std::vector<float>>& vertices) {
  Words w{mask};
  for (float v : face) w.push_back(f(v));
  for (const auto& vertex : vertices)
    for (float v : vertex) w.push_back(f(v));
  return w;
}


// ---- Lighting ------------------------------------------------------------------------------------

TEST_F(Mesh, LightingOneVertex_MatchesTheTermsWorkedByHand) {
  // The vertex sits at the origin with normal +z; the eye is at (0, 0, 4).
  const Vec3 n{0, 0, 1};
  const Vec3 grey{1, 1, 1};
  struct Case {
    const char* name;
    Vec3 base;
    std::vector<Words> records;
    bool local;
    Vec3 want;
  } cases[] = {
      {"edge-on light adds neither diffuse nor specular", {0.1f, 0.1f, 0.1f},
       {directional({1, 0, 0}, grey, {0, 0, 1}, 0, grey)}, false, {25.5f, 25.5f, 25.5f}},
      {"diffuse by N.L", {}, {directional({0, 0, 0.5f}, {1, 0.5f, 0})}, false, {127.5f, 63.75f, 0}},
      {"exponent 0 gives the full specular colour", {}, {directional({0, 0, 0.5f}, {}, {0, 0, 0.25f}, 0, {0.25f, 0, 0})},
       false, {63.75f, 0, 0}},
      {"exponent 3 gives s s s", {}, {directional({0, 0, 1}, {}, {0, 0, 0.5f}, 3, grey)}, false,
       {31.875f, 31.875f, 31.875f}},
      {"negative N.H skips the specular part", {}, {directional({0, 0, 1}, {}, {0, 0, -0.5f}, 1, grey)}, false, {}},
      {"local viewer reflects L about N", {}, {directional({0, 0.6f, 0.8f}, {}, {0, 0, -1}, 1, grey)}, true,
       {0.8f * 255.0f, 0.8f * 255.0f, 0.8f * 255.0f}},
      {"point light at the vertex adds nothing", {0, 0.5f, 0}, {point({0, 0, 0}, 0, 0, grey, 0, grey)}, false,
       {0, 127.5f, 0}},
      {"k0 = k1 = 0 attenuates by 1", {}, {point({0, 0, 2}, 0, 0, {0.5f, 0.5f, 0.5f})}, false, {127.5f, 127.5f, 127.5f}},
      {"attenuation 1 / (d k1 + k0)", {}, {point({0, 0, 2}, 1, 2, grey)}, false, {63.75f, 63.75f, 63.75f}},
      {"point specular from the reflection, attenuated", {}, {point({0, 0, 2}, 0, 2, {}, 2, grey)}, false,
       {127.5f, 127.5f, 127.5f}},
      {"spot inside its cone scales by t^es", {}, {spot({0, 0, 2}, {0, 0, 1}, 0.5f, 1, 2, grey)}, false,
       {63.75f, 63.75f, 63.75f}},
      {"spot outside its cone adds nothing", {}, {spot({0, 0, 2}, {0, 0, -1}, 0.5f, 1, 2, grey)}, false, {}},
      {"spot t of 1 or more keeps the attenuation", {}, {spot({0, 0, 2}, {0, 0, 1}, 0, 1, 2, grey)}, false,
       {255, 255, 255}},
      {"clamps to 0 .. 255", {-1, 0.25f, 0}, {directional({0, 0, 1}, {0, 1, 2})}, false, {0, 255, 255}},
      {"a light of no number gives 0, a direction of no number nothing", {0.5f, 0.5f, 0.5f},
       {directional({0, 0, 1}, {kNaN, 0, 0}), directional({kNaN, 0, 1}, grey)}, false, {0, 127.5f, 127.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lights(c.base, c.records);
    ctx(rc).flags = c.local ? ctx(rc).flags | kFlagLocalViewer : ctx(rc).flags & ~kFlagLocalViewer;
    MeshWorkSlot slot;
    slot.modelPosition = {0, 0, 0};
    const pipe::MeshLights lit(ctx(rc));
    const Vec3 got = lit.light(slot, n, {});
    EXPECT_EQ(got, c.want);
  }
}

TEST(MeshPowers, RepeatedSquaringOverTheExponentsBits) {
  EXPECT_EQ(pipe::integerPower(0.0f, 0), 1.0f);
  EXPECT_EQ(pipe::integerPower(0.7f, 3), 0.7f * (0.7f * 0.7f));
  const float x2 = 0.9f * 0.9f, x4 = x2 * x2, x8 = x4 * x4;
  EXPECT_EQ(pipe::integerPower(0.9f, 10), x2 * x8);
  EXPECT_EQ(pipe::channel255(-0.0f), 0.0f);
  EXPECT_FALSE(std::signbit(pipe::channel255(-0.0f)));
  EXPECT_EQ(pipe::channel255(kNaN), 0.0f);
  EXPECT_EQ(pipe::channel255(std::numeric_limits<float>::infinity()), 255.0f);
}

// ---- Streams -------------------------------------------------------------------------------------

SetupVertex sv(int32_t x, int32_t y, float z, Vec3 c) { return {x, y, z, c}; }

TEST_F(Mesh, DirectWay_StreamsStartsAndStepsThenWritesEdgesAndStartsEachTrapezoid) {
  struct Case {
    const char* name;
    std::array<SetupVertex, 3> v;
    Words groups;  // the 20 words streamed into the window
    std::vector<std::pair<uint32_t, uint32_t>> writes;
  } cases[] = {
      // Depth 100 + 2x + 3y, red 3x, green 2y, blue 255. M lies right of the long edge T-B.
      {"D >= 0",
       {sv(10, 0, 120, {30, 0, 255}), sv(20, 10, 170, {60, 20, 255}), sv(0, 20, 160, {0, 40, 255})},
       {0x14242B2A, 10, 10, 0, 0, 0x37363332, 65536, 98304, 98304, 0, 0x3F3E3B3A, 0, 65536, 0, 0, 0x3C383430,
        3932160, 983040, 0, 8355840},
       {{0x1C6C, 10}, {0x1C78, 10}, {0x1C60, 20}, {0x1C6C, 20}, {0x1C68, u(-10)}, {0x1C64, 9},
        {0x1C74, u(-10)}, {0x1C70, u(-10)}, {0x1C58, 2}, {0x1D5C, 10},
        {0x1C78, 10}, {0x1C74, u(-20)}, {0x1C70, u(-11)}, {0x1C58, 0x22}, {0x1D5C, 10}}},
      // The mirror image: the long edge is the right edge. Depth 100 + 2x + 3y, colours flat.
      {"D < 0",
       {sv(10, 0, 120, {1, 2, 3}), sv(0, 10, 130, {1, 2, 3}), sv(20, 20, 200, {1, 2, 3})},
       {0x14242B2A, 10, 10, 0, 0, 0x37363332, 65536, 98304, 0, 0, 0x3F3E3B3A, 0, 0, 0, 0, 0x3C383430, 3932160,
        32768, 65536, 98304},
       {{0x1C60, 10}, {0x1C6C, 10}, {0x1C6C, 20}, {0x1C78, 20}, {0x1C74, u(-10)}, {0x1C70, u(-10)},
        {0x1C68, u(-10)}, {0x1C64, u(-1)}, {0x1C58, 2}, {0x1D5C, 10},
        {0x1C60, 10}, {0x1C68, u(-20)}, {0x1C64, u(-20)}, {0x1C58, 0}, {0x1D5C, 10}}},
      // The upper vertices come right one first and are exchanged; no upper trapezoid is started.
      {"flat top",
       {sv(10, 0, 17, {}), sv(0, 0, 7, {}), sv(5, 10, 22, {})},
       {0x14242B2A, 0, 10, 0, 0, 0x37363332, 32768, 32768, 0, 0, 0x3F3E3B3A, 0, 0, 0, 0, 0x3C383430, 229376, 0,
        0, 0},
       {{0x1C6C, 0}, {0x1C78, 0}, {0x1C60, 10}, {0x1C6C, 10}, {0x1C68, u(-5)}, {0x1C64, u(-5)},
        {0x1C78, 10}, {0x1C74, u(-5)}, {0x1C70, 4}, {0x1C58, 0x20}, {0x1D5C, 10}}},
      // No lower trapezoid is started; the short edge's height becomes 0.
      {"flat bottom",
       {sv(10, 10, 1.5f, {}), sv(5, 0, 1.5f, {}), sv(0, 10, 1.5f, {})},
       {0x14242B2A, 5, 5, 0, 0, 0x37363332, 0, 0, 0, 0, 0x3F3E3B3A, 0, 0, 0, 0, 0x3C383430, 49152, 0, 0, 0},
       {{0x1C6C, 10}, {0x1C78, 10}, {0x1C60, 10}, {0x1C6C, 10}, {0x1C68, u(-5)}, {0x1C64, 4},
        {0x1C74, u(-5)}, {0x1C70, u(-5)}, {0x1C58, 2}, {0x1D5C, 10}, {0x1C78, 0}}},
      // Collinear: no plane, steps 0 whatever the depths; the edges still go out.
      {"D = 0",
       {sv(0, 0, 0, {}), sv(5, 5, 50, {}), sv(10, 10, 100, {})},
       {0x14242B2A, 0, 0, 0, 0, 0x37363332, 0, 0, 0, 0, 0x3F3E3B3A, 0, 0, 0, 0, 0x3C383430, 0, 0, 0, 0},
       {{0x1C6C, 5}, {0x1C78, 5}, {0x1C60, 10}, {0x1C6C, 10}, {0x1C68, u(-10)}, {0x1C64, u(-10)},
        {0x1C74, u(-5)}, {0x1C70, u(-5)}, {0x1C58, 0}, {0x1D5C, 5},
        {0x1C78, 5}, {0x1C74, u(-5)}, {0x1C70, u(-5)}, {0x1C58, 0}, {0x1D5C, 5}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    card.log.clear();
    pipe::directMeshTriangle(c.v[0], c.v[1], c.v[2]);
    std::vector<Access> want = {{'r', 0x1E10, 64, 1}};
    for (size_t i = 0; i < c.groups.size(); ++i) want.push_back({'w', uint32_t(4 * i), c.groups[i], 4});
    for (const auto& [reg, value] : c.writes) want.push_back({'w', reg, value, 4});
    EXPECT_EQ(test::show(card.log), test::show(want));
  }
}

// The quad (-0.5, -0.5) (0.5, -0.5) (0.5, 0.5) (-0.5, 0.5) at depth 0: pixels (20, 10) (40, 10) (40, 30)
// (20, 30), depth 2000.
const std::vector<std::vector<float>> kSquare = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};

TEST_F(Mesh, FlatQuadElement_GoesBufferedAsTwoFlatTrianglesInTheBaseColour) {
  lights({0.5f, 0.25f, 1.0f}, {});
  run(cvnQuadMeshFlat, packet(list, kOpQuadMesh, {element(0xF, {0, 0, 1}, kSquare)}));
  // (0, 1, 2) is a flat top; (0, 2, 3) a flat bottom whose lower vertices are exchanged.
  const Words starts = {0x3C383430, 65536000, 4177920, 2088960, 8355840};
  const Words steps = {0x3E3A3632, 0, 0, 0, 0, 0x3F3B3733, 0, 0, 0, 0};
  Words words = starts;
  words.insert(words.end(), steps.begin(), steps.end());
  for (uint32_t w : {0x191A2A18u, 20u, 20u, u(-20), u(-20), 0x1C1D2B1Eu, 20u, 40u, 0u, 0u, 0x56161724u, 10u, 20u,
                     0x80000000u, 0x80000000u})
    words.push_back(w);
  words.insert(words.end(), starts.begin(), starts.end());
  words.insert(words.end(), steps.begin(), steps.end());
  for (uint32_t w : {0x191A2A18u, 20u, 20u, 0u, 0u, 0x1C1D2B1Eu, 20u, 20u, u(-20), u(-20), 0x56161724u, 10u, 20u,
                     0x80000000u, 0x80000000u})
    words.push_back(w);
  std::vector<Access> want;
  cpuCopy(want, words);
  EXPECT_EQ(test::show(card.log), test::show(want));
}

// ---- Crossing elements ---------------------------------------------------------------------------

TEST_F(Mesh, CrossingFlatQuadWithMaskZero_GoesBufferedAsTheFanZeroTwoThreeThenZeroOneTwo) {
  // Past x = w on the right, but with no plane enabled only the screen mapping acts: this viewport puts
  // the quad on the pixels of the square above, and the fan sends its triangles in the other order.
  lights({0.5f, 0.25f, 1.0f}, {});
  ctx(rc).pixelCode = 0;
  ctx(rc).projMatrix = {10, 0, 0, 0, 0, 20, 0, 0, 0, 0, 1000, 0, 25, 20, 2000, 1};
  run(cvnQuadMeshFlat,
      packet(list, kOpQuadMesh,
             {element(0xF, {0, 0, 1}, {{-0.5f, -0.5f, 0}, {1.5f, -0.5f, 0}, {1.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}})}));
  const Words starts = {0x3C383430, 65536000, 4177920, 2088960, 8355840};
  const Words steps = {0x3E3A3632, 0, 0, 0, 0, 0x3F3B3733, 0, 0, 0, 0};
  Words words;
  for (const Words& edges : {Words{0x191A2A18u, 20u, 20u, 0u, 0u, 0x1C1D2B1Eu, 20u, 20u, u(-20), u(-20)},
                             Words{0x191A2A18u, 20u, 20u, u(-20), u(-20), 0x1C1D2B1Eu, 20u, 40u, 0u, 0u}}) {
    words.insert(words.end(), starts.begin(), starts.end());
    words.insert(words.end(), steps.begin(), steps.end());
    words.insert(words.end(), edges.begin(), edges.end());
    for (uint32_t w : {0x56161724u, 10u, 20u, 0x80000000u, 0x80000000u}) words.push_back(w);
  }
  std::vector<Access> want;
  cpuCopy(want, words);
  EXPECT_EQ(test::show(card.log), test::show(want));
}

TEST_F(Mesh, CrossingElementsClippedAway_SendNothingWithOneTwoAndThreeRectangles) {
  // Beyond x = w and y = w in turn but never inside: not rejected, and nothing is left after clipping.
  const Words away = element(0x7, {0, 0, 1}, {{1.5f, 0.9f, 0, 0, 0, 1}, {0.9f, 1.5f, 0, 0, 0, 1}, {3, 3, 0, 0, 0, 1}});
  for (int rects : {1, 2, 3}) {
    SCOPED_TRACE(rects);
    if (rects == 2) twoRects();
    if (rects == 3) {
      test::setClipRects(rc, std::vector<test::RefRect>{{0, 0, 99, 49}, {0, 50, 199, 99}, {5, 5, 9, 9}}, 640, 400);
      engine().loadedRc = kNone;
    }
    run(cvnTriMeshGouraud, packet(list, kOpTriangleMesh, {away}));
    EXPECT_TRUE(card.writes().empty());
  }
}

TEST_F(Mesh, TriangleAcrossTheEyePlane_CopiesSlotTwoToThreeAndDrawsTheSplitAsTwoTriangles) {
  // Clip w = z and z - 1, the near plane at z = 0.5: slot 2 lies behind the eye, so the split keeps
  // slots 0 and 1 and the two cuts, (0.75, 0.5) and (-0.75, 0.5).
  ctx(rc).modelViewMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 1, 0, 0, -1, 0};
  lights({0.5f, 0.5f, 0.5f}, {});
  run(cvnTriMeshFlat,
      packet(list, kOpTriangleMesh, {element(0x7, {0, 0, 1}, {{-0.5f, -0.5f, 1}, {0.5f, -0.5f, 1}, {0, 2.5f, -1}})}));
  EXPECT_EQ(slots[3].clip, slots[2].clip);
  EXPECT_EQ(slots[3].planeCode, 0x80);
  size_t triangles = 0;
  for (const Access& a : card.writes()) triangles += a.where < 0x1000 && a.value == 0x3C383430;
  EXPECT_EQ(triangles, 2u);
}

TEST_F(Mesh, GouraudElementInTwoClipRectangles_GoesBufferedAndIsSentLastRectangleFirst) {
  twoRects();
  // Vertex normals of lengths 1, 0.5 and 0.25 under one white light toward +z: 255, 127.5, 63.75.
  lights({}, {directional({0, 0, 1}, {1, 1, 1})});
  run(cvnTriMeshGouraud, packet(list, kOpTriangleMesh,
                                {element(0x7, {0, 0, 1}, {{-0.5f, -0.5f, 0, 0, 0, 1}, {0.5f, -0.5f, 0, 0, 0, 0.5f},
                                                          {-0.5f, 0.5f, 0, 0, 0, 0.25f}})}));
  // A flat top (20, 10) (40, 10) over (20, 30): per x (127.5 - 255) / 20, per row (63.75 - 255) / 20.
  const Words triangle = {0x3C383430, 65536000, 8355840, 8355840, 8355840,             //
                          0x3E3A3632, 0, u(-208896), u(-208896), u(-208896),           //
                          0x3F3B3733, 0, u(-313344), u(-313344), u(-313344),           //
                          0x191A2A18, 20, 20, 0, 0,                                    //
                          0x1C1D2B1E, 20, 40, u(-20), u(-1),                           //
                          0x56161724, 10, 20, 0x80000020, 0x80000020};
  const uint32_t o = engine().currentOrigin;
  const Words heads[2] = {{0x27262928, 0, 199, o + 50 * 640, o + 99 * 640}, {0x27262928, 0, 99, o, o + 49 * 640}};
  std::vector<Access> want;
  for (const Words& head : heads) {
    Words all = head;
    all.insert(all.end(), triangle.begin(), triangle.end());
    want.push_back({'r', 0x1E54, kMode, 1});
    cpuCopy(want, all);
  }
  EXPECT_EQ(test::show(card.log), test::show(want));
}

TEST_F(Mesh, GouraudQuadsWithOneRectangle_OpenTheWindowOnceAndDrawZeroOneTwoThenZeroTwoThree) {
  lights({1, 1, 1}, {});
  const Words quad = element(0xF, {0, 0, 1}, {{-0.5f, -0.5f, 0, 0, 0, 1}, {0.5f, -0.5f, 0, 0, 0, 1},
                                              {0.5f, 0.5f, 0, 0, 0, 1}, {-0.5f, 0.5f, 0, 0, 0, 1}});
  run(cvnQuadMeshGouraud, packet(list, kOpQuadMesh, {quad, quad}));
  const std::vector<Access> open = {{'r', 0x1E54, kMode, 1}, {'w', 0x1E54, 0, 1}, {'w', 0x1E54, 0, 1},
                                    {'w', 0x1E54, kMode | 1, 1}};
  ASSERT_GE(card.log.size(), 4u);
  EXPECT_EQ(test::show({card.log.begin(), card.log.begin() + 4}), test::show(open));
  size_t opens = 0;
  for (const Access& a : card.log) opens += a.kind == 'w' && a.where == 0x1E54;
  EXPECT_EQ(opens, 3u);
  // Triangle (0, 1, 2) is a flat top from row 10, (0, 2, 3) a flat bottom: one trapezoid each, 20 rows.
  EXPECT_EQ(writesTo(0x1D5C), (Words{20, 20, 20, 20}));
  EXPECT_EQ(writesTo(0x000C), (Words{10, 10, 10, 10}));  // TrapTop of each triangle
  EXPECT_EQ(writesTo(0x0008), (Words{40, 20, 40, 20}));  // RightX: the flat top's right vertex, else T
}

// ---- The walk ------------------------------------------------------------------------------------

TEST_F(Mesh, Outcodes_PlaneCodesAndRejection) {
  // Clip w = z: a vertex (x, y, z) has clip coordinates (x, y, z / 2, z).
  ctx(rc).modelViewMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 1, 0, 0, 0, 0};
  lights({0.5f, 0.5f, 0.5f}, {});
  struct Case {
    const char* name;
    std::vector<std::vector<float>> v;
    std::array<uint8_t, 3> outcodes, planeCodes;
    bool lit;
  } cases[] = {
      {"w = 0 is behind the eye", {{0, 0, 0}, {0, 0, 1}, {0.5f, 0.5f, 1}}, {0xFF, 0, 0}, {0x80, 0, 0}, true},
      {"|x| = w and |y| = w are inside", {{1, 1, 1}, {-1, -1, 1}, {0.5f, -0.5f, 1}}, {0, 0, 0}, {}, true},
      {"outside different planes goes on", {{2, 0, 1}, {-2, 0, 1}, {0, 2, 1}}, {4, 4, 2}, {0x20, 0x10, 0x08}, true},
      {"all beyond x > w is rejected", {{2, 0, 1}, {3, 1.5f, 1}, {4, -1.5f, 1}}, {4, 6, 6}, {0x20, 0x28, 0x24}, false},
      {"all behind the eye is rejected", {{0, 0, 0}, {1, 0, -1}, {0, 1, -2}}, {0xFF, 0xFF, 0xFF}, {0x80, 0x80, 0x80},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (MeshWorkSlot& s : slots) s.screen.colour = {1, 2, 3};
    run(cvnTriMeshGouraud, packet(list, kOpTriangleMesh,
                                  {element(0x7, {0, 0, 1}, {{c.v[0][0], c.v[0][1], c.v[0][2], 0, 0, 1},
                                                            {c.v[1][0], c.v[1][1], c.v[1][2], 0, 0, 1},
                                                            {c.v[2][0], c.v[2][1], c.v[2][2], 0, 0, 1}})}));
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(slots[i].outcode, c.outcodes[i]) << i;
      if (c.outcodes != std::array<uint8_t, 3>{}) {
        EXPECT_EQ(slots[i].planeCode, c.planeCodes[i]) << i;
      }
      const Vec3 colour = c.lit ? Vec3{127.5f, 127.5f, 127.5f} : Vec3{1, 2, 3};
      EXPECT_EQ(slots[i].screen.colour, colour) << i;
    }
    // Only a trivially accepted element goes the direct way; crossing ones go buffered.
    const bool accepted = c.outcodes == std::array<uint8_t, 3>{};
    EXPECT_EQ(starts() > 0, accepted);
  }
}

TEST_F(Mesh, WOfExactlyOne_SkipsTheDivideWithTheSameResult) {
  // Clip w = z again: (0.25, -0.5, 1) has w = 1 and (0.5, -1, 2) the same point at w = 2.
  ctx(rc).modelViewMatrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.5f, 1, 0, 0, 0, 0};
  const Words a = element(0x7, {0, 0, 1}, {{0.25f, -0.5f, 1, 0, 0, 1}, {0, 0, 1, 0, 0, 1}, {0, 0.5f, 1, 0, 0, 1}});
  const Words b = element(0x1, {0, 0, 1}, {{0.5f, -1, 2, 0, 0, 1}});
  run(cvnTriMeshGouraud, packet(list, kOpTriangleMesh, {a}));
  const SetupVertex one = slots[0].screen;
  run(cvnTriMeshGouraud, packet(list, kOpTriangleMesh, {b}));
  EXPECT_EQ(slots[0].clip[3], 2.0f);
  EXPECT_EQ(slots[0].screen.x, one.x);
  EXPECT_EQ(slots[0].screen.y, one.y);
  EXPECT_EQ(slots[0].screen.z, one.z);
  EXPECT_EQ(one.x, 35);
  EXPECT_EQ(one.y, 10);
  EXPECT_EQ(one.z, 2500.0f);
}

TEST_F(Mesh, ScreenPositionsRoundToNearestEven) {
  for (auto [x, want] : {std::pair{0.025f, 30}, {0.075f, 32}, {-0.025f, 30}, {0.0251f, 31}}) {
    // x 20 x + 30: 30.5 -> 30, 31.5 -> 32, 29.5 -> 30, 30.502 -> 31.
    run(cvnTriMeshGouraud,
        packet(list, kOpTriangleMesh, {element(0x7, {0, 0, 1}, {{x, 0, 0, 0, 0, 1}, {0.5f, 0, 0, 0, 0, 1}, {0, 0.5f, 0, 0, 0, 1}})}));
    EXPECT_EQ(slots[0].screen.x, want) << x;
  }
}

TEST_F(Mesh, MaskZeroElement_DrawsTheKeptSlotsAgain) {
  lights({0.5f, 0.5f, 0.5f}, {});
  const Words first = element(0x7, {0, 0, 1}, {{-0.5f, -0.5f, 0, 0, 0, 1}, {0.5f, -0.5f, 0, 0, 0, 1},
                                               {-0.5f, 0.5f, 0, 0, 0, 1}});
  run(cvnTriMeshGouraud, packet(list, kOpTriangleMesh, {first, element(0, {0, 0, 1}, {})}));
  // Both triangles stream the same 20 words and the same register writes.
  std::vector<Access> writes = card.writes();
  writes.erase(writes.begin(), writes.begin() + 3);  // the window opening
  ASSERT_EQ(writes.size() % 2, 0u);
  const size_t half = writes.size() / 2;
  EXPECT_EQ(test::show({writes.begin(), writes.begin() + long(half)}), test::show({writes.begin() + long(half), writes.end()}));
  EXPECT_EQ(starts(), 2u);
}

TEST_F(Mesh, CountZeroPacket_AndTheNextLikeOne_RunInOneCall) {
  uint32_t p = packet(list, kOpTriangleMesh, {});
  p = packet(p, kOpTriangleMesh, {element(0x7, {0, 0, 1}, {{-0.5f, -0.5f, 0, 0, 0, 1}, {0.5f, -0.5f, 0, 0, 0, 1},
                                                           {-0.5f, 0.5f, 0, 0, 0, 1}})});
  const uint32_t other = p;
  p = packet(p, kOpQuadMesh, {});
  run(cvnTriMeshGouraud, p);
  EXPECT_EQ(engine().currentPacket, other);
  EXPECT_EQ(engine().errorSlot, kNone);
  EXPECT_EQ(starts(), 1u);
}

TEST_F(Mesh, StripTurningBackAndFront_NegatesNormalsOnBackElementsAndRelightsSharedVertices) {
  // One light toward +z: a normal turned to -z gets nothing, so a vertex's colour shows which way it
  // was last lit. Each element brings one new vertex and keeps the other two.
  lights({}, {directional({0, 0, 1}, {1, 1, 1})});
  const std::vector<float> front{0, 0, 1}, back{0, 0, -1};
  auto v = [](float x, float y) { return std::vector<float>{x, y, 0, 0, 0, 1}; };
  const std::vector<Words> strip = {element(0x7, front, {v(-0.5f, -0.5f), v(0.5f, -0.5f), v(-0.5f, 0.5f)}),
                                    element(0x1, back, {v(0.5f, 0.5f)}), element(0x2, front, {v(0.6f, 0.6f)}),
                                    element(0x4, front, {v(0.7f, 0.7f)})};
  struct After {
    Vec3 colour;  // every slot's
    bool negated;
  } after[] = {{{255, 255, 255}, false}, {{0, 0, 0}, true}, {{255, 255, 255}, false}, {{255, 255, 255}, false}};
  for (size_t e = 0; e < strip.size(); ++e) {
    SCOPED_TRACE(e);
    run(cvnTriMeshGouraud, packet(list, kOpTriangleMesh, {strip[e]}));
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(slots[i].screen.colour, after[e].colour) << i;
      EXPECT_EQ(bool(slots[i].flags & kSlotNormalNegated), after[e].negated) << i;
      const Vec3 normal = after[e].negated ? Vec3{0, 0, -1} : Vec3{0, 0, 1};
      EXPECT_EQ(slots[i].normal, normal) << i;
    }
  }
}

TEST_F(Mesh, RelitKeptVertex_TakesItsLightPositionFromItsOwnData) {
  ctx(rc).modelMatrix = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 5, 5, 5, 1};  // no translation for lighting
  // First lit by a directional light alone: no light position is computed.
  lights({}, {directional({0, 0, 1}, {1, 1, 1})});
  auto v = [](float x, float y) { return std::vector<float>{x, y, 0.25f, 0, 0, 1}; };
  run(cvnTriMeshGouraud, packet(list, kOpTriangleMesh, {element(0x7, {0, 0, 1}, {v(-0.5f, -0.5f), v(0.5f, -0.5f), v(-0.5f, 0.5f)})}));
  EXPECT_FALSE(slots[1].flags & kSlotLightCurrent);
  // Then a point light, and a back-facing element that brings a new slot 0 and keeps 1 and 2.
  lights({}, {point({1, -1, -3}, 0, 1, {1, 1, 1})});
  run(cvnTriMeshGouraud, packet(list, kOpTriangleMesh, {element(0x1, {0, 0, -1}, {v(0.25f, 0.25f)})}));
  ASSERT_TRUE(slots[1].flags & kSlotLightCurrent);
  EXPECT_EQ(slots[1].lightPosition, (Vec3{1, -1, 0.5f}));
  // From (1, -1, 0.5) the light lies straight along the negated normal -z at distance 3.5: full white.
  EXPECT_EQ(slots[1].screen.colour, (Vec3{255, 255, 255}));
  EXPECT_EQ(slots[2].lightPosition, (Vec3{-1, 1, 0.5f}));
}

TEST_F(Mesh, FlatElement_LitOnceAtTheFirstNewVertexAndTheColourGoesToEverySlot) {
  lights({}, {point({0, 0, 1}, 0, 1, {1, 1, 1})});
  // The face normal +z, the first new vertex slot 1 at (0, 0, 0) just below the light: full white.
  for (MeshWorkSlot& s : slots) s.screen.colour = {7, 7, 7};
  run(cvnQuadMeshFlat, packet(list, kOpQuadMesh, {element(0x6, {0, 0, 1}, {{0, 0, 0}, {5, 5, 0}})}));
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(slots[i].screen.colour, (Vec3{255, 255, 255})) << i;
  EXPECT_EQ(slots[1].normal, (Vec3{0, 0, 1}));
  EXPECT_TRUE(slots[1].flags & kSlotLightCurrent);
  EXPECT_FALSE(slots[2].flags & kSlotLightCurrent);
  // No new vertex: nothing is lit, the slots keep their colours.
  lights({}, {});
  run(cvnQuadMeshFlat, packet(list, kOpQuadMesh, {element(0, {0, 0, 1}, {})}));
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(slots[i].screen.colour, (Vec3{255, 255, 255})) << i;
  // A vertex block of code 1 is stepped over, not used.
  layout(1, 1, 1, 1);
  lights({0.2f, 0.2f, 0.2f}, {});
  run(cvnTriMeshFlat, packet(list, kOpTriangleMesh, {element(0x1, {0, 0, 1}, {{0, 0, 0, 9, 9, 9}}), element(0x2, {0, 0, 1}, {{0, 0, 0, 9, 9, 9}})}));
  EXPECT_EQ(slots[1].modelPosition, (Vec3{0, 0, 0}));
  EXPECT_EQ(slots[0].screen.colour, (Vec3{51, 51, 51}));
}

TEST_F(Mesh, DataMode_ColourSources) {
  ctx(rc).material = {0.2f, 0.4f, 0.6f};
  // One light toward +z of white 0.5: with a normal +z it adds 0.5.
  lights({0.1f, 0.1f, 0.1f}, {directional({0, 0, 1}, {0.5f, 0.5f, 0.5f})});
  struct Case {
    const char* name;
    uint8_t vertexCode, faceCode, vertexUse, faceUse;
    std::vector<float> face, vertexBlock;
    Vec3 want;
  } cases[] = {
      {"none used: the emissive colour", 3, 3, 0, 0, {0, 0, 1, 0.5f, 0.5f, 0.5f}, {0, 0, 1, 1, 1, 1},
       {0.2f * 255, 0.4f * 255, 0.6f * 255}},
      {"only the face colour, unclamped", 0, 2, 0, 2, {1.5f, 0.5f, 2}, {}, {382.5f, 127.5f, 510}},
      {"face and vertex colours, clamped to 255", 2, 2, 2, 2, {0.5f, 0.25f, -1}, {1, 0.25f, 0.5f},
       {255, 127.5f, -127.5f}},
      {"vertex normal, no colour: lit", 1, 0, 1, 0, {}, {0, 0, 1}, {153, 153, 153}},
      {"face normal, no colour: lit flat", 0, 1, 0, 1, {0, 0, 1}, {}, {153, 153, 153}},
      {"normal and colours: the sum, at most 1, added before the lights", 3, 2, 3, 2, {0.25f, 0.5f, 0},
       {0, 0, 1, 0.25f, 0.75f, 0.125f}, {255, 255, ((0.1f + 0.125f) + 0.5f) * 255.0f}},
      {"face normal and face colour: flat with slot 0's colour", 0, 3, 0, 3, {0, 0, 1, 0.2f, 0, 0}, {},
       {(0.1f + 0.2f + 0.5f) * 255, 153, 153}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    layout(c.vertexCode, c.faceCode, c.vertexUse, c.faceUse);
    std::vector<std::vector<float>> vs;
    for (auto [x, y] : {std::pair{-0.5f, -0.5f}, {0.5f, -0.5f}, {-0.5f, 0.5f}}) {
      std::vector<float> v{x, y, 0};
      v.insert(v.end(), c.vertexBlock.begin(), c.vertexBlock.end());
      vs.push_back(v);
    }
    run(cvnTriMeshData, packet(list, kOpTriangleMesh, {element(0x7, c.face, vs)}));
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(slots[i].screen.colour, c.want) << i;
  }
}

TEST_F(Mesh, ElementsThatDoNotFit_AreNotRead) {
  layout(3, 3, 0, 0);
  lights({0.5f, 0.5f, 0.5f}, {});
  // A whole element of 1 + 6 + 3 x 9 words, then one whose mask asks for two vertices it lacks.
  const Words whole = element(0x7, {0, 0, 1, 0, 0, 0}, {{-0.5f, -0.5f, 0, 0, 0, 1, 0, 0, 0},
                                                        {0.5f, -0.5f, 0, 0, 0, 1, 0, 0, 0},
                                                        {-0.5f, 0.5f, 0, 0, 0, 1, 0, 0, 0}});
  const Words cut = element(0x3, {0, 0, 1, 0, 0, 0}, {{9, 9, 0, 0, 0, 1, 0, 0, 0}});
  const uint32_t end = packet(list, kOpTriangleMesh, {whole, cut});
  run(cvnTriMeshData, end);
  EXPECT_EQ(engine().currentPacket, end);
  EXPECT_EQ(slots[0].modelPosition, (Vec3{-0.5f, -0.5f, 0}));
  EXPECT_EQ(engine().errorSlot, kNone);
}

}  // namespace mesh_test
}  // namespace vrek
