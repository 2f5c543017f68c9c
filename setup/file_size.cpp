// The size of a file on a DOS drive.
#include "setup/file_size.h"

#include "platform/dos/dos.h"

namespace setup {

bool file_size(const char* path, std::uint32_t& size) {
  dos::find_t f{};
  if (dos::findfirst(path, dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrArchive,
                     &f) != 0)
    return false;
  size = f.size;
  return true;
}

}  // namespace setup
