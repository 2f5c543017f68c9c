// Reading the level files into per-type lists of resources, and the lookups in them.
#include "farsel/level_file.h"

#include <algorithm>
#include <cstring>

#include "farsel/fatal_exit.h"
#include "farsel/load_values.h"
#include "orvane/clump_ops.h"
#include "orvane/geometry.h"
#include "orvane/model.h"
#include "orvane/orvane.h"

namespace farsel {

// The per-type lists that read_matrix_resource fills and the lookups below walk; reset_matrix
// empties them without freeing the nodes.
MatrixLists matrix{};
pc::Lin<MatrixResource> current_bval{};
std::array<BvalEntry, kKindSlots> kind_values{};
std::array<uint8_t, kKindSlots> kind_value_set{};
// Each row's file name is built from its id at start-up: id 10004 gives the digits 1, 0, 0, 0, 4,
// so "s10004.ovx" plus a terminator, 11 of the 13 bytes, with the rest left zero; every id up to
// 10104 has five digits.
std::array<LevelShapeRow, kLevelShapeRows> level_shapes = [] {
  std::array<LevelShapeRow, kLevelShapeRows> rows{};
  for (int i = 0; i < kLevelShapeRows; ++i) {
    const int id = kFirstLevelShape + i;
    rows[size_t(i)].file = {'s', char('0' + id / 10000), char('0' + id / 1000 % 10), char('0' + id / 100 % 10),
                            char('0' + id / 10 % 10), char('0' + id % 10), '.', 'o', 'v', 'x', '\0'};
  }
  return rows;
}();

namespace {

// Packed low byte first, so it equals read_le32 of the four bytes 'Q', 'V', 'L', 'K' as they stand
// at the start of the file.
constexpr uint32_t kMagic = 'Q' | 'V' << 8 | 'L' << 16 | uint32_t('K') << 24;
// World units per scene unit.
constexpr float kSceneScale = 33.0f / 1024.0f;

// The one position shared by first_resource and next_resource, whatever list the walk began on.
pc::Lin<MatrixResource> cursor{};
FARSEL_LOAD_VALUES(matrix, current_bval, kind_values, kind_value_set, level_shapes, cursor);

// The fatal exit with a formatted message; the level file is closed first.
template <class... Args>
[[noreturn]] void fail(dos::FILE* file, const char* format, Args... args) {
  // Closing before the message is formatted keeps the level file from staying open when the
  // program ends here.
  if (file) dos::fclose(file);
  char message[320];
  // Without arguments the text goes through "%s", so a '%' in it is printed rather than read as a
  // conversion; longer messages are cut at 319 characters.
  if constexpr (sizeof...(Args) == 0) {
    dos::snprintf(message, sizeof message, "%s", format);
  } else {
    dos::snprintf(message, sizeof message, format, args...);
  }
  fatal_exit(message);
}

// Reads the low 16 bits as two's complement: 0xFFA6 gives -90, 0x005A gives 90.
int16_t signed16(int v) { return int16_t(uint16_t(v)); }

// The per-type texts of a failed node or entry-array allocation, and each type's entry size.
struct TypeInfo {
  const char* tag;
  // Which member of matrix the type's nodes are linked into.
  MatrixList MatrixLists::*list;
  // Bytes allocated for the node; only the rshp, sstf and shap layouts differ from 16.
  uint32_t node_size;
  // Bytes per entry; 0 marks a body that is not a counted table, read by read_shape or read_sstf
  // instead.
  uint32_t entry_size;
  const char* node_failure;
  const char* entries_failure;
};
constexpr TypeInfo kTypes[] = {
    {"STR#", &MatrixLists::strings, 16, 4, "Can not alloc STRX\n", "Can not alloc %d StrxEntry\n"},
    {"wrld", &MatrixLists::worlds, 16, 16, "Can not alloc WRLD\n", "Can not alloc %d WrldEntries\n"},
    {"wave", &MatrixLists::waves, 16, 32, "Can not alloc WAVE\n", "Can not alloc %d WaveEntries\n"},
    {"sstf", &MatrixLists::sstf, 80, 0, "Can not alloc Sstf\n", nullptr},
    {"bval", &MatrixLists::bvals, 16, 52, "Can not alloc BVAL\n", "Can not alloc %d BvalEntries\n"},
    {"wval", &MatrixLists::wvals, 16, 12, "Can not alloc WVAL\n", "Can not alloc %d WvalEntries\n"},
    {"enem", &MatrixLists::enems, 16, 16, "Can not alloc ENEM\n", "Can not alloc %d EnemEntries\n"},
    {"shap", &MatrixLists::shaps, 184, 0, "Cannot alloc SHAP.\n", nullptr},
    {"mshp", &MatrixLists::mshps, 16, 16, "Can not alloc Mshp\n", "Can not alloc %d MshpEntries\n"},
    {"rshp", &MatrixLists::rshps, 20, 4, "Can not alloc Rshp\n", "Can not alloc %d RshpEntries\n"},
    {"shps", &MatrixLists::shps, 16, 12, "Can not alloc Shps\n", "Can not alloc %d ShpsEntries\n"},
};

// Compares the four tag bytes as raw memory, not as a string; an unknown tag gives null and its
// resource is skipped.
const TypeInfo* type_info(const std::array<char, 4>& type) {
  for (const TypeInfo& t : kTypes)
    if (std::memcmp(t.tag, type.data(), 4) == 0) return &t;
  return nullptr;
}

// A cleared block of the program's heap, by guest address; 0 when there is no room.
uint32_t heap_block(uint32_t bytes) {
  // Zeroed memory is relied on: the model's first word and flag, and the rshp node's unused word,
  // are never written and stay 0.
  void* p = dos::calloc(1, bytes);
  return p ? pc::lin(p) : 0;
}

template <class T>
T* entry(uint32_t array, int index) {
  // No bounds check: callers keep index below the node's count. The offset is computed in 32 bits
  // from the guest address.
  return pc::ptr<T>(array + uint32_t(index) * uint32_t(sizeof(T)));
}

// The box of every clump of a hierarchy that has polygons, in scene units.
struct SceneBox {
  // Starts inverted so the first clump with polygons sets both corners; if none has polygons the
  // box stays at min 3000, max -3000.
  OvVector min{3000, 3000, 3000}, max{-3000, -3000, -3000};
};
OvClump* grow_box(OvClump* clump, void* data) {
  // Clumps without polygons are left out of the box.
  if (OvGetClumpNumPolygons(clump) < 1) return clump;
  auto* box = static_cast<SceneBox*>(data);
  OvVector lo{}, hi{};
  OvGetClumpBBox(clump, &lo, &hi);
  box->min = {std::min(box->min.x, lo.x), std::min(box->min.y, lo.y), std::min(box->min.z, lo.z)};
  box->max = {std::max(box->max.x, hi.x), std::max(box->max.y, hi.y), std::max(box->max.z, hi.z)};
  return clump;
}

void read_shape(dos::FILE* file, uint32_t node, int id) {
  // Ids 10000..10104 map to rows 0..104; any other id ends in fail below.
  const int row = id - kFirstLevelShape;
  char name[16];
  if (row >= 0 && row < kLevelShapeRows) {
    // Copies the whole 13-byte name, terminator included, into the 16-byte buffer.
    std::memcpy(name, level_shapes[size_t(row)].file.data(), level_shapes[size_t(row)].file.size());
  } else {
    // An id outside the table has no model: the same end as a model that cannot be read.
    dos::snprintf(name, sizeof name, "s%05d.ovx", id);
    // The formatted name gives the message the same shape as for a model that cannot be read: id
    // 9999 prints s09999.ovx, with whatever OvGetError reports at that moment.
    fail(file, "Cannot read file %s, id=%d, err=%d.\n", name, id, int(OvGetError()));
  }
  // Found through the scene's shape path, which must be set before a level file with shapes is
  // read.
  OvClump* clump = OvReadShape(name);
  if (!clump) fail(file, "Cannot read file %s, id=%d, err=%d.\n", name, id, int(OvGetError()));
  SceneBox box;
  OvForAllClumpsInHierarchyPointer(clump, grow_box, &box);
  ShapeModel model{};
  model.clump = pc::lin(clump);
  // Scene z, x and y become the box's x, y and z, each divided by 33/1024: a scene extent of 0.99
  // along z gives 0.99 × 1024 / 33 ≈ 30.72 world units along x.
  model.box_min_x = box.min.z / kSceneScale;
  model.box_max_x = box.max.z / kSceneScale;
  model.box_min_y = box.min.x / kSceneScale;
  model.box_max_y = box.max.x / kSceneScale;
  model.box_min_z = box.min.y / kSceneScale;
  model.box_max_z = box.max.y / kSceneScale;
  // The larger of the two maxima, not a distance from the box's centre.
  model.radius = std::max(model.box_max_x, model.box_max_y);
  // The whole record is stored, so fields not set above, such as first_word and flag, are written
  // as the zeros of model{}.
  pc::poke(node + offsetof(ShapResource, model), model);
  // A later shape with the same id overwrites the row, so the row holds the clump read last.
  level_shapes[size_t(row)].clump = model.clump;
}

void read_sstf(dos::FILE* file, uint32_t node) {
  // Fields 0-6 and 17 are 16-bit and come in as 0..65535; fields 7-16 are 32-bit and may turn
  // negative in the int32 cast.
  std::array<int32_t, 18> values{};
  for (size_t i = 0; i < values.size(); ++i)
    values[i] = (i >= 7 && i < 17) ? int32_t(read_be32(file)) : read_be16(file);
  pc::poke(node + offsetof(SstfResource, values), values);
}

void read_strings(dos::FILE* file, uint32_t array, int count) {
  for (int i = 0; i < count; ++i) {
    // A length byte, then that many bytes of text; the length is 0..255.
    const int length = dos::fgetc(file) & 0xFF;  // the end of the file reads 0xFF
    // One more byte for the terminator; a length of 0 still gets a 1-byte block.
    const uint32_t text = heap_block(uint32_t(length) + 1);
    if (!text) fail(file, "Could not alloc String\n");
    std::span<char> s = pc::span_at<char>(text, size_t(length) + 1);
    // The end is tested only before the text: a string cut inside its text keeps what was read and
    // stores char(EOF), 0xFF, for each missing byte, as in "ABC\xFF\xFF\xFF".
    if (dos::feof(file))
      std::fill(s.begin(), s.end(), char(0xFF));  // what reading on past the end would give, without the reads
    else
      for (int c = 0; c < length; ++c) s[size_t(c)] = char(dos::fgetc(file));
    // Overwrites the last filled byte, so the text is terminated even after the 0xFF fill.
    s[size_t(length)] = '\0';
    *entry<uint32_t>(array, i) = text;
  }
}

// Lowers the maxima from the front, one a pass, until the kept groups ask for at most 8 enemies.
void rebalance_enemies(uint32_t node, uint32_t array, int count) {
  // Only the first seven groups count and can be lowered; total starts at 1 on top of their
  // maxima, so the limit of 8 leaves 7 for the groups.
  const int kept = std::min(count, 7);
  int total = 1;
  for (int i = 0; i < kept; ++i) total += entry<EnemEntry>(array, i)->maximum;
  // Entries past the seventh stay in the array untouched; only the stored count hides them.
  if (count > 7) pc::poke(node + offsetof(MatrixResource, count), int32_t(7));
  bool lowered = true;
  // Each pass lowers each group whose maximum is above 1 once, front to back, and stops as soon as
  // total reaches 8. Example: three groups of maximum 3 give 10; group 0 drops to 2 (9), group 1
  // to 2 (8), and group 2 keeps 3. The loop also ends when no maximum can drop.
  while (total > 8 && lowered) {
    lowered = false;
    for (int i = 0; i < kept && total > 8; ++i) {
      EnemEntry* e = entry<EnemEntry>(array, i);
      if (e->maximum <= 1) continue;
      --e->maximum;
      // extra counts each unit taken off, added to whatever value it held from the file.
      ++e->extra;
      // Keeps minimum at most maximum: {9, 9} lowered twice becomes minimum 7, maximum 7.
      e->minimum = std::min(e->minimum, e->maximum);
      --total;
      lowered = true;
    }
  }
}

void read_entries(dos::FILE* file, const std::array<char, 4>& type, uint32_t array, uint32_t entry_size, int count) {
  // True when the previous entry began already past the end, so all of its fields read 0xFFFF.
  bool last_read_at_end = false;
  const auto is = [&](const char* tag) { return std::memcmp(tag, type.data(), 4) == 0; };
  for (int i = 0; i < count; ++i) {
    // Past the end every field reads 0xFFFF, so one entry read there stands for all that follow: a cut
    // file that claims 65535 entries fills them by copying rather than by millions of reads.
    if (i > 0 && dos::feof(file) && last_read_at_end) {
      const std::span<const std::byte> first = pc::span_at<const std::byte>(array + uint32_t(i - 1) * entry_size, entry_size);
      const std::span<std::byte> rest = pc::span_at<std::byte>(array + uint32_t(i) * entry_size, size_t(count - i) * entry_size);
      // Copies the previous entry into each remaining slot, entry_size bytes at a time.
      for (size_t at = 0; at < rest.size(); at += entry_size) std::copy(first.begin(), first.end(), rest.begin() + ptrdiff_t(at));
      return;
    }
    last_read_at_end = dos::feof(file);
    if (is("wrld")) {
      WrldEntry e;
      e.type = read_be16(file);
      e.a = float(read_be16(file));
      e.b = float(read_be16(file));
      // Only the heading is read as signed; a and b stay unsigned, so 65535 stays 65535.
      e.heading = float(signed16(read_be16(file)));
      *entry<WrldEntry>(array, i) = e;
    } else if (is("bval")) {
      BvalEntry e;
      e.kind = read_be16(file);
      e.strength = read_be16(file);
      e.retreat_flag = signed16(read_be16(file));
      // C and D are stored times 7: 40 gives 280, 20 gives 140, and range_sq then becomes 140 ×
      // 140 = 19600.
      e.look_range = float(read_be16(file)) * 7.0f;
      e.fire_range = float(read_be16(file)) * 7.0f;
      e.range_sq = e.fire_range * e.fire_range;
      e.value_e = float(read_be16(file));
      e.fire_rate = read_be16(file);
      e.speed = float(read_be16(file));
      e.turn_rate = float(read_be16(file));
      e.kill_value = int32_t(read_be32(file));
      e.kill_bonus = int32_t(read_be32(file));
      // K is signed: 0xFFFF gives -1.
      e.weapon = signed16(read_be16(file));
      *entry<BvalEntry>(array, i) = e;
    } else if (is("mshp")) {
      MshpEntry e;
      e.shape = read_be16(file);
      e.angle = float(read_be16(file));
      e.distance = float(read_be16(file));
      e.height = float(read_be16(file));
      *entry<MshpEntry>(array, i) = e;
    } else {
      // Entries of whole numbers only: one 16-bit field each.
      const int fields = int(entry_size / 4);
      // The base moves to entry i, then f indexes that entry's 32-bit fields.
      for (int f = 0; f < fields; ++f) *entry<int32_t>(array + uint32_t(i) * entry_size, f) = read_be16(file);
    }
  }
}

// Scans the node's entries in order and returns the first whose field equals key; a null node or a
// count of 0 gives null without touching the entry address.
template <class T>
T* find_entry(pc::Lin<MatrixResource> node, int key, int32_t T::*field) {
  if (!node) return nullptr;
  const MatrixResource r = pc::peek<MatrixResource>(node.addr);
  for (int i = 0; i < r.count; ++i) {
    T* e = entry<T>(r.entries, i);
    if (e->*field == key) return e;
  }
  return nullptr;
}

}  // namespace

// Only the bookkeeping is cleared; nodes, entry arrays and strings stay allocated, and the shape
// file names are kept.
void reset_matrix() {
  matrix = {};
  current_bval = {};
  kind_values = {};
  kind_value_set = {};
  cursor = {};
  for (LevelShapeRow& row : level_shapes) row.clump = 0;
}

int read_be16(dos::FILE* file) {
  // Masking turns the EOF of a read past the end into 0xFF, so such a read gives 0xFFFF and the
  // result is never negative.
  const int high = dos::fgetc(file) & 0xFF;
  const int low = dos::fgetc(file) & 0xFF;
  return high << 8 | low;
}

uint32_t read_be32(dos::FILE* file) {
  // High word first: bytes 01 02 03 04 give 0x01020304.
  const uint32_t high = uint32_t(read_be16(file));
  return high << 16 | uint32_t(read_be16(file));
}

// Only the two low bytes trade places and higher bits pass through: 0x7FFF1234 gives 0x7FFF3412.
int swap16(int value) { return (value & ~0xFFFF) | (value & 0xFF) << 8 | (value >> 8 & 0xFF); }

int read_le16(dos::FILE* file) { return swap16(read_be16(file)); }

// Low word first, each word byte-swapped: the bytes 'Q' 'V' 'L' 'K' give 0x4B4C5651.
uint32_t read_le32(dos::FILE* file) {
  const uint32_t low = uint32_t(read_le16(file));
  return uint32_t(read_le16(file)) << 16 | low;
}

// Swaps the 16-bit halves, not the bytes: 0x12345678 gives 0x56781234.
uint32_t swap32(uint32_t value) { return value << 16 | value >> 16; }

int read_matrix_resource(dos::FILE* file, const std::array<char, 4>& type, int id, long offset) {
  const TypeInfo* info = type_info(type);
  // An unknown type is skipped before any seek, so the directory position is untouched.
  if (!info) return 0;
  // The directory position is saved here and restored at the end, so load_matrix reads the next
  // directory entry next.
  const long back = dos::ftell(file);
  dos::fseek(file, offset, dos::kSeekSet);

  const uint32_t node = heap_block(info->node_size);
  if (!node) fail(file, info->node_failure);
  MatrixList& list = matrix.*(info->list);
  pc::poke(node + offsetof(MatrixResource, id), int32_t(id));
  // The new node goes in front: its next is the old head, and head and last both become it, so
  // each list runs newest first and find_resource meets the latest read of an id first.
  pc::poke(node + offsetof(MatrixResource, next), list.head);
  list.head = list.last = {node};

  // Only shap and sstf have no entry table.
  if (info->entry_size == 0) {
    if (std::memcmp(type.data(), "shap", 4) == 0)
      read_shape(file, node, id);
    else
      read_sstf(file, node);
  } else {
    // 0..65535; a count read past the end is 65535.
    const int count = read_be16(file);
    pc::poke(node + offsetof(MatrixResource, count), int32_t(count));
    // Nothing is allocated for no entries: the entry address stays 0.
    uint32_t array = 0;
    if (count > 0) {
      // At most 65535 × 52 bytes, which fits in 32 bits.
      array = heap_block(uint32_t(count) * info->entry_size);
      if (!array) fail(file, info->entries_failure, count);
    }
    // An rshp node keeps its array after a zero word, so its MatrixResource::entries position
    // holds 0 and the address sits at RshpResource::values.
    const size_t array_field =
        std::memcmp(type.data(), "rshp", 4) == 0 ? offsetof(RshpResource, values) : offsetof(MatrixResource, entries);
    pc::poke(node + uint32_t(array_field), array);
    if (std::memcmp(type.data(), "STR#", 4) == 0)
      read_strings(file, array, count);
    else
      read_entries(file, type, array, info->entry_size, count);
    // Runs after the entries are read, and may lower the stored count to 7.
    if (std::memcmp(type.data(), "enem", 4) == 0) rebalance_enemies(node, array, count);
  }
  dos::fseek(file, back, dos::kSeekSet);
  return 0;
}

int load_matrix(const char* path) {
  dos::FILE* file = dos::fopen(path, "rb");
  // There is no file to close yet; this message carries no newline.
  if (!file) fail(nullptr, "matrix: Could not find matrix file: %s", path);
  // A wrong magic ends the program before the count or any resource is read.
  if (read_le32(file) != kMagic) fail(file, "matrix: Not a FarselKVX matrix file.\n");
  const int count = read_be16(file);
  for (int i = 0; i < count; ++i) {
    std::array<char, 4> type;
    // Four raw bytes; past the end each is char(EOF).
    for (char& c : type) c = char(dos::fgetc(file));
    // Each directory entry takes 14 bytes (type 4, id 2, offset 4, length 4), after the 6-byte
    // header of magic and count.
    const int id = read_be16(file);
    const long offset = long(read_be32(file));
    read_be32(file);  // the body's length: not needed
    // Taken before the body is read, since reading it seeks away and back to this position.
    const bool past_end = dos::feof(file) != 0;
    read_matrix_resource(file, type, id, offset);
    // Every entry after one that reached the end reads as type 0xFFFFFFFF, which names no resource.
    if (past_end) break;
  }
  return dos::fclose(file);
}

pc::Lin<MatrixResource> find_resource(const MatrixList& list, int id) {
  // Newest first, so a later file's resource with the same id hides the earlier one.
  for (pc::Lin<MatrixResource> n = list.head; n; n = n->next)
    if (n->id == id) return n;
  return {};
}

// Sets the shared cursor; starting a walk on another list, or calling next_resource elsewhere,
// moves every walk in progress.
pc::Lin<MatrixResource> first_resource(const MatrixList& list) { return cursor = list.head; }

// At the end the cursor stays null, so further calls keep returning none.
pc::Lin<MatrixResource> next_resource() { return cursor = cursor ? cursor->next : cursor; }

int count_resources(const MatrixList& list) {
  int n = 0;
  // Counts every node, hidden duplicates included.
  for (pc::Lin<MatrixResource> r = list.head; r; r = r->next) ++n;
  return n;
}

int get_matrix_string(int id, int index, char* out) {
  // Cleared first so every miss leaves out empty.
  out[0] = '\0';
  const pc::Lin<MatrixResource> r = find_resource(matrix.strings, id);
  if (!r) {
    dos::printf("Could not find string ID %d\n", id);
    return 1;
  }
  // A resource with count 0 misses for every index.
  if (index < 0 || index >= r->count) {
    dos::printf("Could not find string %d\n", index);
    return 1;
  }
  // Copies at most 255 characters, so out must hold 256 bytes.
  pc::read_guest_text(*entry<uint32_t>(r->entries, index), out, 255);
  return 0;
}

BvalEntry* find_bval_entry(int kind) {
  // The slots carry the campaign's bonus, which the resource does not.
  if (kind >= 0 && kind < kKindSlots && kind_value_set[size_t(kind)]) return &kind_values[size_t(kind)];
  // Kinds outside 0-49 and unfilled slots fall through to current_bval; with no bval chosen the
  // result is null.
  return find_entry(current_bval, kind, &BvalEntry::kind);
}

// Uses last, the wval node read most recently whatever its id, not a lookup by id.
WvalEntry* find_wval_entry(int key) { return find_entry(matrix.wvals.last, key, &WvalEntry::key); }

int get_wval_pair(int key, int* out1, int* out2) {
  const WvalEntry* e = find_wval_entry(key);
  if (!e) return 0;
  *out1 = e->value2;
  *out2 = e->value1;
  return 1;
}

char* dup_string(const char* text) {
  const size_t n = std::strlen(text) + 1;
  // On the program's heap, so the copy is reachable by guest address and is released with
  // dos::free.
  void* copy = dos::malloc(n);
  if (!copy) return nullptr;
  std::span<char> s = pc::span_at<char>(pc::lin(copy), n);
  std::copy(text, text + n, s.begin());
  return s.data();
}

void copy_bytes(const void* source, void* destination, size_t length) {
  // memmove allows overlapping ranges; a length of 0 makes no call.
  if (length > 0) std::memmove(destination, source, length);
}

int write_be16(dos::FILE* file, int value) {
  // High byte first; if it fails the low byte is not written.
  const int r = dos::fputc(value >> 8 & 0xFF, file);
  if (r == dos::kEof) return r;
  return dos::fputc(value & 0xFF, file);
}

int write_be32(dos::FILE* file, uint32_t value) {
  // The high 16 bits go first; a failure there skips the low half.
  const int r = write_be16(file, int(value >> 16));
  if (r == dos::kEof) return r;
  return write_be16(file, int(value & 0xFFFF));
}

int write_cstring(dos::FILE* file, const char* text) {
  // Each character, then a 0 terminator; on success the result is fputc's result for that 0.
  for (const char* c = text; *c; ++c)
    if (dos::fputc(uint8_t(*c), file) == dos::kEof) return dos::kEof;
  return dos::fputc(0, file);
}

int read_cstring(dos::FILE* file, char* out, size_t size) {
  // A zero-size buffer gets nothing, not even a terminator.
  if (size == 0) return 0;
  size_t n = 0;
  // Stops at size - 1 characters, a 0 byte or EOF; the 0 is consumed, but when the buffer fills,
  // the rest of the string stays in the file.
  for (int c; n + 1 < size && (c = dos::fgetc(file)) != dos::kEof && c != 0;) out[n++] = char(c);
  out[n] = '\0';
  return int(n);
}

int matrix_stub() { return 0; }

}  // namespace farsel
