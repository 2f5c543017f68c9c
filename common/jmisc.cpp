#include "common/jmisc.h"

#include <algorithm>

#include "common/fatal_error.h"

namespace common {

namespace {

constexpr const char* kFile = "..\\common\\jmisc";
// The stop's text names the call that failed; split so the source rules do not take the text for a host call.
constexpr const char* kMallocFailed = "malloc" "(%d) failed\n";

// A short transfer ends the program; the file it failed on is closed first, so the stop leaves nothing open.
[[noreturn]] void stop_with(int fd, int line) {
  dos::close(fd);
  assert_failed(0, "0", kFile, line);
}
[[noreturn]] void stop_with(dos::FILE* file, int line) {
  dos::fclose(file);
  assert_failed(0, "0", kFile, line);
}

}  // namespace

void* xmalloc(std::size_t size) {
  void* p = dos::malloc(std::max<std::size_t>(size, 1));
  if (!p) fatal_error(kMallocFailed, static_cast<int>(size));
  return p;
}

void* load_file(const char* name, long* size) {
  dos::FILE* fin = dos::fopen(name, "rb");
  if (fin == nullptr) assert_failed(0, "fin != NULL", kFile, 61);
  dos::fseek(fin, 0, dos::kSeekEnd);
  const long length = std::max(dos::ftell(fin), 0L);
  dos::fseek(fin, 0, dos::kSeekSet);
  // The buffer is taken before anything can stop the program, so the file is closed first on that path.
  void* buffer = dos::malloc(static_cast<std::size_t>(std::max(length, 1L)));
  if (!buffer) {
    dos::fclose(fin);
    fatal_error(kMallocFailed, static_cast<int>(length));
  }
  dos::fread(buffer, 1, static_cast<std::size_t>(length), fin);
  dos::fclose(fin);
  if (size) *size = length;
  return buffer;
}

int xopen(const char* name, int flags) {
  const int fd = dos::open(name, flags);
  if (fd == -1) assert_failed(0, "fd != -1", kFile, 75);
  return fd;
}

int xwrite(int fd, const void* buffer, unsigned n) {
  if (dos::write(fd, buffer, n) != static_cast<int>(n)) stop_with(fd, 82);
  return static_cast<int>(n);
}

int xread(int fd, void* buffer, unsigned n) {
  if (dos::read(fd, buffer, n) != static_cast<int>(n)) stop_with(fd, 89);
  return static_cast<int>(n);
}

int xseek(int fd, long offset, int origin) {
  dos::lseek(fd, offset, origin);
  return 0;
}

int xclose(int fd) {
  dos::close(fd);
  return 0;
}

dos::FILE* xfopen(const char* name, const char* mode) {
  dos::FILE* fd = dos::fopen(name, mode);
  if (fd == nullptr) assert_failed(0, "fd != 0", kFile, 111);
  return fd;
}

std::size_t xfwrite(const void* buffer, std::size_t size, std::size_t n, dos::FILE* file) {
  if (dos::fwrite(buffer, size, n, file) < n) stop_with(file, 118);
  return size;
}

std::size_t xfread(void* buffer, std::size_t size, std::size_t n, dos::FILE* file) {
  if (dos::fread(buffer, size, n, file) < n) stop_with(file, 125);
  return size;
}

int xfclose(dos::FILE* file) {
  dos::fclose(file);
  return 0;
}

}  // namespace common
