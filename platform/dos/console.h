// The DOS console: the 80x25 text screen in guest memory, the transcript, key and line input, and the
// console's C streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/core/display.h"

namespace pc {

class Machine;

class Console {
 public:
  static constexpr int kColumns = 80, kRows = 25;
  static constexpr uint8_t kAttr = 0x07;  // light grey on black
  static constexpr size_t kLineMax = 127;  // characters a line input takes before Enter

  explicit Console(Machine& m);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Program output. `text`: a LF starts a new line (as a text stream's CR LF does); raw bytes move the
  // cursor as the BIOS teletype does (CR column 0, LF down).
  void write(std::string_view bytes, bool text);
  void clear_screen();  // CLS: blank screen, cursor home; the transcript gets 0Ch
  // Everything the program showed: its bytes with CR LF as LF, line input echoed as typed lines. A long run
  // keeps at least the last kTranscriptKept bytes of it; the text before them goes to the transcript's out.
  std::string transcript() const;
  static constexpr size_t kTranscriptKept = 256 * 1024;
  // Takes the transcript as it grows (CR LF as LF), in pieces; finish_transcript hands over the rest.
  void set_transcript_out(std::function<void(std::string_view)> out) { transcript_out_ = std::move(out); }
  void finish_transcript() { hand_out(transcript_.size()); }
  std::string screen_text() const;  // the 25 rows of the text buffer, trailing blanks cut
  void set_host_echo(bool on) { host_echo_ = on; }
  // The host's standard output is a terminal: a clear screen is echoed as its escape sequence.
  void set_host_terminal(bool on) { host_terminal_ = on; }
  // What the BIOS video service did to the text screen, echoed to the host as it happens: a character
  // written by teletype, and (on a terminal) a cursor moved by the program, as the terminal's own
  // escape sequence.
  void echo_teletype(uint8_t ch);
  void echo_cursor_move(int row, int col);
  uint64_t beeps() const { return beeps_; }

  // The text screen as pixels, in the console font with the standard 16-colour palette.
  Frame render() const;
  // The width and height render() gives, without drawing: the text mode's cells in console-font glyphs.
  std::pair<int, int> picture_size() const;

  // Keys (through the BIOS keyboard service). Extended keys read as 0, then their scan code.
  bool key_ready();
  int read_key();
  int unget_key(int c);  // one key of pushback; EOF when one is already held
  // Cooked line input: echo, Backspace edits, Enter gives the line and "\n", Ctrl-Z at the start ends
  // input (0 bytes). Lines that do not fit `out` are handed over across calls.
  size_t read_line(std::span<char> out);
  bool line_pending() const { return line_pos_ < line_.size(); }
  // Reads the next line now (at an entry point), so that a stream reading it later finds it ready.
  void prefetch_line();

  // The console's C streams: input is cooked, output is unbuffered.
  FILE* in() const { return in_; }
  FILE* out() const { return out_; }
  FILE* err() const { return err_; }

 private:
  void put(uint8_t c, bool text);
  void echo(std::string_view bytes);
  void newline();
  void scroll();
  void store_cursor();
  void load_cursor();
  uint16_t* cells() const;
  void record(std::string_view bytes);
  void hand_out(size_t end);  // gives the transcript's bytes up to `end` to its out, once each
  int bios_key(uint8_t fn);
  bool fill_line();

  Machine& m_;
  std::string transcript_;  // as written: the kept part of the transcript
  size_t handed_ = 0;       // the bytes of transcript_ its out has had
  std::function<void(std::string_view)> transcript_out_;
  bool host_echo_ = false;
  bool host_terminal_ = false;
  uint64_t beeps_ = 0;
  int col_ = 0, row_ = 0;
  std::optional<int> unget_;
  std::optional<int> pending_scan_;
  std::string line_;  // the line being handed to a reader, "\n" included
  size_t line_pos_ = 0;
  bool eof_pending_ = false;  // a prefetched Ctrl-Z not yet reported
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
};

}  // namespace pc
