// The fighting game's sets: its distribution disk (dravik-cd, drive D:), the game directory the installer
// leaves on drive C: (dravik-hd), and the self-running build's directory (dravik2).
#include <string>
#include <vector>

#include "common/data_path_ini.h"
#include "dravik/moves.h"
#include "formats/ovv_writer.h"
#include "formats/qel_writer.h"
#include "platform/dos/dos.h"
#include "tools/datagen/composer.h"
#include "tools/datagen/dos_files.h"
#include "tools/datagen/fighter_figures.h"
#include "tools/datagen/fighter_models.h"
#include "tools/datagen/fighter_pictures.h"
#include "tools/datagen/fighter_songs.h"
#include "tools/datagen/fighter_sounds.h"
#include "tools/datagen/pose.h"
#include "tools/datagen/render.h"
#include "tools/datagen/sets.h"

namespace datagen {

namespace {

namespace fp = fighter_pictures;
namespace fs8 = fighter_sounds;
namespace fm = fighter_models;

void write_bmp(const std::string& path, const Canvas& c) { write_binary(path, image_writer::writeBmp(c.image24())); }

void write_sound(const std::string& path, const synth::Recipe& r, double factor = 1.0) {
  write_binary(path, synth::render(r, factor));
}

void write_song(const std::string& dir, const char* stem) {
  write_binary(dir + stem + ".xmi", xmi::write_song(composer::compose(fighter_songs::score(stem))));
}

// The effects of one fighter into a directory; `soft` for the set without blood.
void write_effects(const std::string& dir, char letter, bool soft) {
  for (const char* kind : fs8::kEffects)
    write_sound(dir + letter + kind + ".8", fs8::effect(kind, letter, soft), fs8::letter_factor(letter));
}

// A model built, written and destroyed.
void write_model(const std::string& path, OvClump* clump) {
  fm::write_model(path, clump);
  OvDestroyClump(clump);
}

std::string fighter_file(char letter, int costume) {
  return std::string(1, letter) + "ps" + (costume == 2 ? "2" : "") + ".ovx";
}

// A fighter's moves, checked first: a pose that fails its checks stops the set, naming the move and frame.
void write_moves(const std::string& dir, char letter) {
  pose::check(letter);
  for (const dravik::MoveGroup& g : dravik::kMoves)
    write_binary(dir + letter + std::string(g.part) + ".qel", qel_writer::write(pose::move(letter, g)));
}

void write_scripts(const std::string& dir, char letter) {
  pose::check(letter);
  for (const dravik::MoveGroup& g : dravik::kMoves) {
    std::string name(g.script);
    name[0] = letter;
    write_text(dir + name, ovv_writer::write(pose::move(letter, g)));
  }
}

// Every file of one directory copied into another (both exist).
void copy_dir(const std::string& from, const std::string& to) {
  std::vector<std::string> names;
  dos::find_t f{};
  for (unsigned rc = dos::findfirst((from + "\\*.*").c_str(), 0, &f); rc == 0; rc = dos::findnext(&f)) names.push_back(f.name);
  for (const std::string& n : names) copy_file(from + "\\" + n, to + "\\" + n);
}

void write_dravik_cd(const SetContext& ctx) {
  write_marker("D:\\DRAVIKR.EXE", "dravik");
  write_marker("D:\\DRAVIKPG.EXE", "dravik");
  write_marker("D:\\INSTALL.EXE", "install");
  write_sound_drivers("D:\\");
  write_kvx_inf("D:\\kvx.inf");
  for (const char* dir : {"D:\\OVX\\BLOOD", "D:\\OVX\\NOBLOOD", "D:\\QEL\\BLOOD", "D:\\QEL\\NOBLOOD", "D:\\PLATFORM\\320"})
    make_dirs(dir);
  render::Session session;
  for (char letter : fm::kLetters)
    for (int costume : {1, 2}) write_model("D:\\OVX\\BLOOD\\" + fighter_file(letter, costume), fm::fighter(letter, costume));
  write_model("D:\\OVX\\BLOOD\\pointer.ovx", fm::pointer());
  write_model("D:\\OVX\\BLOOD\\happy.ovx", fm::happy());
  write_model("D:\\OVX\\BLOOD\\starry.ovx", fm::star());
  for (char letter : fm::kLetters) {
    write_model(std::string("D:\\PLATFORM\\320\\") + letter + "plat.ovx", fm::platform(letter));
    write_moves("D:\\QEL\\BLOOD\\", letter);
  }
  write_model("D:\\PLATFORM\\320\\plat0.ovx", fm::platform('0'));
  // The fighters show no blood: the sets without it are the same files.
  copy_dir("D:\\OVX\\BLOOD", "D:\\OVX\\NOBLOOD");
  copy_dir("D:\\QEL\\BLOOD", "D:\\QEL\\NOBLOOD");

  make_dirs("D:\\BMP");
  fighter_figures::Figures figures;
  const fp::FigurePainter painter = ctx.no_render ? fp::FigurePainter{} : figures.painter();
  for (const char* stem : fp::kPictures) write_bmp(std::string("D:\\BMP\\") + stem + ".bmp", fp::picture(stem, painter));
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

// ---- Broken variants ------------------------------------------------------------------------------------

// A text file's lines (without their CR LF) and back.
std::vector<std::string> text_lines(const std::string& path) {
  const std::vector<uint8_t> bytes = read_binary(path);
  std::vector<std::string> out(1);
  for (uint8_t b : bytes) {
    if (b == '\n') {
      out.emplace_back();
    } else if (b != '\r') {
      out.back() += char(b);
    }
  }
  if (out.back().empty()) out.pop_back();
  return out;
}
void write_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  write_text(path, text);
}

// The model's clump statement "Tag FROM" made "Tag TO", or dropped for 0 (an untagged clump).
void retag_model(const std::string& path, int from, int to) {
  std::vector<std::string> lines = text_lines(path), out;
  const std::string want = "Tag " + std::to_string(from);
  int found = 0;
  for (const std::string& l : lines) {
    const size_t start = l.find_first_not_of(' ');
    if (start != std::string::npos && l.compare(start, std::string::npos, want) == 0) {
      ++found;
      if (to != 0) out.push_back(l.substr(0, start) + "Tag " + std::to_string(to));
      continue;
    }
    out.push_back(l);
  }
  if (found != 1) throw WriteError(path + " has " + std::to_string(found) + " clumps tagged " + std::to_string(from));
  write_lines(path, out);
}

// aps.qel's last frame numbered 11, one past the move's frames.
void qel_frame_count() {
  const dravik::MoveGroup& ps = dravik::kMoves[0];
  for (const char* dir : {"D:\\QEL\\BLOOD\\", "D:\\QEL\\NOBLOOD\\"}) {
    const std::string path = std::string(dir) + "aps.qel";
    std::vector<uint8_t> bytes = read_binary(path);
    const size_t at = 8 + size_t(ps.frames - 1) * (4 + 52 * dravik::kMoveRecords);
    bytes.at(at) = uint8_t(ps.frames);
    write_binary(path, bytes);
  }
}

// bps.ovv ends with a frame 11 (its frames are 0 to 10): frame 10's transforms again.
void ovv_frame_11() {
  const std::string path = "C:\\OVV\\bps.ovv";
  std::vector<std::string> lines = text_lines(path);
  const std::vector<std::string> last(lines.end() - dravik::kMoveRecords, lines.end());
  lines.push_back("frame 11");
  lines.insert(lines.end(), last.begin(), last.end());
  write_lines(path, lines);
}

// The crest's records in every script of b tagged 28.
void retag_crest_scripts() {
  for (const dravik::MoveGroup& g : dravik::kMoves) {
    std::string path = "C:\\OVV\\" + std::string(g.script);
    path[7] = 'b';
    std::vector<std::string> lines = text_lines(path);
    for (std::string& l : lines)
      if (l.starts_with("transform 23 ")) l = "transform 28 " + l.substr(13);
    write_lines(path, lines);
  }
}

void write_dravik2(const SetContext& ctx) {
  write_marker("C:\\DRAVIK2.EXE", "dravik2");
  // The directories relative to the program's own, where it runs: no installer writes this file.
  write_text("C:\\dravik2.ini",
             "MODELS=OVX\nANIMATIONS=OVV\nBMPS=BMP\nPLATFORMS=PLATFORM\nSOUNDS=SOUND\nMIDIS=MIDI\n");
  write_sound_drivers("C:\\");
  write_kvx_inf("C:\\kvx.inf");
  for (const char* dir : {"C:\\OVX", "C:\\OVV", "C:\\PLATFORM"}) make_dirs(dir);
  // The fight of b against h, with the fighting game's own models and moves.
  render::Session session;
  for (char letter : {'b', 'h'}) {
    write_model("C:\\OVX\\" + fighter_file(letter, 1), fm::fighter(letter, 1));
    write_scripts("C:\\OVV\\", letter);
  }
  write_model("C:\\OVX\\starry.ovx", fm::star());
  write_model("C:\\PLATFORM\\bplat.ovx", fm::platform('b'));

  make_dirs("C:\\BMP");
  fighter_figures::Figures figures;
  const fp::FigurePainter painter = ctx.no_render ? fp::FigurePainter{} : figures.painter();
  for (const char* stem : fp::kSlides) write_bmp(std::string("C:\\BMP\\") + stem + ".bmp", fp::slide(stem, painter));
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
          [](const SetContext& ctx) {
            write_dravik_cd(ctx);
            write_dravik_hd();
          },
          {{"ini-6", drop_ini_line_7},
           {"long-effect", long_attack},
           {"qel-count", qel_frame_count},
           {"no-body-tag", [] {
              for (const char* dir : {"D:\\OVX\\BLOOD\\", "D:\\OVX\\NOBLOOD\\"}) retag_model(std::string(dir) + "aps.ovx", 7, 0);
            }}}};
}

DataSet dravik2_set() {
  return {"dravik2",
          {{"dravik2", 'C'}},
          [](const SetContext& ctx) { write_dravik2(ctx); },
          {{"ovv-frame11", ovv_frame_11},
           {"no-body-tag", [] { retag_model("C:\\OVX\\bps.ovx", 8, 0); }},
           {"tag28", [] { retag_model("C:\\OVX\\bps.ovx", 23, 28); }},
           {"tag28-script", [] {
              retag_model("C:\\OVX\\bps.ovx", 23, 28);
              retag_crest_scripts();
            }}}};
}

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
