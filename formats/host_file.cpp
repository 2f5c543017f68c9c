// Writing a whole file on the host.
#include "formats/host_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace formats {

std::string write_host_file(const std::string& path, std::span<const uint8_t> bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return std::strerror(errno);
  std::string why;
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) why = std::strerror(errno);
  struct stat st{};
  // The file type is read while the stream is still open, because fileno needs it. Only a regular
  // file is deleted after a failure.
  const bool regular = ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  // Buffered bytes reach the file at fclose, so its error counts too, unless fwrite had already
  // failed.
  if (std::fclose(f) != 0 && why.empty()) why = std::strerror(errno);
  if (!why.empty() && regular) std::remove(path.c_str());
  return why;
}

}  // namespace formats
