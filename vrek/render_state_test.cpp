// Tests of the render-state packets: matrices, scale factors, stipple levels, lights, pattern and colours.
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "vrek/testing/recording_card.h"

namespace vrek {
namespace render_state_test {

struct RenderState : test::EngineFixture {
  uint32_t rc = cvnAllocRC();
  uint32_t list = buffer(256);

  // Posts one packet written by `make` at the start of the list.
  int run(const std::function<uint32_t(uint32_t)>& make) {
    cvnMakeEnd(list + make(list));
    return post(list);
  }
  int setMatrix(uint8_t which, uint8_t combine, const std::array<float, 16>& m) {
    return run([&](uint32_t p) {
      wr16(p, kOpSetMatrix);
      wr16(p + 2, which);
      wr32(p + 4, rc);
      wr32(p + 8, combine);
      for (uint32_t i = 0; i < 16; ++i) wrf(p + 12 + 4 * i, m[i]);
      return 76u;
    });
  }
};

std::array<float, 16> diag(float a, float b, float c, float d = 1.0f) {
  return {a, 0, 0, 0, 0, b, 0, 0, 0, 0, c, 0, 0, 0, 0, d};
}

TEST_F(RenderState, SetMatrix_KeepsModelViewAndNormalMatrixUpToDate) {
  ASSERT_EQ(setMatrix(1, 0, diag(1, 1, 1)), 1);
  ASSERT_EQ(setMatrix(0, 0, diag(2, 2, 2)), 1);
  const RenderContext& c = ctx(rc);
  EXPECT_EQ(c.flags & kFlagOrthoNormalMatrix, kFlagOrthoNormalMatrix);
  EXPECT_EQ(c.normalMatrix[0], 1.0f);
  EXPECT_EQ(c.normalMatrix[5], 1.0f);
  EXPECT_EQ(c.normalMatrix[10], 1.0f);
  EXPECT_EQ(c.modelViewMatrix, diag(2, 2, 2));

  ASSERT_EQ(setMatrix(0, 0, diag(1, 2, 1)), 1);
  EXPECT_EQ(c.flags & kFlagOrthoNormalMatrix, 0u);
  EXPECT_EQ(c.normalMatrix[0], 2.0f);  // cofactors of diag(1, 2, 1)
  EXPECT_EQ(c.normalMatrix[5], 1.0f);
  EXPECT_EQ(c.normalMatrix[10], 2.0f);

  // The projection matrix touches neither derived matrix.
  auto normal = c.normalMatrix, modelView = c.modelViewMatrix;
  ASSERT_EQ(setMatrix(2, 0, diag(5, 5, 5)), 1);
  EXPECT_EQ(c.normalMatrix, normal);
  EXPECT_EQ(c.modelViewMatrix, modelView);

  // Combine modes: pre-multiply P x target and post-multiply target x P, here with a translation.
  std::array<float, 16> t = diag(1, 1, 1);
  t[12] = 3;
  ASSERT_EQ(setMatrix(1, 0, diag(2, 2, 2)), 1);
  ASSERT_EQ(setMatrix(1, 1, t), 1);  // T x S: translation scaled
  EXPECT_EQ(c.viewMatrix[12], 6.0f);
  ASSERT_EQ(setMatrix(1, 0, diag(2, 2, 2)), 1);
  ASSERT_EQ(setMatrix(1, 2, t), 1);  // S x T: translation kept
  EXPECT_EQ(c.viewMatrix[12], 3.0f);
  EXPECT_EQ(setMatrix(3, 0, t), 0);  // matrix numbers above 2 are refused
  EXPECT_EQ(setMatrix(0, 3, t), 0);  // so are combine modes above 2
}

TEST_F(RenderState, ScaleFactors_16Dot16Or0Dot32AndZeroForEmptyExtents) {
  struct Case {
    const char* name;
    bool wide;
    int16_t wx1;
    int32_t vx1;
    int32_t scaleX;
  } cases[] = {
      {"32-bit viewport, equal extents", true, 100, 100, 0},
      {"16-bit viewport, equal extents", false, 100, 100, 65536},
      {"16-bit viewport, half", false, 50, 100, 32768},
      {"32-bit viewport, half", true, 50, 100, int32_t(0x80000000u)},
      {"empty viewport", false, 100, 0, 0},
      {"empty window", true, 0, 100, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(run([&](uint32_t p) { return cvnMakeSetWindow(p, rc, 0, 0, c.wx1, 10); }), 1);
    ASSERT_EQ(run([&](uint32_t p) {
                return c.wide ? cvnMakeSetViewport32(p, rc, 0, 0, c.vx1, 10)
                              : cvnMakeSetViewport(p, rc, 0, 0, int16_t(c.vx1), 10);
              }),
              1);
    EXPECT_EQ(ctx(rc).scaleX, c.scaleX) << c.name;
    EXPECT_EQ((ctx(rc).flags & kFlagViewport32) != 0, c.wide) << c.name;
  }
}

TEST_F(RenderState, SetMaterial_MapsEveryTransparencyPercentToItsStippleLevel) {
  const float zeros[13] = {};
  // The fifteen stippled percents and their levels; every other percent draws solid (level 0).
  struct Entry {
    int percent, level;
  };
  const Entry stippled[] = {{50, 1}, {51, 2}, {75, 6}, {76, 3},  {77, 4},  {78, 5},  {87, 14}, {100, 15},
                            {88, 7}, {89, 8}, {90, 9}, {91, 10}, {92, 11}, {93, 12}, {94, 13}};
  std::array<int, 256> expected{};
  for (const Entry& e : stippled) expected[size_t(e.percent)] = e.level;
  auto levelOf = [&](uint16_t count) {
    EXPECT_EQ(run([&](uint32_t p) {
                uint32_t n = cvnMakeSetMaterial(p, rc, zeros);
                wr16(p + 2, count);
                return n;
              }),
              1);
    return int(ctx(rc).stippleLevel);
  };
  // Each percent is checked after a solid one, so a level left from the packet before cannot pass.
  for (int percent = 0; percent < 256; ++percent) {
    ASSERT_EQ(levelOf(0), 0);
    EXPECT_EQ(levelOf(uint16_t(percent)), expected[size_t(percent)]) << "percent " << percent;
  }
  // The percent is the count word's low byte: the high byte is not read.
  EXPECT_EQ(levelOf(0x0100 | 88), 7);
  EXPECT_EQ(levelOf(0xFF00 | 100), 15);
  EXPECT_EQ(levelOf(0x3200), 0);  // 50 in the high byte
}

TEST_F(RenderState, LightLists_CompileToBaseColourBlocksAndTerminator) {
  float material[13] = {0.1f, 0.2f, 0.3f, 0.5f, 0.5f, 0.5f, 1.0f, 0.5f, 0.25f, 0.0f, 0.0f, 0.0f, 8.0f};
  ASSERT_EQ(run([&](uint32_t p) { return cvnMakeSetMaterial(p, rc, material); }), 1);
  uint32_t mem = buffer(64);
  auto setLights = [&](const std::vector<float>& lights) {
    return run([&](uint32_t p) {
      wr16(p, kOpSetLightList);
      wr16(p + 2, uint16_t(lights.size()));
      wr32(p + 4, rc);
      wr32(p + 8, mem);
      for (size_t i = 0; i < lights.size(); ++i) wrf(p + 12 + 4 * uint32_t(i), lights[i]);
      return 12 + 4 * uint32_t(lights.size());
    });
  };
  auto out = [&](uint32_t i) { return rdf(ctx(rc).compiledLights + 4 * i); };
  // Ambient only: the base colour gains colour x ambient reflectance; no block, then the 0.
  ASSERT_EQ(setLights({1.0f, 0.2f, 0.4f, 0.6f, 0.0f}), 1);
  EXPECT_EQ(ctx(rc).lightList, mem);
  EXPECT_EQ(ctx(rc).compiledLights, mem + 20);
  EXPECT_FLOAT_EQ(out(0), 0.2f);
  EXPECT_FLOAT_EQ(out(1), 0.4f);
  EXPECT_FLOAT_EQ(out(2), 0.6f);
  EXPECT_EQ(rd32(ctx(rc).compiledLights + 12), 0u);

  // One directional light along +z with the default viewer (0, 0, -1): the halfway vector is -z.
  ASSERT_EQ(setLights({2.0f, 1, 1, 1, 0, 0, 0, 0, 0, 1, 0.0f}), 1);
  uint32_t b = ctx(rc).compiledLights + 12;
  EXPECT_EQ(rd32(b), 2u);
  EXPECT_EQ(rdf(b + 12), -1.0f);  // -direction z
  EXPECT_EQ(rdf(b + 16), 1.0f);  // diffuse r = 1 x 1.0
  EXPECT_EQ(rdf(b + 20), 0.5f);
  EXPECT_EQ(rdf(b + 24), 0.25f);
  EXPECT_EQ(rd32(b + 28), 0u);                // no specular product
  EXPECT_EQ(rdf(b + 40), -1.0f);              // halfway z: normalise((0, 0, -1) - (0, 0, 1))
  EXPECT_EQ(rd32(b + 44), 8u);                // exponent as an integer
  EXPECT_EQ(rd32(b + 15 * 4), 0u);            // terminator behind the 15-dword block

  // An unknown type ends the list, which is still terminated.
  ASSERT_EQ(setLights({7.0f, 1, 1, 1, 0.0f}), 1);
  EXPECT_EQ(rd32(ctx(rc).compiledLights + 12), 0u);

  // A local viewer stores the vectors and leaves the compiled lights alone.
  ASSERT_EQ(setLights({1.0f, 1, 1, 1, 0.0f}), 1);
  wrf(ctx(rc).compiledLights, 42.0f);
  const float viewer[6] = {1, 2, 3, 0, 0, 1};
  ASSERT_EQ(run([&](uint32_t p) { return cvnMakeSetViewer(p, rc, 1, viewer); }), 1);
  EXPECT_EQ(out(0), 42.0f);
  EXPECT_EQ(ctx(rc).viewerPos, (std::array<float, 3>{1, 2, 3}));
  EXPECT_EQ(ctx(rc).viewerDir[2], -1.0f);
  ASSERT_EQ(run([&](uint32_t p) { return cvnMakeSetViewer(p, rc, 0, viewer); }), 1);
  EXPECT_FLOAT_EQ(out(0), 0.6f);  // recompiled: 0.1 + 1 x 0.5
}

TEST_F(RenderState, LightListWordsOutsideGuestRam_AreNotRead) {
  // An RC is any 560 bytes of guest RAM, so its light-list words can hold anything; a material packet
  // still sets the material and compiles nothing from them.
  const struct {
    uint32_t list, compiled;
  } cases[] = {
      {0xFFFFFFFF, 0xFFFFFFFF},  // the last byte of the address space
      {0xFFFFFF00, 0xFFFFFFF0},  // past guest RAM
  };
  const float material[13] = {0.1f, 0.2f, 0.3f, 1, 1, 1, 1, 1, 1, 0, 0, 0, 1};
  for (const auto& c : cases) {
    ctx(rc).lightList = c.list;
    ctx(rc).compiledLights = c.compiled;
    EXPECT_EQ(run([&](uint32_t p) { return cvnMakeSetMaterial(p, rc, material); }), 1) << std::hex << c.list;
    EXPECT_EQ(ctx(rc).material[0], 0.1f);
  }
}

TEST_F(RenderState, PatternColoursMasksAndPixelCode) {
  const uint8_t rows[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  ASSERT_EQ(run([&](uint32_t p) { return cvnMakeSetPattern(p, rc, 1, rows); }), 1);
  EXPECT_EQ(ctx(rc).pattern, (std::array<uint32_t, 4>{0x22221111, 0x44443333, 0x66665555, 0x88887777}));
  EXPECT_EQ(ctx(rc).flags & kFlagPattern, kFlagPattern);
  ASSERT_EQ(run([&](uint32_t p) { return cvnMakeSetPattern(p, rc, 0, rows); }), 1);
  for (uint32_t w : ctx(rc).pattern) EXPECT_EQ(w, 0xFFFFFFFFu);

  ASSERT_EQ(run([&](uint32_t p) { return cvnMakeSetColor(p, rc, 0.5f, 1.0f, 0.0f); }), 1);
  EXPECT_EQ(ctx(rc).colorRgb, 0x7FFF00u);  // 127.5 truncates to 0x7F
  EXPECT_EQ(ctx(rc).colorPixel, 0x3FE03FE0u);

  ASSERT_EQ(run([&](uint32_t p) { return cvnMakeSetWriteMask(p, rc, 0, 0x00FF00FF); }), 1);
  ASSERT_EQ(run([&](uint32_t p) { return cvnMakeSetWriteMask(p, rc, 1, 0x0000FFFF); }), 1);
  EXPECT_EQ(ctx(rc).writeMaskRgb, 0x000000FFu);
  ASSERT_EQ(run([&](uint32_t p) { return cvnMakeSetWriteMask(p, rc, 2, 0); }), 1);
  EXPECT_EQ(ctx(rc).writeMaskRgb, 0x000000FFu);

  struct Case {
    uint8_t code, map;
  } codes[] = {{0x00, 0x80}, {0x01, 0x90}, {0x02, 0x84}, {0x04, 0xA0}, {0x08, 0x88}, {0x10, 0x81}, {0x20, 0x82}, {0x3F, 0xBF}};
  for (const Case& c : codes) {
    ASSERT_EQ(run([&](uint32_t p) { return cvnMakeSetPixelCode(p, rc, c.code); }), 1);
    EXPECT_EQ(ctx(rc).pixelCodeMap, c.map) << int(c.code);
  }
  ASSERT_EQ(run([&](uint32_t p) { return cvnMakeSetTransparency(p, rc, 1, 0x1234); }), 1);
  EXPECT_EQ(ctx(rc).transparency, 0x1234u);
  ASSERT_EQ(run([&](uint32_t p) { return cvnMakeSetTransparency(p, rc, 0, 0x1234); }), 1);
  EXPECT_EQ(ctx(rc).transparency, 0xFFFFFFFFu);
  EXPECT_EQ(engine().loadedRc, kNone);
}

}  // namespace render_state_test
}  // namespace vrek
