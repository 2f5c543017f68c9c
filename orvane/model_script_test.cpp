// Reading model scripts: statement errors, the words and names of the language, what a read gives
// back, and includes inside an open clump.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "orvane/model_test_support.h"

namespace model_script_test {

using orvane::testing::ModelTest;

struct ModelScriptTest : ModelTest {
  // A texture whose record has no frames, under the name EMPTY.
  void addEmptyTexture() {
    auto& t = orvane::state().textures;
    ASSERT_GT(t.count, 0);
    ASSERT_NE(OvAddNewTexture(t.stack[t.count - 1], "EMPTY", OvCreateTextureRecord()), nullptr);
  }
};

constexpr const char* kTriangle = "clumpbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ntriangle 1 2 3\n";

TEST_F(ModelScriptTest, SmallScripts_GiveTheirErrorCodes) {
  addEmptyTexture();
  const std::string tri = kTriangle;
  // 256 vertices on a circle; statements of 256 indices: 255 distinct closed by the first, or 256 distinct.
  std::string ring = "clumpbegin\n", closed = "polygon 256", distinct = "polygon 256";
  for (int i = 0; i < 256; ++i) {
    char line[64];
    std::snprintf(line, sizeof line, "vertex %.6f %.6f 0\n", std::cos(i * 0.0245), std::sin(i * 0.0245));
    ring += line;
    if (i < 255) closed += " " + std::to_string(i + 1);
    distinct += " " + std::to_string(i + 1);
  }
  closed += " 1\nclumpend\n";
  distinct += "\nclumpend\n";
  struct Case {
    std::string script;
    int32_t error;
    bool clump;  // the read still returns a clump
  };
  const Case cases[] = {
      {"", 5, false},
      {"# nothing\n   # but comments\n\n", 5, false},
      {"bogus\n", 4, false},
      {tri + "polygon 2 1 2\nquad 1 2 3 1\nclumpend\n", 40, true},
      {tri + "polygon 300 1 2 3\nclumpend\n", 41, true},
      {tri + "polygon 257 1 2 3\nclumpend\n", 41, true},
      {ring + closed, 0, true},
      {ring + distinct, 41, false},
      {"clumpbegin\nhemisphere 1 200000\n", 11, false},
      {"clumpbegin\nhemisphere 1 23171\n", 11, false},
      {"clumpbegin\nsphere 1 16384\n", 11, false},
      {"clumpbegin\nsphere 1 23171\n", 11, false},
      {"clumpbegin\ncylinder 1 1 1 1073741824\n", 11, false},
      {"clumpbegin\ncone 1 1 2147483647\n", 11, false},
      {"clumpbegin\ndisc 0 1 2147483647\n", 11, false},
      {"clumpbegin\nvertex 0 0 0\nclumpend\n", 7, false},
      {"clumpbegin\nvertex 0 0 0\nvertex 1 0 0\ntriangle 1 0 2\nclumpend\n", 0, true},  // a corner index
      {"clumpbegin\nvertex 0 0 0 uv 1.5 0\n", 11, false},
      {"clumpbegin\ncylinder 1 1 1 2\n", 11, false},
      {"clumpbegin\nsphere 1 -1\n", 11, false},
      {"clumpbegin\nblock 1 1 1\ntriangle 1 2 3\n", 24, false},  // primitives have no numbers
      {"clumpbegin\nvertex 0 0 0\nvertex 1 0 0\ntriangle 1 2 3\n", 24, false},
      {"geometrysampling mesh\n", 27, false},
      {"lightsampling notlit\n", 29, false},
      {"modelbegin\nclumpbegin\nprotoinstance cube\n", 30, false},
      {"rotate 0 0 0 45\n", 31, false},
      {"clumpbegin\nvertex 0 0 0 normal 0 0 0\n", 31, false},
      {"modelbegin\nmodelbegin\n", 32, false},
      {"clumpbegin\nmodelbegin\n", 32, false},
      {"clumpend\n", 33, false},
      {"modelend\n", 33, false},
      {"modelbegin\nprotoend\n", 33, false},
      {"modelbegin\nclumpbegin\nmodelend\n", 34, false},
      {"modelbegin\nclumpbegin\nprotobegin p\n", 35, false},
      {"protobegin p\n", 36, false},
      {"modelbegin\nprotobegin p\nprotoinstance p\n", 37, false},
      {"vertex 0 0 0\n", 38, false},
      {"tag 3\n", 38, false},
      {"block 1 1 1\n", 38, false},
      {"modelbegin\nmodelend\n", 39, false},
      {"trace maybe\n", 52, false},
      {"clumpbegin\nhints fast\n", 53, false},
      {"clumpbegin\nhints null hs\n", 53, false},
      {"clumpbegin\naxisalignment up\n", 54, false},
      {"texturemodes shiny\n", 57, false},
      {"texturemodes null lit\n", 57, false},
      {"clumpbegin\nhints\n", 58, false},
      {"clumpbegin\naddhint # nothing\n", 58, false},
      {"texturemodes\n", 59, false},
      {"texturedithering sometimes\n", 67, false},
      {"texturegammacorrection maybe\n", 68, false},
      {"texture EMPTY\n", 82, false},
      {"texture null mask\n", 5, false},
      {"texture null blend\n", 4, false},
      {"clumpbegin\nvertex 0 0\n0\n", 5, false},  // arguments never continue on the next line
      {"clumpbegin\nvertex 0 0 zero\n", 5, false},
      {"clumpbegin\nvertex 0 0 #0\n", 5, false},
      {tri + "triangle 1 2 3 junk\n", 4, false},
      {tri + "triangle 1 2 3 tag\n", 5, false},
      {"surface intrinsic\n", 5, false},  // only "Intrinsic" in its own case
      {"trace\n", 5, false},
  };
  for (const Case& c : cases) {
    const auto before = snapshot();
    OvClump* got = readScript(c.script);
    EXPECT_EQ(got != nullptr, c.clump) << c.script;
    EXPECT_EQ(OvGetError() != 0 ? OvGetRawError() : 0, c.error) << c.script;
    if (got) OvDestroyClump(got);
    EXPECT_EQ(snapshot(), before) << c.script;
  }
}

TEST_F(ModelScriptTest, KeywordsAndWordsIgnoreCase_NamesKeepIt_AndQuotedNamesTakeEscapes) {
  OvClump* c = readScript(
      "MoDeLbEgIn\n"
      "ProtoBegin \"my \\\"box\\\"\"\n"
      "  BLOCK 2 2 2\n"
      "ProtoEnd\n"
      "protobegin My\n"
      "  block 1 1 1\n"
      "protoend\n"
      "ClumpBegin # a comment after the keyword\n"
      "  Surface Intrinsic\n"
      "  Surface\n"
      "     0.25 0.5 0.75\n"  // the first surface value may stand on a later line
      "  AddHint Container EDITABLE\n"
      "  AxisAlignment ZOrientY\n"
      "  TextureModes NULL\n"
      "  Texture NuLl\n"
      "  ProtoInstanceGeometry \"my \\\"box\\\"\"\n"
      "ClumpEnd\n"
      "ModelEnd\n"
      "this line is never read\n");
  ASSERT_NE(c, nullptr) << OvGetRawError();
  EXPECT_EQ(OvGetError(), 0);
  EXPECT_EQ(OvGetClumpNumVertices(c), 8);
  EXPECT_EQ(OvGetClumpHints(c), OvHintHs | OvHintContainer | OvHintEditable);
  EXPECT_EQ(OvGetClumpAxisAlignment(c), 3);
  OvVector lo, hi;
  OvGetClumpBBox(c, &lo, &hi);
  EXPECT_FLOAT_EQ(hi.x - lo.x, 2.0f);  // the prototype named with quotes, not "My"
  OvPolygon* p = static_cast<OvPolygon*>(c->drawable->items()[0]);
  EXPECT_EQ(OvGetPolygonTextureModes(p), 0);
  EXPECT_DOUBLE_EQ(OvGetPolygonAmbient(p), 0.25);
  EXPECT_DOUBLE_EQ(OvGetPolygonDiffuse(p), 0.5);
  EXPECT_DOUBLE_EQ(OvGetPolygonSpecular(p), 0.75);
  OvDestroyClump(c);

  // "protoinstance" names are exact: "my" is no prototype.
  EXPECT_EQ(readScript("modelbegin\nprotobegin My\nblock 1 1 1\nprotoend\nclumpbegin\nprotoinstance my\n"), nullptr);
  EXPECT_EQ(OvGetError(), OvErrUnknownPrototype);
}

TEST_F(ModelScriptTest, PrototypeNames_AreKeptWholeTo30Characters_AndLongerOnesCut) {
  // The prototype is named by `length` characters; an instance by the same name with its last character
  // changed finds it only when both are cut before that character.
  struct Case {
    size_t length;
    bool kept_whole;
  };
  const Case cases[] = {{29, true}, {30, true}, {31, false}, {32, false}};
  for (const Case& c : cases) {
    const std::string stem(c.length - 1, 'p');
    const std::string name = stem + 'a', other = stem + 'b';
    SCOPED_TRACE(std::to_string(c.length) + " characters");
    const std::string proto = "modelbegin\nprotobegin " + name + "\nblock 1 1 1\nprotoend\nclumpbegin\n";
    for (const std::string& instance : {name, other}) {
      const bool found = instance == name || !c.kept_whole;
      OvClump* got = readScript(proto + "protoinstance " + instance + "\nclumpend\nmodelend\n");
      const char* which = instance == name ? "the same name" : "the last character changed";
      EXPECT_EQ(got != nullptr, found) << which;
      EXPECT_EQ(OvGetError(), found ? 0 : OvErrUnknownPrototype) << which;
      if (got) OvDestroyClump(got);
    }
  }
}

TEST_F(ModelScriptTest, ReadEnds_AtTheFirstTopLevelClumpOutsideAModel_OrWithTheLastOneOfAModel) {
  OvClump* single = readScript(std::string(kTriangle) + "clumpend\nbogus\n");
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(OvGetClumpNumVertices(single), 3);
  OvDestroyClump(single);

  OvClump* last = readScript("modelbegin\n" + std::string(kTriangle) + "clumpend\nclumpbegin\nblock 1 1 1\nclumpend\nmodelend\n");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(OvGetClumpNumVertices(last), 8);
  OvDestroyClump(last);
  EXPECT_EQ(OvGetError(), 0);
}

TEST_F(ModelScriptTest, NestedClumps_ArePlacedByTheTransformAndJointCurrentAtTheirBegin) {
  OvClump* c = readScript(
      "modelbegin\n"
      "translate 0 5 0\n"
      "clumpbegin\n"
      "  tag 1\n"
      "  block 1 1 1\n"
      "  translate 3 0 0\n"
      "  rotatejoint 0 0 1 90\n"
      "  clumpbegin\n"
      "    tag 2\n"
      "    vertex 1 0 0\n    vertex 0 1 0\n    vertex 0 0 1\n    triangle 1 2 3\n"
      "  clumpend\n"
      "  vertex 0 0 0\n"  // after the child, still under the parent's own translation
      "clumpend\n"
      "modelend\n");
  ASSERT_NE(c, nullptr) << OvGetRawError();
  EXPECT_EQ(OvGetClumpTag(c), 1);
  EXPECT_FLOAT_EQ(c->modelling.m[3][1], 5.0f);  // the model's transform at the outer clumpbegin
  OvClump* child = OvGetClumpFirstChild(c);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(OvGetClumpTag(child), 2);
  EXPECT_FLOAT_EQ(child->modelling.m[3][0], 3.0f);
  EXPECT_NEAR(child->joint.m[0][1], 1.0f, 1e-6f);  // x turned onto y
  // Inside each clump the transform starts again at identity.
  OvVector v;
  OvGetClumpVertex(child, 1, &v);
  EXPECT_FLOAT_EQ(v.x, 1.0f);
  EXPECT_EQ(OvGetClumpNumVertices(c), 9);  // the block's 8 after the vertex statement's 1
  OvGetClumpVertex(c, 1, &v);
  EXPECT_FLOAT_EQ(v.x, 3.0f);  // vertex statements come first; the block follows
  OvDestroyClump(c);
}

TEST_F(ModelScriptTest, ReadsGiveBackStacksSettingsAndTheBulkFlag_WhetherTheySucceedOrFail) {
  const std::string changes =
      "trace on\ntexturedithering off\ntexturegammacorrection on\nmaterialbegin\ntransformbegin\n"
      "jointtransformbegin\n";
  const std::string scripts[] = {
      changes + kTriangle + "clumpend\n",
      changes + "modelbegin\n" + changes + kTriangle + "clumpend\nmodelend\n",
      changes + "modelbegin\n" + changes + kTriangle + "materialbegin\ntransformbegin\n",
      changes + kTriangle + "bogus\n",
      "modelbegin\nprotobegin p\nblock 1 1 1\nprotoend\n" + changes + kTriangle + "protoinstance p\n",
  };
  OvSetTraceMode(OvTraceOff);
  for (const std::string& s : scripts) {
    const auto before = snapshot();
    OvClump* c = readScript(s);
    if (c) OvDestroyClump(c);
    OvGetError();
    EXPECT_EQ(snapshot(), before) << s;
  }
}

TEST_F(ModelScriptTest, IncludesInsideAnOpenClump_AddTheirGeometryAndFinishOnce) {
  // A simple text shape: a square of two triangles, and a script of one triangle.
  folder.write("SQUARE.SHP", "4 2\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 1 2 3\n3 1 3 4\n");
  folder.write("TRI.OVX", std::string(kTriangle) + "clumpend\n");
  OvClump* c = readScript(
      "clumpbegin\n"
      "  vertex 0 0 0\n  vertex 2 0 0\n  vertex 2 1 0\n  vertex 1 1 0\n  vertex 1 2 0\n  vertex 0 2 0\n"
      "  translate 10 0 0\n"
      "  include square.shp\n"
      "  includegeometry tri.ovx\n"
      "  polygon 6 1 2 3 4 5 6\n"  // concave: split once, by the finishing pass
      "clumpend\n");
  ASSERT_NE(c, nullptr) << OvGetRawError();
  EXPECT_EQ(OvGetError(), 0);
  EXPECT_EQ(orvane::geo().bulkLoad, 0);
  EXPECT_EQ(OvGetClumpNumVertices(c), 6 + 4 + 3);
  EXPECT_EQ(OvGetClumpNumPolygons(c), 1 + 2 + 1);
  EXPECT_EQ(c->split->count, 1);
  OvVector v;
  OvGetClumpVertex(c, 7, &v);
  EXPECT_FLOAT_EQ(v.x, 10.0f);  // placed by the transform current at the include
  // Every vertex lists each polygon that uses it exactly once.
  for (int32_t i = 1; i <= OvGetClumpNumVertices(c); ++i) {
    const OvVertex* x = OvVertexAt(c->vertices, i);
    for (int32_t a = 0; a < x->polygonCount; ++a)
      for (int32_t b = a + 1; b < x->polygonCount; ++b) EXPECT_NE(x->polygons[a], x->polygons[b]) << i;
  }
  OvDestroyClump(c);
}

}  // namespace model_script_test
