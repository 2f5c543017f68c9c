// The merge and copy routines against a plain reference model, over every index of both tables.
#include "sound/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace mixer_test {

// ---- Reference model: one scalar loop that asks every question at every sample ----

struct RefMerge {
  // Raw sample bytes. `position` is a byte offset into them, and the merge moves it to where
  // reading stopped.
  std::vector<uint8_t> source;
  uint32_t position;
  std::vector<int32_t> build;
  // Index into build. It moves on by one output channel count per frame written, that is 1 for
  // mono out and 2 for stereo out.
  uint32_t build_position;
  // 256-entry tables indexed by the most significant byte of a value. They are read only when the
  // scaled bit (64) is set.
  std::vector<int32_t> left, right;
  uint32_t step16;  // 16.16 step; 0x10000 when not stepped
};

// Wide values are little-endian words. An 8-bit byte is taken as two's complement and multiplied
// by 256, so 0xFF gives -256. Unsigned data then has its top bit toggled by the plus or minus
// 32768: byte 255 gives -256 + 32768 = 32512, and byte 128 gives 0.
int32_t ref_sample_value(const std::vector<uint8_t>& s, uint32_t at, bool wide, bool is_signed) {
  int32_t v;
  if (wide) {
    v = s[at] + 256 * s[at + 1];
    if (v >= 32768) v -= 65536;  // as signed
  } else {
    v = s[at] >= 128 ? (s[at] - 256) * 256 : s[at] * 256;
  }
  if (!is_signed) v = v < 0 ? v + 32768 : v - 32768;
  return v;
}

void ref_merge(unsigned index, RefMerge& m) {
  // The index is a bit set: 1 stereo out, 2 stereo sample, 4 right first, 8 16-bit, 16 signed, 32
  // stepped, 64 scaled.
  const bool stereo_out = index & 1, stereo_sample = index & 2, right_first = index & 4, wide = index & 8;
  const bool is_signed = index & 16, stepped = index & 32, scaled = index & 64;
  const uint32_t value_bytes = wide ? 2 : 1;
  const uint32_t frame = value_bytes * (stereo_sample ? 2 : 1);
  // A stepped source position is the 16.16 product of the step, with the half a frame start.
  uint64_t phase = 0x8000;  // in 1/65536 of a source frame, beyond the whole frames taken
  uint64_t frames_taken = 0;
  const uint32_t start = m.position;
  uint32_t pos = start;
  const uint32_t out_channels = stereo_out ? 2 : 1;
  // Stops as soon as either a whole source frame or a whole output frame no longer fits. Neither
  // buffer is ever read or written partly.
  while (pos + frame <= m.source.size() && m.build_position + out_channels <= m.build.size()) {
    uint32_t first = pos, second = pos + (stereo_sample ? value_bytes : 0);
    uint32_t l_at = right_first ? second : first;
    uint32_t r_at = right_first ? first : second;
    int32_t l, r;
    if (scaled) {
      // The table index is the last, and so most significant, byte of the little-endian value.
      l = m.left[m.source[l_at + value_bytes - 1]];
      r = m.right[m.source[r_at + value_bytes - 1]];
      // Mono output always takes the first stored channel, whatever right_first says.
      if (!stereo_out) l = m.left[m.source[first + value_bytes - 1]];
    } else {
      l = ref_sample_value(m.source, l_at, wide, is_signed);
      r = ref_sample_value(m.source, r_at, wide, is_signed);
      if (!stereo_out) l = ref_sample_value(m.source, first, wide, is_signed);
    }
    m.build[m.build_position] += l;
    if (stereo_out) m.build[m.build_position + 1] += r;
    m.build_position += out_channels;
    if (stepped) {
      // Trace with step 0x18000: the phase goes 0x8000 to 0x20000, so 2 frames are taken and the
      // phase is 0. Next it goes to 0x18000, so 1 frame is taken and the phase is 0x8000. The
      // frames read are 0, 2, 3, 5, and so on.
      phase += m.step16;
      frames_taken += phase >> 16;
      phase &= 0xFFFF;
      // Recomputed from the start rather than added to, so the byte position always lands on a
      // whole frame.
      pos = static_cast<uint32_t>(start + frames_taken * frame);
    } else {
      pos += frame;
    }
  }
  // In stepped mode this can lie past the end of source, because the last step is taken after the
  // last frame is written.
  m.position = pos;
}

// Saturates to the 16-bit range only when asked. Otherwise the value passes whole and later wraps
// in emit.
int32_t ref_clip(int32_t v, bool clip) {
  if (!clip) return v;
  if (v > 32767) return 32767;
  if (v < -32768) return -32768;
  return v;
}

std::vector<uint8_t> ref_copy(unsigned index, const std::vector<int32_t>& build, uint32_t frames) {
  // Copy index bits: 1 signed, 2 right first, 4 high byte first, 8 split stereo, 16 stereo, 32
  // 16-bit, 64 clip.
  const bool is_signed = index & 1, right_first = index & 2, high_first = index & 4, split = index & 8;
  const bool stereo = index & 16, wide = index & 32, clip = index & 64;
  std::vector<uint8_t> out;
  std::vector<uint8_t> second_block;
  auto emit = [&](std::vector<uint8_t>& to, int32_t v) {
    v = ref_clip(v, clip);
    // Wraps any int into 0..65535, negatives included. For example, -1 gives 65535 and 40000 stays
    // 40000.
    int32_t low16 = ((v % 65536) + 65536) % 65536;
    // Unsigned output toggles the top bit. For example, 40000 + 32768 wraps to 7232 = 0x1C40.
    int32_t u = is_signed ? low16 : (low16 + 32768) % 65536;
    if (!wide) {
      // 8-bit output keeps only the high byte of the 16-bit value.
      to.push_back(static_cast<uint8_t>(u / 256));
    } else if (high_first) {
      to.push_back(static_cast<uint8_t>(u / 256));
      to.push_back(static_cast<uint8_t>(u % 256));
    } else {
      to.push_back(static_cast<uint8_t>(u % 256));
      to.push_back(static_cast<uint8_t>(u / 256));
    }
  };
  for (uint32_t f = 0; f < frames; ++f) {
    if (!stereo) {
      emit(out, build[f]);
      continue;
    }
    int32_t a = build[2 * f], b = build[2 * f + 1];
    // The build holds left then right, and the swap puts the right value first in the output.
    if (right_first) std::swap(a, b);
    emit(out, a);
    // With split set, second channels collect in their own block, which is appended after all the
    // first channels.
    emit(split ? second_block : out, b);
  }
  out.insert(out.end(), second_block.begin(), second_block.end());
  return out;
}

// ---- Running the routines under test ----

std::vector<int32_t> random_table(std::mt19937& rng) {
  std::vector<int32_t> t(256);
  // The range goes past 16 bits, so summed outputs also run beyond the clip range.
  std::uniform_int_distribution<int32_t> d(-40000, 40000);
  for (auto& v : t) v = d(rng);
  return t;
}

// Turns the 16.16 step into the routine's arguments: the fraction moves to the top 16 bits, and
// the whole part becomes byte advances of whole and whole+1 frames. For example, 0x18000 on 2-byte
// frames gives 0x80000000, 2 and 4.
void run_merge(unsigned index, RefMerge& m) {
  SndMergeArgs a;
  a.source = m.source;
  a.source_position = m.position;
  a.build = m.build;
  a.build_position = m.build_position;
  a.left_table = m.left.data();
  a.right_table = m.right.data();
  // Frame size in bytes from the 16-bit bit (8) and the stereo-sample bit (2), as in ref_merge.
  const uint32_t frame = ((index & 8) ? 2 : 1) * ((index & 2) ? 2 : 1);
  a.step_fraction = (m.step16 & 0xFFFF) << 16;
  a.whole_advance = (m.step16 >> 16) * frame;
  a.whole_plus_one_advance = a.whole_advance + frame;
  SndMergeRoutine[index](a);
  m.position = a.source_position;
  m.build_position = a.build_position;
}

// Each table has 128 slots, and a slot is filled exactly when the matching Valid predicate holds.
TEST(SndMixer, TablesHoldExactlyTheListedMembers) {
  int merges = 0, copies = 0;
  for (unsigned i = 0; i < 128; ++i) {
    merges += SndMergeRoutine[i] != nullptr;
    copies += SndCopyRoutine[i] != nullptr;
    EXPECT_EQ(SndMergeRoutine[i] != nullptr, SndMergeIndexValid(i)) << i;
    EXPECT_EQ(SndCopyRoutine[i] != nullptr, SndCopyIndexValid(i)) << i;
  }
  EXPECT_EQ(merges, 72);
  EXPECT_EQ(copies, 60);
  for (unsigned i : {0u, 3u, 6u, 11u, 14u, 19u, 22u, 27u, 78u, 79u, 96u, 99u, 102u, 107u, 110u, 111u})
    EXPECT_NE(SndMergeRoutine[i], nullptr) << i;
  for (unsigned i : {4u, 5u, 80u, 95u, 112u, 127u}) EXPECT_EQ(SndMergeRoutine[i], nullptr) << i;
  for (unsigned i : {0u, 1u, 16u, 19u, 24u, 27u, 32u, 33u, 36u, 37u, 48u, 63u, 64u, 101u, 112u, 127u})
    EXPECT_NE(SndCopyRoutine[i], nullptr) << i;
  for (unsigned i : {2u, 4u, 8u, 20u, 34u, 40u, 66u, 84u, 98u}) EXPECT_EQ(SndCopyRoutine[i], nullptr) << i;
}

TEST(SndMixer, EveryMergeIndexEqualsTheReferenceOnSeededData) {
  const uint32_t steps[] = {0x10000, 0x18000, 0x20000, 0x1FD04 /*11025 on 22050*/, 0xFE04, 0x8000, 0x2ABCD};
  for (unsigned index = 0; index < 128; ++index) {
    if (!SndMergeIndexValid(index)) continue;
    // Each index gets its own seed, so a failure repeats on the same data.
    std::mt19937 rng(index * 7919u + 1);
    for (uint32_t step : steps) {
      // Unstepped routines are run only once, at the unit step, since ref_merge ignores step16 for
      // them.
      if (!(index & 32) && step != 0x10000) continue;
      for (int trial = 0; trial < 4; ++trial) {
        const uint32_t frame = ((index & 8) ? 2 : 1) * ((index & 2) ? 2 : 1);
        RefMerge ref;
        // Every byte value appears; the length is whole frames and sometimes ends inside the block.
        const uint32_t frames = 256 + rng() % 600;
        ref.source.resize(frames * frame);
        // The first 256 bytes are 0..255, so every table entry and every byte value is hit after
        // the shuffle.
        for (size_t i = 0; i < ref.source.size(); ++i) ref.source[i] = static_cast<uint8_t>(i < 256 ? i : rng());
        std::shuffle(ref.source.begin(), ref.source.end(), rng);
        // The start offset is a whole number of frames, from 0 to 7.
        ref.position = (rng() % 8) * frame;
        ref.build.resize(2 * (32 + rng() % 700));
        for (auto& v : ref.build) v = static_cast<int32_t>(rng() % 200001) - 100000;
        // Even build offsets keep stereo output frames on pairs of entries.
        ref.build_position = (rng() % 4) * 2;
        ref.left = random_table(rng);
        ref.right = random_table(rng);
        ref.step16 = step;
        // The copy is taken before either model runs, so both start from the same build contents.
        RefMerge got = ref;
        ref_merge(index, ref);
        run_merge(index, got);
        ASSERT_EQ(got.build, ref.build) << "index " << index << " step " << step << " trial " << trial;
        ASSERT_EQ(got.build_position, ref.build_position) << index;
        ASSERT_EQ(got.position, ref.position) << index << " step " << step;
      }
    }
  }
}

TEST(SndMixer, EveryCopyIndexEqualsTheReferenceOnSeededData) {
  for (unsigned index = 0; index < 128; ++index) {
    if (!SndCopyIndexValid(index)) continue;
    std::mt19937 rng(index * 104729u + 3);
    const uint32_t channels = (index & 16) ? 2 : 1, bytes = (index & 32) ? 2 : 1;
    for (int trial = 0; trial < 4; ++trial) {
      const uint32_t frames = 1 + rng() % 500;
      std::vector<int32_t> build(frames * channels);
      for (auto& v : build) v = static_cast<int32_t>(rng() % 200001) - 100000;  // beyond the clip range too
      // Prefilled with 0xEE so that any byte the routine leaves unwritten fails the comparison.
      std::vector<uint8_t> half(frames * channels * bytes, 0xEE);
      SndCopyRoutine[index](build, frames, half);
      ASSERT_EQ(half, ref_copy(index, build, frames)) << "index " << index;
    }
  }
}

// Each case is one frame into a one-entry build. Indexes: 0 is 8-bit unsigned, 16 is 8-bit signed,
// 8 is 16-bit unsigned, 24 is 16-bit signed.
TEST(SndMixer, DirectValuesOfTheExtremeBytesAndWords) {
  struct Case {
    unsigned index;
    std::vector<uint8_t> data;
    int32_t added;
  };
  const Case cases[] = {
      {0, {128}, 0},            {0, {0}, -32768},         {0, {255}, 32512},
      {16, {0x80}, -32768},     {16, {0x7F}, 32512},      {24, {0xFF, 0xFF}, -1},
      {8, {0xFF, 0xFF}, 32767}, {8, {0x00, 0x00}, -32768}, {24, {0x00, 0x80}, -32768},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> build(1, 0);
    SndMergeArgs a;
    a.source = c.data;
    a.build = build;
    SndMergeRoutine[c.index](a);
    EXPECT_EQ(build[0], c.added) << c.index;
    EXPECT_EQ(a.source_position, c.data.size());
    EXPECT_EQ(a.build_position, 1u);
  }
}

TEST(SndMixer, SteppingReadsTheFramesTheStepPicks) {
  std::vector<uint8_t> data(12);
  // Unsigned bytes of 128 + i give i * 256 on the direct routine.
  for (int i = 0; i < 12; ++i) data[i] = static_cast<uint8_t>(128 + i);  // frame i adds i * 256
  struct Case {
    uint32_t step16;
    std::vector<int32_t> frames_read;
  };
  const Case cases[] = {
      {0x20000, {0, 2, 4, 6, 8, 10}},           // 2.0: every second frame
      {0x18000, {0, 2, 3, 5, 6, 8, 9, 11}},     // 1.5: advances 2, 1, 2, 1...
  };
  for (const Case& c : cases) {
    std::vector<int32_t> build(32, 0);
    SndMergeArgs a;
    a.source = data;
    a.build = build;
    a.step_fraction = (c.step16 & 0xFFFF) << 16;
    a.whole_advance = c.step16 >> 16;
    a.whole_plus_one_advance = a.whole_advance + 1;
    // The bare stepped index is 8-bit mono into mono, with 1-byte frames, so the advances are
    // whole frames in bytes.
    SndMergeRoutine[kSndMergeStepped](a);
    ASSERT_EQ(a.build_position, c.frames_read.size());
    for (size_t i = 0; i < c.frames_read.size(); ++i) EXPECT_EQ(build[i], c.frames_read[i] * 256) << i;
    // The last step may carry the position past the data, so only a lower bound holds.
    EXPECT_GE(a.source_position, data.size());
  }
}

// Example: 97 is clip, 16-bit and signed, low byte first. 40000 clips to 0x7FFF, giving FF 7F. 64
// alone is clipped 8-bit unsigned, so 32767 becomes 65535 and keeps its high byte 255.
TEST(SndMixer, ClippingCopiesSaturateAndEightBitTakesTheHighByte) {
  struct Case {
    unsigned index;
    int32_t value;
    std::vector<uint8_t> out;
  };
  const Case cases[] = {
      {64 + 32 + 1, 40000, {0xFF, 0x7F}},  {64 + 32 + 1, -40000, {0x00, 0x80}},
      {64 + 32 + 4 + 1, 40000, {0x7F, 0xFF}}, {64, 32767, {255}}, {64, -32768, {0}}, {64, 0, {128}},
      {64 + 1, -256, {0xFF}},               {32, 40000, {0x40, 0x1C}},  // no clipping: low 16 bits, top bit inverted
  };
  for (const Case& c : cases) {
    std::vector<int32_t> build{c.value};
    std::vector<uint8_t> half(c.out.size());
    SndCopyRoutine[c.index](build, 1, half);
    EXPECT_EQ(half, c.out) << c.index << " " << c.value;
  }
}

TEST(SndMixer, SplitStereoWritesEveryFrameLeftBlockThenRightBlock) {
  std::vector<int32_t> build{0x100, -0x100, 0x200, -0x200, 0x300, -0x300};
  std::vector<uint8_t> half(6);
  SndCopyRoutine[kSndCopyStereo | kSndCopySplitStereo | kSndCopySigned](build, 3, half);
  // Signed high bytes: 0x100 gives 1, and -0x100 wraps to 0xFF00, which gives 0xFF. All the left
  // values come first, then all the right.
  EXPECT_EQ(half, (std::vector<uint8_t>{1, 2, 3, 0xFF, 0xFE, 0xFD}));
  std::vector<uint8_t> wide(12);
  SndCopyRoutine[kSndCopy16Bit | kSndCopyStereo | kSndCopySplitStereo | kSndCopySigned](build, 3, wide);
  EXPECT_EQ(wide, (std::vector<uint8_t>{0, 1, 0, 2, 0, 3, 0, 0xFF, 0, 0xFE, 0, 0xFD}));
}

}  // namespace mixer_test
