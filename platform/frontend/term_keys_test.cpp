// Host bytes to PC keys: characters, line ends, control bytes and terminal escape sequences, whole or cut.
#include "platform/frontend/term_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pc {
namespace term_keys_test {

std::vector<HostKey> decode(const std::string& bytes, bool flush = true) {
  KeyDecoder d;
  std::vector<HostKey> out;
  d.feed(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), out);
  if (flush) d.flush(out);
  return out;
}

HostKey k(const char* name, bool shift = false, bool ctrl = false) { return HostKey{name, shift, ctrl}; }

TEST(KeyDecoder, BytesAndSequencesBecomeTheKeysThatTypeThem) {
  struct Case {
    std::string bytes;
    std::vector<HostKey> keys;
  } cases[] = {
      {"aZ1!", {k("a"), k("z", true), k("1"), k("1", true)}},
      {"A b\n", {k("a", true), k("space"), k("b"), k("enter")}},
      {"x\r\ny\rz\n\n", {k("x"), k("enter"), k("y"), k("enter"), k("z"), k("enter"), k("enter")}},
      {"\x7f\b\t", {k("backspace"), k("backspace"), k("tab")}},
      {"\x01\x1a", {k("a", false, true), k("z", false, true)}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {k("up"), k("down"), k("right"), k("left")}},
      {"\x1bOA\x1bOP\x1b[[B", {k("up"), k("f1"), k("f2")}},
      {"\x1b[2~\x1b[3~\x1b[5~\x1b[6~\x1b[H\x1b[4~", {k("insert"), k("delete"), k("pgup"), k("pgdn"), k("home"), k("end")}},
      {"\x1b[15~\x1b[21~\x1b[24~", {k("f5"), k("f10"), k("f12")}},
      {"\x1b[1;5C\x1b[1;2A\x1b[Z", {k("right", false, true), k("up", true), k("tab", true)}},
      {"\x1b", {k("esc")}},                        // a lone Esc at the end
      {"\x1bq", {k("esc"), k("q")}},               // Esc then a letter: two presses
      {"\x1b\x1b[A", {k("esc"), k("up")}},
      {"n\xc3\xa9" "e\xe2\x82\xac!", {k("n"), k("e"), k("1", true)}},  // characters no US key types are skipped
      {"\x1b[99~", {}},                            // an unknown sequence is skipped whole
      {"\x1b[4294967317~", {}},                    // a code past 32 bits is unknown, not f10 wrapped round
  };
  for (const Case& c : cases) EXPECT_EQ(decode(c.bytes), c.keys) << ::testing::PrintToString(c.bytes);
}

TEST(KeyDecoder, ASequenceCutBetweenReadsWaitsForItsEnd) {
  KeyDecoder d;
  std::vector<HostKey> out;
  const std::string parts[] = {"a\x1b", "[", "1;5", "D", "\r", "\n"};
  for (const std::string& p : parts) d.feed(std::span(reinterpret_cast<const uint8_t*>(p.data()), p.size()), out);
  EXPECT_FALSE(d.holding());
  EXPECT_EQ(out, (std::vector<HostKey>{k("a"), k("left", false, true), k("enter")}));
}

}  // namespace term_keys_test
}  // namespace pc
