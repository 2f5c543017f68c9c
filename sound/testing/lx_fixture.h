// Writes small LX driver images for the loader's tests and fuzz seeds: objects, pages of 4 KB and
// internal 32-bit offset fix-ups.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace snd_testing {

// One internal 32-bit offset fix-up. write_lx files it under the page that holds `source` (source
// / 4096) and stores only `source % 4096` in the record.
struct LxFixup {
  uint32_t source;         // byte offset in its object
  uint32_t target_object;  // 1-based
  uint32_t target_offset;
};

// `size` alone sets the page count, rounded up to 4 KB. A page past the end of `data` stores fewer
// bytes, or none. For example, size 5000 with 100 data bytes gives two pages storing 100 and 0
// bytes.
struct LxObject {
  uint32_t size;               // virtual size
  std::vector<uint8_t> data;   // stored bytes (at most size)
  std::vector<LxFixup> fixups;
};

// Little-endian. The buffer grows when `at` lies past its end, so a field can be written beyond
// the current size.
inline void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
inline void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

// An LX file with the header at 0 (or behind an MZ stub when `mz`), tables after it, then the pages.
inline std::vector<uint8_t> write_lx(const std::vector<LxObject>& objects, bool mz = false) {
  constexpr uint32_t kPage = 4096, kHeader = 0x84;
  // With the stub, the LX header sits at 40h, and offset 3Ch of the stub holds that position.
  const uint32_t lx = mz ? 0x40 : 0;
  std::vector<uint8_t> b(lx + kHeader, 0);
  if (mz) {
    b[0] = 'M';
    b[1] = 'Z';
    put32(b, 0x3C, lx);
  }
  b[lx] = 'L';
  b[lx + 1] = 'X';
  // Pages: each object's stored bytes in 4 KB pages, numbered from 1 across the file.
  struct Page {
    uint32_t object, index, bytes;
  };
  std::vector<Page> pages;
  std::vector<uint32_t> first_page(objects.size());
  for (uint32_t o = 0; o < objects.size(); ++o) {
    // Page numbers are 1-based and run on across objects; the object table records each object's
    // first one.
    first_page[o] = uint32_t(pages.size()) + 1;
    uint32_t n = (objects[o].size + kPage - 1) / kPage;
    for (uint32_t p = 0; p < n; ++p) {
      uint32_t stored = objects[o].data.size() > p * kPage ? uint32_t(objects[o].data.size() - p * kPage) : 0;
      pages.push_back({o, p, std::min(stored, kPage)});
    }
  }
  // These offsets are relative to the LX header. The fix-up page table has one more entry than
  // there are pages, and that last entry marks the end of the records. With one object of one
  // page, the tables sit at 84h, 9Ch, A4h and ACh.
  const uint32_t object_table = kHeader, page_table = object_table + 24 * uint32_t(objects.size());
  const uint32_t fixup_pages = page_table + 8 * uint32_t(pages.size());
  const uint32_t fixup_records = fixup_pages + 4 * (uint32_t(pages.size()) + 1);
  std::vector<uint8_t> records;
  std::vector<uint32_t> record_start;
  for (const Page& pg : pages) {
    record_start.push_back(uint32_t(records.size()));
    for (const LxFixup& f : objects[pg.object].fixups) {
      if (f.source / kPage != pg.index) continue;
      size_t at = records.size();
      records.resize(at + 9);
      // Each record is 9 bytes: source type 07h, flags 10h, a 16-bit offset within the page, a
      // one-byte object number and a 32-bit target offset.
      records[at] = 0x07;
      records[at + 1] = 0x10;
      records[at + 2] = uint8_t(f.source % kPage);
      records[at + 3] = uint8_t((f.source % kPage) >> 8);
      records[at + 4] = uint8_t(f.target_object);
      for (int i = 0; i < 4; ++i) records[at + 5 + size_t(i)] = uint8_t(f.target_offset >> (8 * i));
    }
  }
  record_start.push_back(uint32_t(records.size()));
  // Unlike the table offsets, this one is from the start of the file, so it includes the stub.
  const uint32_t data_pages = lx + fixup_records + uint32_t(records.size());
  put32(b, lx + 0x14, uint32_t(pages.size()));
  put32(b, lx + 0x28, kPage);
  put32(b, lx + 0x2C, 0);
  put32(b, lx + 0x40, object_table);
  put32(b, lx + 0x44, uint32_t(objects.size()));
  put32(b, lx + 0x48, page_table);
  put32(b, lx + 0x68, fixup_pages);
  put32(b, lx + 0x6C, fixup_records);
  put32(b, lx + 0x80, data_pages);
  for (uint32_t o = 0; o < objects.size(); ++o) {
    size_t at = lx + object_table + 24 * o;
    put32(b, at, objects[o].size);
    put32(b, at + 8, 0x2003);  // readable, writable, 32-bit
    put32(b, at + 12, first_page[o]);
    put32(b, at + 16, (objects[o].size + kPage - 1) / kPage);
    put32(b, at + 20, 0);
  }
  // Each page-table entry holds an offset from the data pages and the page's stored byte count.
  // The pages are packed with no padding.
  uint32_t offset = 0;
  for (size_t p = 0; p < pages.size(); ++p) {
    size_t at = lx + page_table + 8 * p;
    put32(b, at, offset);
    put16(b, at + 4, uint16_t(pages[p].bytes));
    put16(b, at + 6, 0);
    offset += pages[p].bytes;
  }
  for (size_t p = 0; p < record_start.size(); ++p) put32(b, lx + fixup_pages + 4 * p, record_start[p]);
  // The zero fill covers the header and tables up to the records; the pages are appended after
  // them.
  b.resize(data_pages);
  if (!records.empty()) std::memcpy(b.data() + lx + fixup_records, records.data(), records.size());
  for (const Page& pg : pages) {
    const auto& d = objects[pg.object].data;
    b.insert(b.end(), d.begin() + ptrdiff_t(pg.index * kPage), d.begin() + ptrdiff_t(pg.index * kPage + pg.bytes));
  }
  return b;
}

}  // namespace snd_testing
