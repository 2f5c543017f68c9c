// The LX loader for driver images: object sizes, pages copied into one block, internal 32-bit offset
// fix-ups applied. Every offset and count read from the image is checked against what was read.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/dos/dos.h"
#include "sound/snd_internal.h"
#include "sound/build.h"

SND_BEGIN

namespace {

// LX header fields (offsets from the LX signature).
constexpr uint32_t kPageCount = 0x14, kPageSize = 0x28, kPageShift = 0x2C, kObjectTable = 0x40,
                   kObjectCount = 0x44, kPageTable = 0x48, kFixupPageTable = 0x68, kFixupRecords = 0x6C,
                   kDataPages = 0x80, kHeaderBytes = 0x84;
constexpr uint32_t kObjectEntry = 24, kPageEntry = 8;
// Limits of what a driver image may ask for.
constexpr uint32_t kMaxObjects = 64, kMaxObjectSize = 1u << 24, kMaxPageSize = 1u << 16,
                   kMaxFixupBytes = 1u << 20;
// Page kinds: data as stored, and a page of zeros.
constexpr uint16_t kPageLegal = 0, kPageZero = 3;
// Fix-up source type 7: a 32-bit offset; target flags: bits 0-1 target type (0 internal), bit 2
// additive, bit 4 32-bit target offset, bit 6 16-bit object number. Source bit 5: a source list.
constexpr uint8_t kSourceOffset32 = 0x07, kSourceList = 0x20, kSourceAlias = 0x10;
constexpr uint8_t kTargetTypeMask = 0x03, kAdditive = 0x04, kTarget32 = 0x10, kObject16 = 0x40;

uint32_t le32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

struct Object {
  uint32_t size, page_index, page_count;
};

struct LxImage {
  uint32_t lx = 0;  // file position of the LX header
  uint8_t header[kHeaderBytes]{};
  std::vector<Object> objects;
  uint32_t field(uint32_t at) const { return le32(header + at); }
};

bool read_header(const SndLxSource& src, LxImage& img) {
  uint8_t mz[0x40];
  if (!SndReadAt(src, 0, mz, 2)) return false;
  if (mz[0] == 'M' && mz[1] == 'Z') {
    if (!SndReadAt(src, 0, mz, sizeof mz)) return false;
    img.lx = le32(mz + 0x3C);
  }
  if (!SndReadAt(src, img.lx, img.header, kHeaderBytes)) return false;
  // "LX", little-endian bytes and words.
  if (img.header[0] != 'L' || img.header[1] != 'X' || img.header[2] != 0 || img.header[3] != 0) return false;
  const uint32_t count = img.field(kObjectCount);
  if (count == 0 || count > kMaxObjects) return false;
  const uint32_t table = img.field(kObjectTable);
  img.objects.clear();
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t e[kObjectEntry];
    if (uint64_t(img.lx) + table + uint64_t(i) * kObjectEntry > 0xFFFFFFFFull) return false;
    if (!SndReadAt(src, img.lx + table + i * kObjectEntry, e, kObjectEntry)) return false;
    Object o{le32(e), le32(e + 12), le32(e + 16)};
    if (o.size > kMaxObjectSize) return false;
    img.objects.push_back(o);
  }
  return true;
}

}  // namespace

int SndReadAt(const SndLxSource& source, uint32_t position, void* destination, uint32_t length) {
  if (source.image) {
    // A read of nothing succeeds wherever it starts, as a seek past a file's end and a read of 0 bytes do.
    if (length == 0) return 1;
    if (position > source.size || length > source.size - position) return 0;
    std::memcpy(destination, source.image + position, length);
    return 1;
  }
  if (source.file < 0) return 0;
  if (dos::lseek(source.file, long(position), dos::kSeekSet) != long(position)) return 0;
  return dos::read(source.file, destination, length) == int(length) ? 1 : 0;
}

uint32_t SndLxImageSize(const SndLxSource& source) {
  LxImage img;
  if (!read_header(source, img)) return 0;
  uint32_t total = 0;
  // Each object starts on a 16-byte boundary of the block.
  for (const Object& o : img.objects) total += o.size + 15;
  return total;
}

void* SndLoadLxImage(const SndLxSource& source, void* block) {
  LxImage img;
  if (!read_header(source, img)) return nullptr;
  uint32_t total = 0;
  for (const Object& o : img.objects) total += o.size + 15;
  const uint32_t page_size = img.field(kPageSize), shift = img.field(kPageShift),
                 pages = img.field(kPageCount), data_pages = img.field(kDataPages);
  if (page_size == 0 || page_size > kMaxPageSize || shift > 16) return nullptr;

  void* taken = nullptr;
  if (!block) {
    taken = snd::alloc(total ? total : 1);
    if (!taken) return nullptr;
    block = taken;
  }
  auto failed = [&]() -> void* {
    snd::release(taken);
    return nullptr;
  };
  auto* out = static_cast<uint8_t*>(block);
  std::memset(out, 0, total);
  const uint32_t base = pc::lin(block);
  // Where each object lies: its linear address, what fix-ups point at.
  std::vector<uint32_t> at(img.objects.size());
  uint32_t used = 0;
  for (size_t i = 0; i < img.objects.size(); ++i) {
    at[i] = (base + used + 15) & ~15u;
    used = at[i] - base + img.objects[i].size;
  }

  std::vector<uint8_t> records;
  for (size_t i = 0; i < img.objects.size(); ++i) {
    const Object& o = img.objects[i];
    uint8_t* dst = out + (at[i] - base);
    if (o.page_count > 0 && (o.page_index == 0 || o.page_index > pages || o.page_count > pages - o.page_index + 1))
      return failed();
    // All pages first: a fix-up may reach into the next page.
    uint32_t loaded = 0;
    for (uint32_t p = 0; p < o.page_count; ++p, ++loaded) {
      const uint32_t page = o.page_index + p;  // 1-based
      const uint64_t start = uint64_t(p) * page_size;
      if (start >= o.size) break;
      const uint32_t room = uint32_t(std::min<uint64_t>(page_size, o.size - start));
      uint8_t e[kPageEntry];
      if (!SndReadAt(source, img.lx + img.field(kPageTable) + (page - 1) * kPageEntry, e, kPageEntry))
        return failed();
      const uint16_t kind = le16(e + 6);
      if (kind == kPageLegal) {
        const uint64_t from = uint64_t(data_pages) + (uint64_t(le32(e)) << shift);
        const uint32_t bytes = std::min<uint32_t>(le16(e + 4), room);
        if (from > 0xFFFFFFFFull || !SndReadAt(source, uint32_t(from), dst + start, bytes)) return failed();
      } else if (kind != kPageZero) {
        return failed();  // iterated or compressed pages are not for drivers
      }
    }
    for (uint32_t p = 0; p < loaded; ++p) {
      const uint32_t page = o.page_index + p;
      const uint64_t start = uint64_t(p) * page_size;
      // The page's fix-up records lie between two entries of the fix-up page table.
      uint8_t range[8];
      if (!SndReadAt(source, img.lx + img.field(kFixupPageTable) + (page - 1) * 4, range, 8)) return failed();
      const uint32_t first = le32(range), last = le32(range + 4);
      if (last < first || last - first > kMaxFixupBytes) return failed();
      records.resize(last - first);
      if (!records.empty() && !SndReadAt(source, img.lx + img.field(kFixupRecords) + first, records.data(),
                                         uint32_t(records.size())))
        return failed();
      for (size_t r = 0; r < records.size();) {
        auto need = [&](size_t n) { return r + n <= records.size(); };
        if (!need(4)) return failed();
        const uint8_t src = records[r], flags = records[r + 1];
        if ((src & 0x0F) != kSourceOffset32 || (src & (kSourceList | kSourceAlias)) ||
            (flags & kTargetTypeMask) != 0 || (flags & kAdditive))
          return failed();
        const auto offset = int16_t(le16(&records[r + 2]));
        r += 4;
        const size_t object_bytes = (flags & kObject16) ? 2 : 1;
        const size_t target_bytes = (flags & kTarget32) ? 4 : 2;
        if (!need(object_bytes + target_bytes)) return failed();
        const uint32_t target_object = object_bytes == 2 ? le16(&records[r]) : records[r];
        r += object_bytes;
        const uint32_t target = target_bytes == 4 ? le32(&records[r]) : le16(&records[r]);
        r += target_bytes;
        if (target_object == 0 || target_object > img.objects.size()) return failed();
        const int64_t where = int64_t(start) + offset;
        if (where < 0 || where + 4 > int64_t(o.size)) return failed();
        const uint32_t value = at[target_object - 1] + target;
        std::memcpy(dst + where, &value, 4);
      }
    }
  }
  return block;
}

SND_END
