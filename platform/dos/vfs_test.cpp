// Tests of the virtual DOS file system against temporary host folders.
#include "platform/dos/vfs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/dos/test_folder.h"

namespace pc {
namespace vfs_test {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::string_view_literals;
using testing::TestFolder;

// Drive numbers count from A: as 0, so C: is 2 and D: is 3. The same numbers index Options::drives
// and are passed to set_current_drive, getcwd and disk_free.
constexpr int kC = 2, kD = 3;

// Drive C: and D: on two temporary folders; D: may be read-only or carry a free= figure.
struct TwoDrives {
  // Each TestFolder is a separate temporary host folder. C: maps onto c and D: onto d.
  TestFolder c, d;
  // Collects every text passed to the Vfs warn callback, so tests can count warnings and check
  // what they say.
  std::vector<std::string> warnings;
  // Collects all bytes the Vfs sends to its console, for example through handle 1 or an opened CON
  // device.
  std::string console;

  // The caller sets only D:'s flags, such as read_only or free_bytes; host_folder is always
  // replaced with d's path. The callbacks capture this, so a TwoDrives must outlive the Vfs it
  // makes, which is why each test declares t before vfs.
  Vfs make(DriveSpec d_spec = {}) {
    Vfs::Options o;
    o.drives[kC] = DriveSpec{c.str()};
    d_spec.host_folder = d.str();
    o.drives[kD] = d_spec;
    o.warn = [this](std::string_view w) { warnings.emplace_back(w); };
    o.console.write = [this](std::span<const char> s) { console.append(s.begin(), s.end()); };
    return Vfs(std::move(o));
  }
};

// Keeps the listing order, so ElementsAre checks both which names appear and their sequence.
std::vector<std::string> names(const std::vector<DirEntry>& v) {
  std::vector<std::string> out;
  for (const auto& e : v) out.push_back(e.name);
  return out;
}

// Returns an empty string on success, otherwise the DOS error text from create or write. The
// handle is closed even when the write fails, so no test leaks a slot in the handle table.
std::string write_all(Vfs& vfs, std::string_view path, std::string_view bytes) {
  auto h = vfs.create(path);
  if (!h) return std::string(dos_error_text(h.error));
  auto w = vfs.write(h.value, bytes);
  vfs.close(h.value);
  return w.ok() ? "" : std::string(dos_error_text(w.error));
}

// Reads at most 4096 bytes with a single read call, which is enough for these small test files. An
// open error comes back wrapped in angle brackets, so it can never equal a file's contents.
std::string read_all(Vfs& vfs, std::string_view path) {
  auto h = vfs.open(path, dos_open::kRead);
  if (!h) return "<" + std::string(dos_error_text(h.error)) + ">";
  std::string out(4096, '\0');
  out.resize(vfs.read(h.value, out).value);
  vfs.close(h.value);
  return out;
}

// 50M is 50 x 1024 x 1024 = 52428800 bytes. A plain figure such as 2141000 carries no unit and is
// taken as bytes.
TEST(DriveSpecParse, FolderWithOptionsPeeledFromTheRight) {
  auto s = parse_drive_spec("/srv/dos,disk,ro,free=50M");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->host_folder, "/srv/dos,disk");
  EXPECT_TRUE(s->read_only);
  EXPECT_EQ(s->free_bytes, 50u * 1024 * 1024);
  EXPECT_EQ(parse_drive_spec("/x,free=2141000")->free_bytes, 2141000u);
  std::string err;
  // A figure that does not parse fails the whole spec, and the error text names the free= option.
  EXPECT_FALSE(parse_drive_spec("/x,free=lots", &err));
  EXPECT_THAT(err, HasSubstr("free="));
  // Once ,ro is taken off, the folder part is empty, and an empty folder is refused.
  EXPECT_FALSE(parse_drive_spec(",ro"));
  // At most 1 TiB with or without a unit; a figure whose unit would wrap it past 2^64 is refused.
  const std::pair<const char*, std::optional<std::uint64_t>> sizes[] = {
      {"1099511627776", 1ull << 40}, {"1099511627777", std::nullopt}, {"1073741824k", 1ull << 40},
      {"1073741825K", std::nullopt}, {"1024g", 1ull << 40},           {"1025G", std::nullopt},
      {"17179869184G", std::nullopt}, {"17592186044416m", std::nullopt},
  };
  // For example, 1073741824k is 1073741824 x 1024 = 2^40 and is accepted, while 17179869184G is
  // 2^34 x 2^30 = 2^64 and is refused.
  for (const auto& [text, bytes] : sizes) {
    const auto spec = parse_drive_spec(std::string("/x,free=") + text);
    EXPECT_EQ(spec ? std::optional(spec->free_bytes) : std::nullopt, bytes) << text;
  }
}

// A: exists but has no folder behind it, so it reports DriveNotReady; Y: (25) has no spec at all
// and reports InvalidDrive. A refused set_current_drive leaves the current drive as it was.
TEST(Vfs, Drives_EmptyAIsNotReadyAndUnmappedDrivesAreInvalid) {
  TwoDrives t;
  Vfs vfs = t.make();
  EXPECT_EQ(vfs.set_current_drive(0), DosError::DriveNotReady);
  EXPECT_EQ(vfs.set_current_drive(25), DosError::InvalidDrive);
  EXPECT_EQ(vfs.current_drive(), kC);
  EXPECT_EQ(vfs.list_directory("A:\\").error, DosError::DriveNotReady);
  EXPECT_EQ(vfs.open("Q:\\X", dos_open::kRead).error, DosError::InvalidDrive);
  EXPECT_EQ(vfs.getcwd(16).error, DosError::InvalidDrive);
  // A host folder that does not exist makes the constructor throw, instead of producing a Vfs with
  // a broken drive.
  EXPECT_THROW(Vfs(Vfs::Options{.drives = {std::nullopt, std::nullopt, DriveSpec{"/nonexistent/pcdos"}}}),
               std::invalid_argument);
  Vfs::Options only_d;
  only_d.drives[kD] = DriveSpec{t.d.str()};
  EXPECT_EQ(Vfs(std::move(only_d)).current_drive(), kD);  // no C: to start on
}

// Names are matched without regard to case, and / and doubled separators are accepted. New names
// are created upper case.
TEST(Vfs, Lookup_IsCaseInsensitiveAndCreatesUpperCaseNames) {
  TwoDrives t;
  t.c.write("Game/ReadMe.Txt", "hello");
  Vfs vfs = t.make();
  EXPECT_EQ(read_all(vfs, "c:\\GAME\\readme.TXT"), "hello");
  EXPECT_EQ(read_all(vfs, "C:/game//README.txt"), "hello");
  EXPECT_EQ(write_all(vfs, "c:\\game\\new.dat", "x"), "");
  EXPECT_TRUE(t.c.exists("Game/NEW.DAT"));
  EXPECT_EQ(write_all(vfs, "c:\\game\\readme.txt", "bye"), "");  // rewrites the existing host file
  EXPECT_EQ(t.c.read("Game/ReadMe.Txt"), "bye");
  EXPECT_FALSE(t.c.exists("Game/README.TXT"));
  // A long name is cut to 8.3 form: LONGFILENAME becomes LONGFILE and .text becomes .TEX.
  EXPECT_EQ(write_all(vfs, "c:\\game\\longfilename.text", "t"), "");
  EXPECT_TRUE(t.c.exists("Game/LONGFILE.TEX"));
}

// Byte order puts A (0x41) before a (0x61), so A.TXT wins. The warning names the losing a.txt, and
// findnext then shows that a.txt is hidden.
TEST(Vfs, Lookup_CaseDuplicatesResolveToTheFirstInByteOrderWithAWarning) {
  TwoDrives t;
  t.c.write("a.txt", "lower");
  t.c.write("A.TXT", "upper");
  Vfs vfs = t.make();
  EXPECT_EQ(read_all(vfs, "C:\\A.TXT"), "upper");
  FindCursor cur;
  EXPECT_EQ(vfs.findfirst("C:\\*.*", 0, cur).value.name, "A.TXT");
  ASSERT_EQ(t.warnings.size(), 1u);  // told once, however often the folder is listed
  EXPECT_THAT(t.warnings[0], HasSubstr("a.txt"));
  EXPECT_EQ(vfs.findnext(cur).error, DosError::NoMoreFiles);
}

// Links to a file, to a folder and to nothing are all set up inside C:. None of them may appear in
// listings or lead out of the folder.
TEST(Vfs, Confinement_SymlinksAreInvisibleAndNeverFollowed) {
  TwoDrives t;
  TestFolder outside;
  outside.write("SECRET.TXT", "secret");
  outside.mkdir("DIR");
  t.c.mkdir("GAME");
  std::filesystem::create_symlink(outside.path() / "SECRET.TXT", t.c.path() / "LINK.TXT");
  std::filesystem::create_symlink(outside.path() / "DIR", t.c.path() / "OUT");
  std::filesystem::create_symlink(outside.path() / "NEW.TXT", t.c.path() / "NEW.TXT");  // dangling
  Vfs vfs = t.make();

  EXPECT_EQ(vfs.open("C:\\LINK.TXT", dos_open::kRead).error, DosError::FileNotFound);
  EXPECT_EQ(vfs.chdir("C:\\OUT"), DosError::PathNotFound);
  // Inside C:, OUT\.. is the root, and the second .. would climb above it, so the path is refused
  // before anything is looked up.
  EXPECT_EQ(vfs.open("C:\\OUT\\..\\..\\SECRET.TXT", dos_open::kRead).error, DosError::PathNotFound);
  EXPECT_EQ(vfs.mkdir("C:\\OUT\\X"), DosError::PathNotFound);
  EXPECT_EQ(vfs.stat("C:\\LINK.TXT").error, DosError::FileNotFound);
  FindCursor cur;
  EXPECT_EQ(vfs.findfirst("C:\\*.*", dos_attr::kDirectory, cur).value.name, "GAME");
  EXPECT_EQ(vfs.findnext(cur).error, DosError::NoMoreFiles);
  // Creating over an invisible link fails instead of writing through it.
  EXPECT_NE(write_all(vfs, "C:\\NEW.TXT", "x"), "");
  EXPECT_FALSE(outside.exists("NEW.TXT"));
  // The file the link points at keeps its contents.
  EXPECT_EQ(outside.read("SECRET.TXT"), "secret");
  // `..` is lexical: it cannot climb out of a drive, even from its root.
  EXPECT_EQ(vfs.chdir("C:\\.."), DosError::PathNotFound);
}

// A drive letter given to chdir changes only that drive's own current directory. fullpath then
// resolves d:midi against D:'s directory and a bare name against the current drive, C:.
TEST(Vfs, Directories_ChdirWithDriveChangesThatDriveOnly) {
  TwoDrives t;
  t.c.mkdir("DRAVIKO");
  t.d.mkdir("GAME/MIDI");
  Vfs vfs = t.make();
  EXPECT_EQ(vfs.chdir("D:\\game\\"), DosError::None);
  EXPECT_EQ(vfs.current_drive(), kC);
  EXPECT_EQ(vfs.getcwd().value, "C:\\");
  EXPECT_EQ(vfs.getcwd(kD).value, "D:\\GAME");
  EXPECT_EQ(vfs.fullpath("d:midi\\x.mid").value, "D:\\GAME\\MIDI\\X.MID");
  EXPECT_EQ(vfs.fullpath("install.exe").value, "C:\\INSTALL.EXE");
  EXPECT_EQ(vfs.chdir("nosuch"), DosError::PathNotFound);
  EXPECT_EQ(vfs.set_current_drive(kD), DosError::None);
  // Once D: is current, a relative chdir starts from D:\GAME, while C:'s directory stays at its
  // root.
  EXPECT_EQ(vfs.chdir("midi"), DosError::None);
  EXPECT_EQ(vfs.getcwd().value, "D:\\GAME\\MIDI");
  EXPECT_EQ(vfs.getcwd(kC).value, "C:\\");
}

TEST(Vfs, Directories_MkdirRmdirRemoveRenameReportDosErrors) {
  TwoDrives t;
  t.c.write("FULL/F.TXT", "x");
  t.c.write("FILE.TXT", "x");
  Vfs vfs = t.make();
  EXPECT_EQ(vfs.mkdir("C:\\NEW\\"), DosError::None);
  EXPECT_TRUE(std::filesystem::is_directory(t.c.path() / "NEW"));
  EXPECT_EQ(vfs.mkdir("C:\\new"), DosError::AccessDenied);       // exists
  EXPECT_EQ(vfs.mkdir("C:\\NONE\\SUB"), DosError::PathNotFound);
  // | is not allowed in a DOS name, so the path cannot name anything.
  EXPECT_EQ(vfs.mkdir("C:\\A|B"), DosError::PathNotFound);
  EXPECT_EQ(vfs.rmdir("C:\\FULL"), DosError::AccessDenied);      // not empty
  EXPECT_EQ(vfs.rmdir("C:\\FILE.TXT"), DosError::PathNotFound);
  // The root can never be removed.
  EXPECT_EQ(vfs.rmdir("C:\\"), DosError::AccessDenied);
  EXPECT_EQ(vfs.chdir("C:\\NEW"), DosError::None);
  // The directory that is current on its drive cannot be removed until the program moves out of
  // it.
  EXPECT_EQ(vfs.rmdir("C:\\NEW"), DosError::CurrentDirectory);
  EXPECT_EQ(vfs.chdir("\\"), DosError::None);
  // After chdir to the root, the relative name new resolves to C:\NEW.
  EXPECT_EQ(vfs.rmdir("new"), DosError::None);
  EXPECT_EQ(vfs.remove("C:\\FULL"), DosError::AccessDenied);     // a directory
  EXPECT_EQ(vfs.remove("C:\\NOPE.TXT"), DosError::FileNotFound);
  EXPECT_EQ(vfs.remove("C:\\NOPE\\X.TXT"), DosError::PathNotFound);
  // Rename cannot move a file across drives, even when both host folders could hold it.
  EXPECT_EQ(vfs.rename("C:\\FILE.TXT", "D:\\FILE.TXT"), DosError::NotSameDevice);
  EXPECT_EQ(vfs.rename("C:\\FILE.TXT", "C:\\FULL\\F.TXT"), DosError::AccessDenied);  // target exists
  // The case of the source name does not matter, and the moved file takes the upper-case target
  // name on the host.
  EXPECT_EQ(vfs.rename("C:\\file.txt", "C:\\full\\moved.txt"), DosError::None);
  EXPECT_EQ(t.c.read("FULL/MOVED.TXT"), "x");
  EXPECT_EQ(vfs.remove("C:\\FULL\\F.TXT"), DosError::None);
  EXPECT_FALSE(t.c.exists("FULL/F.TXT"));
}

// A host name that does not fit 8.3 is left out of the listing entirely. Sorting is by byte: -
// (0x2D) comes before A (0x41).
TEST(Vfs, Find_ListsDotsFirstThenSortedUpperCase83Names) {
  TwoDrives t;
  t.c.write("GAME/zeta.dat", "12345");
  t.c.write("GAME/Alpha.exe", "1");
  t.c.write("GAME/-dash.txt", "");
  t.c.write("GAME/much-too-long-name.txt", "");
  t.c.mkdir("GAME/MIDI");
  Vfs vfs = t.make();
  FindCursor cur;
  std::vector<DirEntry> found;
  for (auto r = vfs.findfirst("C:\\GAME\\*.*", dos_attr::kDirectory, cur); r.ok(); r = vfs.findnext(cur))
    found.push_back(r.value);
  EXPECT_THAT(names(found), ElementsAre(".", "..", "-DASH.TXT", "ALPHA.EXE", "MIDI", "ZETA.DAT"));
  // The dot entries are directories. MIDI is the fifth entry and ZETA.DAT, a plain file of 5
  // bytes, is the sixth.
  EXPECT_EQ(found[0].attrib, dos_attr::kDirectory);
  EXPECT_EQ(found[4].attrib, dos_attr::kDirectory);
  EXPECT_EQ(found[5].attrib, dos_attr::kArchive);
  EXPECT_EQ(found[5].size, 5u);
  EXPECT_EQ(vfs.findnext(cur).error, DosError::NoMoreFiles);

  found.clear();
  // With attribute 0, directories and the dot entries are left out.
  for (auto r = vfs.findfirst("c:/game/*.*", 0, cur); r.ok(); r = vfs.findnext(cur)) found.push_back(r.value);
  EXPECT_THAT(names(found), ElementsAre("-DASH.TXT", "ALPHA.EXE", "ZETA.DAT"));  // files only
  // A pattern that matches nothing gives NoMoreFiles; a folder that does not exist gives
  // PathNotFound.
  EXPECT_EQ(vfs.findfirst("C:\\GAME\\*.MID", 0, cur).error, DosError::NoMoreFiles);
  EXPECT_EQ(vfs.findfirst("C:\\NONE\\*.*", 0, cur).error, DosError::PathNotFound);
  // Root directories have no dot entries; opendir succeeds even on an empty root.
  EXPECT_EQ(vfs.findfirst("C:\\*.*", dos_attr::kDirectory, cur).value.name, "GAME");
  // D:'s folder is empty, so its listing succeeds with no entries at all.
  auto empty_root = vfs.list_directory("D:\\");
  ASSERT_TRUE(empty_root.ok());
  EXPECT_TRUE(empty_root.value.empty());
  EXPECT_THAT(names(vfs.list_directory("C:\\GAME\\MIDI").value), ElementsAre(".", ".."));
  // Listing a path that names a file is refused like a missing folder.
  EXPECT_EQ(vfs.list_directory("C:\\GAME\\ZETA.DAT").error, DosError::PathNotFound);
}

TEST(Vfs, DiskFree_FiguresFollowTheExactRule) {
  struct {
    std::uint64_t free;
    std::uint16_t clusters, spc, bps;
  } cases[] = {
      {2141000, 53525, 1, 40},         // the installer's threshold, exact
      {2140999, 65, 64, 512},          // 7 x 305857: no divisor fits, so 32 KB clusters, rounded down
      {65535, 65535, 1, 1},
      {50ull * 1024 * 1024, 51200, 1, 1024},
      {0, 0, 64, 512},
      {4294967296ull, 65535, 1, 32768},  // capped at 2 GB - 32 KB = 65535 x 32768
  };
  // The reported free space is clusters x sectors per cluster x bytes per sector. For example, 50
  // MiB is 51200 x 1 x 1024 = 52428800, and 2147450880 is 65535 x 32768 exactly.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.free);
    const DiskFree d = disk_free_figures(c.free, c.free);
    EXPECT_EQ(d.avail_clusters, c.clusters);
    EXPECT_EQ(d.sectors_per_cluster, c.spc);
    EXPECT_EQ(d.bytes_per_sector, c.bps);
    // For each case, the figures never report more than the input or the cap, and they stay below
    // 2^31.
    EXPECT_LE(d.free_bytes(), std::min(c.free, kMaxReportedDiskBytes));
    EXPECT_LT(d.free_bytes(), 1ull << 31);
  }
  // Exact whenever a divisor fits: the product equals the figure.
  for (std::uint64_t f : {1ull, 65536ull, 131072ull, 999999ull, 2147450880ull})
    EXPECT_EQ(disk_free_figures(f, f).free_bytes(), f) << f;
}

// D: is given a free= figure, so writes to it are counted against that budget.
TEST(Vfs, DiskFree_FreeFigureIsReportedAndEnforced) {
  TwoDrives t;
  Vfs vfs = t.make(DriveSpec{.free_bytes = 2141000});
  EXPECT_EQ(vfs.disk_free(kD).value.free_bytes(), 2141000u);
  EXPECT_EQ(vfs.disk_free(0).error, DosError::DriveNotReady);
  auto h = vfs.create("D:\\BIG.DAT");
  ASSERT_TRUE(h.ok());
  const std::string chunk(1000000, 'x');
  // Two writes of 1000000 bytes leave 2141000 - 2000000 = 141000. The third write stores just
  // those 141000 bytes and reports DiskFull along with the count.
  EXPECT_EQ(vfs.write(h.value, chunk).value, 1000000u);
  EXPECT_EQ(vfs.write(h.value, chunk).value, 1000000u);
  auto last = vfs.write(h.value, chunk);
  EXPECT_EQ(last.error, DosError::DiskFull);
  EXPECT_EQ(last.value, 141000u);
  EXPECT_EQ(vfs.write(h.value, "y"sv).error, DosError::DiskFull);
  EXPECT_EQ(vfs.disk_free(kD).value.free_bytes(), 0u);
  // Overwriting in place needs no space; cutting the file back returns it.
  EXPECT_EQ(vfs.lseek(h.value, 10, SeekFrom::Start).value, 10);
  EXPECT_TRUE(vfs.write(h.value, "abc"sv).ok());
  // A zero-length write at 2000000 cuts the file from 2141000 to 2000000 bytes and gives back
  // 141000.
  EXPECT_EQ(vfs.lseek(h.value, 2000000, SeekFrom::Start).value, 2000000);
  EXPECT_TRUE(vfs.write(h.value, std::span<const char>{}).ok());  // zero-length write sets the size
  EXPECT_EQ(vfs.filelength(h.value).value, 2000000);
  EXPECT_EQ(vfs.disk_free(kD).value.free_bytes(), 141000u);
  vfs.close(h.value);
  // Removing the file returns its whole 2141000 bytes to the free figure.
  EXPECT_EQ(vfs.remove("D:\\BIG.DAT"), DosError::None);
  EXPECT_EQ(vfs.disk_free(kD).value.free_bytes(), 2141000u);
}

// Only D: is read-only here; every change to it is refused with AccessDenied, while reads still
// work.
TEST(Vfs, ReadOnlyDrive_RefusesEveryChangeButReads) {
  TwoDrives t;
  t.d.write("GAME/INSTALL.EXE", "MZ");
  Vfs vfs = t.make(DriveSpec{.read_only = true});
  EXPECT_EQ(read_all(vfs, "D:\\GAME\\INSTALL.EXE"), "MZ");
  EXPECT_EQ(vfs.create("D:\\NEW.TXT").error, DosError::AccessDenied);
  EXPECT_EQ(vfs.open("D:\\GAME\\INSTALL.EXE", dos_open::kReadWrite).error, DosError::AccessDenied);
  EXPECT_EQ(vfs.remove("D:\\GAME\\INSTALL.EXE"), DosError::AccessDenied);
  EXPECT_EQ(vfs.mkdir("D:\\X"), DosError::AccessDenied);
  EXPECT_EQ(vfs.rename("D:\\GAME\\INSTALL.EXE", "D:\\GAME\\I.EXE"), DosError::AccessDenied);
  // The read-only bit is added to each file's attributes on a read-only drive.
  EXPECT_EQ(vfs.stat("D:\\GAME\\INSTALL.EXE").value.attrib, dos_attr::kArchive | dos_attr::kReadOnly);
  // Mode 2 asks for write access, which is refused; mode 4 asks for read access, which is allowed.
  EXPECT_EQ(vfs.access("D:\\GAME\\INSTALL.EXE", 2), DosError::AccessDenied);
  EXPECT_EQ(vfs.access("D:\\GAME\\INSTALL.EXE", 4), DosError::None);
  EXPECT_TRUE(t.d.exists("GAME/INSTALL.EXE"));
}

TEST(Vfs, Handles_TableHoldsFortyIncludingTheStandardFive) {
  TwoDrives t;
  t.c.write("F.TXT", "data");
  Vfs vfs = t.make();
  std::vector<int> open;
  for (;;) {
    // Opens the same file repeatedly until the table is full.
    auto h = vfs.open("C:\\F.TXT", dos_open::kRead);
    if (!h) {
      EXPECT_EQ(h.error, DosError::TooManyOpenFiles);
      break;
    }
    open.push_back(h.value);
  }
  // Handles 0 to 4 are the standard ones, so 40 - 5 = 35 files fit, and the first one gets handle
  // 5.
  EXPECT_EQ(open.size(), 35u);
  EXPECT_EQ(open.front(), 5);
  EXPECT_EQ(vfs.open_file_count(), 35);
  EXPECT_EQ(vfs.close(open[3]), DosError::None);
  // A closed handle is invalid at once, both for a second close and for a read.
  EXPECT_EQ(vfs.close(open[3]), DosError::InvalidHandle);
  char buf[4];
  EXPECT_EQ(vfs.read(open[3], buf).error, DosError::InvalidHandle);
  EXPECT_EQ(vfs.open("C:\\F.TXT", dos_open::kRead).value, open[3]);  // lowest free handle
  EXPECT_EQ(vfs.write(open[0], "x"sv).error, DosError::AccessDenied);  // opened for reading
  // Closes every handle the program opened, while the standard handles stay usable: handle 1 still
  // writes to the console.
  vfs.close_program_files();
  EXPECT_EQ(vfs.open_file_count(), 0);
  EXPECT_EQ(vfs.write(1, "to console"sv).value, 10u);
  EXPECT_EQ(t.console, "to console");
}

TEST(Vfs, Handles_OpenModesSeekAndExclusiveCreate) {
  TwoDrives t;
  Vfs vfs = t.make();
  EXPECT_EQ(vfs.open("C:\\MISSING.TXT", dos_open::kRead).error, DosError::FileNotFound);
  EXPECT_EQ(vfs.open("C:\\NODIR\\F.TXT", dos_open::kRead).error, DosError::PathNotFound);
  // Access modes are 0 (read), 1 (write) and 2 (read/write); mode 3 is refused.
  EXPECT_EQ(vfs.open("C:\\F.TXT", 3).error, DosError::InvalidAccess);
  EXPECT_EQ(write_all(vfs, "C:\\F.TXT", "0123456789"), "");
  EXPECT_EQ(vfs.open("C:\\F.TXT", dos_open::kWrite | dos_open::kCreate | dos_open::kExclusive).error,
            DosError::FileExists);
  auto h = vfs.open("C:\\F.TXT", dos_open::kReadWrite);
  ASSERT_TRUE(h.ok());
  // The file is 10 bytes long, so 3 before the end is offset 7, and a read there returns 789.
  EXPECT_EQ(vfs.lseek(h.value, -3, SeekFrom::End).value, 7);
  char buf[8] = {};
  EXPECT_EQ(vfs.read(h.value, buf).value, 3u);
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(vfs.lseek(h.value, 4, SeekFrom::Start).value, 4);
  // From offset 4, moving back 20 would give -16, and 10 - 11 = -1 from the end; both are refused.
  EXPECT_EQ(vfs.lseek(h.value, -20, SeekFrom::Current).error, DosError::SeekError);
  EXPECT_EQ(vfs.lseek(h.value, -11, SeekFrom::End).error, DosError::SeekError);
  EXPECT_EQ(vfs.lseek(h.value, 0, SeekFrom::Current).value, 4);  // a refused seek leaves the pointer
  EXPECT_EQ(vfs.close(h.value), DosError::None);
  // A trailing backslash makes the file a folder in the path, and a file cannot be one.
  EXPECT_EQ(vfs.open("C:\\F.TXT\\", dos_open::kRead).error, DosError::PathNotFound);
  // A directory, here the root, cannot be opened as a file.
  EXPECT_EQ(vfs.open("C:\\", dos_open::kRead).error, DosError::AccessDenied);
}

TEST(Vfs, Devices_HostEntriesNamedLikeDevicesAreInvisibleWithAWarning) {
  TwoDrives t;
  // A base name that is a device counts whatever its extension, for example nul.txt or prn.dat.
  const char* const devices[] = {"con", "nul.txt", "AUX", "prn.dat", "com1", "lpt9.x"};
  for (const char* name : devices) t.c.write(name, "host file");
  t.c.mkdir("CON.D");  // a folder too
  t.c.write("readme.txt", "text");
  // COM without a port number is not a device name, so com.txt stays visible.
  t.c.write("com.txt", "text");
  Vfs vfs = t.make();
  FindCursor cur;
  std::vector<std::string> found;
  // 0x10 is the directory bit, so even the CON.D folder would have been listed if it were not
  // hidden.
  for (auto f = vfs.findfirst("C:\\*.*", 0x10, cur); f.ok(); f = vfs.findnext(cur)) found.push_back(f.value.name);
  EXPECT_THAT(found, ElementsAre("COM.TXT", "README.TXT"));
  // One warning for each of the six files plus one for the CON.D folder: 7.
  EXPECT_EQ(t.warnings.size(), std::size(devices) + 1);  // once each, however often listed
  // Listing again adds no warnings, because each hidden entry is reported only once.
  vfs.findfirst("C:\\*.*", 0, cur);
  EXPECT_EQ(t.warnings.size(), std::size(devices) + 1);
  EXPECT_THAT(t.warnings[0], HasSubstr("DOS device"));
  // The names still reach the devices, and the host files stay as they were.
  auto nul = vfs.open("C:\\NUL.TXT", dos_open::kWrite);
  ASSERT_TRUE(nul.ok());
  EXPECT_TRUE(vfs.is_device(nul.value));
  vfs.close(nul.value);
  EXPECT_EQ(t.c.read("nul.txt"), "host file");
}

TEST(Vfs, Devices_NulDiscardsConReachesTheConsoleOthersFail) {
  TwoDrives t;
  t.c.mkdir("GAME");
  Vfs vfs = t.make();
  // A device name works inside any existing folder, and its extension is ignored.
  auto nul = vfs.open("C:\\GAME\\NUL.TXT", dos_open::kReadWrite);
  ASSERT_TRUE(nul.ok());
  EXPECT_TRUE(vfs.is_device(nul.value));
  EXPECT_EQ(vfs.write(nul.value, "gone"sv).value, 4u);
  char buf[4];
  // NUL accepts and drops every write, and a read from it returns 0 bytes.
  EXPECT_EQ(vfs.read(nul.value, buf).value, 0u);
  // A bare device name with no drive or path also opens the device; writes to CON reach the
  // console callback.
  auto con = vfs.open("con", dos_open::kWrite);
  ASSERT_TRUE(con.ok());
  vfs.write(con.value, "hi"sv);
  EXPECT_EQ(t.console, "hi");
  // Only NUL and CON are served here; PRN and COM1 opens are refused.
  EXPECT_EQ(vfs.open("PRN", dos_open::kWrite).error, DosError::AccessDenied);
  EXPECT_EQ(vfs.open("C:\\COM1.DAT", dos_open::kWrite).error, DosError::AccessDenied);
  // The folder part is checked first, so a device name under a missing folder gives PathNotFound.
  EXPECT_EQ(vfs.open("C:\\NOSUCH\\NUL", dos_open::kRead).error, DosError::PathNotFound);
  // nul and con are still open, yet the count is 0, so device handles are not counted as open
  // files.
  EXPECT_EQ(vfs.open_file_count(), 0);
  EXPECT_FALSE(t.c.exists("GAME/NUL.TXT"));
}

TEST(Vfs, Faults_OpenAndWriteFaultsMatchCanonicalPaths) {
  TwoDrives t;
  Vfs vfs = t.make();
  // * stands for any prefix, here any drive and folder. The pattern is matched against the
  // canonical upper-case path, so the lower-case create below also fails.
  vfs.faults().open("*\\DRAVIKR.INI");
  // Files under C:\DATA fail once 5 bytes have been written to them.
  vfs.faults().write("C:\\DATA\\*", 5);
  EXPECT_EQ(vfs.mkdir("C:\\DATA"), DosError::None);
  EXPECT_EQ(vfs.create("c:\\dravikr.ini").error, DosError::AccessDenied);
  EXPECT_FALSE(t.c.exists("DRAVIKR.INI"));
  auto h = vfs.create("C:\\DATA\\LOG.TXT");
  ASSERT_TRUE(h.ok());
  // After 3 bytes, the next write of 4 can add only 2 to reach 5, so it reports 2 together with
  // DiskFull, and the file holds abcde.
  EXPECT_EQ(vfs.write(h.value, "abc"sv).value, 3u);
  const auto r = vfs.write(h.value, "defg"sv);
  EXPECT_EQ(r.value, 2u);
  EXPECT_EQ(r.error, DosError::DiskFull);
  vfs.close(h.value);
  EXPECT_EQ(t.c.read("DATA/LOG.TXT"), "abcde");
  EXPECT_EQ(write_all(vfs, "C:\\OTHER.TXT", "unaffected"), "");
}

TEST(Vfs, Enter_SetsDriveAndDirectoryAndOpensAreLogged) {
  TwoDrives t;
  t.d.write("farsel/FARSEL.CFG", "cfg");
  std::vector<std::string> log;
  Vfs::Options o;
  o.drives[kC] = DriveSpec{t.c.str()};
  o.drives[kD] = DriveSpec{t.d.str()};
  // Each file event is turned into text with describe and kept in order for the check below.
  o.file_log = [&log](const FileEvent& e) { log.push_back(describe(e)); };
  Vfs vfs(std::move(o));
  // A failed enter leaves both the drive and its directory as they were.
  EXPECT_EQ(vfs.enter("D:\\NOPE"), DosError::PathNotFound);
  EXPECT_EQ(vfs.current_drive(), kC);
  EXPECT_EQ(vfs.enter("d:\\farsel"), DosError::None);
  EXPECT_EQ(vfs.getcwd().value, "D:\\FARSEL");
  // The log shows the open that returned handle 5, the read that asked read_all's 4096 bytes and
  // got 3, and the close with its totals.
  EXPECT_EQ(read_all(vfs, "farsel.cfg"), "cfg");
  // The host path is the entry's own name under the drive's folder, whatever case the program used.
  EXPECT_EQ(log, (std::vector<std::string>{"D:\\FARSEL\\FARSEL.CFG farsel/FARSEL.CFG r -> 5",
                                           "5 D:\\FARSEL\\FARSEL.CFG 4096 -> 3", "5 D:\\FARSEL\\FARSEL.CFG read 3 written 0"}));
}

TEST(Vfs, Stamps_WrittenFilesTakeTheVirtualClockAndSetFtimeWins) {
  TwoDrives t;
  Vfs::Options o;
  o.drives[kC] = DriveSpec{t.c.str()};
  // The virtual clock gives seconds, and files written through the Vfs take their stamp from it,
  // not from the host.
  o.clock = [] { return std::int64_t{833630400}; };  // 1996-06-01 12:00:00
  Vfs vfs(std::move(o));
  EXPECT_EQ(write_all(vfs, "C:\\A.TXT", "a"), "");
  // A DOS date packs year minus 1980 in bits 9 and up, the month in bits 5 to 8 and the day in
  // bits 0 to 4. A DOS time keeps the hour from bit 11 up, so 16, 6, 1 and 12 mean 1996-06-01 at
  // 12:00.
  const DosStamp noon{static_cast<std::uint16_t>((16 << 9) | (6 << 5) | 1), static_cast<std::uint16_t>(12 << 11)};
  EXPECT_EQ(vfs.stat("C:\\A.TXT").value.stamp, noon);
  auto h = vfs.create("C:\\B.TXT");
  // 1995-01-02 at midnight.
  const DosStamp other{static_cast<std::uint16_t>((15 << 9) | (1 << 5) | 2), 0};
  vfs.set_ftime(h.value, other);
  // A write after set_ftime does not replace the stamp that set_ftime gave.
  vfs.write(h.value, "b"sv);
  vfs.close(h.value);
  EXPECT_EQ(vfs.stat("C:\\B.TXT").value.stamp, other);
}

// A folder still for longer than the host's stamps can miss a change is listed once; later lookups ask only
// for the entry itself, and any change to the folder, by the host or by the program, is seen at once.
TEST(Vfs, Listing_KeptWhileTheFolderIsStillAndReadAgainOnceItChanges) {
  TwoDrives t;
  t.c.write("Game/Data.bin", "abc");
  t.c.write("Game/Other.txt", "x");
  // Waits so the folder's stamps are old enough for it to count as still before the Vfs first
  // lists it.
  std::this_thread::sleep_for(std::chrono::milliseconds(2300));
  Vfs vfs = t.make();
  EXPECT_EQ(read_all(vfs, "C:\\GAME\\DATA.BIN"), "abc");
  // Snapshot of how many host listings have been made; unchanged counts below prove that the kept
  // listing answered.
  const std::uint64_t listed = vfs.host_listings();
  EXPECT_EQ(read_all(vfs, "c:\\game\\data.bin"), "abc");
  EXPECT_EQ(vfs.stat("C:\\GAME\\OTHER.TXT").value.size, 1u);
  // A missing name is answered from the kept listing without listing the folder again.
  EXPECT_EQ(vfs.stat("C:\\GAME\\MISSING.TXT").error, DosError::FileNotFound);
  EXPECT_EQ(vfs.host_listings(), listed);

  // Written by the host in place: the folder is unchanged, the file's figures are the new ones.
  std::ofstream(t.c.path() / "Game/Data.bin", std::ios::app) << "def";
  // Appending in place leaves the folder unchanged, yet the new size is seen in stat, read and
  // findfirst.
  EXPECT_EQ(vfs.stat("C:\\GAME\\DATA.BIN").value.size, 6u);
  EXPECT_EQ(read_all(vfs, "C:\\GAME\\DATA.BIN"), "abcdef");
  FindCursor cur;
  EXPECT_EQ(vfs.findfirst("C:\\GAME\\DATA.*", 0, cur).value.size, 6u);
  EXPECT_EQ(vfs.host_listings(), listed);

  // A file added by the host changes the folder, so the next lookup lists it again and finds
  // NEW.TXT.
  t.c.write("Game/New.txt", "new");
  EXPECT_EQ(read_all(vfs, "C:\\GAME\\NEW.TXT"), "new");
  std::filesystem::remove(t.c.path() / "Game/Other.txt");
  EXPECT_EQ(vfs.stat("C:\\GAME\\OTHER.TXT").error, DosError::FileNotFound);
  std::filesystem::remove(t.c.path() / "Game/Data.bin");
  // The file is replaced by a folder of the same name in a different case; the entry now reports
  // the directory attribute and cannot be opened as a file.
  t.c.mkdir("Game/data.bin");
  EXPECT_EQ(vfs.stat("C:\\GAME\\DATA.BIN").value.attrib, dos_attr::kDirectory);
  EXPECT_EQ(vfs.open("C:\\GAME\\DATA.BIN", dos_open::kRead).error, DosError::AccessDenied);
  // Changes the program makes through the Vfs are seen at once, as the final listing shows.
  EXPECT_EQ(vfs.rename("C:\\GAME\\NEW.TXT", "C:\\GAME\\MOVED.TXT"), DosError::None);
  EXPECT_EQ(vfs.stat("C:\\GAME\\NEW.TXT").error, DosError::FileNotFound);
  EXPECT_EQ(write_all(vfs, "C:\\GAME\\MADE.TXT", "m"), "");
  EXPECT_EQ(vfs.remove("C:\\GAME\\MOVED.TXT"), DosError::None);
  EXPECT_THAT(names(vfs.list_directory("C:\\GAME").value), ElementsAre(".", "..", "DATA.BIN", "MADE.TXT"));
}

// A folder changed moments ago may change again within the same stamp: each lookup lists it afresh. A try
// that the machine's load stretches past the stamps' step may keep the listing, so one of a few tries must
// show both lookups listing the folder.
TEST(Vfs, Listing_FolderChangedJustNowIsListedForEveryLookup) {
  TwoDrives t;
  Vfs vfs = t.make();
  bool listed_each_time = false;
  // Up to five tries, each with a fresh file, so that one slowed-down try cannot decide the
  // result.
  for (int i = 0; i < 5 && !listed_each_time; ++i) {
    const std::string name = "F" + std::to_string(i) + ".TXT";
    t.c.write(name, "a");
    const std::uint64_t before = vfs.host_listings();
    EXPECT_EQ(read_all(vfs, "C:\\" + name), "a");
    EXPECT_EQ(vfs.stat("C:\\MISSING.TXT").error, DosError::FileNotFound);
    // The read and the stat must each list the folder afresh, which makes two listings per try.
    listed_each_time = vfs.host_listings() == before + 2;
  }
  EXPECT_TRUE(listed_each_time);
}

}  // namespace vfs_test
}  // namespace pc
