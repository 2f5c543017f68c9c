// The move-file writers: the binary layout byte by byte, the script's lines, and frames that disagree on
// their records refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "formats/ovv_writer.h"
#include "formats/qel_writer.h"

namespace move_writers_test {

// Both frames hold the same two records in swapped order, so the tests can see that records are
// written in the order given.
std::vector<move_frames::Frame> twoFrames() {
  const move_frames::Record a{5, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0.5f, -0.25f, 2}};
  const move_frames::Record b{9, {0, -1, 0, 1, 0, 0, 0, 0, 1}, {0, 0, 0}};
  return {{0, {a, b}}, {1, {b, a}}};
}

// Rebuilds a little-endian int32 from four bytes. floatAt reinterprets those same bytes as a
// float.
int32_t int32At(const std::vector<uint8_t>& bytes, size_t at) {
  return int32_t(uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24);
}
float floatAt(const std::vector<uint8_t>& bytes, size_t at) { return std::bit_cast<float>(uint32_t(int32At(bytes, at))); }

TEST(QelWriter, CountsThenFramesOfIndexAndRecordsLittleEndian) {
  const std::vector<uint8_t> bytes = qel_writer::write(twoFrames());
  // 8 count bytes, then per frame 4 index bytes and two 52-byte records: 8 + 2 × 108 = 224.
  ASSERT_EQ(bytes.size(), 8u + 2 * (4 + 2 * 52));
  EXPECT_EQ(int32At(bytes, 0), 2);
  EXPECT_EQ(int32At(bytes, 4), 2);
  EXPECT_EQ(int32At(bytes, 8), 0);
  EXPECT_EQ(int32At(bytes, 12), 5);                  // the first record's tag
  EXPECT_EQ(floatAt(bytes, 16), 1.0f);                // m00
  // Records start at 12. After the 4-byte tag and nine 4-byte rotation floats, tx sits at 12 + 40.
  EXPECT_EQ(floatAt(bytes, 12 + 40), 0.5f);           // tx
  EXPECT_EQ(floatAt(bytes, 12 + 44), -0.25f);         // ty
  EXPECT_EQ(int32At(bytes, 12 + 52), 9);              // the second record
  // The second record starts at 64, so its m01 is at 64 + 8, after the tag and m00.
  EXPECT_EQ(floatAt(bytes, 12 + 52 + 8), -1.0f);      // its m01
  EXPECT_EQ(int32At(bytes, 8 + 4 + 2 * 52), 1);       // the second frame's index
  EXPECT_EQ(int32At(bytes, 8 + 4 + 2 * 52 + 4), 9);   // its records in the order given
  EXPECT_EQ(qel_writer::write({}).size(), 8u) << "no frames: the two counts, both 0";
}

TEST(QelWriter, RefusesFramesWithDifferentRecordCounts) {
  auto frames = twoFrames();
  // Only the second frame shrinks. The first frame's two records set the expected count.
  frames[1].records.pop_back();
  EXPECT_THROW(qel_writer::write(frames), std::invalid_argument);
}

TEST(OvvWriter, AFrameLineThenOneTransformLineARecord) {
  const std::string text = ovv_writer::write(twoFrames());
  const std::string first =
      "frame 0\n"
      "transform 5 1.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 1.000000 0.500000 "
      "-0.250000 2.000000\n"
      "transform 9 0.000000 -1.000000 0.000000 1.000000 0.000000 0.000000 0.000000 0.000000 1.000000 0.000000 "
      "0.000000 0.000000\n"
      "frame 1\n";
  EXPECT_EQ(text.substr(0, first.size()), first);
  // Two frames, each with one frame line and two transform lines, give 6 newlines.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6);
}

}  // namespace move_writers_test
