// The host MIDI driver behind sblaster.mdi: takes batches of MIDI messages and timbre requests from the
// image's shared buffer, logs them on the virtual clock and plays them on a General MIDI synthesiser.
//
// midi.log (in capture.dir, written with capture.midi or capture.audio) has one line per driver call,
// per MIDI message and per timbre request. Every line starts with the virtual time of the call in
// microseconds (decimal) and one space; hex numbers are upper case, with their leading zeros:
//
//   <us> FN <fn>                  a call without a result: 0300, 0301, 0302, 0305, 0306
//   <us> FN <fn> -> <ax>          a call that answers in AX (decimal, signed): 0303, 0304, 0501, 0504
//   <us> FN 0502 CX=<n>           a batch of n messages; one line per message follows
//   <us> <b0> <b1> ...            one message of the batch, its bytes in hex as they lay in the area:
//                                 "90 3C 64", "C0 05", a system status with its one data byte "F8 00", or
//                                 a system-exclusive message with its count and data "F0 03 7E 09 01"
//   <us> FN 0503 -> <ax>          a timbre list; on a refusal " BX=<bank*256+patch, 4 hex>" follows;
//                                 one line per entry follows:
//   <us> TIMB <bank> <patch> <how>    how: gm (bank 0), file (the timbre file maps it), fallback (plays
//                                     as General MIDI program <patch>), refused (midi.strict)
//   <us> FN 0504 CX=<cx> -> <ax>  is timbre bank*256+patch (4 hex) installed
//   <us> FN 0505 CX=<cx> DX=<dx>  protect (DX 1) or release (DX 0) a timbre
//   <us> FN <fn> ?                a function this driver does not know; registers unchanged
//   <us> NOTE <text>              what the driver did about something odd (a batch past the area, ...)
//
// Timbre files (test images only): a first line "ZTIM 1", then lines "bank patch -> program sfbank"
// (decimal; '#' starts a comment), each mapping a timbre to a program of the soundfont's bank.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/drivers/driver_host.h"
#include "platform/drivers/driver_image.h"

namespace pc {

class MidiOutput;

// A timbre of the timbre file: the soundfont program and bank that play it.
struct TimbreMapping {
  int program = 0, sfbank = 0;
  friend bool operator==(const TimbreMapping&, const TimbreMapping&) = default;
};
using TimbreMap = std::map<std::pair<int, int>, TimbreMapping>;  // (bank, patch) -> mapping

// Parses a timbre file's text; nullopt with `error` set when it is not one.
std::optional<TimbreMap> parse_timbre_file(std::string_view text, std::string* error = nullptr);

// The length of a message as it lies in the message area: status and data bytes. A system status
// keeps one data byte. 0 for a data byte where a status belongs.
int midi_area_length(uint8_t status);

class HostMdi : public HostDriver {
 public:
  HostMdi(Machine& m, uint16_t seg, std::shared_ptr<MidiOutput> out);
  void call(RmRegs& r) override;

  // Registers the kind "SMDI" with the driver host; all images of one machine share one output.
  static void register_with(DriverHost& host, Machine& m);

  const TimbreMap& timbres() const { return file_; }
  bool timbre_file_loaded() const { return file_loaded_; }
  const std::set<int>& protected_timbres() const { return protected_; }
  const MidiOutput& output() const { return *out_; }

 private:
  uint32_t base() const { return uint32_t(seg_) * 16; }
  uint32_t shared() const { return base() + drivers::kMdiSharedAt; }
  void patch_capabilities();
  int init_instruments();
  void send_batch(int count);
  int install_timbres(uint16_t& refused);
  bool installed(int bank, int patch) const;

  Machine& m_;
  uint16_t seg_;
  std::shared_ptr<MidiOutput> out_;
  bool strict_ = false;
  bool file_loaded_ = false;
  TimbreMap file_;
  std::set<int> accepted_;   // bank*256+patch accepted by a lenient 0503h
  std::set<int> protected_;  // bank*256+patch
};

}  // namespace pc
