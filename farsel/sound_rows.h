// The tank game's sound effects list: the 39 effect files as loaded, the 73 rows that name them, and the
// digital driver they play on. The routines that use them are declared in farsel/sound_effects.h.
#pragma once

#include <array>
#include <cstdint>

#include "sound/snd.h"

namespace farsel {

inline constexpr int kSoundFiles = 39;
inline constexpr int kSoundRows = 73;
// The file index of a row that plays nothing.
inline constexpr int kNoSound = 39;

struct SoundFile {
  void* data;        // the whole file, from the sound library's allocation function
  const char* name;
  uint32_t size;     // bytes of data: what the sample reader may read of it
};

extern std::array<SoundFile, kSoundFiles> sound_files;
extern const std::array<int, kSoundRows> sound_rows;
// The installed digital driver (sound_ready is set with it).
extern SndDigitalDriver* digital_driver;
// Told of every sample a row starts, right after it started; null unless a watcher (a test) sets it.
extern void (*sound_row_started)(int row, SndSample* sample);

}  // namespace farsel
