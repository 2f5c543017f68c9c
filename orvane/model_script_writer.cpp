// The model-script writer: a clump hierarchy as a model script, each polygon's material written as
// the statements that turn the reader's current material into it.
#include <array>
#include <cstdarg>

#include "orvane/library_state.h"
#include "platform/dos/dos.h"
#include "platform/pc.h"

namespace {

// Every piece of output goes through put, so the ok flag is sticky: after the first failure no
// further text reaches the stream, and only one error code is recorded.
struct Writer {
  std::FILE* f;
  bool ok = true;

  // One formatted piece; the first failed write records error 6 and stops every later one.
  __attribute__((format(printf, 2, 3))) bool put(const char* format, ...) {
    if (!ok) return false;
    va_list ap;
    va_start(ap, format);
    const int n = dos::vfprintf(f, format, ap);
    va_end(ap);
    // A negative return from vfprintf and a set error flag on the stream both count as a failed
    // write.
    if (n < 0 || dos::ferror(f)) fail(OvErrScriptWrite);
    return ok;
  }
  // "%*s" with an empty string prints exactly `blanks` spaces; for example, indent(6) writes six
  // spaces.
  bool indent(int32_t blanks) { return put("%*s", int(blanks), ""); }
  // Short-circuits, so the text is written only if the indentation was.
  bool line(int32_t blanks, const char* text) { return indent(blanks) && put("%s", text); }
  void fail(int32_t code) {
    // Only the first failure sets the error code, so a later failure cannot overwrite the code
    // that explains the stop.
    if (ok) OvSetError(code);
    ok = false;
  }
};

// The material stack pushed for one clump, popped on every way out.
struct MaterialFrame {
  // Records whether the push succeeded, so the destructor pops only a frame this object pushed and
  // the stack depth returns to where it was.
  bool pushed = OvPushMaterial() != nullptr;
  ~MaterialFrame() {
    pc::StopHold hold;
    if (pushed) OvPopMaterial();
  }
};

// Writes each word whose bit is set, in table order, then ends the line; the caller writes the
// keyword first. For example, Container|Editable gives " Container Editable\n".
void words(Writer& w, int32_t bits, std::initializer_list<std::pair<int32_t, const char*>> table) {
  for (const auto& [bit, word] : table)
    if (bits & bit) w.put("%s", word);
  w.put("\n");
}

void hintWords(Writer& w, int32_t bits) {
  words(w, bits, {{OvHintContainer, " Container"}, {OvHintHs, " HS"}, {OvHintEditable, " Editable"}});
}
void modeWords(Writer& w, int32_t bits) { words(w, bits, {{1, " Lit"}, {2, " Foreshorten"}}); }

// Writes M's statements at indentation j: all of them without a comparison, else those where M
// differs from the top material T, which then takes M's values.
void materialBlock(Writer& w, const OvMaterial* m, OvMaterial* t, bool compare, int32_t j) {
  OvVector mc{}, tc{};
  OvGetMaterialColor(m, &mc);
  OvGetMaterialColor(t, &tc);
  // After writing, the top takes the new value, so the next polygon is compared with what the
  // reader's current material will then be.
  if (!compare || mc.x != tc.x || mc.y != tc.y || mc.z != tc.z) {
    w.indent(j) && w.put("Color %f %f %f\n", double(mc.x), double(mc.y), double(mc.z));
    t->color = m->color;
  }
  // Reflection and opacity are bytes over 256: eight decimals write them exactly.
  const double ma = OvGetMaterialAmbient(m), md = OvGetMaterialDiffuse(m), ms = OvGetMaterialSpecular(m);
  const bool da = ma != OvGetMaterialAmbient(t), dd = md != OvGetMaterialDiffuse(t),
             ds = ms != OvGetMaterialSpecular(t);
  // One Surface statement when all three values differ, otherwise one statement for each value
  // that differs; if only diffuse changed, a single Diffuse line is written.
  if (!compare || (da && dd && ds)) {
    w.indent(j) && w.put("Surface %.8f %.8f %.8f\n", ma, md, ms);
  } else {
    if (da) w.indent(j) && w.put("Ambient %.8f\n", ma);
    if (dd) w.indent(j) && w.put("Diffuse %.8f\n", md);
    if (ds) w.indent(j) && w.put("Specular %.8f\n", ms);
  }
  t->ambient = m->ambient;
  t->diffuse = m->diffuse;
  t->specular = m->specular;
  const double mo = OvGetMaterialOpacity(m);
  if (!compare || mo != OvGetMaterialOpacity(t)) {
    w.indent(j) && w.put("Opacity %.8f\n", mo);
    OvSetMaterialOpacity(t, mo);
  }
  const int32_t light = OvGetMaterialLightSampling(m);
  if (!compare || light != OvGetMaterialLightSampling(t)) {
    // Any other light sampling stops the block with the error, and the rest of this material is
    // not written.
    if (light != OvFacet && light != OvVertexLit) return w.fail(OvErrBadLightSampling);
    w.indent(j) && w.put("LightSampling %s\n", light == OvFacet ? "Facet" : "Vertex");
    OvSetMaterialLightSampling(t, light);
  }
  const int32_t geometry = OvGetMaterialGeometrySampling(m);
  if (!compare || geometry != OvGetMaterialGeometrySampling(t)) {
    // Indexed by the sampling value, with slot 0 unnamed; the range check on the next line comes
    // before the index is used.
    constexpr std::array<const char*, 4> names = {nullptr, "PointCloud", "WireFrame", "Solid"};
    if (geometry < OvPointCloud || geometry > OvSolid) return w.fail(OvErrBadGeometrySampling);
    w.indent(j) && w.put("GeometrySampling %s\n", names[size_t(geometry)]);
    OvSetMaterialGeometrySampling(t, geometry);
  }
  const int32_t modes = OvGetMaterialTextureModes(m), topModes = OvGetMaterialTextureModes(t);
  // Without a comparison the whole mode set is written, as NULL when it is empty. With one, only
  // the differences are written, removals first: a top of Lit and a material of Foreshorten give
  // RemoveTextureMode Lit, then AddTextureMode Foreshorten.
  if (!compare) {
    if (modes == 0)
      w.line(j, "TextureModes NULL\n");
    else if (w.line(j, "TextureModes"))
      modeWords(w, modes);
  } else if (modes != topModes) {
    if (const int32_t removed = topModes & ~modes; removed && w.line(j, "RemoveTextureMode")) modeWords(w, removed);
    if (const int32_t added = modes & ~topModes; added && w.line(j, "AddTextureMode")) modeWords(w, added);
  }
  OvSetMaterialTextureModes(t, modes);
  OvTexture* texture = OvGetMaterialTexture(m);
  if (!compare || texture != OvGetMaterialTexture(t)) {
    if (!texture) {
      w.line(j, "Texture NULL\n");
    } else if (const char* name = OvGetTextureName(texture)) {
      w.indent(j) && w.put("Texture %s\n", name);
    } else {
      // A texture in no dictionary has no name the language can give: its statement is left out.
      w.indent(j);
    }
    // The top takes the texture even when no statement could name it.
    OvSetMaterialTexture(t, texture);
  }
}

void matrixLine(Writer& w, int32_t blanks, const char* identityWord, const char* word, const OvMatrix& m) {
  // An identity matrix is written as a single word; any other matrix is written with every
  // element, row by row, then a blank line.
  if (m.identity) {
    w.indent(blanks) && w.put("%s\n", identityWord);
    return;
  }
  w.indent(blanks) && w.put("%s", word);
  for (const auto& row : m.m)
    for (float v : row) w.put(" %f", double(v));
  w.put("\n\n");
}

// Writes one clump and its subtree. i is the indentation of TransformBegin; the clump's contents
// and its children sit six blanks deeper, so each level of the hierarchy adds six.
void clumpBlock(Writer& w, OvClump* c, int32_t i) {
  w.line(i, "TransformBegin\n");
  matrixLine(w, i + 2, "Identity", "Transform", c->modelling);
  w.line(i + 2, "JointTransformBegin\n");
  matrixLine(w, i + 4, "IdentityJoint", "TransformJoint", c->joint);
  w.line(i + 4, "ClumpBegin\n");
  {
    // The pushed material lives only for this scope, so it is popped before the children are
    // written, and each child pushes its own.
    MaterialFrame frame;
    if (!frame.pushed) return w.fail(OvErrNoMemory);
    OvMaterial* top = OvGetCurrentMaterial();
    const int32_t j = i + 6;
    // The top is compared with itself and with no comparison, so every material statement is
    // written once as a baseline; each polygon then writes only what differs from it.
    materialBlock(w, top, top, false, j);
    w.put("\n");
    if (c->tag != 0) w.indent(j) && w.put("Tag %d\n", int(c->tag));
    const int32_t defaults = OvGetDefaultClumpHints();
    // Hints are written relative to the defaults. For example, defaults of HS and a clump with
    // only Container give RemoveHint HS, then AddHint Container.
    if (const int32_t removed = defaults & ~c->hints; removed && w.line(j, "RemoveHint")) hintWords(w, removed);
    if (const int32_t added = c->hints & ~defaults; added && w.line(j, "AddHint")) hintWords(w, added);
    constexpr std::array<const char*, 5> alignments = {nullptr, nullptr, " ZOrientX\n", " ZOrientY\n", " XYZ\n"};
    // Only alignments 2 to 4 have a word; any other value writes no statement.
    if (c->axisAlignment >= 2 && c->axisAlignment <= 4) w.line(j, "AxisAlignment") && w.put("%s", alignments[size_t(c->axisAlignment)]);
    w.put("\n");
    const int32_t count = OvGetClumpNumVertices(c);
    // Vertex indices start at 1; the loop ends at the first failed write.
    for (int32_t v = 1; v <= count && w.ok; ++v) {
      const OvVertex& x = *OvVertexAt(c->vertices, v);
      const bool normal = x.flags & OvVertexGivenNormal, uv = x.flags & OvVertexGivenUV;
      // The "% f" space flag gives positive values a leading blank. The Ext form is used when the
      // vertex carries a normal or UV.
      w.indent(j) && w.put(normal || uv ? "VertexExt % f % f % f" : "Vertex % f % f % f", double(x.x), double(x.y), double(x.z));
      if (normal)
        w.put(" Normal %f %f %f", x.normalX / 16384.0, x.normalY / 16384.0, x.normalZ / 16384.0);
      if (uv) w.put(" UV %f %f", double(OvUnpackTexCoord(x.u)), double(OvUnpackTexCoord(x.v)));
      w.put("\n");
    }
    w.put("\n");
    // The callback is a lambda without captures, so the writer, the top and the indentation reach
    // it through this record and the void pointer.
    struct Walk {
      Writer* w;
      OvMaterial* top;
      int32_t j;
    } walk{&w, top, j};
    OvForAllPolygonsInClumpPointer(
        c,
        [](OvPolygon* p, void* data) -> OvPolygon* {
          auto& k = *static_cast<Walk*>(data);
          Writer& w = *k.w;
          if (!w.ok) return p;
          const int32_t n = p->vertexCount;
          // Fewer than three vertices cannot be written as any statement and fail the whole write.
          if (n < 3) {
            w.fail(OvErrTooFewVertices);
            return p;
          }
          materialBlock(w, &p->material, k.top, true, k.j);
          // A nonzero polygon tag needs the Ext form with a trailing Tag.
          const bool ext = p->tag != 0;
          w.indent(k.j);
          if (n == 3)
            w.put(ext ? "TriangleExt" : "Triangle");
          else if (n == 4)
            w.put(ext ? "QuadExt" : "Quad");
          else
            w.put(ext ? "PolygonExt %d" : "Polygon %d", int(n));
          // Sized for the largest polygon; only the first n entries are written.
          std::array<int32_t, OvMaxPolygonVertices> indices{};
          OvGetPolygonVertexIndices(p, indices.data());
          for (int32_t i = 0; i < n; ++i) w.put(" %d", int(indices[size_t(i)]));
          if (ext) w.put(" Tag %d", int(p->tag));
          w.put("\n");
          return p;
        },
        &walk);
  }
  // Children follow the parent's own statements inside its ClumpBegin.
  for (OvClump* child = c->firstChild; child && w.ok; child = child->nextSibling) clumpBlock(w, child, i + 6);
  w.line(i + 4, "ClumpEnd\n");
  w.line(i + 4, "JointTransformEnd\n");
  w.line(i, "TransformEnd\n");
}

}  // namespace

// Returns 1 only when every write succeeded, and 0 on a null argument or any failure.
int32_t OvWriteModelScript(OvClump* clump, std::FILE* stream) {
  if (orvane::nullArgument(clump) || orvane::nullArgument(stream)) return 0;
  Writer w{stream};
  w.put("ModelBegin\n");
  clumpBlock(w, clump, 2);
  w.put("ModelEnd\n");
  return w.ok ? 1 : 0;
}

int32_t OvWriteShape(const char* name, OvClump* clump) {
  if (orvane::nullArgument(name) || orvane::nullArgument(clump)) return 0;
  std::FILE* f = dos::fopen(name, "w");
  if (!f) {
    OvSetError(OvErrCannotOpenFile);
    return 0;
  }
  const int32_t written = OvWriteModelScript(clump, f);
  // A failed close makes the result 0 even when the writing itself succeeded.
  if (dos::fclose(f) != 0) {
    OvSetError(OvErrWriteFailed);
    return 0;
  }
  return written;
}
