// The size of a file on a DOS drive, as the installers check what they copied.
#pragma once

#include <cstdint>

namespace setup {

// The size of the file `path` (hidden, system and read-only files too); false when there is none.
bool file_size(const char* path, std::uint32_t& size);

}  // namespace setup
