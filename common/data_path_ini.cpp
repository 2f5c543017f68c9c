// The data-path file's writer (the installer's) and reader (the fighting games').
#include "common/data_path_ini.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "platform/dos/dos.h"

namespace common {

namespace {

// Formats into a fixed buffer; false when the text would not fit.
template <std::size_t N>
bool formatInto(std::array<char, N>& buf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

template <std::size_t N>
bool formatInto(std::array<char, N>& buf, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = dos::vsnprintf(buf.data(), buf.size(), fmt, ap);
  va_end(ap);
  return n >= 0 && static_cast<std::size_t>(n) < buf.size();
}

// A line and its line feed must fit the readers' buffers.
constexpr std::size_t kMaxLineText = kIniLineSize - 2;

}  // namespace

int CreateIniFile(const char* root, const char* source, int set) {
  if (!root || !source || set < 0 || set >= kIniSetCount) return 0;
  std::array<char, kPathBufferSize> name{};
  if (!formatInto(name, "%s%s", root, IniFile[static_cast<std::size_t>(set)])) return 0;
  dos::printf("create INI file = %s\n", name.data());

  // Every line is built before the file is created, so a source too long for a line leaves no file behind.
  std::array<std::array<char, kPathBufferSize>, kIniLineCount> lines{};
  const auto& map = IniMap[static_cast<std::size_t>(set)];
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const bool fits = i == kMidisLine ? formatInto(lines[i], "%s=%s%s", Resource[i], root, DirOnHD[map[i]])
                                      : formatInto(lines[i], "%s=%s\\%s", Resource[i], source, DirOnCD[map[i]]);
    if (!fits || std::strlen(lines[i].data()) > kMaxLineText) return 0;
  }

  dos::FILE* f = dos::fopen(name.data(), "w");
  if (!f) return 0;
  bool written = true;
  for (const auto& line : lines) written = dos::fprintf(f, "%s\n", line.data()) > 0 && written;
  written = dos::fclose(f) == 0 && written;
  if (!written) {
    dos::remove(name.data());  // a cut-off file would point the games at wrong directories
    return 0;
  }
  return 1;
}

std::string dataPathFileName(std::string_view programPath) {
  const std::size_t componentStart = programPath.find_last_of("\\/:") + 1;  // npos + 1 == 0
  const std::size_t dot = programPath.find('.', componentStart) == std::string_view::npos
                              ? std::string_view::npos
                              : programPath.find_last_of('.');
  std::string name(programPath.substr(0, dot == std::string_view::npos ? programPath.size() : dot));
  name += ".ini";
  return name;
}

bool readDataPathFile(const char* fileName, int lineCount, DataPathIni& out) {
  out = DataPathIni{};
  if (!fileName || lineCount < 1 || lineCount > kIniLineCount) return false;
  dos::FILE* f = dos::fopen(fileName, "r");
  if (!f) return false;
  std::array<char, kIniLineSize> line{};
  for (int i = 0; i < lineCount; ++i) {
    // Lines end at line feeds only: what a buffer cannot hold is dropped, and a NUL byte ends the text
    // of its line (as any C string) without moving the lines after it.
    std::size_t length = 0;
    bool any = false;
    for (int c = dos::fgetc(f); c != dos::kEof; c = dos::fgetc(f)) {
      any = true;
      if (c == '\n') break;
      if (length + 1 < line.size()) line[length++] = static_cast<char>(c);
    }
    if (!any) break;
    line[length] = '\0';
    length = std::strlen(line.data());
    // Only a line end is removed: a last line without one keeps all its characters.
    if (length > 0 && line[length - 1] == '\r') line[--length] = '\0';
    const char* equals = std::strchr(line.data(), '=');
    if (!equals) continue;
    auto& dir = out.dirs[static_cast<std::size_t>(i)];
    const std::size_t valueLength = std::min(std::strlen(equals + 1), dir.size() - 1);
    std::memcpy(dir.data(), equals + 1, valueLength);
    dir[valueLength] = '\0';
  }
  dos::fclose(f);
  return true;
}

}  // namespace common
