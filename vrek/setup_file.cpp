// The library's setup image: loading kvx.inf from the current directory or the KVX directory, the current
// board's section, and the built-in image used whenever no sound file is found.
#include "vrek/setup_file.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/dos/dos.h"
#include "vrek/boards.h"
#include "vrek/kvx_inf.h"

namespace vrek {

namespace {

constexpr size_t kPathBuffer = 148;  // room for the KVX directory, "\", "kvx.inf" and the terminator
constexpr const char* kFileName = "kvx.inf";

std::span<uint8_t> builtin() {
  BoardState& s = boards();
  if (!s.builtinBuilt) {
    s.builtin = setup::builtin_image(s.builtinVariant);
    s.builtinBuilt = true;
  }
  return s.builtin;
}

// The whole file, or nullopt when it cannot be opened or read completely.
std::optional<std::vector<uint8_t>> read_whole(const char* path) {
  dos::FILE* f = dos::fopen(path, "rb");
  if (!f) return std::nullopt;
  std::optional<std::vector<uint8_t>> out;
  if (dos::fseek(f, 0, SEEK_END) == 0) {
    const long size = dos::ftell(f);
    if (size >= 0 && dos::fseek(f, 0, SEEK_SET) == 0) {
      std::vector<uint8_t> bytes(static_cast<size_t>(size));
      if (dos::fread(bytes.data(), 1, bytes.size(), f) == bytes.size()) out = std::move(bytes);
    }
  }
  dos::fclose(f);
  return out;
}

std::optional<std::vector<uint8_t>> open_setup_file() {
  if (auto bytes = read_whole(kFileName)) return bytes;
  const char* dir = dos::getenv("KVX");
  if (!dir) return std::nullopt;
  std::string path = dir;
  if (path.empty() || path.back() != '\\') path += '\\';
  path += kFileName;
  if (path.size() + 1 > kPathBuffer) return std::nullopt;  // does not fit the path buffer: no file
  return read_whole(path.c_str());
}

}  // namespace

const uint8_t* UseDefaultSetup() {
  BoardState& s = boards();
  s.usingLoaded = false;
  s.loaded.clear();
  s.loaded.shrink_to_fit();
  const std::span<uint8_t> img = builtin();
  const size_t sec = *setup::find_section(img, currentBoard().windowBase);
  setup::put_u32(img, sec + setup::kSecWindowBase, currentBoard().windowBase);
  setup::put_u16(img, sec + setup::kSecBusTransfer, setup::kNoBusTransfer);
  return img.data();
}

std::span<const uint8_t> SetupImage() {
  BoardState& s = boards();
  if (s.usingLoaded) return s.loaded;
  return builtin();
}

bool UsingBuiltinSetup() { return !boards().usingLoaded; }

const uint8_t* FindSetupSection() {
  std::optional<size_t> sec = setup::find_section(SetupImage(), currentBoard().windowBase);
  if (!sec) {
    UseDefaultSetup();
    sec = setup::find_section(SetupImage(), currentBoard().windowBase);
  }
  return SetupImage().data() + *sec;
}

}  // namespace vrek

using namespace vrek;

int cvnLoadSetupFile() {
  BoardState& s = boards();
  std::optional<std::vector<uint8_t>> bytes = open_setup_file();
  // Every check comes before any field is used: a file that is short, carries another banner or version,
  // or has a section or timing set reaching past its end is never read.
  if (!bytes || !setup::image_is_sound(*bytes)) {
    UseDefaultSetup();
    return 1;
  }
  if (setup::get_u16(*bytes, setup::kVersionOffset) != setup::kVersion) {
    bytes = setup::ConvertSetup101(*bytes);
    if (!bytes) {
      UseDefaultSetup();
      return 1;
    }
  }
  if (!setup::find_section(*bytes, currentBoard().windowBase)) {
    UseDefaultSetup();
    return 1;
  }
  s.loaded = std::move(*bytes);
  s.usingLoaded = true;
  return 1;
}
