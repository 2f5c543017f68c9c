// The data set as the programs find it: the installed directory equals an installation, every file the
// fighting games open is where their data-path files point, and the shared files are the suite's own.
#include <gtest/gtest.h>

#include <string>

#include "common/data_path_ini.h"
#include "platform/core/machine.h"
#include "platform/dos/dos.h"
#include "platform/dos/test_folder.h"
#include "platform/drivers/driver_image.h"
#include "setup/demo_install.h"
#include "setup/install.h"
#include "sound/digital.h"
#include "sound/snd.h"
#include "sound/xmidi.h"
#include "tools/datagen/data_test_support.h"
#include "tools/datagen/game_dirs_test_support.h"
#include "tools/datagen/fighter_pictures.h"
#include "tools/datagen/fighter_songs.h"
#include "tools/datagen/fighter_sounds.h"
#include "vrek/kvx_inf.h"

namespace content_test {

using namespace datagen::testing;
using pc::testing::TestFolder;

// The CD is copied so that the installer runs on a scratch disk. The last check compares that copy
// with the original.
TEST(DataContent, TheInstalledDirectoryIsWhatTheInstallerLeavesFromTheDisk) {
  TestFolder c, d;
  copy_tree(data_dir() / "dravik-cd", d.path());
  pc::Config cfg = pc::Config::headless()
                       .drive('C', c.str(), "free=64M")
                       .drive('D', d.str())
                       .cwd("D:\\")
                       .argv0("D:\\INSTALL.EXE")
                       .script("wait key c\nlimit 120s\n")
                       .set("free_report", "16M");
  pc::Machine m(cfg);
  const pc::RunResult r = m.run(setup::install_main, {});
  // This stops before the tree comparisons when the install failed, and prints what the installer
  // wrote.
  ASSERT_EQ(r.exit_code, 0) << r.console;
  const auto installed = tree(c.path() / "DRAVIKO"), generated = tree(data_dir() / "dravik-hd/draviko");
  EXPECT_EQ(installed.size(), 13u);  // five root files, six songs, two data-path files
  // This compares the whole tree. The loop below names any file that differs or is missing.
  EXPECT_TRUE(installed == generated);
  for (const auto& [name, bytes] : generated)
    EXPECT_TRUE(installed.contains(name) && installed.at(name) == bytes) << name;
  // The disk is left as it was.
  EXPECT_TRUE(tree(d.path()) == tree(data_dir() / "dravik-cd"));
}

// The script answers the installer's prompts: the target folder, then a key.
TEST(DataContent, TheDemoInstallerCopiesItsFourFilesFromItsDisk) {
  TestFolder c, d;
  copy_tree(data_dir() / "mordane-disk", d.path());
  pc::Machine m(pc::Config::headless()
                    .drive('C', c.str())
                    .drive('D', d.str())
                    .cwd("D:\\")
                    .argv0("D:\\DEMOINST.EXE")
                    .script("wait type \"C:\\\\DEMO\\n\"\nwait key space\nlimit 120s\n"));
  const pc::RunResult r = m.run(setup::demoinstall_main, {});
  ASSERT_EQ(r.exit_code, 0) << r.console;
  EXPECT_NE(r.console.find("Files have now been copied into C:\\DEMO."), std::string::npos) << r.console;
  for (const char* f : {"rire.exe", "readme.txt", "dos4gw.exe", "kvx.inf"})
    EXPECT_EQ(tree(c.path() / "DEMO")[f], read_file(data_dir() / "mordane-disk" / f)) << f;
  // This count makes the install fail on any file it leaves beyond the four checked above.
  EXPECT_EQ(tree(c.path() / "DEMO").size(), 4u);
}

TEST(DataContent, SharedFilesAreTheSuitesOwnAndBothDriverImagesInstall) {
  const auto inf = vrek::setup::builtin_image();
  const std::string builtin(inf.begin(), inf.end());
  // kvx.inf in every folder must be byte-identical to the suite's built-in image.
  for (const char* p : {"dravik-cd/kvx.inf", "dravik-hd/draviko/kvx.inf", "dravik2/kvx.inf", "mordane-disk/kvx.inf"})
    EXPECT_EQ(read_file(data_dir() / p), builtin) << p;
  const auto dig = pc::drivers::write_driver_image(pc::drivers::digital_image());
  const auto mdi = pc::drivers::write_driver_image(pc::drivers::midi_image());
  for (const char* dir : {"dravik-cd", "dravik-hd/draviko", "dravik2"}) {
    // Each folder's driver images must equal the writer's output for the same images.
    EXPECT_EQ(read_bytes(data_dir() / dir / "sblaster.dig"), dig) << dir;
    EXPECT_EQ(read_bytes(data_dir() / dir / "sblaster.mdi"), mdi) << dir;
  }
  const struct {
    const char* file;
    const char* kind;
  } markers[] = {{"dravik-cd/dravikr.exe", "dravik"},   {"dravik-cd/dravikpg.exe", "dravik"},
                 {"dravik-cd/install.exe", "install"},  {"dravik2/dravik2.exe", "dravik2"},
                 {"mordane-disk/demoinst.exe", "demoinstall"}, {"mordane-disk/rire.exe", "none"},
                 {"mordane-disk/dos4gw.exe", "none"}};
  // Each program file is only a one-line marker naming which program it stands for.
  for (const auto& k : markers) EXPECT_EQ(read_file(data_dir() / k.file), std::string("KVXPROG ") + k.kind + "\r\n");
  EXPECT_TRUE(fs::exists(data_dir() / "mordane-disk/readme.txt"));

  // The images from the disk install through the sound library on the virtual PC.
  pc::Machine m(pc::Config::headless());
  // The scope makes m the machine that the sound library calls below run on. SndStartup must come
  // before the installs, and SndShutdown ends them.
  pc::Machine::Scope scope(m);
  SndStartup();
  const std::vector<uint8_t> d = read_bytes(data_dir() / "dravik-cd/sblaster.dig");
  const std::vector<uint8_t> x = read_bytes(data_dir() / "dravik-cd/sblaster.mdi");
  SndDigitalDriver* digital = SndInstallDigitalDriverImage(d.data(), uint32_t(d.size()), nullptr);
  // On failure, the library's error text is printed with the result.
  EXPECT_NE(digital, nullptr) << SndErrorText;
  SndXmidiDriver* midi = SndInstallXmidiDriverImage(x.data(), uint32_t(x.size()), nullptr);
  EXPECT_NE(midi, nullptr) << SndErrorText;
  SndShutdown();
}

TEST(DataContent, EveryPictureSoundAndSongTheFightingGamesOpenIsFoundThroughTheirDataPathFiles) {
  namespace fs8 = datagen::fighter_sounds;
  // Every name the fighting games open is looked up through the folders their data-path file
  // gives, not at a fixed place.
  with_game_dirs([](const common::DataPathIni& dirs) {
    for (const char* p : datagen::fighter_pictures::kPictures)
      EXPECT_TRUE(found(dirs.dir(common::kBmpsLine), std::string(p) + ".bmp")) << p;
    for (char l : fs8::kLetters) {
      EXPECT_TRUE(found(dirs.dir(common::kBmpsLine), std::string(1, l) + "back.bmp")) << l;
      for (const char* e : fs8::kEffects) EXPECT_TRUE(found(dirs.dir(common::kSoundsLine), l + std::string(e) + ".8"));
    }
    for (const char* v : fs8::kVoices) EXPECT_TRUE(found(dirs.dir(common::kSoundsLine), std::string(v) + ".8")) << v;
    for (const char* s : datagen::fighter_songs::kSongs)
      EXPECT_TRUE(found(dirs.dir(common::kMidisLine), std::string(s) + ".xmi")) << s;
    EXPECT_TRUE(found(dirs.dir(common::kMoviesLine), "kvx.inf"));
  });
  // The self-running folders also provide their home, so that the copies can be compared with the
  // fighting game's own files.
  with_self_running_dirs([](const common::DataPathIni& dirs, const fs::path& home) {
    for (const char* p : datagen::fighter_pictures::kSlides)
      EXPECT_TRUE(found(dirs.dir(common::kBmpsLine), std::string(p) + ".bmp")) << p;
    EXPECT_TRUE(found(dirs.dir(common::kBmpsLine), "bback.bmp"));
    for (const char* v : {"vo1", "vo2", "vo3", "vo4", "vo5", "qel2", "qel3", "hajime"})
      EXPECT_TRUE(found(dirs.dir(common::kSoundsLine), std::string(v) + ".8")) << v;
    for (char l : {'b', 'h'})
      for (const char* e : fs8::kEffects) {
        const std::string name = l + std::string(e) + ".8";
        EXPECT_TRUE(found(dirs.dir(common::kSoundsLine), name)) << name;
        // The effects are the fighting game's own.
        EXPECT_EQ(read_file(home / "sound" / name), read_file(data_dir() / "dravik-cd/sound/blood" / name));
      }
    EXPECT_TRUE(found(dirs.dir(common::kMidisLine), "btheme.xmi"));
    // The theme song must also be the CD's own file.
    EXPECT_EQ(read_file(home / "midi/btheme.xmi"), read_file(data_dir() / "dravik-cd/midi/btheme.xmi"));
  });
}

}  // namespace content_test
