// The shape search path: directory entries separated by ';' that file names are looked up under, and the lookup.
#include <cstring>

#include "orvane/library_state.h"
#include "platform/dos/dos.h"

using orvane::state;

namespace {
constexpr size_t kReplaceLimit = 1022;  // longest path a replacement may set
}

int32_t OvSetShapePath(const char* path, int32_t mode) {
  if (!path) {
    OvSetError(OvErrNullArgument);
    return 0;
  }
  auto& buf = state().shapePath;
  const size_t oldLen = std::strlen(buf.data()), newLen = std::strlen(path);
  if (oldLen == 0) mode = 1;
  switch (mode) {
    case 1:
      if (newLen > kReplaceLimit) {
        OvSetError(OvErrPathTooLong);
        return 0;
      }
      std::memcpy(buf.data(), path, newLen + 1);
      return 1;
    case 2:
    case 3: {
      if (oldLen + 1 + newLen > size_t(OvShapePathLimit)) {
        OvSetError(OvErrPathTooLong);
        return 0;
      }
      if (mode == 2) {  // the new entry in front: move the old path up behind it and its ';'
        std::memmove(buf.data() + newLen + 1, buf.data(), oldLen + 1);
        std::memcpy(buf.data(), path, newLen);
        buf[newLen] = ';';
      } else {
        buf[oldLen] = ';';
        std::memcpy(buf.data() + oldLen + 1, path, newLen + 1);
      }
      return 1;
    }
    default:
      OvSetError(OvErrBadMode);
      return 0;
  }
}

char* OvGetShapePath(char* buffer) {
  if (!buffer) {
    OvSetError(OvErrNullArgument);
    return nullptr;
  }
  const auto& buf = state().shapePath;
  std::memcpy(buffer, buf.data(), std::strlen(buf.data()) + 1);
  return buffer;
}

namespace {

bool opensForReading(const char* path) {
  std::FILE* f = dos::fopen(path, "rb");
  if (!f) return false;
  dos::fclose(f);
  return true;
}

}  // namespace

const char* OvFindShapeFile(const char* name) {
  if (!name) return nullptr;
  if (OvIsAbsolutePath(name)) return opensForReading(name) ? name : nullptr;
  auto& s = state();
  std::array<char, OvFoundPathSize> candidate;
  const char* entry = s.shapePath.data();
  while (*entry) {
    const char* end = std::strchr(entry, ';');
    const size_t length = end ? size_t(end - entry) : std::strlen(entry);
    if (length == 0) return nullptr;  // an empty entry ends the search
    // A joined path that does not fit the buffer is passed over, never cut.
    const int n = std::snprintf(candidate.data(), candidate.size(), "%.*s\\%s", int(length), entry, name);
    if (n > 0 && size_t(n) < candidate.size() && opensForReading(candidate.data())) {
      s.foundPath = candidate;
      return s.foundPath.data();
    }
    if (!end) break;
    entry = end + 1;
  }
  return nullptr;
}
