// Materials: the device draw pair chosen by geometry and light sampling, opacity and texture, surface
// and colour bytes, change propagation to the pieces of split polygons, and the clump summary.
#include <cmath>

#include "orvane/library_state.h"

using orvane::state;
using orvane::nullArgument;
using orvane::geo;

namespace {


const OvDevice& device() { return state().device; }


// A reflection or opacity value as a byte: below 0 is 0, 1 and above is 255, else the top byte of
// the 16.16 value.
uint8_t toByte(double v) {
  // The negated test also sends NaN to 0. Otherwise the value is scaled to 16.16 and the top byte
  // is kept, so 0.5 gives 32768 >> 8 = 128 and 0.999 gives 65470 >> 8 = 255.
  if (!(v > 0.0)) return 0;
  if (v >= 1.0) return 255;
  return uint8_t(int32_t(v * 65536.0) >> 8);
}

// A colour component as an unsigned 16-bit fraction. 1.0 and above saturate at 0xFFFF because
// 65536 does not fit, 0.5 gives 0x8000, and NaN or negatives give 0.
uint16_t toComponent(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 1.0) return 0xFFFF;
  return uint16_t(int32_t(v * 65536.0));
}

// Device pairs come in facet and vertex-lit couples. The base is the facet entry and the
// vertex-lit one follows it. Point clouds and wire frames ignore opacity and texture; solids pick
// one of four bases.
int32_t pairIndex(int32_t geometry, int32_t light, bool opaque, bool textured) {
  int32_t base = 0;
  if (geometry == OvPointCloud)
    base = OvPairPointsFacet;
  else if (geometry == OvWireFrame)
    base = OvPairWireFacet;
  else if (opaque)
    base = textured ? OvPairTexturedFacet : OvPairSolidFacet;
  else
    base = textured ? OvPairTexturedTranslucentFacet : OvPairTranslucentFacet;
  // For example, a textured, opaque, vertex-lit solid maps to OvPairTexturedFacet + 1.
  return base + (light == OvVertexLit ? 1 : 0);
}

// Replaces the renderer outright with the device pair for these samplings and the material's
// current opacity and texture. The setters therefore store the new opacity or texture before
// calling this.
void choosePair(OvMaterial* m, int32_t geometry, int32_t light) {
  m->renderer = device().drawPair(size_t(pairIndex(geometry, light, m->opacity == 255, m->texture != nullptr)));
}

// Geometry sampling from the pair, without recording an error.
int32_t findGeometry(const OvMaterial* m) {
  // The first pair whose list routine matches decides. Index ranges map to samplings: below
  // OvPairWireFacet is points, below OvPairSolidFacet is wire, the rest solid. No match gives 0.
  const OvDevice& d = device();
  for (int32_t i = 0; i < OvDrawPairCount; ++i) {
    if (d.drawPair(size_t(i)).list != m->renderer.list) continue;
    return i < OvPairWireFacet ? OvPointCloud : i < OvPairSolidFacet ? OvWireFrame : OvSolid;
  }
  return 0;
}

// Light sampling from the routine a pair draws lists with: the facet pairs are searched first.
int32_t findLight(const OvDevice& d, OvDrawFn list) {
  // Even indexes are facet pairs and odd ones vertex-lit. All even ones are searched first, so a
  // list routine shared by both kinds reports OvFacet.
  for (int32_t start : {0, 1})
    for (int32_t i = start; i < OvDrawPairCount; i += 2)
      if (d.drawPair(size_t(i)).list == list) return start == 0 ? OvFacet : OvVertexLit;
  return 0;
}

int32_t findLight(const OvMaterial* m) { return findLight(device(), m->renderer.list); }

void setDefaults(OvMaterial* m) {
  // Only the embedded bit survives a reset, because polygonOf relies on it to find the owning
  // polygon.
  const uint8_t embedded = m->flags & OvMaterialEmbedded;
  m->renderer = {device().drawSolidFacet, device().drawSolidFacetDepth};
  m->opacity = 255;
  const uint16_t black[3] = {0, 0, 0};
  // Without a packColor routine the default colour is 0.
  m->color = device().packColor ? device().packColor(black) : 0;
  m->ambient = m->diffuse = m->specular = 0;
  m->flags = uint8_t(embedded | 1);  // texture mode lit
  m->texture = nullptr;
}

// Vertices flagged OvVertexDeferred are skipped here.
void recomputeMeans(OvPolygon* p) {
  for (int32_t i = 0; i < p->vertexCount; ++i) {
    OvVertex* v = p->vertices()[i];
    if (!(v->flags & OvVertexDeferred)) OvComputeVertexMeans(v);
  }
}

enum class Change { Surface, Colour, OpacityOrTexture, Geometry, Light, TextureModes };

// After a setter changed an embedded material: bring its clump up to date, then hand the same change
// to the next piece unless the propagation lock is raised.
template <class Apply>
void propagate(OvMaterial* m, Change change, Apply apply) {
  // A free material has no polygon, so nothing is marked or passed on.
  OvPolygon* p = orvane::polygonOf(m);
  if (!p) return;
  OvClump* owner = p->owner;
  // Only the group head of a split polygon updates its clump. Colour changes clear the lighting
  // stamp from any piece, and every piece still forwards the change.
  const bool whole = p->groupHead == p;
  if (owner && change == Change::Colour) owner->lightingStamp = 0;
  if (owner && whole) {
    switch (change) {
      case Change::Surface:
        recomputeMeans(p);
        owner->lightingStamp = 0;
        break;
      case Change::OpacityOrTexture:
      case Change::Geometry:
        // materialStale stays set until OvSummarizeClumpMaterials rebuilds the clump summary and
        // clears it.
        owner->materialStale = 1;
        break;
      case Change::Light:
        owner->materialStale = 1;
        // OR-ing only adds the new sampling to the clump's set. Removing one is left to the full
        // recount in OvSummarizeClumpMaterials.
        owner->lightSampling |= findLight(m);
        owner->lightingStamp = 0;
        break;
      default:
        break;
    }
  }
  // apply re-enters the same setter on the next piece, so the change walks the piece chain by
  // recursion. While OvCopyMaterial holds the lock it walks the pieces itself.
  if (geo().propagationLock <= 0 && p->nextPiece) apply(&p->nextPiece->material);
}

}  // namespace

namespace orvane {

OvPolygon* polygonOf(const OvMaterial* material) {
  // Only embedded materials are cast back: the material is the polygon record's first member, so
  // the two addresses coincide.
  if (!material || !(material->flags & OvMaterialEmbedded)) return nullptr;
  // The material is the first member of the polygon record.
  return reinterpret_cast<OvPolygon*>(const_cast<OvMaterial*>(material));
}

}  // namespace orvane

// ---- Life cycle -----------------------------------------------------------------------------------------------

OvMaterial* OvCreateMaterial() {
  auto* m = static_cast<OvMaterial*>(orvane::allocate(sizeof(OvMaterial)));
  if (!m) {
    OvSetError(OvErrNoMemory);
    return nullptr;
  }
  *m = OvMaterial{};
  setDefaults(m);
  return m;
}

OvMaterial* OvDuplicateMaterial(const OvMaterial* material) {
  if (nullArgument(material)) return nullptr;
  // OvCopyMaterial keeps the destination's embedded bit, so a copy of a polygon's material is a
  // free material.
  OvMaterial* m = OvCreateMaterial();
  if (m) OvCopyMaterial(material, m);
  return m;
}

int32_t OvDestroyMaterial(OvMaterial* material) {
  if (nullArgument(material)) return 0;
  // A material inside a polygon belongs to that polygon and is refused here with
  // OvErrMaterialLocked.
  if (material->flags & OvMaterialEmbedded) {
    OvSetError(OvErrMaterialLocked);
    return 0;
  }
  orvane::release(material);
  return 1;
}

OvMaterial* OvResetMaterial(OvMaterial* material) {
  if (nullArgument(material)) return nullptr;
  // Unlike the setters, a reset neither marks the clump nor reaches other pieces.
  setDefaults(material);
  return material;
}

// ---- Surface, opacity and colour ----------------------------------------------------------------------------

OvMaterial* OvSetMaterialSurface(OvMaterial* m, double ambient, double diffuse, double specular) {
  if (nullArgument(m)) return nullptr;
  m->ambient = toByte(ambient);
  m->diffuse = toByte(diffuse);
  m->specular = toByte(specular);
  // The original doubles are forwarded rather than the bytes, so each piece rounds them the same
  // way.
  propagate(m, Change::Surface,
            [&](OvMaterial* next) { OvSetMaterialSurface(next, ambient, diffuse, specular); });
  return m;
}

OvMaterial* OvSetMaterialAmbient(OvMaterial* m, double value) {
  if (nullArgument(m)) return nullptr;
  // The other two values are read back as byte / 256 and rewritten. Because toByte maps them back
  // to the same byte, they stay unchanged, for example 128 -> 0.5 -> 128.
  return OvSetMaterialSurface(m, value, OvGetMaterialDiffuse(m), OvGetMaterialSpecular(m));
}

OvMaterial* OvSetMaterialDiffuse(OvMaterial* m, double value) {
  if (nullArgument(m)) return nullptr;
  return OvSetMaterialSurface(m, OvGetMaterialAmbient(m), value, OvGetMaterialSpecular(m));
}

OvMaterial* OvSetMaterialSpecular(OvMaterial* m, double value) {
  if (nullArgument(m)) return nullptr;
  return OvSetMaterialSurface(m, OvGetMaterialAmbient(m), OvGetMaterialDiffuse(m), value);
}

// Reading divides by 256, so a stored 255 reads as 0.996.
double OvGetMaterialAmbient(const OvMaterial* m) { return nullArgument(m) ? 0.0 : m->ambient / 256.0; }
double OvGetMaterialDiffuse(const OvMaterial* m) { return nullArgument(m) ? 0.0 : m->diffuse / 256.0; }
double OvGetMaterialSpecular(const OvMaterial* m) { return nullArgument(m) ? 0.0 : m->specular / 256.0; }

OvMaterial* OvSetMaterialOpacity(OvMaterial* m, double value) {
  if (nullArgument(m)) return nullptr;
  // Both samplings are read from the current renderer. If either is unknown, the pair is left as
  // it is.
  const int32_t geometry = OvGetMaterialGeometrySampling(m), light = findLight(m);
  // Clearing the low two bits makes 255 mean only fully opaque: 0.999 would give 255 and is stored
  // as 252, and 0.5 stays 128.
  m->opacity = value >= 1.0 ? 255 : uint8_t(toByte(value) & ~3);  // below 1.0, 255 becomes 252
  if (geometry && light) choosePair(m, geometry, light);
  propagate(m, Change::OpacityOrTexture, [&](OvMaterial* next) { OvSetMaterialOpacity(next, value); });
  return m;
}

double OvGetMaterialOpacity(const OvMaterial* m) {
  if (nullArgument(m)) return 0.0;
  // 255 reads as exactly 1.0, while any other byte reads as byte / 256.
  return m->opacity == 255 ? 1.0 : m->opacity / 256.0;
}

OvMaterial* OvSetMaterialColor(OvMaterial* m, double r, double g, double b) {
  if (nullArgument(m)) return nullptr;
  const uint16_t rgb[3] = {toComponent(r), toComponent(g), toComponent(b)};
  // The components are packed by the device, and the clump's lighting stamp is cleared through
  // propagate.
  m->color = device().packColor(rgb);
  propagate(m, Change::Colour, [&](OvMaterial* next) { OvSetMaterialColor(next, r, g, b); });
  return m;
}

OvMaterial* OvSetMaterialColorStruct(OvMaterial* m, const OvVector* color) {
  if (nullArgument(m) || nullArgument(color)) return nullptr;
  return OvSetMaterialColor(m, color->x, color->y, color->z);
}

OvVector* OvGetMaterialColor(const OvMaterial* m, OvVector* out) {
  if (nullArgument(m) || nullArgument(out)) return nullptr;
  uint16_t rgb[3];
  device().unpackColor(m->color, rgb);
  *out = {float(rgb[0] / 65536.0), float(rgb[1] / 65536.0), float(rgb[2] / 65536.0)};
  return out;
}

// ---- Texture --------------------------------------------------------------------------------------------------

OvMaterial* OvSetMaterialTexture(OvMaterial* m, OvTexture* texture) {
  if (nullArgument(m)) return nullptr;
  const int32_t geometry = OvGetMaterialGeometrySampling(m), light = findLight(m);
  // A null texture selects the untextured pair of the same samplings.
  m->texture = texture;
  if (geometry && light) choosePair(m, geometry, light);
  propagate(m, Change::OpacityOrTexture, [&](OvMaterial* next) { OvSetMaterialTexture(next, texture); });
  return m;
}

OvTexture* OvGetMaterialTexture(const OvMaterial* m) { return nullArgument(m) ? nullptr : m->texture; }

OvMaterial* OvSetMaterialTextureModes(OvMaterial* m, int32_t modes) {
  if (nullArgument(m)) return nullptr;
  // Only values from 0 to OvMaterialTextureModeBits are accepted. The set replaces the mode bits
  // and keeps every other flag.
  if (modes < 0 || modes > OvMaterialTextureModeBits) {
    OvSetError(OvErrBadTextureMode);
    return nullptr;
  }
  m->flags = uint8_t((m->flags & ~OvMaterialTextureModeBits) | modes);
  propagate(m, Change::TextureModes, [&](OvMaterial* next) { OvSetMaterialTextureModes(next, modes); });
  return m;
}

OvMaterial* OvAddMaterialTextureModes(OvMaterial* m, int32_t modes) {
  if (nullArgument(m)) return nullptr;
  if (modes < 0 || modes > OvMaterialTextureModeBits) {
    OvSetError(OvErrBadTextureMode);
    return nullptr;
  }
  // The merged modes go through the plain setter, so propagation happens there exactly once.
  return OvSetMaterialTextureModes(m, (m->flags & OvMaterialTextureModeBits) | modes);
}

OvMaterial* OvRemoveMaterialTextureModes(OvMaterial* m, int32_t modes) {
  if (nullArgument(m)) return nullptr;
  if (modes < 0 || modes > OvMaterialTextureModeBits) {
    OvSetError(OvErrBadTextureMode);
    return nullptr;
  }
  return OvSetMaterialTextureModes(m, (m->flags & OvMaterialTextureModeBits) & ~modes);
}

int32_t OvGetMaterialTextureModes(const OvMaterial* m) {
  return nullArgument(m) ? 0 : m->flags & OvMaterialTextureModeBits;
}

// ---- Samplings --------------------------------------------------------------------------------------------------

OvMaterial* OvSetMaterialGeometrySampling(OvMaterial* m, int32_t sampling) {
  if (nullArgument(m)) return nullptr;
  const int32_t light = findLight(m);
  // A renderer matching no device pair makes the light sampling unknown, which is reported as
  // OvErrBadLightSampling.
  if (light == 0) {
    OvSetError(OvErrBadLightSampling);
    return nullptr;
  }
  if (sampling < OvPointCloud || sampling > OvSolid) {
    OvSetError(OvErrBadGeometrySampling);
    return nullptr;
  }
  choosePair(m, sampling, light);
  propagate(m, Change::Geometry, [&](OvMaterial* next) { OvSetMaterialGeometrySampling(next, sampling); });
  return m;
}

OvMaterial* OvSetMaterialLightSampling(OvMaterial* m, int32_t sampling) {
  if (nullArgument(m)) return nullptr;
  if (sampling != OvFacet && sampling != OvVertexLit) {
    OvSetError(OvErrBadLightSampling);
    return nullptr;
  }
  const int32_t geometry = OvGetMaterialGeometrySampling(m);
  // OvGetMaterialGeometrySampling has already recorded OvErrUnknownKind for this case.
  if (geometry == 0) return nullptr;
  choosePair(m, geometry, sampling);
  propagate(m, Change::Light, [&](OvMaterial* next) { OvSetMaterialLightSampling(next, sampling); });
  return m;
}

int32_t OvGetMaterialGeometrySampling(const OvMaterial* m) {
  if (nullArgument(m)) return 0;
  const int32_t g = findGeometry(m);
  // findGeometry is the silent variant used internally. This public getter records the error.
  if (g == 0) OvSetError(OvErrUnknownKind);
  return g;
}

int32_t OvGetMaterialLightSampling(const OvMaterial* m) { return nullArgument(m) ? 0 : findLight(m); }

// ---- Copy ---------------------------------------------------------------------------------------------------------

OvMaterial* OvCopyMaterial(const OvMaterial* source, OvMaterial* destination) {
  if (nullArgument(source) || nullArgument(destination)) return nullptr;
  auto& g = geo();
  // The counter nests, so each recursive copy onto a further piece raises and lowers it once.
  ++g.propagationLock;
  // Copying onto itself skips the fields but still refreshes the means, the clump and the pieces.
  if (source != destination) {
    const uint8_t embedded = destination->flags & OvMaterialEmbedded;
    destination->renderer = source->renderer;
    destination->opacity = source->opacity;
    destination->color = source->color;
    destination->ambient = source->ambient;
    destination->diffuse = source->diffuse;
    destination->specular = source->specular;
    // The destination's embedded bit is kept, whatever the source's is.
    destination->flags = uint8_t((source->flags & ~OvMaterialEmbedded) | embedded);
    destination->texture = source->texture;
  }
  if (OvPolygon* p = orvane::polygonOf(destination)) {
    if (p->groupHead == p) {
      recomputeMeans(p);
      if (OvClump* owner = p->owner) {
        owner->materialStale = 1;
        owner->lightSampling |= findLight(source);
        owner->lightingStamp = 0;
      }
    }
    // Every piece receives the source's values directly, whatever the lock's state.
    if (p->nextPiece) OvCopyMaterial(source, &p->nextPiece->material);
  }
  --g.propagationLock;
  return destination;
}

// ---- Clump level ----------------------------------------------------------------------------------------------

void OvSummarizeClumpMaterials(OvClump* clump) {
  if (nullArgument(clump)) return;
  clump->materialStale = 0;
  clump->uniform = 1;
  const OvPointerArray* drawable = clump->drawable;
  // An empty or missing drawable list counts as uniform, with no pair and no samplings.
  if (!drawable || drawable->count == 0) {
    clump->uniformPair = {nullptr, nullptr};
    clump->lightSampling = 0;
    clump->geometrySampling = 0;
    return;
  }
  const OvDevice& d = device();
  const auto* first = static_cast<const OvPolygon*>(drawable->items()[0]);
  OvDrawFn lastList = first->material.renderer.list;
  int32_t light = findLight(d, lastList);
  for (int32_t i = 1; i < drawable->count; ++i) {
    const OvDrawFn list = static_cast<const OvPolygon*>(drawable->items()[i])->material.renderer.list;
    // Uniformity is judged against the first polygon. lastList only avoids repeating the search
    // for runs of the same routine.
    if (list != first->material.renderer.list) clump->uniform = 0;
    // Neighbours mostly share a material: the search result only changes with the list routine.
    if (list == lastList) continue;
    // Each distinct routine ORs in its sampling, so a mixed clump can report both facet and
    // vertex-lit.
    light |= findLight(d, list);
    lastList = list;
  }
  // For a mixed clump uniformPair and geometrySampling keep their previous values.
  if (clump->uniform) {
    clump->uniformPair = first->material.renderer;
    clump->geometrySampling = findGeometry(&first->material);
  }
  clump->lightSampling = light;
}

OvClump* OvSetClumpMaterial(OvClump* clump, const OvMaterial* material) {
  if (nullArgument(clump) || nullArgument(material)) return nullptr;
  // Any polygon whose material cannot be set stops the call with nullptr, and then the summary
  // below is not written.
  if (!OvForAllPolygonsInClumpPointer(
          clump,
          [](OvPolygon* p, void* m) { return OvSetPolygonMaterial(p, static_cast<const OvMaterial*>(m)); },
          const_cast<OvMaterial*>(material)))
    return nullptr;
  // The summary is written directly from the given material instead of being recounted, so the
  // clump is no longer stale.
  clump->uniformPair = material->renderer;
  clump->uniform = 1;
  clump->materialStale = 0;
  return clump;
}
