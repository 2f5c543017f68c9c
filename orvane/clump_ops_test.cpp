// Clump operations: the polygon, hierarchy and find walks with their error protocol, tag searches,
// merging geometry, boxes and normalising, and shape files written and built back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvane/geometry_test_support.h"
#include "platform/dos/dos.h"

namespace clump_ops_test {

using orvane::testing::addPolygon;
using orvane::testing::clumpWith;

std::vector<void*>& visits() {
  static std::vector<void*> v;
  return v;
}

struct ClumpOps : orvane::testing::GeometryTest {
  void SetUp() override {
    GeometryTest::SetUp();
    visits().clear();
  }
  // A row of unit squares in the z = 0 plane, each a quadrilateral of its own.
  static OvClump* squares(int n) {
    OvClump* c = OvCreateClump(0, 0);
    for (int i = 0; i < n; ++i) {
      OvAddClumpVertex(c, i, 0, 0);
      OvAddClumpVertex(c, i + 1, 0, 0);
      OvAddClumpVertex(c, i + 1, 1, 0);
      OvAddClumpVertex(c, i, 1, 0);
      addPolygon(c, {4 * i + 1, 4 * i + 2, 4 * i + 3, 4 * i + 4});
    }
    return c;
  }
  static OvClump* tagged(int32_t tag) {
    OvClump* c = OvCreateClump(0, 0);
    OvSetClumpTag(c, tag);
    return c;
  }
};

TEST_F(ClumpOps, PolygonWalk_VisitsASplitPolygonOnceAndStopsAtACallbackError) {
  // An L-shaped hexagon is split into pieces; the walk sees the polygon, never a piece.
  OvClump* c =
      clumpWith({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}, {3, 0, 0}, {3, 1, 0}});
  OvPolygon* l = addPolygon(c, {1, 2, 3, 4, 5, 6});
  OvPolygon* quad = addPolygon(c, {2, 7, 8, 3});
  ASSERT_NE(l->nextPiece, nullptr);
  OvForAllPolygonsInClump(c, [](OvPolygon* p) {
    visits().push_back(p);
    return p;
  });
  EXPECT_EQ(visits(), (std::vector<void*>{l, quad}));
  OvDestroyClump(c);

  OvClump* five = squares(5);
  OvSetError(OvErrNoMemory);  // pending before the walk
  visits().clear();
  EXPECT_EQ(OvForAllPolygonsInClump(five,
                                    [](OvPolygon* p) {
                                      visits().push_back(p);
                                      if (visits().size() == 3) OvSetError(OvErrBadVertexIndex);
                                      return p;
                                    }),
            nullptr);
  EXPECT_EQ(visits().size(), 3u);
  EXPECT_EQ(OvGetError(), OvErrBadVertexIndex);

  OvSetError(OvErrNoMemory);
  EXPECT_EQ(OvForAllPolygonsInClump(five, [](OvPolygon* p) { return p; }), five);
  EXPECT_EQ(OvGetError(), OvErrNoMemory);  // put back at the normal end

  // Destroying every polygon from inside the walk leaves the clump empty, without an error.
  EXPECT_EQ(OvForAllPolygonsInClump(five,
                                    [](OvPolygon* p) {
                                      OvDestroyPolygon(p);
                                      return p;
                                    }),
            five);
  EXPECT_EQ(OvGetClumpNumPolygons(five), 0);
  OvDestroyClump(five);
}

TEST_F(ClumpOps, HierarchyWalk_ChildrenFirst_FindSkipsOnlyTheFailingSubtree) {
  // root(1) has the children a(2) and d(5); a has b(3) and c(4).
  OvClump *root = tagged(1), *a = tagged(2), *b = tagged(3), *c = tagged(4), *d = tagged(5);
  OvAddChildToClump(root, a);
  OvAddChildToClump(a, b);
  OvAddChildToClump(a, c);
  OvAddChildToClump(root, d);

  EXPECT_EQ(OvForAllClumpsInHierarchyInt(
                root,
                [](OvClump* k, int32_t) {
                  visits().push_back(k);
                  return k;
                },
                0),
            root);
  EXPECT_EQ(visits(), (std::vector<void*>{b, c, a, d, root}));

  // An error at a ends the walk: d and root are not visited.
  visits().clear();
  EXPECT_EQ(OvForAllClumpsInHierarchy(root,
                                      [](OvClump* k) {
                                        visits().push_back(k);
                                        if (k->tag == 2) OvSetError(OvErrBadHints);
                                        return k;
                                      }),
            nullptr);
  EXPECT_EQ(visits(), (std::vector<void*>{b, c, a}));
  EXPECT_EQ(OvGetError(), OvErrBadHints);

  // The find visits the clump first; an error at a skips b and c, and the search goes on to d.
  visits().clear();
  OvClump* found = OvFindClumpInHierarchyInt(
      root,
      [](OvClump* k, int32_t wanted) {
        visits().push_back(k);
        if (k->tag == 2) OvSetError(OvErrBadHints);
        return k->tag == wanted ? 1 : 0;
      },
      5);
  EXPECT_EQ(found, d);
  EXPECT_EQ(visits(), (std::vector<void*>{root, a, d}));
  EXPECT_EQ(OvGetError(), OvErrBadHints);

  EXPECT_EQ(OvFindTaggedClump(root, 4), c);
  EXPECT_EQ(OvFindTaggedClump(root, 9), nullptr);
  EXPECT_EQ(OvForAllClumpsInHierarchy(nullptr, [](OvClump* k) { return k; }), nullptr);
  EXPECT_EQ(OvGetError(), OvErrNullArgument);
  OvDestroyClump(root);
}

TEST_F(ClumpOps, TaggedPolygon_ComparesSixteenBitsAndTakesTheLastMatch) {
  OvClump* c = squares(3);
  std::vector<OvPolygon*> polygons;
  OvForAllPolygonsInClumpPointer(
      c,
      [](OvPolygon* p, void* out) {
        static_cast<std::vector<OvPolygon*>*>(out)->push_back(p);
        return p;
      },
      &polygons);
  OvSetPolygonTag(polygons[0], 7);
  OvSetPolygonTag(polygons[2], 7);
  EXPECT_EQ(OvFindTaggedPolygon(c, 7), polygons[2]);
  EXPECT_EQ(OvFindTaggedPolygon(c, 65543), polygons[2]);
  EXPECT_EQ(OvFindTaggedPolygon(c, 8), nullptr);
  OvDestroyClump(c);
}

TEST_F(ClumpOps, AppendGeometry_PlacesTheSourceByItsMatrixAndShiftsIndices) {
  OvClump* dst = squares(1);
  OvClump* src = squares(1);
  const OvVector along{1, 0, 0};
  OvSetVertexNormal(src, 2, &along);
  OvMatrix m;
  OvMatrixIdentity(&m);
  OvMatrixTranslate(&m, 0, 0, 5, OvReplace);
  OvMatrixRotate(&m, 0, 0, 1, 90, OvPreconcat);  // turn first, then move
  OvTransformClump(src, &m, OvReplace);
  ASSERT_EQ(OvAddClumpGeometry(dst, src), dst);
  EXPECT_EQ(OvGetClumpNumVertices(dst), 8);
  EXPECT_EQ(OvGetClumpNumPolygons(dst), 2);
  OvVector p;
  OvGetClumpVertex(dst, 7, &p);  // (1, 1, 0) turned a quarter about z, moved to z = 5
  EXPECT_NEAR(p.x, -1.0, 1e-6);
  EXPECT_NEAR(p.y, 1.0, 1e-6);
  EXPECT_NEAR(p.z, 5.0, 1e-6);
  OvVector n;
  OvGetVertexNormal(dst, 6, &n);  // the given normal turned with it
  EXPECT_NEAR(n.y, 1.0, 1e-3);
  OvPolygon* copy = static_cast<OvPolygon*>(dst->drawable->items()[1]);
  int32_t indices[4];
  ASSERT_EQ(OvGetPolygonVertexIndices(copy, indices), 4);
  EXPECT_EQ(std::vector<int32_t>(indices, indices + 4), (std::vector<int32_t>{5, 6, 7, 8}));
  OvDestroyClump(src);
  OvDestroyClump(dst);
}

TEST_F(ClumpOps, BoxTransformAndNormalize) {
  OvClump* c = clumpWith({{1, 2, 3}, {5, -2, 4}, {3, 0, 11}});
  OvMatrix move;
  OvMatrixIdentity(&move);
  OvMatrixTranslate(&move, 10, 0, 0, OvReplace);
  OvTransformClump(c, &move, OvReplace);
  OvVector lo, hi;
  OvGetClumpBBox(c, &lo, &hi);
  EXPECT_EQ(lo.x, 11.0f);
  EXPECT_EQ(hi.x, 15.0f);
  EXPECT_EQ(lo.y, -2.0f);
  EXPECT_EQ(hi.z, 11.0f);

  // Normalising scales the largest extent of the world box to 1 and folds the clump's matrices
  // into its children.
  OvClump* child = OvCreateClump(0, 0);
  OvAddChildToClump(c, child);
  OvNormalizeClump(c);
  OvGetClumpBBox(c, &lo, &hi);
  EXPECT_NEAR(hi.z - lo.z, 1.0, 1e-6);
  EXPECT_NEAR(hi.x - lo.x, 0.5, 1e-6);
  // ... and centres the box on the origin: world x 11..15, y -2..2, z 3..11 become -0.25..0.25,
  // -0.25..0.25 and -0.5..0.5.
  for (const auto& [got, want] : {std::pair{lo.x, -0.25f}, {hi.x, 0.25f}, {lo.y, -0.25f}, {hi.y, 0.25f},
                                  {lo.z, -0.5f}, {hi.z, 0.5f}})
    EXPECT_NEAR(got, want, 1e-6);
  EXPECT_EQ(c->modelling.identity, 1);
  OvMatrix childLtm;
  OvGetClumpLTM(child, &childLtm);
  EXPECT_EQ(childLtm.m[3][0], 10.0f);  // the clump's placement moved into its child

  OvMatrix scale;
  OvMatrixIdentity(&scale);
  OvMatrixScale(&scale, 2, 2, 2, OvReplace);
  OvTransformClumpVertices(c, &scale);
  OvGetClumpBBox(c, &lo, &hi);
  EXPECT_NEAR(hi.z - lo.z, 2.0, 1e-6);
  OvDestroyClump(c);
}

struct ShapeBuilders : ClumpOps {
  std::FILE* open(const char* name, const char* mode) {
    return dos::fopen((std::string("C:\\") + name).c_str(), mode);
  }

  // Vertices on exact fractions, a split concave polygon and surfaces that survive six decimals.
  static OvClump* model() {
    OvClump* c =
        clumpWith({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 2, 0}, {0, 2, 0}, {0.5f, -1.25f, 3}});
    OvPolygon* l = addPolygon(c, {1, 2, 3, 4, 5, 6});
    OvSetPolygonSurface(l, 0.5, 0.25, 0.75);
    OvSetPolygonColor(l, 1.0, 0.5, 0.0);
    OvPolygon* t = addPolygon(c, {1, 7, 2});
    OvSetPolygonSurface(t, 0.125, 1.0, 0.0);
    OvSetPolygonColor(t, 0.25, 0.125, 1.0);
    return c;
  }
  static void expectSame(OvClump* a, OvClump* b) {
    ASSERT_EQ(a->vertices->length, b->vertices->length);
    for (int32_t s = 0; s < a->vertices->length; ++s) {
      const OvVertex &p = a->vertices->slots()[s], &q = b->vertices->slots()[s];
      EXPECT_EQ(p.x, q.x) << "slot " << s;
      EXPECT_EQ(p.y, q.y) << "slot " << s;
      EXPECT_EQ(p.z, q.z) << "slot " << s;
      EXPECT_EQ(p.normalX, q.normalX) << "slot " << s;
      EXPECT_EQ(p.normalZ, q.normalZ) << "slot " << s;
      EXPECT_EQ(p.polygonCount, q.polygonCount) << "slot " << s;
      EXPECT_EQ(p.flags, q.flags) << "slot " << s;
    }
    ASSERT_EQ(a->polygonCount, b->polygonCount);
    ASSERT_EQ(a->drawable->count, b->drawable->count);
    for (int32_t i = 0; i < a->drawable->count; ++i) {
      auto* p = static_cast<OvPolygon*>(a->drawable->items()[i]);
      auto* q = static_cast<OvPolygon*>(b->drawable->items()[i]);
      ASSERT_EQ(p->vertexCount, q->vertexCount);
      for (int32_t k = 0; k < p->vertexCount; ++k)
        EXPECT_EQ(OvVertexIndex(a->vertices, p->vertices()[k]), OvVertexIndex(b->vertices, q->vertices()[k]));
      EXPECT_EQ(p->material.ambient, q->material.ambient);
      EXPECT_EQ(p->material.diffuse, q->material.diffuse);
      EXPECT_EQ(p->material.specular, q->material.specular);
      EXPECT_EQ(p->material.color, q->material.color);
      EXPECT_EQ(p->material.renderer.list, q->material.renderer.list);
      EXPECT_EQ(p->normalZ, q->normalZ);
      EXPECT_EQ(p->centreX, q->centreX);
      EXPECT_EQ(p->centreY, q->centreY);
      EXPECT_EQ(p->groupHead == p, q->groupHead == q);
    }
  }
};

TEST_F(ShapeBuilders, TextShape_WrittenAndBuiltBackIsTheSameClump) {
  OvClump* original = model();
  std::FILE* f = open("MODEL.TXT", "w");
  ASSERT_EQ(OvWriteTextShape(original, f), 1);
  dos::fclose(f);
  EXPECT_EQ(folder.read("MODEL.TXT").substr(0, 7), "7 2\r\n\r\n");

  // Inside an open model script the bulk-load flag is set: the shape puts it back as it found it.
  orvane::geo().bulkLoad = 1;
  f = open("MODEL.TXT", "r");
  int32_t v = 0, p = 0;
  ASSERT_TRUE(OvScanInt(f, &v) && OvScanInt(f, &p));
  OvVertexArray* array = OvReadTextVertices(f, v);  // deferred: the finishing pass settles them
  OvClump* copy = OvBuildTextShapeClump(f, array, p);
  dos::fclose(f);
  EXPECT_EQ(orvane::geo().bulkLoad, 1);
  orvane::geo().bulkLoad = 0;
  ASSERT_NE(copy, nullptr);
  expectSame(original, copy);
  OvDestroyClump(copy);
  OvDestroyClump(original);
}

TEST_F(ShapeBuilders, BinaryShape_WrittenAndBuiltBackIsTheSameClump) {
  OvClump* original = model();
  std::FILE* f = open("MODEL.BIN", "wb");
  ASSERT_EQ(OvWriteBinaryShape(original, f), 1);
  dos::fclose(f);
  const std::string bytes = folder.read("MODEL.BIN");
  EXPECT_EQ(bytes.substr(0, 4), "KMWT");
  EXPECT_EQ(bytes.substr(12, 4), "VN01");
  EXPECT_EQ(bytes[7], char(15));  // 7 vertices + 8 corners

  f = open("MODEL.BIN", "rb");
  uint32_t header[4];
  ASSERT_EQ(OvReadSwapped(f, header, 16, 4), 16);
  OvVertexArray* array = OvReadBinaryVertices(f, int32_t(header[1]), 1);
  OvClump* copy = OvBuildBinaryShapeClump(f, array, int32_t(header[2]), 1);
  dos::fclose(f);
  ASSERT_NE(copy, nullptr);
  expectSame(original, copy);
  OvDestroyClump(copy);

  f = open("MODEL.BIN", "rb");
  OvReadSwapped(f, header, 16, 4);
  array = OvReadBinaryVertices(f, int32_t(header[1]), 1);
  EXPECT_EQ(OvBuildBinaryShapeClump(f, array, int32_t(header[2]), 2), nullptr);
  dos::fclose(f);
  EXPECT_EQ(OvGetRawError(), OvErrBadShapeVersion);
  OvGetError();
  OvDestroyClump(original);
}

TEST_F(ShapeBuilders, WritersOnAFailingStream_ReturnZeroWithWriteFailed) {
  OvClump* original = model();
  folder.write("RO.TXT", "");
  for (auto write : {OvWriteTextShape, OvWriteBinaryShape}) {
    std::FILE* f = open("RO.TXT", "r");  // opened for reading: every write fails
    dos::setvbuf(f, nullptr, _IONBF, 0);
    EXPECT_EQ(write(original, f), 0);
    EXPECT_EQ(OvGetError(), OvErrWriteFailed);
    dos::fclose(f);
  }
  OvDestroyClump(original);
}

}  // namespace clump_ops_test
