// The tank game's set: its distribution disk (farsel-disk, drive D:), flat, and the game directory its
// installer leaves (farsel-hd, C:\FARSEL), a copy of the disk, and a review sheet of its pictures and models
// (farsel-review). Its broken variants change the disk and the game directory alike.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "farsel/config_file.h"
#include "farsel/game_state.h"
#include "farsel/level_writer.h"
#include "formats/png_writer.h"
#include "formats/voice_writer.h"
#include "formats/wave_writer.h"
#include "platform/dos/dos.h"
#include "platform/drivers/driver_image.h"
#include "tools/datagen/dos_files.h"
#include "tools/datagen/farsel_levels.h"
#include "tools/datagen/farsel_models.h"
#include "tools/datagen/farsel_pictures.h"
#include "tools/datagen/farsel_review.h"
#include "tools/datagen/farsel_set.h"
#include "tools/datagen/farsel_sounds.h"
#include "tools/datagen/render.h"
#include "tools/datagen/sets.h"
#include "tools/datagen/synth.h"

namespace datagen {

namespace {

namespace lv = farsel_levels;

constexpr const char* kDisk = "D:\\";
constexpr const char* kGameDir = "C:\\FARSEL\\";

void write_level_file(const std::string& path, const std::vector<lv::Resource>& resources) {
  if (farsel::write_matrix(path.c_str(), lv::entries_of(resources)) != 0) throw WriteError("cannot write " + path);
}

// FARSELVR.CFG as the game's own writer makes it from its defaults, with a player's name and a modem
// initialisation; it lands in the current directory, the disk's root. The game's variables start at their
// load values, whatever ran before in this process.
void write_settings() {
  farsel::reset_program_state();
  farsel::read_config();
  std::strcpy(farsel::player_block.name, "PLAYER");
  std::strcpy(farsel::modem_init_string, "AT&F");
  farsel::sound_on = 1;
  farsel::campaign_number = 0;
  if (farsel::write_config() != 0) throw WriteError("cannot write FARSELVR.CFG");
}

void write_disk() {
  write_marker("D:\\FARSEL_M.EXE", "farsel_m");
  write_marker("D:\\FARSELIN.EXE", "farselinstall");
  write_kvx_inf("D:\\kvx.inf");
  write_text("D:\\farsel_m.cfg", "soundon\n");
  write_settings();
  write_level_file("D:\\basic.mat", lv::basic());
  write_level_file("D:\\central.mat", lv::central());
  write_binary("D:\\sblaster.dig", pc::drivers::write_driver_image(pc::drivers::digital_image()));
  for (const farsel_sounds::Sound& s : farsel_sounds::sounds())
    write_binary(std::string(kDisk) + s.name + ".wav", farsel_sounds::wave_file(s));
  for (const char* stem : farsel_pictures::kPictures)
    write_binary(std::string(kDisk) + stem + ".bmp", image_writer::writeBmp(farsel_pictures::image(stem)));
}

// The models, written and drawn while the scene library is open on the MetaDevice, and the review sheet of
// the set on E:.
void write_models_and_sheet(bool draw_models) {
  const render::Session session;
  farsel_models::write_all(kDisk);
  const farsel_review::Sheet sheet = farsel_review::sheet(draw_models);
  const std::vector<uint8_t> png = png_writer::png(sheet.canvas.image24());
  if (png.empty()) throw WriteError("cannot make the review sheet");
  write_binary("E:\\sheet.png", png);
}

// C:\FARSEL: every file of the disk, as the installer copies them.
void write_game_dir() {
  make_dirs("C:\\FARSEL");
  std::vector<std::string> names;
  dos::find_t f{};
  for (unsigned rc = dos::findfirst("D:\\*.*", 0, &f); rc == 0; rc = dos::findnext(&f)) names.push_back(f.name);
  for (const std::string& n : names) copy_file(kDisk + n, kGameDir + n);
}

// A change made to the disk and to the game directory alike.
void on_both(const std::string& name, const std::vector<uint8_t>& bytes) {
  write_binary(kDisk + name, bytes);
  write_binary(kGameDir + name, bytes);
}
void level_file_on_both(const std::string& name, const std::vector<lv::Resource>& resources, const char* magic) {
  for (const std::string& dir : {std::string(kDisk), std::string(kGameDir)}) {
    const std::string path = dir + name;
    if (farsel::write_matrix(path.c_str(), lv::entries_of(resources), magic) != 0) throw WriteError("cannot write " + path);
  }
}

// central.mat with world 1 changed.
void change_world_1(const std::function<void(std::vector<std::vector<int>>&)>& change) {
  std::vector<lv::Resource> central = lv::central();
  for (lv::Resource& r : central)
    if (r.type == farsel::matrix_type("wrld") && r.id == 1) change(r.rows);
  level_file_on_both("central.mat", central, "QVLK");
}

// A short steady tone, 8-bit, for the sound-reader variants: each its own pitch, so that a test hears
// which one plays.
std::vector<uint8_t> tone(const std::string& name, double hz, int rate, int samples) {
  synth::Recipe r;
  r.name = name;
  r.rate = rate;
  r.bytes = samples;
  r.peak = 90;
  synth::Layer l;
  l.f0 = hz;
  r.layers.push_back(l);
  return synth::render(r);
}

// The sound reader's unusual and broken files.
void write_sound_variants() {
  namespace vw = voice_writer;
  namespace ww = wave_writer;
  const std::vector<uint8_t> a = tone("snd-a", 440, 11025, 2206);
  const std::vector<uint8_t> wav_tail = ww::wave(1, 11025, 8, a);
  // A chunk of odd size, with its pad byte, before "fmt ".
  on_both("odd.wav", ww::riff({{{'L', 'I', 'S', 'T'}, {'a', 'b', 'c'}}, ww::format_chunk(1, 11025, 8), ww::data_chunk(a)}));
  // The RIFF data ends after "fmt ": the "data" chunk behind it lies outside the file's own size.
  std::vector<uint8_t> short_wav = wav_tail;
  const uint32_t riff_size = 4 + 8 + 16;
  for (int i = 0; i < 4; ++i) short_wav[size_t(4 + i)] = uint8_t(riff_size >> (8 * i));
  on_both("short.wav", short_wav);

  const std::vector<uint8_t> stereo = tone("snd-stereo", 660, 22050, 2206);
  std::vector<uint8_t> s16;
  for (int16_t v : synth::render16({"snd-16", 22050, 2206, {{synth::Wave::Sine, 330}}, 23000}))
    s16.push_back(uint8_t(v)), s16.push_back(uint8_t(uint16_t(v) >> 8));
  on_both("voice1.dat", vw::voice_file({vw::sound(11025, a), vw::terminator()}));
  on_both("voice8.dat", vw::voice_file({vw::extended(11025, true), vw::sound(11025, stereo), vw::terminator()}));
  on_both("voice9.dat", vw::voice_file({vw::new_format(22050, 16, 1, 4, s16), vw::terminator()}));
  // Markers 1, 3 and 5, each before a block of its own pitch.
  on_both("vmark.dat",
          vw::voice_file({vw::marker(1), vw::sound(11025, tone("snd-m1", 300, 11025, 1102)), vw::marker(3),
                          vw::sound(11025, tone("snd-m3", 600, 11025, 1102)), vw::marker(5),
                          vw::sound(11025, tone("snd-m5", 1200, 11025, 1102)), vw::terminator()}));
  // A block repeated twice more: three passes.
  on_both("vrep.dat", vw::voice_file({vw::repeat(2), vw::sound(11025, a), vw::repeat_end(), vw::terminator()}));
  on_both("vend.dat", vw::voice_file({vw::terminator(), vw::sound(11025, a)}));
  on_both("other.bin", {'N', 'O', 'T', ' ', 'A', ' ', 'S', 'O', 'U', 'N', 'D', ' ', 'F', 'I', 'L', 'E', 0, 1, 2, 3});
}

}  // namespace

std::vector<std::vector<int>> with_crates(std::vector<std::vector<int>> rows, int crates) {
  // Free grid points 100 apart, at least 100 from everything the world holds, row by row.
  const auto world_x = [](const std::vector<int>& e) { return 2 * (512 - e[2]); };
  const auto world_y = [](const std::vector<int>& e) { return 2 * (512 - e[1]); };
  for (int gy = 900; gy >= -900 && crates > 0; gy -= 100)
    for (int gx = -900; gx <= 900 && crates > 0; gx += 100) {
      bool clear = gx * gx + gy * gy >= 150 * 150;
      for (const std::vector<int>& e : rows) {
        const int dx = world_x(e) - gx, dy = world_y(e) - gy;
        clear = clear && dx * dx + dy * dy >= 100 * 100;
      }
      if (!clear) continue;
      rows.push_back({1, 512 - gy / 2, 512 - gx / 2, 0});
      --crates;
    }
  if (crates > 0) throw WriteError("world 1 has no room for the crates asked for");
  return rows;
}

DataSet farsel_set() {
  const auto crates = [](int n) {
    return [n] { change_world_1([n](std::vector<std::vector<int>>& rows) { rows = with_crates(rows, n); }); };
  };
  return {"farsel",
          {{"farsel-disk", 'D'}, {"farsel-hd", 'C'}, {"farsel-review", 'E'}},
          [](const SetContext& ctx) {
            write_disk();
            write_models_and_sheet(!ctx.no_render);
            write_game_dir();
          },
          {{"mat-magic", [] { level_file_on_both("basic.mat", lv::basic(), "QVLX"); }},
           {"mat-short",
            [] {
              std::vector<uint8_t> bytes = read_binary("D:\\central.mat");
              bytes.resize(std::min<size_t>(bytes.size(), 1000));
              on_both("central.mat", bytes);
            }},
           {"full179", crates(84)},
           {"full180", crates(85)},
           {"short-world", [] { change_world_1([](std::vector<std::vector<int>>& rows) { rows.resize(2); }); }},
           {"snd", write_sound_variants},
           // basic.mat ends after its magic; the campaign's first level names an enemy list the file lacks.
           {"basic-cut", [] { on_both("basic.mat", {'Q', 'V', 'L', 'K'}); }},
           {"no-enem",
            [] {
              std::vector<lv::Resource> central = lv::central();
              for (lv::Resource& r : central)
                if (r.type == farsel::matrix_type("wave") && r.id == 10000) r.rows[0][1] = 99;
              level_file_on_both("central.mat", central, "QVLK");
            }}}};
}

}  // namespace datagen
