// Clumps, vertex arrays, polygons and materials: their records and the calls that build, link, order
// and split them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvane/orvane.h"

struct OvClump;
struct OvPolygon;
struct OvScene;
struct OvTexture;
struct OvTreeNode;
struct OvUserDraw;

// ---- Materials ------------------------------------------------------------------------------------------

inline constexpr uint8_t OvMaterialTextureModeBits = 0x03;  // OvTextureMode: 1 lit, 2 foreshorten
inline constexpr uint8_t OvMaterialEmbedded = 0x80;         // the material starts a polygon record

struct OvMaterial {
  OvDrawPair renderer;  // taken from one device draw-slot pair; the pair tells the samplings
  uint8_t opacity;      // 255 opaque, else 0..252 with the two low bits clear
  uint32_t color;       // device colour from the device's packColor
  uint8_t ambient, diffuse, specular;  // reflection x 256, 255 for 1.0
  uint8_t flags;
  OvTexture* texture;  // not owned
};

// ---- Vertices and polygons ------------------------------------------------------------------------------

inline constexpr uint8_t OvVertexDeferred = 0x01;     // added while bulk loading; normal and means wait
inline constexpr uint8_t OvVertexGivenNormal = 0x02;  // the normal was set and is never recomputed
inline constexpr uint8_t OvVertexGivenUV = 0x04;
inline constexpr uint8_t OvVertexProjected = 0x20;    // near-plane stage output: a projected vertex
inline constexpr uint8_t OvVertexOnNearPlane = 0x80;  // near-plane stage output: a new vertex
inline constexpr int32_t OvCornerSlots = 8;           // bounding-box corners before the vertices
inline constexpr uint16_t OvDefaultTexCoord = 0x3F00;

// One heap block: this header, then `capacity` vertex slots. Slot s has index s - 7: indices -7..0 are
// the bounding-box corners, 1.. the vertices.
struct OvVertexArray {
  OvClump* owner;
  int32_t capacity;  // slots, corners included
  int32_t length;    // slots in use, corners included
  OvVertex* slots() { return reinterpret_cast<OvVertex*>(this + 1); }
  const OvVertex* slots() const { return reinterpret_cast<const OvVertex*>(this + 1); }
};
static_assert(sizeof(OvVertexArray) % alignof(OvVertex) == 0);

// One heap block: this fixed part, then `vertexCount` vertex pointers in winding order. The material
// comes first, so a polygon is passed wherever a material is expected.
struct OvPolygon {
  OvMaterial material;
  int16_t tag;
  uint8_t vertexCount;
  int32_t facetShade;                 // 16.16 lighting result
  int16_t normalX, normalY, normalZ;  // 2.14
  int32_t centreX, centreY, centreZ;  // 16.16
  intptr_t userData;
  OvPolygon* groupHead;  // itself for a whole polygon, the split polygon for a piece
  OvPolygon* nextPiece;  // first piece of a split polygon, next piece of a piece
  OvClump* owner;
  OvVertex** vertices() { return reinterpret_cast<OvVertex**>(this + 1); }
  OvVertex* const* vertices() const { return reinterpret_cast<OvVertex* const*>(this + 1); }
};
static_assert(sizeof(OvPolygon) % alignof(OvVertex*) == 0);
inline constexpr int32_t OvMaxPolygonVertices = 255;  // the count is a byte

// ---- Clumps ---------------------------------------------------------------------------------------------

enum OvHint : int32_t { OvHintContainer = 1, OvHintHs = 2, OvHintEditable = 4 };
inline constexpr int32_t OvClumpOff = 1;
inline constexpr int32_t OvClumpOn = 2;
enum OvLightSampling : int32_t { OvFacet = 1, OvVertexLit = 2 };
enum OvGeometrySampling : int32_t { OvPointCloud = 1, OvWireFrame = 2, OvSolid = 3 };
inline constexpr int32_t OvDefaultVertexCapacity = 16;
inline constexpr int32_t OvDefaultPolygonCapacity = 8;
// Clumps with more drawable polygons than this are never presorted.
inline constexpr int32_t OvPresortPolygonLimit = 1000;

// The presorted polygon order: one reference per drawable polygon, the run lengths (alternating
// list-order and depth-buffered runs) ended by 0, and the state of the first run (1 = depth-buffered).
struct OvPolygonOrder {
  OvPolygon** polygons;
  int32_t* runs;
  int32_t firstRunState;
};

struct OvClump {
  OvMatrix ltm;         // local-to-world; its changed flag means the inverse is stale
  OvMatrix inverseLtm;  // recomputed by its users
  OvVertexArray* vertices;
  int32_t lightSampling;     // OR of 1 facet, 2 vertex
  int32_t geometrySampling;  // 1 point cloud, 2 wire frame, 3 solid
  int32_t polygonCount;      // logical polygons
  OvPointerArray* drawable;  // what is drawn: whole polygons and the pieces of split ones
  OvPointerArray* split;     // polygons that were split (their pieces are in `drawable`)
  int32_t bulkEditDepth;
  OvPolygonOrder order;
  intptr_t userData;
  OvTreeNode* leaf;  // the clump's leaf in its scene's separating-plane tree
  bool beingFreed;   // polygons leave the arrays alone while the clump is freed
  int32_t screenFlags;
  int32_t lightingStamp;  // 0 forces relighting
  OvCamera* projectionCamera;
  int32_t projectionCounter;
  float projectionDepthA, projectionDepthB;
  int32_t materialStale;
  int32_t uniform;
  OvDrawPair uniformPair;
  OvUserDraw* userDraws;
  int32_t tag;
  OvMatrix modelling;  // placement in the parent; changed flag = modelling dirty
  OvMatrix joint;      // applied before the modelling matrix; changed flag = joint dirty
  OvClump* parent;
  OvClump* firstChild;
  OvClump* lastChild;
  OvClump* prevSibling;
  OvClump* nextSibling;
  int32_t hints;
  int32_t axisAlignment;  // 1 none, 2 zorientx, 3 zorienty, 4 xyz
  int32_t state;          // 1 off, 2 on
  OvScene* scene;         // the scene that holds the clump
};

using OvPolygonFn = OvPolygon* (*)(OvPolygon* polygon);
using OvPolygonFnInt = OvPolygon* (*)(OvPolygon* polygon, int32_t value);
using OvPolygonFnUint = OvPolygon* (*)(OvPolygon* polygon, uint32_t value);
using OvPolygonFnReal = OvPolygon* (*)(OvPolygon* polygon, double value);
using OvPolygonFnPointer = OvPolygon* (*)(OvPolygon* polygon, void* value);

// ---- Clumps and hierarchies -----------------------------------------------------------------------------

OvClump* OvCreateClump(int32_t vertexCapacity, int32_t polygonCapacity);
OvClump* OvCreateClumpRecord(int32_t polygonCapacity);
OvClump* OvDuplicateClump(OvClump* clump);
OvClump* OvCopyClumpHierarchy(OvClump* clump);
int32_t OvDestroyClump(OvClump* clump);
void OvFreeClump(OvClump* clump);

OvClump* OvAddChildToClump(OvClump* parent, OvClump* child);
OvClump* OvRemoveChildFromClump(OvClump* child);
OvClump* OvGetClumpParent(OvClump* clump);
OvClump* OvGetClumpFirstChild(OvClump* clump);
OvClump* OvGetClumpNextSibling(OvClump* clump);
OvClump* OvGetClumpRoot(OvClump* clump);
int32_t OvGetClumpNumChildren(OvClump* clump);

OvClump* OvTransformClump(OvClump* clump, const OvMatrix* matrix, int32_t mode);
OvClump* OvTransformClumpJoint(OvClump* clump, const OvMatrix* matrix, int32_t mode);
OvMatrix* OvGetClumpMatrix(OvClump* clump, OvMatrix* out);
OvMatrix* OvGetClumpJointMatrix(OvClump* clump, OvMatrix* out);
OvMatrix* OvGetClumpLTM(OvClump* clump, OvMatrix* out);
OvVector* OvGetClumpOrigin(OvClump* clump, OvVector* out);
double OvGetClumpDistanceToPoint(OvClump* clump, const OvVector* point);
void OvUpdateClumpLTM(OvClump* clump);
void OvComputeClumpLTM(OvClump* clump);
void OvUpdateHierarchyLTM(OvClump* clump);

OvClump* OvSetClumpTag(OvClump* clump, int32_t tag);
int32_t OvGetClumpTag(OvClump* clump);
OvClump* OvSetClumpData(OvClump* clump, intptr_t data);
intptr_t OvGetClumpData(OvClump* clump);
OvClump* OvSetClumpLightSampling(OvClump* clump, int32_t sampling);
int32_t OvGetClumpLightSampling(OvClump* clump);
OvClump* OvSetClumpGeometrySampling(OvClump* clump, int32_t sampling);
int32_t OvGetClumpGeometrySampling(OvClump* clump);
int32_t OvSetDefaultClumpHints(int32_t hints);
int32_t OvGetDefaultClumpHints();
OvClump* OvSetClumpHints(OvClump* clump, int32_t hints);
int32_t OvGetClumpHints(OvClump* clump);
OvClump* OvAddClumpHints(OvClump* clump, int32_t bits);
OvClump* OvRemoveClumpHints(OvClump* clump, int32_t bits);
OvClump* OvSwitchClump(OvClump* clump, int32_t state);
int32_t OvGetClumpState(OvClump* clump);
int32_t OvGetClumpNumPolygons(OvClump* clump);
int32_t OvGetClumpNumVertices(OvClump* clump);

// ---- Building a clump's geometry ------------------------------------------------------------------------

int32_t OvAddVertexToClump(OvClump* clump, double x, double y, double z);
int32_t OvAddClumpVertex(OvClump* clump, double x, double y, double z);
OvPolygon* OvAddPolygonToClump(OvClump* clump, int32_t count, const int32_t* indices);
OvPolygon* OvCreateClumpPolygon(OvClump* clump, int32_t count, const int32_t* indices);
int32_t OvInsertPolygon(OvClump* clump, OvPolygon* polygon);

// Every logical polygon once (a split polygon, never its pieces); the clump, or null when a callback
// left an error pending (it stays pending).
OvClump* OvForAllPolygonsInClump(OvClump* clump, OvPolygonFn fn);
OvClump* OvForAllPolygonsInClumpInt(OvClump* clump, OvPolygonFnInt fn, int32_t value);
OvClump* OvForAllPolygonsInClumpUint(OvClump* clump, OvPolygonFnUint fn, uint32_t value);
OvClump* OvForAllPolygonsInClumpReal(OvClump* clump, OvPolygonFnReal fn, double value);
OvClump* OvForAllPolygonsInClumpPointer(OvClump* clump, OvPolygonFnPointer fn, void* value);

// ---- Vertex arrays --------------------------------------------------------------------------------------

OvVertexArray* OvCreateVertexArray(int32_t capacity);
void OvFreeVertexArray(OvVertexArray* array);
OvVertex* OvVertexAt(OvVertexArray* array, int32_t index);
int32_t OvVertexIndex(const OvVertexArray* array, const OvVertex* vertex);
int32_t OvAppendVertex(OvVertexArray* array, double x, double y, double z);
int32_t OvAppendVertices(OvVertexArray* destination, const OvVertexArray* source);
void OvGrowBounds(OvVertexArray* array, const OvVector* point);

int32_t OvAddVertexPolygon(OvVertex* vertex, OvPolygon* polygon);
void OvRemoveVertexPolygon(OvVertex* vertex, OvPolygon* polygon);
void OvComputeVertexNormal(OvVertex* vertex);
void OvComputeVertexMeans(OvVertex* vertex);

// ---- Polygons -------------------------------------------------------------------------------------------

OvPolygon* OvCreatePolygon(int32_t count, OvVertexArray* array, const int32_t* indices);
OvPolygon* OvCreateTriangle(OvVertex* a, OvVertex* b, OvVertex* c, const OvVector* normal);
double OvComputePolygonCentreNormal(const OvPolygon* polygon, OvVector* centre, OvVector* normal);
void OvRecomputePolygonNormal(OvPolygon* polygon);
float* OvGetPolygonWorldPlane(OvPolygon* polygon, float* plane);
int32_t OvDestroyPolygon(OvPolygon* polygon);
OvPolygon* OvFlipPolygon(OvPolygon* polygon);
int32_t OvGetPolygonVertexIndices(const OvPolygon* polygon, int32_t* out);

OvPolygon* OvSetPolygonAmbient(OvPolygon* polygon, double value);
double OvGetPolygonAmbient(OvPolygon* polygon);
OvPolygon* OvSetPolygonDiffuse(OvPolygon* polygon, double value);
double OvGetPolygonDiffuse(OvPolygon* polygon);
OvPolygon* OvSetPolygonSpecular(OvPolygon* polygon, double value);
double OvGetPolygonSpecular(OvPolygon* polygon);
OvPolygon* OvSetPolygonSurface(OvPolygon* polygon, double ambient, double diffuse, double specular);
OvPolygon* OvSetPolygonColor(OvPolygon* polygon, double r, double g, double b);
OvPolygon* OvSetPolygonColorStruct(OvPolygon* polygon, const OvVector* color);
OvVector* OvGetPolygonColor(OvPolygon* polygon, OvVector* out);
OvPolygon* OvSetPolygonOpacity(OvPolygon* polygon, double value);
double OvGetPolygonOpacity(OvPolygon* polygon);
OvPolygon* OvSetPolygonTexture(OvPolygon* polygon, OvTexture* texture);
OvTexture* OvGetPolygonTexture(OvPolygon* polygon);
OvPolygon* OvSetPolygonTextureModes(OvPolygon* polygon, int32_t modes);
int32_t OvGetPolygonTextureModes(OvPolygon* polygon);
OvPolygon* OvAddPolygonTextureModes(OvPolygon* polygon, int32_t modes);
OvPolygon* OvRemovePolygonTextureModes(OvPolygon* polygon, int32_t modes);
OvPolygon* OvSetPolygonGeometrySampling(OvPolygon* polygon, int32_t sampling);
int32_t OvGetPolygonGeometrySampling(OvPolygon* polygon);
OvPolygon* OvSetPolygonLightSampling(OvPolygon* polygon, int32_t sampling);
int32_t OvGetPolygonLightSampling(OvPolygon* polygon);
OvPolygon* OvSetPolygonMaterial(OvPolygon* polygon, const OvMaterial* material);
OvMaterial* OvGetPolygonMaterial(OvPolygon* polygon);

OvPolygon* OvSetPolygonTag(OvPolygon* polygon, int32_t tag);
int32_t OvGetPolygonTag(OvPolygon* polygon);
OvPolygon* OvSetPolygonData(OvPolygon* polygon, intptr_t data);
intptr_t OvGetPolygonData(OvPolygon* polygon);
OvClump* OvGetPolygonClump(OvPolygon* polygon);
int32_t OvGetPolygonNumVertices(OvPolygon* polygon);
OvVector* OvGetPolygonCentre(OvPolygon* polygon, OvVector* out);
OvVector* OvGetPolygonNormal(OvPolygon* polygon, OvVector* out);

// ---- Shape-file records ---------------------------------------------------------------------------------

// Text: vertices are "x y z" triples; a polygon is its count, its 1-based indices and, on the rest of
// the line, ambient, diffuse, specular, red, green, blue. Binary (big-endian): every slot, corners
// first, as three floats (version -1 adds the projected x, y and depth words); a polygon is a 16-bit
// count, 16-bit indices, then the surface and the colour as three floats each. Readers return a new
// array or polygon without owner, null on failure with nothing left allocated; writers return 1, or
// 0 with OvErrWriteFailed. Polygon writers number the vertices in `array`, or the owner's when null.
OvVertexArray* OvReadTextVertices(std::FILE* stream, int32_t count);
OvVertexArray* OvReadBinaryVertices(std::FILE* stream, int32_t slotCount, int32_t version);
int32_t OvWriteTextVertices(std::FILE* stream, const OvVertexArray* array);
int32_t OvWriteBinaryVertices(std::FILE* stream, const OvVertexArray* array);
OvPolygon* OvReadTextPolygon(std::FILE* stream, OvVertexArray* array);
OvPolygon* OvReadBinaryPolygon(std::FILE* stream, OvVertexArray* array);
int32_t OvWriteTextPolygon(std::FILE* stream, OvPolygon* polygon, const OvVertexArray* array);
int32_t OvWriteBinaryPolygon(std::FILE* stream, OvPolygon* polygon, const OvVertexArray* array);

void OvSetPolygonRenderer(OvDrawFn renderer);
OvDrawFn OvGetPolygonRenderer();
// Clips a polygon whose vertices hold camera-space x and y (as float bits) and camera depth against
// the near plane, projects what is left and hands it to the polygon renderer when it faces the viewer.
void OvClipPolygonNear(OvPolygon* polygon);

// ---- Materials and the material stack -------------------------------------------------------------------

int32_t OvOpenMaterialModule();
void OvCloseMaterialModule();
OvMaterial* OvGetCurrentMaterial();
int32_t OvGetMaterialStackDepth();
OvMaterial* OvPushMaterial();
OvMaterial* OvPopMaterial();
int32_t OvTrimMaterialStack();
OvMaterial* OvCreateMaterial();
OvMaterial* OvDuplicateMaterial(const OvMaterial* material);
int32_t OvDestroyMaterial(OvMaterial* material);
OvMaterial* OvResetMaterial(OvMaterial* material);

OvMaterial* OvSetMaterialSurface(OvMaterial* material, double ambient, double diffuse, double specular);
OvMaterial* OvSetMaterialAmbient(OvMaterial* material, double value);
OvMaterial* OvSetMaterialDiffuse(OvMaterial* material, double value);
OvMaterial* OvSetMaterialSpecular(OvMaterial* material, double value);
double OvGetMaterialAmbient(const OvMaterial* material);
double OvGetMaterialDiffuse(const OvMaterial* material);
double OvGetMaterialSpecular(const OvMaterial* material);
OvMaterial* OvSetMaterialOpacity(OvMaterial* material, double value);
double OvGetMaterialOpacity(const OvMaterial* material);
OvMaterial* OvSetMaterialColor(OvMaterial* material, double r, double g, double b);
OvMaterial* OvSetMaterialColorStruct(OvMaterial* material, const OvVector* color);
OvVector* OvGetMaterialColor(const OvMaterial* material, OvVector* out);
OvMaterial* OvSetMaterialTexture(OvMaterial* material, OvTexture* texture);
OvTexture* OvGetMaterialTexture(const OvMaterial* material);
OvMaterial* OvSetMaterialTextureModes(OvMaterial* material, int32_t modes);
OvMaterial* OvAddMaterialTextureModes(OvMaterial* material, int32_t modes);
OvMaterial* OvRemoveMaterialTextureModes(OvMaterial* material, int32_t modes);
int32_t OvGetMaterialTextureModes(const OvMaterial* material);
OvMaterial* OvSetMaterialGeometrySampling(OvMaterial* material, int32_t sampling);
OvMaterial* OvSetMaterialLightSampling(OvMaterial* material, int32_t sampling);
int32_t OvGetMaterialGeometrySampling(const OvMaterial* material);
int32_t OvGetMaterialLightSampling(const OvMaterial* material);
OvMaterial* OvCopyMaterial(const OvMaterial* source, OvMaterial* destination);

void OvSummarizeClumpMaterials(OvClump* clump);
OvClump* OvSetClumpMaterial(OvClump* clump, const OvMaterial* material);

// ---- Polygon order: ordering modes and the presorted order -----------------------------------------------

int32_t OvClumpOrderingMode(int32_t hints);  // 0 list, 1 presorted, 2 list with the depth buffer
int32_t OvApplyClumpHints(OvClump* clump, int32_t hints);
int32_t OvStoreClumpHints(OvClump* clump, int32_t hints);
void OvFreeClumpPolygonOrder(OvClump* clump);
int32_t OvRebuildClumpPolygonOrder(OvClump* clump);
int32_t OvClumpOrderHook(OvClump* clump);
int32_t OvCopyClumpHints(OvClump* destination, const OvClump* source);
void OvPolygonPieceHook(OvClump* clump, OvPolygon* polygon);

// Work record of the presorted order, alive only while the order is built.
struct OvPolygonNode {
  OvPolygonNode* before;  // polygons drawn earlier
  OvPolygonNode* after;   // polygons drawn later
  OvPolygonNode* next;    // next node of the same chain: no order needed among them
  OvVector normal;
  float planeConstant;  // normal . centre
  float weight;         // twice the polygon's area
  OvPolygon* polygon;
  int32_t conflict;
};

int32_t OvBuildPolygonOrder(OvClump* clump);
int32_t OvComparePolygonNodes(const OvPolygonNode* a, const OvPolygonNode* b);
// Draws the runs through the clump's operation chain, whose head is `draw`: list-order runs with the
// clump's list-order routine, conflict runs with its depth-buffered one (its shared pair, or each
// polygon's own).
void OvSubmitOrderedPolygons(OvDrawFn draw, OvClump* clump, OvPolygon* const* polygons, const int32_t* runs,
                             int32_t firstRunState);

// ---- Polygon splitting ----------------------------------------------------------------------------------

struct OvSplitCorner {
  OvSplitCorner* next;
  OvSplitCorner* previous;
  OvVertex* vertex;
  float tipConvexity;  // > 0 at a convex tip
  float earQuality;    // smallest corner sine of the ear triangle
  float planeA[4];     // 0 on the line through the tip along B - C, 1 at A
  float planeC[4];     // 0 on the line through the tip along A - B, 1 at C
};

OvPolygon* OvSplitPolygon(OvPolygon* polygon);
OvSplitCorner* OvGetSplitWork(int32_t count);
int32_t OvOpenSplitModule();
void OvCloseSplitModule();
int32_t OvFreeSplitWork();
OvPolygon* OvMakeEarPolygon(const OvSplitCorner* entry, const OvVector* normal);

namespace orvane {

// Calls from the clumps into the scene that holds them and its separating-plane tree. The scene
// module fills them; while a slot is empty the clump only keeps its scene link.
struct SceneLinks {
  int32_t (*enter)(OvScene* scene, OvClump* clump) = nullptr;  // one clump; 0 when refused
  void (*leave)(OvClump* clump) = nullptr;                     // takes the clump's leaf out
  void (*moved)(OvClump* clump) = nullptr;                     // the local-to-world matrix changed
  void (*extentChanging)(OvClump* clump) = nullptr;            // a vertex is about to be added
  void (*containerChanged)(OvClump* clump) = nullptr;          // the container hint changed
};

// The library-wide state of the geometry modules.
struct GeometryState {
  // Material stack: slots above the top may hold materials of earlier pushes, kept for reuse.
  OvMaterial** materialStack = nullptr;
  int32_t materialCapacity = 0;
  int32_t materialTop = 0;
  int32_t propagationLock = 0;  // above 0: material changes stay off the pieces of split polygons
  int32_t bulkLoad = 0;         // set while a shape or script is built
  OvDrawFn polygonRenderer = nullptr;
  int32_t defaultClumpHints = OvHintHs;
  OvSplitCorner* splitWork = nullptr;
  int32_t splitCapacity = 0;
  OvScene* globalScene = nullptr;
  SceneLinks scene;
  // Inputs of the near-plane stage, set by the screen-rectangle computation for the camera in use.
  struct NearStage {
    float nearDistance = 0.0f;
    int32_t centreX = 0, centreY = 0;  // 16.16
    int32_t projection = 1;            // 1 perspective, 2 parallel
    float depthA = 0.0f, depthB = 0.0f;
  } nearStage;
};

// Moves a clump and its descendants into a scene (descendants first); 0 when the scene refuses one.
int32_t enterHierarchy(OvScene* scene, OvClump* clump);
// The embedded polygon of a material, or null for a free-standing material.
OvPolygon* polygonOf(const OvMaterial* material);
// Copies src's logical polygons into dst, indices above 0 moved by `offset`, with their materials,
// user data and tags; false when one cannot be made.
bool copyPolygons(OvClump* dst, OvClump* src, int32_t offset);
// Takes a polygon out of its clump: the arrays, its pieces (freed) and the vertex lists.
void unlinkPolygon(OvPolygon* polygon);
// Recomputes a polygon's centre (16.16) and normal (2.14) from its vertices.
void storePolygonCentreNormal(OvPolygon* polygon);
// A clump record for `polygonCapacity` polygons that owns the array; null, the array freed, on failure.
OvClump* clumpOwning(OvVertexArray* array, int32_t polygonCapacity);
// Projects camera-space (x, y, z) as the near-plane stage does: 16.16 screen x and y, and the depth.
void projectOnNearStage(const GeometryState::NearStage& stage, OvVertex& out, double x, double y, double z);

// OvIntegerFrontFacing, inline for the devices whose facing test it is: sign bits decide products of
// opposite signs, 64-bit products the others, and collinear corners face away.
inline int32_t integerFrontFacing(const OvVertex* const* v) {
  const OvVertex &A = *v[0], &B = *v[1], &C = *v[2];
  auto diff = [](int32_t p, int32_t q) { return int32_t(uint32_t(p) - uint32_t(q)); };
  const int32_t a = diff(B.screenX, A.screenX), b = diff(B.screenY, C.screenY);
  const int32_t c = diff(B.screenX, C.screenX), d = diff(B.screenY, A.screenY);
  // Products of opposite signs are decided by the sign bits alone, also when a difference is 0.
  if ((a ^ b ^ c ^ d) < 0) return (c ^ d) < 0 ? 1 : 0;
  return int64_t(a) * b > int64_t(c) * d ? 1 : 0;
}

}  // namespace orvane
