// Injected file faults for tests: opens that fail and writes that run out of space after N bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos/dos_errors.h"

namespace pc {

// Patterns are matched against the canonical DOS path ("C:\DRAVIKO\DRAVIKR.INI"), case-insensitively;
// `*` matches any run of characters (backslashes included) and `?` one character.
class FileFaults {
 public:
  void open(std::string pattern, DosError error = DosError::AccessDenied) {
    opens_.push_back({std::move(pattern), error});
  }
  // Each handle opened on a matching file writes `after_bytes` bytes, then reports a full disk.
  void write(std::string pattern, std::uint64_t after_bytes) { writes_.push_back({std::move(pattern), after_bytes}); }
  void clear() {
    opens_.clear();
    writes_.clear();
  }

  std::optional<DosError> open_fault(std::string_view path) const {
    for (const auto& f : opens_)
      if (glob_match(f.pattern, path)) return f.error;
    return std::nullopt;
  }
  std::optional<std::uint64_t> write_limit(std::string_view path) const {
    for (const auto& f : writes_)
      if (glob_match(f.pattern, path)) return f.after_bytes;
    return std::nullopt;
  }

  static bool glob_match(std::string_view pat, std::string_view s) {
    std::size_t p = 0, i = 0, star = std::string_view::npos, mark = 0;
    auto up = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
    while (i < s.size()) {
      if (p < pat.size() && (pat[p] == '?' || up(pat[p]) == up(s[i]))) {
        ++p;
        ++i;
      } else if (p < pat.size() && pat[p] == '*') {
        star = p++;
        mark = i;
      } else if (star != std::string_view::npos) {
        p = star + 1;
        i = ++mark;
      } else {
        return false;
      }
    }
    while (p < pat.size() && pat[p] == '*') ++p;
    return p == pat.size();
  }

 private:
  struct OpenFault {
    std::string pattern;
    DosError error;
  };
  struct WriteFault {
    std::string pattern;
    std::uint64_t after_bytes;
  };
  std::vector<OpenFault> opens_;
  std::vector<WriteFault> writes_;
};

}  // namespace pc
