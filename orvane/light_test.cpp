// Lights: settings and their errors, the specular power table, the lighting kernels on hand-computed
// values, and relighting only when the clump's matrix or its scene's lights changed.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "orvane/geometry_test_support.h"

namespace light_test {

using orvane::testing::addPolygon;
using orvane::testing::clumpWith;

struct LightTest : orvane::testing::GeometryTest {
  void SetUp() override {
    GeometryTest::SetUp();
    OvGetDevice()->shadeLevels = 256;  // L = 255.0 in 16.16
  }

  // A light record aimed in clump space, as the transformation to the clump leaves it.
  static OvLight directional(int16_t dx, int16_t dy, int16_t dz, int32_t brightness) {
    OvLight l{};
    l.type = OvLightDirectional;
    l.clumpDirection[0] = dx;
    l.clumpDirection[1] = dy;
    l.clumpDirection[2] = dz;
    l.brightness = brightness;
    return l;
  }
  static OvLight positioned(uint32_t type, int32_t x, int32_t y, int32_t z, int32_t brightness) {
    OvLight l{};
    l.type = type;
    l.clumpPosition = {x, y, z};
    l.clumpDirection[1] = 16384;  // toward the light: a spot light shining down
    l.coneCosine = 56755;         // 30 degrees
    l.brightness = brightness;
    return l;
  }
  // The light value of a vertex at (x, y, z) with the given 2.14 normal and reflections.
  static int32_t lightVertex(OvLight* lights, int16_t nx, int16_t ny, int16_t nz, uint8_t ambient,
                             uint8_t diffuse, uint8_t specular, float x = 0, float y = 0, float z = 0) {
    OvVertex v{};
    v.x = x;
    v.y = y;
    v.z = z;
    v.normalX = nx;
    v.normalY = ny;
    v.normalZ = nz;
    v.ambient = ambient;
    v.diffuse = diffuse;
    v.specular = specular;
    OvSetCurrentLights(lights, 1);
    OvLightVertices(&v);
    return v.shade;
  }
};

TEST_F(LightTest, SpecularPowerTable_IsTheSixteenthPowerByFourSquarings) {
  const int32_t* table = orvane::state().scenes.SpecularPowerTable;
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[0], 0);
  EXPECT_EQ(table[0xB3], 213);
  EXPECT_EQ(table[0xF0], 23334);
  EXPECT_EQ(table[0xFF], 61552);
}

TEST_F(LightTest, Kernel_DirectionalHeadOnAddsDiffuseAndSpecular_AndNoSpecularAtThreshold) {
  struct Case {
    const char* what;
    int16_t nx, nz, dx;
    uint8_t ambient, diffuse, specular;
    int32_t brightness;
    int32_t expected;
  };
  // V = acc x 255 between the clamps; acc = ambient x 256 + fixmul(I, brightness).
  const Case cases[] = {
      // g = 0x10000: I = 0xFF00 + 0xFE01 = 0x1FD01; a quarter of it is 0x7F40.
      {"head on", 0, 16384, 0, 0, 255, 255, 0x4000, 0x7F40 * 255},
      {"head on without specular", 0, 16384, 0, 0, 255, 0, 0x4000, 0x3FC0 * 255},
      // g = 0xB333 exactly: I = 255 x 0xB333 >> 8 = 45695, no specular term.
      {"threshold", 12288, 11468, 1, 0, 255, 255, 0x10000, 45695 * 255},
      // g = 0xB334: table[0xB3] = 213 adds 213 x 255 >> 8 = 212.
      {"above threshold", 16384, 11468, 1, 0, 255, 255, 0x10000, (45696 + 212) * 255},
      {"ambient 255, full light", 0, 16384, 0, 255, 255, 255, 0x10000, 255 << 16},
      {"facing away", 0, -16384, 0, 0, 255, 255, 0x10000, 0x100},
      // fixmul(0x1FD01, -0x4000) rounds down to -32577: acc = 0xFF00 - 32577.
      {"negative brightness", 0, 16384, 0, 255, 255, 255, -0x4000, (0xFF00 - 32577) * 255},
      {"darkened below zero", 0, 16384, 0, 255, 255, 255, -0x10000, 0x100},
  };
  for (const Case& c : cases) {
    OvLight l = directional(c.dx, 0, 16384, c.brightness);
    EXPECT_EQ(lightVertex(&l, c.nx, 0, c.nz, c.ambient, c.diffuse, c.specular), c.expected) << c.what;
  }
  EXPECT_EQ(lightVertex(nullptr, 0, 0, 16384, 255, 0, 0), 255 << 16) << "ambient 255, no light";
  EXPECT_EQ(lightVertex(nullptr, 0, 0, 16384, 0, 255, 255), 0x100) << "ambient 0, no light";
}

TEST_F(LightTest, Kernel_PointAndSpotLights) {
  // A light 10 units above a vertex at the origin that faces up: r is capped at 0xFF00, so
  // I = 255 x 0xFF00 >> 8 = 0xFE01 and a quarter of it is 0x3F80.
  const int32_t lit = 0x3F80 * 255;
  OvLight point = positioned(OvLightPoint, 0, 10 << 16, 0, 0x4000);
  EXPECT_EQ(lightVertex(&point, 0, 16384, 0, 0, 255, 0), lit);
  OvLight spot = positioned(OvLightSpot, 0, 10 << 16, 0, 0x4000);
  EXPECT_EQ(lightVertex(&spot, 0, 16384, 0, 0, 255, 0), lit) << "inside the cone";
  EXPECT_EQ(lightVertex(&spot, 0, 16384, 0, 0, 255, 0, 20, 0, 0), 0x100) << "outside the cone";
  // 300 units away the squared distance does not fit 32 bits: the normalising path still lights.
  OvLight far = positioned(OvLightPoint, 0, 300 << 16, 0, 0x4000);
  EXPECT_EQ(lightVertex(&far, 0, 16384, 0, 0, 255, 0), lit);
  // At a slant the distance matters: e / len = cos 45 degrees.
  OvLight slant = positioned(OvLightPoint, 200 << 16, 200 << 16, 0, 0x10000);
  const int32_t v = lightVertex(&slant, 0, 16384, 0, 0, 255, 0);
  EXPECT_NEAR(v / 65536.0, 0.7071 * 255 * 255 / 256, 0.5);
  // A light at the lit point itself adds nothing.
  OvLight here = positioned(OvLightPoint, 0, 0, 0, 0x10000);
  EXPECT_EQ(lightVertex(&here, 0, 16384, 0, 0, 255, 255), 0x100);
}

TEST_F(LightTest, Polygon_GetsTheDeviceShadeOfItsColour) {
  OvClump* c = clumpWith({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  OvPolygon* p = addPolygon(c, {1, 2, 3, 4});
  ASSERT_EQ(p->normalZ, 16384);
  p->material.ambient = 0;
  p->material.diffuse = 255;
  p->material.specular = 0;
  p->material.color = 0x1000000;
  OvLight l = directional(0, 0, 16384, 0x4000);
  OvSetCurrentLights(&l, 1);
  OvLightPolygons(p);
  // The NullDevice adds the shade to the colour; the result is that shifted down by 8.
  EXPECT_EQ(p->facetShade, int32_t((0x1000000u + ((0x3FC0 * 255) >> 8)) >> 8));
  OvDestroyClump(c);
}

TEST_F(LightTest, Settings_DefaultsClampsAndErrors) {
  OvLight* spot = OvCreateLight(OvLightSpot, 1, 2, 3, 0.5);
  ASSERT_NE(spot, nullptr);
  EXPECT_EQ(spot->coneCosine, 56755);
  EXPECT_NEAR(OvGetLightConeAngle(spot), 30.0015, 1e-4);
  OvVector d;
  OvGetLightDirection(spot, &d);
  EXPECT_EQ(d.x, 0.0f);
  EXPECT_EQ(d.y, -1.0f);
  EXPECT_EQ(d.z, 0.0f);
  EXPECT_EQ(OvGetLightState(spot), OvLightOn);
  EXPECT_EQ(OvGetLightScene(spot), OvGetGlobalScene());

  OvSetLightBrightness(spot, 1.5);
  EXPECT_EQ(spot->brightness, 0x10000);
  OvSetLightBrightness(spot, -3);
  EXPECT_EQ(uint32_t(spot->brightness), 0xFFFF0000u);

  OvLight* sun = OvCreateLight(OvLightDirectional, 0, 0, -2, 1);
  OvLight* bulb = OvCreateLight(OvLightPoint, 1, 2, 3, 1);
  EXPECT_EQ(OvGetLightConeAngle(bulb), 180.0);
  EXPECT_EQ(OvGetLightConeAngle(sun), 0.0);
  EXPECT_EQ(OvPeekError(), 0);
  EXPECT_EQ(OvSetLightConeAngle(sun, 10), nullptr);
  EXPECT_EQ(OvPeekError(), 0) << "a cone on another type is refused silently";

  struct Refusal {
    const char* what;
    std::function<bool()> refused;
    int32_t error;
  };
  OvVector out;
  const Refusal refusals[] = {
      {"position of a directional light", [&] { return !OvSetLightPosition(sun, 1, 1, 1); },
       OvErrWrongLightType},
      {"read position of a directional light", [&] { return !OvGetLightPosition(sun, &out); },
       OvErrWrongLightType},
      {"direction of a point light", [&] { return !OvSetLightDirection(bulb, 1, 0, 0); },
       OvErrWrongLightType},
      {"read direction of a point light", [&] { return !OvGetLightDirection(bulb, &out); },
       OvErrWrongLightType},
      {"zero direction keeps the light", [&] { return OvSetLightDirection(sun, 0, 0, 0) == sun; },
       OvErrZeroVector},
      {"bad switch state", [&] { return !OvSwitchLight(sun, 3); }, OvErrBadState},
      {"type 4", [&] { return !OvCreateLight(4, 0, 0, 0, 1); }, OvErrWrongLightType},
      {"null light", [&] { return OvGetLightType(nullptr) == 0; }, OvErrNullArgument},
      {"null matrix keeps the light", [&] { return OvTransformLight(sun, nullptr) == sun; },
       OvErrNullArgument},
  };
  for (const Refusal& r : refusals) {
    EXPECT_TRUE(r.refused()) << r.what;
    EXPECT_EQ(OvGetError(), r.error) << r.what;
  }
  OvGetLightDirection(sun, &d);
  EXPECT_EQ(d.z, -1.0f) << "unchanged by the refused calls";
  EXPECT_EQ(OvGetSceneNumLights(OvGetGlobalScene()), 3) << "the refused type-4 light is gone";

  // A turned point light moves, a turned directional light turns.
  OvMatrix m;
  OvMatrixIdentity(&m);
  OvMatrixRotate(&m, 0, 0, 1, 90, OvReplace);
  OvTransformLight(sun, &m);
  OvGetLightDirection(sun, &d);
  EXPECT_NEAR(d.z, -1.0f, 1e-6);
  OvMatrixTranslate(&m, 10, 0, 0, OvReplace);
  OvTransformLight(bulb, &m);
  OvGetLightPosition(bulb, &out);
  EXPECT_EQ(out.x, 11.0f);
}

TEST_F(LightTest, Duplicate_KeepsConeDirectionStateAndScene) {
  OvScene* scene = OvCreateScene();
  OvLight* spot = OvCreateLight(OvLightSpot, 1, 2, 3, 0.25);
  OvSetLightConeAngle(spot, 45);
  OvSetLightDirection(spot, 1, 0, 0);
  OvSetLightData(spot, 77);
  OvSwitchLight(spot, OvLightOff);
  OvAddLightToScene(scene, spot);
  OvLight* copy = OvDuplicateLight(spot);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(OvGetLightType(copy), OvLightSpot);
  EXPECT_EQ(copy->coneCosine, spot->coneCosine);
  EXPECT_NEAR(OvGetLightConeAngle(copy), 45.0, 2e-3);
  OvVector d;
  OvGetLightDirection(copy, &d);
  EXPECT_EQ(d.x, 1.0f);
  EXPECT_EQ(d.y, 0.0f);
  EXPECT_EQ(OvGetLightBrightness(copy), 0.25);
  EXPECT_EQ(OvGetLightState(copy), OvLightOff);
  EXPECT_EQ(OvGetLightData(copy), 77);
  EXPECT_EQ(OvGetLightScene(copy), scene);
  EXPECT_EQ(OvGetSceneNumLights(scene), 2);
  EXPECT_EQ(OvDestroyScene(scene), 1);
  EXPECT_EQ(OvGetSceneNumLights(OvGetGlobalScene()), 0);
}

TEST_F(LightTest, LightClump_RelightsOnlyAfterAChange) {
  OvScene* scene = OvCreateScene();
  OvClump* c = clumpWith({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  OvPolygon* p = addPolygon(c, {1, 2, 3, 4});
  OvAddClumpToScene(scene, c);
  OvLight* sun = OvCreateLight(OvLightDirectional, 0, 0, -1, 1);
  OvLight* other = OvCreateLight(OvLightPoint, 0, 0, 5, 1);
  OvAddLightToScene(scene, sun);
  OvAddLightToScene(scene, other);
  OvSwitchLight(other, OvLightOff);

  constexpr int32_t kMark = 0x5A5A5A;
  // Lights the clump after marking its polygon; true when the kernel ran.
  auto relit = [&] {
    p->facetShade = kMark;
    OvLightClump(c);
    return p->facetShade != kMark;
  };
  EXPECT_TRUE(relit()) << "first lighting";
  EXPECT_FALSE(relit()) << "nothing changed";
  OvSetLightBrightness(other, 0.5);
  EXPECT_FALSE(relit()) << "brightness of an off light";

  struct Change {
    const char* what;
    void (*apply)(OvClump*, OvScene*, OvLight*, OvLight*);
  };
  const Change changes[] = {
      {"brightness of an on light",
       [](OvClump*, OvScene*, OvLight* s, OvLight*) { OvSetLightBrightness(s, 0.5); }},
      {"switched on", [](OvClump*, OvScene*, OvLight*, OvLight* o) { OvSwitchLight(o, OvLightOn); }},
      {"moved", [](OvClump*, OvScene*, OvLight*, OvLight* o) { OvSetLightPosition(o, 1, 1, 5); }},
      {"re-aimed", [](OvClump*, OvScene*, OvLight* s, OvLight*) { OvSetLightDirection(s, 0, -1, -1); }},
      {"switched off", [](OvClump*, OvScene*, OvLight*, OvLight* o) { OvSwitchLight(o, OvLightOff); }},
      {"marked", [](OvClump*, OvScene* sc, OvLight*, OvLight*) { OvMarkSceneLightsChanged(sc); }},
      {"on light removed", [](OvClump*, OvScene*, OvLight* s, OvLight*) { OvRemoveLightFromScene(s); }},
      {"on light added", [](OvClump*, OvScene* sc, OvLight* s, OvLight*) { OvAddLightToScene(sc, s); }},
      {"clump moved",
       [](OvClump* k, OvScene*, OvLight*, OvLight*) {
         OvMatrix m;
         OvMatrixTranslate(OvMatrixIdentity(&m), 0, 0, 1, OvReplace);
         OvTransformClump(k, &m, OvPostconcat);
         OvUpdateClumpLTM(k);
       }},
  };
  for (const Change& change : changes) {
    change.apply(c, scene, sun, other);
    EXPECT_TRUE(relit()) << change.what;
    EXPECT_FALSE(relit()) << change.what << ", then nothing";
  }
  OvDestroyScene(scene);
}

// A vertex-lit clump gets at each vertex that vertex's own light value, whether its lights are
// directional only (where the vertex lies does not matter), positioned only, or both.
TEST_F(LightTest, LightClump_VertexShadesAreEachVertexsOwnLightValue) {
  OvScene* scene = OvCreateScene();
  OvClump* c = clumpWith({{0, 0, 0}, {3, 0, 0}, {3, 2, 0}, {0, 2, 1}});
  addPolygon(c, {1, 2, 3, 4});
  OvSetClumpLightSampling(c, OvVertexLit);
  OvAddClumpToScene(scene, c);
  // Dim enough that the two together stay below the brightest level.
  OvLight* sun = OvCreateLight(OvLightDirectional, 0, -1, -1, 0.3);
  OvLight* lamp = OvCreateLight(OvLightPoint, 1, 1, 4, 0.4);
  OvAddLightToScene(scene, sun);
  OvAddLightToScene(scene, lamp);
  OvVertexArray* a = c->vertices;
  ASSERT_EQ(a->length, OvCornerSlots + 4);
  for (int32_t i = 0; i < 4; ++i) {
    OvVertex& v = a->slots()[OvCornerSlots + i];
    v.normalX = int16_t(2000 * (i / 2));  // vertices 0 and 1 share a normal, as 2 and 3 do
    v.normalY = 6000;
    v.normalZ = 14000;
    v.ambient = 20;
    v.diffuse = 200;
    v.specular = 90;
  }
  struct Case {
    const char* lights;
    int32_t sun, lamp;
  };
  for (const Case& k : {Case{"directional", OvLightOn, OvLightOff}, Case{"point", OvLightOff, OvLightOn},
                        Case{"both", OvLightOn, OvLightOn}}) {
    OvSwitchLight(sun, k.sun);
    OvSwitchLight(lamp, k.lamp);
    OvLightClump(c);
    std::vector<int32_t> shades;
    for (int32_t i = 0; i < 4; ++i) {
      const OvVertex& lit = a->slots()[OvCornerSlots + i];
      OvVertex alone = lit;
      alone.shade = 0;
      OvLightVertices(&alone);
      EXPECT_EQ(lit.shade, alone.shade) << k.lights << " light, vertex " << i;
      shades.push_back(lit.shade);
    }
    // The same normal at another place: only a point light tells the two apart.
    EXPECT_EQ(shades[0] != shades[1], k.lamp == OvLightOn) << k.lights << " light";
  }
  OvDestroyScene(scene);
}

// Directional lights only, swept: every vertex and polygon of the lit clump gets exactly the light value
// it gets lit on its own (where each light is looked at for what it is), over random normals,
// reflections, directions and brightnesses, highlights and dark sides included.
TEST_F(LightTest, LightClump_DirectionalOnlyGivesEachVertexAndPolygonItsOwnLightValue) {
  std::mt19937 rng(12);
  std::uniform_int_distribution<int> component(-16384, 16384), byte(0, 255);
  std::uniform_real_distribution<double> direction(-1.0, 1.0), brightness(-0.6, 1.0);
  OvScene* scene = OvCreateScene();
  OvClump* c = OvCreateClump(0, 0);
  constexpr int32_t kVertices = 300;
  for (int32_t i = 0; i < kVertices; ++i) OvAddClumpVertex(c, float(i % 17), float(i % 5), float(i % 11));
  std::vector<OvPolygon*> polygons;
  for (int32_t i = 1; i + 2 <= kVertices; i += 3) polygons.push_back(addPolygon(c, {i, i + 1, i + 2}));
  OvAddClumpToScene(scene, c);
  for (int i = 0; i < 3; ++i)
    OvAddLightToScene(
        scene, OvCreateLight(OvLightDirectional, direction(rng), direction(rng), -1.0, brightness(rng)));
  OvVertexArray* a = c->vertices;
  const auto aim = [&](int16_t& x, int16_t& y, int16_t& z) {
    x = int16_t(component(rng));
    y = int16_t(component(rng));
    z = int16_t(component(rng));
  };
  for (int32_t i = 0; i < kVertices; ++i) {
    OvVertex& v = a->slots()[OvCornerSlots + i];
    aim(v.normalX, v.normalY, v.normalZ);
    v.ambient = uint8_t(byte(rng));
    v.diffuse = uint8_t(byte(rng));
    v.specular = uint8_t(byte(rng));
  }
  for (OvPolygon* p : polygons) {
    aim(p->normalX, p->normalY, p->normalZ);
    p->material.ambient = uint8_t(byte(rng));
    p->material.diffuse = uint8_t(byte(rng));
    p->material.specular = uint8_t(byte(rng));
  }
  OvSetClumpLightSampling(c, OvVertexLit);
  OvLightClump(c);
  int brightest = 0;
  for (int32_t i = 0; i < kVertices; ++i) {
    const OvVertex& lit = a->slots()[OvCornerSlots + i];
    OvVertex alone = lit;
    alone.shade = 0;
    OvLightVertices(&alone);
    ASSERT_EQ(lit.shade, alone.shade) << "vertex " << i;
    brightest += lit.shade == 255 << 16;
  }
  OvSetClumpLightSampling(c, OvFacet);
  OvLightClump(c);
  for (size_t i = 0; i < polygons.size(); ++i) {
    const int32_t shade = polygons[i]->facetShade;
    polygons[i]->facetShade = 0;
    OvLightPolygons(polygons[i]);
    ASSERT_EQ(polygons[i]->facetShade, shade) << "polygon " << i;
  }
  EXPECT_GT(brightest, 0);  // some vertices reach the brightest level
  OvDestroyScene(scene);
}

}  // namespace light_test
