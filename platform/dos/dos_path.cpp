// DOS path syntax: parsing, 8.3 normalisation, device names and FCB-style wildcard matching.
#include "platform/dos/dos_path.h"

#include <algorithm>

namespace pc {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Characters DOS refuses in a name; `*` and `?` are refused unless the name is a pattern.
bool invalid_name_char(char c, bool allow_wildcards) {
  // The unsigned copy keeps bytes above 0x7F from counting as control characters where char is
  // signed.
  const auto u = static_cast<unsigned char>(c);
  if (u < 0x20) return true;
  switch (c) {
    case '*': case '?': return !allow_wildcards;
    case '"': case '+': case ',': case '/': case ':': case ';': case '<': case '=': case '>':
    case '[': case '\\': case ']': case '|': case ' ':
      return true;
    default:
      return false;
  }
}

struct Split83 {
  std::string_view base, ext;
  bool ok = false;
};

// Splits at the only dot. A second dot, an empty name or a leading dot (".", ".X") leaves ok
// false, so "A.B.C" is refused while "README" and "A.TXT" pass.
Split83 split_83(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return {name, {}, !name.empty()};
  if (name.find('.', dot + 1) != std::string_view::npos) return {};
  return {name.substr(0, dot), name.substr(dot + 1), dot != 0};
}

// The 11-character name field DOS compares: base padded to 8, extension to 3; `*` fills with `?`.
std::array<char, 11> fcb_fields(std::string_view name) {
  std::array<char, 11> f;
  f.fill(' ');
  std::string_view base = name, ext;
  // "." and ".." stay whole in the base field so their dots are not read as an extension
  // separator.
  if (name != "." && name != "..") {
    const auto dot = name.find('.');
    if (dot != std::string_view::npos) {
      base = name.substr(0, dot);
      ext = name.substr(dot + 1);
    }
  }
  auto fill = [&f](std::string_view src, std::size_t at, std::size_t width) {
    for (std::size_t i = 0; i < width && i < src.size(); ++i) {
      if (src[i] == '*') {
        std::fill(f.begin() + static_cast<long>(at + i), f.begin() + static_cast<long>(at + width), '?');
        return;
      }
      f[at + i] = upper(src[i]);
    }
  };
  fill(base, 0, 8);
  fill(ext, 8, 3);
  return f;
}

}  // namespace

// Drive 0 is A:. For drive 2 with parts {"DOS","BIN"} this gives "C:\DOS\BIN", and for the root
// "C:\".
std::string DosPath::canonical() const {
  std::string s;
  s += static_cast<char>('A' + drive);
  s += ":\\";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) s += '\\';
    s += parts[i];
  }
  return s;
}

// The parent of the root is the root itself, since popping stops at an empty list.
std::string DosPath::parent_canonical() const {
  DosPath p = *this;
  if (!p.parts.empty()) p.parts.pop_back();
  return p.canonical();
}

bool has_wildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// Overlong parts are cut rather than refused: "longfilename.text" becomes "LONGFILE.TEX". Dots are
// skipped in the character check because split_83 has already ruled on them.
DosResult<std::string> normalize_dos_name(std::string_view name, bool allow_wildcards) {
  const Split83 s = split_83(name);
  if (!s.ok) return DosError::PathNotFound;
  for (char c : name)
    if (c != '.' && invalid_name_char(c, allow_wildcards)) return DosError::PathNotFound;
  std::string out;
  for (char c : s.base.substr(0, 8)) out += upper(c);
  if (!s.ext.empty()) {
    out += '.';
    for (char c : s.ext.substr(0, 3)) out += upper(c);
  }
  return out;
}

// Unlike normalize_dos_name, this refuses host names over 8.3 instead of cutting them. dos_name is
// changed only when the answer is true.
bool host_name_visible(std::string_view host_name, std::string& dos_name) {
  const Split83 s = split_83(host_name);
  if (!s.ok || s.base.size() > 8 || s.ext.size() > 3) return false;
  if (host_name.back() == '.') return false;  // "NAME." would alias "NAME"
  for (char c : host_name)
    if (c != '.' && invalid_name_char(c, false)) return false;
  dos_name.clear();
  for (char c : host_name) dos_name += upper(c);
  return true;
}

DosDevice device_of(std::string_view dos_name) {
  // The extension is ignored, so "CON.TXT" is still the console. With no dot, npos keeps the whole
  // name.
  const auto base = dos_name.substr(0, dos_name.find('.'));
  if (base == "CON") return DosDevice::Con;
  if (base == "NUL") return DosDevice::Nul;
  if (base == "PRN" || base == "AUX") return DosDevice::Unavailable;
  if (base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' &&
      base[3] <= '9')
    return DosDevice::Unavailable;
  return DosDevice::None;
}

// A `?` also matches the padding spaces. Pattern "A?.C" matches name "A.C", and "*.*" matches
// every name.
bool match_dos_pattern(std::string_view pattern, std::string_view name) {
  const auto p = fcb_fields(pattern);
  const auto n = fcb_fields(name);
  for (std::size_t i = 0; i < p.size(); ++i)
    if (p[i] != '?' && p[i] != n[i]) return false;
  return true;
}

// Each `?` position takes the name's character and every other position takes the pattern's.
// Pattern "*.BAK" on "REPORT.TXT" gives "REPORT.BAK". The padding spaces are then dropped, and the
// dot is left out when the extension ends up empty.
std::string apply_name_pattern(std::string_view pattern, std::string_view name) {
  const auto p = fcb_fields(pattern);
  const auto n = fcb_fields(name);
  std::array<char, 11> r;
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = p[i] == '?' ? n[i] : p[i];
  auto trimmed = [&r](std::size_t at, std::size_t width) {
    std::string s(r.begin() + static_cast<long>(at), r.begin() + static_cast<long>(at + width));
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
  };
  std::string out = trimmed(0, 8);
  const std::string ext = trimmed(8, 3);
  if (!ext.empty()) out += '.' + ext;
  return out;
}

DosResult<DosPath> parse_dos_path(std::string_view text, const DirState& state, PathUse use) {
  if (text.empty()) return DosError::PathNotFound;
  DosPath p;
  std::string_view rest = text;
  if (text.size() >= 2 && text[1] == ':') {
    const char d = upper(text[0]);
    // Only a letter counts as a drive, so "1:" is InvalidDrive rather than a relative name.
    if (d < 'A' || d > 'Z') return DosError::InvalidDrive;
    p.drive = d - 'A';
    rest.remove_prefix(2);
  } else {
    p.drive = state.current_drive;
  }
  const bool absolute = !rest.empty() && is_separator(rest.front());
  // A relative path starts from that drive's current directory, which is looked up by the parsed
  // drive and not the current one.
  if (!absolute) p.parts = state.cwd[static_cast<std::size_t>(p.drive)];

  std::vector<std::string_view> comps;
  for (std::size_t i = 0; i < rest.size();) {
    while (i < rest.size() && is_separator(rest[i])) ++i;
    const std::size_t start = i;
    while (i < rest.size() && !is_separator(rest[i])) ++i;
    if (i > start) comps.push_back(rest.substr(start, i - start));
  }
  // "C:\" alone has no components, so trailing_separator stays false there.
  p.trailing_separator = !comps.empty() && is_separator(rest.back());

  for (std::size_t i = 0; i < comps.size(); ++i) {
    const auto c = comps[i];
    const bool last = i + 1 == comps.size();
    if (c == ".") continue;
    if (c == "..") {
      // A ".." above the root is refused rather than clamped.
      if (p.parts.empty()) return DosError::PathNotFound;
      p.parts.pop_back();
      continue;
    }
    // Wildcards are accepted only in the last component of a pattern. "C:\*\X" is refused even
    // when use is Pattern.
    auto name = normalize_dos_name(c, use == PathUse::Pattern && last);
    if (!name) return name.error;
    if (last && has_wildcards(name.value)) p.wildcards = true;
    p.parts.push_back(std::move(name.value));
  }
  // The length is checked after the cwd is joined and ".." resolved, so a short relative path can
  // still fail here.
  if (p.canonical().size() > kMaxCanonicalPath) return DosError::PathNotFound;
  // Only a plain name is checked as a device. A pattern or a root leaves device at its default.
  if (!p.parts.empty() && !p.wildcards) p.device = device_of(p.leaf());
  return p;
}

}  // namespace pc
