// DOS path syntax: drive letters, 8.3 names, canonical form, device names and wildcard patterns (no host access).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_errors.h"

namespace pc {

constexpr int kDriveCount = 26;
constexpr std::size_t kMaxCanonicalPath = 79;  // MAXPATH 80 with the terminating NUL

enum class DosDevice : std::uint8_t { None, Con, Nul, Unavailable };

// Current drive and each drive's current directory (upper-case 8.3 names from the root).
struct DirState {
  int current_drive = 2;  // C:
  std::array<std::vector<std::string>, kDriveCount> cwd;
};

// A parsed, canonical DOS path. `parts` are upper-case 8.3 names; only the last may hold wildcards.
struct DosPath {
  int drive = 0;  // 0 = A:
  std::vector<std::string> parts;
  bool trailing_separator = false;
  bool wildcards = false;
  DosDevice device = DosDevice::None;

  bool is_root() const { return parts.empty(); }
  std::string canonical() const;  // "C:\DIR\FILE.TXT"; the root is "C:\"
  std::string parent_canonical() const;
  const std::string& leaf() const { return parts.back(); }
};

enum class PathUse : std::uint8_t { Plain, Pattern };

// Resolves `text` against the drive state: separators `\` and `/` (runs collapse), `.` and `..` lexical,
// names truncated to 8.3 and upper-cased. Errors: invalid characters or names, above the root or too long
// -> PathNotFound; a bad drive letter -> InvalidDrive.
DosResult<DosPath> parse_dos_path(std::string_view text, const DirState& state, PathUse use = PathUse::Plain);

// One name as DOS stores it: upper case, base <= 8 and extension <= 3 (longer parts cut). Errors as above.
DosResult<std::string> normalize_dos_name(std::string_view name, bool allow_wildcards);

// True when a host directory entry is visible to DOS: it must already be a valid 8.3 name (no truncation).
// `dos_name` receives the upper-case form.
bool host_name_visible(std::string_view host_name, std::string& dos_name);

// CON, NUL, PRN, AUX, COMn and LPTn with any extension.
DosDevice device_of(std::string_view dos_name);

// Matches an upper-case name against an 8.3 pattern the way DOS compares padded name fields:
// `?` matches one character or the padding, `*` fills the rest of its field with `?`.
bool match_dos_pattern(std::string_view pattern, std::string_view name);

// The target name a COPY with a wildcard destination gives: `?` takes the source's character, `*` the rest
// of the source's field.
std::string apply_name_pattern(std::string_view pattern, std::string_view name);

bool has_wildcards(std::string_view s);

}  // namespace pc
