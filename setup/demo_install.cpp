// The separate demonstration's installer: creates the directory the user names and copies the
// demonstration's four files into it through the command interpreter.
#include "setup/demo_install.h"

#include <array>

#include "platform/dos/dos.h"
#include "setup/typed_path.h"

namespace setup {

namespace {

constexpr std::size_t kBufferSize = 256;
using Buffer = std::array<char, kBufferSize>;

// The demonstration program, its notes, the DOS extender it needs and the accelerator setup file.
constexpr std::array<const char*, 4> kFiles = {"rire.exe", "readme.txt", "dos4gw.exe", "kvx.inf"};

}  // namespace

int demoinstall_main(int, char**) {
  Buffer name{}, target{}, command{};
  dos::system("cls");
  dos::printf("Mordane Installation Program\n\n");
  dos::printf("Name of directory to install this demo into: ");
  if (dos::scanf("%255s", name.data()) != 1) name[0] = '\0';

  // Only a name DOS takes as a path on its drive is created and handed to the copies, in its full form.
  const bool created = canonicalTypedPath(name.data(), target) && dos::mkdir(name.data()) == 0;
  if (!created) {
    dos::printf("\nCould not create %s because it either already exists or the\n", name.data());
    dos::printf("path to that directory does not exist. Please rerun this program\n");
  } else {
    dos::printf("\nCreated %s\n", name.data());
    for (const char* file : kFiles) {
      const int n = dos::snprintf(command.data(), command.size(), "copy %s %s", file, target.data());
      // What a copy does is not checked: the interpreter reports a missing file itself.
      if (n > 0 && static_cast<std::size_t>(n) < command.size()) dos::system(command.data());
    }
    dos::printf("Files have now been copied into %s.\n", name.data());
  }
  dos::printf("\nPress any key to continue\n");
  dos::getch();
  return 0;
}

}  // namespace setup
