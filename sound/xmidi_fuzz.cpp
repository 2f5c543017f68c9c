// Fuzz target: an XMIDI image handed to a sequence, then played for a while with branches, loops, beat
// queries and the controllers that call back, on a recording MIDI driver.
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

#include "sound/snd_internal.h"
#include "sound/testing/xmidi_fixture.h"
#include "testing/fuzz_target.h"
#include "formats/xmi_writer.h"

namespace {

using namespace snd_test;

constexpr int kServiceCalls = 300;

const std::array<uint8_t, 128> kIndirect = [] {
  std::array<uint8_t, 128> t{};
  for (size_t i = 0; i < t.size(); ++i) t[i] = uint8_t(127 - i);
  return t;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RecorderMachine machine;
  SndXmidiDriver* d = machine.d;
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
  return 0;
}

std::vector<std::vector<std::uint8_t>> suite_fuzz_seeds() {
  // Songs of the suite's own writer: a tune with signature, tempo, notes, a loop, system exclusive and a
  // pitch bend; channel locks, protection, callbacks and branches; three sequences in a directory; a loop
  // that never waits.
  const char* const lists[] = {
      "timesig 3 4\ntempo 480000\nprogram 0 5\ncc 0 7 100\nnote 0 60 100 10\nwait 5\ncc 1 116 2\n"
      "note 1 64 80 2\nwait 3\ncc 1 117 127\nsysex 41 10 F7\nbend 2 8192\nwait 2\n",
      "container form\ncc 3 110 127\nnote 3 48 64 127\ncc 3 111 127\nbranch 1\ncc 4 108 2\nprogram 4 1\n"
      "cc 4 115 5\ncc 4 119 1\nwait 4\ncc 4 118 0\ncc 3 110 0\nwait 1\nbranch 2\ncc 5 109 1\nwait 2\n",
      "note 0 60 90 4\nwait 8\nsequence\nprogram 1 9\nnote 1 50 90 30\nwait 40\nsequence\ncc 2 1 64\nwait 1\n",
      "container cat\ncc 0 116 0\ncc 0 117 127\n",
  };
  std::vector<std::vector<std::uint8_t>> seeds;
  for (const char* text : lists) {
    std::string why;
    const auto song = xmi::parse_event_list(text, &why);
    if (!song) throw std::logic_error("fuzz seed: " + why);
    seeds.push_back(xmi::write_song(*song));
  }
  return seeds;
}
