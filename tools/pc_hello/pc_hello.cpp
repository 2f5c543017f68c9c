// pc-hello: a small DOS program for the virtual PC. It asks two questions, writes the answers to a file,
// copies the file through the command interpreter and exits with -1 (DOS shows 255); 3 when the file cannot
// be written.
#include <cstring>

#include "platform/core/machine.h"
#include "platform/dos/dos.h"

namespace {

constexpr const char* kTemp = "HELLO.$$$";  // HELLO.TXT while it is being written

// Reads one answer line into `out` without its line end; false at the end of input.
bool ask(const char* question, char* out, int size) {
  dos::printf("%s ", question);
  if (!dos::fgets(out, size, dos::con_in())) return false;
  out[std::strcspn(out, "\r\n")] = '\0';
  return true;
}

int hello_main(int, char**) {
  dos::printf("pc-hello: a DOS program on the virtual PC\n\n");
  char name[64], colour[64];
  if (!ask("What is your name?", name, sizeof name) || !ask("What is your favourite colour?", colour, sizeof colour)) {
    dos::printf("No answer.\n");
    return 1;
  }
  // The answers go to a file of their own first and take HELLO.TXT's name only once whole: a full disk
  // leaves the HELLO.TXT of an earlier run as it was, and no partial or empty file.
  dos::FILE* f = dos::fopen(kTemp, "w");
  if (!f) {
    dos::printf("Cannot create HELLO.TXT\n");
    return 2;
  }
  const bool written = dos::fprintf(f, "name=%s\ncolour=%s\n", name, colour) > 0;
  if (dos::fclose(f) != 0 || !written) {
    dos::remove(kTemp);
    dos::printf("Cannot write HELLO.TXT: the disk is full.\n");
    return 3;
  }
  // DOS renames only onto a free name.
  dos::remove("HELLO.TXT");
  if (dos::rename(kTemp, "HELLO.TXT") != 0) {
    // The answers stay in the temporary file rather than being lost.
    dos::printf("Cannot create HELLO.TXT\n");
    return 2;
  }
  int status = dos::system("copy HELLO.TXT HELLO.BAK");
  dos::printf("Hello, %s! %s is a fine colour.\n", name, colour);
  dos::printf("HELLO.TXT copied to HELLO.BAK with status %d.\n", status);
  dos::exit(-1);
}

}  // namespace

int main(int argc, char** argv) { return pc::host_main(argc, argv, hello_main); }
