// Reading and writing FARSELVR.CFG, one block a field in file order, from one table of the fields.
#include "farsel/config_file.h"

#include <cstring>

#include "farsel/game_state.h"
#include "farsel/keyboard.h"
#include "farsel/load_values.h"
#include "platform/dos/dos.h"

namespace farsel {

FarselPlayerBlock player_block{};
char modem_init_string[60] = {};
int campaign_number = 0;
KeptSettings kept_settings{};
std::array<uint8_t, 8> config_scratch{};
char dial_buffer[56] = {};
int mouse_present = 0;
FARSEL_LOAD_VALUES(player_block, modem_init_string, campaign_number, kept_settings, config_scratch,
                   dial_buffer, mouse_present);

namespace {

constexpr const char* kFileName = "FARSELVR.CFG";

// What the reader does once a field has been read (or found short).
enum class Then { Nothing, EndPlayerStrings, CopyDialNumber, EndInitString };

// One field of the file: where it lives, its size, whether it is little-endian 32-bit numbers (else
// bytes), and the reader's step after it.
struct Field {
  void* data;
  size_t size;
  bool numbers;
  Then then = Then::Nothing;
};

constexpr size_t kFieldCount = 25;
constexpr size_t kLargestField = sizeof(KeptSettings::entries);

std::array<Field, kFieldCount> file_fields() {
  KeptSettings& k = kept_settings;
  uint8_t* scratch = config_scratch.data();
  return {{
      {&k.a, 4, true},
      {scratch, 4, false},
      {&k.b, 4, true},
      {&k.c, 4, true},
      {&k.d, 4, true},
      {&k.e, 4, true},
      {&k.f, 4, true},
      {&player_block, sizeof player_block, false, Then::EndPlayerStrings},
      {scratch, 8, false},
      {&k.g, 4, true},
      {&k.h, 4, true},
      {&k.i, 4, true, Then::CopyDialNumber},
      {scratch, 4, false},
      {k.names, sizeof k.names, false},
      {k.scores, sizeof k.scores, true},
      {k.block_252, sizeof k.block_252, false},
      {&k.j, 4, true},
      {k.entries, sizeof k.entries, false},
      {&k.k, 4, true},
      {&sound_on, 4, true},
      {scratch, 4, false},
      {&k.l, 4, true},
      {&k.m, 4, true},
      {modem_init_string, sizeof modem_init_string, false, Then::EndInitString},
      {&campaign_number, 4, true},
  }};
}

// The file's strings need not be terminated: each ends at its field size at the latest.
template <size_t N>
void end_string(char (&s)[N]) {
  s[N - 1] = '\0';
}

// One block read into a buffer; the field takes it only when it is whole.
bool read_field(dos::FILE* f, const Field& field) {
  std::array<uint8_t, kLargestField> buf;
  if (dos::fread(buf.data(), 1, field.size, f) != field.size) return false;
  if (!field.numbers) {
    std::memcpy(field.data, buf.data(), field.size);
    return true;
  }
  auto* out = static_cast<int32_t*>(field.data);
  for (size_t i = 0; i < field.size / 4; ++i) {
    const uint8_t* p = &buf[4 * i];
    out[i] = int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
  }
  return true;
}

void write_field(dos::FILE* f, const Field& field) {
  std::array<uint8_t, kLargestField> buf;
  if (!field.numbers) {
    std::memcpy(buf.data(), field.data, field.size);
  } else {
    const auto* in = static_cast<const int32_t*>(field.data);
    for (size_t i = 0; i < field.size / 4; ++i)
      for (size_t b = 0; b < 4; ++b) buf[4 * i + b] = uint8_t(uint32_t(in[i]) >> (8 * b));
  }
  dos::fwrite(buf.data(), 1, field.size, f);
}

int mouse_reset() {
  MouseRegs request, result;
  mouse_call(&request, &result, nullptr, nullptr);
  return result.ax != 0 ? 1 : 0;
}

void set16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void set_defaults() {
  KeptSettings& k = kept_settings;
  k.a = 0;
  k.b = 0;
  player_block = FarselPlayerBlock{};
  player_block.unused = 'G';
  player_block.connection = 'N';
  player_block.speed = '4';
  player_block.mode = 'D';
  k.g = 30;
  k.h = 40;
  k.i = 8;
  set16(&k.block_252[0], 1);
  set16(&k.block_252[4], 10);
  sound_on = 1;
  k.l = 15;
  std::memset(modem_init_string, 0, sizeof modem_init_string);
  campaign_number = 0;
}

}  // namespace

void read_config() {
  set_defaults();
  dos::FILE* f = dos::fopen(kFileName, "rb");
  if (!f) {
    mouse_present = mouse_reset();
    return;
  }
  // After a short read nothing more can be read: the later fields keep their values.
  bool whole = true;
  for (const Field& field : file_fields()) {
    whole = whole && read_field(f, field);
    switch (field.then) {
      case Then::EndPlayerStrings:
        end_string(player_block.phone);
        end_string(player_block.name);
        break;
      case Then::CopyDialNumber: std::memcpy(dial_buffer, player_block.phone, sizeof dial_buffer); break;
      case Then::EndInitString: end_string(modem_init_string); break;
      case Then::Nothing: break;
    }
  }
  // The campaign number, the last field, cannot be read whole.
  if (!whole) mouse_present = mouse_reset();
  dos::fclose(f);
}

int write_config() {
  dos::FILE* f = dos::fopen(kFileName, "wb");
  if (!f) return 0;
  for (const Field& field : file_fields()) write_field(f, field);
  return dos::fclose(f);
}

}  // namespace farsel
