// Clumps: defaults, the hierarchy links, lazy local-to-world matrices, copies of whole hierarchies,
// destruction, and the clump's link to its scene.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "orvane/geometry_test_support.h"

namespace clump_test {

using orvane::testing::addPolygon;
using orvane::testing::clumpWith;
using Mat = std::array<std::array<double, 4>, 4>;

// Copies the sixteen float entries into doubles, so whole matrices can be compared with one
// EXPECT_EQ and multiplied here without float rounding.
Mat valuesOf(const OvMatrix& m) {
  Mat r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r[i][j] = m.m[i][j];
  return r;
}

// Plain 4x4 product a·b. With row-vector points the left factor acts first, so product(local,
// parent) maps a point through the clump's own matrices and then through the parent's placement.
Mat product(const Mat& a, const Mat& b) {
  Mat r{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

// Joint first, then modelling, then the parent's placement (points are row vectors).
Mat expectedLtm(const OvClump* c) {
  const Mat local = product(valuesOf(c->joint), valuesOf(c->modelling));
  // Recurses up the parent links: a top-level clump's expected matrix is its local one, and each
  // level multiplies on the right by its parent's expected matrix. For grandchild, child and root
  // this gives local(grandchild)·local(child)·local(root).
  return c->parent ? product(local, expectedLtm(c->parent)) : local;
}

// Checks the library's lazily computed local-to-world matrix against one rebuilt from the stored
// joint and modelling matrices, entry by entry within 1e-4. A failed ASSERT_NE returns from this
// helper only, not from the test.
void expectLtm(OvClump* c, const char* what) {
  OvMatrix ltm;
  ASSERT_NE(OvGetClumpLTM(c, &ltm), nullptr);
  const Mat want = expectedLtm(c);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_NEAR(ltm.m[i][j], want[i][j], 1e-4) << what << " [" << i << "][" << j << "]";
}

// Starts from identity before the OvReplace rotation, so the result does not depend on the
// uninitialised contents of m.
OvMatrix rotation(double x, double y, double z, double angle) {
  OvMatrix m;
  OvMatrixIdentity(&m);
  OvRotateMatrix(&m, x, y, z, angle, OvReplace);
  return m;
}

OvMatrix translation(double x, double y, double z) {
  OvMatrix m;
  OvMatrixIdentity(&m);
  OvTranslateMatrix(&m, x, y, z, OvReplace);
  return m;
}

// A clump of its own vertices and two tagged polygons, placed by a modelling and a joint matrix.
OvClump* level(int32_t tag, float offset) {
  // The fifth vertex sits at z = 1, so the triangle {1, 5, 2} stands out of the z = 0 plane of the
  // square.
  OvClump* c = clumpWith({{offset, 0, 0}, {offset + 1, 0, 0}, {offset + 1, 1, 0}, {offset, 1, 0}, {offset, 0, 1}});
  OvSetClumpTag(c, tag);
  // Polygon tags are tag·10 + 1 and tag·10 + 2, for example 31 and 32 for level 3. This lets the
  // rows from geometryOf show which level and which polygon they came from.
  OvSetPolygonTag(addPolygon(c, {1, 2, 3, 4}), int16_t(tag * 10 + 1));
  OvSetPolygonTag(addPolygon(c, {1, 5, 2}), int16_t(tag * 10 + 2));
  // Each level gets its own placement. For example, level 2 at offset -1 moves by (-1, -2, -1) and
  // turns 30 degrees about z, so mistakes in joint or modelling order change the result.
  const OvMatrix m = translation(offset, 2 * offset, -1), j = rotation(0, 0, 1, 15 * tag);
  OvTransformClump(c, &m, OvReplace);
  OvTransformClumpJoint(c, &j, OvReplace);
  return c;
}

// The positions of every polygon's vertices, polygon by polygon, with their tags.
std::vector<std::vector<float>> geometryOf(OvClump* c) {
  std::vector<std::vector<float>> out;
  OvForAllPolygonsInClumpPointer(
      c,
      [](OvPolygon* p, void* o) {
        // Each row is the polygon tag followed by x, y, z of each vertex in polygon order. A
        // quadrilateral gives 13 floats and a triangle 10.
        std::vector<float> row{float(p->tag)};
        for (int i = 0; i < p->vertexCount; ++i)
          row.insert(row.end(), {p->vertices()[i]->x, p->vertices()[i]->y, p->vertices()[i]->z});
        // The void* argument is the output vector, passed through the walk's pointer value because
        // the lambda cannot capture it.
        static_cast<std::vector<std::vector<float>>*>(o)->push_back(row);
        return p;
      },
      &out);
  return out;
}

struct Clumps : orvane::testing::GeometryTest {};

TEST_F(Clumps, NewClump_HasTheDocumentedDefaultsAndCapacities) {
  OvClump* c = OvCreateClump(0, 0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(OvGetClumpHints(c), OvHintHs);
  EXPECT_EQ(OvGetClumpLightSampling(c), OvFacet);
  EXPECT_EQ(OvGetClumpGeometrySampling(c), OvSolid);
  EXPECT_EQ(OvGetClumpState(c), OvClumpOn);
  EXPECT_EQ(OvGetClumpNumPolygons(c), 0);
  EXPECT_EQ(OvGetClumpNumVertices(c), 0);
  // The vertex array holds 16 ordinary slots plus OvCornerSlots extra ones.
  EXPECT_EQ(c->vertices->capacity, 16 + OvCornerSlots);
  EXPECT_EQ(c->drawable->capacity, 8);
  EXPECT_TRUE(c->ltm.identity && c->modelling.identity && c->joint.identity);
  // Asking for only 3 polygons still reserves 8 drawable slots, so the polygon capacity never
  // falls below 8.
  OvClump* small = OvCreateClump(0, 3);
  EXPECT_EQ(small->drawable->capacity, 8);
  OvDestroyClump(c);
  OvDestroyClump(small);
}

TEST_F(Clumps, ThreeLevelHierarchy_DuplicatedAndMoved_KeepsItsLocalToWorldMatrices) {
  OvClump* root = level(1, 0.5f);
  OvClump* child = level(2, -1.0f);
  OvClump* grandchild = level(3, 2.0f);
  ASSERT_EQ(OvAddChildToClump(root, child), root);
  ASSERT_EQ(OvAddChildToClump(child, grandchild), child);
  // Switching the grandchild off and presorting the child give the copy a state and a hint mode
  // that differ from the defaults it would otherwise get.
  OvSwitchClump(grandchild, OvClumpOff);
  OvRemoveClumpHints(child, OvHintEditable);  // presorted: the copy must take this mode over

  OvClump* copy = OvDuplicateClump(root);
  ASSERT_NE(copy, nullptr);
  OvClump* copyChild = OvGetClumpFirstChild(copy);
  ASSERT_NE(copyChild, nullptr);
  OvClump* copyGrandchild = OvGetClumpFirstChild(copyChild);
  ASSERT_NE(copyGrandchild, nullptr);

  const OvClump* originals[] = {root, child, grandchild};
  const OvClump* copies[] = {copy, copyChild, copyGrandchild};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(copies[i]->tag, originals[i]->tag);
    EXPECT_EQ(copies[i]->hints, originals[i]->hints);
    EXPECT_EQ(copies[i]->state, originals[i]->state);
    EXPECT_EQ(valuesOf(copies[i]->modelling), valuesOf(originals[i]->modelling));
    EXPECT_EQ(valuesOf(copies[i]->joint), valuesOf(originals[i]->joint));
    EXPECT_EQ(geometryOf(const_cast<OvClump*>(copies[i])), geometryOf(const_cast<OvClump*>(originals[i])));
  }
  // The presorted copy must come with its own polygon order list.
  EXPECT_NE(copyChild->order.polygons, nullptr);

  // Move the copy's root and bend the middle joint; nothing is recomputed until a matrix is read.
  const OvMatrix move = translation(3, -4, 5), bend = rotation(1, 0, 0, 40);
  // The move is postconcatenated onto the root's modelling matrix, while the bend is
  // preconcatenated onto the child's joint. Both only mark matrices dirty.
  OvTransformClump(copy, &move, OvPostconcat);
  OvTransformClumpJoint(copyChild, &bend, OvPreconcat);
  // Reading the deepest clump first makes the update start at the dirtiest ancestor and work down
  // through the chain.
  expectLtm(copyGrandchild, "grandchild read first");
  expectLtm(copyChild, "child");
  expectLtm(copy, "root");
  // The originals did not move.
  expectLtm(grandchild, "original grandchild");
  OvVector origin;
  OvGetClumpOrigin(copy, &origin);
  // The copy's root began with the original root's matrices. After the postconcatenated move of
  // (3, -4, 5), its origin equals the original translation shifted by that amount.
  EXPECT_NEAR(origin.x, root->ltm.m[3][0] + 3, 1e-5);
  EXPECT_NEAR(origin.y, root->ltm.m[3][1] - 4, 1e-5);

  const size_t before = liveBlocks();
  // Destroy returns 1 and frees the whole copied hierarchy, shown by the live-block count falling.
  // The original remains to be destroyed on its own.
  EXPECT_EQ(OvDestroyClump(copy), 1);
  EXPECT_LT(liveBlocks(), before);
  OvDestroyClump(root);
}

TEST_F(Clumps, LazyUpdate_RecomputesFromTheTopmostDirtyAncestorOnly) {
  OvClump* a = level(1, 0);
  OvClump* b = level(2, 1);
  OvClump* c = level(3, 2);
  OvAddChildToClump(a, b);
  OvAddChildToClump(b, c);
  expectLtm(c, "first read");
  for (OvClump* k : {a, b, c}) k->ltm.changed = 0;  // every write of the matrix sets it again

  const OvMatrix m = translation(0, 0, 7);
  OvTransformClump(b, &m, OvPostconcat);
  expectLtm(c, "after moving the middle clump");
  EXPECT_EQ(a->ltm.changed, 0) << "the root was clean and is not recomputed";
  EXPECT_EQ(b->ltm.changed, 1);
  EXPECT_EQ(c->ltm.changed, 1);

  for (OvClump* k : {a, b, c}) k->ltm.changed = 0;
  expectLtm(c, "read again");
  EXPECT_EQ(b->ltm.changed + c->ltm.changed, 0) << "nothing changed, nothing recomputed";

  // A top-level clump with identity matrices keeps its identity matrix untouched.
  OvClump* plain = OvCreateClump(0, 0);
  // The first update settles the clump. Then only the modelling matrix's changed flag is raised,
  // to show that identity matrices leave the local-to-world matrix unwritten.
  OvUpdateClumpLTM(plain);
  plain->ltm.changed = 0;
  plain->modelling.changed = 1;
  OvUpdateClumpLTM(plain);
  EXPECT_TRUE(plain->ltm.identity);
  EXPECT_EQ(plain->ltm.changed, 0);
  OvDestroyClump(plain);
  OvDestroyClump(a);
}

TEST_F(Clumps, Reparenting_MovesTheChildAndDetachingLeavesJointTimesModelling) {
  OvClump* p1 = level(1, 0);
  OvClump* p2 = level(2, 1);
  OvClump* kids[3] = {level(3, 2), level(4, 3), level(5, 4)};
  for (OvClump* k : kids) OvAddChildToClump(p1, k);
  EXPECT_EQ(OvGetClumpNumChildren(p1), 3);

  // Adding a clump that already has a parent unlinks it from the old parent and closes the gap
  // between its former siblings.
  OvAddChildToClump(p2, kids[1]);  // the middle child moves
  EXPECT_EQ(OvGetClumpNumChildren(p1), 2);
  EXPECT_EQ(OvGetClumpFirstChild(p1), kids[0]);
  EXPECT_EQ(OvGetClumpNextSibling(kids[0]), kids[2]);
  EXPECT_EQ(OvGetClumpParent(kids[1]), p2);
  EXPECT_EQ(OvGetClumpRoot(kids[1]), p2);
  expectLtm(kids[1], "under the new parent");

  EXPECT_EQ(OvRemoveChildFromClump(kids[2]), kids[2]);
  EXPECT_EQ(OvGetClumpParent(kids[2]), nullptr);
  // Removing the last child moves the parent's lastChild back to the remaining sibling.
  EXPECT_EQ(p1->lastChild, kids[0]);
  // Once detached, the expected matrix is the clump's own joint·modelling product, with no parent
  // term.
  expectLtm(kids[2], "detached");
  EXPECT_EQ(OvRemoveChildFromClump(kids[2]), kids[2]) << "a top-level clump is left alone";
  for (OvClump* c : {p1, p2, kids[2]}) OvDestroyClump(c);
}

TEST_F(Clumps, BadValues_AreRefusedWithTheirCodes) {
  OvClump* c = OvCreateClump(0, 0);
  struct Case {
    const char* what;
    bool (*refused)(OvClump*);
    int32_t error;
  };
  // Each case pairs a call expected to be refused with the error code it must leave. Some cases
  // ignore the clump and pass nullptr or call a global setter.
  const Case cases[] = {
      {"hints 8", [](OvClump* k) { return OvSetClumpHints(k, 8) == nullptr; }, OvErrBadHints},
      {"removing hint bits 8 is checked before the clump",
       [](OvClump*) { return OvRemoveClumpHints(nullptr, 8) == nullptr; }, OvErrBadHints},
      {"null clump", [](OvClump*) { return OvGetClumpTag(nullptr) == -1; }, OvErrNullArgument},
      {"state 3", [](OvClump* k) { return OvSwitchClump(k, 3) == nullptr; }, OvErrBadState},
      {"default hints 9", [](OvClump*) { return OvSetDefaultClumpHints(9) == OvErrBadHints; }, OvErrBadHints},
      {"bad combine mode", [](OvClump* k) { return OvTransformClump(k, &k->joint, 4) == nullptr; }, OvErrBadMode},
  };
  for (const Case& k : cases) {
    EXPECT_TRUE(k.refused(c)) << k.what;
    EXPECT_EQ(OvGetError(), k.error) << k.what;
  }
  // After every refusal, the clump's hints and state and the default hints are still the starting
  // values.
  EXPECT_EQ(OvGetClumpHints(c), OvHintHs);
  EXPECT_EQ(OvGetClumpState(c), OvClumpOn);
  EXPECT_EQ(OvGetDefaultClumpHints(), OvHintHs);
  OvDestroyClump(c);
}

TEST_F(Clumps, SameLightSamplingTwice_DoesNothingTheSecondTime) {
  OvClump* c = level(1, 0);
  OvSetClumpLightSampling(c, OvVertexLit);
  EXPECT_EQ(OvGetPolygonLightSampling(static_cast<OvPolygon*>(c->drawable->items()[0])), OvVertexLit);
  // Summarising settles the materials, so materialStale reads 0 before the second, identical set.
  OvSummarizeClumpMaterials(c);
  c->lightingStamp = 12345;
  OvSetClumpLightSampling(c, OvVertexLit);
  EXPECT_EQ(c->lightingStamp, 12345);
  EXPECT_EQ(c->materialStale, 0);
  OvDestroyClump(c);
}

// A scene that refuses every clump: the clump's links stay consistent and nothing is left behind.
struct RefusingScene : Clumps {
  // Only the address of this byte is used, as a scene pointer distinct from every real scene. The
  // enter hook compares it and never reads through it.
  static inline char refusing = 0;
  static OvScene* refusingScene() { return reinterpret_cast<OvScene*>(&refusing); }
  void SetUp() override {
    Clumps::SetUp();
    orvane::state().geometry.scene.enter = [](OvScene* s, OvClump*) { return s == refusingScene() ? 0 : 1; };
  }
};

TEST_F(RefusingScene, FailedAttach_LeavesTheChildUnlinked) {
  OvClump* parent = level(1, 0);
  OvClump* child = level(2, 1);
  // Setting the scene field directly makes attaching the child ask the hook to enter it, and the
  // hook refuses.
  parent->scene = refusingScene();
  EXPECT_EQ(OvAddChildToClump(parent, child), nullptr);
  EXPECT_EQ(OvGetClumpParent(child), nullptr);
  EXPECT_EQ(OvGetClumpNumChildren(parent), 0);
  EXPECT_EQ(parent->firstChild, nullptr);
  OvDestroyClump(parent);
  OvDestroyClump(child);
}

TEST_F(RefusingScene, RefusedDuplicate_IsNotLeftBehind) {
  OvClump* src = level(1, 0);
  OvAddChildToClump(src, level(2, 1));
  src->scene = refusingScene();
  src->firstChild->scene = refusingScene();
  // Counted after the source hierarchy is built, so an equal count afterwards means the refused
  // duplicate freed everything it had allocated.
  const size_t before = liveBlocks();
  EXPECT_EQ(OvDuplicateClump(src), nullptr);
  EXPECT_EQ(liveBlocks(), before);
  OvDestroyClump(src);
}

}  // namespace clump_test
