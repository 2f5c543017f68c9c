// Host bytes as PC keys: what a terminal or a pipe sends (characters, line ends, the terminal's escape
// sequences for arrows and function keys) turned into the keys a DOS keyboard would have been pressed with.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pc {

// One key press: a key name as the keyboard controller knows it, with the modifiers held around it.
struct HostKey {
  std::string name;
  bool shift = false, ctrl = false;
  bool operator==(const HostKey&) const = default;
};

// The key that types `c` on the US layout, with Shift where it needs it; none for a byte no key types.
std::optional<HostKey> key_for_char(char c);

class KeyDecoder {
 public:
  // Decodes `bytes`, appending the keys they make. An escape sequence cut between calls is held until its
  // end arrives (or flush()).
  void feed(std::span<const uint8_t> bytes, std::vector<HostKey>& out);
  // Gives what is held as keys: a lone Esc (or a sequence that never ended) after a pause or at the end
  // of input.
  void flush(std::vector<HostKey>& out);
  bool holding() const { return !held_.empty(); }
  // Bytes that no key types (characters beyond ASCII, stray control bytes), skipped.
  uint64_t skipped() const { return skipped_; }

 private:
  void byte(uint8_t b, std::vector<HostKey>& out);
  bool sequence(std::vector<HostKey>& out);  // decodes held_ when complete; false while it is not

  std::string held_;     // an escape sequence being read
  int utf8_rest_ = 0;    // continuation bytes still to skip
  bool after_cr_ = false;  // CR LF is one Enter
  uint64_t skipped_ = 0;
};

}  // namespace pc
