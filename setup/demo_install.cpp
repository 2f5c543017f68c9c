// The separate demonstration's installer: creates the directory the user names and copies the
// demonstration's four files into it through the command interpreter.
//
// The files are copied into a directory of a temporary name beside the one asked for, which takes its name
// only once every copy is whole: an install that fails or is cut short never leaves a directory of the
// user's name, so a second run is not refused. A temporary directory an earlier run left is cleared first.
// "Created" is said as soon as that directory is made, before the copies; a failure after it says what
// failed and that nothing was installed.
#include "setup/demo_install.h"

#include <array>
#include <cstring>

#include "platform/dos/dos.h"
#include "setup/file_size.h"
#include "setup/typed_path.h"

namespace setup {

namespace {

constexpr std::size_t kBufferSize = 256;
using Buffer = std::array<char, kBufferSize>;

// The demonstration program, its notes, the DOS extender it needs and the accelerator setup file.
constexpr std::array<const char*, 4> kFiles = {"rire.exe", "readme.txt", "dos4gw.exe", "kvx.inf"};

// The directory the copies go into until they are all whole, beside the one asked for.
constexpr const char* kTempName = "DEMOINST.TMP";


// Removes the directory `dir` and the files in it (the temporary directory holds nothing else).
void remove_tree(const char* dir) {
  Buffer pattern{}, file{};
  if (!joinPath(dir, "*.*", pattern)) return;
  dos::find_t f{};
  for (unsigned e = dos::findfirst(
           pattern.data(), dos::kAttrReadOnly | dos::kAttrHidden | dos::kAttrSystem | dos::kAttrArchive, &f);
       e == 0; e = dos::findnext(&f)) {
    if (joinPath(dir, f.name, file)) dos::remove(file.data());
  }
  dos::rmdir(dir);
}

void could_not_create(const char* name) {
  dos::printf("\nCould not create %s because it either already exists or the\n", name);
  dos::printf("path to that directory does not exist. Please rerun this program\n");
}

// The installation after the name was read: 0 when every file is in place.
int install(const char* name) {
  Buffer target{}, parent{}, temp{}, command{}, copied{};
  // Only a name DOS takes as a path on its drive is created and handed to the copies, in its full form.
  if (!canonicalTypedPath(name, target) || dos::access(target.data(), 0) == 0) {
    could_not_create(name);
    return 1;
  }
  // The parent directory: "C:\" for "C:\DEMO", "C:\GAMES" for "C:\GAMES\DEMO".
  std::strcpy(parent.data(), target.data());
  char* last = std::strrchr(parent.data(), '\\');
  const bool named_as_temp = last != nullptr && std::strcmp(last + 1, kTempName) == 0;
  if (last != nullptr) *(last == parent.data() + 2 ? last + 1 : last) = '\0';
  if (last == nullptr || named_as_temp || !joinPath(parent.data(), kTempName, temp)) {
    could_not_create(name);
    return 1;
  }
  if (dos::access(temp.data(), 0) == 0) remove_tree(temp.data());
  if (dos::mkdir(temp.data()) != 0) {
    constexpr int kAccessDenied = 5;
    if (dos::doserrno() == kAccessDenied && dos::access(parent.data(), 0) == 0) {
      // The parent is there and the name free: the drive refuses to be written (the source drive, say).
      dos::printf("\nCould not create %s: drive %c: cannot be written.\n", name, target[0]);
      dos::printf("Please rerun this program and name a directory on a drive that can be written,\n");
      dos::printf("such as C:\\DEMO\n");
    } else {
      could_not_create(name);
    }
    return 1;
  }
  dos::printf("\nCreated %s\n", name);
  bool missing = false;
  for (const char* file : kFiles) {
    const int n = dos::snprintf(command.data(), command.size(), "copy %s %s", file, temp.data());
    if (n <= 0 || static_cast<std::size_t>(n) >= command.size()) {
      remove_tree(temp.data());
      dos::printf("\nCould not copy %s into %s: the name is too long.\n", file, name);
      return 1;
    }
    std::uint32_t want = 0, got = 0;
    const bool have_source = file_size(file, want);
    // A missing source file: the interpreter says so itself and the others are copied all the same.
    dos::system(command.data());
    if (!have_source) {
      missing = true;
      continue;
    }
    if (!joinPath(temp.data(), file, copied) || !file_size(copied.data(), got) || got != want) {
      remove_tree(temp.data());
      dos::printf("\nCould not copy %s into %s: the drive is full or cannot be written.\n", file, name);
      dos::printf("Nothing has been installed. Please make room and rerun this program\n");
      return 1;
    }
  }
  if (dos::rename(temp.data(), target.data()) != 0) {
    remove_tree(temp.data());
    could_not_create(name);
    return 1;
  }
  dos::printf("Files have now been copied into %s.\n", name);
  return missing ? 1 : 0;
}

}  // namespace

int demoinstall_main(int, char**) {
  Buffer name{};
  dos::system("cls");
  dos::printf("Mordane Installation Program\n\n");
  dos::printf("Name of directory to install this demo into: ");
  if (dos::scanf("%255s", name.data()) != 1) name[0] = '\0';
  const int status = install(name.data());
  dos::printf("\nPress any key to continue\n");
  dos::getch();
  return status;
}

}  // namespace setup
