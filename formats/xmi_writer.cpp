// The XMIDI writer: events, chunks and containers, and the text event list.
#include "formats/xmi_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <stdexcept>

namespace xmi {

namespace {

// Every range fault of the writer becomes std::invalid_argument with a readable message, and the
// parser catches it to add the line number.
void check(bool ok, const std::string& what) {
  if (!ok) throw std::invalid_argument(what);
}

void check_channel(int ch) { check(ch >= 0 && ch <= 15, "channel " + std::to_string(ch) + " is not 0 to 15"); }

void check_data(int v, const char* what) {
  check(v >= 0 && v <= 127, std::string(what) + " " + std::to_string(v) + " is not 0 to 127");
}

// Overwrites four bytes at `at`, most significant first, to patch a length reserved earlier; `at`
// must already lie inside out.
void put_be32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

void put_le16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

// A chunk: identifier, length, body; the length is patched when the body is complete.
size_t open_chunk(std::vector<uint8_t>& out, const char* id) {
  out.insert(out.end(), id, id + 4);
  // Four zero bytes hold the place of the length; the returned offset is where the body starts,
  // and body - 4 is the field close_chunk patches.
  out.insert(out.end(), 4, 0);
  return out.size();
}

void close_chunk(std::vector<uint8_t>& out, size_t body) {
  // The pad goes in before the length is taken, so it is counted: a 31-byte event block is written
  // as 32 bytes with length 32.
  if ((out.size() - body) & 1) out.push_back(0);  // lengths stay even
  const size_t len = out.size() - body;
  check(len <= std::numeric_limits<uint32_t>::max(), "a chunk is larger than 4 GB");
  put_be32(out, body - 4, uint32_t(len));
}

// Writes one FORM "XMID": TIMB only if has_timbres (even with no entries), RBRN only with
// branches, then EVNT. Each chunk closes before the next opens, and the FORM closes last so its
// length covers them all.
void write_sequence(std::vector<uint8_t>& out, const Sequence& seq) {
  const size_t form = open_chunk(out, "FORM");
  out.insert(out.end(), {'X', 'M', 'I', 'D'});
  if (seq.has_timbres) {
    check(seq.timbres.size() <= 0xFFFF, "more than 65535 timbres");
    const size_t c = open_chunk(out, "TIMB");
    put_le16(out, uint16_t(seq.timbres.size()));
    for (const Timbre& t : seq.timbres) out.insert(out.end(), {t.patch, t.bank});
    close_chunk(out, c);
  }
  if (!seq.branches.empty()) {
    check(seq.branches.size() <= 0xFFFF, "more than 65535 branch markers");
    const size_t c = open_chunk(out, "RBRN");
    put_le16(out, uint16_t(seq.branches.size()));
    for (const Branch& b : seq.branches) {
      put_le16(out, uint16_t(b.marker));
      // The offset is split into low and high 16-bit halves to make a little-endian s32, so offset
      // 3 becomes 03 00 00 00.
      put_le16(out, uint16_t(uint32_t(b.offset)));
      put_le16(out, uint16_t(uint32_t(b.offset) >> 16));
    }
    close_chunk(out, c);
  }
  const size_t c = open_chunk(out, "EVNT");
  out.insert(out.end(), seq.events.begin(), seq.events.end());
  close_chunk(out, c);
  close_chunk(out, form);
}

}  // namespace

// Collects 7-bit groups least significant first, then writes them in reverse with the top bit set
// on all but the last. For 200 the groups are 48h and 01h, and the bytes are 81h 48h.
void put_varlen(std::vector<uint8_t>& out, uint32_t value) {
  check(value < (1u << 28), "a variable-length number is below 268435456");
  std::array<uint8_t, 4> groups{};
  int n = 0;
  do {
    groups[size_t(n++)] = uint8_t(value & 0x7F);
    value >>= 7;
  } while (value);
  while (n > 1) out.push_back(uint8_t(groups[size_t(--n)] | 0x80));
  out.push_back(groups[0]);
}

// ---- EventWriter --------------------------------------------------------------------------------

void EventWriter::wait(uint32_t ticks) {
  // Intervals are single bytes of 1 to 127 that add up, so 300 ticks become 7Fh 7Fh 2Eh; 0 ticks
  // writes nothing.
  for (; ticks > 127; ticks -= 127) seq_.events.push_back(127);
  if (ticks) seq_.events.push_back(uint8_t(ticks));
}

// The channel goes into the low nibble of the status. The data bytes are not checked here, so
// callers check them first.
void EventWriter::channel_message(int status, int channel, int d1, int d2, bool two) {
  check_channel(channel);
  seq_.events.push_back(uint8_t(status | channel));
  seq_.events.push_back(uint8_t(d1));
  if (two) seq_.events.push_back(uint8_t(d2));
}

void EventWriter::note(int channel, int key, int velocity, uint32_t ticks) {
  check_data(key, "key");
  check_data(velocity, "velocity");
  // Every check runs before the first byte is pushed, so a bad argument leaves the events as they
  // were. The duration follows the velocity.
  check(ticks < (1u << 28), "a note's duration is below 268435456 ticks");
  channel_message(0x90, channel, key, velocity, true);
  put_varlen(seq_.events, ticks);
}

void EventWriter::control(int channel, int controller, int value) {
  check_data(controller, "controller");
  check_data(value, "value");
  channel_message(0xB0, channel, controller, value, true);
}

void EventWriter::program(int channel, int patch) {
  check_data(patch, "program");
  channel_message(0xC0, channel, patch, 0, false);
}

void EventWriter::bend(int channel, int value) {
  check(value >= 0 && value <= 16383, "pitch bend " + std::to_string(value) + " is not 0 to 16383");
  // The 14-bit value is sent low 7 bits first, so 8192 becomes E0h 00h 40h on channel 0.
  channel_message(0xE0, channel, value & 0x7F, value >> 7, true);
}

void EventWriter::pressure(int channel, int value) {
  check_data(value, "pressure");
  channel_message(0xD0, channel, value, 0, false);
}

void EventWriter::key_pressure(int channel, int key, int value) {
  check_data(key, "key");
  check_data(value, "pressure");
  channel_message(0xA0, channel, key, value, true);
}

void EventWriter::tempo(uint32_t us) {
  check(us >= 1 && us <= 0xFFFFFF, "a tempo is 1 to 16777215 microseconds per quarter note");
  // Three bytes, most significant first: 500000 is 07h A1h 20h.
  const std::array<uint8_t, 3> b = {uint8_t(us >> 16), uint8_t(us >> 8), uint8_t(us)};
  meta(0x51, b);
}

void EventWriter::time_signature(int numerator, int denominator) {
  check(numerator >= 1 && numerator <= 255, "a time signature's numerator is 1 to 255");
  int power = 0;
  while (power < 8 && (1 << power) != denominator) ++power;
  check(power < 8, "a time signature's denominator is a power of two up to 128");
  const std::array<uint8_t, 4> b = {uint8_t(numerator), uint8_t(power), 24, 8};
  meta(0x58, b);
}

void EventWriter::sysex(std::span<const uint8_t> data) {
  seq_.events.push_back(0xF0);
  // The count covers only the bytes after F0h; any closing byte has to be part of data.
  put_varlen(seq_.events, uint32_t(data.size()));
  seq_.events.insert(seq_.events.end(), data.begin(), data.end());
}

void EventWriter::meta(int type, std::span<const uint8_t> data) {
  check_data(type, "meta type");
  seq_.events.push_back(0xFF);
  seq_.events.push_back(uint8_t(type));
  put_varlen(seq_.events, uint32_t(data.size()));
  seq_.events.insert(seq_.events.end(), data.begin(), data.end());
}

// Nothing is checked: the bytes go in exactly as given.
void EventWriter::raw(std::span<const uint8_t> bytes) { seq_.events.insert(seq_.events.end(), bytes.begin(), bytes.end()); }

void EventWriter::branch(int marker) {
  check(marker >= -32768 && marker <= 32767, "a branch marker is -32768 to 32767");
  // The offset is the current size of the event data, so the marker points at the next event
  // written. It must fit the signed 32-bit RBRN field.
  check(seq_.events.size() <= size_t(std::numeric_limits<int32_t>::max()), "a branch lies past 2 GB");
  seq_.branches.push_back(Branch{int16_t(marker), int32_t(seq_.events.size())});
}

// Writes FF 2F 00.
void EventWriter::end() { meta(0x2F, {}); }

// ---- Containers ---------------------------------------------------------------------------------

std::vector<uint8_t> write_song(const Song& song) {
  check(!song.sequences.empty(), "a song has at least one sequence");
  std::vector<uint8_t> out;
  if (song.container == Container::Form) {
    check(song.sequences.size() == 1, "a single form holds one sequence");
    write_sequence(out, song.sequences[0]);
    return out;
  }
  // A directory writes FORM "XDIR" with the sequence count in INFO, then goes on to the same CAT
  // "XMID" a cat writes.
  if (song.container == Container::Directory) {
    check(song.sequences.size() <= 0xFFFF, "more than 65535 sequences");
    const size_t dir = open_chunk(out, "FORM");
    out.insert(out.end(), {'X', 'D', 'I', 'R'});
    const size_t info = open_chunk(out, "INFO");
    put_le16(out, uint16_t(song.sequences.size()));
    // INFO closes inside XDIR, and XDIR closes before CAT opens, so XDIR and CAT sit side by side
    // rather than one inside the other.
    close_chunk(out, info);
    close_chunk(out, dir);
  }
  const size_t cat = open_chunk(out, "CAT ");
  out.insert(out.end(), {'X', 'M', 'I', 'D'});
  for (const Sequence& s : song.sequences) write_sequence(out, s);
  close_chunk(out, cat);
  return out;
}

// ---- Text event list ----------------------------------------------------------------------------

namespace {

struct Fault {
  std::string what;
};

class Parser {
 public:
  // Each line is stripped of its comment, split into words and run as a directive. After the last
  // line, the current sequence is ended and the whole-song rules are checked.
  std::optional<Song> run(std::string_view text, std::string* error) {
    int line_no = 0;
    bool whole = false;  // faults of the whole list name no line
    try {
      while (!text.empty()) {
        const size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // Without a newline, the rest of the text is the last line. A trailing newline leaves the
        // text empty and adds no line.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        ++line_no;
        // Everything from the first # on is dropped, even a # inside a word.
        if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        words_.clear();
        split(line);
        if (!words_.empty()) directive();
      }
      // From here on, faults concern the whole list and carry no line prefix, so an empty list
      // gives just "no events".
      whole = true;
      if (song_.sequences.empty()) throw Fault{"no events"};
      // Only the last sequence is still open; each earlier one was finished when the next began.
      finish_sequence();
      if (song_.container == Container::Form && song_.sequences.size() > 1)
        throw Fault{"a single form holds one sequence"};
      return std::move(song_);
    } catch (const Fault& f) {
      if (error) *error = whole ? f.what : "line " + std::to_string(line_no) + ": " + f.what;
    } catch (const std::invalid_argument& e) {
      // Checks inside EventWriter throw during a directive, so their messages get the line prefix
      // too.
      if (error) *error = "line " + std::to_string(line_no) + ": " + e.what();
    }
    return std::nullopt;
  }

 private:
  void split(std::string_view line) {
    size_t at = 0;
    while (at < line.size()) {
      while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '\r')) ++at;
      size_t end = at;
      while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r') ++end;
      if (end > at) words_.push_back(line.substr(at, end - at));
      at = end;
    }
  }

  // Parses words_[i] as a whole decimal number and checks it against lo to hi. A missing word,
  // trailing characters, a leading + or an overflow each give a fault.
  int64_t number(size_t i, int64_t lo, int64_t hi) {
    if (i >= words_.size()) throw Fault{"'" + std::string(words_[0]) + "' needs more numbers"};
    int64_t v = 0;
    std::string_view w = words_[i];
    auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v);
    if (ec != std::errc{} || p != w.data() + w.size())
      throw Fault{"'" + std::string(w) + "' is not a number"};
    if (v < lo || v > hi)
      throw Fault{std::string(w) + " is not " + std::to_string(lo) + " to " + std::to_string(hi)};
    return v;
  }

  // Requires exactly n values after the directive name.
  void arity(size_t n) {
    if (words_.size() != n + 1)
      throw Fault{"'" + std::string(words_[0]) + "' takes " + std::to_string(n) + (n == 1 ? " value" : " values")};
  }

  // Every word from `from` on must be one or two hex digits. No words gives no bytes, so a bare
  // "sysex" writes F0h 00h.
  std::vector<uint8_t> hex_bytes(size_t from) {
    std::vector<uint8_t> out;
    for (size_t i = from; i < words_.size(); ++i) {
      std::string_view w = words_[i];
      unsigned v = 0;
      auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), v, 16);
      if (w.size() > 2 || ec != std::errc{} || p != w.data() + w.size())
        throw Fault{"'" + std::string(w) + "' is not a hex byte"};
      out.push_back(uint8_t(v));
    }
    return out;
  }

  // The first directive that needs a sequence opens one, so the first sequence needs no "sequence"
  // line.
  Sequence& current() {
    if (song_.sequences.empty()) begin_sequence();
    return song_.sequences.back();
  }

  // Resets the per-sequence state: the channel banks, the end flags and whether timbres were
  // listed by hand.
  void begin_sequence() {
    if (song_.container == Container::Form && !song_.sequences.empty())
      throw Fault{"a single form holds one sequence"};
    // The previous sequence gets its end meta before the new one is added, while back() still
    // refers to it.
    if (!song_.sequences.empty()) finish_sequence();
    song_.sequences.emplace_back();
    explicit_timbres_ = false;
    ended_ = false;
    no_end_ = false;
    banks_.fill(0);
  }

  void finish_sequence() {
    Sequence& s = song_.sequences.back();
    // The end meta is added only when neither "end" nor "noend" was given.
    if (!ended_ && !no_end_) EventWriter(s).end();
  }

  void event_placed() {
    if (ended_) throw Fault{"events after 'end'"};
  }

  void directive() {
    const std::string_view op = words_[0];
    if (op == "container") {
      arity(1);
      // The container is fixed once a sequence exists, because the Form limit is checked as each
      // sequence opens.
      if (!song_.sequences.empty()) throw Fault{"'container' comes before the first sequence"};
      if (words_[1] == "directory") song_.container = Container::Directory;
      else if (words_[1] == "cat") song_.container = Container::Cat;
      else if (words_[1] == "form") song_.container = Container::Form;
      else throw Fault{"a container is directory, cat or form"};
      return;
    }
    if (op == "sequence") {
      arity(0);
      begin_sequence();
      return;
    }
    // Every other directive works on the current sequence and creates the first one if needed.
    Sequence& s = current();
    EventWriter w(s);
    if (op == "timbre") {
      arity(2);
      // The first explicit timbre drops the entries gathered from program changes, so a
      // hand-written list replaces them.
      if (!explicit_timbres_) s.timbres.clear();
      explicit_timbres_ = true;
      s.timbres.push_back(Timbre{uint8_t(number(1, 0, 127)), uint8_t(number(2, 0, 127))});
      return;
    }
    if (op == "notimb") {
      arity(0);
      s.has_timbres = false;
      return;
    }
    if (op == "noend") {
      arity(0);
      if (ended_) throw Fault{"'noend' after 'end'"};
      no_end_ = true;
      return;
    }
    // Checked only for directives that add events, so timbre, notimb and noend are still accepted
    // after "end".
    event_placed();
    if (op == "wait") {
      arity(1);
      // Up to 2^24 ticks, written as runs of 7Fh.
      w.wait(uint32_t(number(1, 0, 1 << 24)));
    } else if (op == "note") {
      arity(4);
      w.note(int(number(1, 0, 15)), int(number(2, 0, 127)), int(number(3, 0, 127)),
             uint32_t(number(4, 0, (1 << 28) - 1)));
    } else if (op == "cc") {
      arity(3);
      const int ch = int(number(1, 0, 15)), c = int(number(2, 0, 127)), v = int(number(3, 0, 127));
      w.control(ch, c, v);
      // Remembers the bank for later program changes on this channel.
      if (c == 114) banks_[size_t(ch)] = uint8_t(v);
    } else if (op == "program") {
      arity(2);
      const int ch = int(number(1, 0, 15)), p = int(number(2, 0, 127));
      w.program(ch, p);
      const Timbre t{uint8_t(p), banks_[size_t(ch)]};
      // Without explicit timbres, each distinct (patch, bank) from a program change off channel 9
      // is listed once, in the order first used.
      if (!explicit_timbres_ && ch != 9 && std::find(s.timbres.begin(), s.timbres.end(), t) == s.timbres.end())
        s.timbres.push_back(t);
    } else if (op == "bend") {
      arity(2);
      w.bend(int(number(1, 0, 15)), int(number(2, 0, 16383)));
    } else if (op == "pressure") {
      arity(2);
      w.pressure(int(number(1, 0, 15)), int(number(2, 0, 127)));
    } else if (op == "keypressure") {
      arity(3);
      w.key_pressure(int(number(1, 0, 15)), int(number(2, 0, 127)), int(number(3, 0, 127)));
    } else if (op == "tempo") {
      arity(1);
      w.tempo(uint32_t(number(1, 1, 0xFFFFFF)));
    } else if (op == "timesig") {
      arity(2);
      w.time_signature(int(number(1, 1, 255)), int(number(2, 1, 128)));
    } else if (op == "sysex") {
      // Takes any number of bytes, with no arity check.
      w.sysex(hex_bytes(1));
    } else if (op == "meta") {
      // A type is required; the bytes may be none.
      if (words_.size() < 2) throw Fault{"'meta' takes a type and bytes"};
      w.meta(int(number(1, 0, 127)), hex_bytes(2));
    } else if (op == "raw") {
      w.raw(hex_bytes(1));
    } else if (op == "branch") {
      arity(1);
      w.branch(int(number(1, -32768, 32767)));
    } else if (op == "end") {
      arity(0);
      // "end" and "noend" exclude each other within one sequence.
      if (no_end_) throw Fault{"'end' after 'noend'"};
      w.end();
      // Blocks later events and stops finish_sequence from adding a second end meta.
      ended_ = true;
    } else {
      throw Fault{"unknown directive '" + std::string(op) + "'"};
    }
  }

  Song song_;
  std::vector<std::string_view> words_;
  // The last cc 114 value on each channel, zeroed at each sequence start.
  std::array<uint8_t, 16> banks_{};
  bool explicit_timbres_ = false, ended_ = false, no_end_ = false;
};

}  // namespace

// A fresh Parser for each call, so no state carries over between lists.
std::optional<Song> parse_event_list(std::string_view text, std::string* error) { return Parser().run(text, error); }

}  // namespace xmi
