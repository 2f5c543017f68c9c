// The modelling calls: script contexts, models, clump frames and their components, prototypes,
// materials, transforms and joints, and the procedural primitives.
#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <utility>
#include <cstring>
#include <vector>

#include "orvane/clump_ops.h"
#include "orvane/library_state.h"
#include "platform/pc.h"

using orvane::geo;
using orvane::model;
using orvane::nullArgument;

namespace {

// The joint stack starts with 8 slots and grows by half on a push past them.
constexpr int32_t kJointStackCapacity = 8;
// Each clump frame reserves room for 8 components before growing.
constexpr int32_t kComponentCapacity = 8;
// Component 0 of every new frame is created with room for 256 vertices and 8 polygons.
constexpr int32_t kComponentVertices = 256;
constexpr int32_t kComponentPolygons = 8;

// The trace mode and texture settings a context saves at creation and at OvModelBegin, and puts
// back through applySettings.
OvScriptSettings currentSettings() { return {OvGetTraceMode(), OvGetTextureSettings()}; }

void applySettings(const OvScriptSettings& s) {
  OvSetTraceMode(s.trace);
  OvSetTextureSettings(s.texture);
}

// Null while the module is closed, like the transform wrappers.
OvMatrix* jointTop() {
  OvJointStack* j = model().jointStack;
  return j ? OvGetMatrixStackTop(j) : nullptr;
}
// -1 while the module is closed, which popTo reads as leave the joint stack alone.
int32_t jointIndex() {
  OvJointStack* j = model().jointStack;
  return j ? OvGetMatrixStackIndex(j) : -1;
}

// Pops each stack down to a recorded top (-1 leaves that stack alone); never pushes.
void popTo(int32_t transform, int32_t joint, int32_t material) {
  // The transform and joint stacks are compared by index, the material stack by depth; a stack
  // already at or below its mark is left as it is.
  if (transform >= 0)
    while (OvGetTransformStackIndex() > transform) OvPopTransformMatrix();
  if (joint >= 0 && model().jointStack)
    while (jointIndex() > joint) OvPopMatrixStack(model().jointStack);
  if (material >= 0)
    while (OvGetMaterialStackDepth() > material) OvPopMaterial();
}

void destroyFrame(OvClumpFrame& frame) {
  // Every component is destroyed, component 0 included, and the stacks drop back to the tops
  // recorded at OvClumpBegin, undoing its material, transform and joint pushes.
  for (OvClump* c : frame.components) OvDestroyClump(c);
  frame.components.clear();
  popTo(frame.transformDepth, frame.jointDepth, frame.materialDepth);
}

void freePrototypes(OvScriptContext& ctx) {
  // A prototype whose block never ended still has a null clump.
  for (auto& p : ctx.prototypes)
    if (p.clump) OvDestroyClump(p.clump);
  ctx.prototypes.clear();
}

// Everything the context built is destroyed and the state it changed is given back.
void resetContext(OvScriptContext& ctx) {
  // Frames go innermost first, so each frame's popTo only moves the stacks down.
  while (!ctx.frames.empty()) {
    destroyFrame(ctx.frames.back());
    ctx.frames.pop_back();
  }
  freePrototypes(ctx);
  // Then the stacks drop to the tops recorded at OvModelBegin, when one was recorded.
  popTo(ctx.transformDepth, ctx.jointDepth, ctx.materialDepth);
  if (ctx.result) OvDestroyClump(ctx.result);
  ctx.result = nullptr;
  ctx.inModel = ctx.inPrototype = false;
  ctx.transformDepth = ctx.jointDepth = ctx.materialDepth = -1;
  // Settings go back to those in force when the context was made.
  applySettings(ctx.created);
}

OvClumpFrame* openFrame() {
  auto& ctx = orvane::currentContext();
  return ctx.frames.empty() ? nullptr : &ctx.frames.back();
}

// Component 0 of the open clump, or null with error 38.
OvClump* openClump() {
  OvClumpFrame* f = openFrame();
  if (!f) {
    OvSetError(OvErrNoOpenClump);
    return nullptr;
  }
  // OvClumpBegin always puts component 0 in place, so front() never meets an empty vector.
  return f->components.front();
}

// Maps a pointer answer to the 1 or 0 the modelling calls return.
int32_t result(const void* p) { return p ? 1 : 0; }

// Children's subtrees first, then the clump; stops at the first failure. The error state is left
// alone, so an error a read left pending on purpose does not count as a failure here.
template <class Fn>
bool everyClump(OvClump* clump, const Fn& fn) {
  for (OvClump* child = clump->firstChild; child; child = child->nextSibling)
    if (!everyClump(child, fn)) return false;
  return fn(clump);
}

// Placement by the current transform; the geometry forms and primitives take the current material.
int32_t addComponent(OvClump* clump, bool takeMaterial) {
  // On every failure path the clump is destroyed here, so the caller gives up ownership in all
  // cases.
  OvClumpFrame* f = openFrame();
  if (!f) {
    OvDestroyClump(clump);
    OvSetError(OvErrNoOpenClump);
    return 0;
  }
  bool ok = OvTransformClump(clump, OvGetTransformMatrix(), OvPreconcat) != nullptr;
  if (ok && takeMaterial) {
    const OvMaterial* m = OvGetCurrentMaterial();
    // A missing current material counts as a failure; otherwise every clump in the component's
    // subtree gets the current material, stopping at the first refusal.
    ok = m && everyClump(clump, [m](OvClump* c) { return OvSetClumpMaterial(c, m) != nullptr; });
  }
  if (!ok) {
    OvDestroyClump(clump);
    return 0;
  }
  // Growth is by half, 8 to 12 to 18, rather than whatever push_back would choose.
  if (f->components.size() == f->components.capacity())
    f->components.reserve(f->components.capacity() + f->components.capacity() / 2);
  f->components.push_back(clump);
  // Each component's bulk-edit count is raised, as component 0's is in OvClumpBegin.
  ++clump->bulkEditDepth;
  return 1;
}

// A primitive's vertices already stand where the current transform puts them.
int32_t addPrimitive(OvClump* clump) {
  // The pushed transform is set to identity so addComponent places the clump without moving its
  // already placed vertices a second time.
  if (!OvPushTransformMatrix()) {
    OvDestroyClump(clump);
    return 0;
  }
  OvIdentityMatrix(OvGetTransformMatrix());
  const int32_t ok = addComponent(clump, true);
  OvPopTransformMatrix();
  return ok;
}

int32_t addTransformedVertex(OvClump* clump, double x, double y, double z) {
  OvVector p{float(x), float(y), float(z)};
  // Vertices are transformed as points, translation included; the returned index starts at 1, so
  // callers read 0 as failure.
  OvTransformPoint(&p, OvGetTransformMatrix());
  return OvAddVertexToClump(clump, p.x, p.y, p.z);
}

bool addPolygon(OvClump* clump, std::initializer_list<int32_t> indices) {
  // An initializer_list's elements are contiguous, so begin() serves as the index array.
  return OvCreateClumpPolygon(clump, int32_t(indices.size()), indices.begin()) != nullptr;
}

// A clump whose destruction is undone by release().
struct ClumpGuard {
  OvClump* c;
  // The guarded clump is destroyed on every early return unless release() took it first.
  ~ClumpGuard() {
    pc::StopHold hold;
    if (c) OvDestroyClump(c);
  }
  OvClump* release() { return std::exchange(c, nullptr); }
};

int32_t includeCopy(OvClump* clump, bool takeMaterial) {
  // The open-clump check comes first, so with no clump open the error is the no-open-clump one,
  // even for a null argument.
  if (!openClump()) return 0;
  if (nullArgument(clump)) return 0;
  // A copy is added, so the caller's clump stays the caller's.
  OvClump* copy = OvDuplicateClump(clump);
  return copy ? addComponent(copy, takeMaterial) : 0;
}

const OvPrototype* findPrototype(const char* name) {
  if (nullArgument(name)) return nullptr;
  auto& protos = orvane::currentContext().prototypes;
  // Searching from the newest lets a later prototype of the same name hide an earlier one.
  for (auto it = protos.rbegin(); it != protos.rend(); ++it)
    if (it->name == name) {
      // A prototype whose block is still open, such as one instanced inside itself, has no clump
      // yet.
      if (!it->clump) {
        OvSetError(OvErrEmptyPrototype);
        return nullptr;
      }
      return &*it;
    }
  OvSetError(OvErrUnknownPrototype);
  return nullptr;
}

// Finalising a completed outermost hierarchy: relink, normals, then the polygon order.
OvClump* finishClump(OvClump* c) {
  // The decrement undoes the raise OvClumpEnd gave the merged clump; the check keeps the count
  // from going below 0.
  if (!OvFinishClumpGeometry(c)) return nullptr;
  if (c->bulkEditDepth > 0) --c->bulkEditDepth;
  return OvRebuildClumpPolygonOrder(c) ? c : nullptr;
}

OvMaterial* material() { return OvGetCurrentMaterial(); }

}  // namespace

namespace orvane {

OvScriptContext& currentContext() {
  auto& m = model();
  // The base context is made on first use if none exists, so every modelling call has a context.
  if (m.contexts.empty()) m.contexts.push_back(std::make_unique<OvScriptContext>());
  return *m.contexts.back();
}

int32_t contextCount() { return int32_t(model().contexts.size()); }

// Used by the script reader: a new context for one read, and its end.
OvScriptContext& pushContext() {
  auto ctx = std::make_unique<OvScriptContext>();
  // The settings and stack tops at the read's start are what popContext returns to.
  ctx->created = currentSettings();
  ctx->startTransform = OvGetTransformStackIndex();
  ctx->startJoint = jointIndex();
  ctx->startMaterial = OvGetMaterialStackDepth();
  model().contexts.push_back(std::move(ctx));
  return *model().contexts.back();
}

void popContext() {
  auto& m = model();
  if (m.contexts.empty()) return;
  OvScriptContext& ctx = *m.contexts.back();
  // resetContext gives back what the read built, then the stacks drop to where the read found
  // them.
  resetContext(ctx);
  popTo(ctx.startTransform, ctx.startJoint, ctx.startMaterial);
  m.contexts.pop_back();
}

// The clumpend statement: a completed outermost clump becomes the context's result.
int32_t endClumpStatement() {
  auto& ctx = currentContext();
  OvClump* c = OvClumpEnd(nullptr);
  // 0: the clump failed. 1: a nested clump ended, or an outermost one ended inside a model. 2: an
  // outermost clump ended outside any model.
  if (!c) return 0;
  if (!ctx.frames.empty()) return 1;
  // Only the newest completed outermost clump is kept as the result; an earlier one is destroyed.
  if (ctx.result) OvDestroyClump(ctx.result);
  ctx.result = c;
  return ctx.inModel ? 1 : 2;
}

}  // namespace orvane

// ---- Module -----------------------------------------------------------------------------------------------

int32_t OvOpenModelModule() {
  auto& m = model();
  // Contexts left from before are dropped without a reset.
  m.contexts.clear();
  m.jointStack = OvCreateMatrixStack(kJointStackCapacity);
  if (!m.jointStack) return 0;
  // bulkLoad starts at 0; OvClumpBegin sets it to 1 while a clump is built.
  geo().bulkLoad = 0;
  auto base = std::make_unique<OvScriptContext>();
  base->created = currentSettings();
  m.contexts.push_back(std::move(base));
  return 1;
}

void OvCloseModelModule() {
  auto& m = model();
  while (!m.contexts.empty()) {
    // The trace and texture settings are the program's and outlive the close.
    m.contexts.back()->created = currentSettings();
    // Because created now holds the current settings, the applySettings inside resetContext
    // changes nothing.
    resetContext(*m.contexts.back());
    m.contexts.pop_back();
  }
  // The joint stack goes last, after every reset has popped it.
  if (m.jointStack) OvDestroyMatrixStack(m.jointStack);
  m.jointStack = nullptr;
}

// ---- Models -----------------------------------------------------------------------------------------------

int32_t OvModelBegin() {
  auto& ctx = orvane::currentContext();
  // A model cannot open inside another model or while any clump is open.
  if (ctx.inModel || !ctx.frames.empty()) {
    OvSetError(OvErrModelAlreadyOpen);
    return 0;
  }
  // A null joint stack means the module is not open, which is reported as a null argument.
  if (!model().jointStack) {
    OvSetError(OvErrNullArgument);
    return 0;
  }
  // The tops are recorded before any push, so each failure below pops back to them and leaves
  // nothing pushed.
  const int32_t transform = OvGetTransformStackIndex(), joint = jointIndex(),
                materialDepth = OvGetMaterialStackDepth();
  if (!OvPushTransformMatrix()) return 0;
  OvIdentityMatrix(OvGetTransformMatrix());
  if (!OvPushMatrixStack(model().jointStack)) {
    popTo(transform, joint, materialDepth);
    return 0;
  }
  OvIdentityMatrix(jointTop());
  if (!OvPushMaterial()) {
    popTo(transform, joint, materialDepth);
    return 0;
  }
  // The model starts from identity transform and joint matrices and a reset material.
  OvResetMaterial(material());
  ctx.transformDepth = transform;
  ctx.jointDepth = joint;
  ctx.materialDepth = materialDepth;
  ctx.atModel = currentSettings();
  // Prototypes belong to one model: those of an earlier model are freed here.
  freePrototypes(ctx);
  ctx.inModel = true;
  return 1;
}

int32_t OvModelEnd() {
  auto& ctx = orvane::currentContext();
  if (!ctx.inModel) {
    OvSetError(OvErrNoOpenBlock);
    return 0;
  }
  // Ending with a clump or prototype still open throws away everything the context built, result
  // included, before the error is set.
  if (!ctx.frames.empty() || ctx.inPrototype) {
    resetContext(ctx);
    OvSetError(OvErrBlockStillOpen);
    return 0;
  }
  popTo(ctx.transformDepth, ctx.jointDepth, ctx.materialDepth);
  // Settings return to those in force at OvModelBegin.
  applySettings(ctx.atModel);
  freePrototypes(ctx);
  ctx.inModel = false;
  ctx.transformDepth = ctx.jointDepth = ctx.materialDepth = -1;
  return 1;
}

int32_t OvClumpBegin() {
  auto& ctx = orvane::currentContext();
  if (!model().jointStack) {
    OvSetError(OvErrNullArgument);
    return 0;
  }
  // bulkLoad is 1 while a clump is built; its old value is put back only when the begin fails.
  const int32_t savedBulk = std::exchange(geo().bulkLoad, 1);
  // A top-level clump has no model or clump around it, so it starts from a reset material and
  // identity placement instead of inheriting the current ones.
  const bool topLevel = !ctx.inModel && ctx.frames.empty();
  OvClumpFrame frame;
  frame.materialDepth = OvGetMaterialStackDepth();
  frame.transformDepth = OvGetTransformStackIndex();
  frame.jointDepth = jointIndex();
  // undo answers 0 so each failure below can be a single return.
  auto undo = [&] {
    popTo(frame.transformDepth, frame.jointDepth, frame.materialDepth);
    geo().bulkLoad = savedBulk;
    return 0;
  };
  if (!OvPushMaterial()) return undo();
  if (topLevel) OvResetMaterial(material());
  // A nested clump's placement is the current transform, captured in the frame; the stack top is
  // then set to identity so the clump's own statements work in local coordinates and the placement
  // is applied once, in OvClumpEnd.
  if (topLevel)
    OvIdentityMatrix(&frame.modelling);
  else
    OvCopyMatrix(OvGetTransformMatrix(), &frame.modelling);
  if (!OvPushTransformMatrix()) return undo();
  OvIdentityMatrix(OvGetTransformMatrix());
  // The joint matrix is captured and reset the same way.
  if (topLevel)
    OvIdentityMatrix(&frame.joint);
  else
    OvCopyMatrix(jointTop(), &frame.joint);
  if (!OvPushMatrixStack(model().jointStack)) return undo();
  OvIdentityMatrix(jointTop());
  OvClump* first = OvCreateClump(kComponentVertices, kComponentPolygons);
  if (!first) return undo();
  ++first->bulkEditDepth;
  frame.components.reserve(kComponentCapacity);
  frame.components.push_back(first);
  ctx.frames.push_back(std::move(frame));
  return 1;
}

OvClump* OvClumpEnd(OvClump** out) {
  if (out) *out = nullptr;
  auto& ctx = orvane::currentContext();
  if (ctx.frames.empty()) {
    OvSetError(OvErrNoOpenBlock);
    return nullptr;
  }
  // The frame is taken off first, so during the merge openFrame already sees the parent frame.
  OvClumpFrame frame = std::move(ctx.frames.back());
  ctx.frames.pop_back();
  OvClump* first = frame.components.front();
  // A clump with only component 0, no polygons and no children is empty, even if vertices were
  // added.
  if (frame.components.size() == 1 && first->polygonCount == 0 && !first->firstChild) {
    destroyFrame(frame);
    OvSetError(OvErrEmptyClump);
    return nullptr;
  }
  // The vertices and polygons of all components are counted so the merged clump is created at its
  // full size once.
  int32_t vertices = 0, polygons = 0;
  for (OvClump* c : frame.components) {
    vertices += OvGetClumpNumVertices(c);
    polygons += c->polygonCount;
  }
  ClumpGuard made{OvCreateClump(vertices, polygons)};
  bool ok = made.c != nullptr;
  if (ok) {
    ++made.c->bulkEditDepth;
    // Component geometry is appended in order, component 0 first; the bulk-edit count raised here
    // is dropped again in finishClump.
    for (OvClump* c : frame.components)
      if (ok && !OvAppendClumpGeometry(made.c, c)) ok = false;
  }
  if (ok) {
    OvClump* r = made.c;
    // The frame's modelling and joint matrices replace the merged clump's placement; tag, user
    // data, hints and axis alignment come from component 0, where OvModelTag, OvModelHints and
    // OvModelAxisAlignment write them.
    ok = OvTransformClump(r, &frame.modelling, OvReplace) && OvTransformClumpJoint(r, &frame.joint, OvReplace) &&
         OvSetClumpTag(r, first->tag) && OvSetClumpData(r, first->userData) && OvSetClumpHints(r, first->hints) &&
         OvSetClumpAxisAlignment(r, first->axisAlignment);
  }
  // The components' children move to the result, placed by their component's local-to-world matrix.
  for (OvClump* c : frame.components) {
    if (!ok) break;
    // The component's local-to-world matrix is brought up to date so its ltm field can place the
    // children.
    OvUpdateClumpLTM(c);
    while (OvClump* child = c->firstChild) {
      OvRemoveChildFromClump(child);
      // An identity matrix is skipped; otherwise the child takes on the component's placement
      // after its own.
      if (!c->ltm.identity) OvTransformClump(child, &c->ltm, OvPostconcat);
      if (!OvAddChildToClump(made.c, child)) {
        // The child is already detached from c, so it is destroyed here rather than left with no
        // owner.
        OvDestroyClump(child);
        ok = false;
        break;
      }
    }
  }
  // The components go only after their children have moved to the result; the stacks also drop
  // back to the frame's start.
  destroyFrame(frame);
  if (!ok) return nullptr;
  if (!ctx.frames.empty()) {
    // A nested clump becomes a child of the parent's component 0; if that fails the guard destroys
    // it.
    if (!OvAddChildToClump(ctx.frames.back().components.front(), made.c)) return nullptr;
    OvClump* r = made.release();
    if (out) *out = r;
    return r;
  }
  // OvProtoEnd clears inPrototype before it ends the frame, so reaching here means the prototype's
  // own frame was closed by a plain clump end.
  if (ctx.inPrototype) {
    OvSetError(OvErrBlockStillOpen);
    return nullptr;
  }
  // Only the outermost read finishes a hierarchy: a script included by a script leaves it to the
  // clump that takes its result in.
  if (orvane::contextCount() <= 2) {
    // The base plus one read makes two; direct calls outside any read run with the base alone.
    // bulkLoad is cleared before each clump is finished, children before parents.
    geo().bulkLoad = 0;
    if (!everyClump(made.c, [](OvClump* c) { return finishClump(c) != nullptr; })) return nullptr;
  }
  OvClump* r = made.release();
  if (out) *out = r;
  return r;
}

int32_t OvProtoBegin(const char* name) {
  auto& ctx = orvane::currentContext();
  // Prototypes exist only inside a model and outside every clump.
  if (!ctx.inModel) {
    OvSetError(OvErrProtoOutsideModel);
    return 0;
  }
  if (!ctx.frames.empty()) {
    OvSetError(OvErrProtoInsideClump);
    return 0;
  }
  if (nullArgument(name)) return 0;
  // The record is pushed with a null clump before its frame opens, so an instance of the same name
  // inside its own block is refused as empty.
  ctx.prototypes.push_back(OvPrototype{name, nullptr});
  if (!OvClumpBegin()) {
    ctx.prototypes.pop_back();
    return 0;
  }
  ctx.inPrototype = true;
  return 1;
}

int32_t OvProtoEnd() {
  auto& ctx = orvane::currentContext();
  if (!ctx.inModel) {
    OvSetError(OvErrProtoOutsideModel);
    return 0;
  }
  if (!ctx.inPrototype || ctx.frames.empty()) {
    OvSetError(OvErrNoOpenBlock);
    return 0;
  }
  // A clump nested in the prototype must end first: its clump belongs to the prototype's.
  if (ctx.frames.size() > 1) {
    OvSetError(OvErrBlockStillOpen);
    return 0;
  }
  // Cleared before OvClumpEnd so its still-in-prototype check does not fire; a failed end drops
  // the record.
  ctx.inPrototype = false;
  OvClump* c = OvClumpEnd(nullptr);
  if (!c) {
    ctx.prototypes.pop_back();
    return 0;
  }
  ctx.prototypes.back().clump = c;
  return 1;
}

// ---- Geometry ---------------------------------------------------------------------------------------------

int32_t OvModelVertex(double x, double y, double z) {
  OvClump* c = openClump();
  // The vertex index on success, 0 otherwise.
  return c ? addTransformedVertex(c, x, y, z) : 0;
}

int32_t OvModelVertexExt(double x, double y, double z, const double* uv, const double* normal) {
  OvClump* c = openClump();
  if (!c) return 0;
  const int32_t index = addTransformedVertex(c, x, y, z);
  if (!index) return 0;
  // A failure after the vertex was added answers 0, but the vertex stays in the clump.
  if (uv && !OvSetVertexTextureCoords(c, index, uv[0], uv[1])) return 0;
  if (normal) {
    const OvVector n{float(normal[0]), float(normal[1]), float(normal[2])};
    OvVector moved;
    // The normal goes through the normal transform of the current matrix, so it stays
    // perpendicular to the transformed surface.
    OvTransformNormal(&moved, &n, OvGetTransformMatrix());
    if (!OvSetVertexNormal(c, index, &moved)) return 0;
  }
  return index;
}

int32_t OvModelPolygonExt(int32_t count, const int32_t* indices, int32_t tag) {
  OvClump* c = openClump();
  // The open clump is checked before the index array; the polygon takes the current material and
  // the given tag.
  if (!c || nullArgument(indices)) return 0;
  OvPolygon* p = OvCreateClumpPolygon(c, count, indices);
  if (!p) return 0;
  OvSetPolygonMaterial(p, material());
  OvSetPolygonTag(p, tag);
  return 1;
}

int32_t OvModelPolygon(int32_t count, const int32_t* indices) { return OvModelPolygonExt(count, indices, 0); }

int32_t OvModelTriangle(int32_t a, int32_t b, int32_t c) { return OvModelTriangleExt(a, b, c, 0); }
int32_t OvModelQuad(int32_t a, int32_t b, int32_t c, int32_t d) { return OvModelQuadExt(a, b, c, d, 0); }

int32_t OvModelTriangleExt(int32_t a, int32_t b, int32_t c, int32_t tag) {
  const std::array<int32_t, 3> i{a, b, c};
  return OvModelPolygonExt(3, i.data(), tag);
}

int32_t OvModelQuadExt(int32_t a, int32_t b, int32_t c, int32_t d, int32_t tag) {
  const std::array<int32_t, 4> i{a, b, c, d};
  return OvModelPolygonExt(4, i.data(), tag);
}

int32_t OvModelBlock(double width, double height, double depth) {
  if (!openClump()) return 0;
  // A zero size answers 0 without setting an error here.
  if (width == 0.0 || height == 0.0 || depth == 0.0) return 0;
  ClumpGuard box{OvCreateClump(8, 6)};
  if (!box.c || !OvPushTransformMatrix()) return 0;
  // Scaling by half the sizes turns the ±1 corners into the requested box: a width of 4 puts x at
  // -2 and 2.
  OvScaleMatrix(OvGetTransformMatrix(), width / 2, height / 2, depth / 2, OvPreconcat);
  bool ok = true;
  // Bit 0 of i picks x, bit 1 picks y and bit 2 picks z; corner 3 is (1, 1, -1).
  for (int32_t i = 0; i < 8 && ok; ++i)
    ok = addTransformedVertex(box.c, (i & 1) ? 1 : -1, (i & 2) ? 1 : -1, (i & 4) ? 1 : -1) != 0;
  OvPopTransformMatrix();
  // Corner i is vertex i + 1.
  constexpr int32_t faces[6][4] = {{1, 0, 2, 3}, {4, 5, 7, 6}, {2, 6, 7, 3}, {0, 1, 5, 4}, {0, 4, 6, 2}, {5, 1, 3, 7}};
  // The faces are, in order, z = -1, z = 1, y = 1, y = -1, x = -1 and x = 1.
  for (const auto& f : faces)
    if (ok) ok = addPolygon(box.c, {f[0] + 1, f[1] + 1, f[2] + 1, f[3] + 1});
  return ok ? addPrimitive(box.release()) : 0;
}

int32_t OvModelCylinder(double height, double bottomRadius, double topRadius, int32_t segments) {
  if (!openClump()) return 0;
  // Two vertices a segment: a count whose vertex count would not fit an int is out of range.
  if (segments <= 2 || segments > INT32_MAX / 2 || bottomRadius == 0.0 || topRadius == 0.0 ||
      (bottomRadius < 0) != (topRadius < 0)) {
    // Radii must be nonzero and of the same sign, and at least 3 segments are needed.
    OvSetError(OvErrOutOfRange);
    return 0;
  }
  const int32_t n = segments;
  ClumpGuard tube{OvCreateClump(2 * n, n)};
  if (!tube.c || !OvPushTransformMatrix()) return 0;
  bool ok = true;
  // Bottom vertex i is 2i + 1, top vertex i is 2i + 2.
  for (int32_t i = 0; i < n && ok; ++i) {
    // Each step adds the bottom and top vertex on the rotated x axis, then turns the transform by
    // 360 / n about y; the axis takes its sign from bottomRadius.
    ok = addTransformedVertex(tube.c, bottomRadius, 0, 0) && addTransformedVertex(tube.c, topRadius, height, 0) &&
         OvRotateMatrix(OvGetTransformMatrix(), 0, bottomRadius, 0, 360.0 / n, OvPreconcat);
  }
  OvPopTransformMatrix();
  for (int32_t j = 0; j < n && ok; ++j) {
    // k wraps the last quad back to the first pair: with n = 4, j = 3 gives {7, 1, 2, 8}.
    const int32_t k = (j + 1) % n;
    ok = addPolygon(tube.c, {2 * j + 1, 2 * k + 1, 2 * k + 2, 2 * j + 2});
  }
  return ok ? addPrimitive(tube.release()) : 0;
}

int32_t OvModelCone(double height, double radius, int32_t segments) {
  if (!openClump()) return 0;
  if (segments <= 2 || segments == INT32_MAX || radius == 0.0) {  // the apex makes one vertex more
    OvSetError(OvErrOutOfRange);
    return 0;
  }
  const int32_t n = segments;
  ClumpGuard cone{OvCreateClump(n + 1, n)};
  // The apex at (0, height, 0) is added before the push, under the same current transform.
  if (!cone.c || !addTransformedVertex(cone.c, 0, height, 0) || !OvPushTransformMatrix()) return 0;
  bool ok = true;
  // The apex is vertex 1, base vertex i is i + 2.
  for (int32_t i = 0; i < n && ok; ++i)
    ok = addTransformedVertex(cone.c, radius, 0, 0) &&
         OvRotateMatrix(OvGetTransformMatrix(), 0, radius, 0, 360.0 / n, OvPreconcat);
  OvPopTransformMatrix();
  // With n = 3 the triangles are {1, 2, 3}, {1, 3, 4} and {1, 4, 2}.
  for (int32_t j = 0; j < n && ok; ++j) ok = addPolygon(cone.c, {1, j + 2, (j + 1) % n + 2});
  return ok ? addPrimitive(cone.release()) : 0;
}

int32_t OvModelDisc(double offset, double radius, int32_t segments) {
  if (!openClump() || !OvPushTransformMatrix()) return 0;
  // A disc is a cone of height 0 moved by offset along y, so the apex and the base ring lie in one
  // plane.
  OvTranslateMatrix(OvGetTransformMatrix(), 0, offset, 0, OvPreconcat);
  const int32_t ok = OvModelCone(0, radius, segments);
  OvPopTransformMatrix();
  return ok;
}

namespace {

// An octahedron subdivided into d steps per edge, pushed out to the unit sphere; the upper half only
// for a hemisphere.
int32_t makeSphere(double radius, int32_t d, bool whole) {
  // With d = 1 the whole sphere is the octahedron, 6 vertices and 8 triangles; the hemisphere has
  // 5 and 4.
  const int32_t vertexCount = whole ? 4 * d * d + 2 : 2 * d * d + 2 * d + 1;
  const int32_t triangleCount = whole ? 8 * d * d : 4 * d * d;
  ClumpGuard ball{OvCreateClump(vertexCount, triangleCount)};
  if (!ball.c || !OvPushTransformMatrix()) return 0;
  // Points are normalised to the unit sphere first; this scale then sizes them by radius, under
  // the current transform.
  OvScaleMatrix(OvGetTransformMatrix(), radius, radius, radius, OvPreconcat);
  std::vector<int32_t> made;  // vertex indices in creation order
  made.reserve(size_t(vertexCount));
  bool ok = true;
  auto point = [&](double x, double y, double z) {
    // After a failure no more points are added, so made stops growing.
    if (!ok) return;
    OvVector p{float(x), float(y), float(z)};
    OvNormalizeVector(&p);
    const int32_t i = addTransformedVertex(ball.c, p.x, p.y, p.z);
    ok = i != 0;
    made.push_back(i);
  };
  auto ring = [&](double y, int32_t steps) {
    // Each ring walks the diamond |x| + |z| = r = 1 - |y| in four edges of steps points, starting
    // from (-r, 0), (0, r), (r, 0) and (0, -r); the end of each edge is the start of the next.
    const double r = 1.0 - std::abs(y);
    for (int32_t k = 0; k < steps; ++k) point(-r + double(k) / d, y, double(k) / d);
    for (int32_t k = 0; k < steps; ++k) point(double(k) / d, y, r - double(k) / d);
    for (int32_t k = 0; k < steps; ++k) point(r - double(k) / d, y, -double(k) / d);
    for (int32_t k = 0; k < steps; ++k) point(-double(k) / d, y, -r + double(k) / d);
  };
  point(0, 1, 0);
  // Upper rings run from next to the pole down to the equator; ring j = d - m has 4j points. For d
  // = 2: the pole, 4, then 8, 13 in all.
  for (int32_t m = d - 1; m >= 0; --m) ring(double(m) / d, d - m);
  if (whole) {
    // Lower rings shrink from just below the equator, then the bottom pole closes the list.
    for (int32_t e = 1; e <= d - 1; ++e) ring(-double(e) / d, d - e);
    point(0, -1, 0);
  }
  // Ring j (4j points, j = 0 the top pole) starts at made[2j(j-1) + 1]; below the equator ring q
  // (4q points) starts after the upper half and the rings above it.
  auto upper = [&](int32_t j, int32_t position) {
    if (j == 0) return made[0];
    // Ring j starts after the pole and rings 1 to j - 1: 1 + 4(1 + ... + (j - 1)) = 2j(j - 1) + 1,
    // so ring 2 starts at 5.
    return made[size_t(2 * j * (j - 1) + 1 + position)];
  };
  const int32_t upperCount = 2 * d * d + 2 * d + 1;
  auto lower = [&](int32_t q, int32_t position) {  // q = d: the equator, q = 0: the bottom pole
    if (q == d) return upper(d, position);
    if (q == 0) return made[size_t(vertexCount - 1)];
    int32_t start = upperCount;
    // Rings with larger q come first in made; ring d - 1 starts right at upperCount.
    for (int32_t above = d - 1; above > q; --above) start += 4 * above;
    return made[size_t(start + position)];
  };
  auto triangle = [&](int32_t a, int32_t b, int32_t c) {
    if (ok) ok = addPolygon(ball.c, {a, b, c});
  };
  if (ok) {
    // Strip j joins ring j - 1 (inner, 4(j - 1) points) to ring j (outer, 4j points): each side
    // takes 2j - 1 triangles, 4d² over all strips.
    for (int32_t j = 1; j <= d; ++j) {
      const int32_t in = 4 * (j - 1), out = 4 * j;
      // For j = 1 the inner ring is the pole, so every index maps to it; the modulo wraps the last
      // point back to each ring's first.
      auto I = [&](int32_t p) { return upper(j - 1, in ? p % in : 0); };
      auto O = [&](int32_t p) { return upper(j, p % out); };
      for (int32_t s = 0; s < 4; ++s) {
        for (int32_t k = 0; k <= j - 2; ++k) {
          triangle(I(s * (j - 1) + k), O(s * j + k), O(s * j + k + 1));
          triangle(I(s * (j - 1) + k + 1), I(s * (j - 1) + k), O(s * j + k + 1));
        }
        triangle(I(s * (j - 1) + j - 1), O(s * j + j - 1), O(s * j + j));
      }
    }
    if (whole) {
      // The lower half mirrors the upper strips from the equator (q + 1 = d) down to the bottom
      // pole (q = 0).
      for (int32_t q = d - 1; q >= 0; --q) {
        const int32_t up = 4 * (q + 1), down = 4 * q;
        auto U = [&](int32_t p) { return lower(q + 1, p % up); };
        auto D = [&](int32_t p) { return lower(q, down ? p % down : 0); };
        for (int32_t s = 0; s < 4; ++s) {
          for (int32_t k = 0; k <= q - 1; ++k) {
            triangle(U(s * (q + 1) + k), D(s * q + k), U(s * (q + 1) + k + 1));
            triangle(U(s * (q + 1) + k + 1), D(s * q + k), D(s * q + k + 1));
          }
          triangle(U(s * (q + 1) + q), D(s * q + q), U(s * (q + 1) + q + 1));
        }
      }
    }
  }
  if (!ok) {
    // On failure the guard destroys the ball after the pushed transform is popped.
    OvPopTransformMatrix();
    return 0;
  }
  // As in addPrimitive, identity on the pushed top keeps addComponent from moving the already
  // placed vertices again.
  OvIdentityMatrix(OvGetTransformMatrix());
  const int32_t added = addComponent(ball.release(), true);
  OvPopTransformMatrix();
  return added;
}

}  // namespace

int32_t OvModelSphere(double radius, int32_t density) {
  if (!openClump()) return 0;
  // 8 d^2 triangles must fit an int.
  if (radius == 0.0 || density < 0 || 8 * int64_t(density) * density > INT32_MAX) {
    // The product is taken in 64 bits so a large density is refused instead of overflowing.
    OvSetError(OvErrOutOfRange);
    return 0;
  }
  // Density 0 gives a cube whose edges are radius long.
  if (density == 0) return OvModelBlock(radius, radius, radius);
  return makeSphere(radius, density, true);
}

int32_t OvModelHemisphere(double radius, int32_t density) {
  if (!openClump()) return 0;
  // 4 d^2 triangles must fit an int.
  if (radius == 0.0 || density < 1 || 4 * int64_t(density) * density > INT32_MAX) {
    // A hemisphere needs a density of at least 1; there is no cube fallback.
    OvSetError(OvErrOutOfRange);
    return 0;
  }
  return makeSphere(radius, density, false);
}

// The plain include keeps the clump's own materials; the geometry form gives every clump in the
// copy the current material.
int32_t OvModelIncludeClump(OvClump* clump) { return includeCopy(clump, false); }
int32_t OvModelIncludeClumpGeometry(OvClump* clump) { return includeCopy(clump, true); }

int32_t OvModelProtoInstance(const char* name) {
  // Without an open clump the call fails before the prototype is looked up.
  if (!openClump()) return 0;
  const OvPrototype* p = findPrototype(name);
  return p ? includeCopy(p->clump, false) : 0;
}

int32_t OvModelProtoInstanceGeometry(const char* name) {
  if (!openClump()) return 0;
  const OvPrototype* p = findPrototype(name);
  return p ? includeCopy(p->clump, true) : 0;
}

namespace orvane {
// The include statements: a clump read from a file becomes a component as it is.
int32_t addReadComponent(OvClump* clump, bool takeMaterial) { return addComponent(clump, takeMaterial); }
}  // namespace orvane

// ---- Materials --------------------------------------------------------------------------------------------

int32_t OvMaterialBegin() { return result(OvPushMaterial()); }
int32_t OvMaterialEnd() { return result(OvPopMaterial()); }
// Every material call changes the top of the material stack, which OvClumpBegin and OvModelBegin
// push.
int32_t OvModelColor(double r, double g, double b) { return result(OvSetMaterialColor(material(), r, g, b)); }
int32_t OvModelAmbient(double value) { return result(OvSetMaterialAmbient(material(), value)); }
int32_t OvModelDiffuse(double value) { return result(OvSetMaterialDiffuse(material(), value)); }
int32_t OvModelSpecular(double value) { return result(OvSetMaterialSpecular(material(), value)); }
int32_t OvModelSurface(double ambient, double diffuse, double specular) {
  return result(OvSetMaterialSurface(material(), ambient, diffuse, specular));
}
int32_t OvModelOpacity(double value) { return result(OvSetMaterialOpacity(material(), value)); }
int32_t OvModelGeometrySampling(int32_t sampling) {
  return result(OvSetMaterialGeometrySampling(material(), sampling));
}
int32_t OvModelLightSampling(int32_t sampling) { return result(OvSetMaterialLightSampling(material(), sampling)); }

int32_t OvModelTexture(const char* name) { return OvModelTextureExt(name, nullptr); }

int32_t OvModelTextureExt(const char* name, const char* maskName) {
  OvRaster* mask = nullptr;
  // The mask is read first; every path after a successful read destroys it again.
  if (maskName) {
    mask = OvReadMaskRaster(maskName);
    if (!mask) return 0;
  }
  OvTexture* texture = nullptr;
  bool ok = true;
  // A null name sets a null texture on the material.
  if (name) {
    texture = OvGetTexture(name);
    if (!texture) {
      ok = false;
    } else if (OvGetTextureFrameCount(texture) <= 0) {
      OvSetError(OvErrNoTextureFrames);
      ok = false;
    } else if (mask && !OvApplyTextureMask(texture, mask)) {
      ok = false;
    }
  }
  if (mask) OvDestroyRaster(mask);
  return ok ? result(OvSetMaterialTexture(material(), texture)) : 0;
}

namespace {
bool modeBits(int32_t modes) {
  // A range check only: any value from 0 up to OvMaterialTextureModeBits passes.
  if (modes < 0 || modes > OvMaterialTextureModeBits) {
    OvSetError(OvErrBadTextureMode);
    return false;
  }
  return true;
}
}  // namespace

int32_t OvModelTextureModes(int32_t modes) {
  return modeBits(modes) ? result(OvSetMaterialTextureModes(material(), modes)) : 0;
}
int32_t OvModelAddTextureMode(int32_t modes) {
  return modeBits(modes) ? result(OvAddMaterialTextureModes(material(), modes)) : 0;
}
int32_t OvModelRemoveTextureMode(int32_t modes) {
  return modeBits(modes) ? result(OvRemoveMaterialTextureModes(material(), modes)) : 0;
}

// ---- The clump being built ----------------------------------------------------------------------------------

int32_t OvModelTag(int32_t tag) {
  OvClump* c = openClump();
  // Clump-level settings go to component 0, from which OvClumpEnd copies them to the merged clump.
  return c ? result(OvSetClumpTag(c, tag)) : 0;
}
int32_t OvModelHints(int32_t hints) {
  OvClump* c = openClump();
  return c ? result(OvSetClumpHints(c, hints)) : 0;
}
int32_t OvModelAddHint(int32_t hints) {
  OvClump* c = openClump();
  return c ? result(OvAddClumpHints(c, hints)) : 0;
}
int32_t OvModelRemoveHint(int32_t hints) {
  OvClump* c = openClump();
  return c ? result(OvRemoveClumpHints(c, hints)) : 0;
}
int32_t OvModelAxisAlignment(int32_t alignment) {
  OvClump* c = openClump();
  return c ? result(OvSetClumpAxisAlignment(c, alignment)) : 0;
}

// ---- Transforms -------------------------------------------------------------------------------------------

int32_t OvTransformBegin() { return result(OvPushTransformMatrix()); }
int32_t OvTransformEnd() { return result(OvPopTransformMatrix()); }
int32_t OvModelTranslate(double x, double y, double z) {
  // Preconcatenation makes each modelling transform act before those already on the top, in the
  // clump's local space.
  return result(OvTranslateMatrix(OvGetTransformMatrix(), x, y, z, OvPreconcat));
}
int32_t OvModelScale(double x, double y, double z) {
  return result(OvScaleMatrix(OvGetTransformMatrix(), x, y, z, OvPreconcat));
}
int32_t OvModelRotate(double x, double y, double z, double degrees) {
  return result(OvRotateMatrix(OvGetTransformMatrix(), x, y, z, degrees, OvPreconcat));
}
int32_t OvModelIdentity() { return result(OvIdentityMatrix(OvGetTransformMatrix())); }
int32_t OvModelTransform(const OvMatrix* matrix) {
  return result(OvTransformMatrix(OvGetTransformMatrix(), matrix, OvReplace));
}

int32_t OvJointTransformBegin() {
  OvJointStack* j = model().jointStack;
  // The joint calls answer 0 while the module is closed.
  return j ? result(OvPushMatrixStack(j)) : 0;
}
int32_t OvJointTransformEnd() {
  OvJointStack* j = model().jointStack;
  return j ? result(OvPopMatrixStack(j)) : 0;
}
int32_t OvModelRotateJoint(double x, double y, double z, double degrees) {
  // Joint rotations preconcatenate onto the joint stack's top, which OvClumpEnd applies to the
  // merged clump through OvTransformClumpJoint.
  return result(OvRotateMatrix(jointTop(), x, y, z, degrees, OvPreconcat));
}
int32_t OvModelIdentityJoint() { return result(OvIdentityMatrix(jointTop())); }
int32_t OvModelTransformJoint(const OvMatrix* matrix) {
  return result(OvTransformMatrix(jointTop(), matrix, OvReplace));
}
