// The animation script's token readers: a script is text of "frame N" and "transform TAG" records with
// twelve reals each, keywords in any case, and '#' comments where a number is expected. The self-running
// fighting game and the knight demonstration read their scripts with these.
#pragma once

#include <array>
#include <cstdint>

#include "platform/dos/dos.h"

namespace common {

// What the keyword reader fills: the frame number or the part's tag, and the record's twelve reals
// m00 m01 m02 m10 m11 m12 m20 m21 m22 tx ty tz.
struct ScriptRecord {
  int32_t number = 0;
  std::array<float, 12> reals{};
};

inline constexpr int kScriptEnd = 0, kScriptFrame = 1, kScriptTransform = 2;
// A keyword keeps this many characters; a number is read as a word of at most 250; a comment drops at
// most 255 characters of its line.
inline constexpr int kKeywordLimit = 127, kNumberWordLimit = 250, kCommentLimit = 255;

// 1 and the integer at the start of the next word that is no comment; 0 at the end of the file or when
// that word does not start with an integer.
int ReadScriptInt(dos::FILE* f, int32_t* out);
// 1 and the next real; words that are neither comments nor reals are skipped; 0 at the end of the file.
int ReadScriptFloat(dos::FILE* f, float* out);
// kScriptFrame, kScriptTransform, or kScriptEnd at the end of the file, at any other keyword or at a
// record whose numbers cannot all be read.
int ReadScriptRecord(dos::FILE* f, ScriptRecord& record);
// A-Z turned into a-z in place; the text.
char* LowerCaseString(char* text);

}  // namespace common
