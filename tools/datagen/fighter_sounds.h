// The fighting games' sounds: the fighters' effects (11111 Hz, pitched by letter), the announcer's voices
// and the self-running build's motifs (22222 Hz).
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "tools/datagen/synth.h"

namespace datagen::fighter_sounds {

inline constexpr int kEffectRate = 11111, kVoiceRate = 22222;
inline constexpr std::array<const char*, 7> kEffects = {"atk", "clnk", "fall", "kill", "thud", "uhh", "gm1"};
inline constexpr std::array<char, 4> kLetters = {'a', 's', 'b', 'h'};
inline constexpr std::array<const char*, 17> kVoices = {"agong", "hajime", "go",    "sgong", "ostps", "dravik",
                                                         "stry1", "stry2",  "stry3", "stry4", "stry5", "stry6",
                                                         "stry7", "dramas", "credit", "specthnk", "osgms"};

// A letter's pitch factor: a 0.8, h 0.9, b 1.0, s 1.2.
double letter_factor(char letter);

// The recipe of effect `kind` for a fighter; `soft` gives kill the clink's recipe (the set without blood).
// The recipe's name is the file name ("aatk.8"); render it with letter_factor(letter).
synth::Recipe effect(std::string_view kind, char letter, bool soft = false);

// The recipe of an announcer's voice by its name ("agong").
synth::Recipe voice(std::string_view name);

// A motif of eight triangle notes of 0.5 s walking the C minor pentatonic from `base_note`, seeded by the
// file name, `seconds` long.
synth::Recipe motif(const std::string& file, int base_note, double seconds);

}  // namespace datagen::fighter_sounds
