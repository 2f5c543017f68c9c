/*
 * Wraps the sound library for the game: the two drivers, a set of effect samples for each player,
 * one streamed voice and one music sequence. The shared state lives in sound_state (slots, effect
 * names, voice buffers, sequence, song image) and in game (drivers, music, sound_on). Nearly every
 * entry point returns at once while sound_on is 0, so the rest only acts after StartSoundDrivers
 * has installed both drivers, and StopSound ends it all. Effects go ClearEffectSlots,
 * AllocEffectSamples, SetEffectLetters, LoadPlayerEffects, then PlayEffect with a kind from
 * EffectKind. Files are found through BuildDataPath.
 */
#include "dravik/sound_wrapper.h"

#include <algorithm>

#include "dravik/game_state.h"
#include "platform/dos/dos.h"

namespace dravik {

namespace {

// Seven parts per player; the constructor builds 2 x 7 names, 'a' for player 0 and 'b' for player
// 1.
constexpr std::array<const char*, 7> kEffectParts = {"atk", "clnk", "fall", "kill", "thud", "uhh", "gm1"};
// Without rich memory a player has three effects: the first six names become these, by player.
constexpr std::array<const char*, 3> kPlainNames = {"Xclnk.8     ", "Xthud.8     ", "Xatk.8      "};

bool sound_on() { return game.sound_on != 0; }
// A negative effect_slots count gives no slots; one above kEffectSlotsMax is cut to it.
int slots_in_use() { return std::clamp<int>(game.effect_slots, 0, kEffectSlotsMax); }
int effects_per_player() { return game.rich_memory ? kRichEffectSlots : 3; }
bool valid_player(int player) { return player == 0 || player == 1; }

// The name is zeroed and at most kEffectNameSize - 1 characters copied, so it stays terminated.
void set_name(EffectName& name, std::string_view text) {
  name.fill(0);
  text.copy(name.data(), kEffectNameSize - 1);
}

// "aatk" as "aatk    .8  ".
EffectName padded_name(char letter, const char* part) {
  // EffectFileName later drops the blanks, so "aatk    .8  " opens as "aatk.8".
  std::string text(1, letter);
  text += part;
  text.resize(8, ' ');
  text += ".8  ";
  EffectName name{};
  set_name(name, text);
  return name;
}

void change_volume(SndSample* sample, int32_t by) {
  // Null samples are ignored and volume stays in 0..127: 120 raised by 10 gives 127.
  if (sample) SndSetSampleVolume(sample, std::clamp(SndSampleVolume(sample) + by, 0, 127));
}

void change_effect_volumes(int32_t by) {
  if (!sound_on()) return;
  for (auto& player : sound_state.slots)
    for (int i = 0; i < slots_in_use(); ++i) change_volume(player[size_t(i)].sample, by);
}

void change_music_volume(SndSequence* sequence, int32_t by, int32_t milliseconds) {
  if (!sound_on() || !sequence) return;
  SndSetSequenceVolume(sequence, std::clamp(SndSequenceVolume(sequence) + by, 0, 127), milliseconds);
}

void change_music_tempo(SndSequence* sequence, int32_t by, int32_t milliseconds) {
  if (!sound_on() || !sequence) return;
  // Tempo stays in 0..250.
  SndSetSequenceTempo(sequence, std::clamp(SndSequenceTempo(sequence) + by, 0, 250), milliseconds);
}

// Run before each play and again at each loop restart, so the sample starts from the same format,
// rate and volume.
void reset_voice(SndSample* voice) {
  SndInitSample(voice);
  SndSetSampleFormat(voice, SndFormat8Mono, 0);
  SndSetSampleRate(voice, RawSampleFile::kVoiceRate);
  SndSetSampleVolume(voice, kVoiceVolume);
}

}  // namespace

// A name's index is p * 7 + k: player b's "kill" sits at 1 * 7 + 3 = 10.
SoundState::SoundState() {
  for (int p = 0; p < 2; ++p)
    for (size_t k = 0; k < kEffectParts.size(); ++k)
      effect_names[size_t(p) * kEffectParts.size() + k] = padded_name(p == 0 ? 'a' : 'b', kEffectParts[k]);
}

SoundState sound_state;

// Replaces everything, names too, so names SetEffectLetters rewrote go back to the constructor's.
void ResetSoundState() { sound_state = SoundState{}; }

// ---- Start-up ----

void StartSound() { SndStartup(); }

SndDigitalDriver* LoadDigitalDriver(const char* name) {
  // Output rate is set to the effect rate before installing the driver.
  SndSetPreference(SndPrefDigitalOutputRate, RawSampleFile::kEffectRate);
  SndDigitalDriver* driver = SndInstallDigitalDriverFile(name, nullptr);
  if (!driver) {
    dos::printf("%s", SndErrorText);
    // On failure the library is shut down here, so StartSoundDrivers only clears its own state.
    SndShutdown();
  }
  return driver;
}

SndXmidiDriver* LoadMidiDriver(const char* name) {
  // The timbre prefix must be set before the MIDI driver installs.
  SndSetTimbrePrefix("QOB");
  SndXmidiDriver* driver = SndInstallXmidiDriverFile(name, nullptr);
  if (!driver) dos::printf("%s", SndErrorText);
  return driver;
}

void StopSound() {
  if (!sound_on()) return;
  SndShutdown();
  // The drivers took their samples and sequences with them.
  SndFreeMemory(sound_state.song_image);
  sound_state.song_image = nullptr;
  sound_state.sequence = nullptr;
  sound_state.voice = nullptr;
  for (auto& player : sound_state.slots)
    for (EffectSlot& slot : player) slot.sample = nullptr;
  game.music = nullptr;
  game.digital_driver = nullptr;
  game.xmidi_driver = nullptr;
  game.sound_on = 0;
}

// sound_on stays 1 only when both drivers install; a MIDI failure shuts down the digital driver
// too.
void StartSoundDrivers() {
  StartSound();
  game.digital_driver = LoadDigitalDriver("sblaster.dig");
  game.sound_on = game.digital_driver ? 1 : 0;
  if (!game.sound_on) return;
  game.xmidi_driver = LoadMidiDriver("sblaster.mdi");
  if (!game.xmidi_driver) {
    SndShutdown();
    game.digital_driver = nullptr;
    game.sound_on = 0;
  }
}

// ---- Effects ----

void ClearEffectSlots() {
  // Resets each slot to its defaults without freeing anything, so it belongs before
  // AllocEffectSamples.
  for (auto& player : sound_state.slots) player.fill(EffectSlot{});
}

void AllocEffectSamples() {
  if (!sound_on()) return;
  for (auto& player : sound_state.slots)
    for (int i = 0; i < slots_in_use(); ++i) {
      EffectSlot& slot = player[size_t(i)];
      // A negative buffer size allocates 0 bytes. If the sample cannot be allocated the slot keeps
      // its buffer but no sample, and LoadEffect then leaves it unloaded.
      slot.buffer = static_cast<uint8_t*>(SndAllocMemory(size_t(std::max(game.effect_buffer_size, 0))));
      slot.sample = SndAllocSample(game.digital_driver);
      if (!slot.sample) continue;
      SndInitSample(slot.sample);
      SndSetSampleFormat(slot.sample, SndFormat8Mono, 0);
      SndSetSampleRate(slot.sample, RawSampleFile::kEffectRate);
      SndSetSampleVolume(slot.sample, kEffectVolume);
    }
}

void FreeEffectSamples() {
  if (!sound_on()) return;
  for (auto& player : sound_state.slots)
    for (EffectSlot& slot : player) {
      SndReleaseSample(slot.sample);
      SndFreeMemory(slot.buffer);
      slot = EffectSlot{};
    }
}

void FreeEffectSlots(int player) {
  if ((sound_state.effects_test_sound && !sound_on()) || !valid_player(player)) return;
  // Marking kind -1 makes the slot free for FindFreeEffectSlot; its buffer and sample are kept.
  for (int i = 0; i < slots_in_use(); ++i) sound_state.slots[size_t(player)][size_t(i)].kind = -1;
}

// Returns the first free index, but also 0 when sound is off or none is free, so LoadEffect then
// loads into slot 0.
int FindFreeEffectSlot(int player) {
  if (!sound_on() || !valid_player(player)) return 0;
  for (int i = 0; i < slots_in_use(); ++i)
    if (sound_state.slots[size_t(player)][size_t(i)].kind == -1) return i;
  return 0;
}

std::string EffectFileName(const EffectName& name) {
  std::string file;
  // Stops at the first terminator and drops every blank.
  for (char c : name) {
    if (c == 0) break;
    if (c != ' ') file += c;
  }
  return file;
}

// A missing file, bad kind or bad player loads nothing. Otherwise up to effect_buffer_size bytes
// are read, and the sample gets exactly as many as were read.
void LoadEffect(int kind, int player) {
  if ((sound_state.effects_test_sound && !sound_on()) || !valid_player(player) || kind < 0 || kind >= kEffectNames)
    return;
  const std::string path =
      BuildDataPath(EffectFileName(sound_state.effect_names[size_t(kind)]).c_str(), DataDirectory(kSoundsDir));
  dos::FILE* f = path.empty() ? nullptr : dos::fopen(path.c_str(), "rb");
  if (!f) return;
  EffectSlot& slot = sound_state.slots[size_t(player)][size_t(FindFreeEffectSlot(player))];
  if (slot.buffer && slot.sample) {
    const size_t got = dos::fread(slot.buffer, 1, size_t(std::max(game.effect_buffer_size, 0)), f);
    SndSetSampleData(slot.sample, slot.buffer, uint32_t(got));
    slot.kind = kind;
  }
  dos::fclose(f);
}

void PlayEffect(int kind, int player) {
  if (!sound_on() || !valid_player(player)) return;
  for (int i = 0; i < slots_in_use(); ++i) {
    const EffectSlot& slot = sound_state.slots[size_t(player)][size_t(i)];
    // Only the first slot holding that kind is started; a kind that was never loaded stays silent.
    if (slot.kind == kind) {
      SndStartSample(slot.sample);
      return;
    }
  }
}

void RaiseEffectVolume() { change_effect_volumes(10); }
void LowerEffectVolume() { change_effect_volumes(-10); }

// Rich memory: "fall" for player 1 gives 2 + kRichEffectSlots. Otherwise "clnk", "thud", "atk"
// give 0, 1, 2 plus 3 per player, so "atk" for player 1 is 5, the order of kPlainNames.
int EffectKind(std::string_view name, int player) {
  if (!valid_player(player)) return -1;
  if (game.rich_memory) {
    for (size_t k = 0; k < kEffectParts.size(); ++k)
      if (name == kEffectParts[k]) return int(k) + kRichEffectSlots * player;
    return -1;
  }
  constexpr std::array<std::string_view, 3> plain = {"clnk", "thud", "atk"};
  for (size_t k = 0; k < plain.size(); ++k)
    if (name == plain[k]) return int(k) + 3 * player;
  return -1;
}

void SetEffectLetters(char player_one, char player_two) {
  if (!sound_on()) return;
  // Done once: names 0..2 and 3..5 both get the three plain names, for player 0 and player 1.
  if (!game.rich_memory && !sound_state.names_rewritten) {
    for (size_t i = 0; i < 6; ++i) set_name(sound_state.effect_names[i], kPlainNames[i % 3]);
    sound_state.names_rewritten = true;
  }
  const int per_player = effects_per_player();
  // Only the first character changes: with letters 'a' and 'b', the plain "Xatk.8" becomes
  // "aatk.8" at index 2 and "batk.8" at index 5.
  for (int i = 0; i < per_player; ++i) {
    sound_state.effect_names[size_t(i)][0] = player_one;
    sound_state.effect_names[size_t(per_player + i)][0] = player_two;
  }
}

void LoadPlayerEffects(int player) {
  if (!sound_on() || !valid_player(player)) return;
  FreeEffectSlots(player);
  const int per_player = effects_per_player();
  // Kinds per_player * player + k: plain player 1 loads kinds 3, 4 and 5.
  for (int k = 0; k < per_player; ++k) LoadEffect(per_player * player + k, player);
}

// ---- Voice ----

void AllocVoiceSample() {
  if (!sound_on()) return;
  for (uint8_t*& buffer : sound_state.voice_buffers) buffer = static_cast<uint8_t*>(SndAllocMemory(kVoiceBufferSize));
  sound_state.voice = SndAllocSample(game.digital_driver);
}

int PlayVoice(const char* name, int loop) {
  SndSample* voice = sound_state.voice;
  // 0 means no key: sound off, no sample or buffers, or a file that does not open.
  if (!sound_on() || !voice || !sound_state.voice_buffers[0] || !sound_state.voice_buffers[1]) return 0;
  const std::string path = BuildDataPath(name, DataDirectory(kSoundsDir));
  dos::FILE* f = path.empty() ? nullptr : dos::fopen(path.c_str(), "rb");
  if (!f) return 0;
  reset_voice(voice);
  bool by_key = true;
  // The library names which of the two buffers wants data, and it gets the next chunk of the file.
  // A stopped sample ends the call unless looping, when the file is rewound and played again until
  // a key comes.
  while (!dos::kbhit()) {
    const int32_t ready = SndSampleBufferReady(voice);
    if (ready == 0 || ready == 1) {
      uint8_t* buffer = sound_state.voice_buffers[size_t(ready)];
      const size_t got = dos::fread(buffer, 1, kVoiceBufferSize, f);
      // Nothing read marks the buffer empty: playback ends where the file does.
      SndLoadSampleBuffer(voice, ready, buffer, uint32_t(got));
    }
    if (SndSampleStatus(voice) == SndStatusPlaying) continue;
    if (!loop) {
      by_key = false;
      break;
    }
    dos::rewind(f);
    reset_voice(voice);
  }
  StopVoice();
  // getch runs only when a key ended the loop, so that key is consumed and returned exactly once.
  const int key = by_key ? dos::getch() : 0;
  dos::fclose(f);
  return key;
}

void StopVoice() {
  if (sound_on()) SndStopSample(sound_state.voice);
}

void FreeVoiceSample() {
  if (!sound_on()) return;
  SndReleaseSample(sound_state.voice);
  sound_state.voice = nullptr;
  for (uint8_t*& buffer : sound_state.voice_buffers) {
    SndFreeMemory(buffer);
    buffer = nullptr;
  }
}

// ---- Music ----

SndSequence* PlayMusic(SndXmidiDriver* driver, const char* name) {
  if (!sound_on()) return nullptr;
  const std::string path = BuildDataPath(name, DataDirectory(kMusicDir));
  void* image = path.empty() ? nullptr : SndLoadFile(path.c_str(), nullptr);
  if (!image) {
    dos::printf("%s", sound_state.song_not_found);
    return nullptr;
  }
  // One sequence is allocated and reused for every song.
  if (!sound_state.sequence) sound_state.sequence = SndAllocSequence(driver);
  SndSequence* sequence = sound_state.sequence;
  // On failure only the new image is freed; the playing sequence and the old image stay.
  if (!sequence || !SndInitSequence(sequence, image, 0)) {
    dos::printf("%s", SndErrorText);
    SndFreeMemory(image);
    return nullptr;
  }
  // The sequence now reads the new image only: the one before it can go.
  SndFreeMemory(sound_state.song_image);
  sound_state.song_image = image;
  SndStartSequence(sequence);
  // A loop count of 0 makes the song play pass after pass, as the sound run test measures.
  SndSetSequenceLoopCount(sequence, 0);
  SndSetSequenceVolume(sequence, kMusicVolume, 0);
  return sequence;
}

int StopMusic(SndXmidiDriver* driver, SndSequence* sequence) {
  // Returns 1 only when it ended a sequence; with sound off, no driver or sequence, or nothing
  // active, it does nothing and returns 0.
  if (!sound_on() || !driver || !sequence || SndActiveSequenceCount(driver) < 1) return 0;
  SndEndSequence(sequence);
  return 1;
}

void RaiseMusicVolume(SndSequence* sequence, int32_t milliseconds) { change_music_volume(sequence, 10, milliseconds); }
void LowerMusicVolume(SndSequence* sequence, int32_t milliseconds) { change_music_volume(sequence, -10, milliseconds); }
void RaiseMusicTempo(SndSequence* sequence, int32_t milliseconds) { change_music_tempo(sequence, 10, milliseconds); }
void LowerMusicTempo(SndSequence* sequence, int32_t milliseconds) { change_music_tempo(sequence, -10, milliseconds); }

void RaiseSampleVolume(SndSample* sample) {
  if (sound_on()) change_volume(sample, 10);
}
void LowerSampleVolume(SndSample* sample) {
  if (sound_on()) change_volume(sample, -10);
}

void UnloadMusic() {
  if (!sound_on()) return;
  // The driver's sequences go with it: the sequence is released first.
  SndReleaseSequence(sound_state.sequence);
  sound_state.sequence = nullptr;
  game.music = nullptr;
  SndUninstallXmidiDriver(game.xmidi_driver);
  game.xmidi_driver = nullptr;
  SndFreeMemory(sound_state.song_image);
  sound_state.song_image = nullptr;
}

// Returns the name as given if that opens, else directory\name if that opens, else an empty
// string; a null or empty name gives an empty string. "agong.8" with directory "snd" gives
// "snd\agong.8" when only that opens.
std::string BuildDataPath(const char* name, const char* directory) {
  if (!name) return {};
  auto opens = [](const std::string& path) {
    dos::FILE* f = dos::fopen(path.c_str(), "r");
    if (!f) return false;
    dos::fclose(f);
    return true;
  };
  if (*name && opens(name)) return name;
  const std::string joined = std::string(directory ? directory : "") + "\\" + name;
  return *name && opens(joined) ? joined : std::string();
}

}  // namespace dravik
