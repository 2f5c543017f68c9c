// The fighting game's installer: memory report, target drive, space check, game directory, the program and
// music copies through the command interpreter, the two data-path files, and the removal of its own copy.
#include "setup/install.h"

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstring>

#include "common/data_path_ini.h"
#include "platform/dos/dos.h"
#include "platform/services/dpmi.h"
#include "setup/file_size.h"

namespace setup {

namespace {

using common::DirOnCD;
using common::DirOnHD;
using common::MdiMap;
using PathBuffer = std::array<char, common::kPathBufferSize>;

constexpr std::uint32_t MEMORY_16MB = 12000000;
constexpr std::uint32_t MEMORY_8MB = 5600000;
constexpr std::int32_t FilesSize = 2141000;  // bytes the game needs on the target drive

// The target drive letter, upper case.
char LocalDrive = 0;

constexpr int kRuleWidth = 73;
constexpr char kHorizontalLine = '\xC4';  // the code page's single horizontal line

// Formats into a path buffer; false when the text would not fit.
bool formatPath(PathBuffer& buf, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
bool formatPath(PathBuffer& buf, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = dos::vsnprintf(buf.data(), buf.size(), fmt, ap);
  va_end(ap);
  if (n < 0 || static_cast<std::size_t>(n) >= buf.size()) {
    buf[0] = '\0';
    return false;
  }
  return true;
}

// Runs one command line; true when the interpreter reports success.
bool run(const PathBuffer& command) { return dos::system(command.data()) == 0; }

// Reports a failed step and ends the installation.
[[noreturn]] void failStep(const char* what, const char* detail) {
  dos::printf("ERROR: %s%s.\n", what, detail);
  dos::exit(1);
}

int TestMaxMemory(std::uint32_t limit, std::uint16_t print) {
  std::array<std::uint32_t, 12> info{};
  const std::uint32_t largest = pc::dpmi::free_info(info) ? info[0] : 0;
  if (print) dos::printf("Largest available block (in bytes): %lu\n", static_cast<unsigned long>(largest));
  return largest >= limit ? 1 : 0;
}

std::int32_t GetMemoryModel() {
  if (TestMaxMemory(MEMORY_16MB, 0)) return MEMORY_16MB;
  if (TestMaxMemory(MEMORY_8MB, 1)) return MEMORY_8MB;
  dos::printf("The game needs at least 8MB memory space\n");
  return 0;
}

// The source directory: the full name of the installer in the current directory, cut at its last '\'
// ("D:\GAME\INSTALL.EXE" -> "D:\GAME", "D:\INSTALL.EXE" -> "D:"). False when that name is too long for DOS.
bool GetCDDrive(PathBuffer& buf) {
  if (!dos::fullpath(buf.data(), "install.exe", buf.size())) return false;
  char* cut = std::strrchr(buf.data(), '\\');
  if (!cut) return false;
  *cut = '\0';
  return true;
}

void GetLocalDrive(PathBuffer& buf) {
  for (;;) {
    dos::printf("Please enter drive letter of local hard disk > ");
    dos::flushall();
    int key = dos::getch();
    if (key == 0) {
      dos::getch();  // an extended key's scan code: no drive letter
    } else if (key >= 0x20 && key < 0x7F) {
      dos::putchar(key);
    }
    if (key >= 'a' && key <= 'z') key -= 'a' - 'A';
    // Only a letter names a drive.
    if (key >= 'A' && key <= 'Z') {
      LocalDrive = static_cast<char>(key);
      buf = {LocalDrive, ':', '\\', '\0'};
      if (dos::DIR* d = dos::opendir(buf.data())) {
        dos::closedir(d);
        return;
      }
    }
    dos::printf("\nThe drive does not exist!  Try again...\n");
    buf[0] = '\0';
  }
}

std::uint16_t TestLocalSpace() {
  dos::diskfree_t free{};
  if (dos::getdiskfree(static_cast<unsigned>(LocalDrive - 64), &free) != 0) {
    dos::printf("ERROR: The free space of drive %c: cannot be read.\n", LocalDrive);
    return 0;
  }
  // Wide enough that no cluster count can overflow it.
  const std::int64_t bytes = std::int64_t{free.avail_clusters} * free.sectors_per_cluster * free.bytes_per_sector;
  if (bytes < FilesSize) {
    dos::printf("ERROR: Not enough space on your harddisk, the\n");
    dos::printf("       game pack needs about %u bytes.\n", static_cast<unsigned>(FilesSize));
    return 0;
  }
  return 1;
}

// Creates root + name unless it is a directory already; false when it is not a directory afterwards.
bool MakeDir(const char* root, const char* name, PathBuffer& path) {
  if (!formatPath(path, "%s%s", root, name)) return false;
  if (dos::DIR* d = dos::opendir(path.data())) {
    dos::closedir(d);
    return true;
  }
  const bool made = dos::mkdir(path.data()) == 0;
  dos::printf("create directory = %s\n", path.data());
  return made;
}

// True when two paths name the same directory.
bool sameDirectory(const char* a, const char* b) {
  PathBuffer fa{}, fb{};
  return dos::fullpath(fa.data(), a, fa.size()) && dos::fullpath(fb.data(), b, fb.size()) &&
         std::strcmp(fa.data(), fb.data()) == 0;
}

// Copies every file of the source directory into the game directory. The sub-directory is not used.
int CopySysFile(const char* root, const char* name, const char* source, const char*) {
  PathBuffer target{}, command{};
  if (!formatPath(target, "%s%s", root, name)) return 0;
  // Started in the game directory: the program files are there already.
  if (sameDirectory(source, target.data())) return 1;
  if (!formatPath(command, "copy %s\\*.*  %s", source, target.data())) return 0;
  return run(command) ? 1 : 0;
}

// The files of the disk's directory the installation cannot do without: the game's two programs, which its
// data-path files are named after, and the installer, whose copy the last step removes again.
constexpr std::array<const char*, 3> kRequiredFiles = {"INSTALL.EXE", "DRAVIKR.EXE", "DRAVIKPG.EXE"};

// After the copy of the disk's directory: each required file is in the game directory at its size on the
// disk, else the installation ends naming the first one that is not.
void CheckSysFiles(const char* source, const char* gameDir) {
  for (const char* file : kRequiredFiles) {
    PathBuffer from{}, to{}, what{}, why{};
    std::uint32_t want = 0, got = 0;
    formatPath(what, "Could not copy %s\\%s into ", source, file);
    if (!formatPath(from, "%s\\%s", source, file) || !file_size(from.data(), want)) {
      formatPath(why, "%s: the file is not on the disk", gameDir);
      failStep(what.data(), why.data());
    }
    if (!formatPath(to, "%s\\%s", gameDir, file) || !file_size(to.data(), got) || got != want) {
      formatPath(why, "%s: the drive is full or cannot be written", gameDir);
      failStep(what.data(), why.data());
    }
  }
}

int CopyMidiFile(const char* root, const char* name, const char* source, int) {
  PathBuffer command{};
  if (!formatPath(command, "copy %s\\%s\\*.*  %s%s", source, DirOnCD[MdiMap], root, name)) return 0;
  return run(command) ? 1 : 0;
}

}  // namespace

int CopyGameFile(const char* root, const char* source, char which) {
  PathBuffer command{};
  if (!formatPath(command, "copy %s\\PROJECT\\%c\\*.*  %sOSDO", source, which, root)) return 0;
  return run(command) ? 1 : 0;
}

int install_main(int, char**) {
  PathBuffer source{}, root{};
  dos::system("cls");
  dos::printf("Dravik Installation Program\n");
  std::array<char, kRuleWidth + 1> rule{};
  rule.fill(kHorizontalLine);
  rule.back() = '\0';
  dos::printf("%s\n\n\n", rule.data());

  GetMemoryModel();  // the installation goes on whatever memory there is

  if (!GetCDDrive(source)) failStep("The installation directory is too deep", "");
  GetLocalDrive(root);
  dos::printf("\n");

  if (!TestLocalSpace()) return 1;

  PathBuffer gameDir{};
  if (!MakeDir(root.data(), DirOnHD[0], gameDir)) failStep("Could not create the directory ", gameDir.data());
  dos::printf("\n");

  if (!CopySysFile(root.data(), DirOnHD[0], source.data(), DirOnCD[0])) failStep("Copying the game files failed", "");
  CheckSysFiles(source.data(), gameDir.data());
  dos::printf("\n");

  for (int set = 0; set < common::kIniSetCount; ++set) {
    if (!common::CreateIniFile(root.data(), source.data(), set)) {
      PathBuffer ini{};
      formatPath(ini, "%s%s", root.data(), common::IniFile[static_cast<std::size_t>(set)]);
      failStep("Could not write the INI file ", ini.data());
    }
    dos::printf("\n");
  }
  dos::printf("\n");

  if (!CopyMidiFile(root.data(), DirOnHD[0], source.data(), 0)) failStep("Copying the music files failed", "");
  dos::printf("\n");

  dos::printf("\nThe installation is complete.\n\n");

  // Select the target drive and the game directory and remove the installer that the first copy brought
  // there; started in the game directory, that copy is the only one and stays. The delete runs only where
  // both changes took, so it cannot reach another directory's installer.
  const bool startedInGameDir = sameDirectory(source.data(), gameDir.data());
  PathBuffer command{};
  const bool inGameDir = dos::system(root.data()) == 0 && formatPath(command, "cd \\%s", DirOnHD[0]) &&
                         dos::system(command.data()) == 0;
  if (inGameDir && !startedInGameDir) dos::system("del install.exe");
  return 0;
}

}  // namespace setup
