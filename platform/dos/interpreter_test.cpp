// Tests of the command interpreter on temporary drives: the installers' commands and DOS's messages.
#include "platform/dos/interpreter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/dos/test_folder.h"

namespace pc {
namespace interpreter_test {

using ::testing::HasSubstr;
using testing::TestFolder;

// Drive indexes start at 0 for A:.
constexpr int kC = 2, kD = 3;

// C: is the hard disk, D: the distribution medium; the console transcript collects the output.
struct Machine {
  TestFolder c, d;
  std::string transcript;
  int clears = 0;
  // Both are optional so they can be built once the folders are filled. shell holds a reference to
  // *vfs, and declaring vfs first means it is destroyed after shell.
  std::optional<Vfs> vfs;
  std::optional<Interpreter> shell;

  explicit Machine(DriveSpec c_spec = {}, bool alias_d_to_c = false) {
    d.write("GAME/INSTALL.EXE", "MZ-installer");
    d.write("GAME/DRAVIK.EXE", std::string(3000, 'g'));
    // The lower-case host name shows COPY listing and writing the upper-case DOS name.
    d.write("GAME/readme.txt", "read me\r\n");
    d.write("GAME/MIDI/SONG1.MID", "MThd1");
    d.write("GAME/MIDI/SONG2.MID", "MThd2");
    Vfs::Options o;
    c_spec.host_folder = c.str();
    o.drives[kC] = c_spec;
    // With alias_d_to_c, D: and C: share one host folder. Otherwise D: gets the distribution
    // folder, with the flag set that the DEL test shows refusing deletion.
    o.drives[kD] = DriveSpec{alias_d_to_c ? c.str() : d.str(), !alias_d_to_c};
    vfs.emplace(std::move(o));
    shell.emplace(*vfs, InterpreterOutput{[this](std::string_view s) { transcript += s; }, [this] { ++clears; }});
  }
  int run(std::string_view line) {
    // Clearing first means each check sees only the output of this one line.
    transcript.clear();
    return shell->run(line);
  }
};

TEST(Interpreter, Copy_WildcardListsEachFileAndCountsThem) {
  Machine m;
  m.c.mkdir("DRAVIKO");
  ASSERT_EQ(m.run("copy D:\\GAME\\*.*  C:\\DRAVIKO"), 0);  // two blanks between the arguments
  // The listing is in name order, and the MIDI subdirectory is neither listed nor copied.
  EXPECT_EQ(m.transcript,
            "D:\\GAME\\DRAVIK.EXE\n"
            "D:\\GAME\\INSTALL.EXE\n"
            "D:\\GAME\\README.TXT\n"
            "        3 file(s) copied\n");
  EXPECT_EQ(m.c.read("DRAVIKO/DRAVIK.EXE"), std::string(3000, 'g'));
  EXPECT_EQ(m.c.read("DRAVIKO/README.TXT"), "read me\r\n");  // binary copy
  EXPECT_FALSE(m.c.exists("DRAVIKO/MIDI"));                  // directories are not copied
  EXPECT_EQ(m.vfs->stat("C:\\DRAVIKO\\README.TXT").value.stamp, m.vfs->stat("D:\\GAME\\README.TXT").value.stamp);

  ASSERT_EQ(m.run("copy D:\\GAME\\MIDI\\*.*  C:\\DRAVIKO"), 0);
  EXPECT_THAT(m.transcript, HasSubstr("        2 file(s) copied\n"));
  EXPECT_EQ(m.c.read("DRAVIKO/SONG2.MID"), "MThd2");
  // A source built from a root directory ("D:\\" + "\\*.*") lists the names with one separator.
  m.d.write("ROOT.TXT", "r");
  // In C++ this is "D:\\*.*" with two backslashes, as typed.
  ASSERT_EQ(m.run("COPY D:\\\\*.* C:\\DRAVIKO"), 0);
  EXPECT_EQ(m.transcript, "D:\\ROOT.TXT\n        1 file(s) copied\n");
}

TEST(Interpreter, Copy_DestinationFormsAndSourceDirectory) {
  Machine m;
  m.c.mkdir("DEST");
  EXPECT_EQ(m.run("copy d:\\game\\readme.txt c:\\dest"), 0);
  EXPECT_EQ(m.transcript, "        1 file(s) copied\n");  // a single named file is not listed
  EXPECT_EQ(m.c.read("DEST/README.TXT"), "read me\r\n");
  EXPECT_EQ(m.run("copy D:\\GAME\\README.TXT C:\\DEST\\NOTES.DOC"), 0);
  EXPECT_EQ(m.c.read("DEST/NOTES.DOC"), "read me\r\n");
  EXPECT_EQ(m.run("copy D:\\GAME\\MIDI\\*.MID C:\\DEST\\*.BAK"), 0);
  EXPECT_EQ(m.c.read("DEST/SONG1.BAK"), "MThd1");
  EXPECT_EQ(m.run("COPY D:\\GAME\\MIDI C:\\"), 0);  // a directory source copies every file in it
  EXPECT_EQ(m.transcript, "D:\\GAME\\MIDI\\SONG1.MID\nD:\\GAME\\MIDI\\SONG2.MID\n        2 file(s) copied\n");
  ASSERT_EQ(m.run("cd \\DEST"), 0);
  EXPECT_EQ(m.run("copy D:\\GAME\\INSTALL.EXE"), 0);  // no destination: the current directory
  EXPECT_TRUE(m.c.exists("DEST/INSTALL.EXE"));
  // The several-to-one refusal happens before any file is created, so the count is 0.
  EXPECT_EQ(m.run("copy D:\\GAME\\*.* C:\\DEST\\ONE.TXT"), 1);  // several files onto one name: refused
  EXPECT_THAT(m.transcript, HasSubstr("        0 file(s) copied"));
  EXPECT_FALSE(m.c.exists("DEST/ONE.TXT"));
}

TEST(Interpreter, Copy_OntoItselfIsRefusedAndLeavesTheFileIntact) {
  Machine m;
  m.c.write("GAME/DATA.BIN", "precious");
  // Copying into the file's own directory gives the same path as the source.
  EXPECT_EQ(m.run("copy C:\\GAME\\DATA.BIN C:\\GAME"), 1);
  EXPECT_EQ(m.transcript, "File cannot be copied onto itself\n        0 file(s) copied\n");
  EXPECT_EQ(m.run("cd game"), 0);
  EXPECT_EQ(m.run("copy data.bin"), 1);
  // This copies from the current directory GAME back into C:\GAME\, with the same result.
  EXPECT_EQ(m.run("copy *.* C:\\GAME\\"), 1);
  EXPECT_THAT(m.transcript, HasSubstr("File cannot be copied onto itself"));
  EXPECT_EQ(m.c.read("GAME/DATA.BIN"), "precious");
}

TEST(Interpreter, Copy_OntoItselfThroughTwoDrivesOnOneFolderIsRefused) {
  Machine m({}, /*alias_d_to_c=*/true);
  m.c.write("DATA.BIN", "precious");
  // The paths differ by drive letter, so only the file-id comparison catches this.
  EXPECT_EQ(m.run("copy D:\\DATA.BIN C:\\"), 1);
  EXPECT_THAT(m.transcript, HasSubstr("File cannot be copied onto itself"));
  EXPECT_EQ(m.c.read("DATA.BIN"), "precious");
}

TEST(Interpreter, Copy_OntoAFullDiskFailsAndLeavesNoPartialFile) {
  Machine m(DriveSpec{.free_bytes = 2000});  // room for INSTALL.EXE (12 bytes) but not DRAVIK.EXE (3000)
  m.c.mkdir("DRAVIKO");
  // DRAVIK.EXE comes first in name order and fails, so INSTALL.EXE is never tried and the count
  // stays 0.
  EXPECT_EQ(m.run("copy D:\\GAME\\*.* C:\\DRAVIKO"), 1);
  EXPECT_EQ(m.transcript,
            "D:\\GAME\\DRAVIK.EXE\n"
            "Insufficient disk space\n"
            "        0 file(s) copied\n");
  EXPECT_FALSE(m.c.exists("DRAVIKO/DRAVIK.EXE"));
  EXPECT_EQ(m.vfs->disk_free(kC).value.free_bytes(), 2000u);  // the partial file's space came back
  EXPECT_EQ(m.run("copy D:\\GAME\\INSTALL.EXE C:\\DRAVIKO"), 0);
}

TEST(Interpreter, Copy_FailedWriteFromAFaultDeletesTheTarget) {
  Machine m;
  // The injected write fault on C: EXE files surfaces as "Insufficient disk space", and the partly
  // written target is removed.
  m.vfs->faults().write("C:\\*.EXE", 100);
  EXPECT_EQ(m.run("copy D:\\GAME\\DRAVIK.EXE C:\\"), 1);
  EXPECT_THAT(m.transcript, HasSubstr("Insufficient disk space"));
  EXPECT_FALSE(m.c.exists("DRAVIK.EXE"));
}

TEST(Interpreter, DriveAndDirectoryPersistBetweenRuns) {
  Machine m;
  m.c.mkdir("DRAVIKO");
  ASSERT_EQ(m.vfs->set_current_drive(kD), DosError::None);
  ASSERT_EQ(m.vfs->chdir("D:\\GAME"), DosError::None);
  ASSERT_EQ(m.run("copy D:\\GAME\\*.*  C:\\DRAVIKO"), 0);
  // The installer's closing commands, each a separate run.
  EXPECT_EQ(m.run("C:\\"), 0);
  EXPECT_EQ(m.run("cd \\DRAVIKO"), 0);
  // The relative name resolves in C:\DRAVIKO, and the copy on D: is untouched.
  EXPECT_EQ(m.run("del install.exe"), 0);
  EXPECT_FALSE(m.c.exists("DRAVIKO/INSTALL.EXE"));
  EXPECT_EQ(m.d.read("GAME/INSTALL.EXE"), "MZ-installer");
  EXPECT_EQ(m.vfs->current_drive(), kC);
  EXPECT_EQ(m.vfs->getcwd().value, "C:\\DRAVIKO");
  EXPECT_EQ(m.vfs->getcwd(kD).value, "D:\\GAME");  // D: keeps its own directory
  EXPECT_EQ(m.run("cd"), 0);
  EXPECT_EQ(m.transcript, "C:\\DRAVIKO\n");
  EXPECT_EQ(m.run("cd d:"), 0);
  EXPECT_EQ(m.transcript, "D:\\GAME\n");
  EXPECT_EQ(m.run("d:"), 0);
  EXPECT_EQ(m.vfs->getcwd().value, "D:\\GAME");
  EXPECT_EQ(m.run("C:\\"), 0);  // X:\ also goes to the root
  EXPECT_EQ(m.vfs->getcwd().value, "C:\\");
  EXPECT_EQ(m.run("cd\\draviko"), 0);
  EXPECT_EQ(m.run("cd.."), 0);
  EXPECT_EQ(m.vfs->getcwd().value, "C:\\");
}

TEST(Interpreter, PipesAndRedirectionAreRefusedBeforeAnythingRuns) {
  Machine m;
  m.c.write("KEEP.TXT", "k");
  for (const char* line : {"a|b", "del keep.txt | echo", "echo x > out.txt", "copy d:\\game\\*.* c:\\ > nul",
                           "md NEW<X", "del keep.txt>nul"}) {
    SCOPED_TRACE(line);
    EXPECT_EQ(m.run(line), 1);
    EXPECT_EQ(m.transcript, "Pipes and redirection are not available\n");
  }
  EXPECT_TRUE(m.c.exists("KEEP.TXT"));
  EXPECT_FALSE(m.c.exists("OUT.TXT"));
  EXPECT_FALSE(m.c.exists("NEW"));
  EXPECT_FALSE(m.c.exists("INSTALL.EXE"));
}

TEST(Interpreter, MessagesAndStatusesForEachCommand) {
  Machine m;
  m.c.write("FULL/F.TXT", "x");
  struct {
    const char* line;
    int status;
    const char* output;
  } cases[] = {
      {"install.exe", 1, "Bad command or file name\n"},
      {"format c:", 1, "Bad command or file name\n"},
      {"copy1 a b", 1, "Bad command or file name\n"},
      {"", 0, ""},
      {"rem nothing here", 0, ""},
      {"echo Hello  world", 0, "Hello  world\n"},
      {"echo.", 0, "\n"},
      {"echo", 0, "ECHO is on\n"},
      {"Q:", 1, "Invalid drive specification\n"},
      {"A:", 1, "Not ready reading drive A\n"},
      {"cd \\nosuch", 1, "Invalid directory\n"},
      {"cd Q:\\", 1, "Invalid drive specification\n"},
      {"md full", 1, "Unable to create directory\n"},
      {"md", 1, "Required parameter missing\n"},
      {"md NEWDIR", 0, ""},
      {"rd full", 1, "Invalid path, not directory,\nor directory not empty\n"},
      {"rd NEWDIR", 0, ""},
      {"del nothere.*", 1, "File not found\n"},
      {"del full\\f.txt", 0, ""},
      {"copy d:\\game\\a.txt+d:\\game\\b.txt c:\\", 1, "Combining files into one is not available\n"},
      {"copy d:\\game\\nothere.txt c:\\", 1, "File not found - D:\\GAME\\NOTHERE.TXT\n        0 file(s) copied\n"},
      {"copy d:\\game\\install.exe c:\\nodir\\", 1, "Invalid directory\n        0 file(s) copied\n"},
      {"copy d:\\game\\install.exe c:\\a|b", 1, "Pipes and redirection are not available\n"},
      {"copy /q x y", 1, "Invalid switch - /q\n"},
      {"copy", 1, "Required parameter missing\n"},
      {"copy c:\\x d:\\ e:\\", 1, "Too many parameters\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(m.run(c.line), c.status);
    EXPECT_EQ(m.transcript, c.output);
  }
  EXPECT_FALSE(m.c.exists("FULL/F.TXT"));
  EXPECT_FALSE(m.c.exists("NEWDIR"));
}

TEST(Interpreter, DelOnAReadOnlyDriveIsDeniedAndClsClears) {
  Machine m;
  EXPECT_EQ(m.run("del d:\\game\\*.exe"), 1);
  // Both EXE files on D: are refused, each with its own message.
  EXPECT_EQ(m.transcript, "Access denied\nAccess denied\n");
  EXPECT_TRUE(m.d.exists("GAME/INSTALL.EXE"));
  EXPECT_EQ(m.run("cls"), 0);
  EXPECT_EQ(m.clears, 1);
  EXPECT_EQ(m.run("VER"), 0);
  EXPECT_THAT(m.transcript, HasSubstr("Version"));
}

TEST(Interpreter, DirListsEntriesWithTotals) {
  Machine m(DriveSpec{.free_bytes = 2141000});
  m.c.write("GAME/A.TXT", "12345");
  m.c.mkdir("GAME/SUB");
  EXPECT_EQ(m.run("dir c:\\game"), 0);
  EXPECT_THAT(m.transcript, HasSubstr(" Directory of C:\\GAME\n"));
  EXPECT_THAT(m.transcript, HasSubstr("A        TXT             5 "));
  EXPECT_THAT(m.transcript, HasSubstr("SUB             <DIR>      "));
  // Four entries are counted while the bytes add up to A.TXT's 5, because directory entries are
  // listed and counted too.
  EXPECT_THAT(m.transcript, HasSubstr("        4 file(s)              5 bytes\n"));
  EXPECT_THAT(m.transcript, HasSubstr("2,141,000 bytes free\n"));
  // A pattern matching nothing prints "File not found" and returns status 1.
  EXPECT_EQ(m.run("dir c:\\game\\*.exe"), 1);
  EXPECT_THAT(m.transcript, HasSubstr("File not found\n"));
}

}  // namespace interpreter_test
}  // namespace pc
