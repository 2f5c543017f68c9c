// FARSELVR.CFG, the tank game's player and connection settings: its layout, the values read from it
// and the reader and writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace farsel {

#pragma pack(push, 1)
// The player block (70 bytes at file offset 28).
struct FarselPlayerBlock {
  char unused;      // "G" by default; not read by the game
  char connection;  // "1"-"4" COM1-COM4, "N" network, "I" the third transport
  char speed;       // serial speed code as an ASCII digit ("0" + code)
  char mode;        // "D" direct cable, "C" call, "A" answer
  char phone[56];   // number to dial, NUL-terminated
  char name[10];    // player name, NUL-terminated
};

// The whole file: 672 bytes, little-endian, no header. Fields marked dropped are read into scratch
// space and written back from it.
struct FarselConfigFile {
  int32_t setting_a;
  int32_t dropped_4;
  int32_t setting_b, setting_c, setting_d, setting_e, setting_f;
  FarselPlayerBlock player;
  int32_t dropped_98[2];
  int32_t setting_g, setting_h, setting_i;
  int32_t dropped_118;
  char names[10][9];
  int32_t scores[10];
  uint8_t block_252[12];  // two 16-bit values (block offsets 0 and 4) and spare bytes
  int32_t setting_j;
  uint8_t entries[10][32];
  int32_t setting_k;
  int32_t sound_on;
  int32_t dropped_596;
  int32_t setting_l, setting_m;
  char modem_init[60];  // NUL-terminated
  int32_t campaign;     // the campaign wave list is resource 10000 + this
};
#pragma pack(pop)
static_assert(sizeof(FarselPlayerBlock) == 70);
static_assert(sizeof(FarselConfigFile) == 672);
static_assert(offsetof(FarselConfigFile, player) == 28);
static_assert(offsetof(FarselConfigFile, setting_g) == 106);
static_assert(offsetof(FarselConfigFile, names) == 122);
static_assert(offsetof(FarselConfigFile, block_252) == 252);
static_assert(offsetof(FarselConfigFile, entries) == 268);
static_assert(offsetof(FarselConfigFile, sound_on) == 592);
static_assert(offsetof(FarselConfigFile, modem_init) == 608);
static_assert(offsetof(FarselConfigFile, campaign) == 668);

// The values no code reads: kept so that a written file gives back what was read.
struct KeptSettings {
  int32_t a, b, c, d, e, f, g, h, i, j, k, l, m;
  char names[10][9];
  int32_t scores[10];
  uint8_t block_252[12];
  uint8_t entries[10][32];
};

// The values read from the file (sound_on lives with the game's state).
extern FarselPlayerBlock player_block;
extern char modem_init_string[60];
extern int campaign_number;
extern KeptSettings kept_settings;
// Where the dropped fields are read to, and written back from.
extern std::array<uint8_t, 8> config_scratch;
// The number the modem dials, copied from the player block when the file is read.
extern char dial_buffer[56];
// 1 when a mouse driver answered the reset call.
extern int mouse_present;

// Sets the defaults, then reads FARSELVR.CFG field by field. A missing file, or one too short for the
// campaign number, also sets mouse_present from the mouse reset call. Nothing is reported.
void read_config();
// Writes FARSELVR.CFG; 0 when it cannot be created, else the close result.
int write_config();

}  // namespace farsel
