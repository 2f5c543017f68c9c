// The tank game's installer: asks for a destination path until every directory of it exists or was made,
// then copies every file of the start directory there through the command interpreter.
#include "setup/farsel_install.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "platform/dos/dos.h"
#include "setup/typed_path.h"

namespace setup {

namespace {

constexpr std::size_t kBufferSize = 256;
constexpr int kSourceSize = 128;  // the start directory, drive letter included
using Buffer = std::array<char, kBufferSize>;

}  // namespace

int AskPath(std::span<char> path, const char* prompt) {
  path[0] = '\0';
  dos::printf("%s", prompt);
  if (!dos::fgets(path.data(), static_cast<int>(path.size()), dos::con_in())) {
    path[0] = '\0';
    dos::clearerr(dos::con_in());  // an end of input answers nothing; the next read waits for a line again
  }
  std::size_t length = std::strlen(path.data());
  if (length > 0 && path[length - 1] == '\n') {
    path[--length] = '\0';
  } else if (length + 1 == path.size()) {
    // Longer than the buffer: the answer is cut and the rest of its line dropped.
    for (int c = dos::fgetc(dos::con_in()); c != dos::kEof && c != '\n'; c = dos::fgetc(dos::con_in())) {
    }
  }
  dos::printf("\n\n");
  const int answered = static_cast<int>(length);
  if (length > 0 && path[length - 1] == '\\') path[length - 1] = '\0';
  return answered;
}

namespace {

// The drive whose directory a path's test changes: the one it names, else the current one (0 = A:).
int driveOf(const char* path) {
  if (path[0] != '\0' && path[1] == ':') {
    const char letter = path[0];
    return (letter >= 'a' ? letter - 'a' : letter - 'A');
  }
  return dos::getdrive() - 1;
}

// Tests whether `path` is an existing directory by making it that drive's current directory, then returns
// that drive to the directory it had, so later relative paths resolve from the same place.
bool enterable(const char* path) {
  const char drive[3] = {static_cast<char>('A' + driveOf(path)), ':', '\0'};
  Buffer start{};
  if (!dos::fullpath(start.data(), drive, start.size())) return false;
  if (dos::chdir(path) != 0) return false;
  dos::chdir(start.data());
  return true;
}

}  // namespace

std::int16_t MakePath(const char* path) {
  if (path[0] == '\0' || std::strchr(path, ' ')) return 0;
  // Nothing is created for a text that DOS would not take as a path on its drive.
  Buffer canonical{};
  if (!canonicalTypedPath(path, canonical)) return 0;

  // The components between backslashes; runs of backslashes count as one separator.
  std::array<std::string_view, kBufferSize / 2> components{};
  std::size_t count = 0;
  const std::string_view text(path);
  for (std::size_t at = 0; at < text.size() && count < components.size();) {
    const std::size_t end = std::min(text.find('\\', at), text.size());
    if (end > at) components[count++] = text.substr(at, end - at);
    at = end + 1;
  }
  if (count == 0) return 1;  // backslashes only: the root

  Buffer prefix{};
  std::size_t used = 0;
  auto append = [&](std::string_view part) {
    if (used + part.size() + 1 > prefix.size()) return false;
    part.copy(prefix.data() + used, part.size());
    used += part.size();
    prefix[used] = '\0';
    return true;
  };
  std::size_t next = 0;
  if (path[0] == '\\') {
    append("\\");
  } else if (components[0].size() > 1 && components[0][1] == ':') {
    if (!append(components[0]) || !append("\\")) return 0;
    next = 1;
  }
  for (; next < count; ++next) {
    if (!append(components[next])) return 0;
    if (!enterable(prefix.data()) && dos::mkdir(prefix.data()) != 0) return 0;
    if (!append("\\")) return 0;
  }
  return 1;
}

std::int16_t CopyFiles(const char* source, const char* destination) {
  Buffer from{}, to{}, work{};
  // The command names the destination in its canonical form, so the typed text itself never reaches it.
  if (!canonicalTypedPath(destination, to)) return 0;
  int n = dos::snprintf(from.data(), from.size(), "%s\\*.*", source);
  if (n < 0 || static_cast<std::size_t>(n) >= from.size()) return 0;
  n = dos::snprintf(work.data(), work.size(), "COPY %s %s", from.data(), to.data());
  if (n < 0 || static_cast<std::size_t>(n) >= work.size()) return 0;
  return dos::system(work.data()) == 0 ? 1 : 0;
}

int farselinstall_main(int, char**) {
  Buffer source{}, destination{};
  dos::system("cls");
  dos::printf("\n\n\n\nInstalling FarselKVX by Quellix...\n\n\n\n");
  if (!dos::getcwd(source.data(), kSourceSize)) {
    dos::printf("The current directory cannot be read.\n");
    return 1;
  }
  for (;;) {
    AskPath(destination, "Please indicate destination path: ");
    if (MakePath(destination.data())) break;
    dos::printf("Invalid Path: [%s]\n", destination.data());
    dos::printf("Please try again...\n\n");
  }
  dos::printf("\n\nCopying files\n");
  dos::printf("from [%s] to [%s]\n\n", source.data(), destination.data());
  const std::int16_t copied = CopyFiles(source.data(), destination.data());
  if (!copied) {
    dos::printf("File Copy Failed!\n");
    dos::printf("You'll have to clean up and try again...\n\n");
  }
  dos::printf("\n\nInstallation complete.  Press a key to exit...\n");
  dos::getch();
  return copied ? 0 : 1;
}

}  // namespace setup
