// The LX loader: object sizes, pages into one block, internal 32-bit offset fix-ups, and refusal of
// anything else, from memory and from a file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/dos/dos.h"
#include "sound/snd.h"
#include "sound/testing/lx_fixture.h"

namespace lx_loader_test {

using snd_testing::LxObject;
using snd_testing::write_lx;

// Code of 5000 bytes (two pages) that points into itself and into a 100-byte data object.
std::vector<LxObject> two_objects() {
  LxObject code{5000, std::vector<uint8_t>(5000), {}};
  // The i * 3 pattern lets check_loaded confirm that bytes beside each fix-up are left unchanged.
  for (size_t i = 0; i < code.data.size(); ++i) code.data[i] = uint8_t(i * 3);
  // {4996, 1, 4999} writes the last four bytes of the 5000-byte object, since 4996 + 4 equals its
  // size, the largest offset the loader accepts.
  code.fixups = {{16, 2, 8}, {4100, 1, 0}, {4092, 2, 0}, {4996, 1, 4999}};
  // Only 60 of the 100 bytes are stored; the loader must zero the rest.
  LxObject data{100, std::vector<uint8_t>(60, 0xAB), {}};
  return {code, data};
}

struct Lx : ::testing::Test {
  pc::Machine m{pc::Config::headless()};
  pc::Machine::Scope scope{m};

  void check_loaded(uint8_t* block) {
    ASSERT_NE(block, nullptr);
    const uint32_t base = pc::lin(block);
    // Mirrors the loader's placement. For example, base 0x1003 puts code at 0x1010 and data at
    // 0x1010 + 5000 = 0x2398, rounded up to 0x23A0.
    const uint32_t code = (base + 15) & ~15u, data = (code + 5000 + 15) & ~15u;
    const uint8_t* c = pc::ptr<uint8_t>(code);
    auto at = [&](uint32_t off) {
      uint32_t v;
      std::memcpy(&v, c + off, 4);
      return v;
    };
    EXPECT_EQ(at(16), data + 8);
    EXPECT_EQ(at(4100), code);
    EXPECT_EQ(at(4092), data);  // crosses into the second page
    EXPECT_EQ(at(4996), code + 4999);
    // Each offset sits just before or just after a patched four-byte field: 15 and 20 around 16,
    // 4091 before 4092, 4104 after 4100, and 4995 before 4996.
    for (uint32_t i : {0u, 15u, 20u, 4091u, 4104u, 4995u}) EXPECT_EQ(c[i], uint8_t(i * 3)) << i;
    const uint8_t* d = pc::ptr<uint8_t>(data);
    EXPECT_EQ(d[0], 0xAB);
    EXPECT_EQ(d[59], 0xAB);
    EXPECT_EQ(d[60], 0);  // the rest of the object is zero
  }
};

TEST_F(Lx, LoadsObjectsAndAppliesFixupsFromMemory) {
  // Covers the image both with and without the MZ stub in front of the LX header.
  for (bool mz : {false, true}) {
    auto image = write_lx(two_objects(), mz);
    SndLxSource src{image.data(), uint32_t(image.size())};
    // Each object counts 15 bytes of room for its 16-byte alignment: 5000 + 15 + 100 + 15 = 5130.
    EXPECT_EQ(SndLxImageSize(src), 5000u + 15 + 100 + 15);
    auto* block = static_cast<uint8_t*>(SndLoadLxImage(src, nullptr));
    check_loaded(block);
    dos::free(block);
  }
}

TEST_F(Lx, LoadsFromAnOpenFileThroughTheSameReads) {
  auto dir = std::filesystem::temp_directory_path() / ("lx-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto image = write_lx(two_objects());
  std::ofstream(dir / "DRIVER.LX", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  // The file is reached through drive C of a second machine mapped to the temporary directory.
  pc::Machine fm{pc::Config::headless().drive('C', dir.string())};
  pc::Machine::Scope s2{fm};
  int h = dos::open("C:\\DRIVER.LX", dos::kORdOnly | dos::kOBinary);
  ASSERT_GE(h, 0);
  // A null image sends SndReadAt to the handle instead of to memory.
  SndLxSource src{nullptr, 0, h};
  EXPECT_EQ(SndLxImageSize(src), 5130u);
  auto* block = static_cast<uint8_t*>(dos::malloc(SndLxImageSize(src)));
  // Given a caller's block, the loader must return that same pointer.
  EXPECT_EQ(SndLoadLxImage(src, block), block);
  check_loaded(block);
  dos::close(h);
  dos::free(block);
  std::filesystem::remove_all(dir);
}

// A read succeeds when it asks for nothing or for bytes that all lie in the image, from memory and from
// a file alike.
TEST_F(Lx, ReadAtAnswersTheSameFromMemoryAndFromAFile) {
  auto dir = std::filesystem::temp_directory_path() / ("lx-read-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::vector<uint8_t> image = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  std::ofstream(dir / "TEN.BIN", std::ios::binary)
      .write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
  pc::Machine fm{pc::Config::headless().drive('C', dir.string())};
  pc::Machine::Scope s2{fm};
  const int h = dos::open("C:\\TEN.BIN", dos::kORdOnly | dos::kOBinary);
  ASSERT_GE(h, 0);
  struct Row {
    uint32_t position, length;
    int ok;
  };
  // Zero-length reads succeed at any position, even 4000, while 9 + 2, 10 + 1 and 0 + 11 each
  // reach past the tenth byte and fail.
  for (const Row& row : {Row{0, 10, 1}, Row{4, 6, 1}, Row{9, 1, 1}, Row{10, 0, 1}, Row{11, 0, 1}, Row{4000, 0, 1},
                         Row{9, 2, 0}, Row{10, 1, 0}, Row{11, 1, 0}, Row{0, 11, 0}}) {
    SCOPED_TRACE(testing::Message() << row.position << "+" << row.length);
    for (const SndLxSource& src : {SndLxSource{image.data(), uint32_t(image.size())}, SndLxSource{nullptr, 0, h}}) {
      // The 0xEE fill is longer than any row's length, so out[row.length] is always in range and
      // shows whether anything was written past the read.
      std::vector<uint8_t> out(16, 0xEE);
      EXPECT_EQ(SndReadAt(src, row.position, out.data(), row.length), row.ok) << (src.image ? "memory" : "file");
      if (row.ok) {
        for (uint32_t i = 0; i < row.length; ++i) EXPECT_EQ(out[i], 10 + row.position + i);
      }
      EXPECT_EQ(out[row.length], 0xEE) << "nothing written past the read";
    }
  }
  dos::close(h);
  std::filesystem::remove_all(dir);
}

TEST_F(Lx, RefusesWhatIsNoLxFileOrAsksForAnotherFixupKind) {
  auto good = write_lx(two_objects());
  // With no MZ stub the LX header starts at 0, so these bytes give where the fix-up records begin.
  // Record byte 0 is the source type, byte 1 the target flags, bytes 2-3 the source offset and
  // byte 4 the target object.
  const uint32_t records = good[0x6C] | good[0x6D] << 8;
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
  };
  // Offsets follow write_lx's layout: the object table at 0x84, where byte 12 of an entry is its
  // page index, then the page table after two 24-byte entries, where byte 6 is a page's kind.
  // 0x7FFF as source offset lies past the object, and 0x7F in 0x43 moves the object table beyond
  // the image.
  std::vector<Case> cases = {
      {"no signature", [](auto& b) { b[0] = 'N'; }},
      {"big-endian", [](auto& b) { b[2] = 1; }},
      {"no objects", [](auto& b) { b[0x44] = 0; }},
      {"additive fix-up", [&](auto& b) { b[records + 1] |= 0x04; }},
      {"import fix-up", [&](auto& b) { b[records + 1] |= 0x01; }},
      {"16-bit offset fix-up", [&](auto& b) { b[records] = 0x05; }},
      {"target object 3 of 2", [&](auto& b) { b[records + 4] = 3; }},
      {"source past the object", [&](auto& b) { b[records + 2] = 0xFF, b[records + 3] = 0x7F; }},
      {"page past the table", [](auto& b) { b[0x84 + 12] = 9; }},
      {"iterated page", [](auto& b) { b[0x84 + 24 * 2 + 6] = 1; }},
      {"object table far away", [](auto& b) { b[0x43] = 0x7F; }},
  };
  for (const Case& c : cases) {
    // Each case damages its own copy, so every failure comes from one change.
    auto bad = good;
    c.change(bad);
    SndLxSource src{bad.data(), uint32_t(bad.size())};
    EXPECT_EQ(SndLoadLxImage(src, nullptr), nullptr) << c.what;
  }
  // Every truncation fails cleanly.
  for (size_t n = 0; n < good.size(); n += 97) {
    // Prefixes of 0, 97, 194 and so on bytes must all fail without a read beyond the prefix.
    SndLxSource src{good.data(), uint32_t(n)};
    EXPECT_EQ(SndLoadLxImage(src, nullptr), nullptr) << n;
  }
  // With neither an image nor a handle every read fails, so the size is 0.
  SndLxSource none{nullptr, 0, -1};
  EXPECT_EQ(SndLxImageSize(none), 0u);
}

}  // namespace lx_loader_test
