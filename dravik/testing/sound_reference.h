// Test support for the game's sound: what the card must play for samples mixed by the sound library (a
// reference mix of raw 8-bit samples onto the 8-bit mono output), what a song file holds (its note-ons,
// channel volumes and length), and the MIDI messages the synthesiser logged.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "sound/testing/mix_reference.h"

namespace dravik::testing {

// ---- The reference mix ----------------------------------------------------------------------------------

// Samples mixed onto the 8-bit mono output, as sound/testing/mix_reference.h works them out.
using snd_test::chunks;
using snd_test::RefSample;

// The output bytes of parts that start in the given fills.
inline std::vector<uint8_t> mix(const std::vector<std::pair<std::vector<int32_t>, size_t>>& parts,
                                uint32_t frames_per_fill, size_t frames) {
  std::vector<uint8_t> out;
  for (int32_t v : snd_test::sums(parts, frames_per_fill, frames)) out.push_back(snd_test::unsigned_byte(v));
  return out;
}

// How many times, at the start of a fill after the first, the output bytes hold the voice of `voice_bytes`
// as the mixer plays it alone (streamed in buffers of `buffer_size`, at `rate` and `volume`).
inline size_t voice_alone_count(const std::vector<uint8_t>& output, const std::vector<uint8_t>& voice_bytes,
                                size_t buffer_size, int32_t rate, int32_t volume, uint32_t output_rate,
                                uint32_t frames_per_fill) {
  const RefSample voice{chunks(voice_bytes, buffer_size), rate, volume};
  const std::vector<int32_t> rendered = voice.render(output_rate, frames_per_fill);
  const std::vector<uint8_t> alone = mix({{rendered, 0}}, frames_per_fill, rendered.size());
  size_t found = 0;
  for (size_t at = frames_per_fill; at + alone.size() <= output.size(); at += frames_per_fill)
    found += std::equal(alone.begin(), alone.end(), output.begin() + ptrdiff_t(at));
  return found;
}

// ---- The song as its file holds it ----------------------------------------------------------------------

struct SongFacts {
  uint32_t ticks = 0;                              // up to the end of the events: one pass
  std::vector<std::vector<uint8_t>> note_ons;      // in order
  std::set<std::pair<int, int>> channel_volumes;   // (channel, controller 7 value)
};

inline uint32_t varlen(const std::vector<uint8_t>& b, size_t& at) {
  uint32_t v = 0;
  while (at < b.size()) {
    const uint8_t c = b[at++];
    v = (v << 7) | (c & 0x7F);
    if (!(c & 0x80)) break;
  }
  return v;
}

inline SongFacts read_song(const std::vector<uint8_t>& b) {
  SongFacts s;
  size_t at = 0;
  for (; at + 8 <= b.size(); ++at)
    if (!std::memcmp(b.data() + at, "EVNT", 4)) break;
  const size_t end = std::min(b.size(), at + 8 + (size_t(b[at + 4]) << 24 | size_t(b[at + 5]) << 16 |
                                                  size_t(b[at + 6]) << 8 | b[at + 7]));
  for (at += 8; at < end;) {
    const uint8_t c = b[at++];
    if (c < 0x80) {
      s.ticks += c;
    } else if (c == 0xFF) {
      const uint8_t type = b[at++];
      at += varlen(b, at);
      if (type == 0x2F) break;
    } else if (c == 0xF0 || c == 0xF7) {
      at += varlen(b, at);
    } else if ((c & 0xF0) == 0xC0 || (c & 0xF0) == 0xD0) {
      ++at;
    } else {
      const uint8_t d1 = b[at], d2 = b[at + 1];
      at += 2;
      if ((c & 0xF0) == 0x90) {
        varlen(b, at);
        if (d2) s.note_ons.push_back({c, d1, d2});
      }
      if ((c & 0xF0) == 0xB0 && d1 == 7) s.channel_volumes.insert({c & 0x0F, d2});
    }
  }
  return s;
}

struct Logged {
  uint64_t us;
  std::vector<uint8_t> bytes;
};

inline std::vector<Logged> read_midi_log(const std::filesystem::path& p) {
  std::vector<Logged> out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) {
    // "<us> <hex bytes>" for a message; other lines (driver calls) have words.
    std::istringstream words(line);
    Logged l{};
    words >> l.us;
    bool message = true;
    for (std::string hex; message && words >> hex;) {
      message = hex.size() == 2 && std::isxdigit(uint8_t(hex[0])) && std::isxdigit(uint8_t(hex[1]));
      if (message) l.bytes.push_back(uint8_t(std::stoul(hex, nullptr, 16)));
    }
    if (message && !l.bytes.empty()) out.push_back(l);
  }
  return out;
}

}  // namespace dravik::testing
