// DOS text-mode translation for file streams.
#include "platform/dos/text_mode.h"

namespace pc {

// Only LF gains a CR before it; a CR already in the text is copied as is, so "a\r\nb" becomes
// "a\r\r\nb".
void text_encode(std::string_view text, std::string& out) {
  out.reserve(out.size() + text.size());
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
}

void TextDecoder::decode(std::string_view raw, std::string& out) {
  for (char c : raw) {
    // Once 1Ah has been seen, ended_ stays set and every later byte, in this chunk or any later
    // one, is dropped.
    if (ended_) return;
    // The held CR from the previous byte or chunk is settled first: with LF the pair becomes one
    // "\n"; otherwise the CR is delivered and this byte is handled normally, so "x\r\r\ny" gives
    // "x\r\ny".
    if (pending_cr_) {
      pending_cr_ = false;
      if (c == '\n') {
        out += '\n';
        continue;
      }
      out += '\r';
    }
    if (c == kDosEof) {
      ended_ = true;
      return;
    }
    if (c == '\r')
      pending_cr_ = true;
    else
      out += c;
  }
}

void TextDecoder::finish(std::string& out) {
  // After 1Ah nothing more is delivered, and clearing pending_cr_ keeps a second finish from
  // adding the CR again.
  if (pending_cr_ && !ended_) out += '\r';
  pending_cr_ = false;
}

}  // namespace pc
