// The model-script reader: one statement per line, a keyword looked up in the keyword table and a
// handler that reads its arguments from the same line and makes the modelling call.
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>
#include <utility>

#include "orvane/library_state.h"
#include "platform/dos/dos.h"

namespace orvane {
OvScriptContext& pushContext();
void popContext();
// Its value goes back unchanged as the clumpend handler's result, not through status, so it must
// itself be kFailed, kContinue or kDone.
int32_t endClumpStatement();
// The include statement passes false and includegeometry passes true as the second argument; a
// zero result fails the read through status.
int32_t addReadComponent(OvClump* clump, bool takeMaterial);
}  // namespace orvane

namespace {

// Buffer sizes of the tokens a statement reads (one more than the characters kept).
constexpr int32_t kKeywordSize = 24;
// Option words such as uv, normal, tag and mask, and the hint and texture-mode words, are read
// into buffers of this size.
constexpr int32_t kOptionWordSize = 23;
constexpr int32_t kValueWordSize = 24;
constexpr int32_t kPrototypeNameSize = 31;
constexpr int32_t kFileNameSize = 511;
constexpr int32_t kTextureNameSize = 1022;
// 256 leaves room for the 255 characters the %255s conversion in surface may store, plus its
// terminator.
constexpr int32_t kSurfaceWordSize = 256;
// A statement may repeat indices, so it holds one more than a polygon's distinct vertices; creation
// refuses more distinct ones than that (error 41), which fails the read.
constexpr int32_t kMaxStatementIndices = OvMaxPolygonVertices + 1;

// Handler results.
constexpr int32_t kFailed = 0;
// The read loop keeps reading statements only while a handler returns kContinue; kFailed and kDone
// both end it, and only kDone lets the clump be returned.
constexpr int32_t kContinue = 1;
constexpr int32_t kDone = 2;

// Lower-cases in place, ASCII letters only, so the result does not depend on the C locale; every
// keyword and word-table entry is lower-case, which makes matching case-blind.
void lower(char* s) {
  for (; *s; ++s)
    if (*s >= 'A' && *s <= 'Z') *s = char(*s - 'A' + 'a');
}

// Holds only the stream: every helper reads straight from it, so a handler must read its arguments
// in the order the line gives them.
struct Script {
  std::FILE* f;

  // A token of the statement; 1, 0 at the end of the line, -1 at the end of the file.
  int32_t token(char* buffer, int32_t size) { return OvReadToken(f, buffer, size); }

  // An optional word: false at the end of the line or at a word beginning with '#'; lower-cased.
  bool option(char* buffer, int32_t size) {
    // End of line and end of file both end the optional words; a word starting with '#' also ends
    // them, and the loop's skipLine then drops the rest of the line as a comment.
    if (token(buffer, size) != 1 || buffer[0] == '#') return false;
    lower(buffer);
    return true;
  }

  // A word the statement needs; error 5 when the line has none. Lower-cased.
  bool value(char* buffer, int32_t size) {
    // Unlike option, a word beginning with '#' is returned here; the table lookups that use value
    // then reject it with their own error.
    if (!name(buffer, size)) return false;
    lower(buffer);
    return true;
  }

  // A word the statement needs, as written (names keep their case); error 5 when the line has none.
  bool name(char* buffer, int32_t size) {
    // A 0 (end of line) and a -1 (end of file) both count as a missing word.
    if (token(buffer, size) != 1) {
      OvSetError(OvErrScriptRead);
      return false;
    }
    return true;
  }

  // Any failure of OvReadTokenInt becomes OvErrScriptRead, so handlers only return kFailed and
  // leave the error standing.
  bool integer(int32_t& out) {
    if (OvReadTokenInt(f, &out)) return true;
    OvSetError(OvErrScriptRead);
    return false;
  }

  bool real(double& out) {
    if (OvReadTokenReal(f, &out)) return true;
    OvSetError(OvErrScriptRead);
    return false;
  }

  // Fills the array in order and stops at the first failure; earlier elements are already
  // overwritten then, but every caller discards the array on failure.
  template <size_t N>
  bool reals(std::array<double, N>& out) {
    for (double& v : out)
      if (!real(v)) return false;
    return true;
  }
};

// Maps a modelling call's nonzero result to kContinue and zero to kFailed; it never gives kDone,
// so only modelEnd or endClumpStatement can return kDone.
int32_t status(int32_t ok) { return ok ? kContinue : kFailed; }

// ---- Word tables -------------------------------------------------------------------------------------------

struct Word {
  // Compared with a C string by ==, which builds a string_view of it: an exact, case-sensitive
  // match, so callers lower-case the word first.
  std::string_view word;
  int32_t value;
};

// The values are bits that wordList ORs together: "addhint container hs" passes OvHintContainer |
// OvHintHs.
constexpr std::array kHintWords = {Word{"container", OvHintContainer}, Word{"hs", OvHintHs},
                                   Word{"editable", OvHintEditable}};
constexpr std::array kTextureModeWords = {Word{"lit", 1}, Word{"foreshorten", 2}};

// Linear search that returns the first equal entry; -1 marks a miss, so no table value may be
// negative.
template <size_t N>
int32_t lookup(const std::array<Word, N>& table, const char* word) {
  for (const Word& w : table)
    if (w.word == word) return w.value;
  return -1;
}

// "null" alone, or words ORed to the end of the statement.
template <size_t N>
bool wordList(Script& s, const std::array<Word, N>& table, int32_t unknown, int32_t missing, int32_t& out) {
  char word[kOptionWordSize];
  // No word at all, or a first word beginning with '#', sets the missing-word error rather than
  // the unknown one.
  if (!s.option(word, kOptionWordSize)) {
    OvSetError(missing);
    return false;
  }
  // null must stand alone: "hints null hs" fails with the unknown-word error, while "hints null"
  // gives 0.
  if (std::strcmp(word, "null") == 0) {
    if (s.option(word, kOptionWordSize)) {
      OvSetError(unknown);
      return false;
    }
    out = 0;
    return true;
  }
  // Repeats are harmless under OR, so "hints hs hs" gives OvHintHs; one unknown word fails the
  // whole statement, however many good words came before.
  out = 0;
  do {
    const int32_t bit = lookup(table, word);
    if (bit < 0) {
      OvSetError(unknown);
      return false;
    }
    out |= bit;
  } while (s.option(word, kOptionWordSize));
  return true;
}

// A value word from a table; the statement's error for any other word.
template <size_t N>
bool valueWord(Script& s, const std::array<Word, N>& table, int32_t error, int32_t& out) {
  // A missing word sets OvErrScriptRead through name, while a present word that is not in the
  // table sets the statement's own error.
  char word[kValueWordSize];
  if (!s.value(word, kValueWordSize)) return false;
  out = lookup(table, word);
  if (out < 0) {
    OvSetError(error);
    return false;
  }
  return true;
}

// ---- Handlers ----------------------------------------------------------------------------------------------

using Handler = int32_t (*)(Script& s);

// Statements without arguments ignore the script and report only the modelling call's result.
int32_t modelBegin(Script&) { return status(OvModelBegin()); }
int32_t clumpBegin(Script&) { return status(OvClumpBegin()); }

// The prototype name keeps its case and at most 30 characters, as kPrototypeNameSize allows.
int32_t protoBegin(Script& s) {
  char name[kPrototypeNameSize];
  return s.name(name, kPrototypeNameSize) ? status(OvProtoBegin(name)) : kFailed;
}

// Shared by vertex and vertexext: three coordinates, then uv and normal options in any order; a
// repeated option overwrites the earlier values and an absent one passes a null pointer, so
// "vertex 1 0 0 normal 0 1 0" calls OvModelVertexExt(1, 0, 0, nullptr, normal).
int32_t vertex(Script& s) {
  std::array<double, 3> p{}, n{};
  std::array<double, 2> uv{};
  if (!s.reals(p)) return kFailed;
  bool hasUv = false, hasNormal = false;
  char word[kOptionWordSize];
  while (s.option(word, kOptionWordSize)) {
    if (std::strcmp(word, "uv") == 0) {
      if (!s.reals(uv)) return kFailed;
      hasUv = true;
    } else if (std::strcmp(word, "normal") == 0) {
      if (!s.reals(n)) return kFailed;
      hasNormal = true;
    } else {
      OvSetError(OvErrUnknownKeyword);
      return kFailed;
    }
  }
  return status(OvModelVertexExt(p[0], p[1], p[2], hasUv ? uv.data() : nullptr, hasNormal ? n.data() : nullptr));
}

// The optional "tag t" after a polygon's indices.
bool polygonTag(Script& s, int32_t& tag) {
  // A polygon without the option gets tag 0; with "tag 5 tag 6" the last value, 6, is kept.
  tag = 0;
  char word[kOptionWordSize];
  while (s.option(word, kOptionWordSize)) {
    if (std::strcmp(word, "tag") != 0) {
      OvSetError(OvErrUnknownKeyword);
      return false;
    }
    if (!s.integer(tag)) return false;
  }
  return true;
}

// Serves triangle, triangleext, quad and quadext with exactly N indices, N being 3 or 4; the ext
// forms differ only in name.
template <int32_t N>
int32_t fixedPolygon(Script& s) {
  std::array<int32_t, N> indices{};
  for (int32_t& i : indices)
    if (!s.integer(i)) return kFailed;
  int32_t tag = 0;
  if (!polygonTag(s, tag)) return kFailed;
  return status(OvModelPolygonExt(N, indices.data(), tag));
}

// Shared by polygon and polygonext: a count, that many indices, then the optional tag.
int32_t polygon(Script& s) {
  int32_t count = 0;
  if (!s.integer(count)) return kFailed;
  // A count the library cannot hold skips the statement: the read goes on with the error pending.
  if (count < 3) {
    // "polygon 2 1 2" sets OvErrTooFewVertices without reading an index, and the loop's skipLine
    // then discards the 1 2.
    OvSetError(OvErrTooFewVertices);
    return kContinue;
  }
  if (count > kMaxStatementIndices) {
    OvSetError(OvErrTooManyVertices);
    return kContinue;
  }
  // The count is now between 3 and kMaxStatementIndices, so every write stays inside this array;
  // entries past count stay zero and OvModelPolygonExt is given count.
  std::array<int32_t, kMaxStatementIndices> indices{};
  for (int32_t i = 0; i < count; ++i)
    if (!s.integer(indices[size_t(i)])) return kFailed;
  int32_t tag = 0;
  if (!polygonTag(s, tag)) return kFailed;
  return status(OvModelPolygonExt(count, indices.data(), tag));
}

int32_t block(Script& s) {
  std::array<double, 3> v{};
  return s.reals(v) ? status(OvModelBlock(v[0], v[1], v[2])) : kFailed;
}

// Shared by include and includegeometry: the file name keeps its case, and the open-clump check
// runs before any file is opened, so an include outside clumpbegin reads nothing.
int32_t includeFile(Script& s, bool geometry) {
  char name[kFileNameSize];
  if (!s.name(name, kFileNameSize)) return kFailed;
  if (orvane::currentContext().frames.empty()) {
    OvSetError(OvErrNoOpenClump);
    return kFailed;
  }
  // A null clump fails the read with whatever error OvReadShape left set.
  OvClump* c = OvReadShape(name);
  return c ? status(orvane::addReadComponent(c, geometry)) : kFailed;
}
int32_t include(Script& s) { return includeFile(s, false); }
int32_t includeGeometry(Script& s) { return includeFile(s, true); }

// Instance names are read with their case, like protobegin's name, and handed to the modelling
// call as written.
int32_t protoInstance(Script& s) {
  char name[kPrototypeNameSize];
  return s.name(name, kPrototypeNameSize) ? status(OvModelProtoInstance(name)) : kFailed;
}
int32_t protoInstanceGeometry(Script& s) {
  char name[kPrototypeNameSize];
  return s.name(name, kPrototypeNameSize) ? status(OvModelProtoInstanceGeometry(name)) : kFailed;
}

// Segment counts and densities are passed on as read; no range check is made in this file.
int32_t cylinder(Script& s) {
  std::array<double, 3> v{};
  int32_t segments = 0;
  return s.reals(v) && s.integer(segments) ? status(OvModelCylinder(v[0], v[1], v[2], segments)) : kFailed;
}
int32_t cone(Script& s) {
  std::array<double, 2> v{};
  int32_t segments = 0;
  return s.reals(v) && s.integer(segments) ? status(OvModelCone(v[0], v[1], segments)) : kFailed;
}
int32_t disc(Script& s) {
  std::array<double, 2> v{};
  int32_t segments = 0;
  return s.reals(v) && s.integer(segments) ? status(OvModelDisc(v[0], v[1], segments)) : kFailed;
}
int32_t sphere(Script& s) {
  double r = 0;
  int32_t density = 0;
  return s.real(r) && s.integer(density) ? status(OvModelSphere(r, density)) : kFailed;
}
int32_t hemisphere(Script& s) {
  double r = 0;
  int32_t density = 0;
  return s.real(r) && s.integer(density) ? status(OvModelHemisphere(r, density)) : kFailed;
}

int32_t tag(Script& s) {
  int32_t t = 0;
  return s.integer(t) ? status(OvModelTag(t)) : kFailed;
}

// OvSetTraceMode's result is not checked, so a known word always lets the read go on.
int32_t trace(Script& s) {
  constexpr std::array words = {Word{"on", OvTraceOn}, Word{"off", OvTraceOff}};
  int32_t v = 0;
  if (!valueWord(s, words, OvErrBadTraceWord, v)) return kFailed;
  OvSetTraceMode(v);
  return kContinue;
}

// hints, addhint and removehint parse the same word list and differ only in the modelling call
// that receives the mask.
int32_t hints(Script& s) {
  int32_t v = 0;
  return wordList(s, kHintWords, OvErrBadHintWord, OvErrMissingHintWord, v) ? status(OvModelHints(v)) : kFailed;
}
int32_t addHint(Script& s) {
  int32_t v = 0;
  return wordList(s, kHintWords, OvErrBadHintWord, OvErrMissingHintWord, v) ? status(OvModelAddHint(v)) : kFailed;
}
int32_t removeHint(Script& s) {
  int32_t v = 0;
  return wordList(s, kHintWords, OvErrBadHintWord, OvErrMissingHintWord, v) ? status(OvModelRemoveHint(v))
                                                                            : kFailed;
}

// The value statements of alignment and sampling go on once their word is known.
int32_t axisAlignment(Script& s) {
  // null and none are two spellings of the same value, 1.
  constexpr std::array words = {Word{"null", 1}, Word{"none", 1}, Word{"zorientx", 2}, Word{"zorienty", 3},
                                Word{"xyz", 4}};
  int32_t v = 0;
  if (!valueWord(s, words, OvErrBadAxisAlignmentWord, v)) return kFailed;
  OvModelAxisAlignment(v);
  return kContinue;
}

// A colour, reflection or opacity value as the nearest 16.16 fraction: the library keeps these as
// fractions of 65536 (or of 256) and cuts off the rest, so a value written with six decimals, a hair
// below the fraction it stands for, would otherwise read back as the fraction under it.
double nearestFraction(double v) { return std::nearbyint(v * 65536.0) / 65536.0; }

int32_t materialBegin(Script&) { return status(OvMaterialBegin()); }
int32_t materialEnd(Script&) { return status(OvMaterialEnd()); }

int32_t color(Script& s) {
  std::array<double, 3> v{};
  // Each component is rounded to the nearest 1/65536 first: a written 0.249998 gives 16383.87,
  // rounded to 16384, so the library receives exactly 0.25.
  return s.reals(v) ? status(OvModelColor(nearestFraction(v[0]), nearestFraction(v[1]), nearestFraction(v[2]))) : kFailed;
}
int32_t ambient(Script& s) {
  double v = 0;
  return s.real(v) ? status(OvModelAmbient(nearestFraction(v))) : kFailed;
}
int32_t diffuse(Script& s) {
  double v = 0;
  return s.real(v) ? status(OvModelDiffuse(nearestFraction(v))) : kFailed;
}
int32_t specular(Script& s) {
  double v = 0;
  return s.real(v) ? status(OvModelSpecular(nearestFraction(v))) : kFailed;
}
int32_t opacity(Script& s) {
  double v = 0;
  return s.real(v) ? status(OvModelOpacity(nearestFraction(v))) : kFailed;
}

// The first value is a formatted word read and may stand on a following line.
int32_t surface(Script& s) {
  char word[kSurfaceWordSize];
  // The width 255 matches kSurfaceWordSize less its terminator.
  if (dos::fscanf(s.f, "%255s", word) != 1) {
    OvSetError(OvErrScriptRead);
    return kFailed;
  }
  // The match is case-sensitive, with no lower-casing; Intrinsic makes no modelling call.
  if (std::strcmp(word, "Intrinsic") == 0) return kContinue;
  double a = 0;
  // sscanf accepts a leading number and ignores what follows, so "0.5x" reads as 0.5; a word
  // starting with '#' is refused rather than taken as a comment.
  if (word[0] == '#' || std::sscanf(word, "%lf", &a) != 1) {
    OvSetError(OvErrScriptRead);
    return kFailed;
  }
  std::array<double, 2> ds{};
  return s.reals(ds) ? status(OvModelSurface(nearestFraction(a), nearestFraction(ds[0]), nearestFraction(ds[1]))) : kFailed;
}

int32_t geometrySampling(Script& s) {
  constexpr std::array words = {Word{"pointcloud", OvPointCloud}, Word{"wireframe", OvWireFrame},
                                Word{"solid", OvSolid}};
  int32_t v = 0;
  if (!valueWord(s, words, OvErrBadGeometrySamplingWord, v)) return kFailed;
  OvModelGeometrySampling(v);
  return kContinue;
}

int32_t lightSampling(Script& s) {
  constexpr std::array words = {Word{"facet", OvFacet}, Word{"vertex", OvVertexLit}};
  int32_t v = 0;
  if (!valueWord(s, words, OvErrBadLightSamplingWord, v)) return kFailed;
  OvModelLightSampling(v);
  return kContinue;
}

// Shared by texture and textureext; the name and the mask keep their case.
int32_t texture(Script& s) {
  std::array<char, kTextureNameSize> name{}, mask{};
  if (!s.name(name.data(), kTextureNameSize)) return kFailed;
  // Only the word null, in any case, means no texture: its first five characters are compared.
  std::array<char, 6> head{};
  // At most five characters are copied, so "NULL" gives "null" and means no texture, while
  // "null.bmp" gives "null." and stays a file name.
  for (size_t i = 0; i < 5 && name[i]; ++i) head[i] = name[i];
  lower(head.data());
  const bool none = std::strcmp(head.data(), "null") == 0;
  bool hasMask = false;
  char word[kOptionWordSize];
  // Only mask may follow, and a repeated mask keeps the last name; "texture null mask m.bmp"
  // passes a null texture and the mask m.bmp.
  while (s.option(word, kOptionWordSize)) {
    if (std::strcmp(word, "mask") != 0) {
      OvSetError(OvErrUnknownKeyword);
      return kFailed;
    }
    if (!s.name(mask.data(), kTextureNameSize)) return kFailed;
    hasMask = true;
  }
  return status(OvModelTextureExt(none ? nullptr : name.data(), hasMask ? mask.data() : nullptr));
}

int32_t textureModes(Script& s) {
  int32_t v = 0;
  return wordList(s, kTextureModeWords, OvErrBadTextureModeWord, OvErrMissingTextureModeWord, v)
             ? status(OvModelTextureModes(v))
             : kFailed;
}
int32_t addTextureMode(Script& s) {
  int32_t v = 0;
  return wordList(s, kTextureModeWords, OvErrBadTextureModeWord, OvErrMissingTextureModeWord, v)
             ? status(OvModelAddTextureMode(v))
             : kFailed;
}
int32_t removeTextureMode(Script& s) {
  int32_t v = 0;
  return wordList(s, kTextureModeWords, OvErrBadTextureModeWord, OvErrMissingTextureModeWord, v)
             ? status(OvModelRemoveTextureMode(v))
             : kFailed;
}

// Unlike trace, the setting call's result decides whether the read goes on.
int32_t textureDithering(Script& s) {
  constexpr std::array words = {Word{"on", 1}, Word{"off", 2}, Word{"auto", 3}};
  int32_t v = 0;
  if (!valueWord(s, words, OvErrBadDitheringWord, v)) return kFailed;
  return status(OvSetTextureDithering(v));
}

int32_t textureGammaCorrection(Script& s) {
  constexpr std::array words = {Word{"on", 2}, Word{"off", 1}};
  int32_t v = 0;
  if (!valueWord(s, words, OvErrBadGammaWord, v)) return kFailed;
  return status(OvSetTextureGammaCorrection(v));
}

int32_t transformBegin(Script&) { return status(OvTransformBegin()); }
int32_t transformEnd(Script&) { return status(OvTransformEnd()); }
int32_t translate(Script& s) {
  std::array<double, 3> v{};
  return s.reals(v) ? status(OvModelTranslate(v[0], v[1], v[2])) : kFailed;
}
int32_t scale(Script& s) {
  std::array<double, 3> v{};
  return s.reals(v) ? status(OvModelScale(v[0], v[1], v[2])) : kFailed;
}
int32_t rotate(Script& s) {
  std::array<double, 4> v{};
  return s.reals(v) ? status(OvModelRotate(v[0], v[1], v[2], v[3])) : kFailed;
}
int32_t identity(Script&) { return status(OvModelIdentity()); }

// Sixteen numbers row by row; the thirteenth to fifteenth are the translation.
bool matrix(Script& s, OvMatrix& m) {
  // Reads all sixteen values before writing m, narrows each to float, and marks the matrix
  // non-identity and changed whatever the numbers are, even for a written-out identity.
  std::array<double, 16> v{};
  if (!s.reals(v)) return false;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.m[r][c] = float(v[size_t(r * 4 + c)]);
  m.identity = 0;
  m.changed = 1;
  return true;
}
int32_t transform(Script& s) {
  OvMatrix m{};
  return matrix(s, m) ? status(OvModelTransform(&m)) : kFailed;
}

int32_t jointTransformBegin(Script&) { return status(OvJointTransformBegin()); }
int32_t jointTransformEnd(Script&) { return status(OvJointTransformEnd()); }
int32_t rotateJoint(Script& s) {
  std::array<double, 4> v{};
  return s.reals(v) ? status(OvModelRotateJoint(v[0], v[1], v[2], v[3])) : kFailed;
}
int32_t identityJoint(Script&) { return status(OvModelIdentityJoint()); }
int32_t transformJoint(Script& s) {
  OvMatrix m{};
  return matrix(s, m) ? status(OvModelTransformJoint(&m)) : kFailed;
}

int32_t protoEnd(Script&) { return status(OvProtoEnd()); }
int32_t clumpEnd(Script&) { return orvane::endClumpStatement(); }
// On success this returns kDone, which ends the loop and lets the reader take the finished clump.
int32_t modelEnd(Script&) { return OvModelEnd() ? kDone : kFailed; }

struct Keyword {
  // 28 characters hold the longest name, texturegammacorrection with 22, plus its terminator; a
  // longer literal would not compile.
  char name[28];
  Handler handler;
};

// Searched in this order; the first equal name wins. The empty entry ends the table.
constexpr std::array<Keyword, 61> kKeywords = {{
    {"modelbegin", modelBegin},
    {"clumpbegin", clumpBegin},
    {"protobegin", protoBegin},
    {"vertex", vertex},
    {"vertexext", vertex},
    {"triangle", fixedPolygon<3>},
    {"triangleext", fixedPolygon<3>},
    {"quad", fixedPolygon<4>},
    {"quadext", fixedPolygon<4>},
    {"polygon", polygon},
    {"polygonext", polygon},
    {"block", block},
    {"include", include},
    {"includegeometry", includeGeometry},
    {"protoinstance", protoInstance},
    {"protoinstancegeometry", protoInstanceGeometry},
    {"cylinder", cylinder},
    {"cone", cone},
    {"disc", disc},
    {"sphere", sphere},
    {"hemisphere", hemisphere},
    {"tag", tag},
    {"trace", trace},
    {"hints", hints},
    {"addhint", addHint},
    {"removehint", removeHint},
    {"axisalignment", axisAlignment},
    {"materialbegin", materialBegin},
    {"color", color},
    {"ambient", ambient},
    {"diffuse", diffuse},
    {"specular", specular},
    {"surface", surface},
    {"geometrysampling", geometrySampling},
    {"lightsampling", lightSampling},
    {"texture", texture},
    {"textureext", texture},
    {"texturemode", textureModes},
    {"texturemodes", textureModes},
    {"addtexturemode", addTextureMode},
    {"removetexturemode", removeTextureMode},
    {"opacity", opacity},
    {"texturedithering", textureDithering},
    {"texturegammacorrection", textureGammaCorrection},
    {"materialend", materialEnd},
    {"transformbegin", transformBegin},
    {"translate", translate},
    {"scale", scale},
    {"rotate", rotate},
    {"identity", identity},
    {"transform", transform},
    {"transformend", transformEnd},
    {"jointtransformbegin", jointTransformBegin},
    {"rotatejoint", rotateJoint},
    {"identityjoint", identityJoint},
    {"transformjoint", transformJoint},
    {"jointtransformend", jointTransformEnd},
    {"protoend", protoEnd},
    {"clumpend", clumpEnd},
    {"modelend", modelEnd},
    {"", nullptr},
}};

// A linear, exact comparison of an already lower-cased word; the loop stops at the sentinel, so an
// empty word finds nothing.
Handler findKeyword(const char* word) {
  for (const Keyword& k : kKeywords) {
    if (!k.handler) break;
    if (std::strcmp(k.name, word) == 0) return k.handler;
  }
  return nullptr;
}

// Consumes up to and including the next newline, or to end of file; a carriage return before the
// newline goes with it.
void skipLine(std::FILE* f) {
  int c;
  do c = dos::fgetc(f);
  while (c != EOF && c != '\n');
}

}  // namespace

OvClump* OvReadModelScript(std::FILE* stream) {
  // When nullArgument reports the stream, the read returns nullptr before any context is pushed,
  // so nothing needs undoing.
  if (orvane::nullArgument(stream)) return nullptr;
  auto& g = orvane::geo();
  // The bulk-load flag is put back after the loop on every outcome, so a read, failed or not,
  // leaves it as it found it.
  const int32_t savedBulk = g.bulkLoad;
  OvScriptContext& ctx = orvane::pushContext();
  Script script{stream};
  int32_t state = kContinue;
  while (state == kContinue) {
    char keyword[kKeywordSize];
    const int32_t got = script.token(keyword, kKeywordSize);
    // End of file before modelend is an error even when every statement succeeded, so
    // "clumpbegin\nvertex 0 0 0\n" fails here.
    if (got < 0) {
      OvSetError(OvErrScriptRead);
      state = kFailed;
      break;
    }
    // An empty line (0) or a line starting with '#' runs no handler and is only skipped.
    if (got == 1 && keyword[0] != '#') {
      lower(keyword);
      if (Handler h = findKeyword(keyword)) {
        state = h(script);
      } else {
        OvSetError(OvErrUnknownKeyword);
        state = kFailed;
      }
    }
    // Runs after every statement, so words a handler did not read, including a trailing '#'
    // comment, are dropped before the next keyword.
    skipLine(stream);
  }
  OvClump* result = nullptr;
  if (state == kDone) {
    // Taken with exchange so the context no longer holds the clump when it is popped.
    result = std::exchange(ctx.result, nullptr);
    // A modelend that succeeded with no clump made, as in "modelbegin\nmodelend", reports
    // OvErrNoClumpInScript and returns nullptr.
    if (!result) OvSetError(OvErrNoClumpInScript);
  }
  // Runs on every path, after the result has been taken.
  orvane::popContext();
  g.bulkLoad = savedBulk;
  return result;
}
