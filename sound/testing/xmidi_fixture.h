// Test support for XMIDI output: a recording MIDI driver behind a driver image of its own kind, and a
// writer of small XMIDI images built chunk by chunk.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/machine.h"
#include "platform/drivers/driver_host.h"
#include "platform/drivers/driver_image.h"
#include "sound/snd_internal.h"

namespace snd_test {

inline constexpr char kRecorderKind[] = "TMDI";
// Beyond the MIDI image's 1008 bytes: the texts the capability block may point at.
inline constexpr uint16_t kEnvNameText = pc::drivers::kMdiSize, kTimbreFileText = kEnvNameText + 32;

// What the recording driver saw and how it answers.
struct MidiTape {
  struct Batch {
    uint64_t time;  // clock ticks
    std::vector<std::vector<uint8_t>> messages;
  };
  std::vector<Batch> batches;
  std::vector<uint8_t> last_timbres;  // the message area at the last function 503h
  int detect = 1;                     // AX of function 304h
  int instruments = 1;                // AX of function 501h
  int refuse_bank = -1, refuse_patch = -1;  // function 503h refuses a list holding this timbre
  bool env_name = false, timbre_file = false;  // the capability block points at the texts after the image

  // Every message of every batch, as "<batch> <hex bytes>" lines.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (size_t b = 0; b < batches.size(); ++b)
      for (const auto& m : batches[b].messages) out.push_back(std::to_string(b) + " " + hex(m));
    return out;
  }
  static std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (uint8_t v : bytes) {
      if (!s.empty()) s += ' ';
      s += digits[v >> 4];
      s += digits[v & 15];
    }
    return s;
  }
};

// The length of one message in the area: a status and two data bytes, one for Cx and Dx and any system
// status; a lone F0h/F7h message is a system-exclusive one with its variable-length count.
inline size_t message_length(const uint8_t* at, size_t room, bool alone) {
  const uint8_t status = at[0];
  if (alone && (status == 0xF0 || status == 0xF7)) {
    size_t i = 1;
    uint32_t count = 0;
    for (int k = 0; k < 4 && i < room; ++k) {
      const uint8_t b = at[i++];
      count = count << 7 | (b & 0x7F);
      if (!(b & 0x80)) break;
    }
    return std::min(room, i + count);
  }
  if ((status >= 0x80 && status <= 0xBF) || (status >= 0xE0 && status <= 0xEF)) return 3;
  return 2;
}

class MidiRecorder : public pc::HostDriver {
 public:
  MidiRecorder(pc::Machine& m, uint16_t seg, MidiTape& tape) : m_(m), seg_(seg), tape_(tape) {}
  void call(pc::RmRegs& r) override {
    const uint32_t base = uint32_t(seg_) * 16;
    const uint32_t shared = base + pc::drivers::kMdiSharedAt, caps = base + pc::drivers::kMdiCapsAt;
    uint8_t* area = m_.mem().host(shared + 256);
    switch (uint16_t(r.eax)) {
      case 0x300:
        put_far(caps, tape_.env_name ? kEnvNameText : 0);
        put_far(caps + 4, tape_.timbre_file ? kTimbreFileText : 0);
        break;
      case 0x301:
        r.eax = pc::drivers::kMdiCapsAt;
        r.edx = seg_;
        r.ebx = pc::drivers::kMdiSharedAt;
        r.ecx = seg_;
        break;
      case 0x304: r.eax = uint32_t(tape_.detect); break;
      case 0x501: r.eax = uint32_t(tape_.instruments); break;
      case 0x502: {
        MidiTape::Batch b{m_.clock().now(), {}};
        const size_t count = uint16_t(r.ecx);
        size_t at = 0;
        for (size_t i = 0; i < count && at < 512; ++i) {
          const size_t n = std::min(message_length(area + at, 512 - at, count == 1), 512 - at);
          b.messages.emplace_back(area + at, area + at + n);
          at += n;
        }
        tape_.batches.push_back(std::move(b));
        break;
      }
      case 0x503: {
        tape_.last_timbres.assign(area, area + 512);
        r.eax = 1;
        const size_t count = size_t(area[8] | area[9] << 8);
        for (size_t i = 0; i < count && 10 + 2 * i + 1 < 512; ++i) {
          if (area[10 + 2 * i] == tape_.refuse_patch && area[11 + 2 * i] == tape_.refuse_bank) {
            r.eax = 0;
            r.ebx = uint32_t(tape_.refuse_bank * 256 + tape_.refuse_patch);
          }
        }
        break;
      }
      case 0x504: r.eax = 1; break;
      default: break;
    }
  }

 private:
  void put_far(uint32_t at, uint16_t offset) {
    const uint16_t seg = offset ? seg_ : 0;
    std::memcpy(m_.mem().host(at), &offset, 2);
    std::memcpy(m_.mem().host(at + 2), &seg, 2);
  }
  pc::Machine& m_;
  uint16_t seg_;
  MidiTape& tape_;
};

inline void register_recorder(pc::Machine& m, MidiTape& tape) {
  m.drivers().register_kind(kRecorderKind, [&tape](pc::Machine& mm, uint16_t seg) {
    return std::make_unique<MidiRecorder>(mm, seg, tape);
  });
}

// A MIDI image answered by the recording driver, with room for the two texts after it.
inline std::vector<uint8_t> recorder_image(const std::string& env_name = "", const std::string& timbre_file = "") {
  std::vector<uint8_t> image = pc::drivers::write_driver_image(pc::drivers::midi_image());
  std::memcpy(image.data() + pc::drivers::kEntry + 6, kRecorderKind, 4);
  image.resize(kTimbreFileText + 200, 0);
  std::memcpy(image.data() + kEnvNameText, env_name.data(), std::min<size_t>(env_name.size(), 31));
  std::memcpy(image.data() + kTimbreFileText, timbre_file.data(), std::min<size_t>(timbre_file.size(), 199));
  return image;
}

// A headless machine with the recording driver registered, the sound library started and the recorder's
// image installed, its service timer stopped: the caller serves the sequences itself.
struct RecorderMachine {
  MidiTape tape;
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope{m};
  SndXmidiDriver* d = nullptr;

  RecorderMachine() {
    register_recorder(m, tape);
    SndStartup();
    const std::vector<uint8_t> image = recorder_image();
    d = SndInstallXmidiDriverImage(image.data(), uint32_t(image.size()), nullptr);
    if (d) SndStopTimer(d->timer);
  }
  ~RecorderMachine() { SndShutdown(); }
  RecorderMachine(const RecorderMachine&) = delete;
  RecorderMachine& operator=(const RecorderMachine&) = delete;
};

// ---- XMIDI images ----

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes id(const char* four) { return Bytes(four, four + 4); }

inline Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// A chunk: identifier, big-endian length, data.
inline Bytes chunk(const char* four, const Bytes& data) { return id(four) + be32(uint32_t(data.size())) + data; }

inline Bytes timb(const std::vector<std::pair<uint8_t, uint8_t>>& patch_bank) {
  Bytes d{uint8_t(patch_bank.size()), uint8_t(patch_bank.size() >> 8)};
  for (auto [patch, bank] : patch_bank) d.insert(d.end(), {patch, bank});
  return chunk("TIMB", d);
}

inline Bytes rbrn(const std::vector<std::pair<int16_t, int32_t>>& markers) {
  Bytes d{uint8_t(markers.size()), uint8_t(markers.size() >> 8)};
  for (auto [marker, offset] : markers) {
    d.insert(d.end(), {uint8_t(marker), uint8_t(marker >> 8)});
    for (int i = 0; i < 4; ++i) d.push_back(uint8_t(uint32_t(offset) >> (8 * i)));
  }
  return chunk("RBRN", d);
}

inline Bytes evnt(const Bytes& events) { return chunk("EVNT", events); }

inline Bytes xmid_form(const Bytes& chunks) { return chunk("FORM", id("XMID") + chunks); }

inline Bytes xmid_cat(const std::vector<Bytes>& forms) {
  Bytes d = id("XMID");
  for (const Bytes& f : forms) d = d + f;
  return chunk("CAT ", d);
}

inline Bytes directory(uint16_t count) { return chunk("FORM", id("XDIR") + chunk("INFO", {uint8_t(count), uint8_t(count >> 8)})); }

}  // namespace snd_test
