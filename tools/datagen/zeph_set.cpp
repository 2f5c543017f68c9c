// The flight game's set: C:\ is the game's directory, its files in EXPS. Models and the terrain are written
// as text and made binary by the game's own converters; the texts are deleted after.
#include <cstdio>
#include <string>

#include "formats/cvn_writer.h"
#include "tools/datagen/dos_files.h"
#include "tools/datagen/sets.h"
#include "tools/datagen/zeph.h"
#include "zephrin/r3obj.h"

namespace datagen {

namespace {

constexpr char kDir[] = "C:\\EXPS\\";

// A text form converted by the game's converter into the .3ds file of the same stem, then deleted.
template <class Target>
void convert(const std::string& stem, const std::string& text,
             void (*converter)(Target&, const char*)) {
  const std::string path = kDir + stem + ".txt";
  write_text(path, text);
  Target scratch{};
  converter(scratch, path.c_str());
  remove_file(path);
}

void write_zephrin() {
  make_dirs("C:\\EXPS");
  write_marker("C:\\ZEPHRIN.EXE", "zephrin");
  write_kvx_inf("C:\\kvx.inf");
  for (const char* set : zeph::kSets)
    for (int frame = 0; frame < zeph::kFrames; ++frame) {
      char stem[32];
      std::snprintf(stem, sizeof stem, "%.6s%02d", set, frame);
      convert<zephrin::R3Model>(stem, zeph::model_text(zeph::model(set, frame)), zephrin::convert_model_text);
    }
  convert<zephrin::Terrain>("surf", zeph::terrain_text(zeph::terrain()), zephrin::convert_terrain_text);
  for (const char* name : zeph::kPictures)
    write_binary(kDir + std::string(name) + ".cvn", cvn_writer::write555(zeph::picture(name).image24()));
  for (const char* name : zeph::kSounds)
    write_binary(kDir + std::string(name) + ".raw", synth::render(zeph::sound(name)));
}

// The broken variants: a change to one file of the written set.
void patch_int32(const std::string& file, size_t offset, int32_t value) {
  std::vector<uint8_t> bytes = read_binary(kDir + file);
  for (size_t i = 0; i < 4; ++i) bytes.at(offset + i) = uint8_t(uint32_t(value) >> (8 * i));
  write_binary(kDir + file, bytes);
}

void truncate_to(const std::string& file, size_t size) {
  std::vector<uint8_t> bytes = read_binary(kDir + file);
  bytes.resize(size);
  write_binary(kDir + file, bytes);
}

// ying00.3ds cut half way through its polygons.
void cut_in_polygons() {
  const std::vector<uint8_t> bytes = read_binary(std::string(kDir) + "ying00.3ds");
  auto count = [&](size_t at) { return size_t(bytes.at(at)) | size_t(bytes.at(at + 1)) << 8; };
  truncate_to("ying00.3ds", 16 + 16 * (count(0) + count(4)) + 36 * (count(8) / 2) + 10);
}

}  // namespace

DataSet zephrin_set() {
  return {"zephrin",
          {{"zephrin", 'C'}},
          [](const SetContext&) { write_zephrin(); },
          {{"zeph-short", cut_in_polygons},
           {"zeph-p0", [] { patch_int32("ying00.3ds", 8, 0); }},
           {"zeph-grid16", [] { patch_int32("surf.3ds", 0, 16); }},
           {"zeph-music", [] { truncate_to("tool.raw", 8000); }}}};
}

}  // namespace datagen
