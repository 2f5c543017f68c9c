// The fighting games' data-path file: seven KEY=value lines naming the game's data directories, written by
// the installer next to each program file and read back by the games, which take the lines by position.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace common {

// The installer builds every path and line in buffers of this size.
inline constexpr std::size_t kPathBufferSize = 144;
// A reader's line buffer: 142 characters of a line (its line feed included) and the NUL.
inline constexpr std::size_t kIniLineSize = 143;
inline constexpr int kIniLineCount = 7;
inline constexpr int kIniSetCount = 2;  // 0: the full data set, 1: the set without blood

// Line indexes (0-based) of the directories the games use.
inline constexpr int kModelsLine = 0, kAnimationsLine = 1, kBmpsLine = 2, kPlatformsLine = 3, kSoundsLine = 4,
                     kMidisLine = 5, kMoviesLine = 6;

// Directories on the target drive; the music line names entry 0, the game directory.
inline constexpr std::array<const char*, 1> DirOnHD = {"DRAVIKO"};

// Sub-directories of the distribution medium.
inline constexpr std::array<const char*, 15> DirOnCD = {
    "",    "BMP",         "MIDI",      "PLATFORM", "PLATFORM\\640",  "PLATFORM\\320", "QEL",         "QEL\\NOBLOOD",
    "QEL\\BLOOD", "OVX", "OVX\\NOBLOOD", "OVX\\BLOOD", "SOUND", "SOUND\\NOBLOOD", "SOUND\\BLOOD"};

// The keys of the seven lines, in file order.
inline constexpr std::array<const char*, kIniLineCount> Resource = {"MODELS", "ANIMATIONS", "BMPS",  "PLATFORMS",
                                                                     "SOUNDS", "MIDIS",      "MOVIES"};

// The two data-path files per data set, relative to the target drive's root.
inline constexpr std::array<const char*, kIniSetCount> IniFile = {"DRAVIKO\\DRAVIKR.INI", "DRAVIKO\\DRAVIKPG.INI"};

// Per data set and line: the index into DirOnCD of the line's source sub-directory (into DirOnHD for the
// music line).
inline constexpr std::array<std::array<std::uint8_t, kIniLineCount>, kIniSetCount> IniMap = {{
    {11, 8, 1, 5, 14, 0, 0},
    {10, 7, 1, 5, 13, 0, 0},
}};

// The index into DirOnCD of the music the installer copies to the game directory.
inline constexpr std::uint8_t MdiMap = 2;

// Writes root + IniFile[set] with the seven lines for a source directory (a full path with drive letter and
// no closing backslash) and a target drive root ("C:\"). Prints "create INI file = <name>". Returns 1 when
// the file was written, 0 when it cannot be created or written, or when a line would not fit its buffer.
int CreateIniFile(const char* root, const char* source, int set);

// The directories a game reads from its data-path file; each is NUL-terminated, empty when not read.
struct DataPathIni {
  std::array<std::array<char, kIniLineSize>, kIniLineCount> dirs{};

  const char* dir(int line) const { return dirs[static_cast<std::size_t>(line)].data(); }
};

// The data-path file of a program: its path with the extension of the last component replaced by "ini"
// (added when the component has none). "C:\DRAVIKO\DRAVIKR.EXE" -> "C:\DRAVIKO\DRAVIKR.ini".
std::string dataPathFileName(std::string_view programPath);

// Reads the first `lineCount` (1..7) lines of a data-path file into `out`, by position: the text after each
// line's first '=' without its line end. A missing line, or one without '=', leaves that directory empty.
// Returns false, reading nothing, when the file does not open.
bool readDataPathFile(const char* fileName, int lineCount, DataPathIni& out);

}  // namespace common
