// The tank game's sound effects: the effect files read whole at start-up, the digital driver, and
// fire-and-forget playback of a row.
#include "farsel/sound_rows.h"

#include "farsel/game_state.h"
#include "farsel/load_values.h"
#include "farsel/sound_effects.h"
#include "farsel/startup.h"
#include "platform/dos/dos.h"

namespace farsel {

// Indexed by the values in sound_rows; data and size stay null and 0 until load_sounds fills each
// entry, and play_row hands both to the sample allocator.
std::array<SoundFile, kSoundFiles> sound_files = {{
    {nullptr, "welcome.wav", 0},  {nullptr, "tplsht.wav", 0},   {nullptr, "tnkexpld.wav", 0},
    {nullptr, "tankdown.wav", 0}, {nullptr, "spinner.wav", 0},  {nullptr, "opphit.wav", 0},
    {nullptr, "aciddam.wav", 0},  {nullptr, "allbots.wav", 0},  {nullptr, "acid.wav", 0},
    {nullptr, "entcynt.wav", 0},  {nullptr, "cybntov.wav", 0},  {nullptr, "collsn.wav", 0},
    {nullptr, "ammpkp.wav", 0},   {nullptr, "flagpull.wav", 0}, {nullptr, "mud.wav", 0},
    {nullptr, "flydiv.wav", 0},   {nullptr, "hvydmg.wav", 0},   {nullptr, "grenade.wav", 0},
    {nullptr, "hitedge.wav", 0},  {nullptr, "icesld.wav", 0},   {nullptr, "gate.wav", 0},
    {nullptr, "lowammo.wav", 0},  {nullptr, "plrexpl.wav", 0},  {nullptr, "mineboom.wav", 0},
    {nullptr, "minedrop.wav", 0}, {nullptr, "missile.wav", 0},  {nullptr, "1flaglft.wav", 0},
    {nullptr, "oppshot.wav", 0},  {nullptr, "outammo.wav", 0},  {nullptr, "plyrhit.wav", 0},
    {nullptr, "plyrshot.wav", 0}, {nullptr, "repair.wav", 0},   {nullptr, "seeker.wav", 0},
    {nullptr, "sharkdmg.wav", 0}, {nullptr, "shark.wav", 0},    {nullptr, "shieldpk.wav", 0},
    {nullptr, "warp.wav", 0},     {nullptr, "award.wav", 0},    {nullptr, "chgwpn.wav", 0},
}};

// Maps each row number the game passes to an index into sound_files, with kNoSound (39) for a
// silent row; for example row 1 plays entry 30, plyrshot.wav, and row 14 plays nothing.
const std::array<int, kSoundRows> sound_rows = {
    7,  30, 27, 29, 5,  2,  28, 11, 20, 16,  // 0-9
    21, 12, 3,  10, 39, 39, 39, 13, 18, 8,   // 10-19
    8,  4,  3,  26, 17, 33, 12, 25, 32, 6,   // 20-29
    31, 33, 33, 33, 36, 14, 19, 24, 1,  15,  // 30-39
    23, 3,  31, 38, 7,  39, 39, 39, 39, 39,  // 40-49
    39, 39, 31, 39, 17, 39, 39, 39, 9,  0,   // 50-59
    37, 39, 39, 39, 39, 39, 30, 39, 39, 39,  // 60-69
    39, 39, 39,                              // 70-72
};

SndDigitalDriver* digital_driver = nullptr;
void (*sound_row_started)(int row, SndSample* sample) = nullptr;
FARSEL_LOAD_VALUES(sound_files, digital_driver, sound_row_started);

namespace {

// One request for a row; `who` names the routine in the log lines.
void play_row(int row, const char* who) {
  // Rows outside 0..72, such as 73 or 500, return without a log line.
  if (row < 0 || row >= kSoundRows) return;
  const int index = sound_rows[size_t(row)];
  if (sound_ready && sound_on) {
    // Must come before the lookup below, because 39 is one past the last entry of sound_files.
    if (index == kNoSound) return;
    const SoundFile& file = sound_files[size_t(index)];
    // Fails when the driver has no free sample record, as the seventeenth request in a row does in
    // the tests; the failure is logged with the row and file index and is not retried.
    if (SndSample* sample = SndAllocateFileSample(digital_driver, file.data, file.size, -1)) {
      SndStartSample(sample);
      // The watcher sees the sample only after it has been started.
      if (sound_row_started) sound_row_started(row, sample);
    } else {
      log_message("%s(): Could not allocate sample handle. %d %d\n", who, row, index);
    }
  } else if (index > kNoSound) {
    log_message("%s(): Invalid sound index encountered. %d, %d.\n", who, row, index);
  }
}

}  // namespace

void load_sounds() {
  for (SoundFile& file : sound_files) {
    const int32_t size = SndFileSize(file.name);
    // A size of zero or less counts as a missing file: no load is tried and data stays null.
    file.data = size > 0 ? SndLoadFile(file.name, nullptr) : nullptr;
    if (!file.data) {
      // The sound library's timer must not stay hooked once the program has gone.
      shutdown_game();
      // The text goes out after the shutdown, then exit code 1; no later entry is loaded.
      dos::printf("load_sounds: Could not load sound file %s.\n", file.name);
      dos::exit(1);
    }
    file.size = uint32_t(size);
  }
}

int install_sound_driver() {
  // A second call returns 0 and keeps the driver that is already installed.
  if (sound_ready) return 0;
  digital_driver = SndInstallDigitalDriverFile("sblaster.dig", nullptr);
  // On failure sound_ready stays 0, so play_row plays nothing.
  if (!digital_driver) return 1;
  sound_ready = 1;
  return 0;
}

int play_sound(int row) {
  play_row(row, "play_sound");
  return 0;
}

int play_sound_now(int row) {
  play_row(row, "play_sound_now");
  return 0;
}

// Log lines from this path still name play_sound.
int play_sound_forward(int row) { return play_sound(row); }

}  // namespace farsel
