// The virtual PC's DOS file system: confined host access, handles, search and disk figures.
#include "platform/dos/vfs.h"

#include "platform/core/config.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace pc {

// One visible host item: dos_name is the DOS name host_name_visible gave host_name, and st is its
// stat taken without following symlinks at listing time, updated only by refresh.
struct Vfs::HostEntry {
  std::string dos_name;
  std::string host_name;
  struct stat st {};
};

// The directory holding a path's last name, and that name's host entry when it exists.
struct Vfs::Located {
  // dir is an open descriptor of the folder holding the leaf; entry stays empty when the leaf is
  // not listed there, when the path is the root, or when it has wildcards.
  HostFd dir;
  std::optional<HostEntry> entry;
};

namespace {

// Handles 0 to 4 are set up by the constructor, so dos.handles below this is refused.
constexpr int kStandardHandles = 5;  // stdin, stdout, stderr, stdaux, stdprn

// ENOENT and ELOOP, which an O_NOFOLLOW open gives for a symlink, become `missing`, so mkdir and
// rmdir can report PathNotFound where file calls report FileNotFound; every errno not listed
// becomes AccessDenied.
DosError from_errno(int e, DosError missing = DosError::FileNotFound) {
  switch (e) {
    case ENOENT: case ELOOP: return missing;
    case ENOTDIR: return DosError::PathNotFound;
    case ENOSPC: case EDQUOT: case EFBIG: return DosError::DiskFull;
    case EMFILE: case ENFILE: return DosError::TooManyOpenFiles;
    case EXDEV: return DosError::NotSameDevice;
    default: return DosError::AccessDenied;
  }
}

// A decimal byte count with an optional k, m or g suffix in powers of 1024: "64k" gives 65536,
// "2M" gives 2097152. Empty text, a bare suffix, a sign or trailing characters give nullopt.
std::optional<std::uint64_t> parse_size(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t mult = 1;
  switch (s.back()) {
    case 'k': case 'K': mult = 1024; break;
    case 'm': case 'M': mult = 1024 * 1024; break;
    case 'g': case 'G': mult = 1024ull * 1024 * 1024; break;
    default: break;
  }
  if (mult != 1) s.remove_suffix(1);
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // At most 1 TiB in all, so the product never wraps.
  constexpr std::uint64_t kMax = std::uint64_t{1} << 40;
  // The division keeps v times mult within 2^40: with g, 1024 is accepted (exactly 1 TiB) and 1025
  // is refused.
  if (ec != std::errc{} || p != s.data() + s.size() || v > kMax / mult) return std::nullopt;
  return v * mult;
}

bool stat_of(int fd, struct stat& st) { return ::fstat(fd, &st) == 0; }

// "F[@DIR]" of a drive's seed= flag.
std::optional<DriveSeed> parse_seed(std::string_view text, std::string& why) {
  DriveSeed seed;
  std::string_view folder = text;
  // The last '@' splits off a DOS directory only when no '/' follows it, so a host path such as
  // "/data/a@b/x" stays a folder name, while "base@GAME\SAVE" gives folder "base" and parts GAME
  // and SAVE.
  const auto at = text.rfind('@');
  if (at != std::string_view::npos && text.substr(at + 1).find('/') == std::string_view::npos) {
    folder = text.substr(0, at);
    std::string_view dir = text.substr(at + 1);
    // Counts the canonical DOS path being built: "C:" plus a backslash and the name for each part,
    // so "GAME\SAVE" makes 2 + 5 + 5 = 12.
    std::size_t length = 2;  // "C:"
    while (!dir.empty()) {
      const auto sep = dir.find('\\');
      const auto part = dir.substr(0, sep);
      dir = sep == std::string_view::npos ? std::string_view{} : dir.substr(sep + 1);
      // Leading, trailing and doubled backslashes give empty parts, which are skipped.
      if (part.empty()) continue;
      std::string name;
      // host_name_visible supplies the DOS form of each part in `name`; "." and ".." are refused
      // so the seed directory cannot climb.
      if (part == "." || part == ".." || !host_name_visible(part, name)) {
        why = "seed= directory '" + std::string(part) + "' is not an 8.3 DOS name";
        return std::nullopt;
      }
      length += 1 + name.size();
      seed.dir.push_back(std::move(name));
    }
    // "folder@" or "folder@\" leaves no parts and is refused.
    if (seed.dir.empty()) {
      why = "seed= needs a directory after '@'";
      return std::nullopt;
    }
    if (length > kMaxCanonicalPath) {
      why = "seed= directory is longer than a DOS path";
      return std::nullopt;
    }
  }
  // Also catches "@DIR" with nothing before the '@'.
  if (folder.empty()) {
    why = "seed= needs a host folder";
    return std::nullopt;
  }
  seed.folder = std::string(folder);
  return seed;
}

}  // namespace

std::optional<DriveSpec> parse_drive_spec(std::string_view value, std::string* error) {
  // The message goes to *error only when the caller passed a place for it.
  auto fail = [error](std::string msg) -> std::optional<DriveSpec> {
    if (error) *error = std::move(msg);
    return std::nullopt;
  };
  DriveSpec spec;
  // Options are peeled from the right, so a folder name may itself hold commas.
  for (;;) {
    const auto comma = value.rfind(',');
    if (comma == std::string_view::npos) break;
    // The piece after the last comma is tried as an option; an unknown piece stops the peeling and
    // stays in the folder name, so "a,x,ro" maps folder "a,x" read-only.
    const auto opt = value.substr(comma + 1);
    if (opt == "ro") {
      spec.read_only = true;
    } else if (opt.starts_with("free=")) {
      const auto n = parse_size(opt.substr(5));
      if (!n) return fail("bad free= value '" + std::string(opt.substr(5)) + "'");
      // A later peel overwrites an earlier one, so with free= given twice the leftmost value wins.
      spec.free_bytes = *n;
    } else if (opt.starts_with("seed=")) {
      if (spec.seed) return fail("seed= given twice");
      std::string why;
      spec.seed = parse_seed(opt.substr(5), why);
      if (!spec.seed) return fail(why);
    } else {
      break;
    }
    value = value.substr(0, comma);
  }
  // Catches "" and option-only values such as ",ro".
  if (value.empty()) return fail("drive needs a host folder");
  spec.host_folder = std::string(value);
  return spec;
}

DosStamp dos_stamp_from_unix(std::int64_t seconds) {
  // Packs the UTC time into DOS fields: date as (year-1980)<<9 | month<<5 | day, time as hour<<11
  // | minute<<5 | seconds/2, so 2000-06-15 12:30:46 gives date 10447 and time 25559; odd seconds
  // round down.
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // Times before 1980, or that gmtime_r cannot convert, clamp to 1980-01-01 00:00.
  if (::gmtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return {(1 << 5) | 1, 0};
  // Years after 2107 do not fit the 7-bit year and clamp to 2107-12-31.
  if (tm.tm_year > 80 + 127) return {static_cast<std::uint16_t>((127 << 9) | (12 << 5) | 31), 0xBF7D};
  return {static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday),
          static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2))};
}

// The inverse of dos_stamp_from_unix, read as UTC; month 0 and day 0 clamp to January and 1, so an
// all-zero stamp reads as 1980-01-01, and other fields out of range are left for timegm to
// normalise.
std::int64_t unix_from_dos_stamp(DosStamp s) {
  std::tm tm{};
  tm.tm_year = (s.date >> 9) + 80;
  tm.tm_mon = std::max(((s.date >> 5) & 15) - 1, 0);
  tm.tm_mday = std::max(s.date & 31, 1);
  tm.tm_hour = s.time >> 11;
  tm.tm_min = (s.time >> 5) & 63;
  tm.tm_sec = (s.time & 31) * 2;
  return static_cast<std::int64_t>(::timegm(&tm));
}

DiskFree disk_free_figures(std::uint64_t free_bytes, std::uint64_t total_bytes) {
  // Both figures are capped at kMaxReportedDiskBytes, and total is never below free; the default
  // cluster is 64 sectors of 512 bytes.
  const std::uint64_t f = std::min(free_bytes, kMaxReportedDiskBytes);
  const std::uint64_t total = std::max(std::min(total_bytes, kMaxReportedDiskBytes), f);
  DiskFree d;
  d.sectors_per_cluster = 64;
  d.bytes_per_sector = 512;
  if (f > 0) {
    // Looks for the smallest k from ceil(f/65535) upward that divides f, so free space is exactly
    // f/k one-sector clusters of k bytes with the count within 16 bits: f = 100000 starts at k = 2
    // and gives 50000 clusters of 2 bytes. With no such k, as for a prime f above 65535, the
    // default stays.
    for (std::uint64_t k = std::max<std::uint64_t>(1, (f + 65534) / 65535); k <= 65535; ++k) {
      if (f % k == 0) {
        d.sectors_per_cluster = 1;
        d.bytes_per_sector = static_cast<std::uint16_t>(k);
        break;
      }
    }
  }
  const std::uint64_t cluster = std::uint64_t{d.sectors_per_cluster} * d.bytes_per_sector;
  d.avail_clusters = static_cast<std::uint16_t>(f / cluster);
  // The total in the chosen cluster size, never below the free count and capped at 65535.
  d.total_clusters = static_cast<std::uint16_t>(std::min<std::uint64_t>(65535, std::max(total / cluster, f / cluster)));
  return d;
}

// Each mapped drive's host folder is opened once as a directory descriptor that every later lookup
// on that drive starts from; a folder that cannot be opened throws, naming the drive letter and
// its absolute path.
Vfs::Vfs(Options options)
    : console_(std::move(options.console)),
      warn_(std::move(options.warn)),
      clock_(std::move(options.clock)),
      file_log_(std::move(options.file_log)),
      file_log_on_(std::move(options.file_log_on)) {
  if (options.handles < kStandardHandles || options.handles > 255)
    throw std::invalid_argument("dos.handles must be 5..255");
  for (std::size_t i = 0; i < drives_.size(); ++i) {
    if (!options.drives[i]) continue;
    Drive d;
    d.spec = *options.drives[i];
    d.root.reset(::open(d.spec.host_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d.root.valid()) {
      const int err = errno;
      std::error_code ec;
      const auto shown = std::filesystem::absolute(d.spec.host_folder, ec).lexically_normal().string();
      throw std::invalid_argument("drive " + std::string(1, static_cast<char>('A' + i)) + ": cannot open folder '" +
                                  shown + "': " + std::strerror(err));
    }
    // A budget exists only when free= was given; writes then count it down and deletes and
    // truncations give bytes back, otherwise the host's own figures apply.
    if (d.spec.free_bytes) d.budget = static_cast<std::int64_t>(*d.spec.free_bytes);
    drives_[i] = std::move(d);
  }
  // Start on the requested drive, or on the first mapped hard disk (C: onwards) when it is not mapped.
  state_.current_drive = options.current_drive;
  // An unmapped requested drive moves the start to the first mapped drive from C: upward; with
  // none mapped it stays on the requested drive.
  for (int d = 2; !drive_mapped(state_.current_drive) && d < kDriveCount; ++d) state_.current_drive = d;
  if (!drive_mapped(state_.current_drive)) state_.current_drive = options.current_drive;
  handles_.resize(static_cast<std::size_t>(options.handles));
  // Handles 0 to 2 reach the console and 3 to 4 NUL: stdin can only read, stdout and stderr only
  // write, and 3 and 4 do both.
  const Kind standard[kStandardHandles] = {Kind::Con, Kind::Con, Kind::Con, Kind::Nul, Kind::Nul};
  for (int h = 0; h < kStandardHandles; ++h) {
    OpenFile f;
    f.kind = standard[h];
    f.can_read = h == 0 || h >= 3;
    f.can_write = h != 0;
    handles_[static_cast<std::size_t>(h)] = std::move(f);
  }
}

void Vfs::warn(std::string_view text) const {
  if (warn_) warn_(text);
}

bool Vfs::drive_mapped(int drive) const {
  // Drive numbers count from 0 for A:; anything outside the table is unmapped.
  return drive >= 0 && drive < kDriveCount && drives_[static_cast<std::size_t>(drive)].has_value();
}

DosError Vfs::check_drive(int drive) const {
  if (drive_mapped(drive)) return DosError::None;
  // An unmapped A: reports DriveNotReady, every other unmapped or out-of-range drive InvalidDrive.
  return drive == 0 ? DosError::DriveNotReady : DosError::InvalidDrive;
}

DosError Vfs::set_current_drive(int drive) {
  if (const auto e = check_drive(drive); e != DosError::None) return e;
  state_.current_drive = drive;
  return DosError::None;
}

DosResult<DosPath> Vfs::resolve(std::string_view path, PathUse use) const {
  // parse_dos_path fills in the current drive and that drive's cwd from state_; a parse failure
  // passes straight through, and a parsed path on an unmapped drive is refused.
  auto p = parse_dos_path(path, state_, use);
  if (!p) return p;
  if (const auto e = check_drive(p.value.drive); e != DosError::None) return e;
  return p;
}

// ---- host side: every lookup starts at the drive's root descriptor and descends one listed name at a time.

std::vector<Vfs::HostEntry> Vfs::list_host(int dirfd) const {
  // Counts every host folder read, cached or not.
  ++host_listings_;
  std::vector<HostEntry> all;
  // "." is reopened so fdopendir takes a descriptor of its own and dirfd stays open for the
  // caller; after release the DIR owns it and closedir closes it.
  HostFd own(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!own.valid()) return all;
  DIR* dir = ::fdopendir(own.get());
  if (dir == nullptr) return all;
  own.release();
  while (const dirent* de = ::readdir(dir)) {
    HostEntry e;
    e.host_name = de->d_name;
    if (e.host_name == "." || e.host_name == "..") continue;
    // Only names host_name_visible accepts, giving them a DOS name, can be listed.
    if (!host_name_visible(e.host_name, e.dos_name)) continue;
    // AT_SYMLINK_NOFOLLOW stats a symlink itself, so the type check after it keeps links out of
    // every listing.
    if (::fstatat(dirfd, de->d_name, &e.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(e.st.st_mode) && !S_ISDIR(e.st.st_mode)) continue;  // symlinks, devices, sockets stay hidden
    // A DOS program opening this name reaches the device, never the file: listing it would hand out a
    // name that leads elsewhere.
    if (device_of(e.dos_name) != DosDevice::None) {
      // warned_ is keyed by device and inode, so a host item is warned about once however often
      // its folder is listed.
      if (warned_.insert({e.st.st_dev, e.st.st_ino}).second)
        warn("host entry '" + e.host_name + "' hidden: its name is a DOS device");
      continue;
    }
    all.push_back(std::move(e));
  }
  ::closedir(dir);
  // Sorting by host name first makes the choice among names with one DOS name independent of
  // readdir order: the bytewise smallest host name is kept.
  std::sort(all.begin(), all.end(), [](const HostEntry& a, const HostEntry& b) { return a.host_name < b.host_name; });
  std::map<std::string, bool> seen;
  std::vector<HostEntry> out;
  for (auto& e : all) {
    if (seen.contains(e.dos_name)) {
      // Once per host entry: lookups list the same folder again and again.
      if (warned_.insert({e.st.st_dev, e.st.st_ino}).second)
        warn("host entry '" + e.host_name + "' hidden: same DOS name as an earlier entry");
      continue;
    }
    seen[e.dos_name] = true;
    out.push_back(std::move(e));
  }
  // The DOS-name order is what find_entry's binary search relies on.
  std::sort(out.begin(), out.end(), [](const HostEntry& a, const HostEntry& b) { return a.dos_name < b.dos_name; });
  return out;
}

namespace {

bool same_stamp(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Whether a listing read at `now` of a folder with these stamps may be kept. Stamps come from the kernel's
// coarse clock and some file systems keep them coarser still: a change made just after the listing may
// leave the stamps as they were. A folder still for longer than its stamps' step shows any later change.
// Stamps with a fraction of a second come from a file system that keeps them to 10 ms or finer; whole
// seconds may be the two-second steps of the oldest ones.
bool settled(const struct stat& folder, const timespec& now) {
  // A nonzero nanosecond part on either stamp means fine stamps and 100 ms of slack, otherwise 2
  // s: mtime 10.05 s at now 10.2 s is settled, but a whole-second mtime of 10 s at now 11.5 s is
  // not, since 10 is not below 9.5.
  const bool fine = folder.st_mtim.tv_nsec != 0 || folder.st_ctim.tv_nsec != 0;
  const std::int64_t slack_ns = fine ? 100'000'000 : 2'000'000'000;
  const auto ns = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  const std::int64_t before = ns(now) - slack_ns;
  return ns(folder.st_mtim) < before && ns(folder.st_ctim) < before;
}

}  // namespace

// Listings are cached per folder device and inode and reused only while its mtime and ctime are
// unchanged; kept reports a reused listing, whose stats may be stale, so callers re-stat what they
// use. A listing of a folder changed too recently is returned but not stored.
Vfs::Entries Vfs::entries_of(int dirfd, bool& kept) const {
  kept = false;
  // The clock is read before the folder: whatever changes the folder from here on stamps it later.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  struct stat folder {};
  // When the folder cannot be stat'ed it is listed without touching the cache.
  if (!stat_of(dirfd, folder)) return std::make_shared<const std::vector<HostEntry>>(list_host(dirfd));
  const std::pair key{folder.st_dev, folder.st_ino};
  if (const auto it = listings_.find(key); it != listings_.end()) {
    if (same_stamp(it->second.mtime, folder.st_mtim) && same_stamp(it->second.ctime, folder.st_ctim)) {
      kept = true;
      return it->second.entries;
    }
    // A listing whose stamps moved is dropped before the folder is read again.
    listings_.erase(it);
  }
  // The listing is shared, so callers holding it keep a valid copy even after the cache drops it.
  auto entries = std::make_shared<const std::vector<HostEntry>>(list_host(dirfd));
  if (settled(folder, now)) listings_[key] = Listing{folder.st_mtim, folder.st_ctim, entries};
  return entries;
}

// Re-stats one entry by its host name: false when it has gone or its file type changed, such as a
// file replaced by a folder; otherwise st is updated, for example to a new size.
bool Vfs::refresh(int dirfd, HostEntry& e) const {
  struct stat st {};
  if (::fstatat(dirfd, e.host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if ((st.st_mode & S_IFMT) != (e.st.st_mode & S_IFMT)) return false;
  e.st = st;
  return true;
}

// A fresh listing's stat is used as it stands; an entry from a kept listing is re-stat'ed first,
// and when that fails all kept listings are dropped and the lookup runs again.
std::optional<Vfs::HostEntry> Vfs::find_entry(int dirfd, std::string_view dos_name) const {
  bool kept = false;
  const Entries entries = entries_of(dirfd, kept);
  const auto it = std::lower_bound(entries->begin(), entries->end(), dos_name,
                                   [](const HostEntry& e, std::string_view n) { return e.dos_name < n; });
  if (it == entries->end() || it->dos_name != dos_name) return std::nullopt;
  HostEntry e = *it;
  if (!kept || refresh(dirfd, e)) return e;
  // Gone or replaced while the folder's stamps stayed: the listing no longer holds, read it again.
  forget_listings();
  return find_entry(dirfd, dos_name);
}

DosResult<HostFd> Vfs::open_dir(int drive, std::span<const std::string> parts) const {
  // Dereferences the drive unchecked: callers have already checked it is mapped.
  const auto& d = drives_[static_cast<std::size_t>(drive)];
  HostFd cur(::openat(d->root.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!cur.valid()) return DosError::PathNotFound;
  // Each step opens only a name found in the listing, which holds no symlinks, "." or "..", and
  // O_NOFOLLOW refuses a symlink put under that name since the listing; any failure along the way
  // is PathNotFound.
  for (const auto& part : parts) {
    const auto e = find_entry(cur.get(), part);
    if (!e || !S_ISDIR(e->st.st_mode)) return DosError::PathNotFound;
    HostFd next(::openat(cur.get(), e->host_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return DosError::PathNotFound;
    cur = std::move(next);
  }
  return cur;
}

DosResult<Vfs::Located> Vfs::locate(const DosPath& path) const {
  if (const auto e = check_drive(path.drive); e != DosError::None) return e;
  const std::span<const std::string> parts(path.parts);
  // For C:\GAME\SAVE.DAT this opens GAME and looks up SAVE.DAT in it; the root opens itself and
  // has no entry.
  auto dir = open_dir(path.drive, path.is_root() ? parts : parts.first(parts.size() - 1));
  if (!dir) return dir.error;
  Located loc;
  loc.dir = std::move(dir.value);
  if (!path.is_root() && !path.wildcards) loc.entry = find_entry(loc.dir.get(), path.leaf());
  return loc;
}

// Folders get kDirectory and size 0, files kArchive and a size capped at 0xFFFFFFFF; either is
// read-only when the owner write bit is clear or the drive is not writable, and the stamp comes
// from whole mtime seconds.
DirEntry Vfs::entry_of(const std::string& name, const struct stat& st, int drive) const {
  DirEntry e;
  e.name = name;
  if (S_ISDIR(st.st_mode)) {
    e.attrib = dos_attr::kDirectory;
  } else {
    e.attrib = dos_attr::kArchive;
    e.size = static_cast<std::uint32_t>(std::min<off_t>(st.st_size, 0xFFFFFFFF));
  }
  if ((st.st_mode & S_IWUSR) == 0 || !writable_drive(drive)) e.attrib |= dos_attr::kReadOnly;
  e.stamp = dos_stamp_from_unix(st.st_mtim.tv_sec);
  return e;
}

// ---- directories

DosError Vfs::chdir(std::string_view path) {
  auto p = resolve(path);
  if (!p) return p.error;
  if (p.value.device != DosDevice::None) return DosError::PathNotFound;
  // The path must open as a folder before its parts become the drive's cwd; the current drive is
  // not changed here.
  const auto dir = open_dir(p.value.drive, p.value.parts);
  if (!dir) return dir.error;
  state_.cwd[static_cast<std::size_t>(p.value.drive)] = std::move(p.value.parts);
  return DosError::None;
}

DosError Vfs::enter(std::string_view path) {
  // Resolved first only to learn the drive, so a failed chdir leaves the current drive as it was.
  const auto p = resolve(path);
  if (!p) return p.error;
  if (const auto e = chdir(path); e != DosError::None) return e;
  return set_current_drive(p.value.drive);
}

DosResult<std::string> Vfs::getcwd(int drive) const {
  if (const auto e = check_drive(drive); e != DosError::None) return e;
  DosPath p;
  p.drive = drive;
  p.parts = state_.cwd[static_cast<std::size_t>(drive)];
  // The drive's stored cwd parts in canonical form.
  return p.canonical();
}

DosResult<std::string> Vfs::fullpath(std::string_view path) const {
  auto p = resolve(path);
  if (!p) return p.error;
  return p.value.canonical();
}

DosResult<DirEntry> Vfs::stat(std::string_view path) const {
  auto p = resolve(path);
  if (!p) return p.error;
  // Device names do not exist as files here, and the root reports as a nameless directory.
  if (p.value.device != DosDevice::None) return DosError::FileNotFound;
  auto loc = locate(p.value);
  if (!loc) return loc.error;
  if (p.value.is_root()) {
    DirEntry e;
    e.attrib = dos_attr::kDirectory;
    return e;
  }
  if (!loc.value.entry) return DosError::FileNotFound;
  // A trailing separator after a file name, as in "C:\README.TXT\", is PathNotFound.
  if (p.value.trailing_separator && !S_ISDIR(loc.value.entry->st.st_mode)) return DosError::PathNotFound;
  return entry_of(loc.value.entry->dos_name, loc.value.entry->st, p.value.drive);
}

DosError Vfs::access(std::string_view path, int mode) const {
  const auto e = stat(path);
  if (!e) return e.error;
  // Bit 2 of mode asks for write access, refused only by the read-only attribute; every other mode
  // needs only existence.
  if ((mode & 2) && (e.value.attrib & dos_attr::kReadOnly)) return DosError::AccessDenied;
  return DosError::None;
}

DosError Vfs::mkdir(std::string_view path) {
  auto p = resolve(path);
  if (!p) return p.error;
  if (p.value.is_root() || p.value.device != DosDevice::None) return DosError::AccessDenied;
  auto loc = locate(p.value);
  if (!loc) return loc.error;
  // Any existing entry, file or folder, refuses the new folder.
  if (!writable_drive(p.value.drive) || loc.value.entry) return DosError::AccessDenied;
  // Kept listings are dropped before the change, since a folder's stamps may not move soon enough
  // to show it.
  forget_listings();
  if (::mkdirat(loc.value.dir.get(), p.value.leaf().c_str(), 0777) != 0) return from_errno(errno, DosError::PathNotFound);
  return DosError::None;
}

DosError Vfs::rmdir(std::string_view path) {
  auto p = resolve(path);
  if (!p) return p.error;
  if (p.value.is_root() || p.value.device != DosDevice::None) return DosError::AccessDenied;
  auto loc = locate(p.value);
  if (!loc) return loc.error;
  if (!loc.value.entry || !S_ISDIR(loc.value.entry->st.st_mode)) return DosError::PathNotFound;
  // The drive's current directory itself cannot be removed.
  if (state_.cwd[static_cast<std::size_t>(p.value.drive)] == p.value.parts) return DosError::CurrentDirectory;
  if (!writable_drive(p.value.drive)) return DosError::AccessDenied;
  forget_listings();
  if (::unlinkat(loc.value.dir.get(), loc.value.entry->host_name.c_str(), AT_REMOVEDIR) != 0)
    return from_errno(errno, DosError::PathNotFound);
  return DosError::None;
}

DosError Vfs::remove(std::string_view path) {
  // Without a file log the host path is never worked out; with one, the result is logged with the
  // canonical DOS path and the host path relative to the drive root, empty when the call failed
  // before finding it.
  if (!logging()) return remove_entry(path, nullptr);
  std::string host;
  const DosError e = remove_entry(path, &host);
  const std::string dos = canonical_or_given(path);
  FileEvent ev{FileOp::Delete, dos, host};
  ev.error = e;
  file_log_(ev);
  return e;
}

DosError Vfs::remove_entry(std::string_view path, std::string* host) {
  auto p = resolve(path);
  if (!p) return p.error;
  if (p.value.is_root() || p.value.device != DosDevice::None) return DosError::AccessDenied;
  auto loc = locate(p.value);
  if (!loc) return loc.error;
  if (!loc.value.entry) return DosError::FileNotFound;
  const auto& st = loc.value.entry->st;
  // Folders, read-only drives and files without the owner write bit are refused.
  if (S_ISDIR(st.st_mode) || !writable_drive(p.value.drive) || (st.st_mode & S_IWUSR) == 0)
    return DosError::AccessDenied;
  // Worked out before the unlink, while the name still exists on the host.
  if (host) *host = host_relative(p.value.drive, loc.value.dir.get(), loc.value.entry->host_name);
  forget_listings();
  if (::unlinkat(loc.value.dir.get(), loc.value.entry->host_name.c_str(), 0) != 0) return from_errno(errno);
  auto& budget = drives_[static_cast<std::size_t>(p.value.drive)]->budget;
  // The size is credited only for the last link, since other links keep the data: a 300-byte file
  // deleted with a budget of 1000 leaves 1300.
  if (budget && st.st_nlink <= 1) *budget += st.st_size;
  return DosError::None;
}

DosError Vfs::rename(std::string_view from, std::string_view to) {
  if (!logging()) return rename_entry(from, to, nullptr, nullptr);
  std::string host_from, host_to;
  const DosError e = rename_entry(from, to, &host_from, &host_to);
  const std::string a = canonical_or_given(from), b = canonical_or_given(to);
  FileEvent ev{FileOp::Rename, a, host_from, b, host_to};
  ev.error = e;
  file_log_(ev);
  return e;
}

DosError Vfs::rename_entry(std::string_view from, std::string_view to, std::string* host_from, std::string* host_to) {
  auto a = resolve(from);
  if (!a) return a.error;
  auto b = resolve(to);
  if (!b) return b.error;
  // Checked before any host lookup, so a cross-drive rename never touches either folder.
  if (a.value.drive != b.value.drive) return DosError::NotSameDevice;
  if (a.value.is_root() || b.value.is_root() || a.value.device != DosDevice::None ||
      b.value.device != DosDevice::None)
    return DosError::AccessDenied;
  auto la = locate(a.value);
  if (!la) return la.error;
  if (!la.value.entry) return DosError::FileNotFound;
  auto lb = locate(b.value);
  if (!lb) return lb.error;
  // The target must not exist; RENAME_NOREPLACE also refuses a target that appears between this
  // check and the rename.
  if (lb.value.entry || !writable_drive(a.value.drive)) return DosError::AccessDenied;
  // A folder may be renamed only within its parent, while a file may move to another folder of the
  // same drive.
  if (S_ISDIR(la.value.entry->st.st_mode) && a.value.parent_canonical() != b.value.parent_canonical())
    return DosError::AccessDenied;  // DOS renames directories in place only
  if (host_from) *host_from = host_relative(a.value.drive, la.value.dir.get(), la.value.entry->host_name);
  // The target has no host entry yet, so its host name is the DOS leaf as resolved.
  if (host_to) *host_to = host_relative(b.value.drive, lb.value.dir.get(), b.value.leaf());
  forget_listings();
  if (::renameat2(la.value.dir.get(), la.value.entry->host_name.c_str(), lb.value.dir.get(), b.value.leaf().c_str(),
                  RENAME_NOREPLACE) != 0)
    return from_errno(errno);
  return DosError::None;
}

// ---- search

DosResult<std::vector<DirEntry>> Vfs::collect(const DosPath& dir, std::string_view pattern,
                                              std::uint8_t attrib) const {
  // Lists one folder for findfirst and list_directory, keeping entries whose DOS name matches
  // pattern; folders only when attrib asks for kDirectory, files whatever else attrib holds.
  const auto fd = open_dir(dir.drive, dir.parts);
  if (!fd) return fd.error;
  std::vector<DirEntry> out;
  const bool dirs = (attrib & dos_attr::kDirectory) != 0;
  // Below the root, "." and ".." are added when they match, both carrying this folder's own stat.
  if (dirs && !dir.is_root()) {
    struct stat st {};
    if (stat_of(fd.value.get(), st)) {
      for (const char* dot : {".", ".."})
        if (match_dos_pattern(pattern, dot)) out.push_back(entry_of(dot, st, dir.drive));
    }
  }
  bool kept = false;
  Entries entries = entries_of(fd.value.get(), kept);
  // Copied out of the shared listing so refresh can update each copy's stat; one failed refresh
  // drops the kept listings and the folder is read once more.
  std::vector<HostEntry> listed(entries->begin(), entries->end());
  if (kept && !std::all_of(listed.begin(), listed.end(), [&](HostEntry& e) { return refresh(fd.value.get(), e); })) {
    forget_listings();
    entries = entries_of(fd.value.get(), kept);
    listed.assign(entries->begin(), entries->end());
  }
  for (const auto& e : listed) {
    if (S_ISDIR(e.st.st_mode) && !dirs) continue;
    if (match_dos_pattern(pattern, e.dos_name)) out.push_back(entry_of(e.dos_name, e.st, dir.drive));
  }
  return out;
}

DosResult<DirEntry> Vfs::findfirst(std::string_view pattern, std::uint8_t attrib, FindCursor& cursor) const {
  // Reset first so a failed search leaves no results from an earlier one.
  cursor = FindCursor{};
  auto r = [&]() -> DosResult<DirEntry> {
    auto p = resolve(pattern, PathUse::Pattern);
    if (!p) return p.error;
    // The leaf is the pattern and the rest the folder: "C:\GAME\*.DAT" searches C:\GAME for *.DAT;
    // a bare root or a trailing separator has no pattern and is PathNotFound.
    if (p.value.is_root() || p.value.trailing_separator) return DosError::PathNotFound;
    const std::string leaf = p.value.leaf();
    DosPath dir = p.value;
    dir.parts.pop_back();
    // All matches are gathered now into the cursor, which findnext then walks without reading the
    // host again.
    auto found = collect(dir, leaf, attrib);
    if (!found) return found.error;
    cursor.entries_ = std::move(found.value);
    if (!cursor.active()) return DosError::NoMoreFiles;
    return cursor.entries_[cursor.next_++];
  }();
  if (logging()) log_find(FileOp::Find, pattern, r);
  return r;
}

DosResult<DirEntry> Vfs::findnext(FindCursor& cursor) const {
  DosResult<DirEntry> r = DosError::NoMoreFiles;
  // Returns matches as they stood at findfirst, then NoMoreFiles once the cursor is no longer
  // active.
  if (cursor.active()) r = cursor.entries_[cursor.next_++];
  if (logging()) log_find(FileOp::FindNext, {}, r);
  return r;
}

DosResult<std::vector<DirEntry>> Vfs::list_directory(std::string_view path) const {
  auto p = resolve(path);
  if (!p) return p.error;
  if (p.value.device != DosDevice::None) return DosError::PathNotFound;
  // Everything in the folder, folders included, with "." and ".." below the root.
  return collect(p.value, "*.*", dos_attr::kDirectory);
}

DosResult<DiskFree> Vfs::disk_free(int drive) const {
  if (const auto e = check_drive(drive); e != DosError::None) return e;
  const auto& d = *drives_[static_cast<std::size_t>(drive)];
  struct statvfs sv {};
  std::uint64_t host_free = 0, host_total = 0;
  if (::fstatvfs(d.root.get(), &sv) == 0) {
    // f_bavail is the space left for unprivileged users; when fstatvfs fails both host figures
    // stay 0.
    host_free = std::uint64_t{sv.f_bavail} * sv.f_frsize;
    host_total = std::uint64_t{sv.f_blocks} * sv.f_frsize;
  }
  // A free= budget replaces the host's free space, a budget below zero reporting 0, and total is
  // raised to at least free.
  const std::uint64_t free = d.budget ? static_cast<std::uint64_t>(std::max<std::int64_t>(*d.budget, 0)) : host_free;
  return disk_free_figures(free, std::max(host_total, free));
}

// ---- handles

Vfs::OpenFile* Vfs::file(int handle) {
  // nullptr for a number outside the table or a closed slot.
  if (handle < 0 || static_cast<std::size_t>(handle) >= handles_.size()) return nullptr;
  auto& slot = handles_[static_cast<std::size_t>(handle)];
  return slot ? &*slot : nullptr;
}

// Delegates to the non-const lookup, which changes nothing.
const Vfs::OpenFile* Vfs::file(int handle) const { return const_cast<Vfs*>(this)->file(handle); }

int Vfs::free_slot() const {
  // The lowest closed slot, or -1 when every slot is open.
  for (std::size_t i = 0; i < handles_.size(); ++i)
    if (!handles_[i]) return static_cast<int>(i);
  return -1;
}

DosResult<int> Vfs::open_file(std::string_view path, unsigned flags) {
  const unsigned acc = flags & dos_open::kAccessMask;
  // The low bits give the access: describe reads 0 as read, 1 as write and 2 as both; 3 is
  // refused.
  if (acc == 3) return DosError::InvalidAccess;
  auto p = resolve(path);
  if (!p) return p.error;
  const DosPath& dp = p.value;
  if (dp.trailing_separator) return DosError::PathNotFound;
  if (dp.is_root()) return DosError::AccessDenied;
  // The slot is found before any host work, so a full table fails without touching the host.
  const int slot = free_slot();
  if (slot < 0) return DosError::TooManyOpenFiles;

  OpenFile f;
  f.drive = dp.drive;
  f.can_read = acc != dos_open::kWrite;
  f.can_write = acc != dos_open::kRead;
  // A device name needs only an existing parent folder and opens no host file; Unavailable devices
  // are refused.
  if (dp.device != DosDevice::None) {
    if (dp.device == DosDevice::Unavailable) return DosError::AccessDenied;
    const auto dir = open_dir(dp.drive, std::span<const std::string>(dp.parts).first(dp.parts.size() - 1));
    if (!dir) return dir.error;
    f.kind = dp.device == DosDevice::Con ? Kind::Con : Kind::Nul;
    handles_[static_cast<std::size_t>(slot)] = std::move(f);
    return slot;
  }

  f.path = dp.canonical();
  // faults_ may refuse the open for this canonical path before the host is touched.
  if (const auto fault = faults_.open_fault(f.path)) return *fault;
  // Write access, create and truncate all count as changes, and each is refused on a read-only
  // drive even when the file exists.
  const bool changes = f.can_write || (flags & (dos_open::kCreate | dos_open::kTruncate));
  if (changes && !writable_drive(dp.drive)) return DosError::AccessDenied;
  auto loc = locate(dp);
  if (!loc) return loc.error;

  const int host_acc = acc == dos_open::kRead ? O_RDONLY : acc == dos_open::kWrite ? O_WRONLY : O_RDWR;
  // O_NOFOLLOW refuses a symlink put under the listed name; O_NONBLOCK keeps the open from waiting
  // on a FIFO put there, and is cleared below once the file is known to be regular.
  const int common = host_acc | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  auto& budget = drives_[static_cast<std::size_t>(dp.drive)]->budget;
  if (loc.value.entry) {
    const auto& e = *loc.value.entry;
    if ((flags & dos_open::kCreate) && (flags & dos_open::kExclusive)) return DosError::FileExists;
    if (!S_ISREG(e.st.st_mode)) return DosError::AccessDenied;
    if (changes && (e.st.st_mode & S_IWUSR) == 0) return DosError::AccessDenied;
    f.fd.reset(::openat(loc.value.dir.get(), e.host_name.c_str(), common));
    if (!f.fd.valid()) return from_errno(errno);
    struct stat st {};
    // The opened descriptor is checked again, since the name may have been replaced between
    // listing and open.
    if (!stat_of(f.fd.get(), st) || !S_ISREG(st.st_mode)) return DosError::AccessDenied;
    if (flags & dos_open::kTruncate) {
      if (::ftruncate(f.fd.get(), 0) != 0) return from_errno(errno);
      // Truncation gives the old size back to the budget, and written makes close stamp the file.
      if (budget) *budget += st.st_size;
      f.written = true;
    }
  } else {
    if (!(flags & dos_open::kCreate)) return DosError::FileNotFound;
    forget_listings();
    // O_EXCL makes the create fail rather than open a file that appeared after the listing; the
    // host name is the DOS leaf.
    f.fd.reset(::openat(loc.value.dir.get(), dp.leaf().c_str(), common | O_CREAT | O_EXCL, 0666));
    if (!f.fd.valid()) return from_errno(errno);
    f.written = true;
  }
  ::fcntl(f.fd.get(), F_SETFL, ::fcntl(f.fd.get(), F_GETFL) & ~O_NONBLOCK);
  // faults_ may cap how many bytes this handle can write before DiskFull.
  f.fault_left = faults_.write_limit(f.path);
  handles_[static_cast<std::size_t>(slot)] = std::move(f);
  return slot;
}

DosError Vfs::close(int handle) {
  OpenFile* f = file(handle);
  if (f == nullptr) return DosError::InvalidHandle;
  // A host file is logged with its read and written totals, then stamped: a stamp from set_ftime
  // wins, else clock_ time when the handle wrote, created or truncated; otherwise the host's times
  // stand. Device handles, standard ones included, are simply freed.
  if (f->kind == Kind::File) {
    if (logging()) {
      FileEvent ev{FileOp::Close, f->path};
      ev.handle = handle;
      ev.asked = f->bytes_read;
      ev.done = f->bytes_written;
      file_log_(ev);
    }
    std::optional<std::int64_t> t;
    if (f->explicit_stamp)
      t = unix_from_dos_stamp(*f->explicit_stamp);
    else if (f->written && clock_)
      t = clock_();
    if (t) {
      const timespec times[2] = {{*t, 0}, {*t, 0}};
      ::futimens(f->fd.get(), times);
    }
  }
  handles_[static_cast<std::size_t>(handle)].reset();
  return DosError::None;
}

DosResult<std::size_t> Vfs::read(int handle, std::span<char> buffer) {
  OpenFile* f = file(handle);
  if (f == nullptr) return DosError::InvalidHandle;
  if (!f->can_read) return DosError::AccessDenied;
  // NUL reads as end of file, and the console reads only through its callback, giving 0 without
  // one.
  if (f->kind == Kind::Nul) return std::size_t{0};
  if (f->kind == Kind::Con) return console_.read ? console_.read(buffer) : std::size_t{0};
  std::size_t done = 0;
  DosError error = DosError::None;
  // Loops until the buffer is full, end of file or an error, retrying EINTR; bytes read before an
  // error are returned with it.
  while (done < buffer.size()) {
    const ssize_t n = ::read(f->fd.get(), buffer.data() + done, buffer.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = from_errno(errno);
      break;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  f->bytes_read += done;
  if (logging()) log_transfer(FileOp::Read, handle, f->path, buffer.size(), done, error);
  return {done, error};
}

DosResult<std::size_t> Vfs::write(int handle, std::span<const char> data) {
  OpenFile* f = file(handle);
  if (f == nullptr) return DosError::InvalidHandle;
  if (!f->can_write) return DosError::AccessDenied;
  if (f->kind == Kind::Nul) return data.size();
  if (f->kind == Kind::Con) {
    if (console_.write) console_.write(data);
    return data.size();
  }
  struct stat st {};
  // Position and size are read first so growth past the end can be charged against the budget.
  const off_t pos = ::lseek(f->fd.get(), 0, SEEK_CUR);
  if (pos < 0 || !stat_of(f->fd.get(), st)) return DosError::AccessDenied;
  auto& budget = drives_[static_cast<std::size_t>(f->drive)]->budget;
  f->written = true;

  if (data.empty()) {  // a zero-length write sets the file's size to the position
    // A zero-length write sets the size to the position, refused with DiskFull when the growth
    // passes the budget: size 100, position 500, budget 300 grows by 400.
    if (budget && pos > st.st_size && pos - st.st_size > *budget) return {std::size_t{0}, DosError::DiskFull};
    if (::ftruncate(f->fd.get(), pos) != 0) return from_errno(errno);
    if (budget) *budget -= pos - st.st_size;
    return std::size_t{0};
  }

  std::size_t n = data.size();
  DosError shortfall = DosError::None;
  // The fault allowance cuts the write short and reports DiskFull for the rest.
  if (f->fault_left && n > *f->fault_left) {
    n = static_cast<std::size_t>(*f->fault_left);
    shortfall = DosError::DiskFull;
  }
  if (budget) {
    // Overwriting existing bytes costs nothing: size 1000, budget 200, position 900 leave room for
    // 300, so a 500-byte write writes 300 and reports DiskFull.
    const std::int64_t room = std::max<std::int64_t>(0, st.st_size + *budget - pos);
    if (static_cast<std::int64_t>(n) > room) {
      n = static_cast<std::size_t>(room);
      shortfall = DosError::DiskFull;
    }
  }
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(f->fd.get(), data.data() + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // A write that makes no progress counts as a full disk.
      shortfall = w < 0 ? from_errno(errno) : DosError::DiskFull;
      break;
    }
    done += static_cast<std::size_t>(w);
  }
  // Only growth past the old size is charged: position 900 plus 300 written less size 1000 charges
  // 200.
  if (budget) *budget -= std::max<std::int64_t>(0, pos + static_cast<std::int64_t>(done) - st.st_size);
  if (f->fault_left) *f->fault_left -= done;
  f->bytes_written += done;
  if (logging()) log_transfer(FileOp::Write, handle, f->path, data.size(), done, shortfall);
  return {done, shortfall};
}

DosResult<std::int64_t> Vfs::lseek(int handle, std::int64_t offset, SeekFrom from) {
  OpenFile* f = file(handle);
  if (f == nullptr) return DosError::InvalidHandle;
  // Devices have no position and always report 0.
  if (f->kind != Kind::File) return std::int64_t{0};
  // DOS keeps a 32-bit pointer; positions before the start are refused rather than wrapped, and a refused
  // seek leaves the pointer where it was.
  off_t base = 0;
  if (from == SeekFrom::Current) {
    base = ::lseek(f->fd.get(), 0, SEEK_CUR);
  } else if (from == SeekFrom::End) {
    struct stat st {};
    base = stat_of(f->fd.get(), st) ? st.st_size : -1;
  }
  // From the end of a 100-byte file an offset of -1 gives 99; a failed position or stat read gives
  // a base of -1 and SeekError.
  if (base < 0 || base + offset < 0 || base + offset > 0xFFFFFFFFll) return DosError::SeekError;
  const off_t r = ::lseek(f->fd.get(), base + offset, SEEK_SET);
  if (r < 0) return DosError::SeekError;
  return static_cast<std::int64_t>(r);
}

DosResult<std::int64_t> Vfs::filelength(int handle) const {
  const OpenFile* f = file(handle);
  if (f == nullptr) return DosError::InvalidHandle;
  // Devices report length 0.
  if (f->kind != Kind::File) return std::int64_t{0};
  struct stat st {};
  if (!stat_of(f->fd.get(), st)) return DosError::AccessDenied;
  return static_cast<std::int64_t>(st.st_size);
}

DosResult<DosStamp> Vfs::get_ftime(int handle) const {
  const OpenFile* f = file(handle);
  if (f == nullptr) return DosError::InvalidHandle;
  if (f->kind != Kind::File) return DosStamp{};
  // A stamp from set_ftime is reported ahead of the host time, since it reaches the host only at
  // close.
  if (f->explicit_stamp) return *f->explicit_stamp;
  struct stat st {};
  if (!stat_of(f->fd.get(), st)) return DosError::AccessDenied;
  return dos_stamp_from_unix(st.st_mtim.tv_sec);
}

DosError Vfs::set_ftime(int handle, DosStamp stamp) {
  OpenFile* f = file(handle);
  if (f == nullptr) return DosError::InvalidHandle;
  // Only stored until close; on a device it is ignored and still succeeds.
  if (f->kind == Kind::File) f->explicit_stamp = stamp;
  return DosError::None;
}

DosResult<FileId> Vfs::file_id(int handle) const {
  const OpenFile* f = file(handle);
  if (f == nullptr) return DosError::InvalidHandle;
  if (f->kind != Kind::File) return DosError::AccessDenied;
  struct stat st {};
  if (!stat_of(f->fd.get(), st)) return DosError::AccessDenied;
  // Device and inode let callers tell whether two handles reach the same host file.
  return FileId{st.st_dev, st.st_ino};
}

bool Vfs::is_device(int handle) const {
  const OpenFile* f = file(handle);
  return f != nullptr && f->kind != Kind::File;
}

int Vfs::open_file_count() const {
  // Counts host files only, never device or standard handles.
  return static_cast<int>(
      std::count_if(handles_.begin(), handles_.end(), [](const auto& h) { return h && h->kind == Kind::File; }));
}

void Vfs::close_program_files() {
  // Closes only host files, each logged and stamped as in close; device handles, standard ones
  // included, stay open.
  for (std::size_t h = 0; h < handles_.size(); ++h)
    if (handles_[h] && handles_[h]->kind == Kind::File) close(static_cast<int>(h));
}

std::string Vfs::handle_path(int handle) const {
  const OpenFile* f = file(handle);
  // Empty for closed handles and devices, which never get a path.
  return f != nullptr ? f->path : std::string{};
}

// ---- the file log

std::string describe(const FileEvent& e) {
  // One line per event, with "-" for an empty host path and errors as their DOS code: a read of
  // 512 bytes on handle 5 that got 100 gives "5 C:\A.TXT 512 -> 100".
  const auto host = [](std::string_view h) { return h.empty() ? std::string("-") : std::string(h); };
  const std::string err = "error " + std::to_string(static_cast<unsigned>(e.error));
  const std::string result = e.error == DosError::None ? "ok" : err;
  std::string s;
  switch (e.op) {
    case FileOp::Open:
    case FileOp::Create: {
      const unsigned acc = e.flags & dos_open::kAccessMask;
      s = std::string(e.dos_path) + " " + host(e.host_path) + " " + (acc == 0 ? "r" : acc == 1 ? "w" : "rw") + " -> " +
          (e.error == DosError::None ? std::to_string(e.handle) : err);
      break;
    }
    case FileOp::Read:
    case FileOp::Write:
      s = std::to_string(e.handle) + " " + std::string(e.dos_path) + " " + std::to_string(e.asked) + " -> " +
          std::to_string(e.done) + (e.error == DosError::None ? "" : " " + err);
      break;
    case FileOp::Close:
      s = std::to_string(e.handle) + " " + std::string(e.dos_path) + " read " + std::to_string(e.asked) + " written " +
          std::to_string(e.done);
      break;
    case FileOp::Delete:
      s = std::string(e.dos_path) + " " + host(e.host_path) + " -> " + result;
      break;
    case FileOp::Rename:
      s = std::string(e.dos_path) + " " + std::string(e.dos_path2) + " " + host(e.host_path) + " " +
          host(e.host_path2) + " -> " + result;
      break;
    case FileOp::Find:
      s = std::string(e.dos_path) + " -> " + (e.error == DosError::None ? std::string(e.dos_path2) : err);
      break;
    case FileOp::FindNext:
      s = "-> " + (e.error == DosError::None ? std::string(e.dos_path2) : err);
      break;
  }
  return s;
}

std::string Vfs::canonical_or_given(std::string_view path, PathUse use) const {
  auto p = resolve(path, use);
  // A path that does not resolve is logged in printable form as given, so failed calls still show
  // what was asked.
  return p ? p.value.canonical() : printable(path);
}

std::string Vfs::host_relative(int drive, int dirfd, std::string_view name) const {
  // Reads the /proc/self/fd link of a descriptor; an unreadable link gives an empty string.
  const auto link_of = [](int fd) {
    std::array<char, 4096> buf{};
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size() - 1);
    return n > 0 ? std::string(buf.data(), static_cast<std::size_t>(n)) : std::string();
  };
  const std::string root = link_of(drives_[static_cast<std::size_t>(drive)]->root.get());
  std::string rel = link_of(dirfd);
  // The root prefix is stripped only at a '/' boundary: root /srv/dos, folder /srv/dos/GAME and
  // name save.dat give "GAME/save.dat", a folder equal to the root gives "save.dat", and /srv/dos2
  // keeps its full path.
  if (!root.empty() && rel.starts_with(root) && (rel.size() == root.size() || rel[root.size()] == '/'))
    rel.erase(0, std::min(rel.size(), root.size() + 1));
  if (!name.empty()) rel += (rel.empty() ? "" : "/") + std::string(name);
  return rel;
}

void Vfs::log_transfer(FileOp op, int handle, const std::string& path, std::size_t asked, std::size_t done,
                       DosError error) const {
  FileEvent ev{op, path};
  ev.handle = handle;
  ev.asked = asked;
  ev.done = done;
  ev.error = error;
  file_log_(ev);
}

void Vfs::log_open(std::string_view path, unsigned flags, const DosResult<int>& r) const {
  const OpenFile* f = r.ok() ? file(r.value) : nullptr;
  // Device opens are not logged, and failed opens are logged with handle -1.
  if (r.ok() && (f == nullptr || f->kind != Kind::File)) return;  // a device: not a file
  const std::string dos = f ? f->path : canonical_or_given(path);
  // Taken from the open file's own descriptor, so it names the host file actually reached.
  const std::string host = f ? host_relative(f->drive, f->fd.get(), {}) : std::string();
  FileEvent ev{(flags & dos_open::kCreate) ? FileOp::Create : FileOp::Open, dos, host};
  ev.flags = flags;
  ev.handle = r.ok() ? r.value : -1;
  ev.error = r.error;
  file_log_(ev);
}

void Vfs::log_find(FileOp op, std::string_view pattern, const DosResult<DirEntry>& r) const {
  // Only findfirst records its pattern; dos_path2 carries the name found, when any.
  const std::string pat = op == FileOp::Find ? canonical_or_given(pattern, PathUse::Pattern) : std::string();
  FileEvent ev{op, pat};
  if (r.ok()) ev.dos_path2 = r.value.name;
  ev.error = r.error;
  file_log_(ev);
}

}  // namespace pc
