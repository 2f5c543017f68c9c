/*
 * Writes and reads files by DOS path through the emulated DOS file calls. Every failure throws
 * WriteError, and the message names both the DOS path and the host file behind it, found from the
 * machine's drive settings. The marker, setup-file and sound-driver writers build their bytes
 * elsewhere and pass them to write_binary or write_text. write_model_script reports failure with a
 * bool instead, so its caller can add the library's error code.
 */
#include "tools/datagen/dos_files.h"

#include <string>

#include "orvane/model.h"
#include "platform/core/machine.h"
#include "platform/dos/dos.h"
#include "platform/drivers/driver_image.h"
#include "vrek/kvx_inf.h"

namespace datagen {

namespace {

// The host file behind a DOS path, for messages: the drive's folder and the rest of the path.
std::string where(std::string_view dos_path) {
  std::string text = "'" + std::string(dos_path) + "'";
  // For "c:\TEXTURES\a.bmp" with drive.C set to "/tmp/demos", the result is "'c:\TEXTURES\a.bmp'
  // (/tmp/demos/TEXTURES/a.bmp)". Clearing bit 0x20 upper-cases the letter, and anything after a
  // comma in the setting is dropped.
  if (dos_path.size() >= 2 && dos_path[1] == ':') {
    const char letter = char(dos_path[0] & ~0x20);
    const std::string drive = pc::Machine::current().config().get(std::string("drive.") + letter);
    if (!drive.empty()) {
      std::string rest(dos_path.substr(2));
      for (char& c : rest)
        if (c == '\\') c = '/';
      text += " (" + drive.substr(0, drive.find(',')) + rest + ")";
    }
  }
  return text;
}

// Closes the file only when a throw leaves the function; the normal paths clear f first, so the
// explicit fclose result can be checked and the file is never closed twice.
struct Closer {
  dos::FILE* f;
  ~Closer() {
    if (f) dos::fclose(f);
  }
};

void write_with_mode(std::string_view path, const char* mode, const void* data, size_t size) {
  const std::string p(path);
  dos::FILE* f = dos::fopen(p.c_str(), mode);
  if (!f) throw WriteError("cannot create " + where(path));
  Closer c{f};
  // An empty write skips fwrite and still creates the file.
  const bool ok = size == 0 || dos::fwrite(data, 1, size, f) == size;
  c.f = nullptr;
  if (dos::fclose(f) != 0 || !ok) throw WriteError("cannot write " + where(path));
}

}  // namespace

void make_dirs(std::string_view dir) {
  std::string sofar;
  size_t start = 0;
  if (dir.size() >= 2 && dir[1] == ':') {
    sofar = std::string(dir.substr(0, 2));
    start = 2;
  }
  while (start < dir.size()) {
    if (dir[start] == '\\') {
      sofar += '\\';
      ++start;
      continue;
    }
    // Takes the next component up to a backslash, or to the end once find returns npos.
    const size_t end = std::min(dir.find('\\', start), dir.size());
    sofar += std::string(dir.substr(start, end - start));
    start = end;
    // Each prefix is made in turn and existing ones are kept, so "C:\A\B" makes "C:\A" and then
    // "C:\A\B".
    if (dos::DIR* d = dos::opendir(sofar.c_str())) {
      dos::closedir(d);
      continue;
    }
    if (dos::mkdir(sofar.c_str()) != 0) throw WriteError("cannot create the directory " + where(sofar));
  }
}

void write_binary(std::string_view path, std::span<const uint8_t> bytes) {
  write_with_mode(path, "wb", bytes.data(), bytes.size());
}

void write_text(std::string_view path, std::string_view text) { write_with_mode(path, "w", text.data(), text.size()); }

std::vector<uint8_t> read_binary(std::string_view path) {
  const std::string p(path);
  dos::FILE* f = dos::fopen(p.c_str(), "rb");
  if (!f) throw WriteError("cannot open " + where(path));
  Closer c{f};
  std::vector<uint8_t> out;
  uint8_t buf[4096];
  for (size_t n; (n = dos::fread(buf, 1, sizeof buf, f)) > 0;) out.insert(out.end(), buf, buf + n);
  // fread returning 0 means end or error; ferror tells them apart.
  if (dos::ferror(f)) throw WriteError("cannot read " + where(path));
  return out;
}

void copy_file(std::string_view from, std::string_view to) { write_binary(to, read_binary(from)); }

void remove_file(std::string_view path) {
  const std::string p(path);
  if (dos::remove(p.c_str()) != 0) throw WriteError("cannot remove " + where(path));
}

bool write_model_script(std::string_view path, OvClump* clump, const char* mode) {
  const std::string p(path);
  dos::FILE* f = dos::fopen(p.c_str(), mode);
  if (!f) return false;
  // A buffer of our own: a text stream starts unbuffered, and without one it would stay so.
  std::vector<char> buffer(size_t(1) << 16);
  const bool written = dos::setvbuf(f, buffer.data(), _IOFBF, buffer.size()) == 0 && OvWriteModelScript(clump, f) == 1;
  return dos::fclose(f) == 0 && written;
}

void write_marker(std::string_view path, std::string_view deliverable) {
  // Written in text mode; the demo test reads it back ending in "\r\n".
  write_text(path, "KVXPROG " + std::string(deliverable) + "\n");
}

void write_kvx_inf(std::string_view path) {
  const auto image = vrek::setup::builtin_image();
  write_binary(path, image);
}

void write_sound_drivers(std::string_view dir) {
  std::string base(dir);
  // "C:\SOUND" and "C:\SOUND\" both give "C:\SOUND\sblaster.dig".
  if (!base.ends_with('\\')) base += '\\';
  write_binary(base + "sblaster.dig", pc::drivers::write_driver_image(pc::drivers::digital_image()));
  write_binary(base + "sblaster.mdi", pc::drivers::write_driver_image(pc::drivers::midi_image()));
}

}  // namespace datagen
