// The virtual PC's DOS file system: drives mapped to host folders, per-drive directories, handles, find.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_errors.h"
#include "platform/dos/dos_path.h"
#include "platform/dos/file_faults.h"
#include "platform/dos/host_fd.h"

namespace pc {

// A drive's `seed=F[@DIR]`: the host folder F copied into the drive, under the directory DIR, before a run.
struct DriveSeed {
  std::string folder;
  std::vector<std::string> dir;  // upper-case 8.3 names from the drive's root; empty: the root itself
  bool operator==(const DriveSeed&) const = default;
};

// The value of a `drive.X=` option.
struct DriveSpec {
  std::string host_folder;
  bool read_only = false;
  std::optional<std::uint64_t> free_bytes;  // reported and enforced free space
  std::optional<DriveSeed> seed;
};

// Parses "<host folder>[,ro][,free=N][,seed=F[@DIR]]"; N is bytes, or with a K, M or G suffix (powers of
// 1024), at most 1 TiB. DIR is a DOS path of 8.3 names with `\` between them; an '@' followed by text
// holding '/' belongs to F. Returns nullopt and fills `error` on a malformed value.
std::optional<DriveSpec> parse_drive_spec(std::string_view value, std::string* error = nullptr);

// File attribute bits as DOS stores them in a directory entry.
namespace dos_attr {
constexpr std::uint8_t kReadOnly = 0x01;
constexpr std::uint8_t kHidden = 0x02;
constexpr std::uint8_t kSystem = 0x04;
constexpr std::uint8_t kVolume = 0x08;
constexpr std::uint8_t kDirectory = 0x10;
constexpr std::uint8_t kArchive = 0x20;
}  // namespace dos_attr

// Open flags: the access in the low two bits (as int 21h 3Dh's AL), plus creation rules.
namespace dos_open {
constexpr unsigned kRead = 0;
constexpr unsigned kWrite = 1;
constexpr unsigned kReadWrite = 2;
constexpr unsigned kAccessMask = 3;
constexpr unsigned kCreate = 0x100;     // create when missing
constexpr unsigned kTruncate = 0x200;   // cut an existing file to 0
constexpr unsigned kExclusive = 0x400;  // with kCreate: fail when it exists
}  // namespace dos_open

enum class SeekFrom : std::uint8_t { Start = 0, Current = 1, End = 2 };

// Date and time packed as in a directory entry (date: years since 1980 << 9 | month << 5 | day;
// time: hours << 11 | minutes << 5 | seconds / 2).
struct DosStamp {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  bool operator==(const DosStamp&) const = default;
};
DosStamp dos_stamp_from_unix(std::int64_t seconds);  // UTC
std::int64_t unix_from_dos_stamp(DosStamp s);

struct DirEntry {
  std::string name;  // upper-case 8.3
  std::uint8_t attrib = 0;
  std::uint32_t size = 0;
  DosStamp stamp;
};

// int 21h 36h figures.
struct DiskFree {
  std::uint16_t avail_clusters = 0;
  std::uint16_t total_clusters = 0;
  std::uint16_t sectors_per_cluster = 0;
  std::uint16_t bytes_per_sector = 0;
  std::uint64_t free_bytes() const {
    return std::uint64_t{avail_clusters} * sectors_per_cluster * bytes_per_sector;
  }
};
// Exact when the free figure allows it: 1 sector per cluster and the smallest sector size that keeps the
// cluster count within 16 bits; otherwise 64 x 512-byte clusters, rounded down. Figures are capped at
// 2 GB - 32 KB so that their product stays below 2^31.
DiskFree disk_free_figures(std::uint64_t free_bytes, std::uint64_t total_bytes);
constexpr std::uint64_t kMaxReportedDiskBytes = 65535ull * 64 * 512;

// A search started by findfirst; findnext continues it.
class FindCursor {
 public:
  bool active() const { return next_ < entries_.size(); }

 private:
  friend class Vfs;
  std::vector<DirEntry> entries_;
  std::size_t next_ = 0;
};

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// Where CON handles read and write (the console of the machine).
struct ConsoleHooks {
  std::function<std::size_t(std::span<char>)> read;
  std::function<void(std::span<const char>)> write;
};

// A file operation of the program on a drive, for the machine's file log.
enum class FileOp : std::uint8_t { Open, Create, Read, Write, Close, Delete, Rename, Find, FindNext };
struct FileEvent {
  FileOp op = FileOp::Open;
  std::string_view dos_path;   // canonical; a find's pattern as resolved; as given when it does not resolve
  std::string_view host_path;  // relative to the drive's folder, '/' between names; empty when there is none
  std::string_view dos_path2;  // a rename's target; the name a find found
  std::string_view host_path2; // a rename's host target
  unsigned flags = 0;          // an open's dos_open bits
  int handle = -1;
  std::uint64_t asked = 0, done = 0;  // read, write: bytes asked for and moved; close: totals read and written
  DosError error = DosError::None;
};
// The event as the file log shows it after "<op> " (platform/core/log.h has the forms).
std::string describe(const FileEvent& e);

class Vfs {
 public:
  struct Options {
    std::array<std::optional<DriveSpec>, kDriveCount> drives;  // index 0 = A:
    int handles = 40;  // including the five standard handles
    int current_drive = 2;
    ConsoleHooks console;
    std::function<void(std::string_view)> warn;  // host-side notices (ambiguous host names)
    std::function<std::int64_t()> clock;         // virtual wall clock (Unix seconds) stamped on written files
    std::function<void(const FileEvent&)> file_log;  // operations on host files, when file_log_on says so
    std::function<bool()> file_log_on;                 // unset: always
  };

  // Throws std::invalid_argument when a drive folder cannot be opened or the handle count is below 5.
  explicit Vfs(Options options);

  // Drives and directories (drive numbers: 0 = A:).
  int current_drive() const { return state_.current_drive; }
  DosError set_current_drive(int drive);
  bool drive_mapped(int drive) const;
  DosError check_drive(int drive) const;  // InvalidDrive, DriveNotReady for an empty A:, or None
  DosError chdir(std::string_view path);  // with a drive letter: that drive's directory only
  DosError enter(std::string_view path);  // the start directory: its drive becomes current too
  DosResult<std::string> getcwd(int drive) const;  // "C:\DIR"
  DosResult<std::string> getcwd() const { return getcwd(state_.current_drive); }
  DosResult<std::string> fullpath(std::string_view path) const;
  DosResult<DosPath> resolve(std::string_view path, PathUse use = PathUse::Plain) const;

  // Names.
  DosResult<DirEntry> stat(std::string_view path) const;
  DosError access(std::string_view path, int mode) const;  // mode 0 exists, 2 write, 4 read, 6 both
  DosError mkdir(std::string_view path);
  DosError rmdir(std::string_view path);
  DosError remove(std::string_view path);
  DosError rename(std::string_view from, std::string_view to);


  // Search. Attributes: 10h adds directories; files are always included.
  DosResult<DirEntry> findfirst(std::string_view pattern, std::uint8_t attrib, FindCursor& cursor) const;
  DosResult<DirEntry> findnext(FindCursor& cursor) const;
  DosResult<std::vector<DirEntry>> list_directory(std::string_view path) const;  // opendir: every entry

  DosResult<DiskFree> disk_free(int drive) const;

  // Handles. A short write returns the bytes written together with DiskFull.
  DosResult<int> open(std::string_view path, unsigned flags) {
    auto r = open_file(path, flags);
    if (logging()) log_open(path, flags, r);
    return r;
  }
  DosResult<int> create(std::string_view path) {
    return open(path, dos_open::kReadWrite | dos_open::kCreate | dos_open::kTruncate);
  }
  DosError close(int handle);
  DosResult<std::size_t> read(int handle, std::span<char> buffer);
  DosResult<std::size_t> write(int handle, std::span<const char> data);  // empty: set the size to the position
  DosResult<std::int64_t> lseek(int handle, std::int64_t offset, SeekFrom from);
  DosResult<std::int64_t> filelength(int handle) const;
  DosResult<DosStamp> get_ftime(int handle) const;
  DosError set_ftime(int handle, DosStamp stamp);
  DosResult<FileId> file_id(int handle) const;
  bool is_device(int handle) const;
  int open_file_count() const;       // host files (not devices) open through handles
  void close_program_files();        // closes every handle on a host file
  std::string handle_path(int handle) const;  // canonical DOS path, empty for devices or bad handles

  FileFaults& faults() { return faults_; }

  // Folder listings read from the host so far. A folder left unchanged for a while is listed once and its
  // names kept until the folder changes; each lookup still asks the host for the entry's own figures.
  std::uint64_t host_listings() const { return host_listings_; }

 private:
  struct Drive {
    DriveSpec spec;
    HostFd root;
    std::optional<std::int64_t> budget;  // bytes still free under `free=`
  };
  enum class Kind : std::uint8_t { File, Con, Nul };
  struct OpenFile {
    Kind kind = Kind::File;
    HostFd fd;
    int drive = 0;
    bool can_read = false;
    bool can_write = false;
    bool written = false;
    std::optional<DosStamp> explicit_stamp;
    std::optional<std::uint64_t> fault_left;  // bytes before an injected full disk
    std::string path;
    std::uint64_t bytes_read = 0, bytes_written = 0;
  };
  struct HostEntry;
  struct Located;

  DosResult<int> open_file(std::string_view path, unsigned flags);
  DosError remove_entry(std::string_view path, std::string* host);
  DosError rename_entry(std::string_view from, std::string_view to, std::string* host_from, std::string* host_to);
  std::string canonical_or_given(std::string_view path, PathUse use = PathUse::Plain) const;
  bool logging() const { return file_log_ && (!file_log_on_ || file_log_on_()); }
  void log_open(std::string_view path, unsigned flags, const DosResult<int>& r) const;
  // A read or a write as the file log shows it: asked for, done, and the error that cut it short.
  void log_transfer(FileOp op, int handle, const std::string& path, std::size_t asked, std::size_t done,
                    DosError error) const;
  void log_find(FileOp op, std::string_view pattern, const DosResult<DirEntry>& r) const;
  // A host entry's path relative to its drive's folder: the directory `dirfd` and `name` in it (none: the
  // directory itself). Asks the kernel where the descriptor lies, so it is for the log only.
  std::string host_relative(int drive, int dirfd, std::string_view name) const;
  using Entries = std::shared_ptr<const std::vector<HostEntry>>;
  std::vector<HostEntry> list_host(int dirfd) const;
  // The folder's entries by DOS name: the kept listing while the folder's stamps are those it was read
  // under (`kept` set, the entries' figures as of then), else a fresh one.
  Entries entries_of(int dirfd, bool& kept) const;
  // Drops every kept listing: the layer itself is about to change a folder.
  void forget_listings() const { listings_.clear(); }
  // A kept entry's figures asked for again; false when it is gone or no longer of the kind it was listed as.
  bool refresh(int dirfd, HostEntry& e) const;
  std::optional<HostEntry> find_entry(int dirfd, std::string_view dos_name) const;
  DosResult<HostFd> open_dir(int drive, std::span<const std::string> parts) const;
  DosResult<Located> locate(const DosPath& path) const;
  DosResult<std::vector<DirEntry>> collect(const DosPath& dir, std::string_view pattern, std::uint8_t attrib) const;
  OpenFile* file(int handle);
  const OpenFile* file(int handle) const;
  int free_slot() const;
  bool writable_drive(int drive) const { return drives_[static_cast<std::size_t>(drive)]->spec.read_only == false; }
  DirEntry entry_of(const std::string& name, const struct stat& st, int drive) const;
  void warn(std::string_view text) const;

  std::array<std::optional<Drive>, kDriveCount> drives_;
  DirState state_;
  std::vector<std::optional<OpenFile>> handles_;
  ConsoleHooks console_;
  std::function<void(std::string_view)> warn_;
  std::function<std::int64_t()> clock_;
  std::function<void(const FileEvent&)> file_log_;
  std::function<bool()> file_log_on_;
  FileFaults faults_;
  mutable std::set<std::pair<dev_t, ino_t>> warned_;
  // Listings of folders that had been still for a while when they were read, by the folder's identity.
  struct Listing {
    timespec mtime{}, ctime{};
    Entries entries;
  };
  mutable std::map<std::pair<dev_t, ino_t>, Listing> listings_;
  mutable std::uint64_t host_listings_ = 0;
};

}  // namespace pc
