// Reading BMP and Sun raster files: every variant the writer makes decodes to what it was given;
// malformed files are refused with their codes and leave nothing allocated.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "orvane/image_test_support.h"
#include "platform/dos/dos.h"

namespace image_file_test {

using image_writer::Image;
using image_writer::Rgb;
using orvane::testing::ImageTest;

// Each channel is a different function of the index, wrapping modulo 256, so swapped channels or
// shifted indices show up.
std::vector<Rgb> rampPalette(int32_t n) {
  std::vector<Rgb> p;
  for (int32_t i = 0; i < n; ++i) p.push_back({uint8_t(i * 37 + 5), uint8_t(255 - i * 11), uint8_t(i * 3)});
  return p;
}
// Runs from 0 to 255 in equal steps; n must be at least 2, since n - 1 divides. For n = 30, entry
// 1 is 8 and entry 29 is 255.
std::vector<Rgb> greyPalette(int32_t n) {
  std::vector<Rgb> p;
  for (int32_t i = 0; i < n; ++i) p.push_back({uint8_t(i * 255 / (n - 1)), uint8_t(i * 255 / (n - 1)), uint8_t(i * 255 / (n - 1))});
  return p;
}
// Asymmetric content, so a flipped or shifted image cannot pass.
Image indexed(int32_t w, int32_t h, int32_t bits, std::vector<Rgb> palette) {
  const int32_t n = int32_t(palette.size());
  // Taking the sum modulo n keeps every index inside the palette; for n = 2 the pixel at (1, 1) is
  // (7 + 3 + 1) % 2 = 1.
  return image_writer::indexedImage(w, h, bits, std::move(palette), [n](int32_t x, int32_t y) { return (x * 7 + y * y * 3 + x * y) % n; });
}
// Bits chooses the stored pixel size; 32 makes the writer's 32-bit variants.
Image colour(int32_t w, int32_t h, int32_t bits = 24) {
  return image_writer::colourImage(
      w, h, [](int32_t x, int32_t y) { return Rgb{uint8_t(x * 19 + y), uint8_t(y * 23 + 7), uint8_t(x * y + 100)}; }, bits);
}
// Runs of equal indices, zero gaps inside rows, rows ending in zeros and blank rows at the top.
Image sparse(int32_t w, int32_t h) {
  return image_writer::indexedImage(w, h, 8, rampPalette(256), [w](int32_t x, int32_t y) {
    if (y < 2) return 0;                  // blank top rows: the end of the bitmap
    if (x >= w - 5 && y % 2) return 0;    // rows that end early
    if (x >= 4 && x < 12) return 0;       // a gap inside the row
    return x < 20 ? 9 : (x * 5 + y) % 7;  // a run, then mixed pixels
  });
}

// The checks lean on the ImageTest helpers: put stores bytes under a file name, read opens that
// name, liveBlocks counts heap blocks.
struct ImageFiles : ImageTest {};

TEST_F(ImageFiles, EveryWrittenVariant_DecodesPixelForPixel) {
  using image_writer::BmpOptions;
  using image_writer::SunMap;
  using image_writer::SunOptions;
  struct Case {
    const char* what;
    Image image;
    std::function<std::vector<uint8_t>(const Image&)> write;
  };
  // Each builds a writer with its options bound, so a case names its file variant next to its
  // image.
  const auto bmp = [](BmpOptions o) { return [o](const Image& im) { return image_writer::writeBmp(im, o); }; };
  const auto sun = [](SunOptions o) { return [o](const Image& im) { return image_writer::writeSun(im, o); }; };
  const std::vector<Case> cases = {
      {"bmp 1 bit", indexed(21, 9, 1, rampPalette(2)), bmp({})},
      {"bmp 4 bit core header", indexed(13, 6, 4, rampPalette(16)), bmp({.headerSize = 12})},
      {"bmp 8 bit 256 entries", indexed(30, 7, 8, rampPalette(256)), bmp({})},
      {"bmp 8 bit colours used", indexed(5, 4, 8, rampPalette(20)), bmp({.writeColoursUsed = true})},
      {"bmp 8 bit core header", indexed(6, 3, 8, rampPalette(256)), bmp({.headerSize = 12})},
      {"bmp 24 bit", colour(5, 3), bmp({})},
      {"bmp 24 bit core header", colour(7, 2), bmp({.headerSize = 12})},
      {"bmp 24 bit 108-byte header", colour(3, 4), bmp({.headerSize = 108})},
      {"bmp run length", indexed(40, 6, 8, rampPalette(5)), bmp({.runLength = true})},
      {"bmp run length, runs only", indexed(17, 5, 8, rampPalette(3)), bmp({.runLength = true, .absoluteBlocks = false})},
      {"bmp run length with deltas and ends", sparse(33, 8), bmp({.runLength = true, .deltas = true})},
      {"sun 1 bit no map", indexed(19, 5, 1, {{0, 0, 0}, {255, 255, 255}}), sun({.map = SunMap::None})},
      {"sun 1 bit rgb map", indexed(9, 3, 1, rampPalette(2)), sun({})},
      {"sun 8 bit no map", indexed(11, 4, 8, greyPalette(256)), sun({.map = SunMap::None})},
      {"sun 8 bit rgb map", indexed(11, 4, 8, rampPalette(100)), sun({})},
      {"sun 8 bit raw map", indexed(6, 5, 8, greyPalette(30)), sun({.map = SunMap::Raw})},
      {"sun 24 bit old", colour(5, 4), sun({.type = 0})},
      {"sun 24 bit standard", colour(6, 2), sun({})},
      {"sun 24 bit rgb", colour(3, 3), sun({.type = 3})},
      {"sun 32 bit standard", colour(4, 3, 32), sun({})},
      {"sun 32 bit rgb", colour(5, 2, 32), sun({.type = 3})},
      {"sun byte-encoded 8 bit", sparse(33, 8), sun({.type = 2})},
      {"sun byte-encoded 24 bit", colour(7, 5), sun({.type = 2})},
  };
  for (const Case& c : cases) {
    // Every case overwrites the same file.
    put("IMG.DAT", c.write(c.image));
    // Counted after the file is written, so only the blocks the read itself takes are measured.
    const size_t before = liveBlocks();
    OvRaster* r = read("IMG.DAT");
    expectImage(r, c.image, c.what);
    if (r) {
      // Images of 1 to 8 bits come back as 8-bit indices, the 24- and 32-bit ones at depth 24.
      EXPECT_EQ(r->depth, c.image.bits <= 8 ? 8 : 24) << c.what;
    }
    EXPECT_EQ(OvGetError(), 0) << c.what;
    OvDestroyRaster(r);
    // Back at the earlier count once the raster is destroyed, so the read kept nothing else.
    EXPECT_EQ(liveBlocks(), before) << c.what;
  }
}

TEST_F(ImageFiles, SunRuns_ExpandAcrossRowEnds) {
  // 0x80 0x00 is one 0x80 byte, 0x80 0x03 0x41 four bytes 0x41; the runs cross the 2-byte row ends.
  Image im = image_writer::indexedImage(2, 3, 8, greyPalette(256), [](int32_t, int32_t) { return 0; });
  // Byte-encoded with no map, so pixel data follows the header directly.
  std::vector<uint8_t> file = image_writer::writeSun(im, {.type = 2, .map = image_writer::SunMap::None});
  // Keeps the 32-byte header and replaces the writer's encoding with the hand-made bytes below.
  file.resize(32);
  file.insert(file.end(), {0x80, 0x00, 0x80, 0x03, 0x41, 0x07});
  put("RUNS.RAS", file);
  OvRaster* r = read("RUNS.RAS");
  ASSERT_NE(r, nullptr);
  // The six decoded bytes fill the 2 x 3 raster in reading order: 0x80, four 0x41 spanning rows 0
  // to 2, then the plain 0x07.
  const uint8_t want[3][2] = {{0x80, 0x41}, {0x41, 0x41}, {0x41, 0x07}};
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 2; ++x) EXPECT_EQ(r->pixels[y * r->stride + x], want[y][x]) << x << "," << y;
  OvDestroyRaster(r);
}

// An 8-bit run-length BMP of w x h whose pixel data is the given bytes.
std::vector<uint8_t> runLengthBmp(int32_t w, int32_t h, std::vector<uint8_t> data) {
  Image blank = image_writer::indexedImage(w, h, 8, rampPalette(256), [](int32_t, int32_t) { return 0; });
  std::vector<uint8_t> file = image_writer::writeBmp(blank, {.runLength = true});
  // The pixel-data offset, little-endian in bytes 10 to 13; the cast on the top byte keeps the
  // 24-bit shift out of the int sign bit.
  const uint32_t offset = file[10] | file[11] << 8 | file[12] << 16 | uint32_t(file[13]) << 24;
  // Cutting there drops the writer's pixel data but keeps its header and palette.
  file.resize(offset);
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// A 1-bit BMP of w x h built byte by byte: the 40-byte or the 12-byte header, two palette entries in BGR
// order, then the rows bottom-up, each of (w + 7) / 8 bytes, most significant bit leftmost, padded to a
// multiple of 4 bytes. The bits past the width and the padding bytes are all ones.
std::vector<uint8_t> oneBitBmp(int32_t w, int32_t h, bool core,
                               const std::function<int(int32_t, int32_t)>& bit) {
  std::vector<uint8_t> f;
  const auto le = [&f](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) f.push_back(uint8_t(v >> (8 * i)));
  };
  // The 12-byte header takes 3-byte palette entries, the 40-byte one 4-byte entries.
  const uint32_t header = core ? 12 : 40, entry = core ? 3 : 4;
  // After the 14-byte file header: 14 + 40 + 8 = 62 for the long header, 14 + 12 + 6 = 32 for the
  // core one.
  const uint32_t offset = 14 + header + 2 * entry;
  // Rows round up to whole 32-bit words: width 33 gives 8 bytes, width 1 gives 4.
  const uint32_t rowBytes = uint32_t((w + 31) / 32 * 4);
  f.push_back('B'), f.push_back('M');
  // File size, the two reserved 16-bit words written as one zero, then the data offset.
  le(offset + rowBytes * uint32_t(h), 4), le(0, 4), le(offset, 4);
  if (core) {
    // Header size, 16-bit width and height, one plane, one bit per pixel.
    le(12, 4), le(uint32_t(w), 2), le(uint32_t(h), 2), le(1, 2), le(1, 2);
  } else {
    le(40, 4), le(uint32_t(w), 4), le(uint32_t(h), 4), le(1, 2), le(1, 2);
    for (int i = 0; i < 6; ++i) le(0, 4);  // no compression, image size, resolution, colours used, important
  }
  // Stored blue first, so the reader should give 10, 20, 30 and 200, 150, 100, as checked below.
  constexpr uint8_t kBgr[2][3] = {{30, 20, 10}, {100, 150, 200}};
  for (const auto& bgr : kBgr)
    for (uint32_t i = 0; i < entry; ++i) f.push_back(i < 3 ? bgr[i] : 0);
  // Bottom-up: the first row written is y = h - 1.
  for (int32_t y = h - 1; y >= 0; --y) {
    // Starting from all ones and clearing only zero pixels leaves the bits past the width and the
    // padding set, so the reader must ignore them.
    std::vector<uint8_t> row(rowBytes, 0xFF);
    for (int32_t x = 0; x < w; ++x)
      if (!bit(x, y)) row[size_t(x / 8)] &= uint8_t(~(0x80 >> (x % 8)));
    f.insert(f.end(), row.begin(), row.end());
  }
  return f;
}

TEST_F(ImageFiles, OneBitBmpOfAnyWidth_ReadsPixelForPixel) {
  // Changes inside bytes and across their edges, different on every row.
  const auto bit = [](int32_t x, int32_t y) { return ((x + 1) * (y + 2) / 3 + x / 9) & 1; };
  const struct Case {
    int32_t w, h;
    bool core;
  } cases[] = {{33, 3, false}, {1, 2, false},  {7, 3, false},   {9, 2, false}, {31, 3, false},
               {63, 2, false}, {65, 3, false}, {100, 2, false}, {33, 3, true}, {13, 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << " x " << c.h << (c.core ? ", 12-byte header" : ""));
    put("ONE.BMP", oneBitBmp(c.w, c.h, c.core, bit));
    OvRaster* r = read("ONE.BMP");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->width, c.w);
    ASSERT_EQ(r->height, c.h);
    EXPECT_EQ(r->depth, 8);
    for (int32_t y = 0; y < c.h; ++y) {
      std::vector<int> want, got;
      for (int32_t x = 0; x < c.w; ++x) {
        want.push_back(bit(x, y));
        got.push_back(r->pixels[size_t(y) * size_t(r->stride) + size_t(x)]);
      }
      EXPECT_EQ(got, want) << "row " << y;
    }
    // The first two palette entries read back in RGB order, the kBgr bytes reversed.
    EXPECT_EQ(std::vector<uint8_t>(lastPalette.begin(), lastPalette.begin() + 6),
              (std::vector<uint8_t>{10, 20, 30, 200, 150, 100}));
    EXPECT_EQ(OvGetError(), 0);
    OvDestroyRaster(r);
  }
}

TEST_F(ImageFiles, RunLengthData_IsCutAtTheRowAndTheImage_AndUnreachedPixelsAreZero) {
  struct Case {
    const char* what;
    int32_t w, h;
    std::vector<uint8_t> data;
    std::vector<std::vector<uint8_t>> rows;  // top row first
  };
  // In the first case, 10 3 asks for ten 3s but the 4-pixel bottom row takes four, 0 0 ends the
  // line, 1 5 puts one 5 at the top row's left, and 0 1 ends the image; pixels never written stay
  // 0.
  const std::vector<Case> cases = {
      {"a run past the row end", 4, 2, {10, 3, 0, 0, 1, 5, 0, 1}, {{5, 0, 0, 0}, {3, 3, 3, 3}}},
      {"an absolute block past the row end", 4, 2, {0, 5, 1, 2, 3, 4, 5, 0, 0, 0, 2, 6, 0, 1}, {{6, 6, 0, 0}, {1, 2, 3, 4}}},
      {"early end of line", 4, 2, {1, 7, 0, 0, 4, 8, 0, 1}, {{8, 8, 8, 8}, {7, 0, 0, 0}}},
      {"a delta below the last row", 3, 3, {1, 2, 0, 2, 1, 200, 9, 9}, {{0, 0, 0}, {0, 0, 0}, {2, 0, 0}}},
      {"a delta within and across rows", 5, 3, {1, 1, 0, 2, 2, 0, 1, 2, 0, 2, 0, 1, 2, 3, 0, 1},
       {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 3}, {1, 0, 0, 2, 0}}},
      {"a delta past the row end", 3, 2, {1, 4, 0, 2, 250, 0, 1, 5, 0, 0, 3, 6, 0, 1}, {{6, 6, 6}, {4, 0, 0}}},
  };
  // In the delta-below case, 1 2 writes a 2 at the bottom left, the delta 0 2 1 200 moves 200 rows
  // up past the image, and the trailing 9 9 is never drawn, with no error.
  for (const Case& c : cases) {
    put("RLE.BMP", runLengthBmp(c.w, c.h, c.data));
    OvRaster* r = read("RLE.BMP");
    ASSERT_NE(r, nullptr) << c.what;
    for (int32_t y = 0; y < c.h; ++y)
      EXPECT_EQ(std::vector<uint8_t>(r->pixels + y * r->stride, r->pixels + y * r->stride + c.w), c.rows[size_t(y)])
          << c.what << ", row " << y;
    EXPECT_EQ(OvGetError(), 0) << c.what;
    OvDestroyRaster(r);
  }
}

// Patches a little-endian 32-bit field.
std::vector<uint8_t> patched(std::vector<uint8_t> f, size_t at, uint32_t v, int bytes = 4) {
  for (int i = 0; i < bytes; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * i));
  return f;
}
// Big-endian, as the Sun header words are.
std::vector<uint8_t> patchedBe(std::vector<uint8_t> f, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) f[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
  return f;
}
std::vector<uint8_t> cut(std::vector<uint8_t> f, size_t size) {
  f.resize(size);
  return f;
}

TEST_F(ImageFiles, MalformedFiles_AreRefusedWithTheirCodes_AndFreeEverything) {
  const std::vector<uint8_t> bmp8 = image_writer::writeBmp(indexed(8, 4, 8, rampPalette(256)));
  const std::vector<uint8_t> bmp24 = image_writer::writeBmp(colour(8, 4));
  const std::vector<uint8_t> rle = image_writer::writeBmp(indexed(8, 4, 8, rampPalette(4)), {.runLength = true});
  const std::vector<uint8_t> sun8 = image_writer::writeSun(indexed(8, 4, 8, rampPalette(256)));
  const std::vector<uint8_t> sunRle = image_writer::writeSun(colour(8, 4), {.type = 2});
  // The BMP patches add to this: width at +4, height at +8, bit count at +14, compression at +16,
  // colours used at +32.
  const uint32_t info = 14;  // the information header
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int32_t error;  // 0: refused quietly
  };
  // Sun header words: width at 4, height at 8, depth at 12, type at 20, map type at 24, map length
  // at 28; 767 is not a multiple of 3 and 771 is 257 entries of 3 bytes.
  const std::vector<Case> cases = {
      {"bmp 8 bit with a 108-byte header", patched(bmp8, info, 108), OvErrBadImageFile},
      {"bmp header of 20 bytes", patched(bmp24, info, 20), OvErrBadImageFile},
      {"bmp 16 bits", patched(bmp24, info + 14, 16, 2), OvErrBadImageFile},
      {"bmp 32 bits", patched(bmp24, info + 14, 32, 2), OvErrBadImageFile},
      {"bmp 4-bit runs", patched(bmp8, info + 16, 2), OvErrBadImageFile},
      {"bmp bit fields", patched(bmp8, info + 16, 3), OvErrBadImageFile},
      {"bmp 300 colours", patched(bmp8, info + 32, 300), OvErrBadImageFile},
      {"bmp width 32768", patched(bmp24, info + 4, 32768), OvErrBadImageFile},
      {"bmp width 0", patched(bmp24, info + 4, 0), OvErrBadImageFile},
      {"bmp negative width", patched(bmp24, info + 4, uint32_t(-8)), OvErrBadImageFile},
      {"bmp height 32768", patched(bmp24, info + 8, 32768), OvErrBadImageFile},
      {"bmp height 0", patched(bmp24, info + 8, 0), 0},
      {"bmp negative height", patched(bmp24, info + 8, uint32_t(-4)), 0},
      {"bmp cut in the file header", cut(bmp24, 10), OvErrReadFailed},
      {"bmp cut in the information header", cut(bmp24, 30), OvErrReadFailed},
      {"bmp header size beyond the file", patched(bmp24, info, 0x7FFFFFF0), OvErrReadFailed},
      {"bmp cut in the palette", cut(bmp8, 100), OvErrReadFailed},
      {"bmp cut in the pixels", cut(bmp8, bmp8.size() - 1), OvErrReadFailed},
      {"bmp runs cut short", cut(rle, rle.size() - 3), OvErrReadFailed},
      {"sun map length not a multiple of 3", patchedBe(sun8, 28, 767), OvErrBadImageFile},
      {"sun rgb map over 256 entries", patchedBe(sun8, 28, 771), OvErrBadImageFile},
      {"sun raw map over 256 entries", patchedBe(patchedBe(sun8, 24, 2), 28, 257), OvErrBadImageFile},
      {"sun map of type 0 with a length", patchedBe(sun8, 24, 0), OvErrBadImageFile},
      {"sun map of type 3", patchedBe(sun8, 24, 3), OvErrBadImageFile},
      {"sun depth 16", patchedBe(sun8, 12, 16), OvErrBadImageFile},
      {"sun width 32768", patchedBe(sun8, 4, 32768), OvErrBadImageFile},
      {"sun width 0", patchedBe(sun8, 4, 0), OvErrBadImageFile},
      {"sun type 4", patchedBe(sun8, 20, 4), 0},
      {"sun height 0", patchedBe(sun8, 8, 0), 0},
      {"sun cut in the header", cut(sun8, 20), OvErrReadFailed},
      {"sun cut in the map", cut(sun8, 100), OvErrReadFailed},
      {"sun cut in the rows", cut(sun8, sun8.size() - 1), OvErrReadFailed},
      {"sun runs cut short", cut(sunRle, sunRle.size() - 1), OvErrReadFailed},
      {"not an image", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, 0},
      {"an empty file", {}, 0},
  };
  for (const Case& c : cases) {
    put("BAD.IMG", c.file);
    const size_t before = liveBlocks();
    // Every case gives null; the error that follows is 0 for a quiet refusal.
    EXPECT_EQ(read("BAD.IMG"), nullptr) << c.what;
    EXPECT_EQ(takeError(), c.error) << c.what;
    // A refused file never reaches the device conversion.
    EXPECT_EQ(conversions, 0) << c.what;
    EXPECT_EQ(liveBlocks(), before) << c.what;
    EXPECT_EQ(dos::fcloseall(), 0) << c.what;  // the file was closed
  }
}

TEST_F(ImageFiles, EveryFailedAllocation_GivesNoMemory_AndFreesWhatTheReadTook) {
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> files = {
      {"bmp", image_writer::writeBmp(indexed(20, 6, 8, rampPalette(9)), {.runLength = true})},
      {"sun", image_writer::writeSun(colour(9, 5), {.type = 2})},
  };
  for (const auto& [what, bytes] : files) {
    put("ALLOC.IMG", bytes);
    // Plain and texture-shaped reads allocate differently, the shaped one through the resampler.
    for (int32_t flags : {0, OvReadTextureShape}) {
      const size_t before = liveBlocks();
      int32_t failures = 0;
      // Fails allocation n for n = 1, 2, ... until a read succeeds, which means n has passed the
      // read's last allocation.
      for (uint64_t n = 1;; ++n) {
        faults().heap.fail_nth(n);
        OvRaster* r = read("ALLOC.IMG", flags);
        // Cleared at once, so only the read meets the fault.
        faults().heap.clear();
        if (r) {
          OvDestroyRaster(r);
          break;
        }
        ++failures;
        EXPECT_EQ(takeError(), OvErrNoMemory) << what << " allocation " << n;
        EXPECT_EQ(liveBlocks(), before) << what << " allocation " << n;
        EXPECT_EQ(dos::fcloseall(), 0) << what << " allocation " << n;
        // Bounds the loop should the read never succeed.
        ASSERT_LT(n, 20u);
      }
      EXPECT_GE(failures, 4) << what;  // image raster, palette, row buffer, pixels (and the conversion's copy)
      EXPECT_EQ(liveBlocks(), before);
    }
  }
}

TEST_F(ImageFiles, Names_AreTriedWithTheImageExtensionsInOrder_OnTheShapePath) {
  const std::vector<uint8_t> file = image_writer::writeBmp(colour(2, 2));
  folder.write("PICS/WALL.BMP", std::string(file.begin(), file.end()));
  folder.write("PICS/WALL.RLE", "BMnot an image");
  folder.write("PICS/ODD.X.BMP", std::string(file.begin(), file.end()));
  // Puts C:\PICS on the shape path, where the WALL and ODD files lie.
  ASSERT_EQ(OvSetShapePath("C:\\MODELS;C:\\PICS", 1), 1);
  OvRaster* r = OvReadImageFile("wall", 0, 0);  // .bmp comes before .rle
  EXPECT_NE(r, nullptr);
  OvDestroyRaster(r);
  // Its "BM" start sends it to the BMP reader, which runs out of bytes.
  folder.write("PICS/WALL.ENV", "BMnot an image");  // .env before .bmp: a short header
  EXPECT_EQ(OvReadImageFile("wall", 0, 0), nullptr);
  EXPECT_EQ(takeError(), OvErrReadFailed);
  EXPECT_EQ(OvReadImageFile("odd.x", 0, 0), nullptr);  // a name with '.' is tried only as it stands
  EXPECT_EQ(takeError(), OvErrCannotOpenFile);
  EXPECT_EQ(OvReadImageFile("none", 0, 0), nullptr);
  EXPECT_EQ(takeError(), OvErrCannotOpenFile);
  EXPECT_EQ(OvReadImageFile(nullptr, 0, 0), nullptr);
  EXPECT_EQ(takeError(), OvErrNullArgument);
}

TEST_F(ImageFiles, ConversionModes_FollowTheDitherAndGammaFlags) {
  put("C16.BMP", image_writer::writeBmp(colour(16, 16)));
  put("I16.BMP", image_writer::writeBmp(indexed(16, 16, 8, rampPalette(256))));
  put("I128.BMP", image_writer::writeBmp(indexed(128, 128, 8, rampPalette(256))));
  put("I200.BMP", image_writer::writeBmp(indexed(128, 200, 8, rampPalette(256))));
  struct Case {
    const char* name;
    int32_t flags, mode;
  };
  const Case cases[] = {
      {"C16.BMP", OvReadDitherAuto, OvConvertDither},  // a colour image needs dithering
      {"I16.BMP", OvReadDitherAuto, 0},
      {"I16.BMP", OvReadDitherOn, OvConvertDither},
      {"I16.BMP", OvReadGamma, OvConvertRawComponents},
      {"I16.BMP", 0x15, OvConvertDither | OvConvertRawComponents},  // resampled: now in colour
      {"I128.BMP", 0x15, OvConvertRawComponents},                    // kept: no dithering needed
      {"I200.BMP", OvReadDitherAuto | OvReadTextureShape, OvConvertDither},
  };
  for (const Case& c : cases) {
    // -1 is a mode no case expects, so a read that skips the conversion fails the check.
    lastMode = -1;
    OvRaster* r = read(c.name, c.flags);
    EXPECT_NE(r, nullptr);
    EXPECT_EQ(lastMode, c.mode) << c.name << " " << c.flags;
    OvDestroyRaster(r);
  }
  lastMode = -1;
  // A mask read ignores the dither and gamma rules: whatever the image, the mode is OvConvertMask.
  OvRaster* mask = OvReadMaskRaster("C:\\I128.BMP");
  EXPECT_NE(mask, nullptr);
  EXPECT_EQ(lastMode, OvConvertMask);
  OvDestroyRaster(mask);
}

TEST_F(ImageFiles, ReadRaster_ChecksFlagsAndTheDeviceDepth) {
  put("C.BMP", image_writer::writeBmp(colour(4, 4)));
  const Image im = indexed(4, 4, 8, rampPalette(256));
  put("I.BMP", image_writer::writeBmp(im));
  // Each value is refused with the bad-flags error before any file is opened, by the keep-8-bit
  // check or by badFlags.
  for (int32_t flags : {3, 9, 12, 24, 32, -1}) {
    EXPECT_EQ(OvReadRaster("C:\\I.BMP", flags), nullptr) << flags;
    EXPECT_EQ(takeError(), OvErrBadRasterFlags) << flags;
  }
  // Keep 8 bit returns the file's indices without a conversion.
  const size_t before = liveBlocks();
  // The device is at 8 bits here, so keep-8-bit is not dropped.
  OvRaster* kept = OvReadRaster("C:\\I.BMP", OvReadKeep8Bit);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(conversions, 0);
  EXPECT_EQ(kept->palette, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(kept->pixels, kept->pixels + 4), std::vector<uint8_t>(im.indices.begin(), im.indices.begin() + 4));
  OvDestroyRaster(kept);
  // ... but a colour file stays in colour, which an 8-bit device cannot take.
  EXPECT_EQ(OvReadRaster("C:\\C.BMP", OvReadKeep8Bit), nullptr);
  EXPECT_EQ(takeError(), OvErrDepthMismatch);
  EXPECT_EQ(liveBlocks(), before);
  // On a device of another depth the flag is dropped and the image converted.
  OvGetDevice()->rasterDepth = 24;
  OvRaster* converted = OvReadRaster("C:\\C.BMP", OvReadKeep8Bit);
  EXPECT_NE(converted, nullptr);
  // Mode 0: neither a dither nor the gamma flag was given.
  EXPECT_EQ(lastMode, 0);
  OvDestroyRaster(converted);
  EXPECT_EQ(OvReadRaster("C:\\I.BMP", 0), nullptr);  // the copy is 8-bit: not the device's depth
  EXPECT_EQ(takeError(), OvErrDepthMismatch);
  EXPECT_EQ(liveBlocks(), before);
}

TEST_F(ImageFiles, ImportAndCameraImage_RefuseWhatTheyCannotServe) {
  // The flags are refused before the source is looked at.
  EXPECT_EQ(OvImportRaster(nullptr, 3), nullptr);
  EXPECT_EQ(takeError(), OvErrBadRasterFlags);
  const size_t before = liveBlocks();
  EXPECT_EQ(OvImportRaster(nullptr, 0), nullptr);  // the NullDevice has no image source
  // The import answers 0, so finishImage drops the raster quietly, as the block count confirms.
  EXPECT_EQ(takeError(), 0);
  EXPECT_EQ(liveBlocks(), before);

  OvCamera camera{};
  OvRaster* raster = OvCreateRaster(64, 32, 8);
  camera.target = raster;
  EXPECT_EQ(OvGetCameraRaster(&camera), raster);
  // A zero-width viewport returns the raster as it is.
  camera.viewport = {0, 0, 0, 40};
  EXPECT_EQ(OvReadCameraImage(&camera, raster), raster);  // nothing to copy
  camera.viewport = {0, 0, 64, 40};
  // 40 rows do not fit a 32-row raster.
  EXPECT_EQ(OvReadCameraImage(&camera, raster), nullptr);
  EXPECT_EQ(takeError(), OvErrRasterTooSmall);
  camera.viewport = {0, 0, 64, 32};
  camera.image.depth = 16;
  EXPECT_EQ(OvReadCameraImage(&camera, raster), nullptr);
  EXPECT_EQ(takeError(), OvErrDepthMismatch);
  camera.image.depth = 8;
  // With the sizes and depths agreeing, the device's read-back gives the raster back.
  EXPECT_EQ(OvReadCameraImage(&camera, raster), raster);
  EXPECT_EQ(OvReadCameraImage(nullptr, raster), nullptr);
  EXPECT_EQ(takeError(), OvErrNullArgument);

  OvSetRasterData(raster, 42);
  EXPECT_EQ(OvGetRasterData(raster), 42);
  EXPECT_EQ(OvGetRasterPixels(raster), raster->pixels);
  EXPECT_EQ(OvGetRasterWidth(raster), 64);
  EXPECT_EQ(OvGetRasterHeight(raster), 32);
  EXPECT_EQ(OvGetRasterDepth(raster), 8);
  EXPECT_EQ(OvGetRasterStride(raster), 64);
  // Null gives -1 and records the null-argument error.
  EXPECT_EQ(OvGetRasterStride(nullptr), -1);
  EXPECT_EQ(takeError(), OvErrNullArgument);
  OvDestroyRaster(raster);
}

TEST_F(ImageFiles, CreatedRasters_PadRowsToFourBytes_AndEmptyOnesHaveNoPixels) {
  struct Case {
    int32_t w, h, depth, stride;
    bool pixels;
  };
  // Stride is the row's bytes rounded up to 4: 3 pixels of 24 bits is 9 bytes, so 12; 3 of 1 bit
  // is 1 byte, so 4; 7 of 16 bits gives 16 even with no rows, where no pixels are allocated.
  for (const Case& c : {Case{0, 0, 0, 0, false}, Case{3, 2, 24, 12, true}, Case{5, 1, 8, 8, true},
                        Case{3, 3, 1, 4, true}, Case{7, 0, 16, 16, false}}) {
    OvRaster* r = OvCreateRaster(c.w, c.h, c.depth);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->stride, c.stride) << c.w << "x" << c.h << "x" << c.depth;
    EXPECT_EQ(r->pixels != nullptr, c.pixels) << c.w << "x" << c.h << "x" << c.depth;
    EXPECT_EQ(r->texture, nullptr);
    // OvDestroyRaster answers 1 for each of these rasters.
    EXPECT_EQ(OvDestroyRaster(r), 1);
  }
  OvRaster* d = OvCreateDeviceRaster(4, 4);
  // A device raster takes the device's depth.
  EXPECT_EQ(d->depth, OvGetDevice()->rasterDepth);
  OvDestroyRaster(d);
}

}  // namespace image_file_test
