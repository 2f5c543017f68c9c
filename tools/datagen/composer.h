// The data set's songs: a 16-bar form (A: I vi IV V twice, B: ii V I I twice; A only for short songs) on
// melody, chords, bass and drums, written as XMIDI by the suite's writer. One tick is 1/120 s and every
// tempo gives whole ticks per beat.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/xmi_writer.h"

namespace datagen::composer {

enum class Mode { Major, Minor, Dorian, Mixolydian };

struct SongScore {
  std::string name;  // the file name; it seeds the melody
  int bpm = 120;     // 7200 / bpm must be whole
  int tonic = 60;    // MIDI note of the key's tonic (C4 = 60)
  Mode mode = Mode::Major;
  std::vector<int> programs;  // melody, chords, bass (0-based); with two, the chords take the melody's
  bool a_only = false;        // 8 bars instead of 16
};

inline constexpr int kTicksPerSecond = 120;
inline constexpr int kMelody = 0, kChords = 1, kBass = 2, kDrums = 9;

// Each channel's volume (controller 7) and pan (controller 10), set before the first note.
struct ChannelSetup {
  int channel, volume, pan;
};
inline constexpr std::array<ChannelSetup, 4> kChannelSetup = {
    {{kMelody, 110, 64}, {kChords, 90, 44}, {kBass, 100, 84}, {kDrums, 100, 64}}};

// The programs of the melody, chord and bass channels.
std::array<int, 3> programs_of(const SongScore& score);

// Ticks per beat of a tempo; throws for a tempo without whole ticks.
int ticks_per_beat(int bpm);

// The song, ready for xmi::write_song.
xmi::Song compose(const SongScore& score);

}  // namespace datagen::composer
