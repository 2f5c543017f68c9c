// DOS text-mode translation for file streams: LF <-> CR LF, and 1Ah as the end of a text file.
#pragma once

#include <string>
#include <string_view>

namespace pc {

constexpr char kDosEof = 0x1A;

// Appends `text` to `out` with each "\n" written as CR LF.
void text_encode(std::string_view text, std::string& out);

// Decodes file bytes read in chunks of any size: CR LF -> "\n", a lone CR is kept, 1Ah ends the text
// (nothing after it is delivered). A CR at the end of a chunk waits for the next chunk or finish().
class TextDecoder {
 public:
  void decode(std::string_view raw, std::string& out);
  void finish(std::string& out);  // end of file: a pending CR is delivered
  bool ended() const { return ended_; }
  void reset() { pending_cr_ = ended_ = false; }

 private:
  bool pending_cr_ = false;
  bool ended_ = false;
};

}  // namespace pc
