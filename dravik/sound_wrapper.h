// The game's layer over the sound library: the library and its two drivers, a bank of short effects per
// player played by kind, voices streamed from disk through two buffers, songs, and volumes. Every routine
// but those that start sound does nothing while sound is off.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "sound/snd.h"

namespace dravik {

// A raw sample file (.8): 8-bit unsigned mono data without a header. Effects play at 11111 Hz, voices at
// 22222 Hz.
struct RawSampleFile {
  static constexpr int32_t kEffectRate = 11111;
  static constexpr int32_t kVoiceRate = 22222;
};

inline constexpr int kEffectNames = 14;
inline constexpr size_t kEffectNameSize = 13;  // 8 + "." + 3, blank-padded, and the zero
using EffectName = std::array<char, kEffectNameSize>;
inline constexpr int kEffectSlotsMax = 12;
inline constexpr int kRichEffectSlots = 7;
inline constexpr uint32_t kVoiceBufferSize = 16384;
inline constexpr int32_t kEffectVolume = 100;
inline constexpr int32_t kVoiceVolume = 127;
inline constexpr int32_t kMusicVolume = 87;

struct EffectSlot {
  uint8_t* buffer = nullptr;  // guest memory, the effect buffer size
  SndSample* sample = nullptr;
  int kind = -1;  // -1: empty
};

// The sound wrapper's own state.
struct SoundState {
  std::array<EffectName, kEffectNames> effect_names;
  bool names_rewritten = false;  // the plain-memory layout of the first six names is in place
  std::array<std::array<EffectSlot, kEffectSlotsMax>, 2> slots{};
  std::array<uint8_t*, 2> voice_buffers{};
  SndSample* voice = nullptr;
  SndSequence* sequence = nullptr;  // reused for every song
  void* song_image = nullptr;       // the image `sequence` plays
  // How the self-running build differs: it loads effects and empties slots without asking whether sound
  // is on (its callers do), and words the missing song's message its own way.
  bool effects_test_sound = true;
  const char* song_not_found = "Midi file not found\n";
  SoundState();
};

extern SoundState sound_state;
void ResetSoundState();

// ---- Start-up ----
void StartSound();
SndDigitalDriver* LoadDigitalDriver(const char* name);
SndXmidiDriver* LoadMidiDriver(const char* name);
void StopSound();
// The yes answer to the sound question: the library, "sblaster.dig" and then "sblaster.mdi" from the
// current directory; sound is on when both install. A failure leaves the library shut down.
void StartSoundDrivers();

// ---- Effects ----
void ClearEffectSlots();
void AllocEffectSamples();
void FreeEffectSamples();
void FreeEffectSlots(int player);
int FindFreeEffectSlot(int player);
void LoadEffect(int kind, int player);
void PlayEffect(int kind, int player);
void RaiseEffectVolume();
void LowerEffectVolume();
// The kind of an effect named by its name part ("atk", "clnk", "fall", "kill", "thud", "uhh", "gm1") for
// player 0 or 1 in the present memory mode; -1 for an effect that mode does not load.
int EffectKind(std::string_view name, int player);
// Puts the fighters' letters into the effect names (at the first call without rich memory the first six
// names take their three-effect layout first).
void SetEffectLetters(char player_one, char player_two);
// Empties a player's slots and loads that player's effects again.
void LoadPlayerEffects(int player);
// The file an effect name opens: the name without its blanks ("aatk    .8  " opens "aatk.8").
std::string EffectFileName(const EffectName& name);

// ---- Voice ----
void AllocVoiceSample();
// Plays a voice file of the sounds directory to its end, or until a key, which is read and returned;
// 0 after a natural end or when the file does not open. With `loop` the voice starts again at its end.
int PlayVoice(const char* name, int loop);
void StopVoice();
void FreeVoiceSample();

// ---- Music ----
SndSequence* PlayMusic(SndXmidiDriver* driver, const char* name);
int StopMusic(SndXmidiDriver* driver, SndSequence* sequence);
void RaiseMusicVolume(SndSequence* sequence, int32_t milliseconds);
void LowerMusicVolume(SndSequence* sequence, int32_t milliseconds);
void RaiseMusicTempo(SndSequence* sequence, int32_t milliseconds);
void LowerMusicTempo(SndSequence* sequence, int32_t milliseconds);
void RaiseSampleVolume(SndSample* sample);
void LowerSampleVolume(SndSample* sample);
void UnloadMusic();

// The name when it opens for reading as given, else directory + "\" + name when that opens, else "".
std::string BuildDataPath(const char* name, const char* directory);

}  // namespace dravik
