// Sample records: their operations, the volume and pan tables, and the mixing of one sample into the
// build buffer of its digital output.
#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include "sound/mixer.h"
#include "sound/snd_internal.h"
#include "sound/build.h"

SND_BEGIN

namespace {

// Gain of a channel by pan position: 2p up to 62, then unity (128).
constexpr std::array<uint8_t, 128> kPanGain = [] {
  std::array<uint8_t, 128> g{};
  // At the centre pan, 64, both sides get 128: one uses index 127 - 64 = 63 and the other index
  // 64. The gain steps from 124 straight to 128.
  for (int p = 0; p < 128; ++p) g[size_t(p)] = uint8_t(p < 63 ? 2 * p : 128);
  return g;
}();

// Format bit 0 doubles for 16-bit and bit 1 doubles for stereo. For example, format 3 gives 4
// bytes.
uint32_t frame_bytes(int32_t format) { return ((format & 1) ? 2u : 1u) * ((format & 2) ? 2u : 1u); }

// Lengths are kept in whole frames so that the mixer never reads a partial frame.
uint32_t whole_frames(const SndSample* s, uint32_t length) { return length - length % frame_bytes(s->format); }

// The playback position: one for the current buffer, or (tank build) one per buffer.
uint32_t& position_of(SndSample* s) {
#if defined(SND_TANK_BUILD)
  // Returns a reference, so callers assign through it to the position of the current buffer.
  return s->position[size_t(s->current & 1)];
#else
  return s->position;
#endif
}

// The status is set before the callback, so the callback may start the sample again and leave it
// playing.
void end_sample(SndSample* s) {
  s->status = SndStatusDone;
  if (s->end_callback) s->end_callback(s);
}

}  // namespace

int SndActiveSampleCount(SndDigitalDriver* driver) {
  if (!driver) return 0;
  int n = 0;
  for (int i = 0; i < driver->sample_count; ++i) n += driver->samples[i].status == SndStatusPlaying;
  return n;
}

// Claims the first free record by marking it Done, so it is no longer free. It reports the failure
// and returns null when none is left.
SndSample* SndAllocSample(SndDigitalDriver* driver) {
  if (!driver) return nullptr;
  // The tank build keeps the mixing service off the records while it looks for a free one.
  struct ServiceLock {
    ServiceLock() {
      // The counter rises in the constructor and falls in the destructor, so it is held across
      // both returns.
      if constexpr (kSndTankBuild) ++snd::service_lock;
    }
    ~ServiceLock() {
      if constexpr (kSndTankBuild) --snd::service_lock;
    }
  } lock;
  for (int i = 0; i < driver->sample_count; ++i) {
    SndSample* s = &driver->samples[i];
    if (s->status == SndStatusFree) {
      s->status = SndStatusDone;
      return s;
    }
  }
  snd::fail("Out of sample handles\n");
  return nullptr;
}

void SndReleaseSample(SndSample* s) {
  if (s) s->status = SndStatusFree;
}

// loop_count 1 plays once. last_reported -2 starts the buffer-ready protocol from the beginning.
void SndInitSample(SndSample* s) {
  if (!s) return;
  s->status = SndStatusDone;
  s->address = {};
  s->length = {};
  s->position = {};
  s->current = 0;
  s->last_reported = -2;
  s->loop_count = 1;
  s->format = SndFormat8Mono;
  s->flags = 0;
  s->rate = 11025;
  s->volume = SndPrefs[SndPrefDefaultVolume];
  s->pan = 64;
  s->block_callback = s->buffer_end_callback = s->end_callback = nullptr;
  // Tables are rebuilt because volume, pan and format were just reset.
  SndBuildSampleScaleTables(s);
}

int32_t SndSampleStatus(SndSample* s) { return s ? s->status : 0; }

// The length is trimmed by the current format, so set the format first. Clearing buffer 1 keeps
// the mixer from switching to it at the end of buffer 0.
void SndSetSampleData(SndSample* s, const void* data, uint32_t length) {
  if (!s) return;
  s->address[0] = pc::Lin<uint8_t>::of(static_cast<const uint8_t*>(data));
  s->length[0] = whole_frames(s, length);
  s->address[1] = {};
  s->length[1] = 0;
}

void SndSetSampleFormat(SndSample* s, int32_t format, uint32_t flags) {
  if (!s || (s->format == format && s->flags == flags)) return;
  // Only the two format bits are kept. The existing lengths are then trimmed to the new frame
  // size.
  s->format = format & 3;
  s->flags = flags;
  s->length[0] = whole_frames(s, s->length[0]);
  s->length[1] = whole_frames(s, s->length[1]);
  SndBuildSampleScaleTables(s);
}

int32_t SndSampleRate(SndSample* s) { return s ? s->rate : 0; }
// No table rebuild is needed, because the step is worked out at mix time from the rate.
void SndSetSampleRate(SndSample* s, int32_t hz) {
  if (s) s->rate = hz;
}
int32_t SndSampleVolume(SndSample* s) { return s ? s->volume : 0; }
// Out-of-range volumes are clamped to 0..127 by the table rebuild.
void SndSetSampleVolume(SndSample* s, int32_t volume) {
  if (!s || s->volume == volume) return;
  s->volume = volume;
  SndBuildSampleScaleTables(s);
}
int32_t SndSamplePan(SndSample* s) { return s ? s->pan : 0; }
void SndSetSamplePan(SndSample* s, int32_t pan) {
  if (!s || s->pan == pan) return;
  s->pan = pan;
  SndBuildSampleScaleTables(s);
}
uint32_t SndSamplePosition(SndSample* s) { return s ? position_of(s) : 0; }
// Rounded down to a whole frame. For example, 7 bytes of 16-bit stereo gives 4.
void SndSetSamplePosition(SndSample* s, uint32_t bytes) {
  if (s) position_of(s) = whole_frames(s, bytes);
}
int32_t SndSampleLoopCount(SndSample* s) { return s ? s->loop_count : -1; }
void SndSetSampleLoopCount(SndSample* s, int32_t count) {
  if (s) s->loop_count = count;
}

// Needs a claimed record whose current buffer holds data. It restarts at position 0 and starts the
// driver's output.
void SndStartSample(SndSample* s) {
  if (!s || s->status == SndStatusFree) return;
  const auto cur = size_t(s->current & 1);
  if (!s->address[cur] || s->length[cur] == 0) return;
  position_of(s) = 0;
  s->status = SndStatusPlaying;
  SndStartDigitalOutput(s->driver);
}

void SndStopSample(SndSample* s) {
  if (s && s->status == SndStatusPlaying) s->status = SndStatusStopped;
}

void SndResumeSample(SndSample* s) {
  if (!s || s->status != SndStatusStopped) return;
  s->status = SndStatusPlaying;
  SndStartDigitalOutput(s->driver);
}

// Unlike end_sample, this does not call the end callback.
void SndEndSample(SndSample* s) {
  if (s && s->status != SndStatusFree) s->status = SndStatusDone;
}

SndSampleCallback SndSetSampleBlockCallback(SndSample* s, SndSampleCallback fn) {
  if (!s) return nullptr;
  // Returns the previous callback.
  return std::exchange(s->block_callback, fn);
}
SndSampleCallback SndSetSampleBufferEndCallback(SndSample* s, SndSampleCallback fn) {
  if (!s) return nullptr;
  return std::exchange(s->buffer_end_callback, fn);
}
SndSampleCallback SndSetSampleEndCallback(SndSample* s, SndSampleCallback fn) {
  if (!s) return nullptr;
  return std::exchange(s->end_callback, fn);
}

void SndSetSampleUserWord(SndSample* s, int index, uintptr_t value) {
  if (s && index >= 0 && index < kSndSampleUserWords) s->user[size_t(index)] = value;
}
uintptr_t SndSampleUserWord(SndSample* s, int index) {
  if (!s || index < 0 || index >= kSndSampleUserWords) return 0;
  return s->user[size_t(index)];
}

void SndLoadSampleBuffer(SndSample* s, int index, const void* data, uint32_t length) {
  if (!s || index < 0 || index > 1) return;
  s->address[size_t(index)] = pc::Lin<uint8_t>::of(static_cast<const uint8_t*>(data));
  s->length[size_t(index)] = whole_frames(s, length);
#if defined(SND_TANK_BUILD)
  s->position[size_t(index)] = 0;  // loaded and not yet played
#endif
  // Loading a non-empty buffer starts a sample that is not already playing.
  if (s->length[size_t(index)] != 0 && s->status != SndStatusPlaying) SndStartSample(s);
}

// The first call returns 0 and the second returns 1. After that it returns the buffer just left,
// current ^ 1, once per change of current, and -1 until the next change.
int32_t SndSampleBufferReady(SndSample* s) {
  if (!s) return -1;
  if (s->last_reported == -2) {  // both buffers may be filled at the start
    s->last_reported = -1;
    return 0;
  }
  if (s->last_reported == -1) {
    s->last_reported = s->current;
    return 1;
  }
  if (s->current == s->last_reported) return -1;
  s->last_reported = s->current;
  return s->current ^ 1;
}

void SndBuildSampleScaleTables(SndSample* s) {
  if (!s) return;
  s->volume = std::clamp(s->volume, 0, 127);
  s->pan = std::clamp(s->pan, 0, 127);
  // Volume 127 becomes 128, so scaled = sv * 256 exactly. Volume 63 becomes 64, which halves it.
  // Volume 0 zeroes every entry.
  const int32_t v = s->volume ? s->volume + 1 : 0;
  // The tables depend on the driver's output format at the time they are built.
  const bool stereo_out = s->driver && (s->driver->output_format & 2);
  const bool is_signed = s->flags & kSndSampleSigned;
  for (int b = 0; b < 256; ++b) {
    // Signed bytes are two's complement. Unsigned bytes are offset by 128, so byte 0 is -128.
    const int32_t sv = is_signed ? (b < 128 ? b : b - 256) : b - 128;
    const int32_t scaled = (sv * 256 * v) >> 7;
    if (stereo_out) {
      // Left uses the mirrored pan. Pan 0 gives left gain kPanGain[127] = 128 and right gain
      // kPanGain[0] = 0.
      s->left_table[size_t(b)] = (scaled * kPanGain[size_t(127 - s->pan)]) >> 7;
      s->right_table[size_t(b)] = (scaled * kPanGain[size_t(s->pan)]) >> 7;
    } else {
      // Mono output ignores pan and leaves the right table zero.
      s->left_table[size_t(b)] = scaled;
      s->right_table[size_t(b)] = 0;
    }
  }
}

void SndMixSample(SndSample* s) {
  if (!s || !s->driver) return;
  SndDigitalDriver* d = s->driver;
  if (d->output_rate == 0 || !d->build) return;

  const uint32_t frame = frame_bytes(s->format);
  unsigned index = 0;
  if (d->output_format & 2) index |= kSndMergeStereoOut;
  if (s->format & 2) {
    index |= kSndMergeStereoSample;
    if (s->flags & kSndSampleRightFirst) index |= kSndMergeRightFirst;
  }
  if (s->format & 1) index |= kSndMerge16Bit;
  // Away from unity and the centre the tables are used, and they already apply signedness, so the
  // signed bit is set only for the direct routine.
  if (s->volume != 127 || s->pan != 64) {
    index |= kSndMergeScaled;
  } else if (s->flags & kSndSampleSigned) {
    index |= kSndMergeSigned;
  }

  SndMergeArgs a;
  const uint64_t r = s->rate > 0 ? uint64_t(s->rate) : 1;
  // Rate over output rate in 16.16, with a rate of 0 or less taken as 1. For example, 11025 on
  // 22050 gives 0x8000, and 11025 on 11111 gives about 65028, a distance of about -508.
  const uint64_t step = (r << 32) / (uint64_t(d->output_rate) << 16);
  const int64_t distance = int64_t(step) - 65536;
  if ((distance < 0 ? -distance : distance) > SndPrefs[SndPrefResampleTolerance]) {
    index |= kSndMergeStepped;
    // Example for step 0x8000 on a 1-byte frame: fraction 0x80000000, whole_advance 0,
    // whole_plus_one_advance 1.
    a.step_fraction = uint32_t(step & 0xFFFF) << 16;
    a.whole_advance = uint32_t(step >> 16) * frame;
    a.whole_plus_one_advance = a.whole_advance + frame;
  }
  // The routine is chosen once per call. A format or rate change made by a callback applies only
  // from the next call, except in the tank case below.
  const SndMergeFn merge = SndMergeRoutine[index];
  a.left_table = s->left_table.data();
  a.right_table = s->right_table.data();

  // build_position carries across buffers and loops within one call, so each pass continues where
  // the last one stopped.
  a.build = d->build.span(d->samples_per_half);
  a.build_position = 0;
  while (a.build_position < a.build.size()) {
    if (s->block_callback) s->block_callback(s);
    const auto cur = size_t(s->current & 1);
    // Trimmed again, since the length may have been set while the format differed.
    const uint32_t length = s->length[cur] - s->length[cur] % frame;
    // An empty buffer ends the sample rather than looping on it.
    if (!s->address[cur] || length == 0) {
      end_sample(s);
      return;
    }
    uint32_t& position = position_of(s);
    if (position < length) {
      a.source = s->address[cur].span(length);
      a.source_position = position;
      // Each buffer starts its step accumulator at one half, as the reference model's 0x8000 does.
      a.fraction = 0x80000000u;
      merge(a);
      position = a.source_position;
      // A whole frame left in the source means the merge stopped only because the build was full.
      // The position is kept for the next call.
      if (uint64_t(position) + frame <= length) return;  // the build buffer is full
    }
    // The buffer is used up.
    if (s->buffer_end_callback) s->buffer_end_callback(s);
    // Loop count 0 repeats forever. Count 1 is the last play. Higher counts are decremented and
    // replayed.
    if (s->loop_count == 0) {
      position_of(s) = 0;
    } else if (s->loop_count == 1) {
      const auto other = cur ^ 1;
#if defined(SND_TANK_BUILD)
      // Only a loaded buffer not yet played takes over.
      const bool other_ready = s->length[other] != 0 && s->position[other] == 0;
#else
      // Any loaded other buffer takes over, so two buffers refilled in turn stream without a gap.
      const bool other_ready = s->length[other] != 0;
#endif
      if (other_ready) {
        s->current = int32_t(other);
        position_of(s) = 0;
      } else {
        // Saved to detect whether the end callback restarted the sample with the same format,
        // flags and rate, so the chosen routine still fits.
        const int32_t format = s->format, rate = s->rate;
        const uint32_t flags = s->flags;
        end_sample(s);
        // The tank build's file samples go on with their next block from the end callback: when it
        // plays as the last did, the rest of this half is mixed from it, so the blocks of a file follow
        // without a gap. Another format or rate waits for the next fill, which chooses its routine.
        if (kSndTankBuild && s->status == SndStatusPlaying && s->format == format && s->flags == flags &&
            s->rate == rate)
          continue;
        return;
      }
    } else {
      --s->loop_count;
      position_of(s) = 0;
    }
  }
}

SND_END
