// Writing a whole file on the host, for the tools that write one format each.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace formats {

// Writes `bytes` to the host file `path`: "" when every byte reached it, else the system's reason for the
// first step that failed (opening, writing or closing, where a full disk shows). A regular file it opened
// and could not fill is removed, so no half file is left; what it could not open, or a device, is not touched.
std::string write_host_file(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace formats
