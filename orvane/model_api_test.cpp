// The modelling calls: primitives and their faces, the writer's exact text, and hierarchies built in
// code that survive a write and a read.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "orvane/model_test_support.h"

namespace model_api_test {

using orvane::testing::ModelTest;

// Fixture whose end() closes the open clump and checks the result with EXPECT, not ASSERT, so a
// failure still returns null to the caller. A nested end() closes only the innermost clump, so two
// calls are needed to close a child and then its parent.
struct ModelApiTest : ModelTest {
  // Ends the open clump and keeps it; the test destroys it.
  OvClump* end() {
    OvClump* c = OvClumpEnd(nullptr);
    EXPECT_NE(c, nullptr) << OvGetRawError();
    return c;
  }
};

// ---- Primitives ---------------------------------------------------------------------------------------------

OvVector polygonNormal(OvPolygon* p) {
  // From the vertices: the right-hand normal of the first corner.
  const OvVertex* const* v = p->vertices();
  const OvVector a{v[1]->x - v[0]->x, v[1]->y - v[0]->y, v[1]->z - v[0]->z};
  const OvVector b{v[2]->x - v[0]->x, v[2]->y - v[0]->y, v[2]->z - v[0]->z};
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// The plain mean of the polygon's vertex positions; the test uses it as a point on the face to
// decide which side the normal faces.
OvVector polygonCentre(OvPolygon* p) {
  OvVector c{0, 0, 0};
  for (int32_t i = 0; i < p->vertexCount; ++i) {
    c.x += p->vertices()[i]->x;
    c.y += p->vertices()[i]->y;
    c.z += p->vertices()[i]->z;
  }
  const float n = float(p->vertexCount);
  return {c.x / n, c.y / n, c.z / n};
}

TEST_F(ModelApiTest, Primitives_HaveTheirCounts_AndFacesPointingAwayFromTheirAxisOrCentre) {
  // One primitive to build, the vertex and polygon counts the test expects, and the reference
  // point its faces are checked against.
  struct Case {
    const char* what;
    int32_t (*make)();
    int32_t vertices, polygons;
    OvVector inside;  // a point the faces turn away from (towards, for `inward`)
    bool inward;
  };
  // The expected counts follow from the arguments: a cylinder with 5 segments has two rings of 5
  // vertices and 5 side faces, and a cone with 6 segments has 6 base vertices plus an apex. Sphere
  // level 0 is a cube (8/6), level 1 is 6/8, and the hemispheres are 5/4 and 13/16. Negative radii
  // give the inverted cases.
  const Case cases[] = {
      {"block", [] { return OvModelBlock(2, 4, 6); }, 8, 6, {0, 0, 0}, false},
      {"cylinder", [] { return OvModelCylinder(2, 1, 0.5, 5); }, 10, 5, {0, 1, 0}, false},
      {"inverted cylinder", [] { return OvModelCylinder(2, -1, -0.5, 5); }, 10, 5, {0, 1, 0}, true},
      {"cone", [] { return OvModelCone(2, 1, 6); }, 7, 6, {0, 0.5f, 0}, false},
      {"disc", [] { return OvModelDisc(3, 1, 4); }, 5, 4, {0, 2, 0}, false},
      {"sphere 0", [] { return OvModelSphere(1.5, 0); }, 8, 6, {0, 0, 0}, false},
      {"sphere 1", [] { return OvModelSphere(1, 1); }, 6, 8, {0, 0, 0}, false},
      {"sphere 3", [] { return OvModelSphere(2, 3); }, 38, 72, {0, 0, 0}, false},
      {"inverted sphere", [] { return OvModelSphere(-2, 2); }, 18, 32, {0, 0, 0}, true},
      {"hemisphere 1", [] { return OvModelHemisphere(1, 1); }, 5, 4, {0, 0, 0}, false},
      {"hemisphere 2", [] { return OvModelHemisphere(1, 2); }, 13, 16, {0, 0, 0}, false},
  };
  // Each case builds its own clump from a fresh begin, and destroys it before the next case
  // starts.
  for (const Case& c : cases) {
    ASSERT_EQ(OvClumpBegin(), 1);
    ASSERT_EQ(c.make(), 1) << c.what;
    OvClump* clump = end();
    ASSERT_NE(clump, nullptr) << c.what;
    EXPECT_EQ(OvGetClumpNumVertices(clump), c.vertices) << c.what;
    ASSERT_EQ(OvGetClumpNumPolygons(clump), c.polygons) << c.what;
    // Only the clump's own drawable list is walked; the primitives make no children.
    for (int32_t i = 0; i < clump->drawable->count; ++i) {
      auto* p = static_cast<OvPolygon*>(clump->drawable->items()[i]);
      const OvVector n = polygonNormal(p), centre = polygonCentre(p);
      // A face turns away from `inside` when its normal has a positive dot product with the vector
      // from `inside` to the face centre. The inverted cases expect a negative value instead.
      const OvVector out{centre.x - c.inside.x, centre.y - c.inside.y, centre.z - c.inside.z};
      const float facing = n.x * out.x + n.y * out.y + n.z * out.z;
      if (c.inward)
        EXPECT_LT(facing, 0) << c.what << " face " << i;
      else
        EXPECT_GT(facing, 0) << c.what << " face " << i;
      // The library's own normal agrees with the winding.
      OvVector stored;
      OvGetPolygonNormal(p, &stored);
      // Only the sign of the dot product is checked, so the stored normal must lie on the same
      // side as the winding normal; it need not have the same length.
      EXPECT_GT(stored.x * n.x + stored.y * n.y + stored.z * n.z, 0) << c.what << " face " << i;
    }
    OvVector lo, hi;
    OvGetClumpBBox(clump, &lo, &hi);
    // Sphere level 0 with radius 1.5 is the cube from the table, and its bounding box should be
    // 1.5 wide along x.
    if (std::string(c.what) == "sphere 0") {
      EXPECT_FLOAT_EQ(hi.x - lo.x, 1.5f);  // a cube of side r
    }
    // The disc's box must top out at y = 3, its first argument; its faces turn away from y = 2, so
    // they point up.
    if (std::string(c.what) == "disc") {
      EXPECT_FLOAT_EQ(hi.y, 3.0f);
    }
    OvDestroyClump(clump);
  }
  // None of the successful primitive calls may leave an error behind.
  EXPECT_EQ(OvGetError(), 0);
}

// Checks which bad inputs report an error code and which ones are silently ignored.
TEST_F(ModelApiTest, PrimitivesRefuseBadSizesAndNeedAnOpenClump) {
  // The check comes before any OvClumpBegin, so the call has no clump to add to.
  EXPECT_EQ(OvModelBlock(1, 1, 1), 0);
  EXPECT_EQ(OvGetError(), OvErrNoOpenClump);
  ASSERT_EQ(OvClumpBegin(), 1);
  // Each call returns 0 with OvErrOutOfRange. The cases are too few segments, radii of mixed sign,
  // a zero radius, hemisphere level 0 and a sphere radius of 0.
  const std::pair<const char*, int32_t (*)()> bad[] = {
      {"2 segments", [] { return OvModelCylinder(1, 1, 1, 2); }},
      {"mixed signs", [] { return OvModelCylinder(1, 1, -1, 5); }},
      {"zero radius", [] { return OvModelCone(1, 0, 5); }},
      {"hemisphere 0", [] { return OvModelHemisphere(1, 0); }},
      {"sphere radius 0", [] { return OvModelSphere(0, 2); }},
  };
  for (const auto& [what, make] : bad) {
    EXPECT_EQ(make(), 0) << what;
    EXPECT_EQ(OvGetError(), OvErrOutOfRange) << what;
  }
  // Texture mode 4 lies past the valid range, which randomMaterial keeps to 0..3.
  EXPECT_EQ(OvModelTextureModes(4), 0);
  EXPECT_EQ(OvGetError(), OvErrBadTextureMode);
  // A zero dimension is refused with a 0 return and no error code, so this call differs from the
  // out-of-range cases above.
  EXPECT_EQ(OvModelBlock(0, 1, 1), 0);  // nothing to make, and nothing to report
  EXPECT_EQ(OvGetError(), 0);
  // The clump opened at the start received no geometry, because every call before this one was
  // refused.
  EXPECT_EQ(OvClumpEnd(nullptr), nullptr);  // nothing was added
  EXPECT_EQ(OvGetError(), OvErrEmptyClump);
}

// ---- The writer's text ----------------------------------------------------------------------------------------

constexpr const char* kDefaultMaterial8 =
    "        Color 0.000000 0.000000 0.000000\n"
    "        Surface 0.00000000 0.00000000 0.00000000\n"
    "        Opacity 1.00000000\n"
    "        LightSampling Facet\n"
    "        GeometrySampling PointCloud\n"
    "        TextureModes Lit\n"
    "        Texture NULL\n";

// Even a single top-level clump is written inside Model, Transform and JointTransform blocks with
// Identity statements. Each Vertex number takes a field that a minus sign fills, as in the third
// vertex, and triangle indices count from 1.
TEST_F(ModelApiTest, SingleClump_IsWrittenWithTheFixedText) {
  ASSERT_EQ(OvClumpBegin(), 1);
  OvModelVertex(0, 0, 0);
  OvModelVertex(1.5, 0, 0);
  OvModelVertex(0, -1, 0);
  ASSERT_EQ(OvModelTriangle(1, 2, 3), 1);
  OvClump* c = end();
  const std::string expected = std::string("ModelBegin\n") +
                               "  TransformBegin\n"
                               "    Identity\n"
                               "    JointTransformBegin\n"
                               "      IdentityJoint\n"
                               "      ClumpBegin\n" +
                               kDefaultMaterial8 +
                               "\n"
                               "\n"
                               "        Vertex  0.000000  0.000000  0.000000\n"
                               "        Vertex  1.500000  0.000000  0.000000\n"
                               "        Vertex  0.000000 -1.000000  0.000000\n"
                               "\n"
                               "        Triangle 1 2 3\n"
                               "      ClumpEnd\n"
                               "      JointTransformEnd\n"
                               "  TransformEnd\n"
                               "ModelEnd\n";
  // writeScript comes from ModelTest and returns the written text.
  EXPECT_EQ(writeScript(c), expected);
  OvDestroyClump(c);
}

// Polygon material statements appear only where the material changes. Color is written before the
// first triangle and Diffuse before the QuadExt, and the last triangle needs no statement. The
// clump's Tag and hints come out in the writer's fixed order (Tag, RemoveHint, AddHint,
// AxisAlignment), not the order of the calls. The child restates the full default block at its
// deeper indent, then its own Color and Diffuse, which it inherits.
TEST_F(ModelApiTest, PolygonMaterials_AreWrittenAsTheirDifferences_AndChildrenStartAFullBlock) {
  ASSERT_EQ(OvClumpBegin(), 1);
  OvModelVertex(0, 0, 0);
  OvModelVertex(1, 0, 0);
  OvModelVertex(1, 1, 0);
  OvModelVertex(0, 1, 0);
  OvModelColor(0.5, 0.25, 0);
  OvModelTriangle(1, 2, 3);
  OvModelDiffuse(0.5);
  OvModelQuadExt(1, 2, 3, 4, 5);
  OvModelTriangle(1, 3, 4);
  OvModelTag(9);
  OvModelAddHint(OvHintContainer);
  OvModelRemoveHint(OvHintHs);
  OvModelAxisAlignment(OvAlignXyz);
  // Called before the child's OvClumpBegin; the expected text shows it as the child's Transform,
  // whose last row is 0 0 2 1.
  OvModelTranslate(0, 0, 2);
  ASSERT_EQ(OvClumpBegin(), 1);
  OvModelVertex(0, 0, 0);
  OvModelVertex(1, 0, 0);
  OvModelVertex(0, 1, 0);
  OvModelTriangle(1, 2, 3);
  // This call closes the child clump; the next end() closes the root and returns it.
  ASSERT_NE(end(), nullptr);
  OvClump* c = end();
  ASSERT_NE(c, nullptr);
  const std::string expected = std::string("ModelBegin\n") +
                               "  TransformBegin\n"
                               "    Identity\n"
                               "    JointTransformBegin\n"
                               "      IdentityJoint\n"
                               "      ClumpBegin\n" +
                               kDefaultMaterial8 +
                               "\n"
                               "        Tag 9\n"
                               "        RemoveHint HS\n"
                               "        AddHint Container\n"
                               "        AxisAlignment XYZ\n"
                               "\n"
                               "        Vertex  0.000000  0.000000  0.000000\n"
                               "        Vertex  1.000000  0.000000  0.000000\n"
                               "        Vertex  1.000000  1.000000  0.000000\n"
                               "        Vertex  0.000000  1.000000  0.000000\n"
                               "\n"
                               "        Color 0.500000 0.250000 0.000000\n"
                               "        Triangle 1 2 3\n"
                               "        Diffuse 0.50000000\n"
                               "        QuadExt 1 2 3 4 Tag 5\n"
                               "        Triangle 1 3 4\n"
                               "        TransformBegin\n"
                               "          Transform 1.000000 0.000000 0.000000 0.000000 0.000000 1.000000 0.000000 "
                               "0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 2.000000 1.000000\n"
                               "\n"
                               "          JointTransformBegin\n"
                               "            IdentityJoint\n"
                               "            ClumpBegin\n"
                               "              Color 0.000000 0.000000 0.000000\n"
                               "              Surface 0.00000000 0.00000000 0.00000000\n"
                               "              Opacity 1.00000000\n"
                               "              LightSampling Facet\n"
                               "              GeometrySampling PointCloud\n"
                               "              TextureModes Lit\n"
                               "              Texture NULL\n"
                               "\n"
                               "\n"
                               "              Vertex  0.000000  0.000000  0.000000\n"
                               "              Vertex  1.000000  0.000000  0.000000\n"
                               "              Vertex  0.000000  1.000000  0.000000\n"
                               "\n"
                               "              Color 0.500000 0.250000 0.000000\n"
                               "              Diffuse 0.50000000\n"
                               "              Triangle 1 2 3\n"
                               "            ClumpEnd\n"
                               "            JointTransformEnd\n"
                               "        TransformEnd\n"
                               "      ClumpEnd\n"
                               "      JointTransformEnd\n"
                               "  TransformEnd\n"
                               "ModelEnd\n";
  // Writing the script must leave the material stack depth as it found it.
  const size_t depth = size_t(OvGetMaterialStackDepth());
  EXPECT_EQ(writeScript(c), expected);
  EXPECT_EQ(size_t(OvGetMaterialStackDepth()), depth);
  OvDestroyClump(c);
}

// The first half shows that a failed write restores the material stack. The second half shows that
// a texture record in no dictionary is written as if absent.
TEST_F(ModelApiTest, WriterFailures_LeaveTheMaterialStackAsItWas) {
  ASSERT_EQ(OvClumpBegin(), 1);
  OvModelBlock(1, 1, 1);
  OvClump* c = end();
  // Creates an empty file and opens it read-only, so every write OvWriteModelScript attempts
  // fails.
  folder.write("RO.OVX", "");
  std::FILE* f = dos::fopen("C:\\RO.OVX", "r");  // writes to a stream open for reading fail
  ASSERT_NE(f, nullptr);
  const int32_t depth = OvGetMaterialStackDepth();
  EXPECT_EQ(OvWriteModelScript(c, f), 0);
  EXPECT_EQ(OvGetError(), OvErrScriptWrite);
  EXPECT_EQ(OvGetMaterialStackDepth(), depth);
  dos::fclose(f);

  // A texture in no dictionary has no statement and no error.
  OvTexture* loose = OvCreateTextureRecord();
  // Gives the block's first polygon a texture record created outside any dictionary.
  OvSetPolygonTexture(static_cast<OvPolygon*>(c->drawable->items()[0]), loose);
  const std::string text = writeScript(c);
  EXPECT_EQ(OvGetError(), 0);
  // The polygon keeps the reader's texture; the next one that has none says so.
  const size_t polygons = text.find("\n\n", text.find("Vertex"));
  // The first Texture statement after that point must be a "Texture NULL". That shows the loose
  // texture produced no statement of its own.
  EXPECT_EQ(text.find("Texture", polygons), text.find("Texture NULL", polygons));
  OvDestroyClump(c);
  OvDestroyTexture(loose);

  // A null first argument is rejected with OvErrNullArgument.
  EXPECT_EQ(OvWriteShape(nullptr, c), 0);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);
}

// ---- Round trips ---------------------------------------------------------------------------------------------------

// Distinct draw routines, so that every sampling pair is told apart from the others.
template <int N>
void drawRoutine(OvPolygon*) {}
// The fold expression runs once for each N from 0 to OvDrawPairCount - 1. It gives pair N the
// routines drawRoutine<N> and drawRoutine<N+100>, which differ from every other pair's as long as
// there are at most 100 pairs.
template <int... N>
void installDistinctRoutines(std::integer_sequence<int, N...>) {
  OvDevice* d = OvGetDevice();
  ((d->drawPair(size_t(N)) = OvDrawPair{drawRoutine<N>, drawRoutine<N + 100>}), ...);
}

// A deterministic generator, so each seed rebuilds the same hierarchy. next() is a linear
// congruential step modulo 2^32, relying on unsigned wrap-around, and it drops the low 8 bits.
struct Rng {
  uint32_t s;
  uint32_t next() {
    s = s * 1664525u + 1013904223u;
    return s >> 8;
  }
  // A value in 0..n-1; n must be positive.
  int32_t below(int32_t n) { return int32_t(next() % uint32_t(n)); }
  // A multiple of 1/8 in [-range, range], which is exact in float and in six-decimal text. For
  // example, range 2 draws below(33), giving 0..32, subtracts 16 and divides by 8, giving -2..2.
  double eighth(int32_t range) { return double(below(2 * range * 8 + 1) - range * 8) / 8.0; }
};

// The first three columns get random eighths in [-2, 2]. The last column stays 0 0 0 from the
// value-initialisation, except for m[3][3], which is set to 1.
OvMatrix randomMatrix(Rng& r) {
  OvMatrix m{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) m.m[i][j] = float(r.eighth(2));
  m.m[3][3] = 1;
  return m;
}

// Changes one of nine current-material attributes using quarter values, which survive the text
// exactly. Colour components stay within 0..0.75 and opacity is never 0. The texture is null a
// third of the time, and otherwise T1 or T2 with equal chance.
void randomMaterial(Rng& r) {
  const double quarter[] = {0, 0.25, 0.5, 0.75, 1.0};
  switch (r.below(9)) {
    case 0: OvModelColor(quarter[r.below(4)], quarter[r.below(4)], quarter[r.below(4)]); break;
    case 1: OvModelSurface(quarter[r.below(5)], quarter[r.below(5)], quarter[r.below(5)]); break;
    case 2: OvModelDiffuse(quarter[r.below(5)]); break;
    case 3: OvModelOpacity(quarter[1 + r.below(4)]); break;
    case 4: OvModelLightSampling(1 + r.below(2)); break;
    case 5: OvModelGeometrySampling(1 + r.below(3)); break;
    case 6: OvModelTextureModes(r.below(4)); break;
    case 7: OvModelTexture(r.below(3) == 0 ? nullptr : r.below(2) ? "T1" : "T2"); break;
    default: OvModelSpecular(quarter[r.below(5)]); break;
  }
}

// A clump with random placement, tag, hints, alignment, vertices, polygons and materials, and up
// to `depth` levels of children; the clump OvClumpEnd returned.
OvClump* randomClump(Rng& r, int32_t depth) {
  // The begin/end calls nest: Transform, then JointTransform, then Clump. They are closed in
  // reverse order at the end, after OvClumpEnd.
  OvTransformBegin();
  if (r.below(2)) {
    const OvMatrix m = randomMatrix(r);
    OvModelTransform(&m);
  } else {
    OvModelIdentity();
  }
  OvJointTransformBegin();
  if (r.below(2)) {
    const OvMatrix m = randomMatrix(r);
    OvModelTransformJoint(&m);
  } else {
    OvModelIdentityJoint();
  }
  EXPECT_EQ(OvClumpBegin(), 1);
  // The tag is 0, 7 or 14, and the hints are a 3-bit mask.
  OvModelTag(r.below(3) * 7);
  OvModelHints(r.below(8));
  OvModelAxisAlignment(1 + r.below(4));
  // Three to six vertices, each at eighth-step coordinates in [-4, 4].
  const int32_t n = 3 + r.below(4);
  for (int32_t i = 0; i < n; ++i) {
    const double uv[2] = {r.below(9) / 8.0, r.below(9) / 8.0};
    const double axes[3][3] = {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}};
    // Bit 0 of kind supplies a UV pair and bit 1 a unit-axis normal, so all four combinations
    // occur.
    const int32_t kind = r.below(4);
    EXPECT_NE(OvModelVertexExt(r.eighth(4), r.eighth(4), r.eighth(4), kind & 1 ? uv : nullptr,
                               kind & 2 ? axes[r.below(3)] : nullptr),
              0);
  }
  const int32_t polygons = 1 + r.below(4);
  for (int32_t k = 0; k < polygons; ++k) {
    for (int32_t m = r.below(3); m > 0; --m) randomMaterial(r);
    // Each polygon uses `count` consecutive ring vertices, from 3 up to all n, starting at a
    // random vertex and wrapping. Indices count from 1; with n = 5, start = 3 and count = 4, the
    // indices are 4 5 1 2.
    const int32_t count = 3 + r.below(n - 2);
    std::vector<int32_t> indices;
    const int32_t start = r.below(n);
    for (int32_t i = 0; i < count; ++i) indices.push_back(1 + (start + i) % n);
    // Half the polygons get tag 0; the others get a tag from 1 to 100.
    EXPECT_EQ(OvModelPolygonExt(count, indices.data(), r.below(2) * (1 + r.below(100))), 1) << OvGetRawError();
  }
  // In a third of the clumps, a block with a random first dimension is added to the same clump.
  if (r.below(3) == 0) OvModelBlock(0.5 * (1 + r.below(4)), 1, 2);
  // Children are built while this clump is still open, up to two per level. The returned pointers
  // are not kept, because comparison reaches children through firstChild and nextSibling.
  for (int32_t children = depth > 0 ? r.below(3) : 0; children > 0; --children) randomClump(r, depth - 1);
  OvClump* c = OvClumpEnd(nullptr);
  EXPECT_NE(c, nullptr) << OvGetRawError();
  OvJointTransformEnd();
  OvTransformEnd();
  return c;
}

// The vector travels through the context pointer. Both hierarchies are listed with the same
// traversal, so equal positions pair up the polygons.
std::vector<OvPolygon*> polygonsOf(OvClump* c) {
  std::vector<OvPolygon*> out;
  OvForAllPolygonsInClumpPointer(
      c,
      [](OvPolygon* p, void* v) {
        static_cast<std::vector<OvPolygon*>*>(v)->push_back(p);
        return p;
      },
      &out);
  return out;
}

// The identity flags must match, and all sixteen entries must agree within 1e-6.
void expectSameMatrix(const OvMatrix& a, const OvMatrix& b, const std::string& what) {
  EXPECT_EQ(a.identity, b.identity) << what;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], 1e-6) << what << " " << i << j;
}

// Vertex positions, normals and UVs are compared exactly, because the random values are eighths.
// Normals and UVs are compared only where the vertex's flag says they were given.
void expectSameHierarchy(OvClump* a, OvClump* b, const std::string& where) {
  expectSameMatrix(a->modelling, b->modelling, where + " modelling");
  expectSameMatrix(a->joint, b->joint, where + " joint");
  EXPECT_EQ(a->tag, b->tag) << where;
  EXPECT_EQ(a->hints, b->hints) << where;
  EXPECT_EQ(a->axisAlignment, b->axisAlignment) << where;
  ASSERT_EQ(OvGetClumpNumVertices(a), OvGetClumpNumVertices(b)) << where;
  for (int32_t i = 1; i <= OvGetClumpNumVertices(a); ++i) {
    const OvVertex &x = *OvVertexAt(a->vertices, i), &y = *OvVertexAt(b->vertices, i);
    const std::string v = where + " vertex " + std::to_string(i);
    EXPECT_EQ(x.x, y.x) << v;
    EXPECT_EQ(x.y, y.y) << v;
    EXPECT_EQ(x.z, y.z) << v;
    const uint8_t given = OvVertexGivenNormal | OvVertexGivenUV;
    EXPECT_EQ(x.flags & given, y.flags & given) << v;
    if (x.flags & OvVertexGivenNormal) {
      EXPECT_EQ(std::tie(x.normalX, x.normalY, x.normalZ), std::tie(y.normalX, y.normalY, y.normalZ)) << v;
    }
    if (x.flags & OvVertexGivenUV) {
      EXPECT_EQ(std::tie(x.u, x.v), std::tie(y.u, y.v)) << v;
    }
  }
  const auto pa = polygonsOf(a), pb = polygonsOf(b);
  ASSERT_EQ(pa.size(), pb.size()) << where;
  for (size_t k = 0; k < pa.size(); ++k) {
    const std::string p = where + " polygon " + std::to_string(k);
    // The arrays are zero-filled, so entries past the polygon's vertex count compare equal.
    std::array<int32_t, 256> ia{}, ib{};
    ASSERT_EQ(OvGetPolygonVertexIndices(pa[k], ia.data()), OvGetPolygonVertexIndices(pb[k], ib.data())) << p;
    EXPECT_EQ(ia, ib) << p;
    EXPECT_EQ(pa[k]->tag, pb[k]->tag) << p;
    const OvMaterial &ma = pa[k]->material, &mb = pb[k]->material;
    EXPECT_EQ(ma.color, mb.color) << p;
    EXPECT_EQ(std::tie(ma.ambient, ma.diffuse, ma.specular, ma.opacity),
              std::tie(mb.ambient, mb.diffuse, mb.specular, mb.opacity))
        << p;
    EXPECT_EQ(OvGetMaterialLightSampling(&ma), OvGetMaterialLightSampling(&mb)) << p;
    EXPECT_EQ(OvGetMaterialGeometrySampling(&ma), OvGetMaterialGeometrySampling(&mb)) << p;
    EXPECT_EQ(OvGetMaterialTextureModes(&ma), OvGetMaterialTextureModes(&mb)) << p;
    EXPECT_EQ(ma.texture, mb.texture) << p;
  }
  ASSERT_EQ(OvGetClumpNumChildren(a), OvGetClumpNumChildren(b)) << where;
  int32_t n = 0;
  // The child counts were asserted equal, so both sibling lists end together.
  for (OvClump *x = a->firstChild, *y = b->firstChild; x && y; x = x->nextSibling, y = y->nextSibling)
    expectSameHierarchy(x, y, where + "/" + std::to_string(n++));
}

// Every reflection and opacity byte, and the colours, come back from a write and a read as they were; a
// script with six decimals, as an earlier writer wrote byte 1 (0.003906, a hair below 1/256), reads as
// byte 1 too.
TEST_F(ModelApiTest, MaterialBytes_SurviveWriteAndRead_Exactly) {
  // Installed before the model is built, so the sampling pair of each material can be told apart
  // after the read.
  installDistinctRoutines(std::make_integer_sequence<int, OvDrawPairCount>{});
  // Starts from the default material, so earlier tests leave no state in polygon 0.
  OvResetMaterial(OvGetCurrentMaterial());
  ASSERT_EQ(OvModelBegin(), 1);
  ASSERT_EQ(OvClumpBegin(), 1);
  OvModelVertex(0, 0, 0);
  OvModelVertex(1, 0, 0);
  OvModelVertex(0, 1, 0);
  for (int b = 0; b < 256; ++b) {
    // Surface values b/256 map to byte b, as the check below shows: for b = 77, ambient 77/256
    // gives byte 77 and diffuse 178/256 gives byte 178.
    OvModelSurface(b / 256.0, (255 - b) / 256.0, (b * 7 % 256) / 256.0);
    // Opacity uses multiples of 4/256, with b = 255 written as exactly 1.0.
    OvModelOpacity(b == 255 ? 1.0 : (b & ~3) / 256.0);
    OvModelColor((b * 255 + 1) / 65536.0, (b * 3 + 7) / 65536.0, (65535 - b * 97) / 65536.0);
    ASSERT_EQ(OvModelTriangle(1, 2, 3), 1) << b;
  }
  OvClump* built = end();
  ASSERT_EQ(OvModelEnd(), 1);
  ASSERT_NE(built, nullptr);
  const auto polygons = polygonsOf(built);
  ASSERT_EQ(polygons.size(), 256u);
  for (int b : {1, 77, 255}) {
    EXPECT_EQ(polygons[size_t(b)]->material.ambient, b) << "the API keeps the byte it was given";
    EXPECT_EQ(polygons[size_t(b)]->material.diffuse, 255 - b);
  }
  const std::string text = writeScript(built);
  OvClump* read = readScript(text);
  ASSERT_NE(read, nullptr) << OvGetRawError();
  expectSameHierarchy(built, read, "written");
  // The read hierarchy must write the same text again, byte for byte.
  EXPECT_EQ(writeScript(read), text);
  OvDestroyClump(built);
  OvDestroyClump(read);

  // Lower-case keywords with six-decimal values. Multiplied by 256, these values round to 1, 255,
  // 128 and 252; 0.984375 × 256 is exactly 252. The second triangle carries them.
  OvClump* old = readScript(std::string("clumpbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ntriangle 1 2 3\n") +
                            "surface 0.003906 0.996094 0.500000\nopacity 0.984375\ntriangle 1 2 3\nclumpend\n");
  ASSERT_NE(old, nullptr) << OvGetRawError();
  const OvMaterial& m = polygonsOf(old).at(1)->material;
  EXPECT_EQ(std::tie(m.ambient, m.diffuse, m.specular, m.opacity), std::make_tuple(1, 255, 128, 252));
  OvDestroyClump(old);
}

// Forty fixed seeds give hierarchies up to three levels deep. Each must read back with the same
// structure and write the same text again.
TEST_F(ModelApiTest, RandomHierarchies_SurviveWriteAndRead_AndWriteTheSameTextAgain) {
  installDistinctRoutines(std::make_integer_sequence<int, OvDrawPairCount>{});
  OvResetMaterial(OvGetCurrentMaterial());
  // Two 64×64 images whose blue channel is the second character of the name, so the files differ.
  // Red and green run up to 252.
  for (const char* name : {"T1.BMP", "T2.BMP"})
    put(name, image_writer::writeBmp(image_writer::colourImage(
                  64, 64, [&](int32_t x, int32_t y) { return image_writer::Rgb{uint8_t(x * 4), uint8_t(y * 4), uint8_t(name[1])}; })));
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    const std::string where = "seed " + std::to_string(seed);
    Rng r{seed};
    ASSERT_EQ(OvModelBegin(), 1);
    OvClump* built = randomClump(r, 2);
    ASSERT_EQ(OvModelEnd(), 1);
    ASSERT_NE(built, nullptr) << where;
    // Reports the raw error code instead of just a nonzero flag when a build fails.
    EXPECT_EQ(OvGetError() ? OvGetRawError() : 0, 0) << where;
    const std::string text = writeScript(built);
    OvClump* read = readScript(text);
    // Prints the written text on failure so the statement that failed to read can be found.
    ASSERT_NE(read, nullptr) << where << " " << OvGetRawError() << "\n" << text;
    EXPECT_EQ(OvGetError(), 0) << where;
    EXPECT_EQ(writeScript(read), text) << where;
    expectSameHierarchy(built, read, where);
    OvDestroyClump(built);
    OvDestroyClump(read);
  }
}

}  // namespace model_api_test
