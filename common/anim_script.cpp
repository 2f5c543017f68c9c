/*
 * Reads an animation script from a dos stream one word at a time. ReadScriptRecord reads a keyword
 * character by character and lower-cases it. For frame or transform it then pulls the numbers
 * through ReadScriptInt and ReadScriptFloat, which share readNumberWord to skip each '#' word with
 * the rest of its line. Any other keyword, or a number that cannot be read, yields kScriptEnd.
 */
#include "common/anim_script.h"

#include <cstring>

namespace common {

namespace {

bool isScriptSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The next word that is no comment, at most kNumberWordLimit characters; false at the end of the file.
bool readNumberWord(dos::FILE* f, std::array<char, kNumberWordLimit + 1>& word) {
  for (;;) {
    // %250s matches kNumberWordLimit, so a longer word comes back in pieces of 250 characters.
    if (dos::fscanf(f, "%250s", word.data()) != 1) return false;
    if (word[0] != '#') return true;
    std::array<char, kCommentLimit + 1> rest{};
    // Drops at most 255 more characters of the comment line; whatever is left of it is read as
    // words.
    dos::fgets(rest.data(), int(rest.size()), f);
  }
}

}  // namespace

int ReadScriptInt(dos::FILE* f, int32_t* out) {
  std::array<char, kNumberWordLimit + 1> word{};
  if (!readNumberWord(f, word)) return 0;
  int value = 0;
  // A word such as 12abc gives 12; a word with no leading integer returns 0 and leaves *out
  // untouched.
  if (dos::sscanf(word.data(), "%d", &value) != 1) return 0;
  *out = int32_t(value);
  return 1;
}

int ReadScriptFloat(dos::FILE* f, float* out) {
  std::array<char, kNumberWordLimit + 1> word{};
  for (;;) {
    if (!readNumberWord(f, word)) return 0;
    float value = 0;
    if (dos::sscanf(word.data(), "%f", &value) == 1) {
      *out = value;
      return 1;
    }
  }
}

int ReadScriptRecord(dos::FILE* f, ScriptRecord& record) {
  std::array<char, kKeywordLimit + 1> keyword{};
  int c = dos::fgetc(f);
  while (c != dos::kEof && isScriptSpace(c)) c = dos::fgetc(f);
  size_t n = 0;
  while (c != dos::kEof && !isScriptSpace(c)) {
    // Characters past the 127th are read and dropped, so an overlong keyword never matches frame
    // or transform.
    if (n < size_t(kKeywordLimit)) keyword[n++] = char(c);
    c = dos::fgetc(f);
  }
  if (c != dos::kEof) dos::ungetc(c, f);
  keyword[n] = '\0';
  LowerCaseString(keyword.data());
  if (std::strcmp(keyword.data(), "frame") == 0) return ReadScriptInt(f, &record.number) ? kScriptFrame : kScriptEnd;
  if (std::strcmp(keyword.data(), "transform") == 0) {
    if (!ReadScriptInt(f, &record.number)) return kScriptEnd;
    for (float& v : record.reals)
      if (!ReadScriptFloat(f, &v)) return kScriptEnd;
    return kScriptTransform;
  }
  return kScriptEnd;
}

char* LowerCaseString(char* text) {
  for (char* p = text; *p; ++p)
    if (*p >= 'A' && *p <= 'Z') *p = char(*p - 'A' + 'a');
  return text;
}

}  // namespace common
