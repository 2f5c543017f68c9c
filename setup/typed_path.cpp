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

}  // namespace setup
