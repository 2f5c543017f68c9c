// Seeded drives: the flag's form, the runs that copy, refresh and keep, and `$SUITE_DATA` in a drive value.
#include "platform/dos/drive_seed.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/machine.h"
#include "platform/dos/dos.h"
#include "platform/dos/test_folder.h"
#include "testing/host_file.h"

namespace drive_seed_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

TEST(DriveSeedParse, FolderAndDirectoryOrAMessageNamingWhatIsWrong) {
  struct Case {
    const char* value;
    const char* folder;  // nullptr: refused
    std::vector<std::string> dir;
    const char* message = "";
  } cases[] = {
      {"/c,seed=/data/dravik-hd", "/data/dravik-hd", {}},
      {"/c,free=64M,seed=/data/dravik2@DRAVIK2", "/data/dravik2", {"DRAVIK2"}},
      {"/c,seed=/data/demos@kvxdemo,ro", "/data/demos", {"KVXDEMO"}},
      {"/c,seed=/data/x@\\GAMES\\\\ZEPH.1\\", "/data/x", {"GAMES", "ZEPH.1"}},
      {"/c,seed=/home/a@b/data", "/home/a@b/data", {}},  // '@' inside the host path
      {"/c,seed=/data/x@LONGERNAME", nullptr, {}, "'LONGERNAME' is not an 8.3 DOS name"},
      {"/c,seed=/data/x@..", nullptr, {}, "'..' is not an 8.3"},
      {"/c,seed=/data/x@A*B", nullptr, {}, "not an 8.3"},
      {"/c,seed=/data/x@", nullptr, {}, "needs a directory"},
      {"/c,seed=@GAME", nullptr, {}, "needs a host folder"},
      {"/c,seed=", nullptr, {}, "needs a host folder"},
      {"/c,seed=/a,seed=/b", nullptr, {}, "twice"},
      {"/c,seed=/x@D1\\D2\\D3\\D4\\D5\\D6\\D7\\D8\\D9\\D10\\D11\\D12\\D13\\D14\\D15\\D16\\D17\\D18\\D19\\D20\\D21\\"
       "D22\\D23\\D24\\D25\\D26",
       nullptr, {}, "longer than a DOS path"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto spec = pc::parse_drive_spec(c.value, &error);
    if (!c.folder) {
      EXPECT_FALSE(spec) << c.value;
      EXPECT_THAT(error, HasSubstr(c.message)) << c.value;
      // Through the options the message names the option and the value.
      pc::Config cfg;
      try {
        cfg.set("drive.C", c.value);
        ADD_FAILURE() << c.value << " accepted";
      } catch (const pc::ConfigError& e) {
        EXPECT_THAT(e.what(), HasSubstr("'drive.C'"));
        EXPECT_THAT(e.what(), HasSubstr(c.value));
      }
      continue;
    }
    ASSERT_TRUE(spec && spec->seed) << c.value << ": " << error;
    EXPECT_EQ(spec->host_folder, "/c") << c.value;
    EXPECT_EQ(spec->seed->folder, c.folder) << c.value;
    EXPECT_EQ(spec->seed->dir, c.dir) << c.value;
  }
  EXPECT_FALSE(pc::parse_drive_spec("/c,free=1099511627776G")) << "wrapped to 0 bytes free before";
  EXPECT_EQ(pc::parse_drive_spec("/c,free=1024G")->free_bytes, std::uint64_t{1} << 40);
}

// Every file below `root` as "path (lower case) -> bytes"; a name that appears twice without case fails.
std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    std::string rel = fs::relative(e.path(), root).string();
    for (char& ch : rel) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    const bool fresh = out.emplace(rel, suite_testing::read_file(e.path())).second;
    EXPECT_TRUE(fresh) << rel << " twice, names differing only in case";
  }
  return out;
}

struct SeededDrive : ::testing::Test {
  pc::testing::TestFolder top;  // seed/ and c/ side by side, c.seed beside c
  std::string seed() const { return top.str() + "/seed"; }
  std::string drive() const { return top.str() + "/c"; }
  void SetUp() override {
    top.mkdir("c");
    top.write("seed/prog.exe", "KVXPROG x\r\n");
    top.write("seed/game.ini", "LEVEL=1\r\n");
    top.write("seed/data/level.dat", "map one");
    top.write("seed/data/notes.txt", "note");
  }
  // One run: the machine seeds the drive as it starts, then `program` runs in C:\GAME.
  void run(const std::function<void()>& program) {
    pc::Machine m(pc::Config::headless().drive('C', drive(), "free=8M,seed=" + seed() + "@GAME").cwd("C:\\GAME"));
    current = &program;  // a program's main is a plain function
    const pc::RunResult r = m.run(
        [](int, char**) -> int {
          (*current)();
          return 0;
        },
        {});
    ASSERT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
  }
  static inline const std::function<void()>* current = nullptr;
};

void write_dos(const char* path, const char* text) {
  dos::FILE* f = dos::fopen(path, "wb");
  ASSERT_NE(f, nullptr) << path;
  dos::fputs(text, f);
  dos::fclose(f);
}

TEST_F(SeededDrive, CopiesWhatIsMissingRefreshesUntouchedCopiesAndKeepsTheProgramsFiles) {
  using Files = std::map<std::string, std::string>;
  struct Step {
    const char* what;
    std::function<void()> host;     // changes to the seed or the drive between runs
    std::function<void()> program;  // what the program does in its run
    Files drive;                    // C: after the run
  } steps[] = {
      {"first run: the seed lands under @GAME; the program reads it through DOS",
       [] {},
       [] {
         dos::FILE* f = dos::fopen("DATA\\LEVEL.DAT", "rb");
         ASSERT_NE(f, nullptr);
         char buf[16] = {};
         dos::fread(buf, 1, sizeof buf - 1, f);
         dos::fclose(f);
         EXPECT_STREQ(buf, "map one");
       },
       {{"game/prog.exe", "KVXPROG x\r\n"}, {"game/game.ini", "LEVEL=1\r\n"}, {"game/data/level.dat", "map one"},
        {"game/data/notes.txt", "note"}}},
      {"the program changes a copy (re-created in upper case), deletes one and writes its own file",
       [] {},
       [] {
         ASSERT_EQ(dos::remove("GAME.INI"), 0);
         write_dos("GAME.INI", "LEVEL=7\r\n");
         ASSERT_EQ(dos::remove("DATA\\NOTES.TXT"), 0);
         write_dos("SAVE.DAT", "saved");
       },
       {{"game/prog.exe", "KVXPROG x\r\n"}, {"game/game.ini", "LEVEL=7\r\n"}, {"game/data/level.dat", "map one"},
        {"game/save.dat", "saved"}}},
      {"a later run copies the deleted file again and keeps the rest",
       [] {},
       [] {},
       {{"game/prog.exe", "KVXPROG x\r\n"}, {"game/game.ini", "LEVEL=7\r\n"}, {"game/data/level.dat", "map one"},
        {"game/data/notes.txt", "note"}, {"game/save.dat", "saved"}}},
      {"the seed changes: untouched copies follow it, the changed one stays, a new seed file arrives",
       [this] {
         top.write("seed/game.ini", "LEVEL=2\r\n");
         top.write("seed/data/level.dat", "map two");
         top.write("seed/data/extra.dat", "extra");
         top.write("seed/save.dat", "the seed's save");  // the program's file of that name wins
       },
       [] {},
       {{"game/prog.exe", "KVXPROG x\r\n"}, {"game/game.ini", "LEVEL=7\r\n"}, {"game/data/level.dat", "map two"},
        {"game/data/notes.txt", "note"}, {"game/data/extra.dat", "extra"}, {"game/save.dat", "saved"}}},
      {"the seed changes again: the program's version is still kept",
       [this] { top.write("seed/game.ini", "LEVEL=3\r\n"); },
       [] {},
       {{"game/prog.exe", "KVXPROG x\r\n"}, {"game/game.ini", "LEVEL=7\r\n"}, {"game/data/level.dat", "map two"},
        {"game/data/notes.txt", "note"}, {"game/data/extra.dat", "extra"}, {"game/save.dat", "saved"}}},
      {"a copy deleted on the host comes back as the seed has it now",
       [this] { ASSERT_TRUE(fs::remove(drive() + "/GAME/GAME.INI")); },  // the name the program gave it
       [] {},
       {{"game/prog.exe", "KVXPROG x\r\n"}, {"game/game.ini", "LEVEL=3\r\n"}, {"game/data/level.dat", "map two"},
        {"game/data/notes.txt", "note"}, {"game/data/extra.dat", "extra"}, {"game/save.dat", "saved"}}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.host();
    run(s.program);
    EXPECT_EQ(files_below(drive()), s.drive);
  }
  // The records lie beside the drive, never in it, and the seed is never written.
  EXPECT_TRUE(fs::is_regular_file(drive() + ".seed"));
  EXPECT_EQ(files_below(seed()).size(), 6u);
}

TEST_F(SeededDrive, SeedsNothingWhenTheDriveHoldsAFileWhereTheDirectoryGoesAndFailsOnAMissingSeed) {
  top.write("c/GAME", "a file, not a folder");
  try {
    run([] {});
    FAIL() << "started";
  } catch (const pc::ConfigError& e) {
    EXPECT_THAT(e.what(), HasSubstr("'drive.C'"));
    EXPECT_THAT(e.what(), HasSubstr("/GAME' is not a folder"));
  }
  EXPECT_EQ(top.read("c/GAME"), "a file, not a folder");

  fs::remove_all(seed());
  try {
    run([] {});
    FAIL() << "started";
  } catch (const pc::ConfigError& e) {
    EXPECT_THAT(e.what(), HasSubstr("'drive.C'"));
    EXPECT_THAT(e.what(), HasSubstr(seed()));
  }
}

TEST_F(SeededDrive, RecordsThatDoNotParseLeaveDifferingCopiesToTheProgram) {
  run([] { write_dos("GAME.INI", "LEVEL=9\r\n"); });
  top.write("c.seed", "garbage\n");
  top.write("seed/game.ini", "LEVEL=2\r\n");
  top.write("seed/data/level.dat", "map two");
  fs::remove(drive() + "/GAME/DATA/notes.txt");
  run([] {});
  const auto files = files_below(drive());
  EXPECT_EQ(files.at("game/game.ini"), "LEVEL=9\r\n");
  EXPECT_EQ(files.at("game/data/level.dat"), "map one");  // no record: it might be the program's
  EXPECT_EQ(files.at("game/data/notes.txt"), "note");      // missing files are copied all the same
  // The records are rewritten: copies equal to their seed file count as copies again.
  EXPECT_EQ(pc::parse_seed_records(top.read("c.seed")).count("prog.exe"), 1u);
}

// A process id no process has now: a child's, once it has ended and been reaped.
pid_t ended_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// Temporary files of seedings that were killed before their rename: those of processes that are gone, or
// older than a seeding lasts, go at the next seeding; a live seeding's and the program's own files stay.
TEST_F(SeededDrive, StaleTemporaryFilesOfKilledSeedingsAreRemovedAtTheNextSeeding) {
  run([] {});
  const std::string dead = std::to_string(ended_process()), live = std::to_string(::getppid());
  const std::string self = std::to_string(::getpid());
  struct Row {
    std::string file;  // below top
    bool old;          // modified two hours ago
    bool stays;
  } rows[] = {
      {"c/GAME/.seed-" + dead + "-00112233aabbccdd-0.tmp", false, false},       // its process is gone
      {"c/GAME/data/.seed-" + dead + "-00112233aabbccdd-7.tmp", false, false},  // in a folder below
      {"c/GAME/.seed-" + self + "-00112233aabbccdd-0.tmp", false, false},  // this id, an earlier process's
      {"c/GAME/.seed-" + live + "-00112233aabbccdd-3.tmp", false, true},   // a live seeding's
      {"c/GAME/.seed-" + live + "-00112233aabbccdd-4.tmp", true, false},   // too old to be one
      {"c/GAME/.seed-notes.tmp", true, true},                              // not a seeding's name
      {"c/GAME/save.tmp", true, true},                                     // the program's
      {"c.seed-" + dead + "-00112233aabbccdd-0.tmp", false, false},        // the records' beside the drive
      {"c.seed-" + live + "-00112233aabbccdd-0.tmp", false, true},
      {"c.seed.tmp", true, false},  // the fixed name earlier versions used
      {"c.seed.tmp.keep", true, true},
  };
  for (const Row& r : rows) {
    top.write(r.file, "partial");
    if (r.old)
      fs::last_write_time(top.path() / r.file, fs::file_time_type::clock::now() - std::chrono::hours(2));
  }
  top.write("seed/game.ini", "LEVEL=2\r\n");  // a refresh: copies and records are written again
  run([] {});
  for (const Row& r : rows) EXPECT_EQ(fs::exists(top.path() / r.file), r.stays) << r.file;
  EXPECT_EQ(top.read("c/GAME/game.ini"), "LEVEL=2\r\n");
  // Nothing of this seeding's own is left behind.
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(top.path()))
    if (e.is_regular_file() && e.path().filename().string().ends_with(".tmp")) ++files;
  EXPECT_EQ(files, 4u);
}

// Seedings of one drive at the same time, in threads of one process: every temporary name is unique, so all
// of them finish with whole copies and records.
TEST_F(SeededDrive, SeedingsAtTheSameTimeAllFinish) {
  pc::DriveSpec spec;
  spec.host_folder = drive();
  spec.seed = pc::DriveSeed{seed(), {"GAME"}};
  for (int round = 0; round < 10; ++round) {
    fs::remove_all(drive());
    fs::remove(drive() + ".seed");
    fs::create_directories(drive());
    std::vector<std::string> errors(4);
    std::vector<std::thread> threads;
    for (std::string& error : errors)
      threads.emplace_back([&spec, &error] {
        try {
          pc::seed_drive(spec, "drive.C");
        } catch (const pc::ConfigError& e) {
          error = e.what();
        }
      });
    for (std::thread& t : threads) t.join();
    for (const std::string& e : errors) EXPECT_EQ(e, "");
    EXPECT_EQ(files_below(drive()).size(), 4u);
    EXPECT_EQ(pc::parse_seed_records(top.read("c.seed")).size(), 4u);
    for (const auto& e : fs::directory_iterator(top.path()))
      EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
  }
}

TEST(SeedRecords, ReadBackWhatWasWrittenAndSkipMalformedLines) {
  pc::SeedRecords r;
  r["draviko/dravikr.ini"] = pc::seed_record_of("MODELS=D:\\OVX\\BLOOD\r\n");
  r["name with blanks"] = pc::seed_record_of("");
  EXPECT_EQ(pc::parse_seed_records(pc::format_seed_records(r)), r);
  EXPECT_NE(pc::seed_record_of("a"), pc::seed_record_of("b"));
  const auto read = pc::parse_seed_records(
      "0123456789abcdef 3 good\nnot a record\n0123456789abcdeg 1 bad-hex\n0123456789abcdef x bad-size\n"
      "0123456789abcdef 1 \n123 4 short-hash\n0123456789abcdef 99999999999999999999 too-big\n");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read.at("good"), (pc::SeedRecord{3, 0x0123456789abcdefull}));
}

// Sets XDG_DATA_HOME for one test and puts it back.
class DataHome {
 public:
  explicit DataHome(const std::string& dir) {
    if (const char* v = std::getenv("XDG_DATA_HOME")) old_ = v;
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
  }
  ~DataHome() {
    if (old_)
      ::setenv("XDG_DATA_HOME", old_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }

 private:
  std::optional<std::string> old_;
};

TEST(DriveFolders, SuiteDataExpandsToTheUsersDataFolderWhichIsMadeWhenMissing) {
  pc::testing::TestFolder home, seed;
  seed.write("draviko/dravikr.exe", "KVXPROG dravik\r\n");
  DataHome data(home.str());
  const std::string cwd_before = fs::current_path().string();
  pc::Machine m(pc::Config::headless()
                    .drive('C', "$SUITE_DATA/run/dravik/C", "free=64M,seed=" + seed.str())
                    .drive('D', "$SUITE_DATA", "ro")
                    .cwd("C:\\DRAVIKO"));
  const pc::RunResult r = m.run(
      [](int, char**) -> int {
        dos::FILE* f = dos::fopen("DRAVIKR.EXE", "rb");
        const bool found = f != nullptr;
        if (f) dos::fclose(f);
        return found ? 0 : 1;
      },
      {});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(files_below(home.path()),
              ElementsAre(std::pair<const std::string, std::string>("kvx-suite/run/dravik/c.seed",
                                                                    pc::format_seed_records({{"draviko/dravikr.exe",
                                                                        pc::seed_record_of("KVXPROG dravik\r\n")}})),
                          std::pair<const std::string, std::string>("kvx-suite/run/dravik/c/draviko/dravikr.exe",
                                                                    "KVXPROG dravik\r\n")));
  EXPECT_EQ(fs::current_path().string(), cwd_before);
  // Only a leading $SUITE_DATA names the folder; elsewhere it is plain text.
  EXPECT_EQ(pc::expand_drive_spec(*pc::parse_drive_spec("$SUITE_DATAX/c"), "drive.C").host_folder, "$SUITE_DATAX/c");
  EXPECT_EQ(pc::expand_drive_spec(*pc::parse_drive_spec("/x/$SUITE_DATA"), "drive.C").host_folder, "/x/$SUITE_DATA");
}

}  // namespace drive_seed_test
