// The suite's XMIDI writer: songs as the sound library reads them, from code or from a text event list.
//
// Layout written: chunk identifiers of four characters, 32-bit big-endian lengths that leave out the
// 8 bytes of identifier and length, and even lengths throughout (an event block of odd length gets one
// 00 byte after its end, counted in its length and never read). One tick is 1/120 s at tempo 100 %.
//   directory: FORM "XDIR" {INFO: LE16 sequence count}, CAT "XMID" {FORM "XMID" ...}
//   cat:       CAT "XMID" {FORM "XMID" ...}
//   form:      FORM "XMID" (one sequence)
// Each FORM "XMID" holds TIMB (LE16 count, (patch, bank) pairs), RBRN when the sequence has branch
// markers (LE16 count, then {s16 marker, s32 offset from the start of the event data}, little-endian)
// and EVNT (the events).
//
// The text event list, one directive per line, '#' to the end of a line is a comment, numbers decimal,
// channels 0 to 15 (9 is the drum channel), data values 0 to 127:
//   container directory|cat|form     how the sequences are wrapped (default directory); before any sequence
//   sequence                         starts the next sequence (the first starts by itself)
//   timbre PATCH BANK                an entry of the timbre list; without any, the list names each
//                                    program used off channel 9, with the bank of the channel's last cc 114
//   notimb                           the sequence has no TIMB chunk
//   wait TICKS                       intervals before the next event (bytes of 1 to 127)
//   note CH KEY VELOCITY TICKS       note-on and its duration (a variable-length number)
//   cc CH CONTROLLER VALUE           controller
//   program CH PATCH                 program change
//   bend CH VALUE                    pitch bend, 0 to 16383 (8192 is the centre)
//   pressure CH VALUE                channel pressure
//   keypressure CH KEY VALUE         key pressure
//   tempo MICROSECONDS               meta 51h: microseconds per quarter note (1 to 16777215)
//   timesig NUMERATOR DENOMINATOR    meta 58h: the denominator a power of two, then 24 and 8
//   sysex HEX...                     F0h, the count, the bytes
//   meta TYPE HEX...                 any meta event (type 0 to 127)
//   raw HEX...                       bytes as they stand, for damaged songs
//   branch MARKER                    an RBRN entry for this place in the events (marker -32768 to 32767)
//   end                              meta 2Fh; written after the last event of a sequence unless given
//   noend                            the sequence's events stop without meta 2Fh
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace xmi {

struct Timbre {
  uint8_t patch = 0, bank = 0;
  friend bool operator==(const Timbre&, const Timbre&) = default;
};

struct Branch {
  int16_t marker = 0;
  int32_t offset = 0;  // from the start of the event data
};

struct Sequence {
  bool has_timbres = true;
  std::vector<Timbre> timbres;
  std::vector<Branch> branches;
  std::vector<uint8_t> events;
};

enum class Container { Directory, Cat, Form };

struct Song {
  Container container = Container::Directory;
  std::vector<Sequence> sequences;
};

// Appends a variable-length number: 7 bits a byte, most significant first, the top bit set on all but
// the last. At most 4 bytes (values below 2^28).
void put_varlen(std::vector<uint8_t>& out, uint32_t value);

// Events appended to a sequence, checked as the text directives are.
class EventWriter {
 public:
  explicit EventWriter(Sequence& seq) : seq_(seq) {}
  void wait(uint32_t ticks);
  void note(int channel, int key, int velocity, uint32_t ticks);
  void control(int channel, int controller, int value);
  void program(int channel, int patch);
  void bend(int channel, int value);
  void pressure(int channel, int value);
  void key_pressure(int channel, int key, int value);
  void tempo(uint32_t us_per_quarter);
  void time_signature(int numerator, int denominator);
  void sysex(std::span<const uint8_t> data);
  void meta(int type, std::span<const uint8_t> data);
  void raw(std::span<const uint8_t> bytes);
  void branch(int marker);
  void end();

 private:
  void channel_message(int status, int channel, int d1, int d2, bool two);
  Sequence& seq_;
};

// The bytes of a song. Throws std::invalid_argument for a song that cannot be written (no sequence,
// a form with more than one, a chunk past 4 GB, more than 65535 timbres or branches).
std::vector<uint8_t> write_song(const Song& song);

// A text event list to a song; on a fault nullopt and "line N: what is wrong" in `error`.
std::optional<Song> parse_event_list(std::string_view text, std::string* error = nullptr);

}  // namespace xmi
