// The virtual PC's command interpreter: DOS built-in commands on the Vfs, with DOS's messages.
#include "platform/dos/interpreter.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace pc {
namespace {

// What the DOS command interpreter prints; the last two are this interpreter's own refusals.
constexpr std::string_view kBadCommand = "Bad command or file name\n";
constexpr std::string_view kInvalidDrive = "Invalid drive specification\n";
constexpr std::string_view kInvalidDirectory = "Invalid directory\n";
constexpr std::string_view kUnableToCreateDirectory = "Unable to create directory\n";
constexpr std::string_view kCannotRemoveDirectory = "Invalid path, not directory,\nor directory not empty\n";
constexpr std::string_view kFileNotFound = "File not found\n";
constexpr std::string_view kOntoItself = "File cannot be copied onto itself\n";
constexpr std::string_view kInsufficientDiskSpace = "Insufficient disk space\n";
constexpr std::string_view kRequiredParameterMissing = "Required parameter missing\n";
constexpr std::string_view kTooManyParameters = "Too many parameters\n";
constexpr std::string_view kAccessDenied = "Access denied\n";
constexpr std::string_view kFileCreationError = "File creation error\n";
constexpr std::string_view kPathNotFound = "Path not found\n";
constexpr std::string_view kReadError = "Read error\n";
constexpr std::string_view kEchoIsOn = "ECHO is on\n";
constexpr std::string_view kVersion = "\nVirtual DOS Version 6.22\n\n";
// This message is given for any line containing |, < or >, whatever the command.
constexpr std::string_view kNoRedirection = "Pipes and redirection are not available\n";
constexpr std::string_view kNoCombining = "Combining files into one is not available\n";

// COPY moves data through one buffer of this size, so memory use does not grow with the file size.
constexpr std::size_t kCopyChunk = 32 * 1024;

// Only space and tab separate words; run trims CR and LF separately at the line's end.
bool blank(char c) { return c == ' ' || c == '\t'; }
// The case change is ASCII only and does not depend on the C locale, unlike toupper.
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
std::string upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return upper(c); });
  return out;
}

// A run of blanks counts as one separator, so "a  b" gives two words. Empty or all-blank input
// gives no words, and no result is ever an empty string, which copy and dir rely on when reading
// front(). There is no quoting.
std::vector<std::string> split_blanks(std::string_view s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    while (i < s.size() && blank(s[i])) ++i;
    const std::size_t start = i;
    while (i < s.size() && !blank(s[i])) ++i;
    if (i > start) out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

// The count is right-aligned in nine columns. For example, 3 gives eight spaces and then "3
// file(s) copied".
std::string copied_line(int n) {
  std::array<char, 48> buf{};
  std::snprintf(buf.data(), buf.size(), "%9d file(s) copied\n", n);
  return buf.data();
}

// A comma goes before each digit after the first whose remaining digit count is a multiple of 3.
// For 2141000 (seven digits), the digits at positions 1 and 4 have 6 and 3 digits remaining,
// giving "2,141,000".
std::string with_commas(std::uint64_t v) {
  std::string digits = std::to_string(v), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// The typed path as the listing shows it: runs of separators written as one backslash.
std::string collapse_separators(std::string_view s) {
  std::string out;
  for (char c : s) {
    const bool sep = c == '\\' || c == '/';
    // Forward slashes also become backslashes. For example, "D:\\" followed by "\" becomes "D:\".
    if (sep && !out.empty() && out.back() == '\\') continue;
    out += sep ? '\\' : c;
  }
  return out;
}

// A failed stat counts as not a directory, so a missing path is treated as a file name or pattern.
bool is_dir(const DosResult<DirEntry>& e) { return e.ok() && (e.value.attrib & dos_attr::kDirectory); }

}  // namespace

Interpreter::Interpreter(Vfs& vfs, InterpreterOutput out) : vfs_(vfs), out_(std::move(out)) {}

// With no write callback, messages are dropped and the commands still run.
void Interpreter::say(std::string_view text) {
  if (out_.write) out_.write(text);
}

int Interpreter::run(std::string_view line) {
  // This check runs on the untrimmed line before any command is recognised, so even REM or ECHO
  // lines with these characters are refused and nothing is executed.
  if (line.find_first_of("|<>") != std::string_view::npos) {
    say(kNoRedirection);
    return 1;
  }
  while (!line.empty() && (blank(line.front()) || line.front() == '@')) line.remove_prefix(1);
  while (!line.empty() && (blank(line.back()) || line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.empty()) return 0;

  // "X:" and "X:\" stand alone; other commands end at a blank or at a character that cannot be part of a
  // command name, as in "cd\DRAVIKO" or "echo.".
  if (line.size() >= 2 && line[1] == ':' && (line.size() == 2 || line.substr(2).find_first_not_of("\\/") == std::string_view::npos))
    return change_drive(line);
  std::size_t end = 0;
  while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) != 0)) ++end;
  if (end == 0) {
    say(kBadCommand);
    return 1;
  }
  const std::string name = upper(line.substr(0, end));
  const std::string_view rest = line.substr(end);
  // The name must be followed by a blank, a separator or a dot. Anything else, as in "format:" or
  // "a,b", makes the whole word a bad command.
  if (!rest.empty() && !blank(rest.front()) && rest.front() != '\\' && rest.front() != '/' && rest.front() != '.') {
    say(kBadCommand);
    return 1;
  }
  // A separator or dot that ends the name stays in the first argument. "cd\draviko" gives
  // "\draviko", and "cd.." gives "..".
  const std::vector<std::string> args = split_blanks(rest);

  if (name == "CLS") {
    if (out_.clear_screen) out_.clear_screen();
    return 0;
  }
  if (name == "CD" || name == "CHDIR") return cd(args);
  if (name == "MD" || name == "MKDIR") return md(args);
  if (name == "RD" || name == "RMDIR") return rd(args);
  if (name == "DEL" || name == "ERASE") return del(args);
  if (name == "COPY") return copy(args);
  // ECHO gets the untouched remainder so that runs of blanks inside the text are kept.
  if (name == "ECHO") return echo(rest);
  if (name == "REM") return 0;
  if (name == "VER") {
    say(kVersion);
    return 0;
  }
  if (name == "DIR") return dir(args);
  say(kBadCommand);
  return 1;
}

int Interpreter::change_drive(std::string_view word) {
  // A character before 'A' gives a negative index and one past the drive count gives an index too
  // large; both report an invalid drive.
  const int drive = upper(word[0]) - 'A';
  const DosError e = drive >= 0 && drive < kDriveCount ? vfs_.check_drive(drive) : DosError::InvalidDrive;
  if (e == DosError::DriveNotReady) {
    say("Not ready reading drive " + std::string(1, upper(word[0])) + "\n");
    return 1;
  }
  if (e != DosError::None) {
    say(kInvalidDrive);
    return 1;
  }
  // For "X:\" the drive's directory is first set to its root. If that fails, the current drive
  // stays as it was.
  if (word.size() > 2 && vfs_.chdir(std::string(word.substr(0, 2)) + "\\") != DosError::None) {
    say(kInvalidDirectory);
    return 1;
  }
  vfs_.set_current_drive(drive);
  return 0;
}

int Interpreter::cd(const std::vector<std::string>& args) {
  if (args.size() > 1) {
    say(kTooManyParameters);
    return 1;
  }
  const bool drive_only = !args.empty() && args[0].size() == 2 && args[0][1] == ':';
  if (args.empty() || drive_only) {
    // "CD D:" prints that drive's directory without changing to it.
    const auto cwd = args.empty() ? vfs_.getcwd() : vfs_.getcwd(upper(args[0][0]) - 'A');
    if (!cwd) {
      say(kInvalidDrive);
      return 1;
    }
    say(cwd.value + "\n");
    return 0;
  }
  const DosError e = vfs_.chdir(args[0]);
  if (e == DosError::None) return 0;
  // Every chdir failure other than a bad drive is reported as an invalid directory.
  say(e == DosError::InvalidDrive ? kInvalidDrive : kInvalidDirectory);
  return 1;
}

bool Interpreter::one_parameter(const std::vector<std::string>& args) {
  if (args.empty()) {
    say(kRequiredParameterMissing);
    return false;
  }
  if (args.size() > 1) {
    say(kTooManyParameters);
    return false;
  }
  return true;
}

int Interpreter::md(const std::vector<std::string>& args) {
  if (!one_parameter(args)) return 1;
  if (vfs_.mkdir(args[0]) == DosError::None) return 0;
  // Any mkdir error, such as an existing name, gives this one message.
  say(kUnableToCreateDirectory);
  return 1;
}

int Interpreter::rd(const std::vector<std::string>& args) {
  if (!one_parameter(args)) return 1;
  if (vfs_.rmdir(args[0]) == DosError::None) return 0;
  say(kCannotRemoveDirectory);
  return 1;
}

int Interpreter::del(const std::vector<std::string>& args) {
  if (!one_parameter(args)) return 1;
  // DEL resolves its argument as a pattern, so wildcards are accepted.
  auto p = vfs_.resolve(args[0], PathUse::Pattern);
  if (!p) {
    say(p.error == DosError::InvalidDrive ? kInvalidDrive : kFileNotFound);
    return 1;
  }
  DosPath pattern = p.value;
  if (!pattern.wildcards && (pattern.is_root() || is_dir(vfs_.stat(pattern.canonical()))))
    pattern.parts.push_back("*.*");  // a directory means every file in it
  std::vector<std::string> victims;
  FindCursor cur;
  // An attribute mask of 0 asks for ordinary files, so subdirectories are never deleted.
  for (auto r = vfs_.findfirst(pattern.canonical(), 0, cur); r.ok(); r = vfs_.findnext(cur)) {
    DosPath f = pattern;
    f.parts.back() = r.value.name;
    // Names are collected before anything is removed, so the removals do not disturb the search
    // that is still in progress.
    victims.push_back(f.canonical());
  }
  if (victims.empty()) {
    say(kFileNotFound);
    return 1;
  }
  int status = 0;
  // Deletion goes on after a failure. Each refused file adds its own "Access denied", and the
  // status becomes 1.
  for (const auto& v : victims) {
    if (vfs_.remove(v) != DosError::None) {
      say(kAccessDenied);
      status = 1;
    }
  }
  return status;
}

int Interpreter::echo(std::string_view rest) {
  // A remainder that is empty or only blanks, as in "echo" or "echo   ", prints "ECHO is on".
  if (rest.empty() || (rest.find_first_not_of(" \t") == std::string_view::npos)) {
    say(kEchoIsOn);
    return 0;
  }
  rest.remove_prefix(1);  // the separator after ECHO (a blank or the '.' of "ECHO.")
  const std::string word = upper(rest);
  // ON and OFF are accepted but print nothing; no echo state is kept.
  if (word == "ON" || word == "OFF") return 0;
  say(std::string(rest) + "\n");
  return 0;
}

int Interpreter::copy(const std::vector<std::string>& all_args) {
  std::vector<std::string> args;
  for (const auto& a : all_args) {
    // Only words starting with '/' are switches. The five known ones are accepted and change
    // nothing, while an unknown one is refused with its text as typed.
    if (a.front() != '/') {
      args.push_back(a);
      continue;
    }
    const std::string sw = upper(a);
    if (sw != "/A" && sw != "/B" && sw != "/V" && sw != "/Y" && sw != "/-Y") {
      say("Invalid switch - " + a + "\n");
      return 1;
    }
  }
  for (const auto& a : args) {
    // The checks run in a fixed order: switches, then '+', then the parameter count. This order
    // decides which message a mixed line gets.
    if (a.find('+') != std::string::npos) {
      say(kNoCombining);
      return 1;
    }
  }
  if (args.empty()) {
    say(kRequiredParameterMissing);
    return 1;
  }
  if (args.size() > 2) {
    say(kTooManyParameters);
    return 1;
  }
  // After parsing, every failure prints its message followed by the count of files completed so
  // far.
  auto fail = [this](std::string_view msg, int copied) {
    say(msg);
    say(copied_line(copied));
    return 1;
  };

  // Sources: a file, a pattern, or a directory meaning every file in it.
  const std::string src_text = upper(args[0]);
  auto src = vfs_.resolve(args[0], PathUse::Pattern);
  if (!src) return fail(src.error == DosError::InvalidDrive ? kInvalidDrive : "File not found - " + src_text + "\n", 0);
  DosPath pattern = src.value;
  std::string listed_prefix;  // the source names are listed when the source is a pattern or a directory
  bool list = pattern.wildcards;
  if (list) {
    const auto cut = src_text.find_last_of("\\/:");
    // The prefix is the typed text up to its last separator or colon. For example, "D:\GAME\*.*"
    // gives "D:\GAME\", and "D:\\*.*" is cut to "D:\\" and collapsed to "D:\".
    listed_prefix = cut == std::string::npos ? "" : collapse_separators(src_text.substr(0, cut + 1));
  } else if (pattern.is_root() || is_dir(vfs_.stat(pattern.canonical()))) {
    pattern.parts.push_back("*.*");
    pattern.wildcards = list = true;
    listed_prefix = collapse_separators(src_text);
    if (listed_prefix.back() != '\\' && listed_prefix.back() != '/' && listed_prefix.back() != ':') listed_prefix += '\\';
  }
  std::vector<std::string> names;
  FindCursor cur;
  // The mask 0 leaves subdirectories out, and every name is gathered before any copying starts.
  for (auto r = vfs_.findfirst(pattern.canonical(), 0, cur); r.ok(); r = vfs_.findnext(cur)) names.push_back(r.value.name);
  if (names.empty()) return fail("File not found - " + src_text + "\n", 0);
  DosPath src_dir = pattern;
  src_dir.parts.pop_back();

  // Destination: a directory (given, or the current one), a file name, or a name pattern.
  DosPath dst_dir;
  std::string dst_name;  // empty: keep each source name
  bool to_device = false;
  if (args.size() < 2) {
    // With no destination, files go to the current directory of the current drive.
    dst_dir = vfs_.resolve(".").value;
  } else {
    auto dst = vfs_.resolve(args[1], PathUse::Pattern);
    if (!dst) return fail(dst.error == DosError::InvalidDrive ? kInvalidDrive : kPathNotFound, 0);
    dst_dir = dst.value;
    to_device = dst_dir.device != DosDevice::None;
    // A destination is a directory if it is the root, or an existing directory given without
    // wildcards and not a device. Otherwise its last part becomes the target name or name pattern.
    const bool directory = dst_dir.is_root() || (!dst_dir.wildcards && !to_device && is_dir(vfs_.stat(dst_dir.canonical())));
    if (!directory) {
      // A trailing separator on something that is not a directory, as in "c:\nodir\", is refused
      // before any file is touched.
      if (dst_dir.trailing_separator) return fail(kInvalidDirectory, 0);
      dst_name = dst_dir.leaf();
      dst_dir.parts.pop_back();
    }
  }
  // Several sources onto one plain file name would combine them. Device destinations are exempt.
  if (!dst_name.empty() && !has_wildcards(dst_name) && !to_device && names.size() > 1) return fail(kNoCombining, 0);

  int copied = 0;
  std::vector<char> buffer(kCopyChunk);
  for (const auto& name : names) {
    DosPath from = src_dir, to = dst_dir;
    from.parts.push_back(name);
    // A wildcard target name is applied to each source name. For example, "*.BAK" with SONG1.MID
    // gives SONG1.BAK.
    to.parts.push_back(dst_name.empty() ? name : has_wildcards(dst_name) ? apply_name_pattern(dst_name, name) : dst_name);
    // The name is listed before the file is opened, so a file that then fails still appears in the
    // listing.
    if (list) say(listed_prefix + name + "\n");
    const std::string from_path = from.canonical(), to_path = to.canonical();

    auto in = vfs_.open(from_path, dos_open::kRead);
    if (!in) return fail(kReadError, copied);
    auto close_in = [&] { vfs_.close(in.value); };
    // Never truncate the source: compare names, then host identity (two drives may share a folder).
    bool same = from_path == to_path;
    // A device destination skips the identity check. The existing target is opened read-only only
    // to compare file ids, then closed.
    if (!same && !to_device) {
      if (auto existing = vfs_.open(to_path, dos_open::kRead); existing.ok()) {
        const auto a = vfs_.file_id(in.value), b = vfs_.file_id(existing.value);
        same = a.ok() && b.ok() && a.value == b.value;
        vfs_.close(existing.value);
      }
    }
    // This check comes before create, so the source is never truncated by opening it as the
    // target.
    if (same) {
      close_in();
      return fail(kOntoItself, copied);
    }
    auto out = vfs_.create(to_path);
    if (!out) {
      close_in();
      return fail(out.error == DosError::AccessDenied ? kAccessDenied
                  : out.error == DosError::PathNotFound ? kPathNotFound
                                                        : kFileCreationError,
                  copied);
    }
    bool ok = true;
    DosError why = DosError::None;
    // The loop ends when a read returns 0. A write shorter than the read counts as a full disk.
    for (;;) {
      const auto r = vfs_.read(in.value, buffer);
      if (!r) {
        ok = false;
        why = r.error;
        break;
      }
      if (r.value == 0) break;
      const auto w = vfs_.write(out.value, std::span<const char>(buffer.data(), r.value));
      if (!w || w.value < r.value) {
        ok = false;
        why = w.ok() ? DosError::DiskFull : w.error;
        break;
      }
    }
    // The source's date and time are copied only after the whole file has been written.
    if (ok) {
      if (const auto stamp = vfs_.get_ftime(in.value); stamp.ok()) vfs_.set_ftime(out.value, stamp.value);
    }
    // Both files are closed before any remove, so the failed target can be deleted.
    vfs_.close(out.value);
    close_in();
    if (!ok) {
      if (!to_device) vfs_.remove(to_path);  // no partial copy is left behind
      // Any error other than a full disk, whether from reading or writing, is reported as a read
      // error.
      return fail(why == DosError::DiskFull ? kInsufficientDiskSpace : kReadError, copied);
    }
    // The count includes only files copied to the end.
    ++copied;
  }
  say(copied_line(copied));
  return 0;
}

int Interpreter::dir(const std::vector<std::string>& all_args) {
  std::vector<std::string> args;
  for (const auto& a : all_args)
    if (a.front() != '/') args.push_back(a);  // layout switches change nothing here
  if (args.size() > 1) {
    say(kTooManyParameters);
    return 1;
  }
  auto p = vfs_.resolve(args.empty() ? std::string(".") : args[0], PathUse::Pattern);
  if (!p) {
    say(p.error == DosError::InvalidDrive ? kInvalidDrive : kFileNotFound);
    return 1;
  }
  DosPath pattern = p.value;
  // As in DEL, a plain directory or root becomes that directory's *.*.
  if (!pattern.wildcards && (pattern.is_root() || is_dir(vfs_.stat(pattern.canonical())))) pattern.parts.push_back("*.*");
  DosPath folder = pattern;
  folder.parts.pop_back();
  say(std::string(" Volume in drive ") + static_cast<char>('A' + pattern.drive) + " has no label\n");
  say(" Directory of " + folder.canonical() + "\n\n");

  int files = 0;
  std::uint64_t bytes = 0;
  FindCursor cur;
  // Including kDirectory in the mask lists subdirectories, shown as <DIR>.
  for (auto r = vfs_.findfirst(pattern.canonical(), dos_attr::kDirectory, cur); r.ok(); r = vfs_.findnext(cur)) {
    const DirEntry& e = r.value;
    const auto dot = e.name.find('.');
    const bool dots = e.name == "." || e.name == "..";
    // "." and ".." are kept whole; other names split at their first dot into base and extension.
    const std::string base = dots || dot == std::string::npos ? e.name : e.name.substr(0, dot);
    const std::string ext = dots || dot == std::string::npos ? "" : e.name.substr(dot + 1);
    const bool is_directory = (e.attrib & dos_attr::kDirectory) != 0;
    // The packed time holds hours in bits 11 to 15 and minutes in bits 5 to 10. The date holds the
    // day in bits 0 to 4, the month in bits 5 to 8 and years since 1980 from bit 9. A year field
    // of 16 prints as (80 + 16) % 100 = 96, and hour 13 prints as 1p.
    const int hour = e.stamp.time >> 11, minute = (e.stamp.time >> 5) & 63;
    std::array<char, 96> line{};
    std::snprintf(line.data(), line.size(), "%-8s %-3s%14s %02d-%02d-%02d  %2d:%02d%c\n", base.c_str(), ext.c_str(),
                  is_directory ? "    <DIR>     " : with_commas(e.size).c_str(), (e.stamp.date >> 5) & 15,
                  e.stamp.date & 31, (80 + (e.stamp.date >> 9)) % 100, hour % 12 == 0 ? 12 : hour % 12, minute,
                  hour < 12 ? 'a' : 'p');
    say(line.data());
    // Directory entries are counted and their sizes added, the same as files.
    ++files;
    bytes += e.size;
  }
  if (files == 0) {
    say(kFileNotFound);
    return 1;
  }
  std::array<char, 96> line{};
  std::snprintf(line.data(), line.size(), "%9d file(s) %14s bytes\n", files, with_commas(bytes).c_str());
  say(line.data());
  // The free-space line is left out when the drive cannot report its free space.
  if (const auto df = vfs_.disk_free(pattern.drive); df.ok()) {
    std::snprintf(line.data(), line.size(), "%24s bytes free\n", with_commas(df.value.free_bytes()).c_str());
    say(line.data());
  }
  return 0;
}

}  // namespace pc
