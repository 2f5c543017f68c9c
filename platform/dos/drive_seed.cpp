// Seeded drives: the walk over the seed, the copies and the records beside the drive.
#include "platform/dos/drive_seed.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>

#include "platform/core/config.h"
#include "platform/dos/host_fd.h"

namespace pc {

namespace {

constexpr std::string_view kSuiteData = "$SUITE_DATA";
constexpr std::uint64_t kFnvBasis = 14695981039346656037ull;
constexpr std::uint64_t kFnvPrime = 1099511628211ull;
constexpr std::size_t kMaxRecordsFile = 64u << 20;
// A temporary file of a seeding is stale when its process has gone, or when it is older than any seeding
// lasts (the process id may have been taken by another process since).
constexpr auto kStaleTempAge = std::chrono::hours(1);
constexpr std::string_view kTempSuffix = ".tmp";
constexpr std::string_view kCopyTemp = ".seed";  // a copy on its way into a drive folder: ".seed-...tmp"

[[noreturn]] void fail(std::string_view option, const std::string& what) {
  throw ConfigError("option '" + std::string(option) + "': " + what);
}

std::string errno_text(int e) { return std::strerror(e); }

// `$SUITE_DATA` or `$SUITE_DATA/...` at the start; anything else is a plain folder name.
bool names_suite_data(std::string_view folder) {
  return folder.starts_with(kSuiteData) && (folder.size() == kSuiteData.size() || folder[kSuiteData.size()] == '/');
}

std::string lower_ascii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

std::uint64_t fnv_step(std::uint64_t h, std::string_view bytes) {
  for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * kFnvPrime;
  return h;
}

// The record of an open file's bytes; nullopt on a read error.
std::optional<SeedRecord> record_of_fd(int fd) {
  SeedRecord r{0, kFnvBasis};
  std::array<char, 1 << 16> buf;
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return r;
    r.size += std::uint64_t(n);
    r.hash = fnv_step(r.hash, std::string_view(buf.data(), std::size_t(n)));
  }
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(std::size_t(n));
  }
  return true;
}

// This process's mark in its temporary names: it tells them from those a process that had the same id left.
const std::string& process_nonce() {
  static const std::string nonce = [] {
    std::random_device rd;
    std::array<char, 17> hex{};
    std::snprintf(hex.data(), hex.size(), "%08x%08x", unsigned(rd()), unsigned(rd()));
    return std::string(hex.data());
  }();
  return nonce;
}

// A temporary name of this process: "<stem>-PID-NONCE-N.tmp", N counted over every seeding of the process
// (threads included).
std::string temp_name(std::string_view stem) {
  static std::atomic<unsigned> serial{0};
  return std::string(stem) + "-" + std::to_string(::getpid()) + "-" + process_nonce() + "-" +
         std::to_string(serial++) + std::string(kTempSuffix);
}

// Whether `name` in `dirfd` is a temporary file left by a seeding that will never finish it: a
// "<stem>-PID-NONCE-N.tmp" whose process is gone (or is this one, from before the id was reused), or a
// temporary file of the stem older than any seeding lasts (the fixed "<stem>.tmp" of earlier versions
// included).
bool stale_temp(int dirfd, const std::string& name, std::string_view stem) {
  if (!name.starts_with(stem) || !name.ends_with(kTempSuffix) ||
      name.size() < stem.size() + kTempSuffix.size())
    return false;
  // "" (the fixed name) or "-PID-NONCE-N"; anything else is not a seeding's.
  const std::string_view rest(name.data() + stem.size(), name.size() - stem.size() - kTempSuffix.size());
  long pid = 0;
  std::string_view nonce;
  if (!rest.empty()) {
    const auto digits = [](std::string_view t) {
      return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const auto a = rest.find('-', 1), b = a == std::string_view::npos ? a : rest.find('-', a + 1);
    if (rest.front() != '-' || b == std::string_view::npos) return false;
    const std::string_view pid_text = rest.substr(1, a - 1), serial = rest.substr(b + 1);
    nonce = rest.substr(a + 1, b - a - 1);
    if (!digits(pid_text) || !digits(serial) || nonce.size() != 16 || pid_text.size() > 9) return false;
    std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
  }
  struct stat st {};
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto modified =
      std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  if (std::chrono::system_clock::now() - modified > kStaleTempAge) return true;
  if (rest.empty() || pid <= 0) return false;
  if (pid == long(::getpid())) return nonce != process_nonce();
  return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// Removes the stale temporary files "<stem>..." in `dirfd`.
void remove_stale_temps(int dirfd, std::string_view stem) {
  HostFd own(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* d = own.valid() ? ::fdopendir(own.get()) : nullptr;
  if (d == nullptr) return;
  own.release();
  std::vector<std::string> stale;
  while (const dirent* de = ::readdir(d))
    if (stale_temp(dirfd, de->d_name, stem)) stale.emplace_back(de->d_name);
  ::closedir(d);
  for (const std::string& n : stale) ::unlinkat(dirfd, n.c_str(), 0);
}

// The names in a host folder, keyed without case; of names equal but for case the first in byte order
// stands, as the Vfs shows it.
std::map<std::string, std::string> names_without_case(int dirfd) {
  std::vector<std::string> names;
  HostFd own(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (DIR* d = own.valid() ? ::fdopendir(own.get()) : nullptr) {
    own.release();
    while (const dirent* de = ::readdir(d)) {
      std::string n = de->d_name;
      if (n != "." && n != "..") names.push_back(std::move(n));
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::map<std::string, std::string> out;
  for (auto& n : names) out.emplace(lower_ascii(n), n);
  return out;
}

struct Seeder {
  std::string_view option;
  const SeedRecords& old_records;
  const std::function<void(std::string_view)>& notice;
  SeedRecords records;
  SeedOutcome outcome;

  // A folder of the drive, found without case or made with `name`; nullopt when the drive holds something
  // else under that name (the program's, left alone).
  std::optional<HostFd> enter(int dirfd, std::map<std::string, std::string>& names, const std::string& name,
                              const std::string& shown) {
    auto it = names.find(lower_ascii(name));
    std::string actual = it == names.end() ? name : it->second;
    if (it == names.end()) {
      if (::mkdirat(dirfd, name.c_str(), 0777) != 0 && errno != EEXIST)
        fail(option, "cannot make the folder '" + shown + "': " + errno_text(errno));
      names.emplace(lower_ascii(name), name);
    }
    HostFd fd(::openat(dirfd, actual.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return std::nullopt;
    return fd;
  }

  // Copies `from` (open) over the drive's `name` in `dirfd`: a temporary file renamed into place, so a
  // copy is whole or absent.
  void copy(int from, const struct stat& from_st, int dirfd, const std::string& name, const std::string& shown) {
    const std::string temp = temp_name(kCopyTemp);
    HostFd to(::openat(dirfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!to.valid()) fail(option, "cannot write '" + shown + "': " + errno_text(errno));
    bool ok = ::lseek(from, 0, SEEK_SET) == 0;
    int err = ok ? 0 : errno;
    std::array<char, 1 << 16> buf;
    while (ok) {
      const ssize_t n = ::read(from, buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        if (n < 0) ok = false, err = errno;
        break;
      }
      if (!write_all(to.get(), std::string_view(buf.data(), std::size_t(n)))) ok = false, err = errno;
    }
    if (ok && ::close(to.release()) != 0) ok = false, err = errno;
    if (ok && ::renameat(dirfd, temp.c_str(), dirfd, name.c_str()) != 0) ok = false, err = errno;
    if (!ok) {
      ::unlinkat(dirfd, temp.c_str(), 0);
      fail(option, "cannot copy the seed file to '" + shown + "': " + errno_text(err));
    }
    // The copy carries the seed file's time, as an installed file carries the disk's: given once it is in
    // place, so that the temporary file's own time tells its age to a seeding beside this one (an old seed's
    // time would make it stale there, removed before its rename).
    const std::array<timespec, 2> times = {from_st.st_atim, from_st.st_mtim};
    ::utimensat(dirfd, name.c_str(), times.data(), AT_SYMLINK_NOFOLLOW);
  }

  void file(int seed_dir, const std::string& seed_name, int dirfd, std::map<std::string, std::string>& names,
            const std::string& rel, const std::string& shown_dir) {
    HostFd from(::openat(seed_dir, seed_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat from_st {};
    std::optional<SeedRecord> fresh;
    if (from.valid() && ::fstat(from.get(), &from_st) == 0) fresh = record_of_fd(from.get());
    if (!fresh) fail(option, "cannot read the seed file '" + rel + "': " + errno_text(errno));
    const auto old = old_records.find(rel);
    const std::optional<SeedRecord> base =
        old == old_records.end() ? std::nullopt : std::optional<SeedRecord>(old->second);

    const auto it = names.find(lower_ascii(seed_name));
    const std::string name = it == names.end() ? seed_name : it->second;
    const std::string shown = shown_dir + "/" + name;
    if (it == names.end()) {
      copy(from.get(), from_st, dirfd, name, shown);
      names.emplace(lower_ascii(name), name);
      records[rel] = *fresh;
      outcome.copied.push_back(rel);
      return;
    }
    HostFd current(::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    std::optional<SeedRecord> now;
    if (current.valid() && ::fstat(current.get(), &st) == 0 && S_ISREG(st.st_mode)) now = record_of_fd(current.get());
    if (now && *now == *fresh) {
      records[rel] = *fresh;  // up to date (or written equal): a copy from now on
    } else if (now && base && *now == *base) {
      copy(from.get(), from_st, dirfd, name, shown);  // untouched since it was copied: the new seed wins
      records[rel] = *fresh;
      outcome.refreshed.push_back(rel);
    } else {
      if (base) records[rel] = *base;  // still kept when the seed changes again
      outcome.kept.push_back(rel);
      if (notice && base && *base != *fresh)
        notice(std::string(option) + ": kept '" + shown + "', changed since it was copied, over a newer seed file " +
               "(delete it to have the new one)");
    }
  }

  void folder(int seed_dir, const std::string& rel, int dirfd, const std::string& shown_dir) {
    std::vector<std::string> entries;
    {
      HostFd own(::openat(seed_dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      DIR* d = own.valid() ? ::fdopendir(own.get()) : nullptr;
      if (d == nullptr) fail(option, "cannot read the seed folder '" + rel + "': " + errno_text(errno));
      own.release();
      while (const dirent* de = ::readdir(d)) {
        std::string n = de->d_name;
        if (n != "." && n != "..") entries.push_back(std::move(n));
      }
      ::closedir(d);
    }
    std::sort(entries.begin(), entries.end());
    remove_stale_temps(dirfd, kCopyTemp);
    auto names = names_without_case(dirfd);
    for (const std::string& e : entries) {
      // A record line ends at its newline: a name holding one cannot be recorded, so it is not copied.
      if (e.find_first_of("\r\n") != std::string::npos) continue;
      struct stat st {};
      if (::fstatat(seed_dir, e.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      const std::string sub = rel.empty() ? e : rel + "/" + e;
      if (S_ISREG(st.st_mode)) {
        file(seed_dir, e, dirfd, names, sub, shown_dir);
      } else if (S_ISDIR(st.st_mode)) {
        HostFd from(::openat(seed_dir, e.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!from.valid()) fail(option, "cannot read the seed folder '" + sub + "': " + errno_text(errno));
        auto to = enter(dirfd, names, e, shown_dir + "/" + e);
        if (!to) {
          outcome.kept.push_back(sub);
          continue;
        }
        folder(from.get(), sub, to->get(), shown_dir + "/" + names.at(lower_ascii(e)));
      }
    }
  }
};

std::string read_records_file(const std::string& path, std::string_view option) {
  HostFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return {};
    fail(option, "cannot read the seed records '" + path + "': " + errno_text(errno));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > kMaxRecordsFile)
    fail(option, "the seed records '" + path + "' are not a file of at most 64 MiB");
  std::string text;
  std::array<char, 1 << 16> buf;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(option, "cannot read the seed records '" + path + "': " + errno_text(errno));
    if (n == 0) return text;
    text.append(buf.data(), std::size_t(n));
    if (text.size() > kMaxRecordsFile) fail(option, "the seed records '" + path + "' are larger than 64 MiB");
  }
}

// The records file's folder and name, for its temporary files beside it.
std::pair<std::string, std::string> split_path(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

void write_records_file(const std::string& path, const std::string& text, std::string_view option) {
  const std::string temp = split_path(path).first + "/" + temp_name(split_path(path).second);
  HostFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  const bool made = fd.valid();
  bool ok = made && write_all(fd.get(), text);
  int err = errno;
  if (made && ::close(fd.release()) != 0 && ok) ok = false, err = errno;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false, err = errno;
  if (!ok) {
    if (made) ::unlink(temp.c_str());
    fail(option, "cannot write the seed records '" + path + "': " + errno_text(err));
  }
}

}  // namespace

DriveSpec expand_drive_spec(DriveSpec spec, std::string_view option) {
  if (spec.seed && names_suite_data(spec.seed->folder))
    spec.seed->folder = suite_data_folder() + spec.seed->folder.substr(kSuiteData.size());
  if (names_suite_data(spec.host_folder)) {
    spec.host_folder = suite_data_folder() + spec.host_folder.substr(kSuiteData.size());
    std::error_code ec;
    std::filesystem::create_directories(spec.host_folder, ec);
    if (ec) fail(option, "cannot make the folder '" + spec.host_folder + "': " + ec.message());
  }
  return spec;
}

SeedRecord seed_record_of(std::string_view bytes) { return {bytes.size(), fnv_step(kFnvBasis, bytes)}; }

SeedRecords parse_seed_records(std::string_view text) {
  SeedRecords out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // HASH SIZE PATH
    SeedRecord r;
    const auto sp1 = line.find(' ');
    if (sp1 != 16) continue;
    auto [p1, e1] = std::from_chars(line.data(), line.data() + 16, r.hash, 16);
    if (e1 != std::errc{} || p1 != line.data() + 16) continue;
    const auto sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos || sp2 == sp1 + 1) continue;
    auto [p2, e2] = std::from_chars(line.data() + sp1 + 1, line.data() + sp2, r.size, 10);
    if (e2 != std::errc{} || p2 != line.data() + sp2) continue;
    const std::string_view path = line.substr(sp2 + 1);
    if (path.empty() || path.find('\r') != std::string_view::npos) continue;
    out[std::string(path)] = r;
  }
  return out;
}

std::string format_seed_records(const SeedRecords& records) {
  std::string out;
  for (const auto& [path, r] : records) {
    std::array<char, 17> hex{};
    std::snprintf(hex.data(), hex.size(), "%016llx", static_cast<unsigned long long>(r.hash));
    out += hex.data();
    out += ' ';
    out += std::to_string(r.size);
    out += ' ';
    out += path;
    out += '\n';
  }
  return out;
}

std::string seed_records_path(std::string_view host_folder) {
  std::string f(host_folder);
  while (f.size() > 1 && f.back() == '/') f.pop_back();
  return f + ".seed";
}

SeedOutcome seed_drive(const DriveSpec& spec, std::string_view option,
                       const std::function<void(std::string_view)>& notice) {
  if (!spec.seed) return {};
  const DriveSeed& seed = *spec.seed;
  HostFd from(::open(seed.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!from.valid()) fail(option, "cannot open the seed folder '" + seed.folder + "': " + errno_text(errno));
  HostFd root(::open(spec.host_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) fail(option, "cannot open folder '" + spec.host_folder + "': " + errno_text(errno));

  const std::string records_path = seed_records_path(spec.host_folder);
  {
    const auto [folder, name] = split_path(records_path);
    HostFd beside(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (beside.valid()) remove_stale_temps(beside.get(), name);
  }
  const std::string old_text = read_records_file(records_path, option);
  const SeedRecords old_records = parse_seed_records(old_text);
  Seeder s{option, old_records, notice, {}, {}};

  // Down to the seed's directory, made when missing.
  HostFd at = std::move(root);
  std::string shown = spec.host_folder;
  for (const std::string& part : seed.dir) {
    auto names = names_without_case(at.get());
    auto next = s.enter(at.get(), names, part, shown + "/" + part);
    shown += "/" + names.at(lower_ascii(part));
    if (!next) fail(option, "seed= directory '" + shown + "' is not a folder");
    at = std::move(*next);
  }
  s.folder(from.get(), "", at.get(), shown);

  if (const std::string text = format_seed_records(s.records); text != old_text)
    write_records_file(records_path, text, option);
  return std::move(s.outcome);
}

DriveSpec prepare_drive(const DriveSpec& spec, std::string_view option,
                        const std::function<void(std::string_view)>& notice) {
  DriveSpec d = expand_drive_spec(spec, option);
  seed_drive(d, option, notice);
  return d;
}

}  // namespace pc
