// Helpers the library's file formats share: zeroed blocks, big-endian records, the word and token
// readers with their format-letter scanners, and file-name operations.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>

#include "orvane/library_state.h"
#include "platform/dos/dos.h"

namespace {

constexpr size_t kWordLimit = 250;       // characters of a word the word reader keeps
constexpr int32_t kTokenBuffer = 256;    // the numeric token readers' buffer
constexpr int32_t kScanTokenBuffer = 100;  // a string token of the token scanner: 99 characters
constexpr size_t kScanWordBuffer = kWordLimit + 1;

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The next blank-separated word, longer words cut to kWordLimit characters; the character after it
// stays unread. False at the end of the stream.
bool nextWord(std::FILE* f, std::string& word) {
  word.clear();
  int c;
  do c = dos::fgetc(f);
  while (c != EOF && isSpace(c));
  if (c == EOF) return false;
  while (c != EOF && !isSpace(c)) {
    if (word.size() < kWordLimit) word.push_back(char(c));
    c = dos::fgetc(f);
  }
  if (c != EOF) dos::ungetc(c, f);
  return true;
}

void skipLine(std::FILE* f) {
  int c;
  do c = dos::fgetc(f);
  while (c != EOF && c != '\n');
}

// The next word that is not a comment: a word beginning with '#' drops the rest of its line.
bool nextDataWord(std::FILE* f, std::string& word) {
  while (nextWord(f, word)) {
    if (word[0] != '#') return true;
    skipLine(f);
  }
  return false;
}

int32_t convertInt(const char* text, int32_t* out) {
  int v = 0;
  if (std::sscanf(text, "%d", &v) != 1) return 0;
  *out = int32_t(v);
  return 1;
}

int32_t convertReal(const char* text, double* out) {
  double v = 0;
  if (std::sscanf(text, "%lf", &v) != 1) return 0;
  *out = v;
  return 1;
}

void copyBounded(char* out, size_t size, const char* from, size_t length) {
  if (size == 0) return;
  length = std::min(length, size - 1);
  std::memcpy(out, from, length);
  out[length] = '\0';
}

}  // namespace

// ---- Blocks and byte order --------------------------------------------------------------------------------

void* OvAllocZeroed(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* p = orvane::allocate(count * size);
  if (p) std::memset(p, 0, count * size);
  return p;
}

void OvFree(void* block) { orvane::release(block); }

int32_t OvSwapBytes(void* buffer, int32_t count, int32_t unit) {
  if (unit != 1 && unit != 2 && unit != 4) {
    OvSetError(OvErrBadSwapSize);
    return 0;
  }
  auto* b = static_cast<uint8_t*>(buffer);
  if (unit > 1)
    for (int32_t i = 0; i + unit <= count; i += unit) std::reverse(b + i, b + i + unit);
  return 1;
}

int32_t OvReadSwapped(std::FILE* stream, void* buffer, int32_t count, int32_t unit) {
  const size_t got = count > 0 ? dos::fread(buffer, 1, size_t(count), stream) : 0;
  if (got == 0) {
    OvSetError(OvErrReadFailed);
    return 0;
  }
  OvSwapBytes(buffer, int32_t(got), unit);
  return int32_t(got);
}

int32_t OvWriteSwapped(std::FILE* stream, void* buffer, int32_t count, int32_t unit) {
  if (!OvSwapBytes(buffer, count, unit)) return 0;
  const size_t put = count > 0 ? dos::fwrite(buffer, 1, size_t(count), stream) : 0;
  OvSwapBytes(buffer, count, unit);  // the caller's buffer is left in its own order
  if (put == 0) {
    OvSetError(OvErrWriteFailed);
    return 0;
  }
  return int32_t(put);
}

// ---- Word reader ------------------------------------------------------------------------------------------

int32_t OvScanInt(std::FILE* stream, int32_t* out) {
  std::string word;
  if (!nextDataWord(stream, word)) return 0;
  return convertInt(word.c_str(), out);
}

int32_t OvScanReal(std::FILE* stream, double* out) {
  std::string word;
  while (nextDataWord(stream, word))
    if (convertReal(word.c_str(), out)) return 1;  // words that are no number are passed over
  return 0;
}

int32_t OvScanWord(std::FILE* stream, char* out, size_t size) {
  std::string word;
  if (!nextDataWord(stream, word)) return 0;
  copyBounded(out, size, word.data(), word.size());
  return 1;
}

namespace {

// The format letters s, d and f (either case) read a word, an integer or a real through the given
// readers; the count of items read before the first failure is returned.
template <class Word, class Int, class Real>
int32_t scanFormat(const char* format, va_list& ap, Word word, Int integer, Real real) {
  int32_t n = 0;
  for (const char* p = format; *p; ++p) {
    bool ok;
    switch (*p) {
      case 'S':
      case 's': ok = word(va_arg(ap, char*)); break;
      case 'D':
      case 'd': ok = integer(va_arg(ap, int32_t*)); break;
      case 'F':
      case 'f': ok = real(va_arg(ap, double*)); break;
      default:
        OvSetError(OvErrBadFormatLetter);
        ok = false;
        break;
    }
    if (!ok) break;
    ++n;
  }
  return n;
}

}  // namespace

int32_t OvScan(std::FILE* stream, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int32_t n = scanFormat(format, ap, [&](char* w) { return OvScanWord(stream, w, kScanWordBuffer); },
                 [&](int32_t* i) { return OvScanInt(stream, i); }, [&](double* d) { return OvScanReal(stream, d); });
  va_end(ap);
  return n;
}

// ---- Token reader -----------------------------------------------------------------------------------------

int32_t OvReadToken(std::FILE* stream, char* buffer, int32_t size) {
  const size_t keep = size > 0 ? size_t(size) - 1 : 0;
  size_t n = 0;
  auto put = [&](int c) {
    if (n < keep) buffer[n] = char(c);
    ++n;
  };
  int c;
  do c = dos::fgetc(stream);
  while (c == ' ' || c == '\t' || c == '\v' || c == '\r' || c == '\f');
  if (c == EOF) {
    if (size > 0) buffer[0] = '\0';
    return -1;
  }
  if (c == '"') {  // quoted: backslash takes the next character as it is
    for (c = dos::fgetc(stream); c != EOF && c != '"' && c != '\n' && c != '\r'; c = dos::fgetc(stream)) {
      if (c == '\\') {
        const int next = dos::fgetc(stream);
        if (next == EOF || next == '\n') {
          c = next;
          break;
        }
        c = next;
      }
      put(c);
    }
    if (c == '\n' || c == '\r') dos::ungetc(c, stream);  // an unclosed quote ends at the line end
  } else {
    while (c != EOF && !isSpace(c)) {
      put(c);
      c = dos::fgetc(stream);
    }
    if (c != EOF) dos::ungetc(c, stream);
  }
  if (size > 0) buffer[std::min(n, keep)] = '\0';
  return n > 0 ? 1 : 0;
}

int32_t OvReadTokenInt(std::FILE* stream, int32_t* out) {
  char token[kTokenBuffer];
  if (OvReadToken(stream, token, kTokenBuffer) != 1 || token[0] == '#') return 0;
  return convertInt(token, out);
}

int32_t OvReadTokenReal(std::FILE* stream, double* out) {
  char token[kTokenBuffer];
  if (OvReadToken(stream, token, kTokenBuffer) != 1 || token[0] == '#') return 0;
  return convertReal(token, out);
}

int32_t OvReadTokens(std::FILE* stream, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int32_t n = scanFormat(format, ap, [&](char* w) { return OvReadToken(stream, w, kScanTokenBuffer) == 1; },
                 [&](int32_t* i) { return OvReadTokenInt(stream, i); },
                 [&](double* d) { return OvReadTokenReal(stream, d) != 0; });
  va_end(ap);
  return n;
}

// ---- File names -------------------------------------------------------------------------------------------

int32_t OvFileAccess(const char* name, int32_t mode) {
  if (!name) return -1;
  return dos::access(name, mode == 2 ? 2 : 4) == 0 ? 0 : -1;
}

int32_t OvIsAbsolutePath(const char* name) {
  if (!name) return 0;
  const bool letter = (name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z');
  return name[0] == '\\' || (letter && name[1] == ':') ? 1 : 0;
}

char* OvJoinPath(char* out, size_t size, const char* directory, const char* name) {
  const int n = std::snprintf(out, size, "%s%c%s", directory, '\\', name);
  return n >= 0 && size_t(n) < size ? out : nullptr;  // a path that does not fit is no path
}

char* OvAddExtension(const char* name, const char* extension, char* out, size_t size) {
  if (extension[0] != '\0' && std::strchr(name, extension[0])) return nullptr;
  const size_t a = std::strlen(name), b = std::strlen(extension);
  if (a + b + 1 > size) return nullptr;
  std::memcpy(out, name, a);
  std::memcpy(out + a, extension, b + 1);
  return out;
}

char* OvBaseName(const char* path, char* out, size_t size) {
  const char* start = std::strrchr(path, '\\');
  if (start)
    ++start;
  else if (path[0] != '\0' && path[1] == ':')
    start = path + 2;
  else
    start = path;
  const char* dot = std::strrchr(start, '.');  // a dot only in a directory name is no extension
  const size_t length = dot ? size_t(dot - start) : std::strlen(start);
  if (size == 0) return out;
  copyBounded(out, size, start, length);
  return out + std::strlen(out);
}

int32_t OvSameNameNoCase(const char* a, const char* b) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
  for (; *a && *b; ++a, ++b)
    if (upper(*a) != upper(*b)) return 0;
  return *a == *b ? 1 : 0;
}
