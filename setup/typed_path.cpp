// Typed paths: DOS's own name expansion decides whether a text is a path on its drive.
#include "setup/typed_path.h"

#include <cstring>

#include "platform/dos/dos.h"

namespace setup {

bool canonicalTypedPath(const char* typed, std::span<char> out) {
  if (out.empty()) return false;
  out[0] = '\0';
  if (!typed || !*typed) return false;
  // A blank would split the command line; DOS's expansion refuses every other character a name cannot hold.
  if (std::strchr(typed, ' ')) return false;
  if (!dos::fullpath(out.data(), typed, out.size())) {
    out[0] = '\0';
    return false;
  }
  return true;
}

bool joinPath(const char* dir, const char* name, std::span<char> out) {
  const std::size_t n = std::strlen(dir);
  const char* sep = n > 0 && dir[n - 1] == '\\' ? "" : "\\";
  const int k = dos::snprintf(out.data(), out.size(), "%s%s%s", dir, sep, name);
  return k > 0 && static_cast<std::size_t>(k) < out.size();
}

}  // namespace setup
