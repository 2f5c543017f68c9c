// Sequencer calls per second on a dense song: every tick eight notes and eight controllers on as many
// channels, with the note-offs of the tick before, all handed to the driver in one batch.
#include <benchmark/benchmark.h>

#include "sound/snd_internal.h"
#include "sound/testing/xmidi_fixture.h"

namespace {

using namespace snd_test;

void BM_XmidiServe(benchmark::State& state) {
  RecorderMachine machine;
  SndXmidiDriver* d = machine.d;
  Bytes tick;
  for (uint8_t c = 0; c < 8; ++c)
    tick = tick + Bytes{uint8_t(0x90 | c), uint8_t(60 + c), 0x50, 0x01, uint8_t(0xB0 | c), 0x01, uint8_t(c * 9)};
  tick.push_back(0x01);
  Bytes events;
  for (int i = 0; i < 16; ++i) events = events + tick;
  const Bytes song = xmid_form(evnt(events + Bytes{0xFF, 0x2F, 0x00}));
  SndSequence* s = SndAllocSequence(d);
  SndInitSequence(s, song.data(), uint32_t(song.size()), 0);
  SndStartSequence(s);
  SndSetSequenceLoopCount(s, 0);
  for (auto _ : state) {
    SndXmidiServe(uintptr_t(d));
    machine.tape.batches.clear();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 16);  // events read
}
BENCHMARK(BM_XmidiServe);

}  // namespace
