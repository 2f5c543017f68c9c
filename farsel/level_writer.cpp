// The level-file writer: the layout the reader walks, each number through write_be16 and write_be32.
#include "farsel/level_writer.h"

#include <stdexcept>

#include "farsel/level_file.h"
#include "platform/dos/dos.h"

namespace farsel {

namespace {

// The header is the four magic bytes and a 16-bit resource count (6 bytes). Each directory entry
// is a 4-byte tag, a 16-bit id, and 32-bit offset and length fields (14 bytes).
constexpr uint32_t kHeaderSize = 6, kDirectoryEntrySize = 14;

// Writes exactly four bytes with no terminator, and stops at the first byte that fails.
bool write_tag(dos::FILE* f, const char* tag) {
  for (int i = 0; i < 4; ++i)
    if (dos::fputc(uint8_t(tag[i]), f) == dos::kEof) return false;
  return true;
}

bool write_body(dos::FILE* f, const MatrixBody& body) {
  for (const MatrixBody::Field& field : body.fields()) {
    switch (field.kind) {
      case MatrixBody::Field::U16:
        if (write_be16(f, int(field.value)) == dos::kEof) return false;
        break;
      case MatrixBody::Field::U32:
        if (write_be32(f, field.value) == dos::kEof) return false;
        break;
      case MatrixBody::Field::Text:
        if (dos::fputc(int(field.text.size()), f) == dos::kEof) return false;
        for (char c : field.text)
          if (dos::fputc(uint8_t(c), f) == dos::kEof) return false;
        break;
    }
  }
  return true;
}

}  // namespace

MatrixBody& MatrixBody::u16(int value) {
  // The mask keeps only the 16-bit pattern, so -5 is stored as 0xFFFB.
  fields_.push_back({Field::U16, uint32_t(value) & 0xFFFF, {}});
  return *this;
}

MatrixBody& MatrixBody::u32(uint32_t value) {
  fields_.push_back({Field::U32, value, {}});
  return *this;
}

MatrixBody& MatrixBody::text(const std::string& s) {
  if (s.size() > 255) throw std::length_error("a level-file string holds at most 255 bytes");
  fields_.push_back({Field::Text, 0, s});
  return *this;
}

MatrixBody& MatrixBody::table(const std::vector<std::vector<int>>& entries) {
  u16(int(entries.size()));
  for (const std::vector<int>& e : entries)
    for (int v : e) u16(v);
  return *this;
}

uint32_t MatrixBody::size() const {
  uint32_t n = 0;
  // U16 counts 2 bytes, U32 counts 4, and Text counts its length byte plus its bytes. A table of
  // two 3-field entries comes to 2 + 12 = 14 bytes.
  for (const Field& f : fields_) n += f.kind == Field::U16 ? 2 : f.kind == Field::U32 ? 4 : 1 + uint32_t(f.text.size());
  return n;
}

std::array<char, 4> matrix_type(const char (&name)[5]) { return {name[0], name[1], name[2], name[3]}; }

int write_matrix(const char* path, const std::vector<MatrixEntry>& resources, const char* magic) {
  dos::FILE* f = dos::fopen(path, "wb");
  if (!f) return -1;
  bool ok = write_tag(f, magic) && write_be16(f, int(resources.size())) != dos::kEof;
  // The first body starts after the header and the whole directory: with two resources, 6 + 28 =
  // 34.
  uint32_t offset = kHeaderSize + kDirectoryEntrySize * uint32_t(resources.size());
  for (const MatrixEntry& r : resources) {
    if (!ok) break;
    const uint32_t length = r.body.size();
    ok = write_tag(f, r.type.data()) && write_be16(f, r.id) != dos::kEof && write_be32(f, offset) != dos::kEof &&
         write_be32(f, length) != dos::kEof;
    // Each body follows the previous one, which matches the order the second loop writes them in.
    offset += length;
  }
  // Once any write fails, no further bodies are written.
  for (const MatrixEntry& r : resources)
    if (ok) ok = write_body(f, r.body);
  // The file is closed even after a failed write, and a failed close also yields -1.
  const bool closed = dos::fclose(f) == 0;
  return ok && closed ? 0 : -1;
}

}  // namespace farsel
