// Reading and writing FARSELVR.CFG, one field at a time in file order.
#include "farsel/config_file.h"

#include <cstring>

#include "farsel/game_state.h"
#include "farsel/keyboard.h"
#include "platform/dos/dos.h"

namespace farsel {

FarselPlayerBlock player_block{};
char modem_init_string[60] = {};
int campaign_number = 0;
KeptSettings kept_settings{};
std::array<uint8_t, 8> config_scratch{};
char dial_buffer[56] = {};
int mouse_present = 0;

namespace {

constexpr const char* kFileName = "FARSELVR.CFG";
constexpr size_t kLargestField = sizeof(KeptSettings::entries);

int32_t get32(const uint8_t* p) { return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24); }
void put32(uint8_t* p, int32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(uint32_t(v) >> (8 * i));
}

// One block read per field. After a short read nothing more can be read: later fields keep their values.
class FieldReader {
 public:
  explicit FieldReader(dos::FILE* f) : f_(f) {}
  bool bytes(void* dst, size_t n) {
    if (!whole_) return false;
    std::array<uint8_t, kLargestField> buf;
    if (dos::fread(buf.data(), 1, n, f_) != n) {
      whole_ = false;
      return false;
    }
    std::memcpy(dst, buf.data(), n);
    return true;
  }
  bool int32s(int32_t* dst, size_t n) {
    std::array<uint8_t, 40> buf;
    if (!bytes(buf.data(), 4 * n)) return false;
    for (size_t i = 0; i < n; ++i) dst[i] = get32(&buf[4 * i]);
    return true;
  }
  bool int32(int32_t& dst) { return int32s(&dst, 1); }
  bool scratch(size_t n) { return bytes(config_scratch.data(), n); }

 private:
  dos::FILE* f_;
  bool whole_ = true;
};

class FieldWriter {
 public:
  explicit FieldWriter(dos::FILE* f) : f_(f) {}
  void bytes(const void* src, size_t n) { dos::fwrite(src, 1, n, f_); }
  void int32s(const int32_t* src, size_t n) {
    std::array<uint8_t, 40> buf;
    for (size_t i = 0; i < n; ++i) put32(&buf[4 * i], src[i]);
    bytes(buf.data(), 4 * n);
  }
  void int32(int32_t v) { int32s(&v, 1); }
  void scratch(size_t n) { bytes(config_scratch.data(), n); }

 private:
  dos::FILE* f_;
};

int mouse_reset() {
  MouseRegs request, result;
  mouse_call(&request, &result, nullptr, nullptr);
  return result.ax != 0 ? 1 : 0;
}

void set16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// The file's strings need not be terminated: each ends at its field size at the latest.
template <size_t N>
void terminate(char (&s)[N]) {
  s[N - 1] = '\0';
}

}  // namespace

void read_config() {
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

  dos::FILE* f = dos::fopen(kFileName, "rb");
  if (!f) {
    mouse_present = mouse_reset();
    return;
  }
  FieldReader r(f);
  r.int32(k.a);
  r.scratch(4);
  r.int32(k.b);
  r.int32(k.c);
  r.int32(k.d);
  r.int32(k.e);
  r.int32(k.f);
  r.bytes(&player_block, sizeof player_block);
  terminate(player_block.phone);
  terminate(player_block.name);
  r.scratch(8);
  r.int32(k.g);
  r.int32(k.h);
  r.int32(k.i);
  std::memcpy(dial_buffer, player_block.phone, sizeof dial_buffer);
  r.scratch(4);
  r.bytes(k.names, sizeof k.names);
  r.int32s(k.scores, 10);
  r.bytes(k.block_252, sizeof k.block_252);
  r.int32(k.j);
  r.bytes(k.entries, sizeof k.entries);
  r.int32(k.k);
  int32_t sound = 0;
  if (r.int32(sound)) sound_on = sound;
  r.scratch(4);
  r.int32(k.l);
  r.int32(k.m);
  r.bytes(modem_init_string, sizeof modem_init_string);
  terminate(modem_init_string);
  int32_t campaign = 0;
  if (r.int32(campaign))
    campaign_number = campaign;
  else
    mouse_present = mouse_reset();
  dos::fclose(f);
}

int write_config() {
  dos::FILE* f = dos::fopen(kFileName, "wb");
  if (!f) return 0;
  const KeptSettings& k = kept_settings;
  FieldWriter w(f);
  w.int32(k.a);
  w.scratch(4);
  w.int32(k.b);
  w.int32(k.c);
  w.int32(k.d);
  w.int32(k.e);
  w.int32(k.f);
  w.bytes(&player_block, sizeof player_block);
  w.scratch(8);
  w.int32(k.g);
  w.int32(k.h);
  w.int32(k.i);
  w.scratch(4);
  w.bytes(k.names, sizeof k.names);
  w.int32s(k.scores, 10);
  w.bytes(k.block_252, sizeof k.block_252);
  w.int32(k.j);
  w.bytes(k.entries, sizeof k.entries);
  w.int32(k.k);
  w.int32(sound_on);
  w.scratch(4);
  w.int32(k.l);
  w.int32(k.m);
  w.bytes(modem_init_string, sizeof modem_init_string);
  w.int32(campaign_number);
  return dos::fclose(f);
}

}  // namespace farsel
