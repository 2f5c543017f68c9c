// Tests of the text-mode translation: LF <-> CR LF and the 1Ah end of file, across chunk boundaries.
#include "platform/dos/text_mode.h"

#include <gtest/gtest.h>

namespace pc {
namespace text_mode_test {

std::string decode_in_chunks(const std::string& raw, std::size_t chunk) {
  TextDecoder d;
  std::string out;
  for (std::size_t i = 0; i < raw.size() && !d.ended(); i += chunk) d.decode(std::string_view(raw).substr(i, chunk), out);
  d.finish(out);
  return out;
}

TEST(TextMode, Encode_WritesEachLineFeedAsCrLf) {
  std::string out;
  text_encode("[SETUP]\nPATH=C:\\\n\n", out);
  EXPECT_EQ(out, "[SETUP]\r\nPATH=C:\\\r\n\r\n");
}

TEST(TextMode, Decode_SameResultForEveryChunkSize) {
  struct {
    std::string raw, text;
  } cases[] = {
      {"a\r\nb\r\n", "a\nb\n"},
      {"lone\rcr\r", "lone\rcr\r"},           // a CR not followed by LF is kept, also at the end
      {"x\r\r\ny", "x\r\ny"},
      {"line\r\n\x1A" "after", "line\n"},     // 1Ah ends the text
      {"cr\r\x1A", "cr\r"},
      {"plain\nlf", "plain\nlf"},
      {"", ""},
  };
  for (const auto& c : cases)
    for (std::size_t chunk : {1u, 2u, 3u, 64u}) EXPECT_EQ(decode_in_chunks(c.raw, chunk), c.text) << chunk;
}

TEST(TextMode, RoundTrip_EncodedTextDecodesToTheOriginal) {
  const std::string text = "one\n\ntwo\rthree\n";
  std::string raw;
  text_encode(text, raw);
  EXPECT_EQ(decode_in_chunks(raw, 5), text);
}

}  // namespace text_mode_test
}  // namespace pc
