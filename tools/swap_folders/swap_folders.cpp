// swap_folders: puts a freshly written folder in the place of another in one step, for the build's data set.
//   swap_folders NEW PLACE
// When PLACE exists the two folders trade names in one rename (the old contents end up under NEW), so
// anyone looking at PLACE sees the old folder or the new one and never nothing. When PLACE does not exist
// yet NEW is renamed to it. Exit 0 when NEW is in place, 1 (and a message naming both and why) otherwise.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: swap_folders NEW PLACE\n", stderr);
    return 2;
  }
  const char* fresh = argv[1];
  const char* place = argv[2];
  struct stat st{};
  if (::lstat(place, &st) != 0) {
    if (errno == ENOENT && std::rename(fresh, place) == 0) return 0;
    std::fprintf(stderr, "swap_folders: cannot move %s to %s: %s\n", fresh, place, std::strerror(errno));
    return 1;
  }
  if (::renameat2(AT_FDCWD, fresh, AT_FDCWD, place, RENAME_EXCHANGE) == 0) return 0;
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system that cannot exchange names (some network ones): two renames, with a moment between
    // them in which PLACE is missing.
    std::fprintf(stderr, "swap_folders: %s cannot be exchanged in one step here; moving it in two\n", place);
    const std::string aside = std::string(place) + ".swap";
    if (std::rename(place, aside.c_str()) == 0) {
      if (std::rename(fresh, place) == 0) {
        if (std::rename(aside.c_str(), fresh) != 0)
          std::fprintf(stderr, "swap_folders: the old folder stays at %s: %s\n", aside.c_str(), std::strerror(errno));
        return 0;
      }
      const int why = errno;
      std::rename(aside.c_str(), place);  // the old folder back in its place
      errno = why;
    }
  }
  std::fprintf(stderr, "swap_folders: cannot exchange %s and %s: %s\n", fresh, place, std::strerror(errno));
  return 1;
}
