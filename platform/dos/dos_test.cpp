// The DOS run-time library on a machine: streams, handles, search, environment, interpreter, time.
#include "platform/dos/dos.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/dos/console.h"
#include "platform/dos/test_folder.h"

namespace dos_test {

using ::testing::HasSubstr;

// Shared setup for the machine tests: drive C is a fresh host folder, and each test changes `cfg`
// before calling `boot()`, which builds the machine from it.
struct DosFixture : ::testing::Test {
  pc::testing::TestFolder c;
  // Drive C is the host folder `c`, so the tests can read and write its files directly to check
  // what the DOS calls did.
  pc::Config cfg = pc::Config::headless().drive('C', c.str());
  std::unique_ptr<pc::Machine> m;
  std::unique_ptr<pc::Machine::Scope> scope;

  void boot() {
    m = std::make_unique<pc::Machine>(cfg);
    scope = std::make_unique<pc::Machine::Scope>(*m);
  }
  // Runs before each test body, so the GAME folder exists before `boot()` and before any host file
  // is written into it.
  void SetUp() override { c.mkdir("GAME"); }
};

TEST_F(DosFixture, TextStream_WritesCrLfAndReadsBackLinesUpToCtrlZ) {
  boot();
  dos::FILE* f = dos::fopen("C:\\GAME\\SETUP.INI", "w");
  ASSERT_NE(f, nullptr);
  dos::fprintf(f, "[Path]\nDir=%s\n", "C:\\GAME");
  dos::fputs("last\n", f);
  EXPECT_EQ(dos::fclose(f), 0);
  // Each `\n` written through a text stream lands on disk as CR LF.
  EXPECT_EQ(c.read("GAME/SETUP.INI"), "[Path]\r\nDir=C:\\GAME\r\nlast\r\n");

  // A lone CR is kept, and nothing after 1Ah is text.
  c.write("GAME/SETUP.INI", "one\r\ntwo\rx\r\n\x1Ahidden\r\n");
  // The lower-case name still opens the upper-case host file, because names match without regard
  // to case.
  f = dos::fopen("C:\\GAME\\setup.ini", "r");
  ASSERT_NE(f, nullptr);
  char line[64];
  std::vector<std::string> lines;
  while (dos::fgets(line, sizeof line, f)) lines.push_back(line);
  // Each CR LF comes back as `\n`. The third `fgets` stops at 1Ah and returns null, which is also
  // what sets end-of-file on the next line.
  EXPECT_THAT(lines, ::testing::ElementsAre("one\n", "two\rx\n"));
  EXPECT_TRUE(dos::feof(f));
  dos::fclose(f);

  // Binary mode passes every byte.
  f = dos::fopen("C:\\GAME\\SETUP.INI", "rb");
  char raw[64] = {};
  size_t n = dos::fread(raw, 1, sizeof raw, f);
  EXPECT_EQ(std::string(raw, n), "one\r\ntwo\rx\r\n\x1Ahidden\r\n");
  dos::fclose(f);
}

TEST_F(DosFixture, TextStream_FtellValuesAreFilePositionsThatFseekReturnsTo) {
  c.write("GAME/A.TXT", "ab\r\ncd\r\nef\r\n");
  boot();
  dos::FILE* f = dos::fopen("C:\\GAME\\A.TXT", "r");
  char line[16];
  dos::fgets(line, sizeof line, f);
  long after_first = dos::ftell(f);
  EXPECT_EQ(after_first, 4);  // the CR LF counts two bytes on disk
  dos::fgets(line, sizeof line, f);
  EXPECT_STREQ(line, "cd\n");
  // Seeking to a value `ftell` gave lands on the same line again, even though text mode changes
  // how many bytes a read returns.
  EXPECT_EQ(dos::fseek(f, after_first, dos::kSeekSet), 0);
  dos::fgets(line, sizeof line, f);
  EXPECT_STREQ(line, "cd\n");
  dos::fseek(f, 0, dos::kSeekEnd);
  // The end is the 12 bytes on disk: three lines of two letters plus CR LF each.
  EXPECT_EQ(dos::ftell(f), 12);
  dos::fclose(f);

  // Append mode adds at the end, in text form.
  f = dos::fopen("C:\\GAME\\A.TXT", "a");
  dos::fputs("gh\n", f);
  dos::fclose(f);
  // Mode "a" writes after the existing 12 bytes and still turns `\n` into CR LF.
  EXPECT_EQ(c.read("GAME/A.TXT"), "ab\r\ncd\r\nef\r\ngh\r\n");
}

TEST_F(DosFixture, Handles_TextModeTranslatesAndBinaryDoesNot) {
  boot();
  int h = dos::open("C:\\GAME\\H.TXT", dos::kOWrOnly | dos::kOCreat | dos::kOTrunc);
  // The log test below shows 5 going to the first open, so lower handle numbers are not handed out
  // here.
  ASSERT_GE(h, 5);
  EXPECT_EQ(dos::write(h, "a\nb\n", 4), 4);
  dos::close(h);
  EXPECT_EQ(c.read("GAME/H.TXT"), "a\r\nb\r\n");

  h = dos::open("C:\\GAME\\H.TXT", dos::kORdOnly);
  char buf[16] = {};
  // A text-mode read returns 4 bytes from the 6 on disk, since each CR LF becomes `\n`.
  EXPECT_EQ(dos::read(h, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "a\nb\n");
  dos::close(h);

  h = dos::open("C:\\GAME\\H.TXT", dos::kORdOnly | dos::kOBinary);
  // `filelength` counts bytes on disk: "a\r\nb\r\n" is 6.
  EXPECT_EQ(dos::filelength(h), 6);
  EXPECT_EQ(dos::read(h, buf, sizeof buf), 6);
  dos::close(h);

  EXPECT_EQ(dos::open("C:\\GAME\\NONE.TXT", dos::kORdOnly), -1);
  // A missing file in an existing folder gives 2.
  EXPECT_EQ(dos::doserrno(), 2);
  EXPECT_EQ(dos::open("C:\\NOWHERE\\X.TXT", dos::kORdOnly), -1);
  // A missing folder gives 3 instead.
  EXPECT_EQ(dos::doserrno(), 3);
}

TEST_F(DosFixture, FindFirst_ListsUpperCaseNamesInOrderWithDotsInSubdirectories) {
  c.write("GAME/zeta.dat", "1");
  c.write("GAME/ALPHA.DAT", "22");
  c.write("GAME/beta.txt", "333");
  c.mkdir("GAME/SAVES");
  boot();
  std::vector<std::string> names;
  dos::find_t f{};
  // With `kAttrSubdir` the listing includes the SAVES folder and the "." and ".." entries. Names
  // are upper-cased and come back sorted, whatever case they have on the host.
  for (unsigned r = dos::findfirst("C:\\GAME\\*.*", dos::kAttrSubdir, &f); r == 0; r = dos::findnext(&f))
    names.push_back(f.name);
  EXPECT_THAT(names, ::testing::ElementsAre(".", "..", "ALPHA.DAT", "BETA.TXT", "SAVES", "ZETA.DAT"));
  // Once the list is exhausted, `findnext` keeps returning 18.
  EXPECT_EQ(dos::findnext(&f), 18u);

  names.clear();
  for (unsigned r = dos::findfirst("C:\\GAME\\*.DAT", 0, &f); r == 0; r = dos::findnext(&f))
    names.push_back(std::string(f.name) + ":" + std::to_string(f.size));
  EXPECT_THAT(names, ::testing::ElementsAre("ALPHA.DAT:2", "ZETA.DAT:1"));

  // A pattern that matches nothing fails at `findfirst` with the same 18 as the end of a list.
  EXPECT_EQ(dos::findfirst("C:\\GAME\\*.XYZ", 0, &f), 18u);

  // opendir works on an empty root as well.
  pc::testing::TestFolder empty;
  dos::DIR* d = dos::opendir("C:\\GAME");
  ASSERT_NE(d, nullptr);
  int count = 0;
  while (dos::readdir(d)) ++count;
  // `readdir` sees the same six entries as the `findfirst` listing, dot entries and folder
  // included.
  EXPECT_EQ(count, 6);
  EXPECT_EQ(dos::closedir(d), 0);
}

// An installer's copy as the file log shows it: the search, each source opened, the target looked for and
// created, the data in 32 KB reads and the writes that follow them, and the totals at each close.
TEST_F(DosFixture, FilesLog_InstallerCopyShowsOpensReadsWritesClosesAndCounts) {
  c.write("SRC/A.DAT", std::string(100, 'a'));
  c.write("SRC/b.dat", std::string(40000, 'b'));  // a host name in lower case
  c.mkdir("DST");
  boot();
  m->log().enable(pc::Log::Kind::Files);
  ASSERT_EQ(dos::system("COPY C:\\SRC\\*.DAT C:\\DST"), 0);  // at 4: the call's cost comes first
  std::string got;
  for (const auto& e : m->log().entries())
    if (e.kind == pc::Log::Kind::Files) got += pc::Log::format(e) + "\n";
  // The first source opened gets handle 5 and its target 6, and the same numbers are reused once
  // both are closed. Each target is first opened and fails with 2, then created. The 40000 bytes
  // arrive as 32768 + 7232, and a read returning 0 ends each copy. The host name `SRC/b.dat`
  // appears beside the upper-case DOS name.
  EXPECT_EQ(got,
            "4 d0 file find C:\\SRC\\*.DAT -> A.DAT\n"
            "4 d0 file next -> B.DAT\n"
            "4 d0 file next -> error 18\n"
            "4 d0 file open C:\\SRC\\A.DAT SRC/A.DAT r -> 5\n"
            "4 d0 file open C:\\DST\\A.DAT - r -> error 2\n"
            "4 d0 file create C:\\DST\\A.DAT DST/A.DAT rw -> 6\n"
            "4 d0 file read 5 C:\\SRC\\A.DAT 32768 -> 100\n"
            "4 d0 file write 6 C:\\DST\\A.DAT 100 -> 100\n"
            "4 d0 file read 5 C:\\SRC\\A.DAT 32768 -> 0\n"
            "4 d0 file close 6 C:\\DST\\A.DAT read 0 written 100\n"
            "4 d0 file close 5 C:\\SRC\\A.DAT read 100 written 0\n"
            "4 d0 file open C:\\SRC\\B.DAT SRC/b.dat r -> 5\n"
            "4 d0 file open C:\\DST\\B.DAT - r -> error 2\n"
            "4 d0 file create C:\\DST\\B.DAT DST/B.DAT rw -> 6\n"
            "4 d0 file read 5 C:\\SRC\\B.DAT 32768 -> 32768\n"
            "4 d0 file write 6 C:\\DST\\B.DAT 32768 -> 32768\n"
            "4 d0 file read 5 C:\\SRC\\B.DAT 32768 -> 7232\n"
            "4 d0 file write 6 C:\\DST\\B.DAT 7232 -> 7232\n"
            "4 d0 file read 5 C:\\SRC\\B.DAT 32768 -> 0\n"
            "4 d0 file close 6 C:\\DST\\B.DAT read 0 written 40000\n"
            "4 d0 file close 5 C:\\SRC\\B.DAT read 40000 written 0\n");
  EXPECT_EQ(c.read("DST/B.DAT"), std::string(40000, 'b'));
}

TEST_F(DosFixture, System_KeepsDriveAndDirectoryAcrossCommands) {
  pc::testing::TestFolder d;
  d.mkdir("DRAVIKO");
  // A second host folder becomes drive D. This happens before `boot()` so the machine sees it.
  cfg.drive('D', d.str());
  c.write("GAME/INSTALL.EXE", "MZ");
  boot();
  ASSERT_EQ(dos::chdir("C:\\GAME"), 0);
  EXPECT_EQ(dos::system("D:\\"), 0);
  // A command that is just a drive letter switches drives, and `getdrive` counts from A = 1, so D
  // gives 4.
  EXPECT_EQ(dos::getdrive(), 4);
  EXPECT_EQ(dos::system("cd \\DRAVIKO"), 0);
  EXPECT_EQ(dos::system("copy  C:install.exe"), 0);  // two blanks, the C: drive's directory
  EXPECT_TRUE(d.exists("DRAVIKO/INSTALL.EXE"));
  char cwd[80];
  // Each drive keeps its own directory: C stays at GAME, which is where "C:install.exe" was read
  // from.
  EXPECT_STREQ(dos::getcwd(cwd, sizeof cwd), "D:\\DRAVIKO");
  EXPECT_EQ(dos::system("del install.exe"), 0);
  EXPECT_FALSE(d.exists("DRAVIKO/INSTALL.EXE"));
  EXPECT_TRUE(c.exists("GAME/INSTALL.EXE"));
  // A command line with a pipe returns 1.
  EXPECT_EQ(dos::system("dir | more"), 1);
  EXPECT_EQ(dos::system("Q:"), 1);
  // An unknown drive leaves the current drive unchanged and prints its message to the console.
  EXPECT_EQ(dos::getdrive(), 4);
  EXPECT_THAT(m->con().transcript(), HasSubstr("Invalid drive specification"));
}

TEST_F(DosFixture, Environment_HasComspecPathBlasterAndConfiguredNames) {
  // A config key "env.NAME" adds NAME to the environment.
  cfg.set("env.OVSHAPEPATH", "C:\\SHAPES");
  boot();
  EXPECT_STREQ(dos::getenv("COMSPEC"), "C:\\COMMAND.COM");
  // Lookups ignore the case of the variable name.
  EXPECT_STREQ(dos::getenv("path"), "C:\\");
  EXPECT_STREQ(dos::getenv("BLASTER"), "A220 I5 D1 H5 P330 T6");
  EXPECT_STREQ(dos::getenv("ovshapepath"), "C:\\SHAPES");
  EXPECT_EQ(dos::putenv("GAME=1"), 0);
  EXPECT_STREQ(dos::getenv("Game"), "1");
  EXPECT_EQ(dos::putenv("GAME="), 0);
  // `putenv` with an empty value removes the variable entirely instead of leaving it empty.
  EXPECT_EQ(dos::getenv("GAME"), nullptr);
}

TEST_F(DosFixture, Environment_NoBlasterWithoutSoundCard) {
  // With no sound card configured, BLASTER is left out of the environment.
  cfg.set("sb", "none");
  boot();
  EXPECT_EQ(dos::getenv("BLASTER"), nullptr);
}

TEST_F(DosFixture, Rand_FollowsTheLinearCongruentialSequenceFromSeedOne) {
  boot();
  // next = next * 1103515245 + 12345 from 1; (next >> 16) & 0x7FFF.
  EXPECT_EQ(dos::rand(), 16838);
  EXPECT_EQ(dos::rand(), 5758);
  EXPECT_EQ(dos::rand(), 10113);
  // `srand(1)` restarts the same sequence the machine starts with.
  dos::srand(1);
  EXPECT_EQ(dos::rand(), 16838);
}

TEST_F(DosFixture, Time_FollowsTheVirtualClockFromTheConfiguredDate) {
  cfg.set("rtc", "1996-06-01 12:00:00");
  boot();
  // This is the configured date as seconds since 1970, read as UTC.
  EXPECT_EQ(dos::time(nullptr), 833630400);
  dos::delay(1500);
  // The 1500 ms delay advances the virtual clock, and `time` drops the half second.
  EXPECT_EQ(dos::time(nullptr), 833630401);
  EXPECT_GE(dos::clock(), 150);
  // 1.5 s gives 150 or 151, so `clock` counts hundredths of a second here, with one tick of slack.
  EXPECT_LE(dos::clock(), 151);
  dos::dostime_t t{};
  dos::gettime(&t);
  EXPECT_EQ(t.hour, 12);
  EXPECT_EQ(t.second, 1);
  dos::dosdate_t d{};
  dos::getdate(&d);
  EXPECT_EQ(d.year, 1996);
  EXPECT_EQ(d.month, 6);
  EXPECT_EQ(d.day, 1);
}

// Writes to one open file for a fifth of a second of virtual time, with the writer argv[1] names only.
int writes_for_a_fifth_of_a_second(int, char** argv) {
  // `argv[1]` must be present; `run` below passes the writer's name as the only argument.
  const std::string how = argv[1];
  pc::Machine& m = pc::Machine::current();
  // Only `fwrite` opens the file in binary. The byte 's' has no newline, so every writer puts the
  // same bytes on disk.
  dos::FILE* f = dos::fopen("C:\\SAVE.DAT", how == "fwrite" ? "wb" : "w");
  if (!f) return 1;
  // The clock counts PIT ticks, so `kPitHz / 5` ticks is a fifth of a second.
  const uint64_t end = m.clock().now() + pc::kPitHz / 5;
  while (m.clock().now() < end) {
    if (how == "fputc")
      dos::fputc('s', f);
    else if (how == "fputs")
      dos::fputs("s", f);
    else if (how == "fprintf")
      dos::fprintf(f, "%c", 's');
    else
      dos::fwrite("s", 1, 1, f);
  }
  dos::fclose(f);
  return 0;
}

// Every way of writing a file shows the program alive: a program that only writes, past the stall
// watchdog's time, runs to its end.
TEST_F(DosFixture, EveryFileWriterIsASignOfLifeForTheStallWatchdog) {
  // The 50 ms stall limit is a quarter of the writer's 200 ms. The run reaching Exited therefore
  // shows each kind of write counted as activity.
  cfg.set("watchdog.stall", "50ms");
  for (const char* how : {"fputc", "fputs", "fprintf", "fwrite"}) {
    SCOPED_TRACE(how);
    // Each writer gets its own machine on the same drive C, and the "w"/"wb" open truncates
    // SAVE.DAT left by the previous one.
    pc::Machine machine(cfg);
    const pc::RunResult r = machine.run(writes_for_a_fifth_of_a_second, {how});
    EXPECT_EQ(r.status, pc::RunStatus::Exited) << r.diagnostic;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_GE(c.read("SAVE.DAT").size(), 10'000u);
  }
}

TEST_F(DosFixture, Malloc_ComesFromTheGuestHeap) {
  boot();
  auto* p = static_cast<char*>(dos::calloc(100, 4));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(m->mem().contains(p));
  // `calloc(100, 4)` gives 400 bytes, and the last of them, index 399, is zeroed.
  EXPECT_EQ(p[399], 0);
  p = static_cast<char*>(dos::realloc(p, 8000));
  ASSERT_NE(p, nullptr);
  dos::free(p);
  // No blocks are left after `free`, so the `realloc` left no block behind.
  EXPECT_EQ(m->heap().live_blocks(), 0u);
}

TEST_F(DosFixture, Console_PrintfReachesTranscriptAndScreen) {
  boot();
  dos::printf("Hello %d\n", 42);
  dos::puts("second");
  dos::putchar('x');
  // `puts` adds a newline and `putchar` does not, so the transcript ends in "x".
  EXPECT_EQ(m->con().transcript(), "Hello 42\nsecond\nx");
  // The screen's first 16 characters are the two full lines.
  EXPECT_EQ(m->con().screen_text().substr(0, 16), "Hello 42\nsecond\n");
}

TEST(DosConfig, MissingDriveFolderIsAnErrorNamingTheDrive) {
  pc::Config cfg = pc::Config::headless().drive('D', "/nonexistent/folder/for/test");
  try {
    pc::Machine m(cfg);
    // Reached only if building the machine did not throw.
    FAIL() << "a machine started with a missing drive folder";
  } catch (const pc::ConfigError& e) {
    EXPECT_THAT(e.what(), HasSubstr("drive D"));
    EXPECT_THAT(e.what(), HasSubstr("/nonexistent/folder/for/test"));
  }
}

TEST(DosConfig, ProgramRunReportsFilesLeftOpenAndClosesThem) {
  pc::testing::TestFolder c;
  pc::Machine m(pc::Config::headless().drive('C', c.str()));
  pc::RunResult r = m.run(
      [](int, char**) -> int {
        dos::FILE* f = dos::fopen("LEFT.TXT", "w");
        dos::fputs("kept\n", f);
        // `exit` ends the program here without returning, and with the file still open.
        dos::exit(-1);
      },
      {});
  EXPECT_EQ(r.status, pc::RunStatus::Exited);
  // Only the low 8 bits of -1 survive as the exit code: 255.
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_THAT(r.leaks.items, ::testing::Contains(HasSubstr("left open")));
  // The open file was still flushed at the end, in text form.
  EXPECT_EQ(c.read("LEFT.TXT"), "kept\r\n");
}

TEST(DosConfig, PerrorPrintsTheCLibraryTextOfTheLastFailure) {
  pc::testing::TestFolder c;
  pc::Machine m(pc::Config::headless().drive('C', c.str()));
  pc::RunResult r = m.run(
      [](int, char**) -> int {
        // A missing folder produces the same text as a missing file.
        if (!dos::fopen("C:\\NONE\\X.3DS", "rb")) dos::perror("C:\\NONE\\X.3DS");
        if (dos::open("C:\\MISSING.DAT", dos::kORdOnly) < 0) dos::perror(nullptr);
        errno = EBADF;
        dos::perror("");
        return 0;
      },
      {});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_THAT(r.console, HasSubstr("C:\\NONE\\X.3DS: No such file or directory\n"));
  // `perror` with null or an empty string prints just the message; the leading `\n` ends the
  // earlier line.
  EXPECT_THAT(r.console, HasSubstr("\nNo such file or directory\nBad file number\n"));
  EXPECT_STREQ(dos::strerror(EACCES), "Permission denied");
  // Numbers with no known text give "Unknown error".
  EXPECT_STREQ(dos::strerror(12345), "Unknown error");
}

}  // namespace dos_test
