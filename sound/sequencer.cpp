// The XMIDI sequencer: the timer service that plays every playing sequence tick by tick, the events and
// the controllers the library interprets itself, the queue of sounding notes, beats and measures, ramps,
// and the sharing of the sixteen MIDI channels between sequences.
#include <algorithm>
#include <cstring>

#include "sound/snd_internal.h"
#include "sound/build.h"

SND_BEGIN

namespace {

constexpr int kMetaEnd = 0x2F, kMetaTempo = 0x51, kMetaTimeSignature = 0x58;
constexpr int kNoteOff = 0x80, kNoteOn = 0x90, kController = 0xB0, kProgram = 0xC0, kPitchBend = 0xE0;
constexpr int kSustain = 64;
constexpr int kOn = 64;  // a switch controller's value from which it is on
// Candidates for a locked channel: physical channels 8 down to 1, MIDI channels 9 down to 2 (never 1, the
// percussion channel 10 or 11-16).
constexpr int kFirstLockable = 8, kLastLockable = 1;
// Events read in one tick at most: data that loops without ever waiting goes on at the next tick instead
// of holding the timer interrupt for good.
constexpr int kEventsPerTick = 4096;

// The slot of the channel state that records a controller, or -1.
int controller_slot(int controller) {
  // Maps a controller number to the slot that records its last value. Controllers not listed here,
  // such as 2 or the library's 108, 109 and 116–118, get -1, so nothing is stored for them and
  // SndChannelValue reports -1.
  switch (controller) {
    case 110: return SndSlotLock;
    case 111: return SndSlotProtect;
    case 112: return SndSlotVoiceProt;
    case 114: return SndSlotBank;
    case 115: return SndSlotIndirect;
    case 119: return SndSlotTrigger;
    case 1: return SndSlotModulation;
    case 7: return SndSlotVolume;
    case 10: return SndSlotPan;
    case 11: return SndSlotExpression;
    case 64: return SndSlotSustain;
    case 91: return SndSlotReverb;
    case 93: return SndSlotChorus;
    default: return -1;
  }
}

// Neither index is range-checked here. Callers pass `status & 0x0F`, so the channel is 0–15.
int32_t& slot(SndSequence* s, int channel, int index) {
  return s->channel_state[size_t(channel)][size_t(index)];
}

// A channel locked with a null owner counts as another's for every sequence. SndLockChannel leaves
// the owner null until its caller fills it in.
bool locked_by_other(const SndXmidiDriver* d, int physical, const SndSequence* s) {
  return d->lock_state[size_t(physical)] == SndChannelLocked && d->lock_owner[size_t(physical)] != s;
}

using LockGuard = snd::XmidiLock;

// One step of beat counting on the given copies.
void count_beat(const SndSequence* s, int32_t& beat, int32_t& measure, int32_t& accumulator) {
  // The sum is taken in 64 bits so that a large increment cannot overflow. Example at 4/4 and a
  // 120 Hz service rate: the increment is 16000000/120 = 133333, and the default beat length is
  // 8000000, so a beat counts every 60 or 61 ticks. Before any time signature the increment is 0,
  // so no beat counts.
  int64_t sum = int64_t(accumulator) + s->beat_increment;
  const bool counted = sum >= s->beat_length;
  if (counted) sum -= s->beat_length;
  accumulator = int32_t(std::clamp<int64_t>(sum, INT32_MIN, INT32_MAX));
  if (counted) {
    if (++beat >= s->beats_per_measure) {
      beat = 0;
      ++measure;
    }
  }
}

// The queue entry is freed before the note-off is sent. The note-off goes through SndSequenceEvent
// with the logical channel, so it uses the current channel map, is dropped on a channel another
// sequence has locked, and lowers the driver's count of notes on that channel.
void send_note_off(SndSequence* s, int entry) {
  const auto e = size_t(entry);
  const int channel = s->note_channel[e];
  s->note_channel[e] = -1;
  --s->note_count;
  SndSequenceEvent(s, kNoteOff | channel, s->note_key[e], 0, false);
}

// The end of the data, met as event 2Fh or where the data runs out or stops making sense.
void end_of_data(SndSequence* s) {
  // `ended` stops the tick loop and SndXmidiServe for this sequence until the next service call. A
  // loop count of 0 short-circuits and repeats forever. A count of 2 rewinds once, then stops at
  // the second end.
  s->ended = 1;
  if (s->loop_count != 0 && --s->loop_count == 0) {
    // SndStopSequence only acts on a playing sequence, so it must run before the status becomes
    // Done. The callback then sees Done.
    SndStopSequence(s);
    s->status = SndStatusDone;
    if (s->end_callback) s->end_callback(s);
    return;
  }
  // Only the position is rewound. Channel state, loop counters and queued notes are kept.
  s->beat = 0;
  s->measure = -1;
  s->beat_accumulator = 0;
  s->event = 0;
}

// Wait ends this tick's reading (an interval byte or the end of the data), Go reads on, and
// Overflow ends the whole service call.
enum class Read { Wait, Go, Overflow };

// Reads one event at the event pointer.
Read read_event(SndSequence* s) {
  SndXmidiDriver* d = s->driver;
  const uint8_t* const start = s->evnt + s->event;
  const uint8_t* const end = s->evnt + s->evnt_size;
  if (s->event >= s->evnt_size) {
    end_of_data(s);
    return Read::Wait;
  }
  const uint8_t* at = start;
  const int first = *at++;
  // A byte below 80h is an interval: the number of ticks until the next event. Both 0 and 1 read
  // again on the next tick, because `tick` decrements before it tests.
  if (first < 0x80) {
    s->interval = first;
    ++s->event;
    return Read::Wait;
  }
  // A system-exclusive message is sent raw: the status byte, its variable-length count and that
  // many bytes.
  if (first == 0xF0 || first == 0xF7) {
    uint32_t count = 0;
    if (!SndReadVarLength(at, end, count) || count > uint32_t(end - at)) {
      end_of_data(s);
      return Read::Wait;
    }
    const auto whole = uint32_t(at - start) + count;
    s->event += whole;
    SndSendMidiData(d, start, whole);
    return Read::Go;
  }
  if (first == 0xFF) {
    uint32_t length = 0;
    if (at >= end) {
      end_of_data(s);
      return Read::Wait;
    }
    const int type = *at++;
    if (!SndReadVarLength(at, end, length) || length > uint32_t(end - at) || type == kMetaEnd) {
      end_of_data(s);
      return Read::Wait;
    }
    s->event += uint32_t(at - start) + length;
    if (type == kMetaTempo && length >= 3) {
      // The 24-bit tempo value is scaled by 16. The default beat length of 8000000 is 500000 × 16.
      s->beat_length = int32_t((uint32_t(at[0]) << 16 | uint32_t(at[1]) << 8 | at[2]) * 16);
    } else if (type == kMetaTimeSignature && length >= 2) {
      s->beats_per_measure = at[0];
      const int64_t rate = std::max<int32_t>(SndPrefs[SndPrefXmidiServiceRate], 1);
      // at[1] is the power of two of the beat's note value. 8ths (3) give power 1, so the
      // increment doubles to 266666 and a beat counts every 30 or 31 ticks. The shift amounts are
      // clamped so that the shift stays defined for any byte.
      const int power = at[1] - 2;
      int64_t increment = 16000000 / rate;
      increment = power >= 0 ? increment << std::min(power, 16) : increment >> std::min(-power, 40);
      s->beat_increment = int32_t(std::min<int64_t>(increment, INT32_MAX));
      s->beat_accumulator = 0;
      s->beat = 0;
      ++s->measure;
      // Starting the accumulator at minus one increment cancels the count_beat at the end of this
      // same tick, so counting starts from 0. The measure goes from -1 to 0 at the first
      // signature.
      s->beat_accumulator = -s->beat_increment;
    }
    return Read::Go;
  }
  // Length 0 marks a status byte the library cannot size. The check covers the whole message from
  // its status byte.
  const int length = SndMidiMessageLength(first);
  if (length == 0 || uint32_t(end - start) < uint32_t(length)) {
    end_of_data(s);
    return Read::Wait;
  }
  const int data1 = at[0], data2 = length == 3 ? at[1] : 0;
  at += length - 1;
  // Only note-ons carry a variable-length duration after the velocity and go through the note
  // queue. Every other channel message is sent as read.
  if ((first & 0xF0) != kNoteOn) {
    s->event += uint32_t(length);
    SndSequenceEvent(s, first, data1, data2, true);
    return Read::Go;
  }
  uint32_t time = 0;
  if (!SndReadVarLength(at, end, time)) {
    end_of_data(s);
    return Read::Wait;
  }
  s->event += uint32_t(at - start);
  // Finds the first free entry; -1 marks a free one.
  int entry = 0;
  while (entry < kSndNoteQueue && s->note_channel[size_t(entry)] != -1) ++entry;
  if (entry == kSndNoteQueue) {
    // Checked before the note is sent, so that no note sounds without a note-off to come.
    snd::fail("Internal note queue overflow\n");
    SndStopSequence(s);
    s->status = SndStatusDone;
    return Read::Overflow;
  }
  SndSequenceEvent(s, first, data1, data2, true);
  s->note_channel[size_t(entry)] = first & 0x0F;
  s->note_key[size_t(entry)] = data1;
  s->note_time[size_t(entry)] = int32_t(std::min<uint32_t>(time, INT32_MAX));
  ++s->note_count;
  return Read::Go;
}

// One tick of a sequence; false when the note queue overflowed and the service call ends.
bool tick(SndSequence* s) {
  // Each tick shortens every queued note by one and switches off those at 0 or below. A note read
  // in this tick is counted down from the next tick on. The scan stops early once no notes are
  // left.
  for (int i = 0; i < kSndNoteQueue && s->note_count > 0; ++i) {
    if (s->note_channel[size_t(i)] == -1) continue;
    if (--s->note_time[size_t(i)] <= 0) send_note_off(s, i);
  }
  // Events are read only once the interval runs out. With the cap hit, an interval of 1 resumes
  // reading on the next tick.
  if (--s->interval <= 0) {
    for (int events = 0; !s->ended; ++events) {
      if (events == kEventsPerTick) {
        s->interval = 1;
        break;
      }
      const Read r = read_event(s);
      if (r == Read::Overflow) return false;
      if (r == Read::Wait) break;
    }
  }
  if (!s->ended) count_beat(s, s->beat, s->measure, s->beat_accumulator);
  return true;
}

// Moves a ramp by the time of one service call; true when the value moved.
bool move_ramp(int32_t& current, int32_t target, int32_t& accumulator, int32_t step, uint32_t period) {
  // Each call adds the service period to the accumulator and moves the value one unit per whole
  // step. For example, a step of 1000 and a period of 8333 move 8 units and carry 333. A step of 0
  // reaches the target in one call. The result is true whenever the value differed on entry.
  if (current == target) return false;
  accumulator = int32_t(std::min<int64_t>(int64_t(accumulator) + period, INT32_MAX));
  while (accumulator >= step && current != target) {
    accumulator -= step;
    current += current < target ? 1 : -1;
  }
  return true;
}

}  // namespace

bool SndReadVarLength(const uint8_t*& at, const uint8_t* end, uint32_t& value) {
  value = 0;
  // At most four bytes are read. A fourth byte with its top bit set still ends the number, so the
  // largest value is 0FFFFFFFh. On false, `at` is left at `end`.
  for (int i = 0; i < 4; ++i) {
    if (at >= end) return false;
    const uint8_t b = *at++;
    value = value << 7 | (b & 0x7F);
    if (!(b & 0x80)) return true;
  }
  return true;
}

void SndXmidiServe(uintptr_t argument) {
  auto* d = reinterpret_cast<SndXmidiDriver*>(argument);
  // Returns at once while a LockGuard holds the driver or a call is already running, so sequence
  // state is never changed under another call.
  if (!d || d->lock_count > 0 || d->serving) return;
  d->serving = 1;
  for (int32_t i = 0; i < d->sequence_count; ++i) {
    SndSequence* s = &d->sequences[i];
    if (s->status != SndStatusPlaying) continue;
    ++s->service_count;
    // Tempo is in percent, and each 100 accumulated is one tick. At 150 the calls run 1, 2, 1, 2
    // ticks; at 50 every second call runs one.
    s->tempo_fraction += s->tempo;
    s->ended = 0;
    while (s->tempo_fraction >= 100) {
      s->tempo_fraction -= 100;
      if (!tick(s)) {
        // The queue is flushed at the next call; the sequences after this one wait for it.
        d->serving = 0;
        return;
      }
    }
    if (s->ended) continue;
    // Volume messages are resent only on every eighth call of a ramp, but the value moves on every
    // call.
    if (move_ramp(s->volume, s->volume_target, s->volume_accumulator, s->volume_step, d->tick_period) &&
        s->service_count % 8 == 0)
      SndSendChannelVolumes(s);
    move_ramp(s->tempo, s->tempo_target, s->tempo_accumulator, s->tempo_step, d->tick_period);
  }
  // All messages queued in this call go to the driver as one batch.
  SndFlushMidi(d);
  d->serving = 0;
}

void SndRecordChannelValue(SndSequence* s, int status, int data1, int data2) {
  if (!s) return;
  const int channel = status & 0x0F;
  switch (status & 0xF0) {
    // Values are kept per logical channel. They are the values before any scaling or override,
    // because SndSequenceEvent records first.
    case kProgram: slot(s, channel, SndSlotProgram) = data1; break;
    case kPitchBend:
      slot(s, channel, SndSlotBendLow) = data1;
      slot(s, channel, SndSlotBendHigh) = data2;
      break;
    case kController:
      if (const int i = controller_slot(data1); i >= 0) slot(s, channel, i) = data2;
      break;
    default: break;
  }
}

int32_t SndChannelValue(SndSequence* s, int status, int controller) {
  if (!s) return -1;
  const int channel = status & 0x0F;
  switch (status & 0xF0) {
    case kProgram: return slot(s, channel, SndSlotProgram);
    // For pitch bend, a controller of 0 asks for the low byte, and any other value asks for the
    // high byte.
    case kPitchBend: return slot(s, channel, controller == 0 ? SndSlotBendLow : SndSlotBendHigh);
    case kController: {
      const int i = controller_slot(controller);
      return i < 0 ? -1 : slot(s, channel, i);
    }
    default: return -1;
  }
}

void SndSequenceEvent(SndSequence* s, int status, int data1, int data2, bool from_data) {
  if (!s) return;
  SndXmidiDriver* d = s->driver;
  const int type = status & 0xF0, channel = status & 0x0F;
  // The logical channel of the data is mapped to the physical channel it plays on. The map changes
  // only while a lock is held.
  const int physical = s->channel_map[size_t(channel)];
  if (type == kProgram || type == kController || type == kPitchBend) SndRecordChannelValue(s, status, data1, data2);
  // An override set by 108 or 115 replaces the next program number or controller value read from
  // the data, once. In the test, 108 with value 5 and a callback adding 10 turns program 4 into
  // 15.
  if (from_data && (type == kProgram || type == kController)) {
    int32_t& override_value = slot(s, channel, SndSlotIndirect);
    if (override_value != -1) {
      (type == kProgram ? data1 : data2) = override_value;
      override_value = -1;
    }
  }
  if (type == kController) {
    switch (data1) {
      // The sequence volume scales every volume controller. For example, a sequence volume of 64
      // turns 127 into 64.
      case 7: data2 = std::clamp(data2 * s->volume / 127, 0, 127); break;
      case 108:
        if (s->prefix_callback) slot(s, channel, SndSlotIndirect) = s->prefix_callback(s, channel, data2);
        break;
      case 109: SndBranchToMarker(s, data2); return;
      case 110:
        if (data2 >= kOn) {
          // Nothing is taken if this channel is already locked, whether by this sequence or
          // another.
          if (d->lock_state[size_t(physical)] == SndChannelLocked) return;
          if (const int taken = SndLockChannel(d)) {
            // SndLockChannel numbers channels from 1 and leaves the owner empty. The owner is set
            // here. On 0, no channel was free and the map stays as it is.
            s->channel_map[size_t(channel)] = taken - 1;
            d->lock_owner[size_t(taken - 1)] = s;
          }
        } else if (d->lock_state[size_t(physical)] == SndChannelLocked && d->lock_owner[size_t(physical)] == s) {
          // Only the holder gives a channel back.
          SndReleaseChannelNotes(s, channel);
          SndReleaseChannel(d, physical + 1);
          s->channel_map[size_t(channel)] = channel;
        }
        return;
      case 111:
        if (d->lock_state[size_t(physical)] != SndChannelLocked)
          d->lock_state[size_t(physical)] = data2 >= kOn ? SndChannelProtected : SndChannelFree;
        return;
      case 115:
        // Reads only a table entry below 128. Without a table the value stays as recorded.
        if (s->indirect && data2 >= 0 && data2 < 128) slot(s, channel, SndSlotIndirect) = s->indirect[data2];
        break;
      case 116:
        for (int i = 0; i < kSndLoops; ++i) {
          if (s->loop_counter[size_t(i)] == -1) {
            s->loop_counter[size_t(i)] = data2;
            // The loop starts at the event after this controller, since the pointer is already
            // past it. A start that finds every counter in use is ignored.
            s->loop_start[size_t(i)] = s->event;
            break;
          }
        }
        return;
      case 117:
        if (data2 < kOn) return;
        // The innermost active loop closes. Below 64 nothing happens. A counter of 0 repeats
        // forever. A counter of 2 jumps back once, then goes to -1 at the second end, so the body
        // plays twice.
        for (int i = kSndLoops - 1; i >= 0; --i) {
          int32_t& counter = s->loop_counter[size_t(i)];
          if (counter == -1) continue;
          if (counter == 0 || --counter > 0) {
            s->event = s->loop_start[size_t(i)];
          } else {
            counter = -1;
          }
          break;
        }
        return;
      case 118:
        s->beat = 0;
        s->measure = 0;
        // Same as after a time signature: the next count_beat brings the accumulator back to 0.
        s->beat_accumulator = -s->beat_increment;
        return;
      case 119:
        if (s->trigger_callback) s->trigger_callback(s, channel, data2);
        return;
      default: break;
    }
  }
  // Messages for a channel another sequence has locked are dropped, including note-offs. `notes`
  // counts sounding notes per physical channel; SndLockChannel uses it to choose a channel.
  if (locked_by_other(d, physical, s)) return;
  // The last sequence to use a channel is what SndLockChannel saves and SndReleaseChannel
  // restores.
  d->last_user[size_t(physical)] = s;
  SndQueueMidiMessage(d, type | physical, data1, data2);
  if (type == kNoteOn) ++d->notes[size_t(physical)];
  if (type == kNoteOff && d->notes[size_t(physical)] > 0) --d->notes[size_t(physical)];
}

void SndRewindSequence(SndSequence* s) {
  if (!s) return;
  for (int c = 0; c < kSndMidiChannels; ++c) s->channel_map[size_t(c)] = c;
  for (auto& channel : s->channel_state) channel.fill(-1);
  s->loop_counter.fill(-1);
  s->loop_start.fill(0);
  s->note_channel.fill(-1);
  s->note_count = 0;
  s->interval = 0;
  s->beat = 0;
  s->measure = -1;
  s->beat_accumulator = 0;
  s->beat_increment = 0;
  // 4/4 at the default tempo until the data says otherwise. A loop count of 1 plays the data once.
  // Callbacks and the indirect table are left as they are.
  s->beats_per_measure = 4;
  s->beat_length = 8000000;
  s->service_count = 0;
  s->volume = s->volume_target = 127;
  s->volume_step = s->volume_accumulator = 0;
  s->tempo = s->tempo_target = 100;
  s->tempo_step = s->tempo_accumulator = 0;
  s->tempo_fraction = 0;
  s->loop_count = 1;
  s->event = 0;
}

void SndReleaseAllNotes(SndSequence* s) {
  if (!s) return;
  for (int i = 0; i < kSndNoteQueue; ++i)
    if (s->note_channel[size_t(i)] != -1) send_note_off(s, i);
  s->note_count = 0;
  SndFlushMidi(s->driver);
}

void SndReleaseChannelNotes(SndSequence* s, int channel) {
  if (!s) return;
  for (int i = 0; i < kSndNoteQueue; ++i)
    if (s->note_channel[size_t(i)] == channel) send_note_off(s, i);
  SndFlushMidi(s->driver);
}

void SndRestoreChannelState(SndSequence* s, int channel) {
  if (!s || channel < 0 || channel >= kSndMidiChannels) return;
  const int c = channel;
  auto control = [&](int controller, int index) {
    // Values go through SndSequenceEvent as not from the data. So no override applies, volume is
    // scaled, and nothing is sent while another sequence holds the lock.
    if (const int32_t v = slot(s, c, index); v != -1) SndSequenceEvent(s, kController | c, controller, v, false);
  };
  // The bank is sent before the program. An unrecorded bend low byte is sent as 0.
  control(114, SndSlotBank);
  if (const int32_t v = slot(s, c, SndSlotProgram); v != -1) SndSequenceEvent(s, kProgram | c, v, 0, false);
  if (const int32_t high = slot(s, c, SndSlotBendHigh); high != -1)
    SndSequenceEvent(s, kPitchBend | c, std::max(slot(s, c, SndSlotBendLow), 0), high, false);
  control(111, SndSlotProtect);
  control(112, SndSlotVoiceProt);
  control(1, SndSlotModulation);
  control(7, SndSlotVolume);
  control(10, SndSlotPan);
  control(11, SndSlotExpression);
  control(64, SndSlotSustain);
  control(91, SndSlotReverb);
  control(93, SndSlotChorus);
}

void SndSendChannelVolumes(SndSequence* s) {
  if (!s) return;
  for (int c = 0; c < kSndMidiChannels; ++c)
    if (const int32_t v = slot(s, c, SndSlotVolume); v != -1) SndSequenceEvent(s, kController | c, 7, v, false);
}

int SndLockChannel(SndXmidiDriver* d) {
  if (!d) return 0;
  LockGuard lock(d);
  int chosen = -1;
  for (int pass = 0; pass < 2 && chosen < 0; ++pass) {
    // The first pass skips protected channels. The second pass admits them only when the first
    // pass found nothing. The strict comparison keeps the highest channel among equally quiet
    // ones. In the test, with 8 locked, 7 and 6 busy and 5 protected, channel 4 (returned as 5) is
    // chosen.
    for (int c = kFirstLockable; c >= kLastLockable; --c) {
      const int32_t state = d->lock_state[size_t(c)];
      if (state == SndChannelLocked || (pass == 0 && state == SndChannelProtected)) continue;
      if (chosen < 0 || d->notes[size_t(c)] < d->notes[size_t(chosen)]) chosen = c;
    }
  }
  if (chosen < 0) return 0;
  const auto c = size_t(chosen);
  // Sustain goes off first, so held notes of the previous users do not ring on.
  SndQueueMidiMessage(d, kController | chosen, kSustain, 0);
  // The notes other sequences sound there stop now, or nothing would ever switch them off.
  for (int32_t i = 0; i < d->sequence_count; ++i) {
    SndSequence* s = &d->sequences[i];
    if (s->status != SndStatusPlaying || s->note_count == 0) continue;
    for (int n = 0; n < kSndNoteQueue; ++n) {
      const int32_t channel = s->note_channel[size_t(n)];
      if (channel == -1 || s->channel_map[size_t(channel)] != chosen) continue;
      s->note_channel[size_t(n)] = -1;
      --s->note_count;
      SndQueueMidiMessage(d, kNoteOff | chosen, s->note_key[size_t(n)], 0);
      if (d->notes[c] > 0) --d->notes[c];
    }
  }
  // The state and last user before the lock are saved for SndReleaseChannel.
  d->saved_state[c] = d->lock_state[c];
  d->saved_user[c] = d->last_user[c];
  d->lock_owner[c] = nullptr;
  d->lock_state[c] = SndChannelLocked;
  return chosen + 1;
}

void SndReleaseChannel(SndXmidiDriver* d, int channel) {
  if (!d || channel < 1 || channel > kSndMidiChannels) return;
  const auto c = size_t(channel - 1);
  // A channel that is not locked is left alone, and no sustain-off is sent for it.
  if (d->lock_state[c] != SndChannelLocked) return;
  LockGuard lock(d);
  d->lock_state[c] = d->saved_state[c];
  d->last_user[c] = d->saved_user[c];
  d->lock_owner[c] = nullptr;
  // The channel goes back with sustain off and the saved user's recorded controllers, so it sounds
  // as that sequence left it.
  SndQueueMidiMessage(d, kController | int(c), kSustain, 0);
  SndSequence* user = d->saved_user[c];
  if (user && user->status != SndStatusFree) SndRestoreChannelState(user, int(c));
}

void SndBranchToMarker(SndSequence* s, int32_t marker) {
  if (!s || !s->rbrn || s->rbrn_size < 10) return;
  LockGuard lock(s->driver);
  const uint8_t* r = s->rbrn;
  // The marker table starts with a little-endian count at bytes 8–9. Entries of six bytes follow
  // from byte 10: a 16-bit marker number, then a 32-bit offset into the event data. The loop bound
  // stops at the table's end even when the count claims more.
  const uint32_t count = uint32_t(r[8] | r[9] << 8);
  for (uint32_t i = 0; i < count && 10 + 6 * (i + 1) <= s->rbrn_size; ++i) {
    const uint8_t* e = r + 10 + 6 * i;
    if (int16_t(e[0] | e[1] << 8) != marker) continue;
    const auto offset = int32_t(uint32_t(e[2]) | uint32_t(e[3]) << 8 | uint32_t(e[4]) << 16 | uint32_t(e[5]) << 24);
    // A marker outside the event data leads nowhere.
    if (offset < 0 || uint32_t(offset) > s->evnt_size) return;
    // An offset equal to the data size is allowed, and the next read then ends the data. Interval
    // 0 makes the next tick read at once.
    s->event = uint32_t(offset);
    s->interval = 0;
    if (!SndPrefs[SndPrefKeepLoopsOnBranch]) s->loop_counter.fill(-1);
    return;
  }
}

void SndSequenceBeatPosition(SndSequence* s, int32_t* beat, int32_t* measure) {
  if (!s) return;
  LockGuard lock(s->driver);
  int32_t b = s->beat, m = s->measure, accumulator = s->beat_accumulator;
  // Counting runs on copies, so the sequence's own position is unchanged. A measure of -1 (no
  // signature yet) is reported as 0.
  for (int32_t i = 0; i < SndPrefs[SndPrefBeatLookahead]; ++i) count_beat(s, b, m, accumulator);
  if (beat) *beat = b;
  if (measure) *measure = std::max(m, 0);
}

void SndStopSequence(SndSequence* s) {
  if (!s || s->status != SndStatusPlaying) return;
  SndXmidiDriver* d = s->driver;
  LockGuard lock(d);
  // The status changes first, so the service no longer plays this sequence while its notes are
  // released.
  s->status = SndStatusStopped;
  SndReleaseAllNotes(s);
  for (int c = 0; c < kSndMidiChannels; ++c) {
    const int physical = s->channel_map[size_t(c)];
    const auto p = size_t(physical);
    if (slot(s, c, SndSlotSustain) >= kOn && !locked_by_other(d, physical, s))
      SndQueueMidiMessage(d, kController | physical, kSustain, 0);
    // Protection ends; a lock this sequence holds is given back below, with its saved state.
    if (slot(s, c, SndSlotProtect) >= kOn && d->lock_state[p] == SndChannelProtected) d->lock_state[p] = SndChannelFree;
    if (slot(s, c, SndSlotVoiceProt) >= kOn && !locked_by_other(d, physical, s))
      SndQueueMidiMessage(d, kController | physical, 112, 0);
    // Only a lock this sequence owns is given back, which restores the channel's saved state and
    // user.
    if (slot(s, c, SndSlotLock) >= kOn && d->lock_owner[p] == s) SndReleaseChannel(d, physical + 1);
  }
}

void SndResumeSequence(SndSequence* s) {
  if (!s || s->status != SndStatusStopped) return;
  SndXmidiDriver* d = s->driver;
  LockGuard lock(d);
  for (int c = 0; c < kSndMidiChannels; ++c) {
    if (slot(s, c, SndSlotLock) < kOn) continue;
    // Every logical channel whose last lock value was on takes a new channel. When none is free,
    // it plays on its own number.
    const int taken = SndLockChannel(d);
    s->channel_map[size_t(c)] = taken ? taken - 1 : c;
    if (taken) d->lock_owner[size_t(taken - 1)] = s;
  }
  // State is restored after the map is rebuilt, so it reaches the newly taken channels.
  for (int c = 0; c < kSndMidiChannels; ++c) SndRestoreChannelState(s, c);
  s->status = SndStatusPlaying;
}

SND_END
