// Fuzz target: an XMIDI image handed to a sequence, then played for a while with branches, loops, beat
// queries and the controllers that call back, on a recording MIDI driver.
#include <array>
#include <cstring>

#include "sound/snd_internal.h"
#include "sound/testing/xmidi_fixture.h"
#include "tools/fuzz/fuzz_target.h"

namespace {

using namespace snd_test;

constexpr int kServiceCalls = 300;

const std::array<uint8_t, 128> kIndirect = [] {
  std::array<uint8_t, 128> t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = uint8_t(127 - i);
  return t;
}();

Bytes song(const Bytes& events, const Bytes& extra = {}) { return xmid_form(extra + evnt(events)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MidiTape tape;
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope(m);
  register_recorder(m, tape);
  SndStartup();
  const Bytes image = recorder_image();
  SndXmidiDriver* d = SndInstallXmidiDriverImage(image.data(), uint32_t(image.size()), nullptr);
  SndStopTimer(d->timer);
  // Two sequences of the image, so that channel locks meet; the first asks for a later sequence number.
  SndSequence* a = SndAllocSequence(d);
  SndSequence* b = SndAllocSequence(d);
  const int number = size > 0 ? data[size - 1] % 3 : 0;
  const bool a_ok = SndInitSequence(a, data, uint32_t(size), number);
  const bool b_ok = SndInitSequence(b, data, uint32_t(size), 0);
  for (SndSequence* s : {a, b}) {
    SndSetIndirectTable(s, kIndirect.data());
    SndSetPrefixCallback(s, [](SndSequence*, int32_t channel, int32_t value) { return (channel + value) & 0x7F; });
    SndSetTriggerCallback(s, [](SndSequence* seq, int32_t, int32_t value) { SndBranchToMarker(seq, value & 3); });
    SndStartSequence(s);
    SndSetSequenceLoopCount(s, 2);
  }
  if (a_ok && size > 2) SndSetSequenceTempo(a, 50 + data[0], data[1]);
  SndSetSequenceVolume(b, 64, 300);
  for (int call = 0; call < kServiceCalls; ++call) {
    SndXmidiServe(uintptr_t(d));
    if (call == kServiceCalls / 2) {
      SndBranchToMarker(a, 1);
      SndStopSequence(b);
      SndResumeSequence(b);
    }
    int32_t beat = 0, measure = 0;
    SndSequenceBeatPosition(a, &beat, &measure);
  }
  (void)b_ok;
  SndUninstallXmidiDriver(d);
  SndShutdown();
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  const Bytes end = {0xFF, 0x2F, 0x00};
  const Bytes tune = Bytes{0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // 3/4
                           0xC0, 0x05, 0xB0, 0x07, 0x64, 0x90, 0x3C, 0x64, 0x0A, 0x05,                 // a note
                           0xB1, 0x74, 0x02, 0x91, 0x40, 0x50, 0x02, 0x03, 0xB1, 0x75, 0x7F,           // a loop
                           0xF0, 0x03, 0x41, 0x10, 0xF7, 0xE2, 0x00, 0x40, 0x02} +
                     end;
  const Bytes controllers = Bytes{0xB3, 0x6E, 0x7F, 0x93, 0x30, 0x40, 0x7F, 0xB3, 0x6F, 0x7F, 0xB4, 0x6C, 0x02,
                                  0xC4, 0x01, 0xB4, 0x73, 0x05, 0xB4, 0x77, 0x01, 0x04, 0xB4, 0x76, 0x00,
                                  0xB3, 0x6E, 0x00, 0x01, 0xB5, 0x6D, 0x01, 0x02} +
                            end;
  return {
      song(tune, timb({{5, 0}, {1, 0}})),
      song(controllers, rbrn({{1, 3}, {2, 21}})),
      directory(2) + xmid_cat({song(tune), song(controllers, rbrn({{1, 0}})), song(end)}),
      song(Bytes{0xB0, 0x74, 0x00, 0xB0, 0x75, 0x7F} + end),  // a loop that never waits
  };
}
