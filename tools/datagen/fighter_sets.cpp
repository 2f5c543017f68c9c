// The fighting game's sets: its distribution disk (dravik-cd, drive D:), the game directory the installer
// leaves on drive C: (dravik-hd), and the self-running build's directory (dravik2).
#include <string>
#include <vector>

#include "common/data_path_ini.h"
#include "platform/dos/dos.h"
#include "tools/datagen/composer.h"
#include "tools/datagen/dos_files.h"
#include "tools/datagen/fighter_pictures.h"
#include "tools/datagen/fighter_songs.h"
#include "tools/datagen/fighter_sounds.h"
#include "tools/datagen/sets.h"

namespace datagen {

namespace {

namespace fp = fighter_pictures;
namespace fs8 = fighter_sounds;

void write_bmp(const std::string& path, const Canvas& c) { write_binary(path, image_writer::writeBmp(c.image24())); }

void write_sound(const std::string& path, const synth::Recipe& r, double factor = 1.0) {
  write_binary(path, synth::render(r, factor));
}

void write_song(const std::string& dir, const char* stem) {
  write_binary(dir + stem + ".xmi", xmi::write_song(composer::compose(fighter_songs::spec(stem))));
}

// The effects of one fighter into a directory; `soft` for the set without blood.
void write_effects(const std::string& dir, char letter, bool soft) {
  for (const char* kind : fs8::kEffects)
    write_sound(dir + letter + kind + ".8", fs8::effect(kind, letter, soft), fs8::letter_factor(letter));
}

void write_dravik_cd() {
  write_marker("D:\\DRAVIKR.EXE", "dravik");
  write_marker("D:\\DRAVIKPG.EXE", "dravik");
  write_marker("D:\\INSTALL.EXE", "install");
  write_sound_drivers("D:\\");
  write_kvx_inf("D:\\kvx.inf");
  // The models, the animations and the platforms come with the fighters' models.
  for (const char* dir : {"D:\\OVX\\BLOOD", "D:\\OVX\\NOBLOOD", "D:\\QEL\\BLOOD", "D:\\QEL\\NOBLOOD", "D:\\PLATFORM\\320"})
    make_dirs(dir);

  make_dirs("D:\\BMP");
  for (const char* stem : fp::kPictures) write_bmp(std::string("D:\\BMP\\") + stem + ".bmp", fp::picture(stem));
  for (char letter : fs8::kLetters)
    write_bmp(std::string("D:\\BMP\\") + letter + "back.bmp", fp::arena_backdrop(letter, fp::kArenaWidth));

  for (bool soft : {false, true}) {
    const std::string dir = soft ? "D:\\SOUND\\NOBLOOD\\" : "D:\\SOUND\\BLOOD\\";
    make_dirs(dir.substr(0, dir.size() - 1));
    for (char letter : fs8::kLetters) write_effects(dir, letter, soft);
    for (const char* v : fs8::kVoices) write_sound(dir + v + ".8", fs8::voice(v));
  }

  make_dirs("D:\\MIDI");
  for (const char* stem : fighter_songs::kSongs) write_song("D:\\MIDI\\", stem);
}

// C:\DRAVIKO as the installer leaves it after an installation from D:\: the disk's root files but the
// installer, the songs, and the two data-path files.
void write_dravik_hd() {
  make_dirs("C:\\DRAVIKO");
  std::vector<std::string> names;
  dos::find_t f{};
  for (unsigned rc = dos::findfirst("D:\\*.*", 0, &f); rc == 0; rc = dos::findnext(&f)) names.push_back(f.name);
  for (const std::string& n : names)
    if (n != "INSTALL.EXE") copy_file("D:\\" + n, "C:\\DRAVIKO\\" + n);
  names.clear();
  for (unsigned rc = dos::findfirst("D:\\MIDI\\*.*", 0, &f); rc == 0; rc = dos::findnext(&f)) names.push_back(f.name);
  for (const std::string& n : names) copy_file("D:\\MIDI\\" + n, "C:\\DRAVIKO\\" + n);
  for (int set = 0; set < common::kIniSetCount; ++set)
    if (!common::CreateIniFile("C:\\", "D:", set))
      throw WriteError(std::string("cannot write C:\\") + common::IniFile[size_t(set)]);
}

// DRAVIKR.INI without its seventh line.
void drop_ini_line_7() {
  const std::string path = "C:\\DRAVIKO\\DRAVIKR.INI";
  const std::vector<uint8_t> bytes = read_binary(path);
  std::vector<uint8_t> kept;
  int lines = 0;
  for (uint8_t b : bytes) {
    if (lines == 6) break;
    kept.push_back(b);
    if (b == '\n') ++lines;
  }
  write_binary(path, kept);
}

// aatk.8 of 20000 bytes: the attack repeated, so that every part of it is heard and a cut shows.
void long_attack() {
  const std::vector<uint8_t> one = synth::render(fs8::effect("atk", 'a'), fs8::letter_factor('a'));
  std::vector<uint8_t> bytes;
  while (bytes.size() < 20000) bytes.insert(bytes.end(), one.begin(), one.end());
  bytes.resize(20000);
  write_binary("D:\\SOUND\\BLOOD\\aatk.8", bytes);
}

void write_dravik2() {
  write_marker("C:\\DRAVIK2.EXE", "dravik2");
  // The directories relative to the program's own, where it runs: no installer writes this file.
  write_text("C:\\dravik2.ini",
             "MODELS=OVX\nANIMATIONS=OVV\nBMPS=BMP\nPLATFORMS=PLATFORM\nSOUNDS=SOUND\nMIDIS=MIDI\n");
  write_sound_drivers("C:\\");
  write_kvx_inf("C:\\kvx.inf");
  for (const char* dir : {"C:\\OVX", "C:\\OVV", "C:\\PLATFORM"}) make_dirs(dir);

  make_dirs("C:\\BMP");
  for (const char* stem : fp::kSlides) write_bmp(std::string("C:\\BMP\\") + stem + ".bmp", fp::slide(stem));
  // 2 pi x 101.859 = 640 pixels a turn.
  write_bmp("C:\\BMP\\bback.bmp", fp::arena_backdrop('b', fp::kPictureWidth));

  make_dirs("C:\\SOUND");
  for (int i = 1; i <= 5; ++i) {
    const std::string file = "vo" + std::to_string(i) + ".8";
    write_sound("C:\\SOUND\\" + file, fs8::motif(file, 50 + 2 * i, i == 1 ? 2.8 : 3.0));
  }
  write_sound("C:\\SOUND\\qel2.8", fs8::motif("qel2.8", 60, 3.0));
  write_sound("C:\\SOUND\\qel3.8", fs8::motif("qel3.8", 62, 3.0));
  write_sound("C:\\SOUND\\hajime.8", fs8::voice("hajime"));
  for (char letter : {'b', 'h'}) write_effects("C:\\SOUND\\", letter, false);

  make_dirs("C:\\MIDI");
  write_song("C:\\MIDI\\", "btheme");
}

}  // namespace

DataSet dravik_set() {
  return {"dravik",
          {{"dravik-cd", 'D'}, {"dravik-hd", 'C'}},
          [](const SetContext&) {
            write_dravik_cd();
            write_dravik_hd();
          },
          {{"ini-6", drop_ini_line_7}, {"long-effect", long_attack}}};
}

DataSet dravik2_set() { return {"dravik2", {{"dravik2", 'C'}}, [](const SetContext&) { write_dravik2(); }, {}}; }

DataSet mordane_set() {
  return {"mordane",
          {{"mordane-disk", 'D'}},
          [](const SetContext&) {
            write_marker("D:\\DEMOINST.EXE", "demoinstall");
            write_marker("D:\\RIRE.EXE", "none");
            write_marker("D:\\DOS4GW.EXE", "none");
            write_text("D:\\readme.txt",
                       "KVX DEMONSTRATIONS\n\n"
                       "Run DEMOINST and type the name of a directory to copy the demonstrations into.\n"
                       "Then change to that directory and start RIRE.\n");
            write_kvx_inf("D:\\kvx.inf");
          },
          {}};
}

}  // namespace datagen
