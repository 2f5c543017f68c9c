// The tank game's 39 sound effects as WAVE files: cues as arpeggios, weapons as zaps, impacts as noise and
// thumps, the environment as filtered noise. Most are 8-bit mono at 11025 Hz; the welcome and award cues
// are 16-bit mono and the warp 16-bit stereo at 22050 Hz, so that every mixing path plays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/datagen/synth.h"

namespace datagen::farsel_sounds {

enum class Class { Cue, Weapon, Impact, Environment };

struct Sound {
  std::string name;  // file stem
  Class kind;
};

// Every sound, by class.
const std::vector<Sound>& sounds();

// The format a sound is written in.
struct Format {
  int channels, rate, bits;
};
Format format_of(const std::string& name);

synth::Recipe recipe(const Sound& s);
// The whole file.
std::vector<uint8_t> wave_file(const Sound& s);

}  // namespace datagen::farsel_sounds
